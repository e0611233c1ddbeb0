// The real window backend: GLFW 3.3 windows with OpenGL 3.3 contexts that share their objects
// with the hidden root window's, each viewport drawn by ImGui's OpenGL3 renderer, input from
// GLFW callbacks into each window's queue, and the X11 attributes of platform/gui_x11. Only the
// GUI thread calls into it, except post_empty_event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
    // Reads the desktop's scale (Xft.dpi) again after a wait that an event ended (`woken`: a
    // change of the root window's properties is one) and at most once a second otherwise; a new
    // scale goes to the context (fonts) and to every window at its next pass.
    void refresh_scale(bool woken);

    struct Impl;

private:
    explicit GlfwBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What a swap found wrong with the GPU: the context was reset (lost), memory ran out, or another
// GL error. `reason` names the kind ("Guilty", "Innocent", "Unknown", "OutOfMemory", "Error").
struct GpuFault {
    enum class Kind : std::uint8_t { Reset, OutOfMemory, Other } kind = Kind::Other;
    std::string reason;
    std::string text;
};
// Where the checks after every swap report (GUI thread); without a handler they are logged.
void set_gpu_fault_handler(std::function<void(const GpuFault&)> handler);
// GL_RENDERER of the loop's contexts; empty before the backend exists.
std::string renderer_name();

}  // namespace qm::gui
