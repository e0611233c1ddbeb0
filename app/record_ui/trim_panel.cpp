// The trim window's body (header, preview, time chip, play button, filmstrip with handles and
// playhead, range, hints, status, buttons), its prompt and the loading label.
#include <algorithm>
#include <cmath>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/record_ui/trim_window.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widgets.hpp"

namespace qm::record_ui {
namespace {

using theme::Color;
// The empty track of both export bars; it stays the same in the light and the dark palette.
constexpr Color kGrey3a = Color::opaque(0x3a, 0x3a, 0x3a);

// Moves a channel a quarter of the way to 255, so 0 becomes 64, 100 becomes 139 and 255 stays 255.
// Alpha goes through the same sum, which leaves an opaque colour opaque.
Color lighter(Color c) {
    auto ch = [](uint8_t v) { return uint8_t(std::clamp(std::lround(v * 0.75 + 63.75), 0l, 255l)); };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// The texture's UVs that crop a frame of aspect `a` into a slot of aspect `s`.
std::pair<PtF, PtF> crop_uv(float a, float s) {
    // The negated tests also catch NaN, which a plain `<= 0` would let through to the divisions
    // below. The whole texture is the fallback.
    if (!(a > 0) || !(s > 0)) return {{0, 0}, {1, 1}};
    // A frame wider than its slot loses the same amount on both sides. With a = 16/9 and s = 1 the
    // visible share is 0.5625, so u runs from 0.21875 to 0.78125.
    if (a > s) {
        const float u0 = (1 - s / a) / 2;
        return {{u0, 0}, {u0 + s / a, 1}};
    }
    // A taller frame keeps its top and loses its bottom: a = 0.5 in a slot of s = 1 shows v from 0
    // to 0.5. Equal aspects give the full texture.
    return {{0, 0}, {1, a / s}};
}

// The pointer's time on the strip from L to L + W.
std::optional<double> pointer_time(gui::Context& ctx, float l, float w, double duration) {
    // Empty while there is no pointer, so a caller leaves its marker where it is. Beyond either
    // end the time is held at 0 or `duration`, which lets a drag run off the strip. With l = 20, w
    // = 520 and a 10 s clip, x = 280 reads 5 s.
    const auto p = ctx.input().pointer;
    if (!p) return std::nullopt;
    // A strip without width has no scale to divide by, so each position on it counts as the start.
    if (!(w > 0)) return 0.0;
    return std::clamp(double(p->x - l) / double(w), 0.0, 1.0) * duration;
}

// Sliders pass their time as `value`; buttons leave it empty and so report no value.
gui::WidgetState widget_state(const gui::Response& r, std::optional<double> value = std::nullopt) {
    gui::WidgetState st;
    st.enabled = r.enabled;
    st.focused = r.has_focus;
    st.hovered = r.hovered;
    st.value = value;
    return st;
}

}  // namespace

void busy_label(gui::Ui& ui, Host& host, PtF c, std::string_view text) {
    gui::Painter p = ui.painter();
    const gui::TextLayout t = ui.layout_text(text, gui::kProportional, 12);
    // Starts out for an orb of 16 and a gap of 8 before the text: a text 76 wide puts the orb at
    // c.x - 50 and the text at c.x - 26. If the host draws no orb, `left` is dropped and the text
    // is centred by itself.
    const float left = c.x - (t.size.x + 24) / 2;
    if (host.busy_orb(ui.ctx(), p, {left, c.y - 8, 16, 16}))
        gui::paint_text(p, {left + 24, c.y - t.size.y / 2}, t, Color::opaque(0xa8, 0xa8, 0xa8));
    else
        gui::paint_text(p, {c.x - t.size.x / 2, c.y - t.size.y / 2}, t, Color::opaque(0xa8, 0xa8, 0xa8));
}

// Markers and buttons are handled differently here: a drag writes the range, playhead, selection
// and drag state straight into `w`, while button clicks come back as requests for ui() to act on
// after the drawing. Marker positions on screen are worked out before the drags are applied, so a
// moved handle is painted at its new place in the next pass.
TrimPanelRequests trim_panel(TrimWindow& w, gui::Ui& ui, RectF rect, const theme::Palette& pal, Color accent, Host& host) {
    TrimPanelRequests req;
    gui::Context& ctx = ui.ctx();
    gui::Painter p = ui.painter();
    const bool locked = w.locked();
    const float L = rect.x + 20, R = gui::right(rect) - 20, T = rect.y + 20, W = R - L;
    const float y1 = gui::bottom(rect);
    // Rows are stacked upwards from the bottom edge, and the preview gets what is left. In a 560
    // by 600 rect at the origin the buttons start at 546, status at 518, hints at 496, range at
    // 476 and strip at 412, leaving the preview 350 high from y = 48.
    const float buttons_top = y1 - 20 - 34, status_top = buttons_top - 10 - 18, hints_top = status_top - 6 - 16,
                range_top = hints_top - 4 - 16, strip_top = range_top - 8 - 56;
    // A very low window would make this height negative, so it stops at 0.
    const RectF P{L, T + 28, W, std::max(0.0f, strip_top - 14 - (T + 28))};
    const RectF S{L, strip_top, W, 56};

    // Header.
    gui::paint_text(p, {L, T}, ui.layout_text(l10n::tr("shell.trim.title"), theme::kSemiboldFamily, 14), role(pal, 6));
    // A path that ends without a file name leaves out the separator too, and the length stands
    // alone.
    const std::string name = w.path.filename().string();
    const gui::TextLayout sub =
        ui.layout_text(name + (name.empty() ? "" : " \u00b7 ") + trim_length_text(w.duration), gui::kProportional, 12);
    gui::paint_text(p, {R - sub.size.x, T + 3}, sub, role(pal, 8));

    // Preview.
    p.rect_filled(P, 8, Color::opaque(0x14, 0x14, 0x14));
    // Until receive() has loaded a first frame there is no texture to draw, so the loading label
    // takes its place.
    if (!w.preview_texture) {
        busy_label(ui, host, gui::centre(P), l10n::tr("shell.trim.loading"));
    } else {
        const RectF in{P.x + 1, P.y + 1, P.w - 2, P.h - 2};
        RectF img = in;
        if (w.frame_size.x > 0 && w.frame_size.y > 0) {
            const float rw = in.w / w.frame_size.x, rh = in.h / w.frame_size.y;
            // The smaller ratio fits the whole frame inside, centred with bars. A 1920 by 1080
            // frame in 518 by 348 gets k of about 0.27 and is drawn 518 by 291. The NaN test
            // matters because std::min returns a NaN first argument.
            const float k = std::isnan(rw) ? rh : std::min(rw, rh);
            const float iw = w.frame_size.x * k, ih = w.frame_size.y * k;
            img = {in.x + (in.w - iw) / 2, in.y + (in.h - ih) / 2, iw, ih};
        }
        p.image(*w.preview_texture, img);
    }
    p.rect_stroke(P, 8, {1, role(pal, 5), gui::StrokeKind::Inside});

    // Time chip.
    const gui::TextLayout chip = ui.layout_text(trim_position_text(w.marker_time()), gui::kProportional, 12);
    // The chip is sized from its text, with 6 of padding at the sides and 3 above and below, and
    // sits 8 in from the preview's lower left corner.
    const RectF chip_r{L + 8, gui::bottom(P) - 8 - (chip.size.y + 6), chip.size.x + 12, chip.size.y + 6};
    p.rect_filled(chip_r, 4, theme::black_alpha(0xaa));
    gui::paint_text(p, {chip_r.x + 6, chip_r.y + 3}, chip, theme::kWhite);

    // Play button.
    {
        // A radius of 18 at 26 from the edges leaves a gap of 8, matching the time chip on the
        // other side. The area that takes the click is the square around the circle.
        const PtF c{R - 26, gui::bottom(P) - 26};
        const std::string_view label = l10n::tr(w.play ? "shell.trim.pause" : "shell.trim.play");
        const gui::Response r = ui.interact({c.x - 18, c.y - 18, 36, 36}, ui.make_id("trim_play"), gui::Sense::Click);
        ctx.widget_info(r.id, gui::Role::Button, label, r.rect, widget_state(r));
        p.circle_filled(c, 18, theme::black_alpha(r.hovered ? 0xdc : 0xaa));
        theme::paint_icon(p, {c.x - 9, c.y - 9, 18, 18}, w.play ? theme::Icon::Pause : theme::Icon::Play, theme::kWhite);
        gui::on_hover_text(r, label);
        theme::focus_ring(ctx, r);
        // Reported rather than toggled here: ui() first compares the playhead with its value
        // before the panel, and a playback started in here would be caught up in that check.
        if (r.clicked && !locked) req.toggle_play = true;
    }

    // Filmstrip.
    p.rect_filled(S, 6, Color::opaque(0x1e, 0x1e, 0x1e));
    if (w.thumbs.empty()) {
        busy_label(ui, host, gui::centre(S), l10n::tr("shell.trim.reading"));
    } else {
        // The slots share the full width evenly, whatever number of pictures arrived; each picture
        // is drawn 1 narrower than its slot to leave a seam.
        const float slot = W / float(w.thumbs.size());
        for (std::size_t i = 0; i < w.thumbs.size(); ++i) {
            const gui::Texture& t = w.thumbs[i];
            const RectF r{L + float(i) * slot, S.y, slot - 1, S.h};
            // A texture with a zero side has no aspect, so it is drawn uncropped rather than
            // divided by zero.
            const auto [uv0, uv1] =
                t.height() > 0 && t.width() > 0 ? crop_uv(float(t.width()) / float(t.height()), (slot - 1) / 56.0f)
                                                : std::pair<PtF, PtF>{{0, 0}, {1, 1}};
            p.image(t, r, uv0, uv1);
        }
    }
    const double d = w.duration;
    // The reverse of pointer_time: with L = 20, W = 520 and d = 10, t = 2.5 lies at x = 150. Times
    // outside the clip land on the strip's ends.
    auto x_of = [&](double t) { return d > 0 ? L + W * float(std::clamp(t / d, 0.0, 1.0)) : L; };
    const float xi = x_of(w.range_in), xo = x_of(w.range_out);
    // Shades what the trim would cut away on both sides; the two accent lines after it frame the
    // part that is kept.
    p.rect_filled({L, S.y, xi - L, S.h}, 0, theme::black_alpha(0x99));
    p.rect_filled({xo, S.y, R - xo, S.h}, 0, theme::black_alpha(0x99));
    p.rect_filled({xi, S.y, xo - xi, 2}, 0, accent);
    p.rect_filled({xi, gui::bottom(S) - 2, xo - xi, 2}, 0, accent);
    // Clamped for drawing because the arrow keys can move an end of the range past the playhead
    // without moving `playhead` itself.
    const float xp = x_of(std::clamp(w.playhead, w.range_in, w.range_out));
    p.line({xp, S.y - 3}, {xp, gui::bottom(S) + 3}, {2, theme::kWhite});

    // The handles are registered after the strip, so they lie on top of it and take the pointer
    // where they overlap it; the Tab order (the focus ring) is in handle, strip, out handle.
    const gui::Id in_id = ui.make_id("trim_handle", "0"), strip_id = ui.make_id("trim_strip"),
                  out_id = ui.make_id("trim_handle", "1");
    // Registers, draws and drags one end of the range. The area that takes the pointer is 20 wide
    // around a bar of 8, so the bar is easier to catch.
    auto handle = [&](TrimMarker m, float x, gui::Id id) {
        const gui::Response r = ui.interact({x - 10, S.y, 20, S.h}, id, gui::Sense::Click);
        ctx.widget_info(id, gui::Role::Slider, l10n::tr(m == kIn ? "shell.trim.hint.in" : "shell.trim.hint.out"), r.rect,
                        widget_state(r, m == kIn ? w.range_in : w.range_out));
        // The arrow keys act on `selected`, so focusing a handle with Tab is enough to steer it by
        // keyboard.
        if (r.has_focus) w.selected = m;
        const bool dragged = r.pressed && w.drag == m;
        p.rect_filled({x - 4, S.y, 8, S.h}, 3, r.hovered || dragged ? lighter(accent) : accent);
        p.line({x, S.y + S.h / 2 - 7}, {x, S.y + S.h / 2 + 7}, {1.5f, role(pal, 11)});
        if (r.hovered || dragged) ctx.set_cursor(gui::CursorIcon::ResizeHorizontal);
        theme::focus_ring(ctx, r);
        // The first handle pressed claims `drag` and holds it until its release, so crossing the
        // other handle in mid-drag does not switch markers.
        if (r.pressed && w.drag == kNoDrag) {
            w.drag = m;
            w.selected = m;
        }
        // Runs in the same pass as the claim above, so a press off the bar's centre already moves
        // the marker to the pointer.
        if (r.pressed && w.drag == m) {
            if (auto t = pointer_time(ctx, L, W, d)) {
                // Both ends keep min_gap() between them. The inner max and min matter for a clip
                // shorter than that gap: they keep the lower bound of std::clamp at or below the
                // upper one, which it requires.
                if (m == kIn)
                    w.range_in = std::clamp(*t, 0.0, std::max(w.range_out - w.min_gap(), 0.0));
                else
                    w.range_out = std::clamp(*t, std::min(w.range_in + w.min_gap(), d), d);
                // An end dragged across the playhead pushes it along, so the playhead stays inside
                // the range.
                w.playhead = std::clamp(w.playhead, w.range_in, w.range_out);
            }
        }
        // Frees the claim only for the handle that owns it; the other handle also runs this line
        // in the same pass.
        if (!r.pressed && w.drag == m) w.drag = kNoDrag;
    };
    {
        const gui::Response r = ui.interact(S, strip_id, gui::Sense::Click);
        ctx.widget_info(strip_id, gui::Role::Slider, "", S,
                        widget_state(r, w.playhead));
        // Holds for as long as the press lasts, so the playhead follows the pointer along the
        // strip but stops at the ends of the range. It leaves `drag` alone, which marks the
        // handles only.
        if (r.pressed && w.drag == kNoDrag) {
            if (auto t = pointer_time(ctx, L, W, d)) {
                w.playhead = std::clamp(*t, w.range_in, w.range_out);
                w.selected = kPlayhead;
            }
        }
        // The focused strip stands for the playhead, so the ring goes around the playhead's line
        // instead of the whole strip.
        if (r.has_focus) {
            w.selected = kPlayhead;
            const Color ring = role(theme::palette(theme::current(ctx).first), 6);
            p.rect_stroke({xp - 5, S.y - 5, 10, S.h + 10}, 4, {2, ring});
        }
    }
    // Where a short range makes the handles overlap, the out handle is registered later and takes
    // the pointer.
    handle(kIn, xi, in_id);
    handle(kOut, xo, out_id);
    // Read by focus_ring_keys() in the next pass; the order of the three ids is the order Tab
    // walks them.
    w.focus_ring = {in_id, strip_id, out_id};

    // Range row.
    {
        const float cy = range_top + 8;
        const gui::TextLayout a = ui.layout_text(trim_position_text(w.range_in), gui::kProportional, 12);
        // The length left after the trim. This row is laid out after the handles have run, so
        // during a drag its times are already the new ones.
        const gui::TextLayout keep = ui.layout_text(
            l10n::fill_placeholders(l10n::tr("shell.trim.keep"), {{"t", trim_position_text(w.range_out - w.range_in)}}),
            gui::kProportional, 12);
        const gui::TextLayout b = ui.layout_text(trim_position_text(w.range_out), gui::kProportional, 12);
        gui::paint_text(p, {L, cy - a.size.y / 2}, a, role(pal, 8));
        gui::paint_text(p, {(L + R) / 2 - keep.size.x / 2, cy - keep.size.y / 2}, keep, role(pal, 7));
        gui::paint_text(p, {R - b.size.x, cy - b.size.y / 2}, b, role(pal, 8));
    }

    // Hint row: key in semibold, action in the regular face, "  ·  " between pairs.
    {
        const std::pair<std::string_view, std::string_view> pairs[] = {
            {"I", l10n::tr("shell.trim.hint.in")},
            {"O", l10n::tr("shell.trim.hint.out")},
            {l10n::tr("shell.trim.hint.arrows"), l10n::tr("shell.trim.hint.move")},
            {"Shift", l10n::tr("shell.trim.hint.second")},
            {l10n::tr("shell.trim.hint.space"), l10n::tr("shell.trim.hint.play")}};
        struct Piece {
            gui::TextLayout t;
            Color c;
            float gap_after;
            std::string_view family;
        };
        // Everything is measured before anything is painted, because centring the row needs its
        // total width.
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < std::size(pairs); ++i) {
            if (i > 0)
                pieces.push_back({ui.layout_text("  \u00b7  ", gui::kProportional, 11), role(pal, 8), 0, gui::kProportional});
            pieces.push_back(
                {ui.layout_text(pairs[i].first, theme::kSemiboldFamily, 11), role(pal, 7), 4, theme::kSemiboldFamily});
            pieces.push_back({ui.layout_text(pairs[i].second, gui::kProportional, 11), role(pal, 8), 0, gui::kProportional});
        }
        float total = 0;
        for (const auto& pc : pieces) total += pc.t.size.x + pc.gap_after;
        total -= pieces.back().gap_after;
        const float cy = hints_top + 8;
        // A row that fits is centred; one that does not starts at the left edge, so the cut falls
        // at its right end alone.
        float x = total <= W ? (L + R) / 2 - total / 2 : L;
        // The width of the ellipsis is the least room the cut piece is given, even if that reaches
        // a little past R.
        const gui::TextLayout dots = ui.layout_text("\u2026", gui::kProportional, 11);
        for (const auto& pc : pieces) {
            if (x + pc.t.size.x > R) {
                // Cut: as much as fits, then "…".
                const gui::TextLayout cut = ui.layout_text_elided(pc.t.text, pc.family, 11, std::max(R - x, dots.size.x));
                gui::paint_text(p, {x, cy - cut.size.y / 2}, cut, pc.c);
                // The pieces after the cut are dropped, since there is no room left for them.
                break;
            }
            gui::paint_text(p, {x, cy - pc.t.size.y / 2}, pc.t, pc.c);
            x += pc.t.size.x + pc.gap_after;
        }
    }

    // Status row.
    {
        const float c = status_top + 9;
        if (!locked) {
            if (w.long_clip()) {
                const gui::TextLayout t = ui.layout_text(l10n::tr("shell.trim.gif_warning"), gui::kProportional, 12);
                gui::paint_text(p, {L, c - t.size.y / 2}, t, role(pal, 8));
            }
        } else {
            // The bar starts 26 in, past the orb's 18 and a gap of 8, or at the left edge if the
            // host draws no orb.
            const bool orb = host.busy_orb(ctx, p, {L, c - 9, 18, 18});
            const float x0 = orb ? L + 26 : L;
            if (w.export_progress) {
                // Keeps the fill inside its track and the label between 0% and 100%. A progress of
                // 0.426 fills 42.6% of the track and reads 43%; the 64 at the right is room for
                // that label.
                const float f = std::clamp(*w.export_progress, 0.0f, 1.0f);
                p.rect_filled({x0, c - 2, R - 64 - x0, 4}, 2, kGrey3a);
                p.rect_filled({x0, c - 2, (R - 64 - x0) * f, 4}, 2, accent);
                const gui::TextLayout pct =
                    ui.layout_text(std::to_string(std::lround(f * 100)) + "%", gui::kProportional, 12);
                gui::paint_text(p, {R - pct.size.x, c - pct.size.y / 2}, pct, role(pal, 7));
            } else {
                // Without a known progress, a quarter-width segment sweeps the track, once every
                // 1.25 s at 0.8 turns a second.
                p.rect_filled({x0, c - 2, R - x0, 4}, 2, kGrey3a);
                const float g = (R - x0) * 0.25f;
                const double phase = ctx.time() * 0.8;
                const float f = float(phase - std::floor(phase));
                // Runs from fully hidden at the left (x0 - g) to fully hidden at the right (R), so
                // the loop has no visible jump. With x0 = 46, R = 540 and f = 0.1, s0 is -15.75
                // and the part drawn is 46 to 107.75.
                const float s0 = ((R - x0) + g) * f + x0 - g;
                const float a = std::max(s0, x0), b = std::min(s0 + g, R);
                if (b > a) p.rect_filled({a, c - 2, b - a, 4}, 2, accent);
            }
        }
    }

    // Buttons.
    {
        // Three equal buttons with two gaps of 6: a width of 520 gives 169.33 each, the second
        // starting 175.33 in.
        const float b = (W - 12) / 3;
        using ui_common::ActionLook;
        // The lock both disables the button and is tested again on the click, so a locked panel
        // returns no request. The other two buttons and Play keep the same rule.
        if (ui_common::action_button(ui, "discard", {L, buttons_top, b, 34}, l10n::tr("shell.trim.discard"),
                                     ActionLook::plain, !locked, pal, accent)
                .clicked &&
            !locked)
            req.discard = true;
        // The accent marks the format that Enter would save. Clicking the other button saves in
        // that button's format and leaves `as_gif` as it was.
        if (ui_common::action_button(ui, "gif", {L + b + 6, buttons_top, b, 34}, l10n::tr("shell.trim.save_gif"),
                                     w.as_gif ? ActionLook::accent : ActionLook::plain, !locked, pal, accent)
                .clicked &&
            !locked)
            req.save_gif = true;
        if (ui_common::action_button(ui, "mp4", {L + 2 * (b + 6), buttons_top, b, 34}, l10n::tr("shell.trim.save_mp4"),
                                     w.as_gif ? ActionLook::plain : ActionLook::accent, !locked, pal, accent)
                .clicked &&
            !locked)
            req.save_mp4 = true;
    }
    return req;
}

// Draws the prompt and returns this pass's answer, or None while there is none; it changes no
// state, which apply_prompt() does. `buttons` must not be empty, as the frame's width is built
// from their count.
TrimPromptChoice trim_prompt(gui::Ui& ui, std::string_view title, std::string_view body,
                             std::span<const TrimPromptChoice> buttons, bool discard_prompt, const theme::Palette& pal,
                             Color accent) {
    gui::Context& ctx = ui.ctx();
    gui::Painter p = ui.painter();
    const RectF win = ui.max_rect();
    const float n = float(buttons.size());
    // The button row sets the width for the texts too: three buttons give 412, two give 272.
    const float cw = n * 132 + (n - 1) * 8;
    const gui::TextLayout t = ui.layout_text(title, theme::kSemiboldFamily, 15, cw);
    const gui::TextLayout b = ui.layout_text(body, gui::kProportional, 12, cw);
    const float margin = 16;
    // The title and body are laid out first because their heights decide the frame's, and with it
    // the centring.
    const float ch = t.size.y + 4 + b.size.y + 14 + 34;
    const RectF frame{gui::centre(win).x - cw / 2 - margin, gui::centre(win).y - ch / 2 - margin, cw + 2 * margin,
                      ch + 2 * margin};
    // The backdrop (the modal's, black at alpha 100) closes the prompt when clicked outside the
    // frame.
    p.rect_filled(frame, 8, role(pal, 2));
    p.rect_stroke(frame, 8, {1, role(pal, 5), gui::StrokeKind::Inside});
    const float x = frame.x + margin;
    float y = frame.y + margin;
    gui::paint_text(p, {x, y}, t, role(pal, 6));
    y += t.size.y + 4;
    gui::paint_text(p, {x, y}, b, role(pal, 7));
    y += b.size.y + 14;
    TrimPromptChoice choice = TrimPromptChoice::None;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const TrimPromptChoice kind = buttons[i];
        using ui_common::ActionLook;
        // Discard is shown as dangerous just in the prompt where it really discards; in the save
        // prompt it merely leads to that second question.
        const ActionLook look = kind == TrimPromptChoice::SaveUntrimmed                 ? ActionLook::accent
                                : kind == TrimPromptChoice::Discard && discard_prompt ? ActionLook::danger
                                                                                      : ActionLook::plain;
        const std::string_view label = kind == TrimPromptChoice::KeepEditing ? l10n::tr("shell.trim.keep_editing")
                                       : kind == TrimPromptChoice::Discard   ? l10n::tr("shell.trim.discard")
                                                                             : l10n::tr("shell.trim.save_untrimmed");
        // The step of 140 is the button's 132 plus the gap of 8. The index serves as id, so it is
        // unique within one prompt.
        if (ui_common::action_button(ui, std::to_string(i), {x + float(i) * 140, y, 132, 34}, label, look, true, pal,
                                     accent)
                .clicked)
            choice = kind;
    }
    // A clicked button wins over an outside click or an Escape that came in the same pass.
    if (choice == TrimPromptChoice::None) {
        const gui::InputFrame& in = ctx.input();
        bool outside = false;
        // Tests where the button went down, not where the pointer is now, so a quick move after
        // the press does not change the answer.
        for (const auto& e : in.events)
            if (e.kind == gui::InputEvent::Kind::PointerButton && e.pressed && e.button == gui::PointerButton::Primary &&
                !(e.pos.x >= frame.x && e.pos.x < gui::right(frame) && e.pos.y >= frame.y && e.pos.y < gui::bottom(frame)))
                outside = true;
        // Repeats are ignored so that an Escape still held from opening the prompt does not close
        // it.
        if (outside || in.key_pressed(gui::Key::Escape, {}, gui::Repeats::Ignore)) choice = TrimPromptChoice::KeepEditing;
    }
    return choice;
}

}  // namespace qm::record_ui
