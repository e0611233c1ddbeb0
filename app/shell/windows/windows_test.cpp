// The window frame's openers on the headless backend: toast placement and eviction, Editor
// Window titles, sizes and reuse, pin zoom and size, the Settings window opened at a page, what
// it reads of the shell, its copy of the hotkey state and the hotkeys resting while it records.
#include "app/shell/windows/windows.hpp"

#include "app/hotkeys/test_desktop.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"
#include "history/store.hpp"
#include "app/shell/windows/test_shell.hpp"

namespace qm::shell::test {
namespace {

// The fixture for the opener tests. Openers are called straight on a shell, mostly with no frame
// run, so what a test reads is what the opener itself left behind. The base fixture's `side`
// records the titles of raised windows, which is how a test tells raising an open window from
// making a new one.
class WindowsTest : public ShellFixture {
protected:
    // The handlers are filled before the shell is made, so that actions such as OpenTour reach the
    // real window openers.
    std::unique_ptr<Shell> shell(config::Config config = {}) {
        ShellHandlers h;
        windows::install_window_handlers(h);
        return make(h, std::move(config));
    }
    // Each call gives the same item id, 1. The toasts still count separately, so a toast is not
    // merged with an earlier one for the same item.
    static ToastContent capture_toast() { return ToastContent{ToastContent::CaptureResult{ItemId(1), Rgba::new_(4, 4), "t", "b", true}}; }
    // The document's base size has to agree with the image, here 800 x 600. The mode is left at
    // its default, which does not count as a canvas; a test that wants one sets `mode` itself.
    static EditorRequest request(std::optional<std::string> name = std::nullopt, std::optional<ItemId> item = std::nullopt) {
        EditorRequest r;
        r.base = Rgba::new_(800, 600);
        r.doc.base_width = 800;
        r.doc.base_height = 600;
        r.name = std::move(name);
        r.editing = item;
        return r;
    }
    // Titles in list order, which is the order of opening, with new windows at the end.
    static std::vector<std::string> titles(Shell& s) {
        std::vector<std::string> out;
        for (const auto& w : s.editor_windows) out.push_back(w->title());
        return out;
    }
};

// Toasts keep 16 pixels from the right and bottom of the 1920 x 1040 work area: 1524 + 380 = 1904
// and 894 + 130 = 1024. The next one up ends 10 pixels above the first: 754 + 130 = 884.
TEST_F(WindowsTest, ToastsStackFromTheCornerAndTheSeventhEvictsTheOldest) {
    auto s = shell();
    auto& ws = windows::window_set(*s);
    windows::show_toast(*s, capture_toast());
    windows::show_toast(*s, capture_toast());
    // A reference to the live list, not a copy: the checks further down read it again after more
    // toasts have come and one has gone.
    const auto& e = ws.toasts.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ((std::array{e[0].toast->x, e[0].toast->y, e[0].toast->width, e[0].toast->height}),
              (std::array{1524, 894, 380, 130}));
    EXPECT_EQ((std::array{e[1].toast->x, e[1].toast->y}), (std::array{1524, 754}));
    EXPECT_TRUE(e[0].item_bound);
    EXPECT_TRUE(s->dirty);

    // Four more make six, the most that are shown at once. The notice is the seventh, so number 0
    // is evicted, number 1 becomes the front, and the notice takes the slot 0 that was freed. The
    // counter goes on to 7 because it counts toasts made, not toasts shown.
    for (int i = 0; i < 4; ++i) windows::show_toast(*s, capture_toast());
    ASSERT_EQ(ws.toasts.size(), 6u);
    windows::notify_toast(*s, cmd::Notify{"Title", "Body", false});
    ASSERT_EQ(ws.toasts.size(), 6u);
    EXPECT_EQ(e.front().toast->number, 1u) << "the oldest went";
    EXPECT_EQ(e.back().toast->slot, 0u) << "the lowest free slot, below toasts still shown";
    EXPECT_FALSE(e.back().item_bound);
    EXPECT_EQ(ws.toast_counter, 7u);

    // Five of the six toasts are bound to an item and close. The notice is bound to none, so it
    // has no link that could go stale.
    windows::forget_history_links(*s);
    EXPECT_EQ(ws.toasts.size(), 1u) << "only the notice stays when another library opens";
}

// Opening History loads its list, totals and source apps before its first frame, so that frame
// never shows an empty list or zero counts for a library that has items.
TEST_F(WindowsTest, HistoryOpensWithItsListLoaded) {
    // Declared first so that it is destroyed last: the shell and the store, which work on this
    // folder, are gone before the folder is removed.
    qm::testing::TempDir dir;
    auto s = shell();
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        const auto file = dir.path() / name;
        qm::testing::write_file(file, "png");
        ASSERT_TRUE((*store)->record_saved({file, "Editor", "title", "region", 10, 10, {}}));
    }
    // The store has to be in place before the window opens, because the loading happens inside
    // open_history. No frame runs in this test, so whatever the window holds afterwards came from
    // the opener.
    s->state.history = *store;
    windows::open_history(*s);
    const auto& w = windows::window_set(*s).history->state;
    EXPECT_EQ(w.items.size(), 3u);
    EXPECT_EQ(w.stats.total, 3);
    // The three records share the app "Editor", so they fold into one facet.
    ASSERT_EQ(w.facets.size(), 1u);
    EXPECT_EQ(w.facets[0].app, "Editor");
    EXPECT_EQ(w.loads, 1u);
    EXPECT_FALSE(w.reload) << "nothing left for the first frame to load";
}

// A name is cleaned before it is used, and uniqueness is then judged on the finished title.
TEST_F(WindowsTest, EditorTitles) {
    using V = std::vector<std::string>;
    struct Case {
        std::optional<std::string> name;
        V open;
        std::string title;
    };
    // A blank name counts as none. Outer whitespace goes, including the ideographic space U+3000;
    // a CR LF pair, a tab or U+2028 inside the name becomes one space; an invalid UTF-8 byte
    // becomes U+FFFD. In the fifth case the cleaned title is already open, hence " (2)". The plain
    // title is tried first, so an open "(2)" alone does not block it.
    const Case cases[] = {
        {std::nullopt, {}, "Quillmark Editor"},
        {std::string("  "), {}, "Quillmark Editor"},
        {std::string(" shot.png\u3000"), {}, "shot.png - Quillmark Editor"},
        {std::string("crlf\r\nname\u2028.png\n"), {}, "crlf name .png - Quillmark Editor"},
        {std::string("bad\xFF\tname.png"), {"bad\xEF\xBF\xBD name.png - Quillmark Editor"},
         "bad\xEF\xBF\xBD name.png - Quillmark Editor (2)"},
        {std::nullopt, {"Quillmark Editor"}, "Quillmark Editor (2)"},
        {std::nullopt, {"Quillmark Editor (2)"}, "Quillmark Editor"},
        {std::nullopt, {"Quillmark Editor", "Quillmark Editor (2)"}, "Quillmark Editor (3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::editor_title(c.name, c.open), c.title);
}

// The image is turned into points, gets its margins, and is then held between the least size and
// 90 % of the work area.
TEST_F(WindowsTest, EditorSize) {
    const PtF bars[2] = {{760, 46}, {280, 46}};
    struct Case {
        uint32_t iw, ih;
        int32_t ww, wh;
        float s;
        PtF size;
    };
    // With these bars the margins are 32 across and 172 down: 1200 + 32 = 1232 and 700 + 172 =
    // 872. The least width is 760 + 104 = 864, from the wider bar. At scale 2 the same image is
    // 600 x 350 points: 600 + 32 = 632 is raised to 864, while 350 + 172 = 522 stands.
    const Case cases[] = {
        {100, 100, 1920, 1040, 1.0f, {864, 420}},         // the least size: bars + 104, 420
        {1200, 700, 1920, 1040, 1.0f, {1232, 872}},       // the image with its margins
        {4000, 3000, 1920, 1040, 1.0f, {1728, 936}},      // 90 % of the work area
        {1200, 700, 3840, 2080, 2.0f, {864, 522}},        // logical pixels at scale 2
    };
    for (const auto& c : cases) {
        const PtF got = windows::editor_size(bars[0], bars[1], c.iw, c.ih, c.ww, c.wh, c.s);
        EXPECT_EQ(got.x, c.size.x) << c.iw;
        EXPECT_EQ(got.y, c.size.y) << c.iw;
    }
}

// The Editor Window's monitor, and its own work area when no monitor is known.
TEST_F(WindowsTest, EditorMonitor) {
    // The two work areas differ in height, 760 and 780, and both are shorter than their monitors,
    // so a result shows which monitor was picked and that its work area was returned, not its full
    // rectangle. The right one is the primary.
    const monitors::Monitor left{"L", 1, {0, 0, 1000, 800}, {0, 0, 1000, 760}, 0.05f, false};
    const monitors::Monitor right{"R", 2, {1000, 0, 1000, 800}, {1000, 0, 1000, 780}, 2.0f, true};
    const monitors::Monitor both[] = {left, right};
    struct Case {
        const char* what;
        std::span<const monitors::Monitor> list;
        int32_t x, y;
        PxRect work;
        float scale;
    };
    const Case cases[] = {
        {"under the pointer", both, 1500, 10, right.work, 2.0f},
        {"a tiny scale is raised to 0.1", both, 10, 10, left.work, 0.1f},
        {"off every monitor: the primary", both, -500, 10, right.work, 2.0f},
        {"no monitor known", {}, 10, 10, PxRect{0, 0, 1280, 800}, 1.0f},
    };
    for (const auto& c : cases) {
        const auto [work, scale] = windows::editor_monitor(c.list, c.x, c.y);
        EXPECT_EQ(work, c.work) << c.what;
        EXPECT_FLOAT_EQ(scale, c.scale) << c.what;
    }
    // Other windows keep their own fallback.
    EXPECT_EQ(ui_common::monitor_at_in({}, 10, 10).first, (PxRect{0, 0, 1920, 1040}));
    // A large image on the fallback work area is held to 90 % of it.
    EXPECT_EQ(windows::editor_size(PtF{400, 40}, PtF{300, 40}, 4000, 3000, 1280, 800, 1.0f), (PtF{1152, 720}));
}

TEST_F(WindowsTest, EditorWindowsGetUniqueTitlesAndAnOpenItemIsRaised) {
    auto s = shell();
    windows::open_editor_window(*s, request());
    windows::open_editor_window(*s, request());
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Quillmark Editor", "Quillmark Editor (2)"}));
    // Removing the first window frees the plain title. The next window takes it although a "(2)"
    // is still open, so titles say nothing about the order of opening.
    s->editor_windows.erase(s->editor_windows.begin());
    windows::open_editor_window(*s, request());
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Quillmark Editor (2)", "Quillmark Editor"}));

    windows::open_editor_window(*s, request("a.png", 7));
    // The second request for item 7 makes no window: the count stays at three and the open one is
    // raised. Requests without an item, as above, get a new window each time.
    windows::open_editor_window(*s, request("a.png", 7));
    EXPECT_EQ(s->editor_windows.size(), 3u);
    EXPECT_EQ(side.raised, (std::vector<std::string>{"a.png - Quillmark Editor"}));
    EXPECT_EQ(s->editor_windows.back()->item(), std::optional<ItemId>(7));
    // The editor stays open and loses only its link to the item.
    windows::forget_history_links(*s);
    EXPECT_EQ(s->editor_windows.back()->item(), std::nullopt);
}

// The target is looked for from the newest window back, passing over editors that are not canvases
// and canvases that are closing.
TEST_F(WindowsTest, AnImageJoinsTheNewestOpenCanvas) {
    auto s = shell();
    const Rgba image = Rgba::new_(40, 30);
    EXPECT_FALSE(windows::add_to_open_canvas(*s, image)) << "no editor open";
    windows::open_editor_window(*s, request());
    EXPECT_FALSE(windows::add_to_open_canvas(*s, image)) << "an edited capture is no canvas";

    auto canvas = request("Canvas");
    canvas.mode = "canvas";
    windows::open_editor_window(*s, canvas);
    windows::open_editor_window(*s, canvas);
    windows::open_editor_window(*s, request());
    ASSERT_EQ(s->editor_windows.size(), 4u);
    // The shell's list holds the EditorWindow interface, so reaching the session needs a cast. On
    // a reference, dynamic_cast throws if the slot is of another type. Indexes: 0 and 3 are
    // captures, 1 the older canvas, 2 the newer.
    auto session = [&](std::size_t i) -> overlay::Overlay& {
        return dynamic_cast<windows::EditorSlot&>(*s->editor_windows[i]).session();
    };
    EXPECT_TRUE(windows::add_to_open_canvas(*s, image));
    // The image waits in the session's queue; no frame runs here to take it out.
    EXPECT_EQ(session(2).pending_images.size(), 1u) << "the newest canvas, not the newer capture";
    EXPECT_TRUE(session(1).pending_images.empty());
    EXPECT_EQ(side.raised.back(), s->editor_windows[2]->title());

    // A window marked to close stays in the list until the frame step drops it, so the search has
    // to look at the flag and not just at the list.
    session(2).close = true;
    EXPECT_TRUE(windows::add_to_open_canvas(*s, image));
    EXPECT_EQ(session(1).pending_images.size(), 1u) << "a closing canvas is passed over";
}

// An arrow on an image without an item makes the window unsaved from the start. A cursor shape
// alone does not count, and neither does an arrow when the image belongs to an item.
TEST_F(WindowsTest, UnsavedOnlyForAnImageWithShapesAndNoItem) {
    auto s = shell();
    auto with_arrow = request();
    with_arrow.doc.push(annotate::ShapeKind::Arrow{}, {});
    windows::open_editor_window(*s, with_arrow);
    auto with_cursor = request();
    with_cursor.doc.push(annotate::ShapeKind::Cursor{}, {});
    windows::open_editor_window(*s, with_cursor);
    auto item = request(std::nullopt, 3);
    item.doc.push(annotate::ShapeKind::Arrow{}, {});
    windows::open_editor_window(*s, item);
    ASSERT_EQ(s->editor_windows.size(), 3u);
    EXPECT_TRUE(s->editor_windows[0]->unsaved());
    EXPECT_FALSE(s->editor_windows[1]->unsaved());
    EXPECT_FALSE(s->editor_windows[2]->unsaved());
}

TEST_F(WindowsTest, PinZoomAndSize) {
    config::Config without_toolbar;
    // With the toolbar not always shown, the expected rectangles are the scaled image and nothing
    // more.
    without_toolbar.pins.always_show_toolbar = false;
    auto s = shell(without_toolbar);
    auto& ws = windows::window_set(*s);
    windows::open_pin(*s, PinRequest{Rgba::new_(4000, 3000), "big", std::nullopt, std::nullopt});
    windows::open_pin(*s, PinRequest{Rgba::new_(200, 100), "small", std::nullopt, std::nullopt});
    ASSERT_EQ(ws.pins.size(), 2u);
    const Pin& big = *ws.pins.entries()[0].pin;
    // The height is the tighter fit: 1040 / 3000 = 0.3467, and 4000 times that rounds to 1387. The
    // small image fits already and is not enlarged; it is centred at (1920 - 200) / 2 = 860 and
    // (1040 - 100) / 2 = 470.
    EXPECT_NEAR(big.zoom, 0.3467f, 1e-4);
    EXPECT_EQ((std::array{big.rect.w, big.rect.h}), (std::array{1387, 1040}));
    const Pin& small = *ws.pins.entries()[1].pin;
    EXPECT_EQ(small.zoom, 1.0f);
    EXPECT_EQ((std::array{small.rect.x, small.rect.y, small.rect.w, small.rect.h}), (std::array{860, 470, 200, 100}));
    EXPECT_EQ(small.number, 1u) << "pins and toasts share the counter";
}

TEST_F(WindowsTest, SettingsOpenAtAPageAndRaisedWhenOpen) {
    auto s = shell();
    auto& ws = windows::window_set(*s);
    windows::open_settings(*s, std::nullopt);
    ASSERT_TRUE(ws.settings);
    EXPECT_EQ(ws.settings->page(), settings_ui::SettingsPage::General);
    EXPECT_TRUE(side.raised.empty());
    // The same window turns to the page and is raised by its title; the first opening raised
    // nothing.
    windows::open_settings(*s, SettingsPage::Hotkeys);
    EXPECT_EQ(ws.settings->page(), settings_ui::SettingsPage::Hotkeys);
    EXPECT_TRUE(ws.settings->search_text().empty());
    EXPECT_EQ(side.raised, (std::vector<std::string>{"Quillmark Settings"}));
}

TEST_F(WindowsTest, TourOpensOnceAndIsRaisedOnceShown) {
    auto s = shell();
    s->perform_action(cmd::OpenTour{});
    ASSERT_TRUE(s->tour);
    s->perform_action(cmd::OpenTour{});
    // The native handle is filled in only once the tour has been shown, and no frame has run.
    // Until then bring_to_front does nothing, and the second action leaves the existing slot
    // alone.
    EXPECT_TRUE(side.raised.empty()) << "no native window yet";
    static_cast<windows::TourSlot&>(*s->tour).native.hwnd = NativeHandle(5);
    s->perform_action(cmd::OpenTour{});
    EXPECT_EQ(side.raised.size(), 1u);
}

// A shell whose hotkeys are registered with a fake manager; Ctrl+Alt+T is held by another program.
class SettingsHotkeysTest : public WindowsTest {
protected:
    // Not owned: the shell's HotkeyState holds the manager, so this pointer is good only while the
    // shell from shell_with_hotkeys lives.
    hotkeys::test::FakeManager* manager = nullptr;
    const std::uint32_t taken = hotkeys::parse_chord("Control+Alt+KeyT")->id();

    // The order matters. The raw pointer is taken before the manager is moved away, and the chord
    // is marked as held before registration, so that registering fails for that one chord and
    // leaves exactly one problem.
    std::unique_ptr<Shell> shell_with_hotkeys() {
        l10n::set_language("en");
        auto s = shell();
        auto fake = std::make_unique<hotkeys::test::FakeManager>();
        manager = fake.get();
        manager->held.insert(taken);
        // The sending end goes away when this function returns, so no hotkey press arrives during
        // these tests.
        auto [tx, rx] = channel<std::uint32_t>();
        s->hotkeys = std::make_unique<hotkeys::HotkeyState>(std::make_shared<hotkeys::test::NoDesktop>(), std::move(fake),
                                                            std::move(rx), s->state.config.hotkeys);
        s->hotkey_problems = hotkeys::register_hotkeys(*s->hotkeys, s->state.config.hotkeys, platform->now());
        return s;
    }
    // One frame step. Besides drawing the windows, it is what resumes the hotkeys after a
    // recording.
    void frame(Shell& s) {
        ctx.begin_frame();
        windows::show_windows(s, ctx);
    }
};

TEST_F(SettingsHotkeysTest, TheHostAnswersFromTheShell) {
    auto s = shell_with_hotkeys();
    // The hosts come with the window set, so this one answers although no Settings window is open.
    auto& host = *windows::window_set(*s).settings_host;
    EXPECT_EQ(host.history_store(), s->state.history);
    EXPECT_FALSE(host.ocr_available()) << "no engine in this shell";
    // The host keeps no copy: a change in the shell shows in the next answer, with no refresh
    // between.
    EXPECT_FALSE(host.update_check_failed());
    s->state.update_check_failed = true;
    EXPECT_TRUE(host.update_check_failed());
    EXPECT_FALSE(host.packaged());
    ASSERT_EQ(host.hotkey_problems().size(), 1u);
    EXPECT_EQ(host.hotkey_problems(), s->hotkey_problems);
    EXPECT_EQ(host.snip_status().kind, hotkeys::SnipStatus::Off);
    s->hotkeys->snip_status = {hotkeys::SnipStatus::Failed, "no hook"};
    EXPECT_EQ(host.snip_status().text, "no hook");

    EXPECT_EQ(host.update_status().kind, UpdateStatus::Kind::NoUpdate) << "no update known";
    s->state.update_status = UpdateStatus{UpdateStatus::Kind::Downloading, false, 40, "v0.2.0"};
    EXPECT_EQ(host.update_status().percent, 40) << "the update flow's state as it stands";
}

// The empty History window names the region chord only while it works, as the tray menu does:
// held by another program, the window points to the tray instead.
TEST_F(SettingsHotkeysTest, HistoryNamesTheRegionChordOnlyWhileItWorks) {
    auto s = shell_with_hotkeys();
    windows::HistoryWindowShellHost host(*s);
    EXPECT_EQ(host.region_hotkey(), s->state.config.hotkeys.region) << "registered";
    ASSERT_FALSE(s->state.config.hotkeys.region.empty());
    // Suspending drops the grab, which lets the other program take the chord; resuming then tries
    // to register it again and fails. Marking the chord as held without this round trip would
    // leave the existing registration working. The configured chord stays set throughout, so the
    // empty answer comes from the registration.
    hotkeys::set_suspended(*s->hotkeys, true, platform->now());
    manager->held.insert(hotkeys::parse_chord(s->state.config.hotkeys.region)->id());
    hotkeys::set_suspended(*s->hotkeys, false, platform->now());
    EXPECT_EQ(host.region_hotkey(), "") << "held by another program";
}

TEST_F(SettingsHotkeysTest, TheHotkeysRestWhileAChordIsRecordedAndComeBackAfter) {
    auto s = shell_with_hotkeys();
    // A copy, to compare with after the hotkeys have been released and grabbed again.
    const auto grabbed = manager->registered;
    ASSERT_FALSE(grabbed.empty());
    windows::open_settings(*s, SettingsPage::Hotkeys);
    auto& ws = windows::window_set(*s);
    frame(*s);
    EXPECT_FALSE(s->hotkeys->suspended);

    // The chord button starts a recording: the grabs go at once, so the chord's keys reach the window.
    ws.settings->state().recording_hotkey = hotkeys::HotkeyAction::window;
    // Suspending happens in this call, not in the next frame. The recording flag is set first
    // because the frame step goes by it: without the flag the next frame would resume the hotkeys
    // in the middle of a recording.
    ws.settings_host->chord_recording(true);
    EXPECT_TRUE(s->hotkeys->suspended);
    EXPECT_TRUE(manager->registered.empty());
    frame(*s);
    EXPECT_TRUE(s->hotkeys->suspended) << "still recording";

    // The recording ends: every grab comes back.
    ws.settings->state().recording_hotkey.reset();
    // Nobody calls chord_recording(false); the frame step sees that no recording is left and
    // resumes by itself.
    frame(*s);
    EXPECT_FALSE(s->hotkeys->suspended);
    EXPECT_EQ(manager->registered, grabbed);

    // Closing the window while it records brings them back too.
    ws.settings->state().recording_hotkey = hotkeys::HotkeyAction::window;
    ws.settings_host->chord_recording(true);
    // The recording flag goes with the window, so a closed window counts as not recording and the
    // hotkeys cannot stay suspended.
    ws.settings.reset();
    frame(*s);
    EXPECT_FALSE(s->hotkeys->suspended);
    EXPECT_EQ(manager->registered, grabbed);
}

TEST_F(SettingsHotkeysTest, AnOpenWindowFollowsTheProblemsAndItsCheckAgainIsAnswered) {
    auto s = shell_with_hotkeys();
    windows::open_settings(*s, SettingsPage::Hotkeys);
    auto& win = *windows::window_set(*s).settings;
    // The window takes its copy of the problems when it first draws, so without this frame the
    // list checked next would not be filled.
    frame(*s);
    ASSERT_EQ(win.state().hotkey_problems.size(), 1u) << "read when the window first draws";

    // The other program lets go; Check Again retries at once and answers.
    manager->held.clear();
    win.state().retry_pending = true;
    // The fixture's clock, set to a value that can be recognised in retry_answered_at below.
    seconds = 12.5;
    s->perform_action(cmd::RetryHotkeys{});
    EXPECT_TRUE(s->hotkey_problems.empty());
    EXPECT_TRUE(win.state().hotkey_problems.empty());
    EXPECT_FALSE(win.state().retry_pending);
    EXPECT_EQ(win.state().retry_answered_at, 12.5);

    // A problem that a frame's retry step finds (here: the hotkey facility lost) reaches the window
    // without answering anything.
    s->hotkey_problems = {"stale"};
    // Tells the shell that its list is out of date, so that the report builds a new one instead of
    // passing "stale" on.
    s->hotkeys->problems_changed = true;
    win.state().retry_pending = true;
    // False means that this report answers no Check Again: the window gets the new list, but its
    // pending retry stays pending.
    s->report_hotkey_problems(false);
    EXPECT_EQ(win.state().hotkey_problems, s->hotkey_problems);
    EXPECT_NE(win.state().hotkey_problems, (std::vector<std::string>{"stale"}));
    EXPECT_TRUE(win.state().retry_pending);
}

}  // namespace
}  // namespace qm::shell::test
