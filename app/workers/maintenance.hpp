// History maintenance: one long-lived thread ("history-maintenance") that keeps the index in
// step with the history folder (rescan, retention, scratch cleanup) once an hour and on request,
// and works off the text-recognition backlog in small paced batches.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/workers/workers.hpp"
#include "core/base/channel.hpp"

namespace qm::workers {

// What the maintenance thread works with; the shell replaces the fields under the mutex and the
// thread copies them at the start of each pass.
struct MaintenanceState {
    std::shared_ptr<history::HistoryStore> store;
    std::shared_ptr<ocr::OcrBackend> ocr;
    uint64_t max_bytes = 0;  // 0: no size cap
    uint32_t keep_days = 0;  // 0: no age limit
    bool ocr_index = true;
};

struct SharedMaintenanceState {
    std::mutex mutex;
    MaintenanceState state;
};

// The size cap of the settings' history.max_gb: at least 0 (NaN gives 0), in bytes, truncated
// and saturated to 64 bits.
uint64_t max_bytes_of(float max_gb);

// The waits of the thread; tests shorten them.
struct MaintenanceTiming {
    std::chrono::milliseconds idle{std::chrono::hours(1)};        // a full pass after this long
    std::chrono::milliseconds between_texts{std::chrono::milliseconds(25)};
    std::function<void(bool full)> on_pass;  // told of each pass (tests)
};

// The body of "history-maintenance": a full pass first, then passes on request (true: full, false:
// text recognition only) or after an idle hour; returns when every wake sender is gone.
void history_maintenance(WorkerTx tx, Receiver<bool> wake_rx, std::shared_ptr<SharedMaintenanceState> state,
                         MaintenanceTiming timing = {});

// One full pass and one text-recognition pass on a copy of the state (the thread's steps, for
// tests and the developer tool). Whether the full pass changed the index.
bool full_pass(const MaintenanceState& state, const WorkerTx& tx);
void ocr_pass(const MaintenanceState& state, const WorkerTx& tx, const MaintenanceTiming& timing = {});

// Removes files older than 7 days from the history folder's scratch folder (".quillmark/tmp").
// Raw recordings ("*.mp4") stay until this run's recording recovery has ended.
void clean_temp(const std::filesystem::path& root);
void clean_temp(const std::filesystem::path& root, std::filesystem::file_time_type now);

// Raw recordings in the scratch folder are held back from clean_temp until the start-up recovery
// of this run has ended; the recovery (or the start-up scan that finds nothing to recover) says so.
void recording_recovery_done();
bool recording_recovery_pending();
// Back to a fresh run's state, the recovery not yet ended (for tests that share a process).
void reset_recording_recovery_for_tests();

}  // namespace qm::workers
