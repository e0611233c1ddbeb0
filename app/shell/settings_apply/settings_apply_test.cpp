// Settings save and apply over a fake desktop: what each change re-applies, the history folder
// that fails and the one that works, the byte cap, the start-at-login entry, and the retries of
// a save that failed.
#include "app/shell/settings_apply/settings_apply.hpp"

#include <cmath>

#include "app/hotkeys/test_desktop.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/windows/test_shell.hpp"
#include "core/config/folders.hpp"
#include "history/store.hpp"

namespace qm::shell::test {
namespace {

class FakeSettingsDesktop : public settings_apply::SettingsDesktop {
public:
    std::vector<config::Config> saves;
    int save_failures = 0;  // the next saves that fail
    bool autostart = false;
    bool autostart_refused = false;
    std::vector<bool> autostart_writes;
    std::shared_ptr<history::HistoryStore> store;  // null: opening fails

    Status save(const config::Config& c) override {
        saves.push_back(c);
        if (save_failures > 0) {
            --save_failures;
            return Error("No space left on device");
        }
        return ok();
    }
    std::optional<std::filesystem::path> exe_path() override { return std::filesystem::path("/opt/quillmark"); }
    Status set_autostart(bool on, const std::filesystem::path&) override {
        autostart_writes.push_back(on);
        if (autostart_refused) return Error("Permission denied");
        autostart = on;
        return ok();
    }
    bool autostart_enabled() override { return autostart; }
    Result<std::shared_ptr<history::HistoryStore>> open_history(const std::filesystem::path&) override {
        if (!store) return Error("Permission denied");
        return store;
    }
};

class SettingsApplyTest : public ShellFixture {
protected:
    FakeSettingsDesktop* desk = nullptr;
    std::vector<bool> update_checks;

    std::unique_ptr<Shell> shell() {
        ShellHandlers h;
        windows::install_window_handlers(h);
        settings_apply::install_settings_handlers(h);
        h.start_update_check = [this](Shell&, bool manual) { update_checks.push_back(manual); };
        auto s = make(h);
        auto fake = std::make_unique<FakeSettingsDesktop>();
        desk = fake.get();
        settings_apply::settings_state(*s).desktop = std::move(fake);
        return s;
    }
    int wakes(Shell&) {
        int n = 0;
        bool v = false;
        while (maintenance_rx.try_recv(v) == RecvStatus::Value) ++n;
        return n;
    }
    void change(Shell& s, const std::function<void(config::Config&)>& edit) {
        edit(s.state.config);
        s.state.config_dirty = true;
        s.handlers.save_config(s);
    }
};

TEST_F(SettingsApplyTest, LanguageOnlySavesAndAppliesNothingElse) {
    auto s = shell();
    s->dirty = false;
    const auto accent = s->state.accent;
    change(*s, [](config::Config& c) { c.general.language = "de"; });
    ASSERT_EQ(desk->saves.size(), 1u);
    EXPECT_EQ(desk->saves[0].general.language, "de");
    EXPECT_EQ(s->saved_config.general.language, "de");
    EXPECT_FALSE(s->state.config_dirty);
    EXPECT_FALSE(s->dirty);
    EXPECT_EQ(s->state.accent, accent);
    EXPECT_EQ(wakes(*s), 0);
    EXPECT_TRUE(desk->autostart_writes.empty());
    EXPECT_TRUE(notices(*s).empty());
    s->handlers.save_config(*s);
    EXPECT_EQ(desk->saves.size(), 1u) << "nothing changed since";
}

TEST_F(SettingsApplyTest, OnlyAHotkeyChangeRegistersTheHotkeysAgain) {
    auto s = shell();
    auto [tx, rx] = channel<std::uint32_t>();
    s->hotkeys = std::make_unique<hotkeys::HotkeyState>(std::make_shared<hotkeys::test::NoDesktop>(), nullptr, std::move(rx),
                                                        s->state.config.hotkeys);
    s->hotkey_problems = {"stale"};
    change(*s, [](config::Config& c) { c.general.language = "de"; });
    EXPECT_EQ(s->hotkey_problems, (std::vector<std::string>{"stale"}));
    windows::open_settings(*s, SettingsPage::Hotkeys);
    auto& win = *windows::window_set(*s).settings;
    win.set_snip_status({hotkeys::SnipStatus::Failed, "stale"});
    change(*s, [](config::Config& c) { c.hotkeys.region = "Control+Shift+KeyA"; });
    EXPECT_NE(s->hotkey_problems, (std::vector<std::string>{"stale"})) << "registered anew, problems replaced";
    EXPECT_EQ(win.state().hotkey_problems, s->hotkey_problems) << "the open Settings window gets a copy";
    EXPECT_EQ(win.state().snip, s->hotkeys->snip_status);
}

TEST_F(SettingsApplyTest, AccentReinstallsTheTheme) {
    auto s = shell();
    s->dirty = false;
    change(*s, [](config::Config& c) { c.general.accent = "#112233"; });
    EXPECT_EQ(s->state.accent, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0xff}));
    EXPECT_TRUE(s->dirty);
    // Recorded as installed, for the housekeeping's re-check.
    EXPECT_EQ(s->applied_accent, s->state.accent);
    EXPECT_EQ(s->applied_dark, s->state.dark);
    EXPECT_TRUE(s->applied_prefs);
}

TEST_F(SettingsApplyTest, HistoryFolderThatFailsIsPutBack) {
    auto s = shell();
    const auto old_store = s->state.history;
    change(*s, [](config::Config& c) { c.history.folder = "/nowhere/shots"; });
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.history_dir.failed"))}));
    EXPECT_EQ(s->state.config.history.folder, "");
    EXPECT_EQ(s->saved_config.history.folder, "");
    EXPECT_EQ(s->state.history, old_store);
    ASSERT_TRUE(s->state.config_dirty) << "saved again next frame";
    s->handlers.save_config(*s);
    ASSERT_EQ(desk->saves.size(), 2u);
    EXPECT_EQ(desk->saves[1].history.folder, "");
    EXPECT_EQ(notices(*s).size(), 1u) << "no notice of a changed folder";
}

TEST_F(SettingsApplyTest, HistoryFolderThatOpensReplacesTheLibrary) {
    qm::testing::TempDir dir;
    auto s = shell();
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store.ok());
    desk->store = *store;
    windows::show_toast(*s, ToastContent{ToastContent::CaptureResult{ItemId(3), Rgba::new_(2, 2), "t", "b", true}});
    windows::notify_toast(*s, cmd::Notify{"n", "b", false});
    const std::string previous = config::save_root(s->state.config).string();
    s->command_queue.clear();
    change(*s, [&](config::Config& c) { c.history.folder = dir.path().string(); });
    EXPECT_EQ(s->state.history, *store);
    EXPECT_EQ(windows::window_set(*s).toasts.size(), 1u) << "the toast of an item went";
    ASSERT_EQ(s->command_queue.size(), 1u);
    const auto& n = std::get<cmd::Notify>(s->command_queue.front());
    EXPECT_EQ(n.title, l10n::tr("shell.history_dir.changed"));
    EXPECT_NE(n.body.find(previous), std::string::npos) << n.body;
    EXPECT_FALSE(n.error);
    EXPECT_GE(wakes(*s), 1);
}

TEST_F(SettingsApplyTest, ByteCapOfTheMaintenanceRecord) {
    auto s = shell();
    s->maintenance = std::make_shared<workers::SharedMaintenanceState>();
    const std::pair<double, std::uint64_t> cases[] = {{-1, 0}, {std::nan(""), 0}, {0.5, 536870912}, {0, 0}};
    for (const auto& [gb, bytes] : cases) {
        change(*s, [gb](config::Config& c) { c.history.max_gb = gb; });
        EXPECT_EQ(s->maintenance->state.max_bytes, bytes) << gb;
    }
    EXPECT_GE(wakes(*s), 3);
}

TEST_F(SettingsApplyTest, UpdateCheckTurnedOnChecksOnceAndOffDropsTheOffer) {
    auto s = shell();
    EXPECT_EQ(update_checks, (std::vector<bool>{false})) << "the shell's own check when it is built";
    update_checks.clear();
    s->state.config.privacy.check_for_updates = false;
    s->saved_config.privacy.check_for_updates = false;
    change(*s, [](config::Config& c) { c.privacy.check_for_updates = true; });
    EXPECT_EQ(update_checks, (std::vector<bool>{false}));
    s->pending_update = std::make_shared<int>(1);
    change(*s, [](config::Config& c) { c.privacy.check_for_updates = false; });
    EXPECT_FALSE(s->pending_update);
    EXPECT_EQ(update_checks.size(), 1u);
}

TEST_F(SettingsApplyTest, StartAtLogin) {
    auto s = shell();
    // Off while already off: nothing is written.
    s->state.config.general.start_with_windows = true;
    s->saved_config.general.start_with_windows = true;
    change(*s, [](config::Config& c) { c.general.start_with_windows = false; });
    EXPECT_TRUE(desk->autostart_writes.empty());

    change(*s, [](config::Config& c) { c.general.start_with_windows = true; });
    EXPECT_EQ(desk->autostart_writes, (std::vector<bool>{true}));
    EXPECT_TRUE(desk->autostart);
}

TEST_F(SettingsApplyTest, RefusedStartAtLoginPutsTheToggleBack) {
    auto s = shell();
    desk->autostart_refused = true;
    change(*s, [](config::Config& c) { c.general.start_with_windows = true; });
    EXPECT_EQ(desk->autostart_writes, (std::vector<bool>{true}));
    EXPECT_FALSE(s->state.config.general.start_with_windows) << "the toggle reads what the desktop does";
    EXPECT_FALSE(s->saved_config.general.start_with_windows);
    ASSERT_TRUE(s->state.config_dirty);
    s->handlers.save_config(*s);
    ASSERT_EQ(desk->saves.size(), 2u);
    EXPECT_FALSE(desk->saves[1].general.start_with_windows);
    EXPECT_EQ(desk->autostart_writes.size(), 1u) << "no second attempt";
}

TEST_F(SettingsApplyTest, FailedSaveIsRetriedQuietlyUntilItSucceeds) {
    auto s = shell();
    desk->save_failures = 3;
    change(*s, [](config::Config& c) { c.general.language = "fr"; });
    EXPECT_EQ(notices(*s), (std::vector<std::string>{std::string(l10n::tr("shell.config.save_failed"))}));
    s->command_queue.clear();

    platform->t += 29s;
    s->handlers.save_config(*s);
    EXPECT_EQ(desk->saves.size(), 1u) << "not before 30 s";
    platform->t += 1s;
    s->handlers.save_config(*s);
    EXPECT_EQ(desk->saves.size(), 2u);
    EXPECT_TRUE(notices(*s).empty()) << "quiet";

    // A further edit saves at once (and fails again, still quietly).
    change(*s, [](config::Config& c) { c.general.toast_seconds = 9; });
    EXPECT_EQ(desk->saves.size(), 3u);
    EXPECT_TRUE(notices(*s).empty());

    // Quitting retries at once; that one succeeds and nothing more is written.
    s->quitting = true;
    s->handlers.save_config(*s);
    ASSERT_EQ(desk->saves.size(), 4u);
    EXPECT_EQ(desk->saves.back().general.language, "fr");
    EXPECT_EQ(desk->saves.back().general.toast_seconds, 9u);
    platform->t += 60s;
    s->handlers.save_config(*s);
    EXPECT_EQ(desk->saves.size(), 4u);
    EXPECT_FALSE(settings_apply::settings_state(*s).unsaved);
}

}  // namespace
}  // namespace qm::shell::test
