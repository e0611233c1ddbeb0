#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/errors/errors.hpp"
#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/pin/pin.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/widget_info.hpp"
#include "core/base/log.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace qm {

namespace pin {
void pin_copy(Sender<PinCopyAnswer> tx, std::shared_ptr<const Rgba> image) {
    auto formats = clipboard::image_formats(*image, std::nullopt);
    Status st = formats ? clipboard::put_formats(std::move(formats).value()) : Status(formats.error());
    tx.send(st ? PinCopyAnswer{} : PinCopyAnswer{errors::clipboard_refused_notice(st.error())});
}
}  // namespace pin

namespace {
constexpr theme::Color kStrip = theme::Color::opaque(0x20, 0x20, 0x20);
// Premultiplied as they stand.
constexpr theme::Color kHoverBar{0x1d, 0x1d, 0x1d, 0xe6};
constexpr theme::Color kButtonHover{0x1c, 0x1c, 0x1c, 0x1c};
constexpr theme::Color kContent = theme::Color::opaque(0xe6, 0xe6, 0xe6);
constexpr theme::Color kHintBg{0x11, 0x11, 0x11, 0xdc};

bool inside(const RectF& r, PtF p) { return p.x >= r.x && p.y >= r.y && p.x < r.x + r.w && p.y < r.y + r.h; }

RectF intersect(const RectF& a, const RectF& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

std::string_view tool_tip(PinTool t) {
    static constexpr std::string_view keys[] = {"shell.pin.opacity.tip", "shell.pin.edit.tip", "shell.pin.copy.tip",
                                                "shell.pin.close.tip"};
    return l10n::tr(keys[size_t(t)]);
}

std::string percent(float v) { return std::to_string(pin::round_px(double(v) * 100.0)) + "%"; }

std::string opacity_hint(float o) {
    return l10n::fill_placeholders(l10n::tr("shell.pin.opacity"), {{"pct", pin::round_px(double(o) * 100.0)}});
}

// A copy that never answered: the same notice as a refused clipboard.
cmd::Notify copy_failed(const std::string& why) {
    return {std::string(l10n::tr("shell.pin.copy_failed")), errors::clipboard_refused_notice(Error(why)), true};
}
}  // namespace

Pin::Pin(std::shared_ptr<const Rgba> img, std::string n, std::optional<int64_t> item, uint64_t num,
         const pin::Placement& placement, float sc, bool tv)
    : item_id(item), name(gui::one_line(n)), image(std::move(img)), number(num), initial_rect(placement.rect),
      rect(placement.rect), toolbar_reserve(placement.reserve), zoom(placement.zoom), scale(sc), taskbar_at_start(tv),
      task_view(tv) {}

std::string Pin::window_class() const { return "QuillMark.Pin." + std::to_string(number); }

gui::ViewportDesc Pin::viewport(WindowHost&) {
    const float s = std::max(scale, 0.1f);
    gui::ViewportDesc d;
    d.title = window_class();
    d.position = PtF{float(initial_rect.x) / s, float(initial_rect.y) / s};
    d.inner_size = PtF{float(initial_rect.w) / s, float(initial_rect.h) / s};
    // Not resizable by the user (no frame), but the window manager must let the pin size itself:
    // X11 size hints of a fixed-size window would pin it to its first size.
    d.resizable = true;
    d.transparent = true;
    d.decorations = false;
    d.active = false;
    d.taskbar = taskbar_at_start;
    d.level = gui::WindowLevel::AlwaysOnTop;
    d.window_type = taskbar_at_start ? gui::WindowType::Normal : gui::WindowType::Utility;
    return d;
}

void Pin::on_created(NativeHandle handle, WindowHost& host) {
    window = handle;
    host.set_tool_window(handle, !task_view);
    host.set_utility_type(handle, !task_view);
    host.set_topmost(handle, true);
    host.set_rect(handle, rect);
    const std::string title = l10n::fill_placeholders(l10n::tr("shell.pin.window_title"), {{"name", name}});
    if (auto st = host.set_title(handle, title); !st)
        log::debug("quillmark::sysutil", "setting the window title: {}", st.error().to_string());
}

void Pin::apply_rect(gui::Context&, WindowHost& host, const PxRect& r) {
    rect = r;
    // Without a native window yet the viewport opens at initial_rect; the frame after creation
    // restores `rect` through the geometry check and on_created.
    if (!window) return;
    if (requested_.empty())
        if (const auto before = host.window_rect(*window)) requested_.push_back(*before);
    // A long run of requests (a drag over a stalled window manager) keeps its latest ones.
    if (requested_.size() >= 32) requested_.erase(requested_.begin());
    requested_.push_back(rect);
    host.set_rect(*window, rect);
}

bool Pin::catching_up(const PxRect& actual) const {
    return !requested_.empty() && std::find(requested_.begin(), requested_.end() - 1, actual) != requested_.end() - 1;
}

void Pin::set_hint(std::string text, double now) {
    hint = std::move(text);
    hint_at = now;
}

bool Pin::suppressed(double now) const {
    if (drag && drag->moved) return true;
    return drag_ended_at && (now - *drag_ended_at < 0.4 || now < *drag_ended_at);
}

void Pin::frame_start(gui::Context& ctx, WindowHost& host, float p) {
    started = true;
    // The copy worker's answer.
    if (copy_rx) {
        PinCopyAnswer answer;
        switch (copy_rx->try_recv(answer)) {
            case RecvStatus::Value:
                copy_rx.reset();
                if (!answer)
                    host.push(cmd::Notify{std::string(l10n::tr("shell.pin.copied")),
                                          l10n::fill_placeholders(l10n::tr("shell.pin.ready"), {{"name", name}}), false});
                else
                    host.push(cmd::Notify{std::string(l10n::tr("shell.pin.copy_failed")), *answer, true});
                break;
            case RecvStatus::Disconnected:
                copy_rx.reset();
                host.push(copy_failed("the pin-copy thread ended without an answer"));
                break;
            default: ctx.request_repaint_after(std::chrono::milliseconds(50), gui::RepaintCause::here("pin copy")); break;
        }
    }
    const auto& s = host.settings().pins;
    // The toolbar setting, at this frame's pixels per point.
    const auto next = pin::toolbar_reserve(s.always_show_toolbar, pin::toolbar_buttons(editable()).size(), p);
    if (next != toolbar_reserve && !drag) {
        const int32_t w = pin::image_w(image->width(), zoom), h = pin::image_h(image->height(), zoom);
        const auto [Rh, Rw] = toolbar_reserve;
        const auto [Rh2, Rw2] = next;
        const int32_t x = rect.x + (std::max(Rw, w) - w) / 2 - (std::max(Rw2, w) - w) / 2;
        toolbar_reserve = next;
        apply_rect(ctx, host, {x, rect.y + Rh - Rh2, std::max(Rw2, w), h + Rh2});
    }
    // The task-view setting.
    if (s.show_in_task_view != task_view && window) {
        task_view = s.show_in_task_view;
        host.set_tool_window(*window, !task_view);
        host.set_utility_type(*window, !task_view);
        host.set_topmost(*window, true);
    }
    // The window keeps its own size wherever the system moved it. A window still on its way to
    // where the pin put it has not been moved: taking its place from before the pin's own request
    // would undo that request (a zoom would grow the window from its old corner).
    if (!drag && window) {
        if (auto actual = host.window_rect(*window); actual && !catching_up(*actual)) {
            requested_.clear();
            const int32_t W = std::max(pin::image_w(image->width(), zoom), toolbar_reserve.second);
            const int32_t H = pin::image_h(image->height(), zoom) + toolbar_reserve.first;
            const PxRect kept{actual->x, actual->y, W, H};
            rect = kept;
            if (actual->w != W || actual->h != H) apply_rect(ctx, host, kept);
        }
    }
}

void Pin::wheel(gui::Context& ctx, WindowHost& host, float p) {
    const gui::InputFrame& in = ctx.input();
    float steps = 0;
    bool ctrl = in.modifiers.ctrl;
    for (const auto& e : in.events)
        if (e.kind == gui::InputEvent::Kind::Wheel) {
            steps += e.delta.y;
            ctrl |= e.modifiers.ctrl;
        }
    if (steps == 0 || !in.pointer || drag) return;
    const double now = host.now();
    if (ctrl) {
        const float o = pin::wheel_opacity(opacity, steps);
        if (std::fabs(o - opacity) > pin::kEpsilon) {
            opacity = o;
            set_hint(opacity_hint(o), now);
        }
        return;
    }
    const float z2 = pin::wheel_zoom(zoom, steps, image->width(), image->height(), host.max_texture_side());
    if (std::fabs(z2 - zoom) <= pin::kEpsilon) return;
    const int32_t w = pin::image_w(image->width(), zoom), h = pin::image_h(image->height(), zoom);
    const int32_t ox = (std::max(toolbar_reserve.second, w) - w) / 2;
    // The pointer's place on the window, in pixels, from its desktop position: the server reports
    // no motion when the window moves under a still pointer (as this very resize moves it), so the
    // toolkit's window-relative position still names where the pointer was on the window before
    // the last notch.
    float px = in.pointer->x * p, py = in.pointer->y * p;
    if (const auto desktop = host.pointer()) {
        px = float(desktop->x - rect.x);
        py = float(desktop->y - rect.y);
    }
    const float ax = std::clamp(px - float(ox), 0.0f, float(w));
    const float ay = std::clamp(py - float(toolbar_reserve.first), 0.0f, float(h));
    const PxRect r = pin::anchored_rect(rect, zoom, z2, {ax, ay}, image->width(), image->height(), toolbar_reserve);
    zoom = z2;
    apply_rect(ctx, host, r);
    set_hint(percent(z2), now);
}

void Pin::update_drag(gui::Context& ctx, WindowHost& host) {
    if (!drag) return;
    if (!window) {
        drag.reset();
        return;
    }
    const auto ptr = host.pointer();
    // The system's button state ends a drag whose release the toolkit missed. While the window
    // still has input waiting for later passes, the release may be among it: the drag goes on
    // until the toolkit hands that over, so a drag made while this process was held up still
    // moves the pin all the way to where the button came up.
    const gui::InputFrame& in = ctx.input();
    const bool held = in.button_down(gui::PointerButton::Primary) && ptr && (ptr->primary_down || in.input_waiting);
    if (!held) {
        if (drag->moved) drag_ended_at = host.now();
        drag.reset();
        return;
    }
    const int32_t dx = ptr->x - drag->cursor_start.first, dy = ptr->y - drag->cursor_start.second;
    if (drag->moved || std::abs(dx) > 4 || std::abs(dy) > 4) {
        const PxRect target{drag->window_start.first + dx, drag->window_start.second + dy,
                            std::max(toolbar_reserve.second, pin::image_w(image->width(), zoom)),
                            pin::image_h(image->height(), zoom) + toolbar_reserve.first};
        // Asked for already and on its way there, or there: nothing to ask.
        if (!(rect == target && (!requested_.empty() || host.window_rect(*window) == std::optional<PxRect>(target))))
            apply_rect(ctx, host, target);
        drag->moved = true;
    }
    ctx.request_repaint_after(std::chrono::milliseconds(8), gui::RepaintCause::here("pin drag"));
}

void Pin::start_copy(WindowHost& host) {
    if (copy_rx) return;
    auto [tx, rx] = channel<PinCopyAnswer>();
    auto body = [copier = copier, tx = std::move(tx), img = image]() mutable { copier(std::move(tx), std::move(img)); };
    if (host.spawn_worker("pin-copy", std::move(body))) {
        copy_rx.emplace(std::move(rx));
    } else {
        host.push(copy_failed("cannot start the pin-copy thread"));
    }
}

bool Pin::ui(gui::Context& ctx, WindowHost& host) {
    using theme::Icon;
    const gui::InputFrame& in = ctx.input();
    const float p = in.pixels_per_point > 0 ? in.pixels_per_point : 1.0f;
    const double now = host.now();
    frame_start(ctx, host, p);
    wheel(ctx, host, p);

    Flags f;
    // 1. Keys.
    // An Escape on a toolbar button that Tab focused, or in the open menu, only drops the focus
    // or closes the menu (the GUI layer uses it up). A held Ctrl+C copies once: its repeats would
    // copy again, with a notice each time, as fast as the copies end.
    for (const auto& e : in.events) {
        if (e.is_press(gui::Key::Escape)) f.close = true;
        if (e.is_press(gui::Key::C, gui::Repeats::Ignore) && e.modifiers.ctrl) f.copy = true;
    }
    // 2. The texture.
    if (!texture && !image->empty()) {
        const uint32_t m = uint32_t(std::max(host.max_texture_side(), 1));
        if (image->width() <= m && image->height() <= m) {
            texture = ctx.textures().load("pin_" + std::to_string(number), premultiplied(*image));
        } else {
            double fct = std::min(double(m) / image->width(), double(m) / image->height());
            auto side = [&](uint32_t v) {
                double t = std::clamp(std::round(double(v) * fct), 0.0, 4294967295.0);
                uint32_t r = std::min(uint32_t(t), m);
                return r == 0 ? 1u : r;
            };
            texture = ctx.textures().load("pin_" + std::to_string(number),
                                          premultiplied(image->downscale_to_fit(side(image->width()), side(image->height()))));
        }
    }
    // 3-5. Colours, hint, layout.
    const theme::Color accent = host.accent();
    const theme::Palette& pal = theme::palette(host.dark());
    bool show_hint = false;
    if (hint) {
        if (now - hint_at < 0.9) {
            show_hint = true;
            ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("pin hint"));
        } else {
            hint.reset();
        }
    }
    const auto [Rh, Rw] = toolbar_reserve;
    const int32_t w = pin::image_w(image->width(), zoom), h = pin::image_h(image->height(), zoom);
    const int32_t ox = (std::max(Rw, w) - w) / 2;
    // The content is laid out at the window's size as the pin set it: a zoom of this very frame
    // is drawn at its new size, before the window's new size has come back from the server.
    const RectF C{0, 0, float(rect.w) / p, float(rect.h) / p};
    const RectF I = intersect({ox / p, Rh / p, w / p, h / p}, C);
    const bool supp = suppressed(now);

    gui::central_panel(ctx, "quillmark_pin_ui", {0, 0, 0, 0}, 0, [&](gui::Ui& ui) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        gui::Painter painter = ui.painter();
        // 6. The image. Where no compositing manager blends the window with the desktop, what it
        // leaves see-through shows towards black: the image is drawn as it will look there, whole
        // and with square corners (its opacity shows in the button and the hint, and takes effect
        // once a compositor runs).
        const float shown = in.blended ? opacity : 1.0f;
        const float corner = in.blended ? 8.0f : 0.0f;
        if (texture) {
            const uint8_t a = uint8_t(std::lround(shown * 255.0f));
            painter.image_rounded(texture, I, {0, 0}, {1, 1}, {a, a, a, a}, corner);
        } else {
            painter.rect_filled(I, corner, pal.panel_bg.scaled(shown));
        }
        // 7. Toolbar placement.
        const auto tools = pin::toolbar_buttons(editable());
        const std::size_t n = tools.size();
        const bool strip = Rh > 0;
        RectF bar;
        bool fits = true;
        if (strip) {
            bar = {C.x, C.y, C.w, 34};
        } else {
            const float T = pin::toolbar_width(n);
            const float left = std::max(I.x + I.w - 6 - T, I.x);
            bar = {left, I.y + 6, T, 34};
            fits = I.w >= T + 12 && I.h >= 46;
        }
        std::vector<RectF> buttons;
        for (std::size_t i = 0; i < n; ++i) {
            float bx = bar.x + 3 + 32 * float(i);
            if (strip && i + 1 == n) bx = std::max(bx, bar.x + bar.w - 31);
            buttons.push_back({bx, bar.y + 3, 28, 28});
        }
        // 8. The interaction area.
        auto area = ui.interact(C, ui.make_id("pin_area"), gui::Sense::Click);
        std::optional<PtF> press;
        bool secondary = false;
        for (const auto& e : in.events)
            if (e.kind == gui::InputEvent::Kind::PointerButton && e.pressed) {
                if (e.button == gui::PointerButton::Primary) press = e.pos;
                if (e.button == gui::PointerButton::Secondary && inside(C, e.pos)) secondary = true;
            }
        const bool over = area.hovered || (in.pointer && inside(C, *in.pointer));
        if (press && (area.hovered || inside(C, *press)) && !drag) {
            bool on_button = false;
            if (fits)
                for (const auto& b : buttons) on_button |= inside(b, *press);
            if (!on_button && window) {
                // The drag starts where the button went down, not where the pointer is by the
                // time this pass runs: on a busy machine the pointer may be well on its way, and
                // a start read then would leave the pin short of it by that distance. The
                // window has not moved since the press, so its corner places the press.
                // A window on its way to where the pin put it starts from there.
                const auto wr = host.window_rect(*window);
                const PxRect from = wr && requested_.empty() ? *wr : rect;
                const int32_t px = from.x + int32_t(std::lround(press->x * p));
                const int32_t py = from.y + int32_t(std::lround(press->y * p));
                drag = PinDrag{{px, py}, {from.x, from.y}, false};
            }
        }
        if (area.double_clicked && in.pointer && inside(I, *in.pointer) && editable() && !supp) f.open_editor = true;
        if (secondary) ImGui::OpenPopup("pin_menu");
        // 9. The hover outline.
        if (over) painter.rect_stroke(I, corner, {1.5f, accent, gui::StrokeKind::Inside});
        // The picture that Tab focused shows it by a ring inside its edge, as the toolbar's buttons
        // show theirs (Escape then only drops the focus).
        if (area.has_focus) painter.rect_stroke(I, corner, {3.0f, accent, gui::StrokeKind::Inside});
        // 10-11. The toolbar.
        const bool show_bar = strip || (over && fits);
        if (show_bar) {
            if (strip) {
                const RectF s{C.x, C.y, C.w, I.y - C.y};
                list->AddRectFilled({s.x, s.y}, {s.x + s.w, s.y + s.h}, kStrip.to_imgui(), in.blended ? 6.0f : 0.0f,
                                    ImDrawFlags_RoundCornersTop);
            } else {
                painter.rect_filled(bar, 6, kHoverBar);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const RectF& b = buttons[i];
                auto r = ui.interact(b, ui.make_id("pin_tool", std::to_string(int(tools[i]))), gui::Sense::Click);
                if (r.hovered) painter.rect_filled(b, 4, kButtonHover);
                if (tools[i] == PinTool::Opacity) {
                    auto t = ui.layout_text(percent(opacity), gui::kProportional, 11);
                    gui::paint_text(painter, {b.x + (b.w - t.size.x) / 2, b.y + (b.h - t.size.y) / 2}, t, kContent);
                } else {
                    const Icon icon = tools[i] == PinTool::Edit ? Icon::Edit : tools[i] == PinTool::Copy ? Icon::Copy : Icon::Close;
                    theme::paint_icon(painter, {b.x + 7, b.y + 7, 14, 14}, icon, kContent);
                }
                const std::string_view tip = tool_tip(tools[i]);
                a11y::widget_info(ctx, r, gui::Role::Button, tip, std::nullopt);
                gui::on_hover_text(r, tip);
                if (r.clicked && !supp) {
                    switch (tools[i]) {
                        case PinTool::Opacity: f.cycle_opacity = true; break;
                        case PinTool::Edit: f.open_editor = true; break;
                        case PinTool::Copy: f.copy = true; break;
                        case PinTool::Close: f.close = true; break;
                    }
                }
            }
        }
        // 12. The hint.
        if (show_hint) {
            auto t = ui.layout_text(*hint, gui::kProportional, 12);
            const float top = std::max(I.y + I.h - 8 - (t.size.y + 8), I.y);
            const RectF box{I.x + 8, top, t.size.x + 16, t.size.y + 8};
            painter.rect_filled(box, 6, kHintBg);
            gui::paint_text(painter, {box.x + 8, box.y + 4}, t, theme::kWhite);
        }
        // The context menu.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 7));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
        if (ImGui::BeginPopup("pin_menu")) {
            auto entry = [&](std::string_view key, bool& flag) {
                const std::string text(l10n::tr(key));
                if (ImGui::Button(text.c_str(), ImVec2(std::max(160.0f, ImGui::CalcTextSize(text.c_str()).x + 20), 34))) {
                    flag = true;
                    ImGui::CloseCurrentPopup();
                }
            };
            entry("shell.pin.copy_image", f.copy);
            if (editable()) entry("shell.pin.open_editor", f.open_editor);
            entry("shell.pin.reset_zoom", f.reset_zoom);
            entry("shell.pin.close", f.close);
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    });

    // 13. The drag, then the flags.
    update_drag(ctx, host);
    if (f.cycle_opacity) {
        opacity = pin::cycle_opacity(opacity);
        set_hint(opacity_hint(opacity), now);
    }
    if (f.reset_zoom && std::fabs(zoom - 1.0f) > pin::kEpsilon) {
        const float ax = float(w) / 2, ay = float(h) / 2;
        const PxRect r = pin::anchored_rect(rect, zoom, 1.0f, {ax, ay}, image->width(), image->height(), toolbar_reserve);
        zoom = 1.0f;
        apply_rect(ctx, host, r);
        set_hint("100%", now);
    }
    if (f.copy) start_copy(host);
    if (f.open_editor && item_id) host.push(cmd::EditItem{*item_id});
    return f.close;
}

Pin& PinList::open(Rgba img, std::string name, std::optional<int64_t> item, std::optional<PxRect> capture,
                   uint64_t& counter, WindowHost& host) {
    const uint64_t number = counter++;
    int32_t px = 0, py = 0;
    if (capture) {
        px = int32_t((int64_t(capture->x) * 2 + capture->w) / 2);
        py = int32_t((int64_t(capture->y) * 2 + capture->h) / 2);
    } else if (auto p = host.pointer()) {
        px = p->x;
        py = p->y;
    }
    const auto [work, scale] = host.monitor_at(px, py);
    const auto& s = host.settings().pins;
    const auto placement = pin::place(img.width(), img.height(), pin::toolbar_buttons(item.has_value()).size(),
                                      s.always_show_toolbar, work, scale, capture);
    auto shared = std::make_shared<const Rgba>(std::move(img));
    entries_.push_back({std::make_unique<Pin>(std::move(shared), std::move(name), item, number, placement, scale,
                                              s.show_in_task_view),
                        {}});
    return *entries_.back().pin;
}

void PinList::forget_item_links() {
    for (auto& e : entries_) e.pin->item_id.reset();
}

std::vector<uint64_t> PinList::frame(gui::Context& ctx, WindowHost& host, shell::NativeSide& side) {
    return show_list(ctx, host, entries_, &Entry::pin, side);
}

}  // namespace qm
