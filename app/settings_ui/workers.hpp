// The short threads of the Settings window: each gets what it needs when it starts, sends one
// message on its own channel, asks the GUI for a frame and ends. The window polls the receiving
// end once per frame and never waits on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/stores.hpp"
#include "app/settings_ui/window.hpp"

namespace qm::settings_ui {

// Starts a named thread that is never joined; false, with "could not start worker {name}: {error}"
// logged, when the system refuses.
bool start_worker(const std::string& name, std::function<void()> body);
// Tests replace the starter (a refusing one shows the failure paths).
using WorkerStarter = std::function<bool(const std::string&, std::function<void()>)>;
void set_worker_starter(WorkerStarter starter);

// Starts the "device-scan" thread unless one runs.
void spawn_device_scan(PageState& state, std::shared_ptr<gui::RepaintScheduler> repaint);
// Lists the devices on the calling thread (the scan's body); tests replace the lister.
using DeviceLister = std::function<DeviceLists()>;
void set_device_lister(DeviceLister lister);

// Starts the "folder-picker" thread: the folder dialog over `start`, kept above `owner`.
bool spawn_folder_picker(PageState& state, const std::filesystem::path& start, std::optional<unsigned long> owner,
                         std::shared_ptr<gui::RepaintScheduler> repaint);
// The folder picker's body: the chosen folder, none when the user cancelled or the dialog failed
// (logged as "folder picker failed: …"). The dialog is titled `title`.
std::optional<std::filesystem::path> folder_picker_thread(const std::filesystem::path& start,
                                                          std::optional<unsigned long> owner, std::string_view title);

// Starts the "retention-preview" thread; false when it could not start.
bool spawn_retention_preview(PendingRetention& pending, std::shared_ptr<history::HistoryStore> store,
                             std::uint32_t keep_days, std::uint64_t byte_cap,
                             std::shared_ptr<gui::RepaintScheduler> repaint);

// What a failed open of a page tells: the notice's title and its body for the error.
struct OpenFailure {
    std::string_view log_target;
    std::string_view log_label;  // logged at Warn as "{label}: {error}"
    std::string_view title_key;
    std::function<std::string(const Error&)> body;
};
// Opens an item (a `shell_open` or `reveal_in_explorer` in `open`) off the window's thread; the
// window shows the failure's notice in the frame that takes it.
void spawn_open(PageState& state, std::function<Status()> open, OpenFailure failure,
                std::shared_ptr<gui::RepaintScheduler> repaint);
// Notice bodies: the error's class phrase, else the text of `fallback_key`; and the text of
// `body_key` unless the desktop has nothing to open the item with.
std::function<std::string(const Error&)> classified_body(std::string_view fallback_key);
std::function<std::string(const Error&)> unless_unsupported(std::string_view body_key);

// Starts the "settings-stats" thread that reads the library totals.
void spawn_stats_read(PageState& state, std::shared_ptr<history::HistoryStore> store,
                      std::shared_ptr<gui::RepaintScheduler> repaint);

}  // namespace qm::settings_ui
