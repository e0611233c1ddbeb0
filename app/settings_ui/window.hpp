// The Settings window: a sidebar with the search box and one entry per page, and a content panel
// with the current page or, while the search box holds a word, the matching rows of every page.
// Controls write straight into the host's settings; the window tells the host when they changed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/help/help.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys/state.hpp"
#include "app/settings_ui/values.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/shell/shell.hpp"
#include "app/shell_command/shell_command.hpp"
#include "core/base/channel.hpp"
#include "history/store.hpp"

namespace qm::settings_ui {

// The shell's update state as the Privacy page shows it.
using UpdateStatus = shell::UpdateStatus;

// What the window runs on: the shell in the program, a fake in tests, qmtool's own host. The
// members with a body answer for a host that has no such part.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    virtual config::Config& config() = 0;
    virtual void push_command(ShellCommand command) = 0;
    // The settings changed: save and apply them.
    virtual void settings_changed() = 0;
    // The history library of the current folder, for its totals and the retention preview.
    virtual std::shared_ptr<history::HistoryStore> history_store() { return nullptr; }
    // Whether text recognition has an engine.
    virtual bool ocr_available() { return true; }
    virtual UpdateStatus update_status() { return {}; }
    virtual bool update_check_failed() { return false; }
    // Whether the package manager installed this copy (its updates come from there).
    virtual bool packaged() { return false; }
    // The hotkey problem texts and the Snipping-chord state when the window opens; the shell
    // then refreshes them with `SettingsWindow::set_hotkey_problems` and `set_snip_status`.
    virtual std::vector<std::string> hotkey_problems() { return {}; }
    virtual hotkeys::SnipStatus snip_status() { return {}; }
    // A chord recording starts (true) or ends: the shell lets go of its key grabs meanwhile, so
    // that the keys of a chord reach the window.
    virtual void chord_recording(bool) {}
    // Gives the window's frame the look of the current theme: the dark or the light variant of
    // the window manager's decorations, as every other window of the program has.
    virtual void apply_dark_frame(shell::NativeHandle window) = 0;
};

// The one message of a device scan.
struct DeviceLists {
    std::vector<std::string> microphones;
    std::vector<std::string> webcams;
};

// A retention change that would delete captures, waiting for the user.
struct PendingRetention {
    std::uint32_t keep_days = 0;
    float max_gb = 0;
    enum class Status : std::uint8_t { Counting, Known, Failed } status = Status::Counting;
    std::optional<Receiver<std::optional<history::RetentionPreview>>> rx;
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
};

class KeyPoller;

// The window's state between frames that the pages use. Times are GUI-clock seconds.
struct PageState {
    std::optional<SettingsPage> requested_page;
    // Chord recording.
    std::optional<hotkeys::HotkeyAction> recording_hotkey;
    bool printscreen_was_down = false;
    std::shared_ptr<KeyPoller> keys;
    // Library totals, read on a worker at most every 5 s while the History page shows, and at
    // once when the library changes (`stats_store` is the library they are, or are being, read from).
    std::optional<history::HistoryStats> history_stats;
    std::optional<double> stats_read_at;
    std::optional<Receiver<std::optional<history::HistoryStats>>> stats_rx;
    std::weak_ptr<history::HistoryStore> stats_store;
    // Device scan of the Recording page.
    std::optional<Receiver<DeviceLists>> device_rx;
    std::vector<std::string> mic_names, webcam_names;
    bool devices_scanned = false;
    // History page.
    std::optional<Receiver<std::optional<std::filesystem::path>>> folder_rx;
    std::optional<PendingRetention> retention;
    // Hotkeys page.
    std::vector<std::string> hotkey_problems;
    hotkeys::SnipStatus snip;
    bool retry_pending = false;
    std::optional<double> retry_answered_at;
    // Privacy and About pages.
    std::optional<double> check_requested_at;
    std::optional<double> link_copied_at;
    std::optional<unsigned long> hwnd;
    // Files, folders and pages the pages opened, while the desktop has not answered.
    help::Opens opens;
};

// What a page body gets besides its region.
struct PageArgs {
    PageState& state;
    SettingsHost& host;
    bool recording_just_ended = false;
};

class SettingsWindow final : public shell::HostedWindow<SettingsHost> {
public:
    explicit SettingsWindow(SettingsPage page = SettingsPage::General) : page_(page) {}

    std::string window_class() const override;
    gui::ViewportDesc viewport(SettingsHost& host) override;
    bool ui(gui::Context& ctx, SettingsHost& host) override;
    void on_created(shell::NativeHandle window, SettingsHost& host) override;

    SettingsPage page() const { return page_; }
    // The shell's new problem texts after a registration; answers a pending retry.
    void set_hotkey_problems(std::vector<std::string> problems, double now);
    void set_snip_status(hotkeys::SnipStatus status) { state_.snip = std::move(status); }
    // OpenSettingsAt on an open window: that page, the search emptied.
    void show_page(SettingsPage page);
    PageState& state() { return state_; }
    bool changes_pending() const { return changes_pending_; }
    const std::string& search_text() const { return search_text_; }
    std::optional<shell::NativeHandle> hwnd() const { return hwnd_; }

private:
    void draw(gui::Context& ctx, SettingsHost& host, bool focus_search, bool just_ended, bool& open_history);
    void sidebar(gui::Ui& ui, bool search_active, bool focus_search, bool& open_history);
    void content(gui::Ui& ui, SettingsHost& host, const std::vector<std::string>& words, bool just_ended);
    void poll_workers(gui::Context& ctx, SettingsHost& host);
    bool record_step(gui::Context& ctx, SettingsHost& host);

    SettingsPage page_;
    std::optional<SettingsPage> chosen_;
    std::string search_text_;
    std::vector<std::pair<SettingsPage, std::uint32_t>> page_scores_;
    std::optional<shell::NativeHandle> hwnd_;
    bool escape_on_empty_ = false;
    // The clear button was used: the search box takes the keyboard focus in the next frame.
    bool refocus_search_ = false;
    bool changes_pending_ = false;
    bool started_ = false;
    bool was_recording_ = false;
    PageState state_;
};

// The body of one page, drawn into `ui`: every row goes through the search filter.
void page_body(gui::Ui& ui, SettingsPage page, PageArgs& args);

}  // namespace qm::settings_ui
