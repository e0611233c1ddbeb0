// The re-compression queue, its worker thread and the start-up cleanup.
#include "app/recompress/recompress.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "app/workers/work_done.hpp"
#include "app/workers/workers.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/files/files.hpp"
#include "platform/process/process.hpp"

namespace qm::recompress {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "quillmark::recompress";
// Counted from the latest push of a path. A file saved at 0 s and again at 1 s is due at 3 s and
// compressed once, because the second push removes the first job.
constexpr auto kDelay = std::chrono::seconds(2);
constexpr auto kRetryDelay = std::chrono::seconds(20);
// Both sides depend on this ending: process_job passes it to the temporary file's writer and
// cleanup_leftovers finds abandoned files by it. After a change, leftovers that carry the earlier
// ending would no longer be recognised.
constexpr std::string_view kTempSuffix = ".quillmark-tmp";
constexpr std::string_view kListName = "recompress-folders.txt";
constexpr std::string_view kOtherNames = "the file has other names";

// Bytes saved since the process started. Atomic because the worker adds to it while saved_total
// may be called from another thread.
std::atomic<uint64_t> g_saved{0};

// The folder set and its list file, and the start-up read of that list.
std::mutex g_folder_lock;
// Holds only folders recorded by this process. record_folder rewrites the whole list file from it,
// so both are touched under g_folder_lock.
std::set<fs::path> g_folders;

// The process-wide queue, made with its worker on the first qualifying enqueue.
std::atomic<Queue*> g_queue{nullptr};
std::once_flag g_worker_once;

// Held while the callback runs, so set_observer waits for a call in progress, and an observer must
// not call set_observer itself: the mutex is not recursive.
std::mutex g_observer_lock;
std::function<void(const RecompressJob&, const Outcome&)> g_observer;

// Handles one job at a time and never returns. An empty result from wait_due only means that it
// timed out or was woken, so the loop asks again.
[[noreturn]] void run(Queue& queue) {
    files::background_priority();
    const Env env{config::data_dir(), process::current_pid()};
    while (true) {
        auto job = queue.wait_due();
        if (!job) continue;
        Outcome outcome;
        try {
            // Covers the whole of process_job and is released before the observer is told and a
            // retry is queued.
            std::lock_guard heavy(workers::background_work_lock());
            outcome = process_job(*job, env, queue.now());
        } catch (...) {
            log::error(kTarget, "png re-compression of one file panicked; skipped");
            // An exception costs this one file. If it left the thread function, the whole process
            // would be terminated.
            outcome = {Outcome::Kind::Error, 0, 0, "panicked"};
        }
        {
            std::lock_guard lock(g_observer_lock);
            if (g_observer) g_observer(*job, outcome);
        }
        // Comes after the observer because the job is moved away here.
        if (outcome.kind == Outcome::Kind::Retry) queue.push_retry(std::move(*job));
        workers::work_done();
    }
}

void start_worker() {
    // Never destroyed: the worker waits on it until the process ends.
    static Queue& queue = *new Queue;
    try {
        // The thread starts before g_queue is set, which is why its first act is to poll for the
        // pointer.
        spawn_named("png-recompress", [] {
            // The initialiser may still be running.
            while (!g_queue.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            run(*g_queue.load(std::memory_order_acquire));
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kTarget, "png re-compression thread: {}", e.what());
    }
    // Stored even when the thread could not be started, so enqueue never finds a null pointer once
    // call_once has returned. The release pairs with the acquire loads and makes the finished
    // Queue visible to them.
    g_queue.store(&queue, std::memory_order_release);
}

// Adds the folder to the set and writes the list anew when it was not there yet.
void record_folder(const fs::path& target, const Env& env) {
    fs::path parent = target.parent_path();
    // A bare name such as "a.png" has no parent part, so nothing is recorded for it.
    if (parent.empty()) return;
    std::error_code ec;
    // The list is read by a later process, whose working directory may differ, so a relative path
    // would be useless there.
    fs::path abs = fs::absolute(parent, ec);
    if (ec) return;
    std::lock_guard lock(g_folder_lock);
    // A folder already in the set needs no write, so a run of saves into one folder touches the
    // disk once.
    if (!g_folders.insert(abs).second) return;
    std::string text;
    for (const auto& f : g_folders) text += utf8::display(f) + "\n";
    std::error_code mk;
    fs::create_directories(env.data_dir, mk);
    std::ofstream out(env.data_dir / kListName, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) log::debug(kTarget, "recompress folder list: {}", std::strerror(errno));
}

}  // namespace

// Looks at the name only, not the content. "shot.PNG" qualifies; "shot.png.txt" does not, nor does
// ".png", whose only dot comes first.
bool qualifies(const fs::path& path) {
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    // The unsigned char parameter matters: tolower has undefined behaviour for negative values,
    // which non-ASCII bytes would give where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "png";
}

// Picks the compressor by pixel count: 1000 x 1000 is exactly the limit and gets Zopfli, 1920 x
// 1080 is 2,073,600 and gets Miniz. Data too short or without the IHDR tag in its place also gets
// Miniz.
png_opt::Deflater choose_compressor(std::span<const uint8_t> png) {
    // A PNG begins with 8 signature bytes, a 4-byte chunk length and the tag at 12 to 15. Width
    // follows at 16 and height at 20, both big-endian, so 24 bytes are enough.
    if (png.size() >= 24 && png[12] == 'I' && png[13] == 'H' && png[14] == 'D' && png[15] == 'R') {
        auto be32 = [&](size_t at) {
            return (uint64_t(png[at]) << 24) | (uint64_t(png[at + 1]) << 16) | (uint64_t(png[at + 2]) << 8) | png[at + 3];
        };
        if (be32(16) * be32(20) <= 1'000'000) return png_opt::Zopfli{1};
    }
    return png_opt::Miniz{};
}

// Keeps at most one fresh job per path: the older one is dropped, since its recorded size and time
// may be out of date. Any due time the caller set is overwritten.
void Queue::push(RecompressJob job) {
    std::lock_guard lock(mu_);
    std::erase_if(jobs_, [&](const RecompressJob& j) { return j.path == job.path; });
    job.due = now_() + kDelay;
    jobs_.push_back(std::move(job));
    cv_.notify_one();
}

// Keeps the due time that process_job set and leaves other jobs for the path alone. If the file
// was saved anew meanwhile, the retry no longer matches its size or time and ends as Changed.
void Queue::push_retry(RecompressJob job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    cv_.notify_one();
}

// Takes the first due job in queue order, not the one due earliest, and returns at once when none
// is due.
std::optional<RecompressJob> Queue::take_due() {
    std::lock_guard lock(mu_);
    const auto now = now_();
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const RecompressJob& j) { return j.due <= now; });
    if (it == jobs_.end()) return std::nullopt;
    RecompressJob job = std::move(*it);
    jobs_.erase(it);
    return job;
}

// Returns a due job at once; otherwise sleeps a single time and returns empty, even if a job has
// become due by then. Callers must loop.
std::optional<RecompressJob> Queue::wait_due(std::chrono::milliseconds max_wait) {
    std::unique_lock lock(mu_);
    const auto now = now_();
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const RecompressJob& j) { return j.due <= now; });
    if (it != jobs_.end()) {
        RecompressJob job = std::move(*it);
        jobs_.erase(it);
        return job;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(max_wait);
    // Sleeps no longer than the nearest due time. The cast drops fractions, so 1.7 ms becomes 1
    // ms; the added millisecond makes it 2 and avoids waking just before the job is due.
    for (const auto& j : jobs_)
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(std::max(j.due - now, Clock::duration(0))) +
                                  std::chrono::milliseconds(1));
    // Gives up the mutex while sleeping, so push can add a job and wake the worker early.
    cv_.wait_for(lock, wait);
    return std::nullopt;  // the caller looks again
}

size_t Queue::size() const {
    std::lock_guard lock(mu_);
    return jobs_.size();
}

// Records the file's size and write time as they are now; process_job later uses them to tell
// whether it is still the same file. The store may be null, in which case no history entry is
// updated.
void enqueue(const fs::path& path, std::shared_ptr<history::HistoryStore> store, int64_t item_id) {
    if (!qualifies(path)) return;
    auto state = files::current_state(path);
    if (!state) {
        log::debug(kTarget, "recompress: stat {}: {}", utf8::display(path), state.error().to_string());
        return;
    }
    // Must precede the load of g_queue below: call_once returns only after start_worker has set
    // the pointer, also for threads that arrive while it runs.
    std::call_once(g_worker_once, start_worker);
    RecompressJob job;
    job.path = path;
    job.size = state->size;
    job.write_time = state->mtime_ns;
    job.store = std::move(store);
    job.item_id = item_id;
    g_queue.load(std::memory_order_acquire)->push(std::move(job));
}

void set_observer(std::function<void(const RecompressJob&, const Outcome&)> observer) {
    std::lock_guard lock(g_observer_lock);
    g_observer = std::move(observer);
}

// Checks that the file is unchanged, compresses it in memory, writes the result to a temporary
// file beside it and swaps the two. The original is untouched until the swap. The job is taken by
// reference because a first InUse sets its retry flag and new due time.
Outcome process_job(RecompressJob& job, const Env& env, Clock::time_point now) {
    using K = Outcome::Kind;
    const std::string name = utf8::display(job.path);
    auto state = files::current_state(job.path);
    if (!state || state->size != job.size || state->mtime_ns != job.write_time) {
        log::debug(kTarget, "recompress: {} moved or changed; skipped", name);
        return {K::Changed};
    }
    // A swap would part the file from its other names, which keep the old content; writing in
    // place could leave a half-written file behind a crash. Such files stay as they are.
    if (state->links > 1) {
        log::debug(kTarget, "recompress: {} skipped ({})", name, kOtherNames);
        return {K::Skipped, job.size, 0, std::string(kOtherNames)};
    }
    std::vector<uint8_t> data;
    {
        std::ifstream in(job.path, std::ios::binary);
        if (!in) {
            log::debug(kTarget, "recompress: read {}: {}", name, std::strerror(errno));
            return {K::Error, 0, 0, std::strerror(errno)};
        }
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            log::debug(kTarget, "recompress: read {}: {}", name, std::strerror(errno));
            return {K::Error, 0, 0, std::strerror(errno)};
        }
    }
    // The file may have been written to between the state check and the read; a different length
    // reveals that.
    if (data.size() != job.size) return {K::Changed};

    const auto deflater = choose_compressor(data);
    const auto started = Clock::now();
    const std::string label = job.store ? fmt::format("item {}", job.item_id) : std::string("a saved copy");
    // On this thread alone: a backlog of captures then holds one file's working set at a time,
    // not one per processor, and gives the foreground the other processors. The bytes are those
    // of the optimiser's run on all of them.
    auto report = png_opt::optimize(data, deflater, 1);
    if (!report) {
        log::warn(kTarget, "recompress: {}: {}", label, report.error().to_string());
        log::debug(kTarget, "recompress: that file is {}", name);
        return {K::Error, 0, 0, report.error().to_string()};
    }
    if (std::holds_alternative<png_opt::NotSmaller>(report->outcome)) return {K::NotSmaller, data.size()};
    if (auto* skipped = std::get_if<png_opt::Skipped>(&report->outcome)) {
        log::debug(kTarget, "recompress: {} skipped ({})", name, skipped->reason);
        return {K::Skipped, data.size(), 0, std::string(skipped->reason)};
    }
    // Refers into report, which must therefore stay alive until the temporary file is written.
    const std::vector<uint8_t>& smaller = std::get<png_opt::Smaller>(report->outcome).bytes;
    if (log::enabled(log::Level::Debug)) {
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        log::debug(kTarget, "recompress: {} {} -> {} bytes ({} / {}, {}, {:.0f} ms)", name, data.size(), smaller.size(),
                   report->colour, report->strategy, png_opt::debug_text(deflater), ms);
    }

    if (job.path.filename().empty()) return {K::Error, 0, 0, "no file name"};
    // Recorded before the temporary file exists, so that if the process dies halfway a later start
    // knows where to look.
    record_folder(job.path, env);
    // A new file under a name nobody can guess, never opened through a link someone planted.
    auto temp = files::write_temp_beside(job.path, env.pid, kTempSuffix, smaller);
    if (!temp) {
        // The error reads "write {temporary path}: {system error}".
        log::debug(kTarget, "recompress: {}", temp.error().to_string());
        return {K::Error, 0, 0, temp.error().to_string()};
    }

    // The lock is held for the swap alone, not during the slow compression. The size and write
    // time from enqueue go along as the state expected of the file.
    Result<files::ReplaceOutcome> replaced = [&] {
        std::lock_guard lock(workers::history_files_lock());
        return files::replace_file(job.path, *temp, {job.size, job.write_time});
    }();
    if (!replaced) {
        temp->discard();
        log::warn(kTarget, "recompress: replace {}: {}", name, replaced.error().to_string());
        return {K::Error, 0, 0, replaced.error().to_string()};
    }
    if (*replaced == files::ReplaceOutcome::Replaced) {
        uint64_t saved = data.size() > smaller.size() ? data.size() - smaller.size() : 0;
        // fetch_add returns the value before the addition, so this file's share is added once more
        // for the message.
        uint64_t total = g_saved.fetch_add(saved) + saved;
        log::info(kTarget, "recompressed {}: {} -> {} bytes ({:.0f}%), {} MB saved this session", label, data.size(),
                  smaller.size(), double(smaller.size()) * 100.0 / double(data.size()), total / 1048576);
        // The file is already replaced here, so a failed size update is only logged and the
        // outcome stays Replaced.
        if (job.store)
            if (auto r = job.store->refresh_bytes(job.item_id); !r)
                log::debug(kTarget, "recompress: history size of {}: {}", name, r.error().to_string());
        return {K::Replaced, data.size(), smaller.size()};
    }
    temp->discard();
    log::debug(kTarget, "recompress: {} not replaced ({})", name, files::to_string(*replaced));
    // Only the first InUse leads to a retry; a second is final.
    if (*replaced == files::ReplaceOutcome::InUse && !job.retried) {
        job.retried = true;
        // Counts from the time passed in, before compression: if that took 5 s, the retry is due
        // 15 s from here.
        job.due = now + kRetryDelay;
        return {K::Retry};
    }
    return {*replaced == files::ReplaceOutcome::InUse ? K::InUse : K::Changed};
}

uint64_t saved_total() { return g_saved.load(); }

fs::path folder_list_file() { return config::data_dir() / kListName; }

// Returns the root first, then the listed folders, and deletes the list once read. A missing,
// unreadable or non-UTF-8 list yields the root alone and is not deleted.
std::vector<fs::path> read_folder_list(const fs::path& root, const fs::path& list_file) {
    std::vector<fs::path> folders{root};
    std::ifstream in(list_file, std::ios::binary);
    if (!in) return folders;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    if (in.bad() || !utf8::is_valid(text)) return folders;
    // Windows refuses to delete a file that is still open this way.
    in.close();
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Accepts CRLF line ends too. Trimming serves only to detect blank lines; other spaces
        // stay, as they may belong to the folder name.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (utf8::trim(line).empty()) continue;
        fs::path p{std::string(line)};
        if (p == root) continue;
        folders.push_back(std::move(p));
    }
    std::error_code ec;
    fs::remove(list_file, ec);
    return folders;
}

// Reads the list on the calling thread, under the lock so that record_folder cannot write between
// the read and the deletion. The directory walk gets its own thread.
void start_cleanup(const fs::path& history_root) {
    std::vector<fs::path> folders;
    {
        std::lock_guard lock(g_folder_lock);
        folders = read_folder_list(history_root, folder_list_file());
    }
    try {
        spawn_named("png-recompress-cleanup", [folders = std::move(folders)] { cleanup_leftovers(folders); }).detach();
    } catch (const std::system_error&) {
        // No cleanup in this run.
    }
}

// Looks at each folder's direct entries, not at subfolders, and returns what was done to which
// path.
std::vector<std::pair<std::string, fs::path>> cleanup_leftovers(const std::vector<fs::path>& folders) {
    std::vector<std::pair<std::string, fs::path>> done;
    // Temporary files of this process may still be in use by the worker. With process id 42, a
    // stem ending in ".42" is kept; the leading dot stops ".4242" from matching.
    const std::string own = fmt::format(".{}", process::current_pid());
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) continue;
        // The error_code form reports a failed step without throwing; an exception here would end
        // the process, as start_cleanup's thread does not catch it.
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path path = it->path();
            const std::string name = utf8::display(path.filename());
            if (name.ends_with(kTempSuffix)) {
                std::string_view stem(name.data(), name.size() - kTempSuffix.size());
                if (stem.ends_with(own)) continue;
                std::error_code rm;
                // False without an error means the file was already gone, which is neither listed
                // nor logged.
                if (fs::remove(path, rm)) {
                    log::info(kTarget, "removed leftover {}", utf8::display(path));
                    done.emplace_back("removed", path);
                } else if (rm) {
                    log::debug(kTarget, "leftover {}: {}", utf8::display(path), rm.message());
                }
            } else if (name.ends_with(".quillmark-old")) {
                if (portable::files::restore_swaps(path)) done.emplace_back("restored", path);
            }
        }
    }
    return done;
}

}  // namespace qm::recompress
