// What each capture takes on the headless backend over a fake desktop: the last region and its
// repeat, the monitor under the pointer, a window capture without a window, and the quick
// overlay's hand-over.
#include "app/shell/captures/test_captures.hpp"

#include "app/l10n/l10n.hpp"

namespace qm::shell::test {
namespace {

// A region is remembered only when the mode is "region" and no stored item is being edited; the
// second case differs from the first in nothing but its item id.
TEST_F(CapturesTest, LastRegionOnlyForNewRegionCaptures) {
    auto s = shell();
    struct Case {
        std::string_view mode;
        std::optional<ItemId> editing;
        bool remembered;
    };
    for (const Case& c : {Case{"region", std::nullopt, true}, Case{"region", 4, false}, Case{"window", std::nullopt, false},
                          Case{"fullscreen", std::nullopt, false}}) {
        // Both values are put back for each case, or the region remembered by the first one would
        // make the later cases look remembered too.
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
    // Every one of the four outputs starts a save job, whether its region was remembered or not.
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
    // The notice was used up by this overlay and must not turn up on the next one.
    EXPECT_FALSE(captures::capture_state(*s).next_overlay_notice);
    // An open overlay makes the capture guard refuse silently, so it has to go before the next
    // command.
    s->overlay.reset();

    // Off screen: the overlay on this freeze, with the off-screen notice.
    s->state.config.capture.last_region = PxRect{4000, 100, 200, 200};
    s->perform_action(cmd::RepeatLastRegion{});
    ASSERT_TRUE(s->overlay);
    EXPECT_EQ(static_cast<windows::CaptureOverlay&>(*s->overlay).session().notice->first,
              l10n::tr("shell.notice.last_region_off_screen"));
    // One desktop grab for each of the two commands so far: the off-screen case shows the overlay
    // on the grab it has already cropped and takes no second one.
    EXPECT_EQ(desk->captures, 2);
    s->overlay.reset();

    // Half off screen: the visible half is saved, the whole region recorded.
    s->state.config.capture.last_region = PxRect{1820, 100, 200, 50};
    s->perform_action(cmd::RepeatLastRegion{});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].flattened.width(), 100u);
    // The image is 100 wide but the rectangle keeps its 200. Had the visible part been recorded
    // instead, each repeat could shrink the region for good.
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
    // The third pointer is on neither monitor, so the whole virtual desktop is taken: 1920 + 1280
    // = 3200 wide and as high as the taller monitor, 1080.
    for (const auto& c : {Case{{2000, 500}, PxRect{1920, 0, 1280, 1024}}, Case{{100, 100}, PxRect{0, 0, 1920, 1080}},
                          Case{{5000, 5000}, PxRect{0, 0, 3200, 1080}}}) {
        saved.clear();
        pointer = c.at;
        s->perform_action(cmd::CaptureFullscreen{});
        // A rectangle is asked for only on the path without the editor, which reads just these
        // pixels and not the whole desktop.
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
    // The window is looked up before the screen is frozen, hence a notice and no grab at all.
    EXPECT_EQ(desk->captures, 0);
    // If the flag stayed set here, the guard would refuse the selected-text command that follows.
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
    // Points are in desktop coordinates and expected regions relative to the overlay at (50, 20).
    // The first window lands at x = 50, 500 wide, and the 400 wide overlay cuts it to 350. A drag
    // counts by its longer axis: (60, 30) to (64, 40) measures 10 and gives a region, (63, 33)
    // measures 3 and gives none. With the button still down no region is committed; the drag goes
    // on in the overlay instead.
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
        // The origin is not zero, so a forgotten translation would show in every expected region.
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
    // Puts a popup straight into the capture state, stamped with the fake clock; the ten seconds
    // count from that stamp.
    auto popup = [&] {
        quick_overlay::QuickOverlay q{std::make_shared<quick_overlay::SharedState>(), 0};
        captures::capture_state(*s).quick_overlay.emplace(q, platform->t);
        return q;
    };
    s->perform_action(cmd::CaptureRegion{});
    popup();
    // The wait goes on while the age is below 10 s: 9999 ms still waits, and the one millisecond
    // added below ends it.
    platform->t += 9999ms;
    captures::hand_over_quick_overlay(*s);
    EXPECT_TRUE(captures::capture_state(*s).quick_overlay) << "the overlay has no window yet";
    // The waiting step has to ask for another frame, or it would not be run again.
    EXPECT_TRUE(s->dirty);
    platform->t += 1ms;
    captures::hand_over_quick_overlay(*s);
    EXPECT_FALSE(captures::capture_state(*s).quick_overlay) << "given up after 10 s";

    auto q = popup();
    // Escape is looked at before the overlay's window is, so this popup goes at once although the
    // overlay still has no window.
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
