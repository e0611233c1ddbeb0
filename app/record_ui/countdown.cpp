/*
 * Runs and paints the countdown window. `delayed` and `recording` fix its place, length and cancel
 * command, and `on_created` turns the native window into a click-through tool window. Each `ui`
 * pass then looks for Escape, derives the number and the animation from the elapsed time alone,
 * and paints them, asking for another pass until the count ends. The start time moves forward
 * until the window has been drawn once, so `finished` must be asked afresh and not worked out
 * ahead.
 */
#include "app/record_ui/countdown.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::record_ui {
namespace {

constexpr float kHintSize = 12;
// The window's margin beyond the countdown's square, in points: the pulse ring reaches 103
// points above the disc's centre (3 above the square) and the logo's pop-in 115 to each side (5
// beyond it) and 104.4 above the centre.
constexpr float kMargin = 8;

// Eases from 0 to 1, overshooting and swinging around 1 before it settles: at q = 0.15 it is about
// 1.35. The ends are pinned because the formula only comes close to them.
double elastic(double q) {
    if (q <= 0) return 0;
    if (q >= 1) return 1;
    return std::pow(2.0, -10 * q) * std::sin((10 * q - 0.75) * 2.0944) + 1;
}

// A square of 220 points in pixels, cut down on either axis where the work area is smaller, so it
// may end up oblong. A negative work size counts as 0.
PxRect sized(const PxRect& work, float scale) {
    const int32_t s = scaled_px(220, scale);
    return {0, 0, std::min(s, std::max(work.w, 0)), std::min(s, std::max(work.h, 0))};
}

// An upper bound below the lower one is raised to it, as `std::clamp` is undefined otherwise; the
// lower bound then wins.
int32_t clamp_into(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, std::max(lo, hi))); }

// The disc of radius `r` around `c` and the hint's pill, as rows of window pixels.
std::vector<PxRect> disc_and_pill(PtF c, float r, RectF pill, int32_t w, int32_t h) {
    std::vector<PxRect> out;
    for (int32_t y = 0; y < h; ++y) {
        // Each row is measured at its pixel centre and widened outwards to whole pixels. With r =
        // 5 and dy = 3 the half width is 4, so a centre at x = 10 covers 6 to 14.
        const float dy = float(y) + 0.5f - c.y;
        if (std::abs(dy) >= r) continue;
        const float half = std::sqrt(r * r - dy * dy);
        const int32_t x0 = std::max(0, int32_t(std::floor(c.x - half))), x1 = std::min(w, int32_t(std::ceil(c.x + half)));
        if (x1 > x0) out.push_back({x0, y, x1 - x0, 1});
    }
    // The extra pixel makes up for rounding the corner down: a pill from 10.9 with width 5 ends at
    // 15.9, which 10 + 5 would miss.
    const int32_t px = std::max(0, int32_t(std::floor(pill.x))), py = std::max(0, int32_t(std::floor(pill.y)));
    out.push_back({px, py, std::min(w - px, int32_t(std::ceil(pill.w)) + 1), std::min(h - py, int32_t(std::ceil(pill.h)) + 1)});
    return out;
}

}  // namespace

CountdownFrame countdown_frame(Instant started, Instant now, uint32_t seconds) {
    // A `now` before the start counts as no time elapsed, so the unsigned arithmetic below never
    // sees a negative value.
    const auto e = std::max(now - started, Instant::duration::zero());
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(e);
    CountdownFrame f;
    f.elapsed = std::chrono::duration<double>(e).count();
    f.fraction = std::chrono::duration<double>(e - whole).count();
    // With 3 seconds, 2.4 elapsed gives number 1 and fraction 0.4; at 3.0 the count has ended, and
    // number and fraction keep 0 and the last value worked out.
    if (uint64_t(whole.count()) >= seconds) {
        f.ended = true;
        return f;
    }
    // The remaining time rounded up: a started second still shows its full number.
    f.number = seconds - uint32_t(whole.count());
    return f;
}

CountdownMotion countdown_motion(double e, double h, bool animations) {
    CountdownMotion m;
    if (!animations) return m;
    // The squash builds up evenly over the first 0.12 s of each second, then springs back by 0.82
    // s. The overshoot of `elastic` takes it below 0, which stretches the logo for a moment.
    m.o = h < 0.12 ? h / 0.12 : 1 - elastic(std::clamp((h - 0.12) / 0.7, 0.0, 1.0));
    // Depends on the whole elapsed time, so the pop-in happens once and not every second: 0 at the
    // start, about 1.09 at 0.125 s and 1 from 0.25 s on.
    if (e < 0.25) {
        const double p = std::min(1.0, 4 * e) - 1;
        m.m = 1 + 2.70158 * p * p * p + 1.70158 * p * p;
    }
    // The number starts each second 10% larger and is back to its size after 0.35 s.
    const double k = 1 - std::min(1.0, h / 0.35);
    m.v = 1 + 0.1 * k * k * k;
    return m;
}

Countdown Countdown::delayed(Host& host, uint32_t secs, const PxRect& work, float scale) {
    Countdown c;
    c.started = host.now();
    c.cancel_command = [] { return ShellCommand(cmd::DelayCancel{}); };
    c.seconds = std::clamp<uint32_t>(secs, 1, 30);
    c.scale = scale;
    // Takes the key's present state, so an Escape already held down when the countdown opens isn't
    // a new press.
    c.escape_down = host.escape_down();
    PxRect r = sized(work, scale);
    const int64_t s = scaled_px(220, scale), m = scaled_px(16, scale);
    // At scale 1 a work area of 1920 by 1040 from the origin puts the square at 1684, 804, which
    // is 16 pixels from both edges.
    r.x = clamp_into(work.right() - m - s, work.x, work.right() - r.w);
    r.y = clamp_into(work.bottom() - m - s, work.y, work.bottom() - r.h);
    c.rect = r;
    return c;
}

Countdown Countdown::recording(Host& host, uint32_t secs, const PxRect& region, const PxRect& work, float scale) {
    Countdown c;
    c.started = host.now();
    c.cancel_command = [] { return ShellCommand(cmd::RecordCancel{}); };
    c.seconds = secs;
    c.scale = scale;
    c.escape_down = host.escape_down();
    PxRect r = sized(work, scale);
    const double s = scaled_px(220, scale);
    // Worked out in doubles so that halves survive until the floor. A region of 800 by 600 at 100,
    // 100 has its centre at 500, 400, and at scale 1 the square starts at 390, 290.
    const double cx = double(region.x) + double(region.w) / 2, cy = double(region.y) + double(region.h) / 2;
    r.x = clamp_into(int64_t(std::floor(cx - s / 2)), work.x, work.right() - r.w);
    r.y = clamp_into(int64_t(std::floor(cy - s / 2)), work.y, work.bottom() - r.h);
    c.rect = r;
    return c;
}

// Nothing is added below the square: at scale 1, 220 by 220 becomes 236 by 228.
PxRect Countdown::window_rect() const {
    const int32_t m = scaled_px(kMargin, scale);
    return {rect.x - m, rect.y - m, rect.w + 2 * m, rect.h + m};
}

gui::ViewportDesc Countdown::viewport(Host&) {
    return click_through_viewport(kCountdownClass, window_rect(), scale);
}

bool Countdown::ui(gui::Context& ctx, Host& host) {
    // The first pass sets `drawn_`, the second sets `shown`, and both restart the clock; from the
    // third on the start stays put.
    if (!shown) {
        shown = drawn_;
        drawn_ = true;
        started = host.now();
    }
    // Escape through the global key state: only a new press counts.
    const bool d = host.escape_down();
    bool cancel = false;
    if (d && !escape_down) {
        escape_down = true;
        cancel = true;
    } else {
        escape_down = d;
        for (const auto& ev : ctx.input().events)
            if (ev.kind == gui::InputEvent::Kind::Key && ev.key == gui::Key::Escape && ev.pressed) cancel = true;
    }
    // Comes before the end check, so an Escape seen in the same pass as the end still cancels.
    if (cancel) {
        host.push(cancel_command());
        return true;
    }
    const CountdownFrame f = countdown_frame(started, host.now(), seconds);
    if (f.ended) return false;
    ctx.request_repaint(gui::RepaintCause::here("countdown"));

    const bool animations = host.animations_enabled();
    const theme::Color accent = host.accent();
    const std::string number = std::to_string(f.number);
    gui::central_panel(ctx, "countdown", theme::Color{0, 0, 0, 0}, 0, [&](gui::Ui& ui) {
        gui::Painter p = ui.painter();
        // R, the countdown's square, inside the window's margin.
        const RectF whole = ui.max_rect();
        // Uses the margin in whole pixels, as `window_rect` rounded it, and turns it back into
        // points, so the square lands where the window was placed for it.
        const float margin = float(scaled_px(kMargin, scale)) / viewport_scale(scale);
        const RectF r{whole.x + margin, whole.y + margin, whole.w - 2 * margin, whole.h - margin};
        const float cx = r.x + r.w / 2;
        auto centred = [&](const gui::TextLayout& t, PtF at, theme::Color c) {
            gui::paint_text(p, {at.x - t.size.x / 2, at.y - t.size.y / 2}, t, c);
        };
        if (auto logo = host.logo_frame(ctx, f.elapsed / 3 + 0.0625)) {
            const CountdownMotion m = countdown_motion(f.elapsed, f.fraction, animations);
            // At full squash the logo is about 213 wide and 158 high. Its centre drops by 11.04
            // points at the same time, which keeps its lower edge nearly still, at 190 instead of
            // 192.
            const float w = float(184 * m.m * (1 + 0.16 * m.o)), h = float(184 * m.m * (1 - 0.14 * m.o));
            const PtF c{cx, float(r.y + 100 + 11.04 * m.o)};
            p.image(*logo, {c.x - w / 2, c.y - h / 2, w, h});
            const gui::TextLayout t = ui.layout_text(number, theme::kSemiboldFamily, float(64 * m.m * m.v));
            // Two dark copies, 3 and 1.5 points lower, form the shadow; the white number has to
            // come last to lie on top.
            centred(t, {cx, r.y + 104 + 3}, theme::black_alpha(70));
            centred(t, {cx, r.y + 104 + 1.5f}, theme::black_alpha(90));
            centred(t, {cx, r.y + 104}, theme::kWhite);
        } else {
            const PtF c{cx, r.y + 100};
            const float h = float(f.fraction);
            // Without a logo the ring grows from radius 84 to 102 and fades from alpha 110 to 0
            // within each second.
            p.circle_stroke(c, 84 + 18 * h, {2, theme::with_opacity(accent, uint8_t(std::clamp((1 - h) * 110, 0.0f, 255.0f)))});
            p.circle_filled(c, 80, theme::with_opacity(theme::Color::opaque(0x0f, 0x0f, 0x0f), 191));
            p.circle_stroke(c, 78.5f, {3, accent});
            centred(ui.layout_text(number, theme::kSemiboldFamily, 84), c, theme::kWhite);
        }
        // The cancel hint, last.
        const gui::TextLayout hint = ui.layout_text(l10n::tr("shell.countdown.cancel"), gui::kProportional, kHintSize);
        const PtF hc{cx, gui::bottom(r) - 14};
        const RectF pill{hc.x - (hint.size.x + 18) / 2, hc.y - (hint.size.y + 8) / 2, hint.size.x + 18, hint.size.y + 8};
        p.rect_filled(pill, std::min(255.0f, std::round(pill.h / 2)), theme::black_alpha(0xaa));
        centred(hint, hc, theme::Color::opaque(0xe9, 0xe9, 0xe9));
        if (native_ && !shaped_) {
            // The desktop shows around the disc and the pill even with no compositing manager.
            const float k = ui.ctx().input().pixels_per_point;
            // The shape is given in pixels from the window's corner, so the panel's origin is
            // taken off first. The radius of 103 is the ring's largest 102 plus half its stroke.
            const RectF pill_px{(pill.x - whole.x) * k, (pill.y - whole.y) * k, pill.w * k, pill.h * k};
            host.windows().shape_without_compositor(
                *native_, disc_and_pill({(cx - whole.x) * k, (r.y - whole.y + 100) * k}, 103 * k, pill_px,
                                        int32_t(std::lround(whole.w * k)), int32_t(std::lround(whole.h * k))));
            shaped_ = true;
        }
    });
    return false;
}

// Uses `place_tool_window` and not `make_tool_window`, so no dark frame is applied. The kept
// handle is what lets `ui` shape the window later.
void Countdown::on_created(NativeHandle window, Host& host) {
    place_tool_window(window, host, window_rect());
    WindowHelpers& w = host.windows();
    w.make_borderless_popup(window);
    w.set_click_through(window);
    native_ = window;
}

}  // namespace qm::record_ui
