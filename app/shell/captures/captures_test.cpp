// The capture orchestration on the headless backend over a fake desktop: the countdown and
// scroll-controls geometry, the capture guard, the start-up freeze's reuse, region tasks and
// their limits.
#include "app/shell/captures/test_captures.hpp"

#include "app/l10n/l10n.hpp"
#include "app/record_ui/test_host.hpp"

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

// The screen is frozen only once the countdown's window (and the window manager's frame around
// it) has left the screen, looked at first in the frame that closes it, however long a slow
// window manager takes; when it stays for ten seconds and 500 looks, the wait gives up with a
// warning and the capture begins all the same.
TEST_F(CapturesTest, DelayedCaptureFreezesOnceTheCountdownLeftTheScreen) {
    using C = Clearing;
    struct Case {
        const char* name;
        std::vector<C> answers;
        std::chrono::milliseconds frame;  // the time between later frames
        std::size_t cleared_frame;        // the later frame whose look ends the wait
        bool warns;
    } cases[] = {
        {"clears on the third look", {C::Viewable, C::Repainting}, 16ms, 1, false},
        {"the frame stays five seconds", std::vector<C>(50, C::Viewable), 100ms, 49, false},
        {"never leaves the screen: ten seconds", std::vector<C>(700, C::Viewable), 16ms, 624, true},
        {"never leaves the screen, slow frames: 500 looks", std::vector<C>(600, C::Viewable), 100ms, 498, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines lines;
        auto s = shell();
        s->perform_action(cmd::CaptureRegionDelayed{2});
        ASSERT_TRUE(s->delay_countdown);
        static_cast<HostedSlot<record_ui::Host>*>(s->delay_countdown.get())->native.hwnd = 0x600003;
        shown(*s);
        platform->cleared = c.answers;
        platform->cleared_asked.clear();
        platform->t += 1999ms;
        captures::delayed_capture_step(*s, nullptr);
        EXPECT_TRUE(s->delay_countdown);
        EXPECT_TRUE(platform->cleared_asked.empty());
        platform->t += 1ms;
        captures::delayed_capture_step(*s, nullptr);
        EXPECT_FALSE(s->delay_countdown);
        EXPECT_EQ(platform->cleared_asked, std::vector<uint64_t>{0x600003})
            << "the first look comes while the closed window still exists";
        for (std::size_t i = 0; i <= c.cleared_frame; ++i) {
            EXPECT_FALSE(s->delayed_capture_at) << "frame " << i;
            platform->t += c.frame;
            captures::delayed_capture_step(*s, nullptr);
        }
        ASSERT_TRUE(s->delayed_capture_at);
        EXPECT_EQ(platform->cleared_asked, std::vector<uint64_t>(c.cleared_frame + 2, 0x600003));
        EXPECT_FALSE(s->overlay) << "150 ms later";
        platform->t += 149ms;
        captures::delayed_capture_step(*s, nullptr);
        EXPECT_FALSE(s->overlay);
        platform->t += 1ms;
        captures::delayed_capture_step(*s, nullptr);
        EXPECT_TRUE(s->overlay);
        EXPECT_EQ(desk->captures, 1);
        EXPECT_EQ(platform->cleared_asked.size(), c.cleared_frame + 2) << "no look after the wait ended";
        EXPECT_EQ(lines.count("WARN quillmark::shell the delay countdown window was still on screen after"), c.warns ? 1 : 0);
    }
}

// A loaded desktop: the first frame after the request comes long after the count would have
// ended. The countdown is on screen for its whole length from its first shown pass, and only
// then is the screen frozen.
TEST_F(CapturesTest, DelayCountdownShownLateRunsItsWholeLength) {
    auto s = shell();
    auto [ipc_tx, ipc_rx] = channel<std::vector<std::string>>();  // no command lines come
    s->ipc_rx = std::move(ipc_rx);
    record_ui::test::FakeHost host;  // shows the countdown on the shell's clock
    s->handlers.record_host = [&](Shell&) -> record_ui::Host* { return &host; };
    auto frame = [&] {
        seconds += 0.05;
        platform->t += 50ms;
        host.clock = platform->t;
        ctx.begin_frame();
        gui::run_frame(ctx, *s, root_viewport());
    };
    s->perform_action(cmd::CaptureRegionDelayed{2});
    ASSERT_TRUE(s->delay_countdown);
    platform->t += 20s;
    frame();
    EXPECT_TRUE(s->delay_countdown) << "a countdown not shown yet has not begun";
    frame();  // the second pass: on screen from here
    for (int i = 0; i < 39; ++i) frame();  // 1.95 s later
    EXPECT_TRUE(s->delay_countdown);
    EXPECT_FALSE(s->delay_clearing);
    frame();
    EXPECT_FALSE(s->delay_countdown);
    EXPECT_EQ(desk->captures, 0);
    for (int i = 0; i < 4; ++i) frame();  // the wait for the screen, then 150 ms
    EXPECT_EQ(desk->captures, 1);
    EXPECT_TRUE(s->overlay);
}

// Escape during the wait ends the delayed capture: nothing is frozen afterwards.
TEST_F(CapturesTest, DelayCancelDuringTheWaitCapturesNothing) {
    auto s = shell();
    s->perform_action(cmd::CaptureRegionDelayed{1});
    ASSERT_TRUE(s->delay_countdown);
    static_cast<HostedSlot<record_ui::Host>*>(s->delay_countdown.get())->native.hwnd = 0x600003;
    shown(*s);
    platform->cleared = {Clearing::Viewable};
    platform->t += 1s;
    captures::delayed_capture_step(*s, nullptr);
    ASSERT_TRUE(s->delay_clearing);
    s->perform_action(cmd::DelayCancel{});
    for (int i = 0; i < 3; ++i) {
        platform->t += 1s;
        captures::delayed_capture_step(*s, nullptr);
    }
    EXPECT_FALSE(s->overlay);
    EXPECT_EQ(desk->captures, 0);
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

// A frozen desktop is megabytes of fresh memory: the overlay takes the grab's own pixels rather
// than a copy that the opening would wait for.
TEST_F(CapturesTest, OverlayTakesTheFrozenPixelsWithoutACopy) {
    auto s = shell();
    s->perform_action(cmd::CaptureRegion{});
    ASSERT_TRUE(s->overlay);
    const auto& frozen = static_cast<windows::CaptureOverlay&>(*s->overlay).session().frozen;
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->width(), 1920u);
    EXPECT_EQ(frozen->data().data(), desk->last_pixels);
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

// A scrolling capture chosen in the overlay turns the wheel only once the overlay has left the
// screen: the job waits, looked at first in the frame that chose the region, while the controls
// already show and the shell counts as busy. A region chosen with no overlay window behind it
// starts at once.
TEST_F(CapturesTest, ScrollingCaptureStartsOnceTheOverlayLeftTheScreen) {
    using namespace std::chrono_literals;
    using C = Clearing;
    auto s = shell();
    s->closed_overlay_window = 0x400007;
    platform->cleared = {C::Viewable, C::Viewable, C::Repainting, C::Cleared};
    platform->cleared_asked.clear();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Scrolling, PxRect{40, 30, 480, 470}, {}});
    EXPECT_TRUE(s->scroll_control);
    EXPECT_TRUE(s->scroll_hud);
    EXPECT_FALSE(s->closed_overlay_window) << "a later task does not wait for the same overlay";
    EXPECT_EQ(platform->cleared_asked, std::vector<uint64_t>{0x400007});
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_TRUE(jobs.empty()) << "frame " << frame;
        platform->t += 20ms;
        captures::scroll_start_step(*s, nullptr);
    }
    EXPECT_TRUE(jobs.empty()) << "the place it covered is still being repainted";
    platform->t += 20ms;
    captures::scroll_start_step(*s, nullptr);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(platform->cleared_asked, std::vector<uint64_t>(4, 0x400007));
    captures::scroll_start_step(*s, nullptr);
    EXPECT_EQ(jobs.size(), 1u) << "started once";

    jobs.clear();
    s->scroll_control.reset();
    platform->cleared_asked.clear();
    s->perform_action(cmd::RegionChosen{RegionPurpose::Scrolling, PxRect{40, 30, 480, 470}, {}});
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(platform->cleared_asked.empty());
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
