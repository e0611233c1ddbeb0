// Raw recordings in the history's scratch folder: the discard with its marker, retries and
// parking, and the start-up scan.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/workers/recording.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"

namespace qm::workers {
namespace {

namespace fs = std::filesystem;
// Deletes raw recordings that are no longer wanted, even when a file cannot be removed at once,
// and finds at start-up the ones left to recover. A first failed removal leaves an empty marker
// beside the recording and hands over to a detached thread, which retries and finally renames the
// recording onto the marker. The scans finish what such a thread left undone, taking the marker as
// the decision to delete, and return the unmarked recordings. Calls that change the disk go
// through a replaceable table, copied under a mutex.
constexpr const char* kTarget = "quillmark::workers";

std::mutex g_ops_mutex;
RawFileOps g_ops;

// fs::remove reports a missing file as false without an error; it becomes an error code here,
// which gone_or_removed accepts again.
std::error_code real_remove(const fs::path& p) {
    std::error_code ec;
    if (!fs::remove(p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ec;
}
std::error_code real_create_empty(const fs::path& p) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // The stream may fail without setting errno, so EIO stands in; a zero code would read as
    // success.
    return out ? std::error_code() : std::error_code(errno ? errno : EIO, std::generic_category());
}
std::error_code real_rename(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    fs::rename(a, b, ec);
    return ec;
}

// Fills the empty members in a copy, outside g_ops, so callers run without the lock and a later
// swap does not reach a job already under way.
RawFileOps ops() {
    std::lock_guard lock(g_ops_mutex);
    RawFileOps o = g_ops;
    if (!o.remove) o.remove = real_remove;
    if (!o.create_empty) o.create_empty = real_create_empty;
    if (!o.rename) o.rename = real_rename;
    if (!o.sleep) o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return o;
}

bool gone_or_removed(const std::error_code& ec) { return !ec || ec == std::errc::no_such_file_or_directory; }

// `ext` is given in lower case without its dot: "A.MP4" matches "mp4".
bool has_extension(const fs::path& p, std::string_view ext) {
    std::string e = p.extension().string();
    if (e.size() != ext.size() + 1) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(e[i + 1])) != ext[i]) return false;
    return !p.stem().empty();
}

}  // namespace

// Appends rather than replaces: "X.mp4" gives "X.mp4.discarded", and dropping the last extension
// leads back to the recording.
fs::path discarded_path(const fs::path& raw) {
    fs::path p = raw;
    p += ".discarded";
    return p;
}

RawFileOps set_raw_file_ops(RawFileOps o) {
    std::lock_guard lock(g_ops_mutex);
    return std::exchange(g_ops, std::move(o));
}

void recording_remove(const fs::path& raw, const fs::path& marker) {
    const RawFileOps o = ops();
    bool removed = false;
    // Waits before each try, since the caller has just failed: 20 rounds of 250 ms, about 5
    // seconds in all.
    for (int round = 0; round < 20 && !removed; ++round) {
        o.sleep(std::chrono::milliseconds(250));
        removed = gone_or_removed(o.remove(raw));
    }
    if (removed) {
        (void)o.remove(marker);
        return;
    }
    // The parked file takes the marker's name, so the next scan finds no "X.mp4" and deletes
    // "X.mp4.discarded", now the recording itself.
    if (auto ec = o.rename(raw, marker); !ec)
        log::info(kTarget, "raw recording parked as {}", utf8::display(marker));
    else
        log::warn(kTarget, "raw recording {} not removed: {}", utf8::display(raw), ec.message());
}

void spawn_recording_remove(const fs::path& raw) {
    const RawFileOps o = ops();
    if (gone_or_removed(o.remove(raw))) return;
    const fs::path marker = discarded_path(raw);
    // Written before the thread starts, so the decision outlives the program; without a marker the
    // retries still run.
    if (auto ec = o.create_empty(marker))
        log::warn(kTarget, "mark {} as discarded: {}", utf8::display(raw), ec.message());
    LIVE_JOBS.fetch_add(1);
    try {
        spawn_named("recording-remove", [raw, marker] {
            struct Lower {
                ~Lower() { LIVE_JOBS.fetch_sub(1); }
            } lower;
            recording_remove(raw, marker);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread ran, so its Lower never will; the count is taken back here.
        LIVE_JOBS.fetch_sub(1);
        log::error(kTarget, "cannot spawn worker {}: {}", "recording-remove", e.what());
    }
}

std::vector<fs::path> scan_recording_tmp(const fs::path& tmp_folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // A missing or unreadable folder simply yields no entries.
    for (fs::directory_iterator it(tmp_folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    const RawFileOps o = ops();
    std::sort(entries.begin(), entries.end());
    // What an interrupted export or move of a recording left behind is never whole.
    std::erase_if(entries, [&](const fs::path& e) {
        const bool partial = naming::is_partial_export(e.filename().native());
        if (partial) (void)o.remove(e);
        return partial;
    });
    // The marker goes only after its recording, otherwise a stubborn file would return as a
    // leftover.
    for (const auto& e : entries) {
        if (!has_extension(e, "discarded")) continue;
        fs::path raw = e;
        raw.replace_extension();
        if (gone_or_removed(o.remove(raw))) (void)o.remove(e);
    }
    // The note of a recovery attempt or of an export outlives its file when the program ended
    // between the two.
    for (const auto& e : entries) {
        if (!has_extension(e, "recovering") && !has_extension(e, "export")) continue;
        fs::path file = e;
        file.replace_extension();
        std::error_code a;
        if (!fs::exists(fs::symlink_status(file, a)) && !a) (void)o.remove(e);
    }
    std::vector<fs::path> leftovers;
    for (const auto& e : entries) {
        std::error_code a, b;
        if (!has_extension(e, "mp4")) continue;
        // The list predates the removals above, so a recording just deleted is still in it and
        // drops out here.
        const bool readable = fs::exists(fs::status(e, a)) && !a;
        const bool marked = fs::exists(fs::status(discarded_path(e), b)) && !b;
        if (readable && !marked) leftovers.push_back(e);
    }
    return leftovers;
}

std::vector<fs::path> scan_history_leftovers(const fs::path& history_root) {
    // Earlier versions exported beside the output, in the history folder itself. Only regular
    // files of the temporaries' names are taken, never what a link points at.
    const RawFileOps o = ops();
    std::error_code ec;
    for (fs::directory_iterator it(history_root, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from `ec`, so one unreadable entry is skipped without ending the walk.
        std::error_code e;
        if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
        if (!naming::is_partial_export(it->path().filename().native())) continue;
        if (auto err = o.remove(it->path()); err && err != std::errc::no_such_file_or_directory)
            log::warn(kTarget, "interrupted export {} not removed: {}", utf8::display(it->path()), err.message());
        else
            log::info(kTarget, "removed the interrupted export {}", utf8::display(it->path()));
    }
    return scan_recording_tmp(history_root / ".quillmark" / "tmp");
}

}  // namespace qm::workers
