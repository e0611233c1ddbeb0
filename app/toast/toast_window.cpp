/*
 * Places one toast window, styles it, counts down its life and paints its card. Placement happens
 * on construction, and on_created() finishes the native window. In each frame ui() runs tick() for
 * the clock, slide and fade, then draw() for painting and clicks, and pushes a chosen command to
 * the host; it returns true when the toast is to close. Window rectangles are in desktop pixels,
 * while what draw() paints is in points. The static logo lives in the GUI context's memory.
 */
#include <imgui.h>

#include <cmath>

#include "app/gui/ui.hpp"
#include "app/icon_gen/icon_gen.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"
#include "app/toast/text_fit.hpp"
#include "app/toast/toast.hpp"

namespace qm {

namespace {
constexpr double kSlideSeconds = 0.18;
constexpr std::string_view kProduct = "Quillmark";

// The static logo, shared by every toast and remade when the accent changes.
struct ToastLogo {
    gui::Texture texture;
    theme::Color accent;
};

// The 32 x 32 orb is generated again only when the entry is absent, has another accent or holds no
// texture. The second lookup is needed because the returned reference must not point at `fresh`, a
// local.
const gui::Texture& toast_logo(gui::Context& ctx, theme::Color accent) {
    const gui::Id id = gui::make_id("quillmark-toast-logo");
    if (auto* logo = ctx.memory().get<ToastLogo>(id); logo && logo->accent == accent && logo->texture)
        return logo->texture;
    auto bytes = icon_gen::orb_icon(32, icon_gen::pack_rgb(accent.r, accent.g, accent.b));
    ToastLogo fresh{ctx.textures().load("toast-logo", premultiplied(Rgba::from_raw(32, 32, std::move(bytes)))), accent};
    ctx.memory().insert(id, fresh);
    return ctx.memory().get<ToastLogo>(id)->texture;
}

// Hover fill of the small header buttons: white (dark) or black (light) at a low alpha.
theme::Color hover_fill(bool dark, bool pressed) {
    return dark ? theme::white_alpha(pressed ? 26 : 15) : theme::black_alpha(pressed ? 22 : 11);
}

}  // namespace

// The body reads the members and not the arguments: `c` has been moved from by then, so its height
// can no longer be measured. Position and size are pixels at the scale given here.
Toast::Toast(ToastContent c, uint64_t n, uint64_t s, const PxRect& work, float sc, double now)
    : content(std::move(c)), last_tick(now), created(now), number(n), slot(s), work_area(work), scale(sc) {
    const PxRect r = toast::place(slot, toast::height_points(content), work_area, scale);
    x = r.x;
    y = r.y;
    width = r.w;
    height = r.h;
}

std::string Toast::window_class() const { return "QuillMark.Toast." + std::to_string(number); }

gui::ViewportDesc Toast::viewport(WindowHost&) {
    // The viewport takes points, so pixels are divided by the scale: at 1.5, x = 300 becomes 200.
    // The floor of 0.1 prevents a division by zero.
    const float s = std::max(scale, 0.1f);
    gui::ViewportDesc d;
    d.title = window_class();
    // Made where its slide-in starts, 10 points below its place.
    d.position = PtF{float(x) / s, float(y + toast::to_px(10, scale)) / s};
    d.inner_size = PtF{toast::kWidthPoints, toast::height_points(content)};
    d.resizable = false;
    d.decorations = false;
    d.active = false;
    d.focusable = false;
    d.taskbar = false;
    d.level = gui::WindowLevel::AlwaysOnTop;
    d.window_type = gui::WindowType::Notification;
    return d;
}

// Sets the styles that need a native handle, then the pixel rectangle, lowered by the same 10
// points as in viewport() so that the slide starts from there. Restarting last_tick keeps the time
// spent creating the window out of the countdown.
void Toast::on_created(NativeHandle handle, WindowHost& host) {
    window = handle;
    host.apply_dark_frame(handle, host.dark());
    host.set_tool_window(handle, true);
    host.set_topmost(handle, true);
    host.set_hide_from_captures(handle, true);
    host.set_no_activate(handle, true);
    host.set_rect(handle, {x, y + toast::to_px(10, scale), width, height});
    last_tick = host.now();
}

// Returns true once the lifetime has run out. Time under the pointer is not charged: from 5 s, an
// unhovered gap of 2 s leaves 3 s, and a hovered gap of 10 s after it still leaves 3 s.
bool Toast::tick(gui::Context& ctx, WindowHost& host) {
    const double now = host.now();
    const bool over = ctx.input().pointer.has_value();
    if (!remaining) remaining = double(toast::lifetime(content, host.settings().general.toast_seconds));
    const double elapsed = std::max(0.0, now - last_tick);
    // `hovered` still holds the previous frame's answer here, which is the state during the gap
    // being charged. Updating it before this line would charge the whole hover at once in the
    // frame where the pointer leaves.
    if (!hovered) *remaining = std::max(0.0, *remaining - elapsed);
    last_tick = now;
    hovered = over;
    const bool expired = *remaining <= 0;
    // An idle toast has to be woken when its time ends. Under the pointer the countdown is frozen,
    // so there is no end to wait for.
    if (!over && !expired) ctx.request_repaint_after(std::chrono::duration<double>(*remaining), gui::RepaintCause::here("toast lifetime"));

    if (sliding) {
        // The slide-in starts with the first frame on screen: a window is mapped only once it has
        // painted, which may be a while after it was made.
        if (!slide_start && ctx.input().on_screen) slide_start = now;
        // Before the toast is on screen t is 0, which holds it 10 points low at opacity 0.35.
        // Halfway, at 0.09 s, p = 0.5 and eased = 1 - 0.5^3 = 0.875, so it is 1.25 points low at
        // opacity of about 0.92.
        const double t = slide_start ? std::max(0.0, now - *slide_start) : 0.0;
        const double p = std::min(t / kSlideSeconds, 1.0);
        const double eased = 1 - std::pow(1 - p, 3);
        if (window) host.set_rect(*window, {x, y + toast::to_px((1 - eased) * 10, scale), width, height});
        if (eased >= 1) sliding = false;
        else ctx.request_repaint(gui::RepaintCause::here("toast slide-in"));
        // The toast fades in as a whole window, which a compositing manager blends with the
        // desktop; without one it shows as drawn, whole at once, never darkened towards black.
        ctx.set_window_opacity(float(std::clamp(eased * 0.65 + 0.35, 0.0, 1.0)));
    }
    return expired;
}

// The card is drawn even in the frame that expires, so a click in that frame still delivers its
// command. A command also closes the toast.
bool Toast::ui(gui::Context& ctx, WindowHost& host) {
    const bool expired = tick(ctx, host);
    auto [command, dismissed] = draw(ctx, host);
    if (command) host.push(std::move(*command));
    return expired || dismissed || command.has_value();
}

std::pair<std::optional<ShellCommand>, bool> Toast::draw(gui::Context& ctx, WindowHost& host) {
    using theme::Icon;
    std::optional<ShellCommand> chosen;
    bool dismissed = false;
    const bool dark = host.dark();
    const theme::Palette& pal = theme::palette(dark);
    const auto item = content.item();
    const bool recording = content.kind() == ToastKind::RecordingResult;

    // 1. The thumbnail, once per toast.
    if (!thumb_texture) {
        if (const Rgba* pic = content.picture(); pic && !pic->empty()) {
            // The thumbnail box is 96 x 60 points, so 384 x 240 gives four pixels per point.
            // Smaller pictures are uploaded at their own size.
            Rgba small = pic->width() > 384 || pic->height() > 240 ? pic->downscale_to_fit(384, 240) : *pic;
            if (!small.empty())
                thumb_texture = ctx.textures().load("toast_thumb_" + std::to_string(number), premultiplied(std::move(small)));
        }
    }
    // 2. The buttons.
    const auto acts = toast::actions(content);
    const auto heads = toast::header_actions(content);
    const float h_pts = toast::height_points(content);

    gui::central_panel(ctx, "quillmark_root_ui", {0, 0, 0, 0}, 0, [&](gui::Ui& ui) {
        gui::Painter p = ui.painter();
        const RectF whole{0, 0, toast::kWidthPoints, h_pts};
        // 3. What a screen reader reads out.
        const std::string said = content.title() + ". " + content.body();
        ctx.widget_info(gui::make_id("quillmark.a11y.status"), gui::Role::Status, said, whole);
        // 5. The card.
        if (pal.surface_alt.a != 0) p.rect_filled(whole, 0, pal.surface_alt);
        p.rect_stroke(whole, 0, {1, pal.divider, gui::StrokeKind::Inside});
        // 6. The thumbnail.
        const bool thumb = bool(thumb_texture);
        const float L = thumb ? 120 : 12;
        if (thumb) {
            const RectF box{12, 12, 96, 60};
            p.rect_filled(box, 6, pal.panel_bg);
            const auto uv = toast::thumb_uv(float(thumb_texture.width()), float(thumb_texture.height()));
            p.image_rounded(thumb_texture, box, {uv[0], uv[1]}, {uv[2], uv[3]}, theme::kWhite, 6);
            p.rect_stroke(box, 6, {1, pal.divider, gui::StrokeKind::Inside});
            // The kind is tested before std::get, which throws if the variant holds another
            // alternative. Both `edit` and `play` require an item, which is why the click below
            // can read *item.
            const bool edit = content.kind() == ToastKind::CaptureResult && item &&
                              std::get<ToastContent::CaptureResult>(content.v).editable;
            const bool play = recording && item;
            auto r = ui.interact(box, ui.make_id("thumb"), gui::Sense::Click);
            if (edit || play) {
                const std::string_view name = l10n::tr(edit ? "shell.toast.edit" : "shell.toast.play");
                a11y::widget_info(ctx, r, gui::Role::Button, name, std::nullopt);
                gui::on_hover_text(r, name);
                theme::hand_cursor(ctx, r.hovered);
                if (r.clicked) chosen = edit ? ShellCommand(cmd::EditItem{*item}) : ShellCommand(cmd::OpenItem{*item});
            } else {
                a11y::describe(ctx, r, gui::Role::Image, content.title(), std::nullopt);
            }
        }
        // 7. Dismiss.
        {
            const RectF box{toast::kWidthPoints - 36, 8, 28, 28};
            auto r = ui.interact(box, ui.make_id("dismiss"), gui::Sense::Click);
            if (r.hovered) p.rect_filled(box, 6, dark ? theme::white_alpha(15) : theme::black_alpha(11));
            theme::paint_icon(p, {box.x + 7, box.y + 7, 14, 14}, Icon::Close, pal.text_secondary);
            const std::string_view tip = l10n::tr("shell.toast.dismiss");
            a11y::widget_info(ctx, r, gui::Role::Button, tip, std::nullopt);
            gui::on_hover_text(r, tip);
            if (r.clicked) dismissed = true;
        }
        // 8. Header buttons, right to left from the dismiss button.
        float B = toast::kWidthPoints - 36;
        // Going backwards puts the last action next to the dismiss button, so the list reads in
        // order from left to right. Each step of 30 is a 28 point button and a gap of 2.
        for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
            B -= 30;
            const RectF box{B, 8, 28, 28};
            auto r = ui.interact(box, ui.make_id("head", std::to_string(int(*it))), gui::Sense::Click);
            if (r.hovered) p.rect_filled(box, 6, hover_fill(dark, r.pressed));
            theme::paint_icon(p, {box.x + 6.5f, box.y + 6.5f, 15, 15}, *it == ToastAction::Delete ? Icon::Delete : Icon::Folder,
                              pal.text_secondary);
            a11y::widget_info(ctx, r, gui::Role::Button, toast::label(*it), std::nullopt);
            theme::hand_cursor(ctx, r.hovered);
            gui::on_hover_text(r, toast::tooltip(*it, recording));
            if (r.clicked)
                if (auto c = toast::command(*it, item)) chosen = std::move(c);
        }
        // The text ends 4 points before the leftmost header button. With two buttons and a
        // thumbnail that leaves the card width - 96 - 4 - 120, and never less than 40.
        const float wrap = std::max(B - 4 - L, 40.0f);
        // 9. The logo, or the error dot.
        const auto* notice = std::get_if<ToastContent::Notice>(&content.v);
        if (notice && notice->error) {
            p.circle_filled({L + 7, 20}, 7, pal.error);
        } else {
            bool orb = false;
            const bool result = content.kind() == ToastKind::CaptureResult || recording;
            if (result && host.accent() == theme::kDefaultAccent && host.animations_enabled()) {
                // The orb drops in, squashes and springs back during its first second.
                const double t = host.now() - created;
                // The motion waits 0.2 s and ends at 0.9 s. The squash b climbs to 1 until q0 =
                // 0.15, at about 0.3 s. The elastic branch takes over at the same 1, because
                // ease_out_elastic(0) is 0, then swings around 0 and settles there.
                const double q0 = std::clamp((t - 0.2) / 0.7, 0.0, 1.0);
                double b;
                if (q0 < 0.15) {
                    b = q0 / 0.15;
                } else {
                    b = 1 - ease_out_elastic((q0 - 0.15) / 0.85);
                }
                const double phase = 0.0625 + 0.25 * (1 - std::pow(1 - q0, 3));
                const uint32_t px = uint32_t(std::lround(18 * ctx.input().pixels_per_point));
                if (auto tex = host.small_orb(ctx, phase, px)) {
                    // At b = 1 the orb is 19.2 wide, 13.12 high and 2 points lower. At b = 0 it is
                    // 16 x 16 around (L + 7, 20), the same place as the static logo, so changing
                    // between them causes no shift.
                    const float w = float(16 * (1 + 0.2 * b)), h = float(16 * (1 - 0.18 * b));
                    const float cy = float(20 + 2 * b);
                    p.image(*tex, {L + 7 - w / 2, cy - h / 2, w, h});
                    if (t < 1.0) ctx.request_repaint(gui::RepaintCause::here("toast orb"));
                    orb = true;
                }
            }
            if (!orb) p.image(toast_logo(ctx, host.accent()), {L - 1, 12, 16, 16});
        }
        // 10-12. Product name, title, body.
        auto name = ui.layout_text(kProduct, gui::kProportional, 12);
        gui::paint_text(p, {L + 20, 20 - name.size.y / 2}, name, pal.text_secondary);
        gui::paint_text(p, {L, 32}, toast::fit_rows(ui, content.title(), theme::kSemiboldFamily, 14, wrap, 1, true),
                        pal.text);
        const uint32_t rows = notice ? toast::body_lines(notice->body) : 1;
        gui::paint_text(p, {L, 51}, toast::fit_rows(ui, content.body(), gui::kProportional, 12, wrap, rows, false),
                        pal.text_tertiary);
        // 13. Action buttons.
        if (!acts.empty()) {
            std::vector<float> natural;
            for (auto a : acts) natural.push_back(ui.layout_text(toast::label(a), gui::kProportional, 13).size.x + 20);
            const auto widths = toast::button_widths(natural);
            float bx = 12;
            for (std::size_t i = 0; i < acts.size(); ++i) {
                const ToastAction a = acts[i];
                // Copying text needs an installed recognition language. Without one the button
                // stays visible but disabled, and its tooltip gives the reason.
                const bool enabled = a != ToastAction::CopyText || host.ocr_available();
                const auto look = a == ToastAction::UpdateNow || a == ToastAction::Download ? ui_common::ActionLook::accent
                                                                                             : ui_common::ActionLook::plain;
                auto r = ui_common::action_button(ui, "action" + std::to_string(int(a)), {bx, 84, widths[i], 34},
                                                  toast::label(a), look, enabled, pal, host.accent());
                gui::on_hover_text(r, enabled ? toast::tooltip(a, recording) : l10n::tr("shell.toast.ocr_missing"));
                if (enabled && r.clicked)
                    if (auto c = toast::command(a, item)) chosen = std::move(c);
                bx += widths[i] + 6;
            }
        }
    });
    return {std::move(chosen), dismissed};
}

}  // namespace qm
