// The Editor Window: an edit session in an ordinary, movable window. Each frame it lays the
// image out in the client area, runs the session's frame, and asks before discarding unsaved
// changes when the user closes it. The shell never hears Cancelled from it: the window closes.
#pragma once

#include <optional>

#include "app/overlay/host/overlay_window.hpp"

namespace qm::overlay::host {

// The height in points of the toolbar band above the image: the bars in one row when the client
// is wide enough, else stacked, plus the margins.
float toolbar_band(float client_width_points, PtF tools_bar, PtF actions_bar);

struct EditorLayout {
    float scale = 1;
    PtF image_pos;  // client pixels
};
// Where an image of img_w x img_h lies in a client of client_w x client_h pixels: fitted below
// the band, never enlarged, centred in the space left.
EditorLayout editor_layout(uint32_t client_w, uint32_t client_h, float ppp, float band, uint32_t img_w, uint32_t img_h);

// The shell as an Editor Window's session sees it: everything passes but Cancelled.
class EditorShell final : public ShellPort {
public:
    explicit EditorShell(ShellPort& shell) : shell_(shell) {}
    config::Config& config() override { return shell_.config(); }
    void push(ShellCommand command) override;
    void mark_settings_changed() override { shell_.mark_settings_changed(); }
    std::shared_ptr<const fonts::Fonts> fonts() override { return shell_.fonts(); }
    std::shared_ptr<OcrBackend> ocr() override { return shell_.ocr(); }
    bool dark_theme() const override { return shell_.dark_theme(); }

private:
    ShellPort& shell_;
};

class EditorWindow final : public shell::HostedWindow<ShellPort> {
public:
    static constexpr std::string_view kTitle = "Quillmark Editor";

    // `session` runs on an EditorShell over the shell; `target` is the screen area (pixels) to
    // centre the window in. The title names the window and finds it again, so the shell gives
    // every open Editor Window its own.
    EditorWindow(Overlay& session, GuiPorts& ports, PxRect target, PtF inner_size = {1200, 800},
                 std::string title = std::string(kTitle));

    std::string window_class() const override { return title_; }
    gui::ViewportDesc viewport(ShellPort& shell) override;
    bool ui(gui::Context& ctx, ShellPort& shell) override;
    void on_created(shell::NativeHandle window, ShellPort& shell) override;

    bool discard_open() const { return ov_.discard_open; }

private:
    void layout(gui::Context& ctx, const gui::InputFrame& in);
    void close_session();
    void discard_dialog(gui::Context& ctx);

    Overlay& ov_;
    GuiPorts& ports_;
    FrameLoop loop_;
    PxRect target_;
    PtF inner_size_;
    std::string title_;
    std::optional<std::tuple<uint32_t, uint32_t, float, float>> layout_;
};

}  // namespace qm::overlay::host
