// The pages on the headless backend: choice boxes, a slider drag committed on release, Escape
// committing before it closes, chord recording, the History page's workers (totals, retention
// preview, folder picker with a stub dialog), detailed logging, and the pages' rules as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/hotkeys/hotkeys.hpp"
#include "app/settings_ui/controls.hpp"
#include "app/settings_ui/hotkey_rows.hpp"
#include "app/settings_ui/pages.hpp"
#include "app/settings_ui/window_fixture.hpp"
#include "app/settings_ui/workers.hpp"
#include "core/config/folders.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/fake_opener.hpp"

namespace qm::settings_ui {
namespace {

using gui::Role;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- controls and the frame ----

TEST_F(WindowTest, ACustomFrameRateShowsCustomUntilAPresetIsPicked) {
    host.cfg.recording.fps = 50;
    window.show_page(SettingsPage::Recording);
    frames(3);
    ASSERT_TRUE(click_on("Custom", Role::ComboBox));
    frames(4);  // a list finds its place a frame after it opens
    // The open list offers the presets only, none selected.
    for (std::string_view text : {"30 FPS", "60 FPS", "120 FPS"}) {
        const gui::A11yNode* n = node(text);
        ASSERT_NE(n, nullptr) << text;
        EXPECT_FALSE(n->state.selected.value_or(false)) << text;
    }
    // The repeats of an Enter held since it opened the list leave the list open.
    for (int i = 0; i < 3; ++i) native().push(gui::InputEvent::key_event(gui::Key::Enter, true, {}, true));
    native().push(gui::InputEvent::key_event(gui::Key::Enter, false));
    frames(3);
    ASSERT_NE(node("60 FPS"), nullptr) << "the list closed on Enter's repeats";
    ASSERT_TRUE(click_on("60 FPS", Role::ListItem));
    frames(3);
    EXPECT_EQ(host.cfg.recording.fps, 60u);
    EXPECT_EQ(host.changes, 1);
    EXPECT_NE(centre_of("60 FPS", Role::ComboBox), std::nullopt);
}

// A choice box that Tab focused opens its list on Enter or Space, the key that opened it picking
// nothing; Escape then closes the list and leaves the window open, and the arrows and Enter pick
// a row from the keyboard.
TEST_F(WindowTest, AFocusedChoiceBoxOpensFromTheKeyboard) {
    frames(2);
    native().push(gui::InputEvent::focus(true));
    const auto focused = [&]() -> const gui::A11yNode* {
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.state.focused) return &n;
        return nullptr;
    };
    // Tab to the sidebar's last control, then past the page's first row (a switch) to the
    // theme's choice box.
    const auto focus_theme = [&] {
        for (int i = 0; i < 30 && !(focused() && focused()->label == "Open History"); ++i) {
            tap(gui::Key::Tab);
            frames(2);
        }
        ASSERT_TRUE(focused() && focused()->label == "Open History");
        for (int i = 0; i < 2; ++i) {
            tap(gui::Key::Tab);
            frames(2);
        }
    };
    for (gui::Key key : {gui::Key::Enter, gui::Key::Space}) {
        focus_theme();
        tap(key);
        frames(4);
        ASSERT_NE(node("Dark"), nullptr) << "the list did not open on " << (key == gui::Key::Enter ? "Enter" : "Space");
        tap(gui::Key::Escape);
        EXPECT_FALSE(frames(3)) << "Escape in the open list";
        EXPECT_EQ(node("Dark"), nullptr) << "Escape left the list open";
    }
    EXPECT_EQ(host.changes, 0);
    focus_theme();
    tap(gui::Key::Enter);
    frames(4);
    tap(gui::Key::ArrowDown);
    frames(2);
    tap(gui::Key::Enter);
    frames(4);
    EXPECT_EQ(node("Light"), nullptr) << "the pick closed the list";
    EXPECT_EQ(host.cfg.general.theme, "dark");
    EXPECT_EQ(host.changes, 1);
}

TEST_F(WindowTest, ASliderDragCommitsOnceOnRelease) {
    window.show_page(SettingsPage::Editor);
    frames(3);
    const gui::A11yNode* slider = nullptr;
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.role == Role::Slider && !slider) slider = &n;  // stroke width, 1 to 24
    ASSERT_NE(slider, nullptr);
    const float y = slider->rect.y + slider->rect.h / 2, x0 = slider->rect.x + 20;
    native().push(gui::InputEvent::moved({x0, y}));
    frame();
    native().push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, {x0, y}));
    frame();
    for (int i = 1; i <= 5; ++i) {
        native().push(gui::InputEvent::moved({x0 + 20.0f * i, y}));
        frame();
    }
    EXPECT_NE(host.cfg.editor.stroke_width, 4.0f);
    EXPECT_EQ(host.changes, 0);  // held: still pending
    native().push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, {x0 + 100, y}));
    frames(3);
    EXPECT_EQ(host.changes, 1);
}

TEST_F(WindowTest, EscapeOnAnEmptySearchCommitsAPendingChangeThenCloses) {
    frames(3);
    const auto sw = switch_of("Copy to Clipboard");
    ASSERT_TRUE(sw);
    // The secondary button stays down, so the change made by the click stays pending.
    native().push(gui::InputEvent::button_event(gui::PointerButton::Secondary, true, {600, 700}));
    frame();
    native().click(*sw);
    frames(2);
    EXPECT_FALSE(host.cfg.general.copy_to_clipboard);
    EXPECT_EQ(host.changes, 0);
    EXPECT_TRUE(window.changes_pending());
    tap(gui::Key::Escape);
    EXPECT_TRUE(frames(2));
    EXPECT_EQ(host.changes, 1);
}

// Ctrl+F takes what is typed right after it into the search box. The clear button, clicked or
// activated from the keyboard, empties the search and hands the keyboard back to the search box:
// what is typed next is the new search.
TEST_F(WindowTest, TheClearButtonEmptiesTheSearch) {
    frames(2);
    native().push(gui::InputEvent::focus(true));
    for (const bool by_keyboard : {false, true}) {
        SCOPED_TRACE(by_keyboard ? "Tab and Enter" : "a click");
        tap(gui::Key::F, {.ctrl = true});
        type("cursor");
        frames(3);
        ASSERT_EQ(window.search_text(), "cursor");
        if (by_keyboard) {
            tap(gui::Key::Tab);
            frames(2);
            tap(gui::Key::Enter);
        } else {
            ASSERT_TRUE(click_on("Clear Search", Role::Button));
        }
        frames(3);
        EXPECT_EQ(window.search_text(), "");
        type("pin");
        frames(3);
        EXPECT_EQ(window.search_text(), "pin");
        tap(gui::Key::Escape);
        frames(3);
    }
}

TEST_F(WindowTest, TheSidebarLinkAsksForHistory) {
    frames(2);
    ASSERT_TRUE(click_on("Open History", Role::Link));
    frames(2);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::OpenHistory>(host.commands[0]));
}

TEST_F(WindowTest, PrivacyHistoryRowSwitchesToTheHistoryPage) {
    window.show_page(SettingsPage::Privacy);
    frames(2);
    ASSERT_TRUE(click_on("Open Folder", Role::Button));
    frames(2);
    EXPECT_EQ(window.page(), SettingsPage::History);
}

TEST_F(WindowTest, PrivacyChecksNowAndOffersAKnownUpdate) {
    host.cfg.privacy.check_for_updates = true;
    host.update = {UpdateStatus::Kind::Available, true, 0, "v2.0.0"};
    window.show_page(SettingsPage::Privacy);
    frames(2);
    EXPECT_NE(node(l10n::tr("settings.privacy.card.body")), nullptr);
    EXPECT_EQ(node(l10n::tr("settings.privacy.card.body_store")), nullptr);
    ASSERT_TRUE(click_on("Check Now", Role::Button));
    frames(2);
    ASSERT_TRUE(click_on("Update Now", Role::Button));
    frames(2);
    ASSERT_EQ(host.commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<cmd::CheckForUpdates>(host.commands[0]));
    EXPECT_TRUE(std::holds_alternative<cmd::InstallUpdate>(host.commands[1]));
    EXPECT_NE(node("Checking for updates."), nullptr);
    frames(45);  // the requested text falls back after 4 s
    EXPECT_EQ(node("Checking for updates."), nullptr);
    EXPECT_NE(node(l10n::tr("settings.privacy.never_checked")), nullptr);
}

// A copy the package manager installed gets its updates from there: the Privacy page shows no
// update rows, and both privacy texts say where updates come from.
TEST_F(WindowTest, APackagedCopySaysThePackageManagerHandlesUpdates) {
    host.cfg.privacy.check_for_updates = true;
    host.update = {UpdateStatus::Kind::Available, true, 0, "v2.0.0"};
    host.is_packaged = true;
    window.show_page(SettingsPage::Privacy);
    frames(2);
    EXPECT_EQ(node(l10n::tr("settings.privacy.updates")), nullptr);
    EXPECT_EQ(node("Check Now"), nullptr);
    EXPECT_EQ(node("Update Now"), nullptr);
    EXPECT_NE(node(l10n::tr("settings.privacy.clipboard_history")), nullptr);
    EXPECT_NE(node("No uploads, accounts or telemetry. The system's package manager handles updates."), nullptr);
    EXPECT_EQ(node(l10n::tr("settings.privacy.card.body")), nullptr);
    window.show_page(SettingsPage::About);
    frames(2);
    EXPECT_NE(node("No uploads, accounts, telemetry or network requests. The system's package manager handles updates."),
              nullptr);
    EXPECT_EQ(node(l10n::tr("settings.about.privacy.desc")), nullptr);
}

TEST_F(WindowTest, HelpListsTheBoundHotkeysAndLeadsToTheHotkeysPage) {
    host.cfg.hotkeys.ocr.clear();
    window.show_page(SettingsPage::Help);
    frames(2);
    EXPECT_NE(node("Ctrl+Alt+S"), nullptr);  // scrolling capture's value
    EXPECT_EQ(node("Ctrl+Alt+T"), nullptr);  // ocr, unbound: no row
    // The capture overlay's shortcut groups follow, with their rows.
    for (const char* key : {"overlay.keys.group.select", "overlay.keys.group.tools", "overlay.keys.group.finish",
                            "overlay.keys.add_region", "overlay.keys.save_as_editing"})
        EXPECT_NE(node(l10n::tr(key)), nullptr) << key;
    EXPECT_NE(node("Ctrl+Shift+S"), nullptr);
    ASSERT_TRUE(click_on("Change Hotkeys", Role::Button));
    frames(2);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(std::get<cmd::OpenSettingsAt>(host.commands[0]).page, qm::SettingsPage::Hotkeys);
}

TEST_F(WindowTest, ThePatternIsStoredTrimmedWhenTheFieldIsLeftAndBlankMeansTheDefault) {
    window.show_page(SettingsPage::Capture);
    frame();
    native().push(gui::InputEvent::focus(true));
    frames(2);
    const auto badge = centre_of(l10n::tr("settings.capture.pattern.tokens_name"));
    ASSERT_TRUE(badge);
    PtF field{badge->x - 150, badge->y};  // the edit stands left of the badge
    auto select_all = [&] {
        tap(gui::Key::A, {.ctrl = true});
        frame();
    };
    native().click(field);
    frames(2);
    select_all();
    type("  shot_{app}  ");
    frames(2);
    EXPECT_EQ(host.cfg.capture.filename_pattern, config::Capture{}.filename_pattern);  // not while typing
    tap(gui::Key::Enter);
    frames(3);
    EXPECT_EQ(host.cfg.capture.filename_pattern, "shot_{app}");
    EXPECT_NE(node(l10n::fill_placeholders(l10n::tr("settings.capture.pattern.desc"), {{"preview", "shot_firefox.png"}})),
              nullptr);
    // A pattern of any length is kept whole, and Unicode white space (a no-break and an
    // ideographic space here) is trimmed as ASCII blanks are.
    native().click(field);
    frames(2);
    select_all();
    const std::string long_pattern(600, 'p');
    type(long_pattern);
    for (char32_t c : {U'\u00A0', U'\u3000'}) native().push(gui::InputEvent::text(c));
    frames(2);
    tap(gui::Key::Enter);
    frames(3);
    EXPECT_EQ(host.cfg.capture.filename_pattern, long_pattern);
    // The preview of the long pattern wraps over lines, and the row's controls move down with it.
    const auto moved = centre_of(l10n::tr("settings.capture.pattern.tokens_name"));
    ASSERT_TRUE(moved);
    field = {moved->x - 150, moved->y};
    native().click(field);
    frames(2);
    select_all();
    tap(gui::Key::Delete);
    frames(2);
    native().click({field.x - 300, field.y + 200});  // elsewhere: the field is left
    frames(3);
    EXPECT_EQ(host.cfg.capture.filename_pattern, config::Capture{}.filename_pattern);
}

TEST_F(WindowTest, PickingALanguageSwitchesTheInterfaceAtOnce) {
    frames(3);
    ASSERT_TRUE(click_on("System Default", Role::ComboBox));  // the theme box comes first
    frames(4);
    EXPECT_EQ(node("Pseudo"), nullptr);
    tap(gui::Key::Escape);
    frames(3);
    const gui::A11yNode* language = nullptr;
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.role == Role::ComboBox && n.label == "System Default") language = &n;  // the last: the language box
    ASSERT_NE(language, nullptr);
    native().click({language->rect.x + 20, language->rect.y + 10});
    frames(4);
    ASSERT_TRUE(click_on("Español", Role::ListItem));
    frames(3);
    EXPECT_EQ(host.cfg.general.language, "es");
    EXPECT_EQ(node("Hotkeys"), nullptr);  // the sidebar speaks Spanish from the next frame
    l10n::set_language("en");
}

// ---- Hotkeys ----

TEST_F(WindowTest, AChordButtonRecordsTheNextChord) {
    window.show_page(SettingsPage::Hotkeys);
    frames(2);
    ASSERT_TRUE(click_on("Ctrl+Alt+S", Role::Button));  // scrolling capture
    frames(2);
    ASSERT_EQ(window.state().recording_hotkey, hotkeys::HotkeyAction::scrolling);
    EXPECT_EQ(host.recording_calls, std::vector<bool>{true});
    native().push(gui::InputEvent::key_event(gui::Key::X, true, {.alt = true, .ctrl = true}));
    native().push(gui::InputEvent::key_event(gui::Key::X, false, {.alt = true, .ctrl = true}));
    frames(3);
    EXPECT_EQ(host.cfg.hotkeys.scrolling, "Control+Alt+KeyX");
    EXPECT_FALSE(window.state().recording_hotkey.has_value());
    EXPECT_EQ(host.recording_calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.changes, 1);
}

// While a chord is recorded Tab stays with the chord button, as the arrows and Escape do: the
// focus goes nowhere else and no text field starts an edit, so that what is typed next does not
// land in the search box (which would end the recording).
TEST_F(WindowTest, TabStaysWithTheChordBeingRecorded) {
    window.show_page(SettingsPage::Hotkeys);
    frames(2);
    native().push(gui::InputEvent::focus(true));
    ASSERT_TRUE(click_on("Ctrl+Alt+S", Role::Button));
    frames(2);
    ASSERT_TRUE(window.state().recording_hotkey.has_value());
    for (const gui::Modifiers m : {gui::Modifiers{}, gui::Modifiers{.shift = true}}) {
        tap(gui::Key::Tab, m);
        frames(3);
        type("a");
        frames(3);
        EXPECT_EQ(window.search_text(), "");
        ASSERT_TRUE(window.state().recording_hotkey.has_value());
    }
    native().push(gui::InputEvent::key_event(gui::Key::X, true, {.alt = true, .ctrl = true}));
    native().push(gui::InputEvent::key_event(gui::Key::X, false, {.alt = true, .ctrl = true}));
    frames(3);
    EXPECT_EQ(host.cfg.hotkeys.scrolling, "Control+Alt+KeyX");
}

TEST_F(WindowTest, LeavingTheHotkeysPageEndsARecordingWithoutAChange) {
    window.show_page(SettingsPage::Hotkeys);
    frames(2);
    ASSERT_TRUE(click_on("Ctrl+Alt+S", Role::Button));
    frames(2);
    ASSERT_TRUE(window.state().recording_hotkey.has_value());
    ASSERT_TRUE(click_on("General", Role::Tab));
    frames(2);
    EXPECT_FALSE(window.state().recording_hotkey.has_value());
    EXPECT_EQ(host.cfg.hotkeys.scrolling, config::Hotkeys{}.scrolling);
    EXPECT_EQ(host.changes, 0);
}

TEST(HotkeyRows, ProblemBoxAndRowNotes) {
    l10n::set_language("en");
    using hotkeys::FailedHotkey;
    using hotkeys::HotkeyAction;
    auto held = [](std::string display, HotkeyAction a) {
        FailedHotkey f;
        f.display = std::move(display);
        f.action = a;
        f.held_by_other = true;
        return hotkeys::problem_text(f);
    };
    const std::string a = held("Ctrl+Alt+S", HotkeyAction::scrolling), b = held("Ctrl+Alt+T", HotkeyAction::ocr);
    const std::string invalid = hotkeys::invalid_text("Control+Nope", HotkeyAction::region);
    // Two held by other programs: one counting line, then the rest.
    EXPECT_EQ(problem_box_text({a, invalid, b}),
              l10n::fill_placeholders(l10n::tr("settings.hotkeys.in_use_many"), {{"n", 2}}) + "\n" + invalid);
    // One: every text as it is.
    EXPECT_EQ(problem_box_text({a, invalid}), a + "\n" + invalid);
    EXPECT_EQ(retry_status_key({a}), "settings.hotkeys.still_in_use");
    EXPECT_EQ(retry_status_key({invalid}), std::nullopt);

    config::Hotkeys keys;  // scrolling is Control+Alt+KeyS
    EXPECT_EQ(row_note_key(keys, HotkeyAction::scrolling, {a}, false), "shell.hotkey.row.in_use");
    EXPECT_EQ(row_note_key(keys, HotkeyAction::ocr, {a}, false), std::nullopt);
    // A chord naming a longer key is not this one: "Ctrl+Alt+S" does not name "Ctrl+Alt+Space".
    EXPECT_FALSE(problem_names_chord("Ctrl+Alt+Space (Region) is taken", "Control+Alt+KeyS"));
    EXPECT_TRUE(problem_names_chord("ctrl+alt+s (x)", "Control+Alt+KeyS"));
    EXPECT_TRUE(problem_names_chord("Control+Alt+KeyS", "Control+Alt+KeyS"));
    EXPECT_FALSE(problem_names_chord("Ctrl+Alt+Sé", "Control+Alt+KeyS"));
}

TEST(HotkeyRows, PrintScreenNoteAndReset) {
    config::Hotkeys keys;
    EXPECT_TRUE(printscreen_bound(keys));
    for (const auto& a : hotkeys::actions()) chord_of(keys, a.action).clear();
    EXPECT_FALSE(printscreen_bound(keys));
    keys.ocr = "Control+Shift+printscreen";
    EXPECT_TRUE(printscreen_bound(keys));
    keys.replace_snipping_tool = true;
    keys.take_over_printscreen = false;
    reset_chords(keys);
    EXPECT_EQ(keys.region, config::Hotkeys{}.region);
    EXPECT_EQ(keys.ocr, config::Hotkeys{}.ocr);
    EXPECT_TRUE(keys.replace_snipping_tool);
    EXPECT_FALSE(keys.take_over_printscreen);
}

// ---- History ----

class HistoryPageTest : public WindowTest {
protected:
    HistoryPageTest() {
        auto opened = history::HistoryStore::open(dir.path());
        EXPECT_TRUE(opened);
        if (opened) host.store = *opened;
        host.cfg.history.folder = dir.path().string();
    }
    ~HistoryPageTest() override { set_worker_starter({}); }
    // Frames until `done` holds (the workers answer on their own threads).
    bool frames_until(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    qm::testing::TempDir dir;
};

TEST_F(HistoryPageTest, TotalsAreReadOnAWorkerEveryFiveSeconds) {
    window.show_page(SettingsPage::History);
    ASSERT_TRUE(frames_until([&] { return window.state().history_stats.has_value(); }));
    const double first = *window.state().stats_read_at;
    EXPECT_TRUE(frames_until([&] { return node("0 items, 0 B used.") != nullptr; }));
    frames(10);  // one second of frames: no new read
    EXPECT_EQ(*window.state().stats_read_at, first);
    frames(45);
    EXPECT_GT(*window.state().stats_read_at, first + 5.0);
}

// The folder changes while the page shows the totals of a library with items: the next frame
// shows the new, empty library's totals, without waiting for the 5 s refresh.
TEST_F(HistoryPageTest, TotalsFollowTheLibraryOfTheFolderInUse) {
    // The reads run on the calling thread: each frame's read has answered by the next frame.
    set_worker_starter([](const std::string&, std::function<void()> body) {
        body();
        return true;
    });
    for (const char* name : {"a.png", "b.png"}) {
        const auto file = dir.path() / name;
        qm::testing::write_file(file, std::string(1024, 'x'));
        ASSERT_TRUE(host.store->record_saved({file, "app", "title", "region", 10, 10, {}}));
    }
    window.show_page(SettingsPage::History);
    frames(2);
    ASSERT_NE(node("2 items, 2 KB used."), nullptr);
    qm::testing::TempDir other;
    auto opened = history::HistoryStore::open(other.path());
    ASSERT_TRUE(opened);
    host.store = *opened;
    host.cfg.history.folder = other.path().string();
    frame();
    EXPECT_EQ(node("2 items, 2 KB used."), nullptr) << "the old library's totals are gone";
    frame();
    EXPECT_NE(node("0 items, 0 B used."), nullptr);
}

TEST_F(HistoryPageTest, ATighterLimitIsCountedFirstAndWrittenOnApply) {
    host.cfg.history.keep_days = 30;
    window.show_page(SettingsPage::History);
    frames(2);
    // Looser (90 days): written at once, no card.
    ASSERT_TRUE(click_on("1 Month", Role::ComboBox));
    frames(4);
    ASSERT_TRUE(click_on(retention_label(90), Role::ListItem));
    frames(3);
    EXPECT_EQ(host.cfg.history.keep_days, 90u);
    EXPECT_FALSE(window.state().retention.has_value());
    // Tighter (1 week): counted, shown, written only on Apply.
    ASSERT_TRUE(click_on(retention_label(90), Role::ComboBox));
    frames(4);
    ASSERT_TRUE(click_on("1 Week", Role::ListItem));
    ASSERT_TRUE(frames_until([&] { return node("Applying this deletes nothing now.") != nullptr; }));
    EXPECT_EQ(host.cfg.history.keep_days, 90u);
    ASSERT_TRUE(click_on("Apply", Role::Button));
    frames(2);
    EXPECT_EQ(host.cfg.history.keep_days, 7u);
    EXPECT_FALSE(window.state().retention.has_value());
}

TEST_F(HistoryPageTest, ARefusedPreviewWorkerLeavesApplyEnabled) {
    set_worker_starter([](const std::string&, std::function<void()>) { return false; });
    PageState state;
    retention_change(state, host, 7, 0, nullptr);
    ASSERT_TRUE(state.retention.has_value());
    EXPECT_EQ(state.retention->status, PendingRetention::Status::Failed);
    EXPECT_EQ(pending_text(*state.retention), l10n::tr("settings.history.pending_failed"));
    EXPECT_EQ(host.cfg.history.keep_days, 0u);
    // Back to the settings' own values: written (unchanged) and the pending change dropped.
    retention_change(state, host, 0, 0, nullptr);
    EXPECT_FALSE(state.retention.has_value());
}

TEST_F(HistoryPageTest, ChangeRunsTheFolderDialogAndStoresTheChoice) {
    const std::filesystem::path chosen = dir / "chosen";
    std::filesystem::create_directories(chosen);
    const std::filesystem::path stub = dir / "file-dialog";
    {
        std::ofstream(stub) << "#!/bin/sh\necho '" << chosen.string() << "'\n";
    }
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    ::setenv("QUILLMARK_FILE_DIALOG", stub.c_str(), 1);
    window.show_page(SettingsPage::History);
    frames(2);
    ASSERT_TRUE(click_on("Change", Role::Button));
    EXPECT_TRUE(frames_until([&] { return host.cfg.history.folder == chosen.string(); }));
    EXPECT_FALSE(window.state().folder_rx.has_value());
    ::unsetenv("QUILLMARK_FILE_DIALOG");
}

// ---- About ----

TEST_F(WindowTest, DetailedLoggingStoresADayAhead) {
    window.show_page(SettingsPage::About);
    frames(2);
    const auto sw = switch_of("Detailed Logging");
    ASSERT_TRUE(sw);
    const std::int64_t before = unix_now();
    native().click(*sw);
    frames(2);
    ASSERT_TRUE(host.cfg.general.detailed_logging_until.has_value());
    EXPECT_GE(*host.cfg.general.detailed_logging_until, before + 86400);
    EXPECT_LE(*host.cfg.general.detailed_logging_until, unix_now() + 86400);
    native().click(*sw);
    frames(2);
    EXPECT_FALSE(host.cfg.general.detailed_logging_until.has_value());
}

// ---- Opening files, folders and pages ----

// The pages' opens with a desktop opener of the test's own, the settings and the log in a data
// folder of the test's, and no file manager on the session bus (a reveal opens the folder).
class OpenTest : public WindowTest {
protected:
    OpenTest() {
        std::filesystem::create_directories(config::data_dir());
        qm::testing::write_file(config::config_path(), "");
        qm::testing::write_file(config::data_dir() / "quillmark.log", "");
        host.cfg.history.folder = (dir / "captures").string();
        std::filesystem::create_directories(dir / "captures");
    }
    // Frames until the window has pushed a notice (the desktop answers on another thread).
    std::optional<cmd::Notify> notice() {
        for (int i = 0; i < 500; ++i) {
            frame();
            for (const ShellCommand& c : host.commands)
                if (const auto* n = std::get_if<cmd::Notify>(&c)) return *n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    bool press(std::string_view label, Role role) {
        const gui::A11yNode* n = nullptr;
        for (const auto& each : backend.passes().back().a11y_nodes)
            if (each.label == label && each.role == role) n = &each;
        if (!n) return false;
        native().push(gui::InputEvent::a11y_action(n->id, gui::A11yAction::Click));
        return true;
    }
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv appdata{"APPDATA", (dir / "appdata").string()};
    qm::testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

// An opener that has not answered holds up none of the window's frames (on a desktop without an
// opener service it runs the browser in the foreground until the browser closes); its failure,
// when it comes, still shows the page's notice.
TEST_F(OpenTest, TheWindowGoesOnWhileTheOpenerRunsAndItsFailureIsShownLater) {
    qm::testing::FakeOpener opener(qm::testing::FakeOpener::until_released(3));
    window.show_page(SettingsPage::About);
    frames(2);
    ASSERT_TRUE(press("Open", Role::Button));
    frames(3);
    EXPECT_EQ(opener.wait_log(), std::string(source_address()) + "\n");
    EXPECT_FALSE(opener.ended()) << "a frame waited for the opener";
    EXPECT_TRUE(host.commands.empty());
    opener.release();
    const auto n = notice();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "Could Not Open Link");
    EXPECT_TRUE(opener.ended());
}

// Every page's open whose opener fails (xdg-open's exit 3: no program for that kind of item)
// shows that page's notice; the opener was asked for the item.
TEST_F(OpenTest, EachPagesFailedOpenShowsItsNotice) {
    struct Case {
        SettingsPage page;
        const char* button;
        Role role;
        std::filesystem::path item;
        const char* title;
        std::string body;
    };
    const std::string log_hint = " Details are in the log (Settings > About > Show Log).";
    const Case cases[] = {
        {SettingsPage::About, "Open", Role::Button, std::string(source_address()), "Could Not Open Link",
         "The system could not open your web browser. Check that a default browser is set." + log_hint},
        {SettingsPage::About, "Show Log", Role::Button, config::data_dir(), "Could Not Show the Log",
         "Try again in a moment."},
        {SettingsPage::Privacy, "Open Settings File", Role::Link, config::config_path(), "Could Not Open File",
         "Check that a text editor is set for .toml files." + log_hint},
        {SettingsPage::History, "Open", Role::Button, dir / "captures", "Could Not Open Folder",
         "The file manager could not open that folder. Check that it still exists." + log_hint},
        {SettingsPage::Help, "Open", Role::Button, dir / "captures", "Could Not Open",
         "The system could not open it. Check that the path exists."},
        {SettingsPage::Help, "Show", Role::Button, config::data_dir(), "Could Not Open",
         "The system could not open it. Check that the path exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.string());
        qm::testing::FakeOpener opener(qm::testing::FakeOpener::kFails);
        host.commands.clear();
        window.show_page(c.page);
        frames(2);
        ASSERT_TRUE(press(c.button, c.role));
        const auto n = notice();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->title, c.title);
        EXPECT_EQ(n->body, c.body);
        EXPECT_TRUE(n->error);
        EXPECT_EQ(opener.wait_log(), c.item.string() + "\n");
    }
}

// Without the desktop's opener the page says what it says of any open the system could not do,
// not that the item is gone.
TEST_F(OpenTest, AMissingOpenerIsNoMissingItem) {
    qm::testing::TempDir empty;
    qm::testing::ScopedEnv path("PATH", empty.path().string());
    window.show_page(SettingsPage::History);
    frames(2);
    ASSERT_TRUE(press("Open", Role::Button));
    const auto n = notice();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, "Could Not Open Folder");
    EXPECT_EQ(n->body, "The file manager could not open that folder. Check that it still exists. Details are in the "
                       "log (Settings > About > Show Log).");
}

// ---- the pages' rules ----

TEST(PageRules, EditorRequests) {
    struct Case {
        const char* what;
        EditorRequests rq;
        std::vector<std::string> palette;
        std::string color;
        std::vector<std::string> want_palette;
        std::string want_color;
        bool styles_cleared;
    };
    const std::vector<std::string> two{"#111111", "#222222"};
    const Case cases[] = {
        {"add appends the accent", {.add = true}, two, "#111111", {"#111111", "#222222", "#7fd36a"}, "#111111", false},
        {"removing the default picks the first", {.remove = 0}, two, "#111111", {"#222222"}, "#222222", true},
        {"an index past the end removes nothing", {.remove = 5}, two, "#222222", two, "#222222", false},
        {"reset restores the built-in palette", {.reset = true}, two, "#abcdef", config::default_palette(), "#ff8a3d",
         true},
        {"the default kept in another case", {.remove = 1}, two, "#111111", {"#111111"}, "#111111", false},
    };
    for (const Case& c : cases) {
        config::Editor e;
        e.palette = c.palette;
        e.color = c.color;
        e.tool_styles["pen"] = {};
        apply_editor_requests(e, c.rq, "#7fd36a", c.color, e.stroke_width);
        EXPECT_EQ(e.palette, c.want_palette) << c.what;
        EXPECT_EQ(e.color, c.want_color) << c.what;
        EXPECT_EQ(e.tool_styles.empty(), c.styles_cleared) << c.what;
    }
    // A changed stroke width forgets the tools' styles too.
    config::Editor e;
    e.tool_styles["pen"] = {};
    e.stroke_width = 6;
    apply_editor_requests(e, {}, "#7fd36a", e.color, 4);
    EXPECT_TRUE(e.tool_styles.empty());
}

TEST(PageRules, TextsOfChoicesAndExampleNames) {
    l10n::set_language("en");
    EXPECT_EQ(quality_label(8000), "Standard (8 Mbps)");
    EXPECT_EQ(quality_label(12000), "12 Mbps");
    EXPECT_EQ(quality_label(12500), "12.5 Mbps");
    EXPECT_EQ(retention_label(14), l10n::fill_placeholders(l10n::tr("settings.history.days"), {{"n", 14}}));
    EXPECT_EQ(retention_label(1), l10n::tr("settings.history.one_day"));
    EXPECT_EQ(size_limit_label(0), l10n::tr("settings.history.no_limit"));
    EXPECT_EQ(size_limit_label(std::nanf("")), l10n::tr("settings.history.no_limit"));
    EXPECT_EQ(size_limit_label(2.5f), l10n::fill_placeholders(l10n::tr("settings.history.gb"), {{"gb", "2.5"}}));
    // Devices: the default first, a configured device the scan lacks last.
    const auto choices = device_choice_label({"Mic A", "Mic B"}, "USB Mic");
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].value, "");
    EXPECT_EQ(choices[3], (DeviceChoice{"USB Mic", "USB Mic (Not Found)"}));
    EXPECT_EQ(device_choice_label({}, "").size(), 1u);
    EXPECT_EQ(device_choice_label({"usb mic"}, "USB Mic").size(), 3u);  // compared case-sensitively

    config::Capture c;
    c.filename_pattern = "shot_{app}";
    EXPECT_EQ(example_name(c), "shot_firefox.png");
    c.format = ImageFormat::Jpeg;
    EXPECT_EQ(example_name(c), "shot_firefox.jpg");
    c.format = ImageFormat::Webp;
    c.filename_pattern = "{title}";
    EXPECT_EQ(example_name(c), std::string(l10n::tr("settings.capture.example_title")) + ".webp");
}

}  // namespace
}  // namespace qm::settings_ui
