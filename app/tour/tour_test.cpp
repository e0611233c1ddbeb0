/*
 * Checks the tour at three levels. Action sets go straight into resolve against a fake host, which
 * shows paging, closing, the pushed commands and the seen flag without any drawing. The text,
 * placement and column helpers are called as plain functions with fixed inputs. Last, a rig draws
 * the real window and feeds it key events, so key handling, focus and resolve are tested together
 * over several frames.
 */
#include <gtest/gtest.h>

#include "app/toast/test_host.hpp"
#include "app/tour/tour.hpp"

namespace qm {
namespace {

TEST(Tour, PagingAndClosing) {
    // One call of resolve: the page before it, the actions of that frame, then the expected page,
    // return value and commands. The closes field also predicts the seen flag and the number of
    // settings changes, since closing is what marks the tour as seen.
    struct Case {
        uint32_t page;
        TourActions a;
        uint32_t page_after;
        bool closes;
        std::vector<ShellCommand> pushed;
    } cases[] = {
        {0, {.back = true}, 0, false, {}},
        {1, {.next = true, .back = true}, 0, false, {}},
        {2, {.is_last = true, .next = true, .back = true}, 1, false, {}},  // Enter on the focused Back
        {0, {.next = true}, 1, false, {}},
        {1, {.next = true}, 2, false, {}},
        {2, {.is_last = true, .next = true}, 2, true, {}},
        {1, {.close = true}, 1, true, {}},
        {2, {.is_last = true, .open_help = true}, 2, true, {cmd::OpenSettingsAt{SettingsPage::Help}}},
        {2, {.is_last = true, .try_capture = true}, 2, true, {cmd::CaptureRegion{}}},
    };
    // Each case is copied because resolve takes the actions by reference and may set close in
    // them; the table itself stays as written.
    for (auto c : cases) {
        test::FakeHost host;
        Tour tour;
        tour.page = c.page;
        EXPECT_EQ(tour.resolve(c.a, host), c.closes) << c.page;
        EXPECT_EQ(tour.page, c.page_after) << c.page;
        EXPECT_EQ(host.out, c.pushed) << c.page;
        EXPECT_EQ(host.config.general.tour_seen, c.closes) << c.page;
        EXPECT_EQ(host.changed, c.closes ? 1 : 0) << c.page;
    }
}

// A second close on the same tour must not report a settings change again, and a new tour whose
// config already says seen must still close but report none.
TEST(Tour, SeenWrittenOnceAndNotWhenAlreadySeen) {
    test::FakeHost host;
    Tour tour;
    TourActions close{.close = true};
    tour.resolve(close, host);
    tour.resolve(close, host);
    EXPECT_EQ(host.changed, 1);
    test::FakeHost seen;
    seen.config.general.tour_seen = true;
    Tour again;
    EXPECT_TRUE(again.resolve(close, seen));
    EXPECT_EQ(seen.changed, 0);
}

TEST(TourPages, HotkeyRowsAndTexts) {
    config::Config c;
    auto p0 = tour::page_texts(0, c, c.hotkeys);
    EXPECT_EQ(p0.title, "Capture With a Hotkey");
    EXPECT_EQ(p0.body, "Press Print Screen to capture a region, or click the tray icon.");
    ASSERT_EQ(p0.rows.size(), 6u);
    EXPECT_EQ(p0.rows[0].detail, "Region");
    EXPECT_EQ(p0.rows[3].detail, "Record MP4");
    EXPECT_EQ(p0.rows[5].label, "Right-Click Tray");
    EXPECT_EQ(p0.rows[5].detail, "All Capture Modes and Settings");
    // An empty hotkey and one that does not parse must read the same to the user: no chord in the
    // body text, and Not Set in the row.
    for (const char* unset : {"", "Bogus+Nothing"}) {
        c.hotkeys.region = unset;
        p0 = tour::page_texts(0, c, c.hotkeys);
        EXPECT_EQ(p0.body, "Set a region hotkey in Settings > Hotkeys, or use the tray icon.") << unset;
        EXPECT_EQ(p0.rows[0].label, "Not Set") << unset;
    }
    // A chord that another program holds is not advertised: the tour reads the shown hotkeys.
    c.hotkeys.region = "Control+Shift+KeyA";
    // The config still holds the region chord here; the cleared copy alone must decide what the
    // page says.
    config::Hotkeys shown = c.hotkeys;
    shown.region.clear();
    p0 = tour::page_texts(0, c, shown);
    EXPECT_EQ(p0.body, "Set a region hotkey in Settings > Hotkeys, or use the tray icon.");
    EXPECT_EQ(p0.rows[0].label, "Not Set");
    // Page 2's last row: the tray's double click, else the open-history chord.
    struct Case {
        // The last row tells an empty chord from a broken one. Empty falls back to the tray's
        // double click, a valid chord is shown in its display form, and an unreadable chord gives
        // Not Set.
        std::string chord, label;
    } rows[] = {{"", "Double-Click Tray"}, {"Control+Shift+KeyH", "Ctrl+Shift+H"}, {"Bogus+Nothing", "Not Set"}};
    for (const auto& r : rows) {
        c.hotkeys.open_history = r.chord;
        const auto p2 = tour::page_texts(2, c, c.hotkeys);
        ASSERT_EQ(p2.rows.size(), 4u);
        EXPECT_EQ(p2.rows[3].label, r.label) << r.chord;
        EXPECT_EQ(p2.rows[3].detail, "Edit Any Capture Later From History");
        EXPECT_EQ(p2.rows[2].label, "Ctrl+R");
    }
    // Page 7 is past the tour's last page, 2, and must still give a text rather than fail.
    EXPECT_EQ(tour::page_texts(7, c, c.hotkeys).title, "Things to Try");
    EXPECT_EQ(tour::page_texts(1, c, c.hotkeys).rows[3].detail, "Off until you turn it on");
}

// Places are in points, work areas in pixels. In the third case the window covers 840 x 675 pixels
// at 1.5, so x is (2880 - 840) / 2 / 1.5 = 680 and y is (1620 - 675) / 2 / 1.5 = 315.
TEST(Tour, PlacedInTheMiddleOfTheWorkAreaOnce) {
    struct Case {
        PxRect work;
        float scale;
        PtF place;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1, {680, 295}},
        {{1920, 30, 1920, 1050}, 1, {2600, 330}},    // a second monitor with a panel above
        {{0, 0, 2880, 1620}, 1.5f, {680, 315}},      // points: 1920 x 1080 at 1.5
        {{0, 0, 400, 300}, 1, {-80, -75}},           // larger than the area: centred over it
    };
    for (const auto& c : cases) {
        const PtF p = tour::window_place(c.work, c.scale);
        EXPECT_FLOAT_EQ(p.x, c.place.x) << c.work.x;
        EXPECT_FLOAT_EQ(p.y, c.place.y) << c.work.x;
    }
    // The place is chosen once: the window does not follow the pointer to another monitor.
    test::FakeHost host;
    Tour tour;
    EXPECT_EQ(tour.viewport(host).position, (PtF{680, 295}));
    // The work area now starts at x 1920; a place computed afresh would give 2600 instead of 680.
    host.work = {1920, 0, 1920, 1040};
    EXPECT_EQ(tour.viewport(host).position, (PtF{680, 295}));
}

TEST(TourPages, LabelColumn) {
    EXPECT_EQ(tour::label_column(40), 162);
    EXPECT_EQ(tour::label_column(200), 212);
    EXPECT_EQ(tour::label_column(400), 252);
}

TEST(TourWindow, RightRightEnterClosesAndMarksSeen) {
    test::Rig rig;
    Tour tour;
    shell::NativeWindowState native;
    rig.frame(tour, native);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"dark frame", "no min/max", "foreground"}));
    auto& win = rig.window(tour.window_class());
    EXPECT_EQ(win.desc().inner_size, (PtF{560, 450}));
    EXPECT_FALSE(win.desc().resizable);
    // The two arrows go from page 0 to 2, where Enter acts as Next on the last page and so closes.
    // The result is read from the first frame after each key; the second frame lets the new page
    // be drawn before the next key.
    for (gui::Key k : {gui::Key::ArrowRight, gui::Key::ArrowRight, gui::Key::Enter}) {
        win.push(gui::InputEvent::key_event(k, true));
        win.push(gui::InputEvent::key_event(k, false));
        const bool closed = rig.frame(tour, native);
        rig.frame(tour, native);
        if (k == gui::Key::Enter) {
            EXPECT_TRUE(closed);
        }
    }
    EXPECT_TRUE(rig.host.config.general.tour_seen);
    EXPECT_EQ(rig.host.changed, 1);
    EXPECT_TRUE(rig.host.out.empty());
}

// Escape on a button that Tab focused only drops the focus; the tour closes on the next one.
TEST(TourWindow, EscapeOnAFocusedButtonKeepsTheTour) {
    test::Rig rig;
    Tour tour;
    shell::NativeWindowState native;
    rig.frame(tour, native);
    auto& win = rig.window(tour.window_class());
    const auto press = [&](gui::Key k) {
        win.push(gui::InputEvent::key_event(k, true));
        win.push(gui::InputEvent::key_event(k, false));
        bool closed = false;
        // The frame call stands left of the || so that it runs in all three rounds, even once
        // closed is true.
        for (int i = 0; i < 3; ++i) closed = rig.frame(tour, native) || closed;
        return closed;
    };
    // Focus is read from the accessibility nodes of the latest drawn pass, so it is current only
    // after press has run its frames.
    const auto focused = [&] {
        for (const auto& n : rig.backend.passes().back().a11y_nodes)
            if (n.state.focused) return true;
        return false;
    };
    EXPECT_FALSE(press(gui::Key::Tab));
    ASSERT_TRUE(focused());
    EXPECT_FALSE(press(gui::Key::Escape));
    EXPECT_FALSE(focused());
    EXPECT_FALSE(rig.host.config.general.tour_seen);
    EXPECT_TRUE(press(gui::Key::Escape));
    EXPECT_TRUE(rig.host.config.general.tour_seen);
}

}  // namespace
}  // namespace qm
