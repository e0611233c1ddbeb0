/*
 * Connects an overlay session to the GUI layer and runs its frames. GuiPorts turns the session's
 * requests into calls on the attached context and keeps its textures by id, FrameLoop owns the
 * render worker and the picture tiles, and OverlayWindow drives both. Each ui() pass attaches the
 * context, sets the scale, tries for the keyboard, then calls first_frame and run; after_frame()
 * decides when the window is mapped. Tiles hold plain texture ids, which the paint code resolves
 * through GuiPorts::texture. The overlay and the ports are held by reference and must outlive the
 * loop, whose destructor uses both.
 */
#include "app/overlay/host/overlay_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/gui/viewport.hpp"
#include "app/logger/logger.hpp"
#include "app/overlay/host/input_map.hpp"
#include "app/overlay/paint/layers.hpp"
#include "app/overlay/panels/pass.hpp"
#include "app/theme/theme.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/gui_x11/gui_x11.hpp"

namespace qm::overlay::host {

namespace {

constexpr std::string_view kTarget = "quillmark::overlay::render";

const gui::TextureOptions kPixelOptions{gui::TextureOptions::Filter::Nearest, gui::TextureOptions::Filter::Linear,
                                        gui::TextureOptions::Wrap::Clamp};


}  // namespace

// ---- ports ----

gui::CursorIcon gui_cursor(CursorIcon icon) {
    switch (icon) {
        case CursorIcon::Default: return gui::CursorIcon::Default;
        case CursorIcon::Crosshair: return gui::CursorIcon::Crosshair;
        case CursorIcon::Text: return gui::CursorIcon::Text;
        case CursorIcon::Grabbing: return gui::CursorIcon::Grabbing;
        case CursorIcon::ResizeNwSe: return gui::CursorIcon::ResizeNwSe;
        case CursorIcon::ResizeVertical: return gui::CursorIcon::ResizeVertical;
        case CursorIcon::ResizeNeSw: return gui::CursorIcon::ResizeNeSw;
        case CursorIcon::ResizeHorizontal: return gui::CursorIcon::ResizeHorizontal;
        case CursorIcon::Move: return gui::CursorIcon::Move;
        case CursorIcon::Grab: return gui::CursorIcon::Grab;
    }
    // Reached only by a value outside the enumerators; with no default label in the switch,
    // compilers can warn when a new icon lacks a case.
    return gui::CursorIcon::Default;
}

void GuiPorts::repaint() {
    // There is no context until attach(), so a repaint requested before the first pass is dropped,
    // not queued.
    if (ctx_) ctx_->request_repaint(gui::RepaintCause::here("overlay"));
}
void GuiPorts::repaint_after(std::chrono::milliseconds delay) {
    if (ctx_) ctx_->request_repaint_after(delay, gui::RepaintCause::here("overlay timer"));
}
void GuiPorts::timing_mark(std::string_view label) { logger::timing_mark(label); }
Status GuiPorts::copy_text(std::string_view text) { return clipboard::copy_text(text); }
std::optional<std::string> GuiPorts::read_text() { return clipboard::read_text(); }
std::optional<Rgba> GuiPorts::read_image() { return clipboard::read_image(); }
uint32_t GuiPorts::clipboard_sequence() { return clipboard::sequence_number(); }
void GuiPorts::set_cursor_icon(CursorIcon icon) {
    if (ctx_) ctx_->set_cursor(gui_cursor(icon));
}
void GuiPorts::text_input_area(RectF caret, RectF area) {
    if (ctx_) ctx_->set_text_input(gui::TextInputArea{caret, area});
}

// Returns 0 when no context is attached. The name decides the treatment: "ov-rendered-3" is loaded
// as it is with the pixel options, while "ov-cursor" is premultiplied first and loaded with the
// default options.
uint64_t GuiPorts::upload_texture(std::string_view name, const Rgba& image) {
    if (!ctx_) return 0;
    gui::Texture t = name.starts_with("ov-rendered-")
                         ? ctx_->textures().load(name, image, kPixelOptions)
                         : ctx_->textures().load(name, render::premultiply(image, PxRect{0, 0, int32_t(image.width()), int32_t(image.height())}));
    return adopt(std::move(t));
}

void GuiPorts::free_texture(uint64_t texture) { textures_.erase(texture); }

// Unknown or freed ids are ignored. The pixels are passed on as given, without the
// premultiplication that upload_texture may apply.
void GuiPorts::patch_texture(uint64_t texture, uint32_t x, uint32_t y, const Rgba& image) {
    auto it = textures_.find(texture);
    if (ctx_ && it != textures_.end()) ctx_->textures().update(it->second, x, y, image);
}

uint64_t GuiPorts::adopt(gui::Texture texture) {
    // The id is read before the move, which may leave the texture empty. An id of 0 is handed back
    // but not stored, so 0 never resolves to a picture.
    const uint64_t id = texture.id();
    if (id) textures_[id] = std::move(texture);
    return id;
}

gui::Texture GuiPorts::texture(uint64_t id) const {
    auto it = textures_.find(id);
    return it == textures_.end() ? gui::Texture{} : it->second;
}

std::vector<TileTexture> upload_opaque(gui::Context& ctx, GuiPorts& ports, std::string_view base, const Rgba& image) {
    gui::TextureOptions options = kPixelOptions;
    options.opaque = true;
    // Each rectangle is stored beside its texture id, so the painter knows which part of the image
    // a tile covers.
    const std::vector<PxRect> rects = render::tile_rects(image.width(), image.height());
    std::vector<TileTexture> out;
    out.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i)
        out.push_back({ports.adopt(ctx.textures().load_part(fmt::format("{}-{}", base, i), image, rects[i], options)), rects[i]});
    return out;
}

std::vector<TileTexture> upload_texture(gui::Context& ctx, GuiPorts& ports, std::string_view base, TileList tiles) {
    std::vector<TileTexture> out;
    out.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i)
        out.push_back({ports.adopt(ctx.textures().load(fmt::format("{}-{}", base, i), tiles[i].second, kPixelOptions)), tiles[i].first});
    return out;
}

// ---- frame loop ----

FrameLoop::FrameLoop(Overlay& ov, GuiPorts& ports)
    : ov_(ov),
      ports_(ports),
      cache_([&ports](const Rgba& image) { return ports.upload_texture("ov-cursor", image); },
             [&ports](uint64_t texture) { ports.free_texture(texture); }) {
    // Tile preparation starts at construction, ahead of the first frame; sync_base collects the
    // result.
    if (ov_.mode == OverlayMode::Edit && ov_.window_image) base_prep_ = render::spawn_tile_prep(ov_.window_image, false);
}

FrameLoop::~FrameLoop() {
    // This must come before the join: the session's handle holds the sending end of the job queue,
    // and a worker still waiting for jobs would keep join() from returning.
    if (ov_.render) ov_.render->jobs = Sender<render::RenderJob>{};  // closes the queue: the worker ends
    // Not joinable when first_frame never ran or the thread could not be started.
    if (worker_.joinable()) worker_.join();
    for (const auto* list : {&frozen_tiles_, &base_tiles_})
        for (const TileTexture& t : *list) ports_.free_texture(t.texture);
}

void FrameLoop::first_frame(gui::Context& ctx) {
    // ui() calls this on every pass; only the first call gets past here.
    if (started_) return;
    started_ = true;
    logger::timing_mark(fmt::format("overlay: first frame, {:.1f} ms after Overlay::new",
                                    std::chrono::duration<double, std::milli>(ov_.ports.now() - ov_.started_at).count()));
    // Before anything is shown: the panels' characters and sizes go into the next atlas build,
    // which then happens while the overlay is still cloaked.
    panels::prepare_fonts(ctx);
    // Jobs flow from the session to the worker and results flow back. The worker gets jrx and rtx,
    // the session's RenderHandle gets jtx and rrx, and both share the slot.
    auto [jtx, jrx] = channel<render::RenderJob>();
    auto [rtx, rrx] = channel<RenderResult>();
    auto slot = std::make_shared<RenderSlot>();
    try {
        auto rx = std::make_shared<Receiver<render::RenderJob>>(std::move(jrx));
        // The shared pointer lets this non-mutable lambda still move the receiver out. The context
        // is captured by reference, so it must live until the destructor has joined the thread.
        worker_ = spawn_named("overlay-render", [rx, rtx, slot, &ctx] {
            render::worker(std::move(*rx), rtx, slot, [&ctx] { ctx.request_repaint(gui::RepaintCause::here("render")); });
        });
    } catch (const std::system_error& e) {
        log::error(kTarget, "overlay: could not start render worker: {}", e.what());
    }
    // Stored even without a worker: every job then fails to send and shapes are painted live.
    ov_.render = RenderHandle{std::move(rrx), std::move(slot), std::move(jtx)};
    // The frozen screens go up as they were captured, in one upload per tile and with no copy
    // made first: their undefined alpha is ignored rather than set.
    if (ov_.frozen) frozen_tiles_ = upload_opaque(ctx, ports_, "ov-frozen", *ov_.frozen);
    sync_base(ctx);
    // sync_base takes the prepared tiles only when it uploads; if it returned early, they are
    // dropped here.
    base_prep_.reset();
    logger::timing_mark("overlay: textures uploaded");
}

void FrameLoop::sync_base(gui::Context& ctx) {
    // base_source_ remembers the image last uploaded, so the repeated calls within a frame
    // normally end at this comparison.
    if (ov_.mode != OverlayMode::Edit || !ov_.window_image || ov_.window_image == base_source_) return;
    // The old ids have to be freed before base_tiles_ is overwritten, since the list is what
    // remembers them.
    for (const TileTexture& t : base_tiles_) ports_.free_texture(t.texture);
    base_source_ = ov_.window_image;
    // The exchange lets the prepared tiles be used once; uploads for later images pass nullopt.
    base_tiles_ = upload_texture(ctx, ports_, "ov-base", render::join_prepared(std::exchange(base_prep_, std::nullopt), *base_source_, false));
}

bool FrameLoop::run(gui::Context& ctx, FrameInput& input, float ppp) {
    sync_base(ctx);
    bool painted = false;
    const Overlay::UiPass panels = panels::hook(ctx, input, [this](uint64_t id) { return ports_.texture(id); });
    const bool close = ov_.update(input, [&](Overlay& ov, const PointerSnapshot& snap) {
        paint(ctx, ppp);
        painted = true;
        return panels(ov, snap);
    });
    // update() may return without calling the callback, for instance when no panels are wanted;
    // the picture is painted here so that the frame is not left empty.
    if (!painted) paint(ctx, ppp);
    return close;
}

void FrameLoop::paint(gui::Context& ctx, float ppp) {
    // Repeated here because update() may have replaced the window image since run() checked it.
    sync_base(ctx);
    paint::GuiCanvas canvas(ctx.painter(ImGui::GetBackgroundDrawList()), &ctx,
                            [this](uint64_t id) { return ports_.texture(id); });
    const auto [dark, accent] = theme::current(ctx);
    const theme::Palette& pal = theme::palette(dark);
    paint::LiveFrame frame;
    frame.accent = accent;
    frame.window_bg = pal.window_bg;
    frame.surface = pal.panel_bg;
    frame.scrim = pal.scrim;
    frame.shift = ImGui::GetIO().KeyShift;
    frame.ppp = ppp;
    frame.frozen_tiles = frozen_tiles_;
    frame.base_tiles = base_tiles_;
    paint::live(canvas, ov_, frame, cache_);
}

// ---- the window ----

OverlayWindow::~OverlayWindow() {
    // Covers a window destroyed while it still holds the grab. This body runs before loop_ is
    // destroyed, so the keyboard is free before the wait for the worker.
    if (grabbed_) gui_x11::ungrab_keyboard();
}

// Pixels become points by division: a desktop 3840 pixels wide at ppp 2 gives a width of 1920
// points. ppp must not be zero.
gui::ViewportDesc overlay_viewport(const PxRect& desktop, float ppp) {
    gui::ViewportDesc d;
    d.title = std::string(Overlay::kWindowClass);
    d.position = PtF{float(desktop.x) / ppp, float(desktop.y) / ppp};
    d.inner_size = PtF{float(desktop.w) / ppp, float(desktop.h) / ppp};
    d.decorations = false;
    d.resizable = false;
    d.taskbar = false;
    d.override_redirect = true;
    d.level = gui::WindowLevel::AlwaysOnTop;
    d.visible = false;
    return d;
}

gui::ViewportDesc OverlayWindow::viewport(ShellPort&) {
    // Before the first pass the monitors' scale (the desktop's) stands in for the window's, so
    // that the window is made at the desktop's size in pixels.
    if (!ctx_ && !ov_.monitors.empty() && ov_.monitors.front().scale > 0) ppp_ = ov_.monitors.front().scale;
    gui::ViewportDesc d = overlay_viewport(ov_.desktop, ppp_);
    // The description follows mapped_, so the window stays hidden until after_frame() sets it.
    d.visible = mapped_;
    return d;
}

bool OverlayWindow::ui(gui::Context& ctx, ShellPort&) {
    ctx_ = &ctx;
    ports_.attach(ctx);
    const gui::InputFrame& in = ctx.input();
    // The fallback keeps ppp_ above zero, because overlay_viewport divides by it.
    ppp_ = in.pixels_per_point > 0 ? in.pixels_per_point : 1.0f;
    // The native window may not exist yet, so this is tried on each pass until a handle is found.
    // Storing the handle makes on_created() run once.
    if (!window_ && ctx.viewports()) {
        if (gui::NativeWindow* nw = ctx.viewports()->native(ctx.current_viewport()); nw && nw->native_handle()) {
            window_ = nw->native_handle();
            gui_x11::mark_capture_excluded(*window_);
            ov_.on_created();
        }
    }
    // X refuses a keyboard grab on a window that is not viewable, hence the wait for mapped_. A
    // failed grab requests another pass, which tries again.
    if (mapped_ && !grabbed_ && window_) {
        grabbed_ = gui_x11::focus_and_grab_keyboard(*window_);
        if (!grabbed_) ctx.request_repaint(gui::RepaintCause::here("keyboard grab"));
    }
    loop_.first_frame(ctx);
    FrameInput fi = frame_input(in, [] { return clipboard::read_text(); });
    const bool close = loop_.run(ctx, fi, ppp_);
    if (close && grabbed_) {
        gui_x11::ungrab_keyboard();
        // Cleared so that the destructor does not release the grab a second time.
        grabbed_ = false;
    }
    return close;
}

// Empty because ui() picks up the native handle and notifies the session itself.
void OverlayWindow::on_created(shell::NativeHandle, ShellPort&) {}

void OverlayWindow::after_frame() {
    // Tested before mapped_ can change below: the call that sets mapped_ leaves shown_ false, and
    // the next call, after a frame drawn with the window visible, sets it.
    if (mapped_ && !shown_) {
        // The first pass that wanted the window on screen has presented: it mapped it with
        // that frame.
        shown_ = true;
        logger::timing_mark("overlay: mapped with its first frame");
    }
    // Runs before the cloak test, so a session that uncloaks in here gets its window mapped in
    // this same call.
    ov_.after_frame();
    if (!mapped_ && window_ && !ports_.cloaked()) {
        // Two frames went into the unmapped window: map it now and ask for one more frame.
        mapped_ = true;
        if (ctx_) ctx_->request_repaint(gui::RepaintCause::here("uncloak"));
    }
}

}  // namespace qm::overlay::host
