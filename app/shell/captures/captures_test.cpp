// The capture orchestration on the headless backend over a fake desktop: the countdown and
// scroll-controls geometry, the capture guard, the start-up freeze's reuse, region tasks and
// their limits.
#include "app/shell/captures/test_captures.hpp"

#include "app/l10n/l10n.hpp"

namespace qm::shell::test {
namespace {

TEST_F(CapturesTest, DelayedCaptureSecondsAndCountdownPlace) {
    EXPECT_EQ(captures::delay_seconds(0, 5), 1u);
    EXPECT_EQ(captures::delay_seconds(45, 5), 30u);
    EXPECT_EQ(captures::delay_seconds(std::nullopt, 5), 5u);
    const PxRect at_1_5 = captures::delay_countdown_rect(PxRect{0, 0, 2880, 1560}, 1.5f);
    EXPECT_EQ(at_1_5, (PxRect{2880 - 330 - 24, 1560 - 330 - 24, 330, 330}));
    // Narrower than the countdown and its margin: from the work area's left edge.
    EXPECT_EQ(captures::delay_countdown_rect(PxRect{100, 0, 300, 1000}, 1.5f), (PxRect{100, 1000 - 354, 300, 330}));

    auto s = shell();
    s->perform_action(cmd::CaptureRegionDelayed{std::nullopt});
    ASSERT_TRUE(s->delay_countdown);
    s->delayed_capture_at = platform->t;
    s->perform_action(cmd::CaptureRegionDelayed{3});
    EXPECT_FALSE(s->delayed_capture_at) << "a second request restarts the countdown";
}

TEST_F(CapturesTest, DelayedCaptureEndsInARegionCapture) {
    auto s = shell();
    s->perform_action(cmd::CaptureRegionDelayed{2});
    platform->t += 1999ms;
    captures::delayed_capture_step(*s, nullptr);
    EXPECT_TRUE(s->delay_countdown);
    platform->t += 1ms;
    captures::delayed_capture_step(*s, nullptr);
    EXPECT_FALSE(s->delay_countdown);
    ASSERT_TRUE(s->delayed_capture_at);
    captures::delayed_capture_step(*s, nullptr);
    EXPECT_FALSE(s->overlay) << "150 ms later";
    platform->t += 150ms;
    captures::delayed_capture_step(*s, nullptr);
    EXPECT_TRUE(s->overlay);
    EXPECT_EQ(desk->captures, 1);
}

TEST_F(CapturesTest, ScrollControlsPlacement) {
    const PxRect work{0, 0, 1920, 1040};
    struct Case {
        PxRect region;
        PxRect want;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {100, 410, 300, 98}},       // below
        {{100, 700, 400, 300}, {100, 592, 300, 98}},       // above
        {{100, 50, 400, 950}, {100, 892, 300, 98}},        // inside, along the bottom
        {{1800, 100, 100, 100}, {1620, 210, 300, 98}},     // kept in the work area
    };
    for (const auto& c : cases) EXPECT_EQ(captures::scroll_controls_rect(c.region, work, 1.0f), c.want);
    EXPECT_EQ(captures::scroll_controls_rect(PxRect{0, 0, 100, 100}, work, 2.0f), (PxRect{0, 120, 600, 196}));
}

TEST_F(CapturesTest, CaptureGuardAndBusyNotice) {
    auto s = shell();
    s->perform_action(cmd::CaptureRegion{});
    ASSERT_TRUE(s->overlay);
    EXPECT_EQ(desk->captures, 1);
    for (ShellCommand c : {ShellCommand(cmd::CaptureRegion{}), ShellCommand(cmd::CaptureFullscreen{}),
                           ShellCommand(cmd::CaptureWindow{}), ShellCommand(cmd::RepeatLastRegion{})})
        s->perform_action(c);
    EXPECT_EQ(desk->captures, 1) << "an open overlay refuses silently";
    EXPECT_TRUE(notices(*s).empty());

    s->overlay.reset();
    s->recording.kind = RecordPhase::Kind::Recording;
    s->perform_action(cmd::CaptureRegion{});
    s->perform_action(cmd::CaptureFullscreen{});
    EXPECT_EQ(desk->captures, 1);
    EXPECT_EQ(notices(*s), (std::vector<std::string>(2, std::string(l10n::tr("shell.busy.recording")))));
}

TEST_F(CapturesTest, StartupFreezeIsReusedForThreeSeconds) {
    for (auto age : {2999ms, 3000ms}) {
        auto s = shell();
        captures::StartupFreeze early;
        early.frozen.grab.image = Rgba::new_(8, 8);
        early.frozen.grab.rect = PxRect{0, 0, 8, 8};
        early.taken_at = platform->t - age;
        captures::adopt_startup_freeze(*s, std::move(early));
        auto frozen = captures::take_startup_freeze(*s, true);
        ASSERT_TRUE(frozen.ok());
        EXPECT_EQ(frozen->grab.image.width(), age < 3s ? 8u : 1920u) << age.count();
        EXPECT_EQ(desk->captures, age < 3s ? 0 : 1);
        EXPECT_FALSE(captures::capture_state(*s).startup_freeze);
    }
}

TEST_F(CapturesTest, FailedFreezeShowsTheScreenNotice) {
    auto s = shell();
    desk->fail = true;
    s->perform_action(cmd::CaptureRegion{});
    EXPECT_FALSE(s->overlay);
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.capture.screen_failed"))}));
}

TEST_F(CapturesTest, RegionTaskLimits) {
    auto s = shell();
    struct Case {
        RegionPurpose purpose;
        int32_t w, h;
        bool refused;
    };
    const Case cases[] = {
        {RegionPurpose::Scrolling, 15, 100, true}, {RegionPurpose::Scrolling, 100, 15, true},
        {RegionPurpose::Scrolling, 16, 16, false}, {RegionPurpose::RecordMp4, 33, 100, true},
        {RegionPurpose::RecordGif, 100, 33, true}, {RegionPurpose::RecordGif, 34, 34, false},
    };
    for (const auto& c : cases) {
        s->command_queue.clear();
        jobs.clear();
        recordings.clear();
        s->scroll_control.reset();
        s->perform_action(cmd::RegionChosen{c.purpose, PxRect{10, 10, c.w, c.h}, {}});
        EXPECT_EQ(notices(*s).size(), c.refused ? 1u : 0u) << c.w << "x" << c.h;
        if (c.purpose == RegionPurpose::Scrolling) {
            EXPECT_EQ(jobs.size(), c.refused ? 0u : 1u);
            EXPECT_EQ(s->scroll_control != nullptr, !c.refused);
            EXPECT_EQ(s->scroll_hud != nullptr, !c.refused);
        } else {
            EXPECT_EQ(recordings.size(), c.refused ? 0u : 1u);
        }
    }
}

TEST_F(CapturesTest, OcrRegionNeedsTheKeptFreeze) {
    auto s = shell();
    s->state.ocr = nullptr;
    s->perform_action(cmd::PickColor{});  // any purpose capture keeps no OCR copy
    s->overlay.reset();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Ocr, PxRect{10, 10, 50, 50}, {}});
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.selection.lost"))}));

    // Kept, then Cancelled: lost again; kept and chosen: the job starts, once.
    captures::begin_region_capture(*s, CaptureStart{RegionPurpose::Ocr});
    s->overlay.reset();
    s->perform_action(cmd::Cancelled{});
    s->command_queue.clear();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Ocr, PxRect{10, 10, 50, 50}, {}});
    EXPECT_EQ(notices(*s).size(), 1u);

    captures::begin_region_capture(*s, CaptureStart{RegionPurpose::Ocr});
    s->overlay.reset();
    s->command_queue.clear();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Ocr, PxRect{5000, 10, 50, 50}, {}});
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.ocr.no_text"))}));
    captures::begin_region_capture(*s, CaptureStart{RegionPurpose::Ocr});
    s->overlay.reset();
    jobs.clear();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Ocr, PxRect{10, 10, 50, 50}, {}});
    EXPECT_EQ(jobs, (std::vector<std::string>{"ocr-region"}));
}

}  // namespace
}  // namespace qm::shell::test
