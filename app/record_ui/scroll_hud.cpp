/*
 * Shows the progress of a scroll capture and turns a click or a fresh Escape press into a single
 * command. create() samples Escape, so a key already held at that moment does not cancel. Each
 * ui() pass redraws from the public counters and asks for another one, until it pushes a command
 * and returns true.
 */
#include "app/record_ui/scroll_hud.hpp"

#include <algorithm>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"

namespace qm::record_ui {

ScrollHud ScrollHud::create(Host& host, const PxRect& region, const PxRect& work, float scale) {
    ScrollHud s;
    s.rect = place_beside(region, work, scaled_px(300, scale), scaled_px(98, scale), scaled_px(10, scale));
    s.scale = scale;
    s.escape_down = host.escape_down();
    return s;
}

float ScrollHud::fraction(uint32_t h, uint32_t max) { return max == 0 ? 0.0f : std::min(1.0f, float(h) / float(max)); }

gui::ViewportDesc ScrollHud::viewport(Host&) { return tool_viewport(kScrollHudClass, rect, scale, {300, 98}); }

bool ScrollHud::ui(gui::Context& ctx, Host& host) {
    const float f = fraction(stitched_height, host.settings().capture.scroll_max_height);
    const bool down = host.escape_down();
    // Only the change from up to down counts. The state is stored in every pass, so a release is
    // noticed and the next press cancels.
    const bool escape = down && !escape_down;
    escape_down = down;
    // Escape is polled, so passes must keep coming even when nothing in the panel changes.
    ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("scroll hud"));
    const theme::Palette& pal = theme::palette(host.dark());
    const theme::Color accent = host.accent();
    bool cancel = escape, stop = false;
    gui::central_panel(ctx, "scroll_hud", role(pal, 3), 0, [&](gui::Ui& ui) {
        gui::Painter p = ui.painter();
        const RectF r = ui.max_rect();
        paint_panel(p, r, pal);
        const float l = r.x + 12, rt = gui::right(r) - 12, t = r.y + 12;
        const bool orb = host.busy_orb(ctx, p, {l, t - 1, 18, 18});
        const gui::TextLayout label = ui.layout_text(
            l10n::fill_placeholders(l10n::tr("shell.scroll.stitching"), {{"n", frames}}), gui::kProportional, 13);
        // While the orb has no frame, the label moves into its place at the left edge.
        gui::paint_text(p, {orb ? l + 24 : l, t}, label, role(pal, 6));
        const gui::TextLayout size = ui.layout_text(
            std::to_string(stitched_width) + " \u00d7 " + std::to_string(stitched_height), gui::kProportional, 13);
        gui::paint_text(p, {rt - size.size.x, t}, size, role(pal, 8));
        p.rect_filled({l, t + 28, rt - l, 4}, 2, theme::Color::opaque(0x3a, 0x3a, 0x3a));
        if (f > 0) p.rect_filled({l, t + 28, f * (rt - l), 4}, 2, accent);
        // Of the 276 points between the margins, 6 are the gap, leaving 135 for each button.
        const float b = (rt - l - 6) / 2, top = gui::bottom(r) - 44;
        if (ui_common::action_button(ui, "scroll_cancel", {l, top, b, 32}, l10n::tr("shell.scroll.cancel"),
                                     ui_common::ActionLook::plain, true, pal, accent)
                .clicked)
            cancel = true;
        if (ui_common::action_button(ui, "scroll_stop", {l + b + 6, top, b, 32}, l10n::tr("shell.scroll.stop_here"),
                                     ui_common::ActionLook::accent, true, pal, accent)
                .clicked)
            stop = true;
    });
    // Tested before stop, so Escape in the same pass as a click on Stop Here discards the stop.
    if (cancel) {
        host.push(cmd::ScrollCancel{});
        return true;
    }
    if (stop) {
        host.push(cmd::ScrollStop{});
        return true;
    }
    return false;
}

void ScrollHud::on_created(NativeHandle window, Host& host) {
    make_tool_window(window, host, rect);
    // The panel may lie inside the captured region when there is no room beside it, so it must
    // stay out of the picture whatever the setting.
    host.windows().exclude_from_capture(window);
}

}  // namespace qm::record_ui
