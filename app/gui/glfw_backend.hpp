// The real window backend: GLFW 3.3 windows with OpenGL 3.3 contexts that share their objects
// with the hidden root window's, each viewport drawn by ImGui's OpenGL3 renderer, input from
// GLFW callbacks into each window's queue, and the X11 attributes of platform/gui_x11. Only the
// GUI thread calls into it, except post_empty_event.
#pragma once

#include <memory>

#include "app/gui/viewport.hpp"
#include "core/base/result.hpp"

struct GLFWwindow;

namespace qm::gui {

class GlfwBackend : public WindowBackend {
public:
    // Initialises GLFW and makes the hidden root window (described by `root`; it becomes the
    // native window of the root viewport). Fails without a display or without OpenGL 3.3.
    static Result<std::unique_ptr<GlfwBackend>> create(Context& ctx, const ViewportDesc& root);
    ~GlfwBackend() override;

    std::unique_ptr<NativeWindow> create_window(Id id, const ViewportDesc& desc) override;
    TextureUploader* uploader() override;

    // Waits for window-system events up to `seconds` (infinity: until one comes), then handles
    // them (the callbacks queue input and ask for repaints).
    void wait_events(double seconds);
    // Interrupts wait_events from any thread.
    static void post_empty_event();

    struct Impl;

private:
    explicit GlfwBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::gui
