// The history-maintenance thread: full passes (rescan, retention, scratch cleanup) and the
// paced text-recognition backlog.
#include "app/workers/maintenance.hpp"

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "app/wake/wake.hpp"
#include "app/workers/work_done.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::workers {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "quillmark::workers";
constexpr uint64_t kBatch = 25;
constexpr int kNoticeEvery = 10;

std::atomic<bool> g_recovery_pending{true};

void changed(const WorkerTx& tx) { send(tx, WorkerMsg::HistoryChanged{}); }

// The text of one history image, read while no other heavy background work holds its working
// set: empty for an image that cannot be loaded, the engine's error when it cannot read it. A
// large picture is read band by band as it is decoded, never whole.
Result<std::string> read_text(const MaintenanceState& state, const fs::path& path) {
    std::lock_guard heavy(background_work_lock());
    bool unreadable = false;
    auto out = state.ocr->recognize_file(path, true, &unreadable);
    if (!out && unreadable) {
        log::debug(kTarget, "ocr index {}: {}", utf8::display(path), out.error().to_string());
        return std::string();
    }
    if (!out) return std::move(out).error();
    return std::string(utf8::trim(out->text));
}

}  // namespace

uint64_t max_bytes_of(float max_gb) {
    if (!(max_gb > 0)) return 0;
    double bytes = double(max_gb) * 1024.0 * 1024.0 * 1024.0;
    if (bytes >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
}

void recording_recovery_done() { g_recovery_pending.store(false); }
bool recording_recovery_pending() { return g_recovery_pending.load(); }
void reset_recording_recovery_for_tests() { g_recovery_pending.store(true); }

bool full_pass(const MaintenanceState& state, const WorkerTx& tx) {
    // A rebuilt index is refilled by this rescan: the History window shows the new index's items
    // (and drops an error it showed) even when the folder has no file to add.
    bool did_change = state.store->rebuilt();
    if (auto r = state.store->rescan(); !r) {
        log::warn(kTarget, "history rescan failed: {}", r.error().to_string());
    } else if (r->first + r->second != 0) {
        did_change = true;
        log::info(kTarget, "history rescan: {} added, {} removed", r->first, r->second);
    }
    if (state.keep_days != 0 || state.max_bytes != 0) {
        Result<uint32_t> removed = [&] {
            std::lock_guard lock(history_files_lock());
            return state.store->apply_retention(state.keep_days, state.max_bytes);
        }();
        if (!removed) {
            log::warn(kTarget, "retention failed: {}", removed.error().to_string());
        } else if (*removed != 0) {
            log::info(kTarget, "retention removed {} items", *removed);
            did_change = true;
        }
    }
    clean_temp(state.store->root());
    if (did_change) changed(tx);
    return did_change;
}

void ocr_pass(const MaintenanceState& state, const WorkerTx& tx, const MaintenanceTiming& timing) {
    std::set<int64_t> failed;
    int since_notice = 0;
    bool read_any = false;
    while (true) {
        auto batch = state.store->pending_ocr(kBatch + failed.size());
        if (!batch) {
            log::warn(kTarget, "pending_ocr failed: {}", batch.error().to_string());
            return;
        }
        std::erase_if(*batch, [&](const history::HistoryItem& item) { return failed.count(item.id) != 0; });
        if (batch->empty()) break;
        int stored = 0;
        for (const auto& item : *batch) {
            read_any = true;
            auto text = read_text(state, item.path);
            // The image and the engine's working memory of this text are free now: they go
            // back to the system at once, as a backlog of texts can run for minutes after the
            // captures that made it.
            work_done();
            if (!text) {
                log::debug(kTarget, "ocr index {}: {}", utf8::display(item.path), text.error().to_string());
                failed.insert(item.id);
                continue;
            }
            if (state.store->set_ocr_text(item.id, *text)) {
                ++stored;
                ++since_notice;
            }
            if (since_notice >= kNoticeEvery) {
                changed(tx);
                since_notice = 0;
            }
            std::this_thread::sleep_for(timing.between_texts);
        }
        if (stored == 0) {
            log::debug(kTarget, "ocr indexer made no progress; stopping this pass");
            break;
        }
    }
    if (since_notice > 0) changed(tx);
    // The backlog is read: the engine's further instances go back with the rest of the memory
    // the reading took (the next text loads them again).
    if (read_any) {
        state.ocr->release_memory();
        work_done();
    }
}

void history_maintenance(WorkerTx tx, Receiver<bool> wake_rx, std::shared_ptr<SharedMaintenanceState> shared,
                         MaintenanceTiming timing) {
    bool full = true;
    while (true) {
        MaintenanceState copy;
        {
            std::lock_guard lock(shared->mutex);
            copy = shared->state;
        }
        if (copy.store) {
            if (timing.on_pass) timing.on_pass(full);
            if (full) full_pass(copy, tx);
            if (copy.ocr && copy.ocr_index) ocr_pass(copy, tx, timing);
        }
        copy = {};

        bool value = false;
        switch (wake_rx.recv_timeout(value, timing.idle)) {
            case RecvStatus::Timeout: full = true; break;
            case RecvStatus::Disconnected: return;
            default:
                full = value;
                if (!full) {
                    // Fold a burst of requests into one pass.
                    bool more = false;
                    while (wake_rx.try_recv(more) == RecvStatus::Value) full = full || more;
                }
                break;
        }
    }
}

void clean_temp(const fs::path& root) { clean_temp(root, fs::file_time_type::clock::now()); }

void clean_temp(const fs::path& root, fs::file_time_type now) {
    const fs::path folder = root / ".quillmark" / "tmp";
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    const auto cutoff = now - std::chrono::seconds(604800);
    const bool hold_recordings = recording_recovery_pending();
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code tec;
        auto when = it->last_write_time(tec);
        if (tec || !(when < cutoff)) continue;
        if (hold_recordings && it->path().extension() == ".mp4") continue;
        if (std::error_code dec; it->is_directory(dec)) {
            log::debug(kTarget, "temp cleanup {}: {}", utf8::display(it->path()),
                       std::make_error_code(std::errc::is_a_directory).message());
            continue;
        }
        std::error_code rm;
        if (!fs::remove(it->path(), rm) || rm) {
            if (!rm) rm = std::make_error_code(std::errc::no_such_file_or_directory);
            log::debug(kTarget, "temp cleanup {}: {}", utf8::display(it->path()), rm.message());
        }
    }
}

}  // namespace qm::workers
