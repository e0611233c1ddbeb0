// The overlay on screen: the session's ports on the GUI layer and the desktop, and the overlay
// window, a hosted window covering the whole desktop (override-redirect, no decorations, never
// in a taskbar) that runs the session's frame, feeds the render worker and paints the frozen
// screens, the rendered layer and the live decorations.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/gui/context.hpp"
#include "app/gui/texture.hpp"
#include "app/overlay/elements/elements.hpp"
#include "app/overlay/render/tiles.hpp"
#include "app/overlay/paint/paint.hpp"
#include "app/overlay/render/worker.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/ports.hpp"
#include "app/shell/hosted_window.hpp"

namespace qm::overlay::host {

// The GUI layer's cursor for the session's.
gui::CursorIcon gui_cursor(CursorIcon icon);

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
    void set_cursor_icon(CursorIcon icon) override;
    void text_input_area(RectF caret, RectF area) override;
    void cloak(bool on) override { cloaked_ = on; }
    void timing_mark(std::string_view label) override;
    void focus() override { focus_wanted_ = true; }
    std::vector<MonitorInfo> monitors() override { return monitor_list; }
    // The session's pictures: "ov-rendered" tiles come premultiplied and are sampled as pixels;
    // every other picture is straight RGBA and converted here.
    uint64_t upload_texture(std::string_view name, const Rgba& image) override;
    void free_texture(uint64_t texture) override;
    void patch_texture(uint64_t texture, uint32_t x, uint32_t y, const Rgba& image) override;
    // The texture behind an id the session holds; empty when it is unknown or freed.
    gui::Texture texture(uint64_t id) const;
    // Keeps a texture made elsewhere under its id.
    uint64_t adopt(gui::Texture texture);

    bool cloaked() const { return cloaked_; }
    bool take_focus_request() { return std::exchange(focus_wanted_, false); }
    std::vector<MonitorInfo> monitor_list;

private:
    gui::Context* ctx_ = nullptr;
    bool cloaked_ = false;
    bool focus_wanted_ = false;
    std::unordered_map<uint64_t, gui::Texture> textures_;
};

// The ports a host hands its session: the GUI ports, with element snapping answered by the UI
// element worker.
using HostPorts = elements::WithElements<GuiPorts>;

// The tiles uploaded as textures named base "-" i, with the pixel options (nearest when
// magnified, linear when shrunk, clamped), kept by the ports under their ids.
std::vector<TileTexture> upload_texture(gui::Context& ctx, GuiPorts& ports, std::string_view base, TileList tiles);
// The tiles of `image` uploaded straight from its rows as opaque textures named base "-" i,
// with the same options.
std::vector<TileTexture> upload_opaque(gui::Context& ctx, GuiPorts& ports, std::string_view base, const Rgba& image);

// The render worker's thread and job queue and the frozen pictures on the GPU. The session
// takes the worker's results itself (its RenderHandle); the loop feeds it jobs.
class FrameLoop {
public:
    FrameLoop(Overlay& ov, GuiPorts& ports);
    ~FrameLoop();

    // Once before the first frame's update: the worker, the session's handle on it and the
    // frozen (and base) tiles.
    void first_frame(gui::Context& ctx);
    // One frame of the session: its update, with the live layer painted on the background
    // layer before the panels are built (so that the panels' shadows lie over the picture).
    // Returns the session's `close`.
    bool run(gui::Context& ctx, FrameInput& input, float ppp);
    // The session's picture layers and live decorations on the background layer.
    void paint(gui::Context& ctx, float ppp);

private:
    // The edited image as "ov-base" tiles: uploaded whenever the session edits an image the
    // tiles were not made from (the given image on the first frame, the joined image of several
    // regions later).
    void sync_base(gui::Context& ctx);

    Overlay& ov_;
    GuiPorts& ports_;
    std::optional<render::PreparedTiles> base_prep_;
    bool started_ = false;
    std::thread worker_;
    std::vector<TileTexture> frozen_tiles_, base_tiles_;
    SharedImage base_source_;  // the image base_tiles_ show
    paint::TextureCache cache_;
};

// The overlay window's description over a desktop (pixels) at a scale (pixels per point). It
// waits hidden at that place and size for the next overlay (the window, its GL context,
// renderer and buffers are kept from one overlay to the next), so that an overlay of the same
// desktop draws its first frame into buffers that are ready.
gui::ViewportDesc overlay_viewport(const PxRect& desktop, float ppp);

class OverlayWindow final : public shell::HostedWindow<ShellPort> {
public:
    OverlayWindow(Overlay& ov, GuiPorts& ports) : ov_(ov), ports_(ports), loop_(ov, ports) {}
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
    bool shown_ = false;  // a pass that wanted it on screen has presented
    bool grabbed_ = false;
    gui::Context* ctx_ = nullptr;
};

}  // namespace qm::overlay::host
