// The overlay on screen: the session's ports on the GUI layer and the desktop, and the overlay
// window, a hosted window covering the whole desktop (override-redirect, no decorations, never
// in a taskbar) that runs the session's frame, feeds the render worker and paints the frozen
// screens, the rendered layer and the live decorations.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/gui/context.hpp"
#include "app/gui/texture.hpp"
#include "app/overlay/elements/elements.hpp"
#include "app/overlay/render/tiles.hpp"
#include "app/overlay/render/worker.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/ports.hpp"
#include "app/shell/hosted_window.hpp"

namespace qm::overlay::host {

// The session's ports over the GUI context, the X clipboard and the desktop's monitors.
class GuiPorts : public Ports {
public:
    void attach(gui::Context& ctx) { ctx_ = &ctx; }
    void repaint() override;
    void repaint_after(std::chrono::milliseconds delay) override;
    Status copy_text(std::string_view text) override;
    std::optional<std::string> read_text() override;
    std::optional<Rgba> read_image() override;
    uint32_t clipboard_sequence() override;
    void cloak(bool on) override { cloaked_ = on; }
    void focus() override { focus_wanted_ = true; }
    std::vector<MonitorInfo> monitors() override { return monitor_list; }
    // The pointer's shape for the running pass (the session sets it on every hover).
    void set_cursor_icon(CursorIcon icon) override;

    bool cloaked() const { return cloaked_; }
    bool take_focus_request() { return std::exchange(focus_wanted_, false); }
    std::vector<MonitorInfo> monitor_list;

private:
    gui::Context* ctx_ = nullptr;
    bool cloaked_ = false;
    bool focus_wanted_ = false;
};

// The ports a host hands its session: the GUI ports, with element snapping answered by the UI
// element worker.
using HostPorts = elements::WithElements<GuiPorts>;

// A tile of a large picture on the GPU.
struct GpuTile {
    PxRect rect;
    gui::Texture texture;
};

// The tiles uploaded as textures named base "-" i, with the pixel options (nearest when
// magnified, linear when shrunk, clamped).
std::vector<GpuTile> upload_texture(gui::Context& ctx, std::string_view base, TileList tiles);

// What the frame loop keeps of the render worker and the pictures on the GPU.
class FrameLoop {
public:
    explicit FrameLoop(Overlay& ov);
    ~FrameLoop();

    // Once before the first frame's update: the worker and the frozen (and base) tiles.
    void first_frame(gui::Context& ctx);
    // Takes the worker's results, then sends the document to show when it changed.
    void take_results(gui::Context& ctx);
    void send_job();
    // The session's picture layers and live decorations on the background layer.
    void paint(gui::Context& ctx, float ppp);

    std::shared_ptr<RenderSlot> slot() const { return slot_; }

private:
    Overlay& ov_;
    std::optional<render::PreparedTiles> frozen_prep_, base_prep_;
    bool started_ = false;
    Sender<render::RenderJob> jobs_;
    Receiver<RenderResult> results_;
    std::shared_ptr<RenderSlot> slot_ = std::make_shared<RenderSlot>();
    std::thread worker_;
    std::vector<GpuTile> frozen_tiles_, base_tiles_, rendered_tiles_;
    std::optional<annotate::Doc> rendered_doc_, last_sent_;
    bool rendered_current_ = false;
};

class OverlayWindow final : public shell::HostedWindow<ShellPort> {
public:
    OverlayWindow(Overlay& ov, GuiPorts& ports) : ov_(ov), ports_(ports), loop_(ov) {}
    ~OverlayWindow() override;

    std::string window_class() const override { return std::string(Overlay::kWindowClass); }
    gui::ViewportDesc viewport(ShellPort& shell) override;
    bool ui(gui::Context& ctx, ShellPort& shell) override;
    void on_created(shell::NativeHandle window, ShellPort& shell) override;
    void after_frame() override;
    bool wants_extra_pass() override { return ov_.wants_extra_pass(); }

private:
    Overlay& ov_;
    GuiPorts& ports_;
    FrameLoop loop_;
    float ppp_ = 1.0f;
    std::optional<shell::NativeHandle> window_;
    bool mapped_ = false;
    bool grabbed_ = false;
    gui::Context* ctx_ = nullptr;
};

}  // namespace qm::overlay::host
