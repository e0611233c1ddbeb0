// The About page's orb: its own playback over the context's player state, never ahead of the
// frames that exist, with a glow behind it in the dark theme and a pulse over its nucleus, and
// repaints only as often as the window can be seen.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/gui/rect.hpp"
#include "app/icon_gen/logo_anim_internal.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "core/base/log.hpp"
#include "core/base/num.hpp"

namespace qm::logo_anim {

namespace {

using namespace std::chrono_literals;

// The first two are speeds in turns per second, 12 s and 6 s a turn. kEase is the time constant of
// the easing and kMaxStep the longest step of one frame, both in seconds.
constexpr double kSlow = 1.0 / 12.0, kFast = 1.0 / 6.0, kEase = 0.13, kMaxStep = 0.1;

std::string optional_duration(const std::optional<Duration>& d) {
    return d ? "Some(" + detail::format_duration(*d) + ")" : std::string("None");
}

}  // namespace

// Works in slots, x being the phase times FRAME_COUNT, and moves only as far as frames exist to
// blend. The caller must read `have` for the slot of the phase before this step.
void advance_orb(LogoAnimState& s, double dt, bool hovered, const bool (&have)[3], Instant now) {
    const double target = hovered ? kFast : kSlow;
    // Exponential easing depends on elapsed time, not on the frame rate: after 0.13 s about 63 %
    // of the gap is closed, in one step or in several.
    s.speed += (1 - std::exp(-dt / kEase)) * (target - s.speed);
    const double x = s.phase * FRAME_COUNT;
    const auto since_page = [&] { return s.page_appeared_at ? now - *s.page_appeared_at : Duration{}; };
    if (s.animations_off) return;
    if (have[0] && have[1]) {
        // From x = 6.5 with slot 8 missing the limit is 7.0, where frame 7 is shown unblended.
        // With slot 8 present it is just under 8, because slot 9, needed for blending inside slot
        // 8, has not been checked.
        const double limit = have[2] ? std::floor(x) + 2 - 0.000001 : std::floor(x) + 1;
        const double wanted = x + dt * s.speed * FRAME_COUNT;
        // std::min would pass a NaN on into the phase, where it would stay for good.
        const double moved = std::isnan(wanted) ? limit : std::min(wanted, limit);
        if (x < moved && !s.first_motion) s.first_motion = since_page();
        // Set after first_motion on purpose: a first step that hits the limit already counts as
        // held, with its whole dt.
        if (wanted > limit && s.first_motion) s.held += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(dt));
        const double p = moved / FRAME_COUNT;
        // Wraps a full turn: from 95.5 of 96 slots a limit of 96 gives phase 0.
        s.phase = p - std::floor(p);
    } else if (have[0] && s.first_motion) {
        // The next frame is missing, so the phase stays and only the waiting time grows. Before
        // the first motion nothing is counted.
        s.held += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(dt));
    }
}

// The order is the priority: minimised beats covered, and covered beats animations off. With
// animations off but no still frame yet, the result is Now, so the frame is picked up as soon as
// it exists.
OrbRepaint orb_repaint(bool minimized, bool occluded, bool covered, bool animations_off, bool frame_exists) {
    if (minimized) return OrbRepaint::None;
    if (occluded || covered) return OrbRepaint::AfterSecond;
    if (animations_off && frame_exists) return OrbRepaint::AfterTwoSeconds;
    return OrbRepaint::Now;
}

void about_orb_view(gui::Ui& ui, const OrbWindowFacts& facts) {
    gui::Context& ctx = ui.ctx();
    const gui::Response strip = ui.allocate_exact({ui.available_width(), 192}, gui::Sense::Hover);
    if (!ui.is_visible(strip.rect)) return;
    note_shown(ctx);
    auto shared = state(ctx);
    Context& out = sink(ctx);
    free_released(*shared, out);
    SharedState& st = *shared;
    std::lock_guard lock(st.mutex);
    LogoAnimState& s = st.s;
    const Instant now = st.clock->now();
    s.last_seen = now;
    s.shown_at = now;
    if (!s.reaper_started) {
        s.reaper_started = true;
        spawn_reaper(shared);
    }
    // The desktop setting is read at once the first time and then again only after more than 2 s,
    // not on every frame.
    if (!s.setting_checked_at || now - *s.setting_checked_at > 2s) {
        s.animations_off = !animations_enabled(*st.clock);
        s.setting_checked_at = now;
    }
    const bool dark = ctx.theme() == gui::Theme::Dark;
    const SizeSs z = size_for_scale(out.pixels_per_point());
    spawn_render_thread(st, out, z.size, z.ss, !s.animations_off, true);
    if (!s.page_appeared_at) s.page_appeared_at = now;
    const PtF c = gui::centre(strip.rect);
    const RectF square{c.x - 92, c.y - 92, 184, 184};

    const double t = ctx.time();
    // The first frame moves nothing. After a pause, such as the one-second repaints of a covered
    // window, the step is cut to 0.1 s so the orb does not leap.
    const double dt = s.last_input_time ? std::clamp(t - *s.last_input_time, 0.0, kMaxStep) : 0.0;
    s.last_input_time = t;
    const uint64_t slot = saturating_cast<uint64_t>(s.phase * FRAME_COUNT) % FRAME_COUNT;
    bool have[3] = {false, false, false};
    uint64_t full_count = 0;
    bool from_cache = false;
    std::optional<Duration> all_full_after;
    {
        // Taken while st.mutex is held, so code needing both must lock in this order. The values
        // are copied out and the table is free again before any painting.
        std::lock_guard table_lock(s.table->mutex);
        const auto& frames = s.table->frames;
        for (uint64_t k = 0; k < 3; ++k) {
            // Wraps at the end: slot 95 of 96 looks at 95, 0 and 1.
            const uint64_t i = (slot + k) % FRAME_COUNT;
            have[k] = i < frames.size() && frames[i] != nullptr;
        }
        full_count = s.table->full_count;
        from_cache = s.table->from_cache;
        all_full_after = s.table->all_full_after;
    }
    advance_orb(s, dt, strip.hovered, have, now);
    // Computed again because advance_orb may have moved the phase into the next slot; the job gets
    // the new position.
    const uint64_t shown = saturating_cast<uint64_t>(s.phase * FRAME_COUNT) % FRAME_COUNT;
    s.job->position.store(shown, std::memory_order_relaxed);
    s.job->urgent.store(true, std::memory_order_relaxed);

    gui::Painter p = ui.painter();
    const RectF clip = gui::expand(strip.rect, 8);
    // Must be paired with the PopClipRect below, so nothing in between may return early.
    p.list()->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(gui::right(clip), gui::bottom(clip)), true);
    // Red is in the lowest byte: 0x6ad37f means R 0x7f, G 0xd3, B 0x6a.
    if (dark && !s.animations_off) paint_mote(p, c.x, c.y, 73.6f, 0x6ad37f, 0.18f, true);
    // The fraction inside the slot becomes a blend step from 0 to 31: position 6.5 gives frame 6
    // and blend 16. With animations off the still frame is used unblended.
    const FrameBlend fb = s.animations_off
                              ? FrameBlend{STILL_FRAME, 0}
                              : FrameBlend{shown, saturating_cast<uint32_t>(
                                                      std::floor((s.phase * FRAME_COUNT - std::floor(s.phase * FRAME_COUNT)) * 32))};
    bool frame_exists = false;
    if (auto id = frame_texture(st, out, fb.frame, fb.blend)) {
        if (gui::Texture tex = texture_of(ctx, *id)) {
            p.image(tex, square);
            frame_exists = true;
            if (!s.first_image) s.first_image = now - *s.page_appeared_at;
        }
    }
    // Setting the mark first makes this a single log line per state, written once the table holds
    // full quality in every slot.
    if (full_count >= FRAME_COUNT && !s.all_full_quality) {
        s.all_full_quality = now - *s.page_appeared_at;
        log::debug(detail::kTarget,
                   "about logo: {} px ss {}, {} frames {} in {}; first image {}, first motion {}, all full quality {} "
                   "after the page appeared; held {}",
                   z.size, z.ss, FRAME_COUNT, from_cache ? "loaded" : "rendered", optional_duration(all_full_after),
                   optional_duration(s.first_image), optional_duration(s.first_motion),
                   optional_duration(s.all_full_quality), detail::format_duration(s.held));
    }
    if (!s.animations_off) {
        // A sine of 3 s of which only the positive half is drawn: 1.5 s of glow, 1.5 s of rest. In
        // the dark theme the opacity peaks at 0.9 * 0.12 = 0.108.
        const double pulse = std::sin(t * 2 * std::numbers::pi / 3) * 0.12;
        if (pulse > 0)
            paint_mote(p, c.x, c.y + 7.36f, 47.84f, 0x86ffd4, float((dark ? 0.9 : 0.6) * pulse), dark);
    }
    p.list()->PopClipRect();

    // Repaints: none while minimised, one a second while covered, every 2 s with animations off.
    const gui::InputFrame& in = ctx.input();
    // A focused window counts as uncovered without asking. Otherwise the answer is reused for 500
    // ms, and without a callback the window counts as uncovered.
    if (in.focused) {
        s.covered = false;
    } else if (!s.covered_checked_at || now - *s.covered_checked_at > 500ms) {
        s.covered = facts.covered && facts.covered();
        s.covered_checked_at = now;
    }
    switch (orb_repaint(facts.minimized, false, s.covered, s.animations_off, frame_exists)) {
        case OrbRepaint::None: break;
        case OrbRepaint::AfterSecond: ctx.request_repaint_after(std::chrono::seconds(1)); break;
        case OrbRepaint::AfterTwoSeconds: ctx.request_repaint_after(std::chrono::seconds(2)); break;
        case OrbRepaint::Now: ctx.request_repaint(); break;
    }
}

}  // namespace qm::logo_anim
