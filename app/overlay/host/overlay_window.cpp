#include "app/overlay/host/overlay_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/gui/viewport.hpp"
#include "app/overlay/host/input_map.hpp"
#include "app/overlay/panels/pass.hpp"
#include "app/overlay/paint/live.hpp"
#include "app/overlay/paint/paint.hpp"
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

int32_t to_int(float v) {
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(std::round(v), -2147483648.f, 2147483520.f));
}

}  // namespace

// ---- ports ----

void GuiPorts::repaint() {
    if (ctx_) ctx_->request_repaint(gui::RepaintCause::here("overlay"));
}
void GuiPorts::repaint_after(std::chrono::milliseconds delay) {
    if (ctx_) ctx_->request_repaint_after(delay, gui::RepaintCause::here("overlay timer"));
}
Status GuiPorts::copy_text(std::string_view text) { return clipboard::copy_text(text); }
std::optional<std::string> GuiPorts::read_text() { return clipboard::read_text(); }
std::optional<Rgba> GuiPorts::read_image() { return clipboard::read_image(); }
uint32_t GuiPorts::clipboard_sequence() { return clipboard::sequence_number(); }

std::vector<GpuTile> upload_texture(gui::Context& ctx, std::string_view base, TileList tiles) {
    std::vector<GpuTile> out;
    out.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i)
        out.push_back({tiles[i].first, ctx.textures().load(fmt::format("{}-{}", base, i), tiles[i].second, kPixelOptions)});
    return out;
}

// ---- frame loop ----

FrameLoop::FrameLoop(Overlay& ov) : ov_(ov) {
    if (ov_.frozen) frozen_prep_ = render::spawn_tile_prep(ov_.frozen, true);
    if (ov_.mode == OverlayMode::Edit && ov_.window_image) base_prep_ = render::spawn_tile_prep(ov_.window_image, false);
}

FrameLoop::~FrameLoop() {
    jobs_ = Sender<render::RenderJob>{};
    results_ = Receiver<RenderResult>{};
    if (worker_.joinable()) worker_.join();
}

void FrameLoop::first_frame(gui::Context& ctx) {
    if (started_) return;
    started_ = true;
    auto [jtx, jrx] = channel<render::RenderJob>();
    auto [rtx, rrx] = channel<RenderResult>();
    try {
        auto rx = std::make_shared<Receiver<render::RenderJob>>(std::move(jrx));
        worker_ = spawn_named("overlay-render", [rx, rtx, slot = slot_, &ctx] {
            render::worker(std::move(*rx), rtx, slot, [&ctx] { ctx.request_repaint(gui::RepaintCause::here("render")); });
        });
        jobs_ = std::move(jtx);
        results_ = std::move(rrx);
    } catch (const std::system_error& e) {
        log::error(kTarget, "overlay: could not start render worker: {}", e.what());
    }
    if (ov_.frozen)
        frozen_tiles_ = upload_texture(ctx, "ov-frozen", render::join_prepared(std::exchange(frozen_prep_, std::nullopt), *ov_.frozen, true));
    if (ov_.mode == OverlayMode::Edit && ov_.window_image)
        base_tiles_ = upload_texture(ctx, "ov-base", render::join_prepared(std::exchange(base_prep_, std::nullopt), *ov_.window_image, false));
}

void FrameLoop::take_results(gui::Context& ctx) {
    if (!results_) return;
    for (RenderResult r; results_.try_recv(r) == RecvStatus::Value;) {
        if (auto* full = std::get_if<RenderOutput::Full>(&r.output.v)) {
            rendered_tiles_ = upload_texture(ctx, "ov-rendered", std::move(full->tiles));
        } else if (auto* patch = std::get_if<RenderOutput::Patch>(&r.output.v)) {
            bool ok = !rendered_tiles_.empty();
            for (const TilePatch& p : patch->pieces) {
                if (!ok) break;
                if (p.tile >= rendered_tiles_.size()) {
                    ok = false;
                    break;
                }
                const GpuTile& t = rendered_tiles_[p.tile];
                if (p.x + p.image.width() > std::size_t(t.rect.w) || p.y + p.image.height() > std::size_t(t.rect.h)) {
                    ok = false;
                    break;
                }
                ctx.textures().update(t.texture, uint32_t(p.x), uint32_t(p.y), p.image);
            }
            if (!ok) {
                rendered_tiles_.clear();
                rendered_doc_.reset();
                last_sent_.reset();
                rendered_current_ = false;
                continue;
            }
        } else {
            rendered_tiles_.clear();
            rendered_current_ = false;
            continue;
        }
        rendered_doc_ = std::move(r.doc);
        rendered_current_ = true;
    }
}

void FrameLoop::send_job() {
    const bool shows = (ov_.mode == OverlayMode::Capture || ov_.mode == OverlayMode::Edit) && ov_.region;
    if (!shows) return;
    const annotate::Doc& doc = ov_.doc;
    if (doc.shapes.empty()) {
        rendered_tiles_.clear();
        rendered_current_ = false;
        last_sent_.reset();
        return;
    }
    if (last_sent_ && *last_sent_ == doc) return;
    if (!jobs_.send(render::RenderJob{doc, ov_.composed_base(), ov_.fonts, rendered_tiles_.empty()}))
        log::error(kTarget, "overlay: render worker is gone");
    last_sent_ = doc;
}

void FrameLoop::paint(gui::Context& ctx, float ppp) {
    gui::Painter painter = ctx.painter(ImGui::GetBackgroundDrawList());
    paint::GuiCanvas canvas(painter);
    const float S = ov_.view_scale, P = ppp;
    const PtF V = ov_.view_offset;
    const float W = float(ov_.desktop.w) / P, H = float(ov_.desktop.h) / P;
    auto to_points = [&](PxRect r) {
        return RectF{(float(r.x) * S + V.x) / P, (float(r.y) * S + V.y) / P, float(r.w) * S / P, float(r.h) * S / P};
    };
    const auto [dark, accent] = theme::current(ctx);
    const theme::Palette& pal = theme::palette(dark);

    if (ov_.in_editor_window) painter.rect_filled({0, 0, W, H}, 0, pal.window_bg);
    else if (std::abs(S - 1) >= 1e-4f || std::abs(V.x) >= 0.01f || std::abs(V.y) >= 0.01f)
        painter.rect_filled({0, 0, W, H}, 0, {16, 16, 18, 255});
    if (!ov_.in_editor_window)
        for (const GpuTile& t : frozen_tiles_) painter.image(t.texture, to_points(t.rect));
    if (ov_.mode == OverlayMode::Edit && !base_tiles_.empty() && ov_.window_image) {
        const PtF a{(ov_.image_pos.x * S + V.x) / P, (ov_.image_pos.y * S + V.y) / P};
        const float k = ov_.image_scale * S / P;
        if (ov_.joined_regions)
            painter.rect_filled({a.x, a.y, float(ov_.window_image->width()) * k, float(ov_.window_image->height()) * k}, 0,
                                pal.panel_bg);
        for (const GpuTile& t : base_tiles_)
            painter.image(t.texture, {a.x + float(t.rect.x) * k, a.y + float(t.rect.y) * k, float(t.rect.w) * k, float(t.rect.h) * k});
    }

    // The region being drawn stands for the region until the button goes up.
    std::optional<PxRect> live;
    const Interaction& in = ov_.interaction;
    if (in.kind == Interaction::Kind::RegionDraw && in.moved) {
        selection::Aspect aspect;
        if (ImGui::GetIO().KeyShift && !ov_.region_pushed) aspect = std::pair<uint32_t, uint32_t>{1, 1};
        else if (ov_.aspect_lock.on) aspect = std::pair{ov_.aspect_lock.w, ov_.aspect_lock.h};
        live = selection::rect_from_drag(to_int(in.a.x), to_int(in.a.y), to_int(in.c.x), to_int(in.c.y),
                              PxRect{0, 0, ov_.desktop.w, ov_.desktop.h}, aspect);
    }
    const std::optional<PxRect> current = live ? live : ov_.region;

    paint::Dimming dim{W, H};
    for (const PxRect& r : ov_.other_regions) dim.other_regions.push_back(to_points(r));
    if (current) dim.current = to_points(*current);
    if (ov_.hover_rect) dim.hover = to_points(*ov_.hover_rect);
    dim.adding_regions = ov_.region_pushed;
    dim.pick_colour = ov_.mode == OverlayMode::PickColor;
    if (ov_.in_editor_window && ov_.mode == OverlayMode::Edit && ov_.window_image) {
        const float iw = std::max(std::round(float(ov_.window_image->width()) * ov_.image_scale), 1.f);
        const float ih = std::max(std::round(float(ov_.window_image->height()) * ov_.image_scale), 1.f);
        dim.canvas = to_points(PxRect{to_int(ov_.image_pos.x), to_int(ov_.image_pos.y), int32_t(iw), int32_t(ih)});
    }
    paint::dim_and_badges(canvas, dim, pal.scrim, accent);

    // The document: the worker's picture, then every shape it does not show as it is now.
    if (ov_.region && int(ov_.mode) >= int(OverlayMode::Capture)) {
        PtF origin = ov_.mode == OverlayMode::Edit
                         ? PtF{ov_.image_pos.x + ov_.image_scale * float(ov_.image_crop.x),
                               ov_.image_pos.y + ov_.image_scale * float(ov_.image_crop.y)}
                         : PtF{float(ov_.region->x), float(ov_.region->y)};
        const PtF O{(origin.x * S + V.x) / P, (origin.y * S + V.y) / P};
        const float f = ov_.image_scale * S / P;
        if (rendered_doc_)
            for (const GpuTile& t : rendered_tiles_)
                painter.image(t.texture, {O.x + float(t.rect.x) * f, O.y + float(t.rect.y) * f, float(t.rect.w) * f, float(t.rect.h) * f});
        const RectF clip = to_points(*ov_.region);
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        list->PushClipRect({clip.x, clip.y}, {clip.x + clip.w, clip.y + clip.h}, true);
        const paint::View view{O, f};
        for (const annotate::Shape& s : ov_.doc.shapes) {
            if (rendered_current_ && rendered_doc_ &&
                std::find(rendered_doc_->shapes.begin(), rendered_doc_->shapes.end(), s) != rendered_doc_->shapes.end())
                continue;
            paint::shape(canvas, view, s);
        }
        list->PopClipRect();
    }

    // The region's outline and, with the select tool, its handles.
    const gui::Stroke outline{1.5f, accent, gui::StrokeKind::Outside};
    if (live) {
        painter.rect_stroke(to_points(*live), 0, outline);
    } else if (ov_.region) {
        const RectF r = to_points(*ov_.region);
        painter.rect_stroke(r, 0, outline);
        if (ov_.tool == Tool::Select && !ov_.text_edit) {
            const PtF pts[8] = {{r.x, r.y},           {r.x + r.w / 2, r.y},       {r.x + r.w, r.y},
                                {r.x + r.w, r.y + r.h / 2}, {r.x + r.w, r.y + r.h}, {r.x + r.w / 2, r.y + r.h},
                                {r.x, r.y + r.h},     {r.x, r.y + r.h / 2}};
            std::optional<uint8_t> active;
            if (in.kind == Interaction::Kind::RegionResize) active = in.handle;
            for (uint8_t i = 0; i < 8; ++i) {
                const bool on = active == i;
                const float h = on ? 5.5f : 4.5f;
                const RectF box{pts[i].x - h, pts[i].y - h, 2 * h, 2 * h};
                painter.rect_filled(box, 2, on ? accent : gui::Color32{255, 255, 255, 255});
                painter.rect_stroke(box, 2, {1.5f, on ? gui::Color32{255, 255, 255, 255} : accent, gui::StrokeKind::Inside});
            }
        }
    } else if (ov_.hover_rect) {
        painter.rect_stroke(to_points(*ov_.hover_rect), 0, outline);
    }
}

// ---- the window ----

OverlayWindow::~OverlayWindow() {
    if (grabbed_) gui_x11::ungrab_keyboard();
}

gui::ViewportDesc OverlayWindow::viewport(ShellPort&) {
    gui::ViewportDesc d;
    d.title = std::string(Overlay::kWindowClass);
    d.position = PtF{float(ov_.desktop.x) / ppp_, float(ov_.desktop.y) / ppp_};
    d.inner_size = PtF{float(ov_.desktop.w) / ppp_, float(ov_.desktop.h) / ppp_};
    d.decorations = false;
    d.resizable = false;
    d.taskbar = false;
    d.override_redirect = true;
    d.level = gui::WindowLevel::AlwaysOnTop;
    d.visible = mapped_;
    return d;
}

bool OverlayWindow::ui(gui::Context& ctx, ShellPort&) {
    ctx_ = &ctx;
    ports_.attach(ctx);
    const gui::InputFrame& in = ctx.input();
    ppp_ = in.pixels_per_point > 0 ? in.pixels_per_point : 1.0f;
    if (!window_ && ctx.viewports()) {
        if (gui::NativeWindow* nw = ctx.viewports()->native(ctx.current_viewport()); nw && nw->native_handle()) {
            window_ = nw->native_handle();
            gui_x11::mark_capture_excluded(*window_);
            ov_.on_created();
        }
    }
    if (mapped_ && !grabbed_ && window_) {
        grabbed_ = gui_x11::focus_and_grab_keyboard(*window_);
        if (!grabbed_) ctx.request_repaint(gui::RepaintCause::here("keyboard grab"));
    }
    loop_.first_frame(ctx);
    loop_.take_results(ctx);
    FrameInput fi = frame_input(in, [] { return clipboard::read_text(); });
    const bool close = ov_.update(fi, panels::hook(ctx, fi));
    if (!close) loop_.send_job();
    loop_.paint(ctx, ppp_);
    if (close && grabbed_) {
        gui_x11::ungrab_keyboard();
        grabbed_ = false;
    }
    return close;
}

void OverlayWindow::on_created(shell::NativeHandle, ShellPort&) {}

void OverlayWindow::after_frame() {
    ov_.after_frame();
    if (!mapped_ && window_ && !ports_.cloaked()) {
        // Two frames went into the unmapped window: map it now and ask for one more frame.
        mapped_ = true;
        if (ctx_) ctx_->request_repaint(gui::RepaintCause::here("uncloak"));
    }
}

}  // namespace qm::overlay::host
