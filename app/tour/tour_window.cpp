/*
 * Draws the tour window and turns its input into page changes, commands and closing. Each frame,
 * ui collects key presses and button clicks into one TourActions while it draws the current page,
 * then hands them to resolve, which alone changes the page, pushes commands and marks the tour as
 * seen. Because resolve runs after the drawing, a page change shows on the next frame. The
 * window's size is fixed and its place is chosen on the first viewport call and kept.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/widgets.hpp"
#include "app/tour/tour.hpp"

namespace qm {

namespace {
// In points: window_place multiplies these by the monitor scale to get pixels.
constexpr float kWidth = 560, kHeight = 450;

// Scales the colour channels by alpha and keeps alpha, rounding to nearest: {200, 100, 50} at
// alpha 128 becomes {100, 50, 25}.
theme::Color premultiplied(theme::Color c) {
    auto m = [&](uint8_t v) { return uint8_t(std::lround(float(v) * float(c.a) / 255.0f)); };
    return {m(c.r), m(c.g), m(c.b), c.a};
}
}  // namespace

std::string_view Tour::l10n_title() { return l10n::tr("shell.tour.window_title"); }

std::string Tour::window_class() const { return title_; }

namespace tour {
// Centres in pixels, then divides by the scale to return points. A work area smaller than the
// window gives an offset before its corner, so the window overhangs equally on both sides.
PtF window_place(const PxRect& work, float scale) {
    // The floor keeps a zero or negative scale from reaching the division below.
    const float s = std::max(scale, 0.1f);
    return {(float(work.x) + (float(work.w) - kWidth * s) / 2) / s, (float(work.y) + (float(work.h) - kHeight * s) / 2) / s};
}
}  // namespace tour

gui::ViewportDesc Tour::viewport(WindowHost& host) {
    // Left to the window manager, the window may be placed partly below the screen; it goes in
    // the middle of the work area of the monitor under the pointer, once.
    if (!place_) {
        // With no pointer position, the monitor at (0, 0) is asked for instead.
        const auto p = host.pointer();
        const auto [work, scale] = host.monitor_at(p ? p->x : 0, p ? p->y : 0);
        place_ = tour::window_place(work, scale);
    }
    gui::ViewportDesc d;
    d.title = title_;
    d.position = place_;
    d.inner_size = PtF{kWidth, kHeight};
    d.resizable = false;
    return d;
}

void Tour::on_created(NativeHandle window, WindowHost& host) {
    host.apply_dark_frame(window, host.dark());
    host.disable_minimize_maximize(window);
    host.force_foreground(window);
}

// Applies one frame's actions and returns whether the tour closes. The actions are changed in
// place: Next on the last page, Open Help and Try Capture all turn into close, so these steps must
// come before the check that marks the tour as seen.
bool Tour::resolve(TourActions& a, WindowHost& host) {
    // Back wins when Next is set in the same frame, as when Enter presses a focused Back. On page
    // 0 Back does nothing, and a Next beside it still counts.
    if (a.back && page > 0) {
        --page;
    } else if (a.next) {
        if (a.is_last) a.close = true;
        else ++page;
    }
    if (a.open_help) {
        host.push(cmd::OpenSettingsAt{SettingsPage::Help});
        a.close = true;
    }
    if (a.try_capture) {
        host.push(cmd::CaptureRegion{});
        a.close = true;
    }
    // marked_seen limits this to the first close of this Tour object, and the inner test avoids
    // reporting a settings change when the flag was already stored.
    if (a.close && !marked_seen) {
        marked_seen = true;
        if (!host.settings().general.tour_seen) {
            host.settings().general.tour_seen = true;
            host.mark_settings_changed();
        }
    }
    return a.close;
}

bool Tour::ui(gui::Context& ctx, WindowHost& host) {
    using theme::Icon;
    TourActions a;
    // Taken before drawing; the page does not change until resolve, so the buttons drawn and the
    // meaning of Next agree within the frame.
    a.is_last = page >= 2;
    const gui::InputFrame& in = ctx.input();
    if (ctx.close_requested()) a.close = true;
    // An Escape on a button that Tab focused only drops the focus (the GUI layer uses it up), and
    // Enter there is that button's.
    if (in.key_pressed_any_mods(gui::Key::Escape)) a.close = true;
    const bool right = in.key_pressed_any_mods(gui::Key::ArrowRight), left = in.key_pressed_any_mods(gui::Key::ArrowLeft);
    if (right || (in.key_pressed_any_mods(gui::Key::Enter) && !in.focus_on_widget)) a.next = true;
    if (left) a.back = true;
    // The arrow keys page the tour; they must not move the keyboard focus between the buttons.
    if (left || right) gui::cancel_focus_moves(ctx);
    const bool dark = host.dark();
    const theme::Palette& pal = theme::palette(dark);
    const theme::Color A = premultiplied(host.accent());
    // A fully transparent background is passed as all zeros, so no leftover colour channels reach
    // the panel.
    const theme::Color bg = pal.window_bg.a == 0 ? theme::Color{0, 0, 0, 0} : pal.window_bg;

    gui::central_panel(ctx, "quillmark_tour", bg, 0, [&](gui::Ui& ui) {
        const RectF R{0, 0, in.screen_size.x, in.screen_size.y};
        // In the 560 x 450 window these edges are L = 32, E = 528, T = 28 and B = 422.
        const float L = R.x + 32, E = R.x + R.w - 32, T = R.y + 28, B = R.y + R.h - 28;
        gui::Painter p = ui.painter();
        // The page indicator.
        for (uint32_t i = 0; i < 3; ++i) {
            const theme::Color c = page == i ? A : dark ? theme::white_alpha(0x14) : theme::black_alpha(0x10);
            // The dots sit 14 apart, centred at 496, 510 and 524; with radius 4 the last one ends
            // exactly at E.
            p.circle_filled({E - 32 + 14 * float(i), T + 10}, 4, c);
        }
        // The emblem: the animated logo on page 0 once its frames are ready, else the page's icon.
        bool logo = false;
        if (page == 0) {
            const double now = host.now();
            // This first request only asks whether the logo is ready. The clock starts at the
            // first success, so slow loading does not eat into the entry animation.
            if (host.logo_texture(ctx, 0.0) && !started) started = now;
            const double t = started && *started <= now ? now - *started : 0.0;
            if (auto tex = host.logo_texture(ctx, t / 12 + 0.0625)) {
                double s = 64, d = 0;
                if (host.animations_enabled()) {
                    // g runs from -1 to 0 over 0.45 s. The size starts at 0, overshoots to about
                    // 70 at 0.3 s and settles at 64. With animations off it stays at 64 and d
                    // stays 0.
                    const double g = std::min(t / 0.45, 1.0) - 1;
                    s = 64 * (1 + 2.70158 * g * g * g + 1.70158 * g * g);
                    if (t >= 0.45) {
                        // After the entry, a 0.9 s bounce: d climbs from 0 to 1 in the first 12
                        // percent, then springs back towards 0.
                        const double q = std::clamp((t - 0.45) / 0.9, 0.0, 1.0);
                        if (q < 0.12) {
                            d = q / 0.12;
                        } else {
                            d = 1 - ease_out_elastic((q - 0.12) / 0.88);
                        }
                    }
                }
                // d squashes the logo: at d = 1 it is 74.24 wide and 55.04 high, and its centre
                // sits 3 lower.
                const float hw = float(s * (1 + 0.16 * d) / 2), hh = float(s * (1 - 0.14 * d) / 2);
                const float cx = L + 18, cy = float(T + 16 + 3 * d);
                p.image(*tex, {cx - hw, cy - hh, 2 * hw, 2 * hh});
                ctx.request_repaint_after(std::chrono::milliseconds(16), gui::RepaintCause::here("tour logo"));
                logo = true;
            }
        }
        if (!logo) {
            const Icon icon = page == 0 ? Icon::Rect : page == 1 ? Icon::Shield : Icon::Target;
            theme::paint_icon(p, {L, T, 36, 36}, icon, A);
        }
        // The page.
        gui::Ui content = ui.child({L, T + 52, E - L, B - (T + 52)}, gui::Layout::top_down());
        tour::page_content(content, page, pal, host);
        // The footer.
        gui::Ui footer = ui.child({L, B - 34, E - L, 34}, gui::Layout::left_to_right(gui::Align::Center));
        if (!a.is_last) {
            if (theme::button(footer, l10n::tr("shell.tour.skip"), theme::ButtonStyle::secondary(ctx)).clicked) a.close = true;
        } else if (theme::button(footer, l10n::tr("shell.tour.open_help"), theme::ButtonStyle::secondary(ctx)).clicked) {
            a.open_help = true;
        }
        // Laid out from the right, so the first button added, the primary one, is the rightmost
        // and Back comes last, to the left.
        gui::Ui nav = footer.child_at_cursor(gui::Layout::right_to_left(gui::Align::Center));
        if (a.is_last) {
            if (theme::button(nav, l10n::tr("shell.tour.try_capture"), theme::ButtonStyle::primary(ctx)).clicked)
                a.try_capture = true;
            // Done reports Next, which resolve turns into close on the last page.
            if (theme::button(nav, l10n::tr("shell.tour.done"), theme::ButtonStyle::secondary(ctx)).clicked) a.next = true;
        } else if (theme::button(nav, l10n::tr("shell.tour.next"), theme::ButtonStyle::primary(ctx)).clicked) {
            a.next = true;
        }
        if (page > 0 && theme::button(nav, l10n::tr("shell.tour.back"), theme::ButtonStyle::secondary(ctx)).clicked)
            a.back = true;
        footer.absorb(nav);
    });
    const bool close = resolve(a, host);
    // Until the logo is ready there is no 16 ms repaint, so this slower one is what makes page 0
    // ask for it again without input.
    ctx.request_repaint_after(std::chrono::seconds(1), gui::RepaintCause::here("tour"));
    return close;
}

}  // namespace qm
