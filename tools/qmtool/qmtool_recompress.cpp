// qmtool recompress: queues saved PNGs for the background re-compression and waits for each
// outcome; `recompress cleanup ROOT` runs the start-up cleanup.
#include <fmt/core.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "app/recompress/recompress.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/files/files.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Serves both as the usage error when no file is named and as the help text of the registered
// command.
constexpr const char* kUsage =
    "recompress FILE... [--history DIR]   re-compress saved PNGs, one outcome line per file\n"
    "recompress cleanup ROOT              the start-up cleanup of leftovers";

// Words an outcome for the line printed after the file's name: Replaced with sizes 1000 and 800
// gives "replaced 1000 -> 800". The return after the switch covers a value outside the
// enumerators.
std::string describe(const recompress::Outcome& o) {
    using K = recompress::Outcome::Kind;
    switch (o.kind) {
        case K::Replaced: return fmt::format("replaced {} -> {}", o.old_size, o.new_size);
        case K::NotSmaller: return "not smaller";
        case K::Skipped: return "skipped " + o.text;
        case K::Changed: return "changed";
        case K::InUse: return "in use";
        case K::Retry: return "in use, retrying";
        case K::Error: return "error " + o.text;
    }
    return "error";
}

int run_recompress(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string history_dir;
    bool with_history = a.option("--history", history_dir);
    if (a.missing_value) return qmtool::usage_error("--history needs a folder");
    const auto& p = a.positional();
    if (p.empty()) return qmtool::usage_error(kUsage);
    files::install_durable_calls();

    // Taken only with exactly one argument after the word; otherwise "cleanup" is handled as a
    // file name like the rest.
    if (p[0] == "cleanup" && p.size() == 2) {
        auto folders = recompress::read_folder_list(p[1], recompress::folder_list_file());
        for (const auto& [what, path] : recompress::cleanup_leftovers(folders))
            std::printf("%s %s\n", what.c_str(), utf8::display(path).c_str());
        return 0;
    }

    std::shared_ptr<history::HistoryStore> store;
    std::map<fs::path, int64_t> ids;
    if (with_history) {
        auto opened = history::HistoryStore::open(history_dir);
        if (!opened) return qmtool::usage_error("history: " + opened.error().to_string());
        store = *opened;
        // A failed search leaves the map empty, so the files are still queued, but without a store
        // or an id.
        if (auto items = store->search({}); items)
            for (const auto& item : *items) ids[item.path] = item.id;
    }

    std::mutex mu;
    std::condition_variable cv;
    std::map<fs::path, std::string> pending;  // path → the name printed
    // Set before the first enqueue so that no outcome goes unheard. Jobs whose path is not in
    // pending are ignored.
    recompress::set_observer([&](const recompress::RecompressJob& job, const recompress::Outcome& outcome) {
        std::lock_guard lock(mu);
        auto it = pending.find(job.path);
        if (it == pending.end()) return;
        std::printf("%s: %s\n", it->second.c_str(), describe(outcome).c_str());
        std::fflush(stdout);
        // A Retry is printed but keeps its entry, so the wait goes on until a later outcome
        // settles the file.
        if (outcome.kind != recompress::Outcome::Kind::Retry) pending.erase(it);
        cv.notify_all();
    });
    for (const auto& name : p) {
        fs::path path = fs::absolute(name);
        auto id = ids.find(path);
        bool queued = recompress::qualifies(path) && files::current_state(path).ok();
        if (!queued) {
            std::printf("%s: not queued\n", name.c_str());
            continue;
        }
        {
            // The entry must exist before the job is queued: an outcome that came first would be
            // ignored, and the wait below would never end. The lock is released before enqueue.
            std::lock_guard lock(mu);
            pending[path] = name;
        }
        recompress::enqueue(path, id != ids.end() ? store : nullptr, id != ids.end() ? id->second : 0);
    }
    std::unique_lock lock(mu);
    // Returns at once when nothing was queued.
    cv.wait(lock, [&] { return pending.empty(); });
    // The observer holds references to this function's locals, so it must be gone before they are.
    recompress::set_observer(nullptr);
    return 0;
}

const qmtool::Command cmd{"recompress", kUsage, run_recompress};

}  // namespace
