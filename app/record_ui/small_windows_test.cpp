// The countdown and the recording controls on the headless backend with a fake clock: their
// placements, the count, Escape as a new press only, the status line, the switches and the
// commands their buttons push.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/l10n/l10n.hpp"
#include "app/record_ui/countdown.hpp"
#include "app/record_ui/record_frame.hpp"
#include "app/record_ui/record_hud.hpp"
#include "app/record_ui/scroll_hud.hpp"
#include "app/record_ui/test_host.hpp"

namespace qm::record_ui {
namespace {

using test::FakeHost;
using test::Passes;
using namespace std::chrono_literals;

// Covers both ways to place the countdown. delayed() sits in the bottom right corner of the work
// area, 16 points in: 1920 - 220 - 16 = 1684 and 1040 - 220 - 16 = 804. recording() is centred on
// the region.
TEST(Placement, CountdownCornerAndCentre) {
    FakeHost host;
    struct Case {
        PxRect work;
        float scale;
        // The requested and the expected length differ where the request is out of range: 0
        // becomes 1 and 45 becomes 30.
        uint32_t secs, want_secs;
        PxRect want;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1.0f, 5, 5, {1684, 804, 220, 220}},
        {{0, 0, 3840, 2080}, 2.0f, 0, 1, {3368, 1608, 440, 440}},
        {{1920, 0, 1920, 1040}, 1.5f, 45, 30, {1920 + 1920 - 24 - 330, 1040 - 24 - 330, 330, 330}},
        // A work area smaller than the window: cut to it, at its left and top edges.
        {{10, 20, 100, 80}, 1.0f, 3, 3, {10, 20, 100, 80}},
        // A scale that is not a number gives an empty window in the corner.
        {{0, 0, 1920, 1040}, std::nanf(""), 3, 3, {1920, 1040, 0, 0}},
    };
    for (const auto& c : cases) {
        const Countdown d = Countdown::delayed(host, c.secs, c.work, c.scale);
        EXPECT_EQ(d.rect, c.want) << c.work.x << " " << c.scale;
        EXPECT_EQ(d.seconds, c.want_secs);
    }
    // The region's centre is (300, 250), and half of 220 less gives (190, 140).
    const Countdown r = Countdown::recording(host, 3, {100, 100, 400, 300}, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_EQ(r.rect, (PxRect{190, 140, 220, 220}));
    // Centred on (1850, 1020) the window would start at (1740, 910) and stick out, so it is pulled
    // back to 1920 - 220 and 1040 - 220.
    const Countdown edge = Countdown::recording(host, 3, {1800, 1000, 100, 40}, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_EQ(edge.rect, (PxRect{1700, 820, 220, 220}));
    // The viewport takes 0.1 for a scale that is not a number, so the corner (1920, 1040) is
    // divided by 0.1 instead of turning into a position that is not a number.
    EXPECT_EQ(Countdown::delayed(host, 1, {0, 0, 1920, 1040}, std::nanf("")).viewport(host).position, (PtF{19200, 10400}));
}

// Walks through the fallbacks of place_beside with the bar's size. In the second case the region
// ends at 1000, and 1000 + 10 + 72 passes 1040, so the bar goes to 200 - 10 - 72 = 118. In the
// third, above would be -62, so it lands at 1020 - 10 - 72 = 938.
TEST(Placement, RecordHudBesideTheRegion) {
    const PxRect work{0, 0, 1920, 1040};
    struct Case {
        PxRect region;
        float scale;
        PxRect want;
    } cases[] = {
        {{100, 100, 800, 600}, 1.0f, {100, 710, 352, 72}},
        {{100, 200, 800, 800}, 1.0f, {100, 118, 352, 72}},     // no room below: above
        {{0, 20, 1920, 1000}, 1.0f, {0, 938, 352, 72}},         // nor above: inside the bottom edge
        {{1800, 100, 100, 100}, 1.0f, {1568, 210, 352, 72}},    // kept in the work area
        {{100, 100, 800, 600}, 1.5f, {100, 715, 528, 108}},
        {{100, 100, 800, 600}, std::nanf(""), {100, 700, 0, 0}},
        {{0, 0, 100, 100}, 1.0f, {0, 110, 352, 72}},
    };
    for (const auto& c : cases) EXPECT_EQ(RecordHud::place(c.region, work, c.scale), c.want) << c.region.y;
    // A tiny work area: inside it, at its top-left corner.
    EXPECT_EQ(RecordHud::place({0, 0, 50, 50}, {0, 0, 60, 60}, 1.0f), (PxRect{0, 0, 352, 72}));
}

// The number drops when a whole second is complete: 999 ms still shows 3, 1000 ms shows 2. At 3000
// ms the count has ended with 0, and a time before the start counts as no time passed.
TEST(Countdown, CountsDownByWholeSeconds) {
    const Instant t0{};
    struct Case {
        std::chrono::milliseconds at;
        bool ended;
        uint32_t number;
    } cases[] = {{0ms, false, 3}, {500ms, false, 3}, {999ms, false, 3}, {1000ms, false, 2},
                 {2500ms, false, 1}, {2999ms, false, 1}, {3000ms, true, 0}, {-5000ms, false, 3}};
    for (const auto& c : cases) {
        const CountdownFrame f = countdown_frame(t0, t0 + c.at, 3);
        EXPECT_EQ(f.ended, c.ended) << c.at.count();
        EXPECT_EQ(f.number, c.number) << c.at.count();
    }
    // The fraction is the part of the current second that has gone by: 2250 ms is a quarter into
    // the third one.
    EXPECT_DOUBLE_EQ(countdown_frame(t0, t0 + 2250ms, 3).fraction, 0.25);
    // Without animations nothing squashes or pops.
    const CountdownMotion still = countdown_motion(0.1, 0.1, false);
    EXPECT_EQ(still.o, 0);
    EXPECT_EQ(still.m, 1);
    EXPECT_EQ(still.v, 1);
    const CountdownMotion start = countdown_motion(0, 0, true);
    // The sum works out to 0. It is written out and compared with a tolerance because doubles do
    // not give it exactly.
    EXPECT_NEAR(start.m, 1 - 2.70158 + 1.70158, 1e-9);
    EXPECT_NEAR(start.v, 1.1, 1e-9);
}

// A key held since creation must not cancel, however many passes see it. The pass with the key up
// is needed: it lets the window notice the release, so that the next press counts as new.
TEST(Countdown, EscapeHeldAtCreationThenPressedAgain) {
    FakeHost host;
    Passes gui;
    host.escape = true;
    Countdown c = Countdown::delayed(host, 3, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_FALSE(gui.frame(c, host));
    host.escape = false;
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_TRUE(host.pushed.empty());
    host.escape = true;
    EXPECT_TRUE(gui.frame(c, host));
    ASSERT_EQ(host.pushed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::DelayCancel>(host.pushed[0]));

    // A second host starts with an empty outbox. The same key press gives RecordCancel here, as
    // this countdown was made by recording() and not by delayed().
    FakeHost rec;
    Countdown r = Countdown::recording(rec, 3, {0, 0, 400, 300}, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_FALSE(gui.frame(r, rec));
    rec.escape = true;
    EXPECT_TRUE(gui.frame(r, rec));
    ASSERT_EQ(rec.pushed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::RecordCancel>(rec.pushed[0]));
}

// The window and finished() are asked about the same moment after the one second has run out, and
// must differ: the window stays open and silent while finished() reports the end.
TEST(Countdown, OnlyTheShellEndsIt) {
    FakeHost host;
    Passes gui;
    Countdown c = Countdown::delayed(host, 1, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_FALSE(gui.frame(c, host));  // on screen: the count runs
    EXPECT_FALSE(c.finished(host.now()));
    host.advance(1.2);
    // The window sees the end before the shell's check: it keeps answering false and pushes
    // nothing, so the shell's check starts the one capture.
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_TRUE(host.pushed.empty());
    EXPECT_TRUE(c.finished(host.now()));
}

// A window whose first pass comes late (a loaded desktop) still counts its whole length from
// the pass after it, when the first one's picture is on screen.
TEST(Countdown, CountsFromThePassAfterItsFirst) {
    FakeHost host;
    Passes gui;
    Countdown c = Countdown::recording(host, 3, {0, 0, 400, 300}, {0, 0, 1920, 1040}, 1.0f);
    host.advance(5);
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_FALSE(c.shown);
    host.advance(4);  // the first pass took this long to come on screen
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_TRUE(c.shown);
    EXPECT_FALSE(c.finished(host.now()));
    // Together with the 0.1 below this makes the full 3 seconds from the second pass. The 5 and 4
    // seconds that went by earlier must not count.
    host.advance(2.9);
    EXPECT_FALSE(gui.frame(c, host));
    EXPECT_FALSE(c.finished(host.now()));
    host.advance(0.1);
    EXPECT_TRUE(c.finished(host.now()));
}

// Checks the viewport flags, the helper calls and the shape together, since each covers a
// different part of staying out of the user's way: clicks, focus and the area the window occupies.
TEST(Countdown, SetUpAsAClickThroughToolWindowShapedToItsDisc) {
    FakeHost host;
    Passes gui;
    Countdown c = Countdown::delayed(host, 3, {0, 0, 1920, 1040}, 1.0f);
    const gui::ViewportDesc d = c.viewport(host);
    EXPECT_TRUE(d.mouse_passthrough);
    EXPECT_TRUE(d.transparent);
    EXPECT_FALSE(d.active);
    EXPECT_FALSE(d.taskbar);
    EXPECT_EQ(d.level, gui::WindowLevel::AlwaysOnTop);
    c.on_created(7, host);
    gui.frame(c, host);
    gui.frame(c, host);
    // Compared whole and in order, so the two passes may not add a second "shape" call. There is
    // no "dark_frame", as this window draws no frame.
    const std::vector<std::string> want = {"tool", "topmost", "hide", "no_activate", "rect", "borderless",
                                           "click_through", "shape"};
    EXPECT_EQ(host.helpers.calls, want);
    // The corners are no part of the shape; the centre and the hint's row are.
    auto covers = [&](int32_t x, int32_t y) {
        for (const PxRect& r : host.helpers.shape)
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
        return false;
    };
    // The window is 236 x 228 here, the 220 square with 8 more at the left, right and top. So 118
    // is the middle column, 108 the row of the disc's centre, and 233 lies just inside the right
    // edge.
    EXPECT_FALSE(covers(2, 2));
    EXPECT_FALSE(covers(233, 2));
    EXPECT_FALSE(covers(2, 158));
    EXPECT_TRUE(covers(118, 108));
    EXPECT_TRUE(covers(118, 214));
}

// The window holds the whole disc: the countdown's square with a margin at its sides and top, so
// that the pulse ring (103 points from the centre) and the logo's pop-in (115 to each side) are
// never cut flat at the window's edges, at any scale. The shape's disc touches no edge.
TEST(Countdown, TheWindowHoldsTheWholeDisc) {
    // The margin is rounded to whole pixels at each scale: 8, 10 and 16 here.
    for (const float scale : {1.0f, 1.25f, 2.0f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        FakeHost host;
        Passes gui;
        // The backend has to draw at the scale the countdown was made with, else points and window
        // pixels would not match.
        gui.backend.set_pixels_per_point(scale);
        Countdown c = Countdown::recording(host, 3, {400, 300, 800, 500}, {0, 0, 3840, 2160}, scale);
        const int32_t m = scaled_px(8, scale);
        // The height grows by one margin and the width by two, because the bottom edge gets none.
        EXPECT_EQ(c.window_rect(), (PxRect{c.rect.x - m, c.rect.y - m, c.rect.w + 2 * m, c.rect.h + m}));
        const gui::ViewportDesc d = c.viewport(host);
        EXPECT_EQ(d.inner_size, (PtF{float(c.rect.w + 2 * m) / scale, float(c.rect.h + m) / scale}));
        c.on_created(7, host);
        gui.frame(c, host);
        gui.frame(c, host);
        const PxRect win = c.window_rect();
        // Must stop the test when empty: taking one off the end of an empty vector below would be
        // undefined.
        ASSERT_FALSE(host.helpers.shape.empty());
        const std::vector<PxRect> disc(host.helpers.shape.begin(), host.helpers.shape.end() - 1);  // the pill last
        const float k = scale;
        // The disc's centre lies 100 points below the top of the square, not at its middle, with
        // the margin added on top.
        const float cx = float(win.w) / 2, cy = float(m) + 100 * k;
        int32_t top = win.h;
        for (const PxRect& row : disc) {
            EXPECT_GT(row.x, 0) << "cut at the left, row " << row.y;
            EXPECT_LT(row.x + row.w, win.w) << "cut at the right, row " << row.y;
            top = std::min(top, row.y);
        }
        EXPECT_GT(top, 0) << "cut at the top";
        // At scale 1 the centre row is 108, so the disc should begin near row 5. The slack of 1.5
        // pixels allows for rounding to whole rows.
        EXPECT_NEAR(float(top), cy - 103 * k, 1.5f);
        // The disc is centred on the square's centre line.
        const PxRect& middle = *std::find_if(disc.begin(), disc.end(), [&](const PxRect& r) { return r.y == int32_t(cy); });
        EXPECT_NEAR(float(middle.x) + float(middle.w) / 2, cx, 1.0f);
        EXPECT_NEAR(float(middle.w), 206 * k, 2.0f);
    }
}

// 3599 and 3600 stand on either side of the change of format; 36000 shows that hours may take two
// digits.
TEST(RecordHud, TimerTexts) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "00:00"}, {65, "01:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}, {3661, "1:01:01"}};
    for (const auto& [s, want] : cases) EXPECT_EQ(hud_timer_text(s), want);
}

TEST(RecordHud, StatusLinePriority) {
    // The expected texts are the English ones, so the language is fixed before the first lookup.
    l10n::set_language("en");
    recorder::RecordingStatus skipped;
    skipped.frames_dropped = 4;
    // Copied from the skipped status, so it carries 4 dropped frames too, and the check below
    // proves which of the two wins.
    recorder::RecordingStatus problem = skipped;
    problem.problem = "disk full";
    const StatusLine none = hud_status_line(std::nullopt, "MP4 · 60 FPS · No Audio");
    EXPECT_EQ(none.text, "MP4 · 60 FPS · No Audio");
    EXPECT_EQ(none.role, 7);
    EXPECT_EQ(hud_status_line(skipped, "S").text, "S · 4 Frames Skipped");
    const StatusLine bad = hud_status_line(problem, "S");
    EXPECT_EQ(bad.text, "Recording Problem · Saving");
    EXPECT_EQ(bad.role, 10);
    config::Recording r;
    r.microphone = true;
    r.system_audio = true;
    EXPECT_EQ(hud_summary(r, false, 30), "MP4 · 30 FPS · Mic + System");
    // The microphone and system audio are still on from above, yet the GIF line must say No Audio.
    // The rate of 0 is raised to 1.
    r.gif_fps = 0;
    EXPECT_EQ(hud_summary(r, true, 30), "GIF · 1 FPS · Up to 960 px Wide · No Audio");
    EXPECT_EQ(hud_switch_text(kWebcam, false, false), "Webcam Is Off in Settings > Recording");
    EXPECT_EQ(hud_switch_text(kMicrophone, true, true), "Microphone On");
}

// A bar at scale 1, so points and pixels agree. The webcam is off and unavailable, the other
// switches are on and usable. There is no status, so the timer reads 00:00 and the bar counts as
// recording, not paused.
struct HudFixture : ::testing::Test {
    FakeHost host;
    Passes gui;
    RecordHud hud;
    HudFixture() {
        l10n::set_language("en");
        hud.summary = "MP4 · 60 FPS · No Audio";
        hud.toggles = {true, true, false, true};
        hud.available = {true, true, false, true};
        hud.rect = {100, 710, 352, 72};
        for (int i = 0; i < 3; ++i) gui.frame(hud, host, 0.2);
    }
    // Centres of the controls; the timer is narrower than 40 points, so x0 = 77.
    static PtF pause() { return {77 + 17, 22}; }
    // Cells are 34 wide and 38 apart after the pause button, so the microphone's centre is 77 + 38
    // + 17 = 132. Positions are relative to the window, not to the screen.
    static PtF toggle(int i) { return {77 + 38 * float(i + 1) + 17, 22}; }
    // Stop runs from 77 + 192 = 269 to 352 - 5 = 347, which puts its centre at 308.
    static PtF stop() { return {308, 22}; }
};

// The click returns false because the bar stays open after a command.
TEST_F(HudFixture, ButtonsPushTheirCommands) {
    EXPECT_FALSE(gui.click(hud, host, pause()));
    ASSERT_EQ(host.pushed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::RecordPause>(host.pushed[0]));
    // The test plays the shell's part here: the bar shows Resume only after a paused status has
    // been set.
    recorder::RecordingStatus st;
    st.paused = true;
    hud.status = st;
    gui.frame(hud, host);
    gui.click(hud, host, pause());
    ASSERT_EQ(host.pushed.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<cmd::RecordResume>(host.pushed[1]));
    // Stop while paused pushes Stop only.
    gui.click(hud, host, stop());
    ASSERT_EQ(host.pushed.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<cmd::RecordStop>(host.pushed[2]));
    EXPECT_FALSE(hud.toggles_changed);
}

// The webcam is unavailable, so a click on it must leave both the value and the flag alone. A
// usable switch changes its value and raises the flag.
TEST_F(HudFixture, SwitchesAreHandedBackAndAGreyedOneStays) {
    gui.click(hud, host, toggle(kWebcam));
    EXPECT_FALSE(hud.toggles_changed);
    EXPECT_FALSE(hud.toggles[kWebcam]);
    gui.click(hud, host, toggle(kMicrophone));
    EXPECT_TRUE(hud.toggles_changed);
    EXPECT_FALSE(hud.toggles[kMicrophone]);
    // Cleared by hand, as the bar does not do it. Otherwise the next check would pass on the old
    // flag even if the second click did nothing.
    hud.toggles_changed = false;
    gui.click(hud, host, toggle(kMicrophone));
    EXPECT_TRUE(hud.toggles_changed);
    EXPECT_TRUE(hud.toggles[kMicrophone]);
    // Switches travel through the fields alone, never through the outbox.
    EXPECT_TRUE(host.pushed.empty());
}

// This bar gets the dark frame first, which the countdown and the region frame go without. At
// scale 1 the viewport's position equals the rectangle's origin.
TEST_F(HudFixture, SetUpNeverFocused) {
    hud.on_created(9, host);
    const std::vector<std::string> want = {"dark_frame", "tool", "topmost", "hide", "no_activate", "rect"};
    EXPECT_EQ(host.helpers.calls, want);
    const gui::ViewportDesc d = hud.viewport(host);
    EXPECT_FALSE(d.active);
    EXPECT_EQ(d.inner_size, (PtF{352, 72}));
    EXPECT_EQ(d.position, (PtF{100, 710}));
}

// The same fallbacks as for the recording bar with a height of 98: 700 + 10 = 710 below, 200 - 10
// - 98 = 92 above, 1040 - 10 - 98 = 932 inside. At scale 2 the gap and the height double, giving
// 1040 - 20 - 196 = 824.
TEST(ScrollHud, PlacementAndBar) {
    FakeHost host;
    const PxRect work{0, 0, 1920, 1040};
    EXPECT_EQ(ScrollHud::create(host, {100, 100, 800, 600}, work, 1.0f).rect, (PxRect{100, 710, 300, 98}));
    EXPECT_EQ(ScrollHud::create(host, {100, 200, 800, 800}, work, 1.0f).rect, (PxRect{100, 92, 300, 98}));
    // No room below or above: inside the region's bottom edge.
    EXPECT_EQ(ScrollHud::create(host, {0, 0, 1920, 1040}, work, 1.0f).rect, (PxRect{0, 932, 300, 98}));
    EXPECT_EQ(ScrollHud::create(host, {0, 0, 1920, 1040}, work, 2.0f).rect, (PxRect{0, 824, 600, 196}));
    // Includes a stitched height past the maximum, held at 1, and a maximum of 0, which must give
    // 0 and not a division by zero.
    const std::tuple<uint32_t, uint32_t, float> bars[] = {{0, 30000, 0.0f}, {15000, 30000, 0.5f}, {50000, 30000, 1.0f},
                                                          {500, 0, 0.0f}};
    for (const auto& [h, max, want] : bars) EXPECT_FLOAT_EQ(ScrollHud::fraction(h, max), want) << h << "/" << max;
}

// Holds Escape from before creation, releases it, then presses it again in the very pass that
// completes a click on Stop Here.
TEST(ScrollHud, EscapeAsANewPressAndCancelBeforeStop) {
    FakeHost host;
    Passes gui;
    host.escape = true;
    ScrollHud hud = ScrollHud::create(host, {100, 100, 800, 600}, {0, 0, 1920, 1040}, 1.0f);
    EXPECT_FALSE(gui.frame(hud, host));
    EXPECT_FALSE(gui.frame(hud, host));
    host.escape = false;
    EXPECT_FALSE(gui.frame(hud, host));
    EXPECT_TRUE(host.pushed.empty());
    // Stop Here clicked in the frame Escape is pressed: only ScrollCancel.
    const PtF at{12 + 138 + 6 + 60, 98 - 28};
    // The move, the press and the release each get their own pass. The point (216, 70) lies in
    // Stop Here, which spans 153 to 288 across and 54 to 86 down.
    gui.window(hud).push(gui::InputEvent::moved(at));
    gui.frame(hud, host);
    gui.window(hud).push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, at));
    gui.frame(hud, host);
    // Set just before the release, so one pass sees both the new key press and the finished click.
    host.escape = true;
    gui.window(hud).push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, at));
    EXPECT_TRUE(gui.frame(hud, host));
    ASSERT_EQ(host.pushed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::ScrollCancel>(host.pushed[0]));

    FakeHost h2;
    Passes g2;
    // A fresh panel with Escape up shows that the same click does push ScrollStop when nothing
    // competes with it.
    ScrollHud stop = ScrollHud::create(h2, {100, 100, 800, 600}, {0, 0, 1920, 1040}, 1.0f);
    g2.frame(stop, h2);
    EXPECT_TRUE(g2.click(stop, h2, {12 + 138 + 6 + 60, 98 - 28}));
    ASSERT_EQ(h2.pushed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::ScrollStop>(h2.pushed[0]));
    stop.on_created(3, h2);
    // Excluding comes last, after the call that follows the setting, so the setting cannot have
    // the final word.
    EXPECT_EQ(h2.helpers.calls.back(), "exclude");
}

// The border is 4 times the scale: 4, 6 and 5 pixels. A scale that is not a number gives 0, and
// the frame then coincides with the region.
TEST(RecordFrame, RingOutsideTheRegion) {
    const std::tuple<float, PxRect, int32_t> cases[] = {
        {1.0f, {96, 196, 808, 608}, 4}, {1.5f, {94, 194, 812, 612}, 6}, {1.25f, {95, 195, 810, 610}, 5},
        {std::nanf(""), {100, 200, 800, 600}, 0}};
    for (const auto& [scale, want, border] : cases) {
        FakeHost host;
        RecordFrame f = RecordFrame::around({100, 200, 800, 600}, scale);
        EXPECT_EQ(f.rect, want) << scale;
        f.on_created(5, host);
        // The hollow border must equal the amount the rectangle grew by, else the ring would cover
        // part of the region or leave a gap around it.
        const std::vector<std::string> calls = {"tool", "topmost", "hide", "no_activate", "rect", "exclude",
                                                "hollow " + std::to_string(border), "click_through"};
        EXPECT_EQ(host.helpers.calls, calls) << scale;
        EXPECT_TRUE(f.viewport(host).mouse_passthrough);
        Passes gui;
        EXPECT_FALSE(gui.frame(f, host));
        EXPECT_TRUE(host.pushed.empty());
    }
}

}  // namespace
}  // namespace qm::record_ui
