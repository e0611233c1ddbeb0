// The About orb's playback step, its repaint policy, and the small orb on a headless GUI context:
// a spinner until the frames exist, then the orb cut from them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "app/gui/headless_backend.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"

namespace qm::logo_anim {
namespace {

using namespace std::chrono_literals;

TEST(OrbView, OnlyFramesSixAndSevenHoldThePhaseAtSeven) {
    LogoAnimState s;
    s.phase = 6.5 / 96;
    s.speed = 1.0 / 12;
    const Instant t0{};
    s.page_appeared_at = t0;
    const bool six_and_seven[3] = {true, true, false};  // slots 6, 7, 8
    // 0.1 s at 1/12 turn per second moves 0.8 frames: capped at 7.0.
    advance_orb(s, 0.1, false, six_and_seven, t0 + 100ms);
    EXPECT_DOUBLE_EQ(s.phase * 96, 7.0);
    ASSERT_TRUE(s.first_motion.has_value());
    EXPECT_EQ(*s.first_motion, 100ms);
    EXPECT_GT(s.held, Duration{});
    // Now at slot 7 with 8 missing: the phase stays and every frame's time is counted as held.
    const Duration held = s.held;
    const bool seven_only[3] = {true, false, false};
    for (int i = 0; i < 3; ++i) advance_orb(s, 0.05, false, seven_only, t0 + 200ms);
    EXPECT_DOUBLE_EQ(s.phase * 96, 7.0);
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(s.held - held), 150ms);
}

TEST(OrbView, SpeedEasesTowardTheHoverTargetAndAllFramesTurnFreely) {
    LogoAnimState s;
    s.phase = 0;
    s.speed = 1.0 / 12;
    const bool all[3] = {true, true, true};
    advance_orb(s, 0.13, true, all, Instant{});
    // 63 % of the way from 1/12 to 1/6 after one time constant.
    EXPECT_NEAR(s.speed, 1.0 / 12 + (1 - std::exp(-1.0)) * (1.0 / 12), 1e-12);
    EXPECT_GT(s.phase, 0);
    EXPECT_EQ(s.held, Duration{});
    // With animations off the phase never moves.
    LogoAnimState off;
    off.animations_off = true;
    const double before = off.phase;
    advance_orb(off, 0.1, false, all, Instant{});
    EXPECT_EQ(off.phase, before);
}

TEST(OrbView, RepaintPolicy) {
    struct Case {
        bool minimized, occluded, covered, off, frame;
        OrbRepaint want;
    };
    const Case cases[] = {
        {true, false, false, false, true, OrbRepaint::None},
        {true, true, true, true, true, OrbRepaint::None},
        {false, true, false, false, true, OrbRepaint::AfterSecond},
        {false, false, true, false, true, OrbRepaint::AfterSecond},
        {false, false, false, true, true, OrbRepaint::AfterTwoSeconds},
        {false, false, false, true, false, OrbRepaint::Now},  // still waiting for the still frame
        {false, false, false, false, true, OrbRepaint::Now},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orb_repaint(c.minimized, c.occluded, c.covered, c.off, c.frame), c.want)
            << c.minimized << c.occluded << c.covered << c.off << c.frame;
}

TEST(SmallOrb, SpinnerUntilTheFramesExistThenTheOrb) {
    double now = 0;
    gui::Context ctx{[&] { return now; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    auto st = state(ctx);
    // As if the producer had been started for this scale: the test fills the table itself.
    const SizeSs z = size_for_scale(1.0f);
    {
        std::lock_guard lock(st->mutex);
        st->s.request = {z.size, z.ss, true};
        st->s.table->reset(z.size, z.ss);
    }
    bool painted = true;
    auto frame = [&] {
        now += 0.1;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::make_id("orb"), gui::ViewportDesc{}, [&](gui::Context& c) {
            gui::central_panel(c, "orb_root", {0, 0, 0, 255}, 0, [&](gui::Ui& ui) {
                logo_button(ui, 16);
                gui::Painter p = ui.painter();
                painted = busy_orb(c, p, {40, 0, 18, 18});
            });
        });
        ctx.end_frame();
    };
    frame();
    EXPECT_FALSE(painted);
    ColorImage img;
    img.width = img.height = z.size;
    img.rgba.assign(std::size_t(z.size) * z.size * 4, 200);
    auto shared = std::make_shared<const ColorImage>(img);
    for (uint32_t i = 0; i < FRAME_COUNT; ++i) ASSERT_TRUE(store_frame(*st->s.table, z.size, z.ss, i, shared, true));
    frame();
    EXPECT_TRUE(painted);
    EXPECT_GT(ctx.textures().live(), 0u);
}

}  // namespace
}  // namespace qm::logo_anim
