// The window's frame on the headless backend: keys, Escape, the search debounce, scheduled
// reloads, item actions mirrored at once, and the delete confirmation.
#include "app/history_ui/test_fixture.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "platform/shell/shell.hpp"
#include "platform/testing/fake_opener.hpp"

namespace qm::history_ui::test {
namespace {

using gui::Key;

struct FrameFixture : ::testing::Test {
    WindowHarness h;
    void SetUp() override {
        for (int64_t id = 7; id >= 1; --id) h.w.items.push_back(item(id, id <= 2 ? ItemKind::Video : ItemKind::Image));
        h.w.stats.total = 7;
        h.w.stats.recordings = 2;
        h.window_focus();
    }
    std::optional<std::size_t> selected_index() {
        for (std::size_t i = 0; i < h.w.items.size(); ++i)
            if (h.w.selected == h.w.items[i].id) return i;
        return std::nullopt;
    }
    std::optional<gui::Id> node(std::string_view label) {
        for (const auto& n : h.backend.passes().back().a11y_nodes)
            if (n.label == label) return n.id;
        return std::nullopt;
    }
};

TEST_F(FrameFixture, KeysMoveTheSelection) {
    ASSERT_EQ(h.w.columns, 3u) << "996 points of grid give three columns";
    struct Case {
        std::optional<std::size_t> from;
        Key key;
        std::size_t to;
    } cases[] = {
        {std::nullopt, Key::End, 0}, {std::nullopt, Key::ArrowDown, 0}, {0, Key::ArrowLeft, 0},
        {6, Key::ArrowRight, 6},     {1, Key::ArrowUp, 1},              {4, Key::ArrowUp, 1},
        {6, Key::ArrowDown, 6},      {4, Key::ArrowDown, 6},            {3, Key::ArrowDown, 6},
        {0, Key::ArrowDown, 3},      {2, Key::End, 6},                  {5, Key::Home, 0},
        {3, Key::ArrowRight, 4},
    };
    for (const auto& c : cases) {
        h.w.selected = c.from ? std::optional<int64_t>(h.w.items[*c.from].id) : std::nullopt;
        h.key(c.key);
        h.frame();
        EXPECT_EQ(selected_index(), c.to) << (c.from ? int(*c.from) : -1) << " key " << int(c.key);
    }
}

TEST_F(FrameFixture, EnterDeleteAndCopy) {
    h.w.selected = 2;  // a recording
    h.key(Key::Enter);
    h.frame();
    h.w.selected = 7;
    h.key(Key::Enter);
    h.frame();
    h.key(Key::C, {.ctrl = true});
    h.frame();
    h.key(Key::Comma, {.ctrl = true});
    h.frame();
    EXPECT_EQ(h.host.lines(), (std::vector<std::string>{"OpenItem 2", "EditItem 7", "CopyItemImage 7", "OpenSettings"}));
    h.key(Key::Delete);
    h.frame();
    EXPECT_EQ(h.w.pending_delete, 7);
    EXPECT_TRUE(h.host.lines().empty());
}

// A held key acts on the selected item once: a held Enter opens it once, the Enter that confirms
// a deletion opens nothing with its repeats, and the Enter that opens the confirmation does not
// answer it with its repeats; a held Ctrl+C copies once.
TEST_F(FrameFixture, AHeldKeyActsOnTheSelectionOnce) {
    const auto hold = [&](Key k, gui::Modifiers m = {}) {
        h.window().push(gui::InputEvent::key_event(k, true, m));
        h.frame();
        for (int i = 0; i < 5; ++i) {
            h.window().push(gui::InputEvent::key_event(k, true, m, true));
            h.frame();
        }
        h.window().push(gui::InputEvent::key_event(k, false, m));
        h.frame();
    };
    h.w.selected = 2;  // a recording
    hold(Key::Enter);
    h.w.selected = 7;
    hold(Key::C, {.ctrl = true});
    EXPECT_EQ(h.host.lines(), (std::vector<std::string>{"OpenItem 2", "CopyItemImage 7"}));
    h.key(Key::Delete);
    h.frame();
    h.frame();
    ASSERT_EQ(h.w.pending_delete, 7);
    hold(Key::Enter);
    EXPECT_FALSE(h.w.pending_delete);
    EXPECT_EQ(h.host.lines(), std::vector<std::string>{"DeleteItem 7"});
    EXPECT_EQ(h.w.selected, 6) << "the next item, left unopened";
    // A held Enter on a focused Delete button opens the confirmation, which its repeats leave
    // open: a deletion needs a new press.
    h.frame();
    const auto del = node("Delete\xE2\x80\xA6");
    ASSERT_TRUE(del);
    h.window().push(gui::InputEvent::a11y_action(*del, gui::A11yAction::Focus));
    h.frame();
    h.frame();
    hold(Key::Enter);
    EXPECT_EQ(h.w.pending_delete, 6);
    EXPECT_TRUE(h.host.lines().empty());
}

TEST_F(FrameFixture, EnterOnAFocusedControlActsOnceThere) {
    h.w.selected = 2;
    h.frame();
    const auto retention = node("Keeping everything. 0 B used.");
    ASSERT_TRUE(retention);
    h.window().push(gui::InputEvent::a11y_action(*retention, gui::A11yAction::Focus));
    h.frame();
    h.key(Key::Enter);
    h.frame();
    h.frame();
    EXPECT_EQ(h.host.lines(), std::vector<std::string>{"OpenSettingsAt History"});
}

// While a control holds the keyboard focus that Tab or an assistive technology gave it (a
// sidebar row, a tile, a link), the window's keys are the control's: Escape only drops the
// focus and keeps the window, and Delete, Ctrl+C and the movement keys leave the selection and
// open nothing.
TEST_F(FrameFixture, KeysOnAFocusedControlAreTheControls) {
    h.frame();
    const auto focused = [&]() -> std::optional<std::string> {
        for (const auto& n : h.backend.passes().back().a11y_nodes)
            if (n.state.focused) return n.label;
        return std::nullopt;
    };
    const auto tile = [&]() -> std::optional<gui::Id> {
        for (const auto& n : h.backend.passes().back().a11y_nodes)
            if (n.role == gui::Role::ListItem && n.label.find(" by ") != std::string::npos) return n.id;
        return std::nullopt;
    };
    struct Press {
        Key key;
        gui::Modifiers mods;
    } presses[] = {{Key::Escape, {}},     {Key::Delete, {}}, {Key::C, {.ctrl = true}}, {Key::ArrowRight, {}},
                   {Key::ArrowDown, {}}, {Key::Home, {}},   {Key::End, {}}};
    for (const char* target : {"All Captures", "tile", "Keeping everything. 0 B used."}) {
        for (const Press& p : presses) {
            SCOPED_TRACE(::testing::Message() << target << ", key " << int(p.key));
            h.w.selected = 5;
            const auto id = std::string_view(target) == "tile" ? tile() : node(target);
            ASSERT_TRUE(id);
            h.window().push(gui::InputEvent::a11y_action(*id, gui::A11yAction::Focus));
            h.frame();
            h.frame();
            ASSERT_TRUE(focused());
            h.key(p.key, p.mods);
            EXPECT_FALSE(h.frame()) << "the window stays open";
            EXPECT_EQ(h.w.selected, 5);
            EXPECT_FALSE(h.w.pending_delete);
            EXPECT_TRUE(h.host.lines().empty());
            if (p.key == Key::Escape) {
                EXPECT_EQ(focused(), std::nullopt) << "Escape drops the focus";
            }
            h.key(Key::Escape);  // drops any focus left for the next case
            h.frame();
        }
    }
    // Without a focus the same keys are the window's again.
    h.key(Key::Delete);
    h.frame();
    EXPECT_EQ(h.w.pending_delete, 5);
}

// Tab in the delete confirmation walks its two buttons and never the window behind it: Enter
// then answers with the focused button (Cancel first), not with the confirmation's own Enter.
TEST_F(FrameFixture, TabStaysInTheDeleteConfirmation) {
    h.w.selected = 5;
    h.frame();
    h.key(Key::Delete);
    h.frame();
    h.frame();
    ASSERT_EQ(h.w.pending_delete, 5);
    std::vector<std::string> walk;
    for (int i = 0; i < 3; ++i) {
        h.key(Key::Tab);
        h.frame();
        for (const auto& n : h.backend.passes().back().a11y_nodes)
            if (n.state.focused) walk.push_back(n.label);
    }
    EXPECT_EQ(walk, (std::vector<std::string>{"Cancel", "Delete", "Cancel"}));
    h.key(Key::Enter);
    h.frame();
    EXPECT_FALSE(h.w.pending_delete);
    EXPECT_TRUE(h.host.lines().empty()) << "cancelled, nothing deleted";
}

TEST_F(FrameFixture, EscapeRules) {
    h.w.selected = 5;
    h.key(Key::Escape);
    EXPECT_FALSE(h.frame());
    EXPECT_FALSE(h.w.selected) << "the selection goes first";
    h.w.search_input = "abc";
    h.key(Key::Escape);
    EXPECT_FALSE(h.frame());
    EXPECT_EQ(h.w.search_input, "") << "then the search text";
    ASSERT_TRUE(h.w.pending_search);
    h.key(Key::Escape);
    EXPECT_TRUE(h.frame()) << "an idle window closes";

    // Typing into an empty field: Escape does nothing.
    h.w.focus_search = true;
    h.frame();
    h.frame();
    ASSERT_TRUE(h.w.typing);
    h.key(Key::Escape);
    EXPECT_FALSE(h.frame());
}

TEST_F(FrameFixture, QuickTypingReloadsOnce) {
    h.key(Key::F, {.ctrl = true});
    h.frame();
    h.frame();
    ASSERT_TRUE(h.w.typing);
    const uint64_t loads = h.w.loads;
    h.type("a");
    h.frame(0.05);
    EXPECT_EQ(h.w.search_input, "a");
    h.type("b");
    h.frame(0.05);
    EXPECT_EQ(h.w.search_input, "ab");
    h.frame(0.1);
    EXPECT_EQ(h.w.loads, loads) << "the text rests less than 150 ms";
    for (int i = 0; i < 5; ++i) h.frame(0.05);
    EXPECT_EQ(h.w.loads, loads + 1);
    EXPECT_EQ(h.w.search_text, "ab");
    // Typed and deleted again within the debounce: the applied text is unchanged, no reload.
    h.type("c");
    h.frame(0.03);
    h.key(Key::Backspace);
    h.frame(0.03);
    for (int i = 0; i < 6; ++i) h.frame(0.05);
    EXPECT_EQ(h.w.loads, loads + 1);
}

TEST_F(FrameFixture, StarMirroredAndReloadScheduled) {
    apply_item_action(h.w, ChosenAction{ItemAction::Star, 5}, 5, true, h.host.commands, h.host.clock);
    EXPECT_TRUE(h.w.items[2].starred);
    EXPECT_EQ(h.w.stats.starred, 1);
    EXPECT_EQ(h.w.selected, 5);
    EXPECT_EQ(h.host.lines(), std::vector<std::string>{"StarItem 5 true"});
    apply_item_action(h.w, ChosenAction{ItemAction::Star, 5}, std::nullopt, true, h.host.commands, h.host.clock);
    apply_item_action(h.w, ChosenAction{ItemAction::Star, 5}, std::nullopt, true, h.host.commands, h.host.clock);
    h.w.stats.starred = 0;
    apply_item_action(h.w, ChosenAction{ItemAction::Star, 5}, std::nullopt, true, h.host.commands, h.host.clock);
    EXPECT_EQ(h.w.stats.starred, 0) << "never below 0";
    const uint64_t loads = h.w.loads;
    h.frame(0.6);
    EXPECT_EQ(h.w.loads, loads);
    h.frame(0.15);
    EXPECT_EQ(h.w.loads, loads + 1) << "the reload 700 ms after the star";
    // Recordings refuse image actions; copy text needs stored text and an engine.
    h.host.lines();
    HistoryItem& img = h.w.items[0];
    img.ocr_text = "  ";
    for (auto a : {ItemAction::Edit, ItemAction::Pin, ItemAction::AddToCanvas, ItemAction::CopyImage, ItemAction::CopyText})
        apply_item_action(h.w, ChosenAction{a, 1}, std::nullopt, true, h.host.commands, h.host.clock);
    apply_item_action(h.w, ChosenAction{ItemAction::CopyText, 7}, std::nullopt, true, h.host.commands, h.host.clock);
    img.ocr_text = "Total";
    apply_item_action(h.w, ChosenAction{ItemAction::CopyText, 7}, std::nullopt, false, h.host.commands, h.host.clock);
    apply_item_action(h.w, ChosenAction{ItemAction::CopyText, 7}, std::nullopt, true, h.host.commands, h.host.clock);
    apply_item_action(h.w, ChosenAction{ItemAction::Reveal, 1}, std::nullopt, true, h.host.commands, h.host.clock);
    apply_item_action(h.w, ChosenAction{ItemAction::Open, 99}, std::nullopt, true, h.host.commands, h.host.clock);
    EXPECT_EQ(h.host.lines(), (std::vector<std::string>{"CopyItemText 7", "RevealItem 1"}));
}

TEST_F(FrameFixture, DeleteConfirmation) {
    h.w.items[4].starred = true;  // id 3
    h.w.stats.starred = 1;
    // The Enter in the frame that opens the confirmation does not confirm it.
    h.w.selected = 3;
    apply_item_action(h.w, ChosenAction{ItemAction::Delete, 3}, std::nullopt, true, h.host.commands, h.host.clock);
    h.key(Key::Enter);
    h.frame();
    EXPECT_EQ(h.w.pending_delete, 3);
    EXPECT_TRUE(h.host.lines().empty());
    ASSERT_TRUE(node("It is starred. The file moves to the Trash. Enter deletes, Esc keeps it."));
    // Ctrl+, does nothing while it is open.
    h.key(Key::Comma, {.ctrl = true});
    h.frame();
    EXPECT_EQ(h.w.selected, 3);
    EXPECT_TRUE(h.host.lines().empty());
    h.key(Key::Enter);
    h.frame();
    EXPECT_EQ(h.host.lines(), std::vector<std::string>{"DeleteItem 3"});
    EXPECT_FALSE(h.w.pending_delete);
    EXPECT_EQ(h.w.items.size(), 6u);
    EXPECT_EQ(h.w.stats.total, 6);
    EXPECT_EQ(h.w.stats.starred, 0);
    EXPECT_EQ(h.w.selected, 2) << "the item now at the deleted one's place";
    const uint64_t loads = h.w.loads;
    h.frame(0.51);
    EXPECT_EQ(h.w.loads, loads + 1) << "the reload 500 ms after";

    // Escape cancels and leaves the window open; so does a click on the backdrop.
    h.w.selected = 1;
    h.key(Key::Delete);
    h.frame();
    h.key(Key::ArrowLeft);  // the window's arrows are off
    h.frame();
    EXPECT_EQ(h.w.selected, 1);
    h.key(Key::Escape);
    EXPECT_FALSE(h.frame());
    EXPECT_FALSE(h.w.pending_delete);
    h.key(Key::Delete);
    h.frame();
    h.window().click({20, 20});
    h.frame();
    EXPECT_FALSE(h.w.pending_delete);
    EXPECT_TRUE(h.host.lines().empty());

    // With the focus on Cancel, Enter cancels.
    h.key(Key::Delete);
    h.frame();
    const auto cancel = node("Cancel");
    ASSERT_TRUE(cancel);
    h.window().push(gui::InputEvent::a11y_action(*cancel, gui::A11yAction::Focus));
    h.frame();
    h.key(Key::Enter);
    h.frame();
    EXPECT_FALSE(h.w.pending_delete);
    EXPECT_TRUE(h.host.lines().empty());
    EXPECT_EQ(h.w.items.size(), 6u);

    // Deleting the last item selects the new last; the only item leaves nothing selected.
    h.w.selected = 1;
    h.key(Key::Delete);
    h.frame();
    h.key(Key::Enter);
    h.frame();
    EXPECT_EQ(h.w.selected, 2);
    EXPECT_EQ(h.w.stats.recordings, 1);
    h.w.items.resize(1);
    h.w.selected = h.w.items[0].id;
    h.key(Key::Delete);
    h.frame();
    h.key(Key::Enter);
    h.frame();
    EXPECT_FALSE(h.w.selected);
    // The pending item leaves the list: the confirmation closes silently.
    h.w.items = {item(40), item(41)};
    h.w.selected = 40;
    h.key(Key::Delete);
    h.frame();
    h.w.items.erase(h.w.items.begin());
    h.frame();
    EXPECT_FALSE(h.w.pending_delete);
}

TEST_F(FrameFixture, SidebarRequests) {
    h.w.facets = {{"chrome.exe", 2}};
    h.frame();
    const auto starred = node("Starred");
    ASSERT_TRUE(starred);
    h.window().push(gui::InputEvent::a11y_action(*starred, gui::A11yAction::Click));
    const uint64_t loads = h.w.loads;
    h.frame();
    h.frame();
    EXPECT_EQ(h.w.nav, HistoryNav::starred());
    EXPECT_EQ(h.w.loads, loads + 1);
    h.window().push(gui::InputEvent::a11y_action(*node("Starred"), gui::A11yAction::Click));
    h.frame();
    h.frame();
    EXPECT_EQ(h.w.loads, loads + 1) << "the entry already selected does not reload";
    h.window().push(gui::InputEvent::a11y_action(*node("Chrome"), gui::A11yAction::Click));
    h.frame();
    EXPECT_EQ(h.w.nav, HistoryNav::for_app("chrome.exe"));
    h.window().push(gui::InputEvent::a11y_action(*node("Keeping everything. 0 B used."), gui::A11yAction::Click));
    h.frame();
    h.window().push(gui::InputEvent::a11y_action(*node("Open Folder"), gui::A11yAction::Click));
    h.frame();
    EXPECT_EQ(h.host.lines(), std::vector<std::string>{"OpenSettingsAt History"});
    EXPECT_EQ(h.host.opened.size(), 0u) << "no store, no folder";
}

// The folder's open runs off the window's thread: the window goes on while the desktop's opener
// has not answered (it may run the file manager in the foreground), and the opener's failure then
// shows the folder notice.
TEST_F(FrameFixture, TheFolderOpensOffTheWindowsThreadAndItsFailureIsANotice) {
    qm::testing::TempDir dir;
    auto store = HistoryStore::open(dir.path());
    ASSERT_TRUE(store);
    h.host.current = *store;
    h.host.opener = [](const fs::path& folder) { return system::shell_open(folder.string()); };
    qm::testing::FakeOpener opener(qm::testing::FakeOpener::until_released(3));
    h.frame();
    h.window().push(gui::InputEvent::a11y_action(*node("Open Folder"), gui::A11yAction::Click));
    h.frame();
    h.frame();
    EXPECT_EQ(opener.wait_log(), (*store)->root().string() + "\n");
    EXPECT_FALSE(opener.ended()) << "a frame waited for the opener";
    EXPECT_TRUE(h.host.lines().empty());
    opener.release();
    std::optional<cmd::Notify> shown;
    for (int i = 0; i < 500 && !shown; ++i) {
        h.frame();
        for (const ShellCommand& c : h.host.commands)
            if (const auto* n = std::get_if<cmd::Notify>(&c)) shown = *n;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Could Not Open Folder");
    EXPECT_EQ(shown->body.rfind("The history folder could not be opened. Check it in Settings > History.", 0), 0u)
        << shown->body;
    EXPECT_TRUE(shown->error);
}

TEST_F(FrameFixture, NextPageOnceWhileAReloadIsPending) {
    h.w.has_more = true;
    const uint64_t limit = h.w.limit;
    h.frame();
    EXPECT_EQ(h.w.limit, limit + kPageSize);
    EXPECT_TRUE(h.w.reload);
    h.frame();  // the reload runs (no store: the list stays), and the end is in view again
    EXPECT_EQ(h.w.limit, limit + 2 * kPageSize);
}

}  // namespace
}  // namespace qm::history_ui::test

namespace qm::history_ui::test {
namespace {

// An empty library shows the animated logo, kept moving by a repaint every 33 ms, once its
// first frame exists.
TEST(FirstRun, TheLogoAnimates) {
    WindowHarness h;
    h.window_focus();
    const auto logo_repaint = [&] {
        std::vector<gui::RepaintCause> causes;
        h.ctx.repaint_handle()->take_due(h.now + 0.034, causes);
        return std::any_of(causes.begin(), causes.end(),
                           [](const gui::RepaintCause& c) { return std::string_view(c.label) == "history logo"; });
    };
    if (!logo_anim::animations_enabled()) {
        h.frame();
        EXPECT_FALSE(logo_repaint());
        GTEST_SKIP() << "the desktop turns animations off";
    }
    // The logo's frames are made on the player's own threads.
    EXPECT_TRUE(qm::testing::wait_for([&] {
        h.frame();
        return logo_repaint();
    }));
    h.frame();
    std::vector<gui::RepaintCause> causes;
    h.ctx.repaint_handle()->take_due(h.now + 0.030, causes);
    EXPECT_TRUE(std::none_of(causes.begin(), causes.end(),
                             [](const gui::RepaintCause& c) { return std::string_view(c.label) == "history logo"; }))
        << "not before 33 ms";
}

}  // namespace
}  // namespace qm::history_ui::test
