// The capture orchestration on the headless backend over a fake desktop: the countdown and
// scroll-controls geometry, the capture guard, the start-up freeze's reuse, region tasks and
// their limits, the last region, and the repeat of the last region.
#include "app/shell/captures/captures.hpp"

#include "app/l10n/l10n.hpp"
#include "app/shell/windows/test_shell.hpp"

namespace qm::shell::test {
namespace {

class FakeDesktop : public captures::CaptureDesktop {
public:
    PxRect desktop{0, 0, 1920, 1080};
    std::vector<windows_enum::WindowInfo> windows{{"Doc", "writer", 11, PxRect{100, 100, 800, 600}, 1, false}};
    int captures = 0;
    std::optional<PxRect> rect_asked;
    bool fail = false;

    std::vector<windows_enum::WindowInfo> list_windows() override { return windows; }
    std::vector<windows_enum::ZOrderWindow> list_window_rects() override { return {}; }
    Result<capture::DesktopGrab> capture_desktop(bool) override {
        ++captures;
        if (fail) return Error("the X server refused");
        capture::DesktopGrab g;
        g.image = Rgba::new_(uint32_t(desktop.w), uint32_t(desktop.h));
        g.rect = desktop;
        return g;
    }
    Result<Rgba> capture_rect(PxRect rect, bool) override {
        rect_asked = rect;
        if (fail) return Error("the X server refused");
        return Rgba::new_(uint32_t(rect.w), uint32_t(rect.h));
    }
    std::vector<monitors::Monitor> monitors() override {
        return {{"A", 1, PxRect{0, 0, 1920, 1080}, PxRect{0, 0, 1920, 1040}, 1.0f, true},
                {"B", 2, PxRect{1920, 0, 1280, 1024}, PxRect{1920, 0, 1280, 1024}, 1.0f, false}};
    }
    PxRect virtual_desktop_rect() override { return PxRect{0, 0, 3200, 1080}; }
    std::optional<windows_enum::WindowInfo> foreground_window(const std::vector<windows_enum::WindowInfo>& list) override {
        if (list.empty()) return std::nullopt;
        return list.front();
    }
    bool escape_down() override { return false; }
};

class CapturesTest : public ShellFixture {
protected:
    FakeDesktop* desk = nullptr;
    std::vector<CaptureOutput> saved;
    std::vector<std::string> recordings;

    std::unique_ptr<Shell> shell(config::Config config = {}) {
        ShellHandlers h;
        windows::install_window_handlers(h);
        captures::install_capture_handlers(h);
        h.start_capture_save = [this, inner = h.start_capture_save](Shell& s, CaptureOutput out) {
            saved.push_back(out);
            inner(s, std::move(out));
        };
        h.start_recording_region = [this](Shell&, PxRect r, SourceInfo, bool gif) {
            recordings.push_back(std::to_string(r.w) + (gif ? " gif" : " mp4"));
        };
        auto s = make(h, std::move(config));
        auto fake = std::make_unique<FakeDesktop>();
        desk = fake.get();
        captures::capture_state(*s).desktop = std::move(fake);
        return s;
    }
};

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

TEST_F(CapturesTest, LastRegionOnlyForNewRegionCaptures) {
    auto s = shell();
    struct Case {
        std::string_view mode;
        std::optional<ItemId> editing;
        bool remembered;
    };
    for (const Case& c : {Case{"region", std::nullopt, true}, Case{"region", 4, false}, Case{"window", std::nullopt, false},
                          Case{"fullscreen", std::nullopt, false}}) {
        s->state.config.capture.last_region.reset();
        s->state.config_dirty = false;
        CaptureOutput out;
        out.mode = c.mode;
        out.editing = c.editing;
        out.rect = PxRect{1, 2, 30, 40};
        s->perform_action(cmd::CaptureDone{Box<CaptureOutput>(out)});
        EXPECT_EQ(s->state.config.capture.last_region.has_value(), c.remembered) << c.mode;
        EXPECT_EQ(s->state.config_dirty, c.remembered);
    }
    EXPECT_EQ(jobs, (std::vector<std::string>(4, "capture-save")));
}

TEST_F(CapturesTest, RepeatLastRegion) {
    auto s = shell();
    // None remembered: the overlay with its notice.
    s->perform_action(cmd::RepeatLastRegion{});
    ASSERT_TRUE(s->overlay);
    auto& ov = static_cast<windows::CaptureOverlay&>(*s->overlay).session();
    ASSERT_TRUE(ov.notice);
    EXPECT_EQ(ov.notice->first, l10n::tr("shell.notice.no_last_region"));
    EXPECT_FALSE(captures::capture_state(*s).next_overlay_notice);
    s->overlay.reset();

    // Off screen: the overlay on this freeze, with the off-screen notice.
    s->state.config.capture.last_region = PxRect{4000, 100, 200, 200};
    s->perform_action(cmd::RepeatLastRegion{});
    ASSERT_TRUE(s->overlay);
    EXPECT_EQ(static_cast<windows::CaptureOverlay&>(*s->overlay).session().notice->first,
              l10n::tr("shell.notice.last_region_off_screen"));
    EXPECT_EQ(desk->captures, 2);
    s->overlay.reset();

    // Half off screen: the visible half is saved, the whole region recorded.
    s->state.config.capture.last_region = PxRect{1820, 100, 200, 50};
    s->perform_action(cmd::RepeatLastRegion{});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].flattened.width(), 100u);
    EXPECT_EQ(saved[0].rect, (PxRect{1820, 100, 200, 50}));
    EXPECT_EQ(saved[0].mode, "region");
    EXPECT_EQ(saved[0].action, std::optional<FinishAction>(FinishAction::Copy));
}

TEST_F(CapturesTest, FullScreenTakesTheMonitorUnderThePointer) {
    auto s = shell();
    struct Case {
        std::pair<int32_t, int32_t> at;
        PxRect rect;
    };
    for (const auto& c : {Case{{2000, 500}, PxRect{1920, 0, 1280, 1024}}, Case{{100, 100}, PxRect{0, 0, 1920, 1080}},
                          Case{{5000, 5000}, PxRect{0, 0, 3200, 1080}}}) {
        saved.clear();
        pointer = c.at;
        s->perform_action(cmd::CaptureFullscreen{});
        EXPECT_EQ(desk->rect_asked, std::optional<PxRect>(c.rect));
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].mode, "fullscreen");
        EXPECT_EQ(saved[0].source.app, "writer");
        EXPECT_EQ(saved[0].flattened.width(), uint32_t(c.rect.w));
    }
}

TEST_F(CapturesTest, WindowCaptureWithoutAWindow) {
    auto s = shell();
    desk->windows.clear();
    s->perform_action(cmd::CaptureWindow{});
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.capture.no_window"))}));
    EXPECT_EQ(desk->captures, 0);
    EXPECT_FALSE(s->capture_task_running);
    s->perform_action(cmd::CaptureSelectedText{true});
    EXPECT_TRUE(s->capture_task_running) << "selected text goes on without a window";
    EXPECT_EQ(jobs, (std::vector<std::string>{"selected-text"}));
}

// The popup's early input as the overlay takes it over.
TEST_F(CapturesTest, QuickOverlayInputHandOver) {
    using quick_overlay::Point;
    using quick_overlay::QuickState;
    struct Case {
        const char* what;
        QuickState early;
        std::optional<PxRect> region;
        overlay::Interaction::Kind interaction;
        bool moved;
    };
    const auto R = overlay::Interaction::Kind::RegionDraw;
    const auto I = overlay::Interaction::Kind::Idle;
    const Case cases[] = {
        {"click on a window", {Point{150, 150}, Point{150, 150}, std::nullopt, Point{150, 150}, false, false},
         PxRect{100 - 50, 100 - 20, 350, 100}, I, false},  // clipped to the overlay
        {"click where two windows overlap", {Point{320, 170}, Point{320, 170}, std::nullopt, Point{320, 170}, false, false},
         PxRect{300 - 50, 150 - 20, 50, 50}, I, false},  // the upper one
        {"click on no window", {Point{390, 290}, Point{390, 290}, std::nullopt, Point{390, 290}, false, false},
         std::nullopt, I, false},
        {"drag of 4 px", {Point{60, 30}, Point{64, 40}, Point{64, 40}, std::nullopt, false, false},
         PxRect{10, 10, 4, 10}, I, false},
        {"drag of 3 px", {Point{60, 30}, Point{63, 33}, Point{63, 33}, std::nullopt, false, false}, std::nullopt, I, false},
        {"drag held", {Point{60, 30}, Point{90, 60}, std::nullopt, std::nullopt, true, false}, std::nullopt, R, true},
        {"press held", {Point{60, 30}, Point{62, 31}, std::nullopt, std::nullopt, true, false}, std::nullopt, R, false},
    };
    for (const auto& c : cases) {
        overlay::BasicShell port(nullptr);
        overlay::Ports ports;
        overlay::OverlayStart start;
        start.grab.rect = PxRect{50, 20, 400, 300};
        start.grab.image = Rgba::new_(400, 300);
        // Top first; the lower window reaches past the desktop's right edge.
        start.zorder = {{3, PxRect{300, 150, 50, 50}, false}, {7, PxRect{100, 100, 500, 100}, false}};
        overlay::Overlay ov(std::move(start), port, ports);
        captures::hand_over_input(c.early, ov);
        EXPECT_EQ(ov.region, c.region) << c.what;
        EXPECT_EQ(ov.interaction.kind, c.interaction) << c.what;
        EXPECT_EQ(ov.interaction.moved, c.moved) << c.what;
    }
}

TEST_F(CapturesTest, QuickOverlayWaitsTenSecondsForTheOverlayAndPassesEscape) {
    auto s = shell();
    auto popup = [&] {
        quick_overlay::QuickOverlay q{std::make_shared<quick_overlay::SharedState>(), 0};
        captures::capture_state(*s).quick_overlay.emplace(q, platform->t);
        return q;
    };
    s->perform_action(cmd::CaptureRegion{});
    popup();
    platform->t += 9999ms;
    captures::hand_over_quick_overlay(*s);
    EXPECT_TRUE(captures::capture_state(*s).quick_overlay) << "the overlay has no window yet";
    EXPECT_TRUE(s->dirty);
    platform->t += 1ms;
    captures::hand_over_quick_overlay(*s);
    EXPECT_FALSE(captures::capture_state(*s).quick_overlay) << "given up after 10 s";

    auto q = popup();
    q.state->state.escape = true;
    captures::hand_over_quick_overlay(*s);
    EXPECT_FALSE(captures::capture_state(*s).quick_overlay);
    auto& ov = static_cast<windows::CaptureOverlay&>(*s->overlay).session();
    EXPECT_TRUE(ov.close);
    ASSERT_EQ(s->state.outbox.size(), 1u);
    EXPECT_EQ(to_string(s->state.outbox[0]), "Cancelled");
}

}  // namespace
}  // namespace qm::shell::test
