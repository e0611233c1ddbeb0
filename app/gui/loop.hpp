// The native event loop: a hidden 1x1 root window, the application object's logic hook then UI
// hook every frame, sleeping until input, a wake or the earliest repaint deadline, and an end
// when the root window's close request is not cancelled (or the program asks to quit).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/gui/viewport.hpp"
#include "core/base/result.hpp"

namespace qm::fonts {
class Fonts;
}

namespace qm::gui {

struct NativeOptions {
    std::string app_name = "Quillmark";
    // The root viewport: hidden, 1 x 1, far off screen, without decorations or taskbar entry.
    ViewportDesc root = default_root();
    // The shared font set the interface fonts and fallback fonts come from; none: ImGui's
    // built-in font.
    std::shared_ptr<const fonts::Fonts> fonts;

    static ViewportDesc default_root();
};

// Builds the application object once the GUI context and the first GL context exist.
using AppCreator = std::function<Result<std::unique_ptr<App>>(Context&)>;

// Runs the loop on the calling thread (the GUI thread) until it ends. Fails when no window can
// be made or when the creator fails.
Status run_native(const AppCreator& creator, NativeOptions options = {});

}  // namespace qm::gui
