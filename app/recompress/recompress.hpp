// Lossless re-compression of saved PNGs in the background: every saved PNG is queued, and a
// worker thread ("png-recompress") re-encodes it with the PNG optimiser two seconds after its
// last save and swaps the smaller file in through a temporary sibling and a safe replace that
// leaves a file changed meanwhile alone. The sibling is created exclusively under a name with a
// random part ("a.png.3f09a1c27b5e8d04.4242.quillmark-tmp"), so nothing planted in a shared
// folder is ever written through; the swapped-in file keeps the original's mode and group, and a
// file with a second name is left as it is. At start-up, temporary files of interrupted runs are
// removed from the history folder and every folder the list file names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/png_opt/png_opt.hpp"

namespace qm::history {
class HistoryStore;
}

namespace qm::recompress {

using Clock = std::chrono::steady_clock;

// Queues a saved PNG (other files are ignored). `store` and `item_id` name the history item the
// file belongs to, so its recorded size can follow; a file outside the history has no store.
// Never fails.
void enqueue(const std::filesystem::path& path, std::shared_ptr<history::HistoryStore> store, int64_t item_id);

// Reads and deletes the folder list and starts "png-recompress-cleanup" over the history root
// and the listed folders; returns at once.
void start_cleanup(const std::filesystem::path& history_root);
// Removes other processes' temporary files from the folders and restores parked swaps; what it
// did, in order ("removed" or "restored" and the path).
std::vector<std::pair<std::string, std::filesystem::path>> cleanup_leftovers(
    const std::vector<std::filesystem::path>& folders);

// ---- the pieces, for the worker and for tests ----

struct RecompressJob {
    std::filesystem::path path;
    Clock::time_point due;
    uint64_t size = 0;
    int64_t write_time = 0;  // last modification, nanoseconds since 1970 UTC
    std::shared_ptr<history::HistoryStore> store;
    int64_t item_id = 0;
    bool retried = false;
};

// "png" in any case after the last dot, where that dot is not the name's first character.
bool qualifies(const std::filesystem::path& path);
// Zopfli with one iteration up to 1,000,000 pixels (read from IHDR), the ordinary compressor
// otherwise.
png_opt::Deflater choose_compressor(std::span<const uint8_t> png);

// The queue of files waiting, one job per path, with its own clock.
class Queue {
public:
    using Now = std::function<Clock::time_point()>;
    explicit Queue(Now now = [] { return Clock::now(); }) : now_(std::move(now)) {}

    // A job for `path` due two seconds from now; an earlier job of the same path is dropped.
    void push(RecompressJob job);
    // A job handed back for its one retry; no check for its path.
    void push_retry(RecompressJob job);
    // The first job in queue order that is due now, taken out.
    std::optional<RecompressJob> take_due();
    // Blocks until a job is due (or `max_wait` passes) and takes it.
    std::optional<RecompressJob> wait_due(std::chrono::milliseconds max_wait = std::chrono::hours(1));
    size_t size() const;
    Clock::time_point now() const { return now_(); }

private:
    Now now_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<RecompressJob> jobs_;
};

// Where a processed job records its folder and which process it is.
struct Env {
    std::filesystem::path data_dir;
    uint32_t pid = 0;
};

// What became of one job.
struct Outcome {
    enum class Kind { Replaced, NotSmaller, Skipped, Changed, InUse, Retry, Error } kind = Kind::Error;
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    std::string text{};  // the skip reason or the error
};
// One job: checks the file is unchanged, optimises it, and swaps a smaller result in. `Retry`
// when the target was held open and the job has not been retried yet (the job is updated for
// it: due in 20 seconds).
Outcome process_job(RecompressJob& job, const Env& env, Clock::time_point now);

// Called by the worker after each job (the developer tool waits with it); none by default.
void set_observer(std::function<void(const RecompressJob&, const Outcome&)> observer);

// The folders to clean at start: the root, then every line of the list file other than the root
// (LF or CR LF ends, blank lines skipped). The list file is deleted once read.
std::filesystem::path folder_list_file();
std::vector<std::filesystem::path> read_folder_list(const std::filesystem::path& root,
                                                    const std::filesystem::path& list_file);

// Bytes saved by replacements in this run.
uint64_t saved_total();

}  // namespace qm::recompress
