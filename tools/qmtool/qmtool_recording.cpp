// qmtool recording export|recover|discard: the recording jobs on real files, with the settings
// of the data folder.
#include <fmt/core.h>

#include <cstdio>
#include <thread>

#include "app/workers/maintenance.hpp"
#include "app/workers/recording.hpp"
#include "core/config/folders.hpp"
#include "core/base/log.hpp"
#include "core/config/load.hpp"
#include "core/naming/utf8.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Runs the recording jobs outside the app and prints their results as plain lines. run_recording
// reads the options and takes one branch: discard needs just the raw file, while export and
// recover first get a WorkerContext from context_for, whose channel carries the job's messages to
// rx. Export runs on its own thread and is followed live; recover runs on the calling thread, and
// its log lines and messages are read afterwards. Each branch calls wait_for_jobs once its job has
// run, so the process does not end under a discard thread.
constexpr const char* kUsage =
    "recording export RAW --history DIR [--start S] [--end S] [--gif] [--mp4]\n"
    "recording recover DIR [--stall-at-read]\n"
    "                               scan DIR/.quillmark/tmp and recover its leftovers; with\n"
    "                               --stall-at-read, print \"reading FILE\" and stop there for good\n"
    "recording discard RAW          removed, marked MARKER or parked MARKER";

// Takes the whole text or nothing: "2.5" gives 2,500,000,000 ns, while "", "2.5s" and "-1" are
// refused and leave out unchanged.
bool seconds_of(const std::string& s, std::chrono::nanoseconds& out) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Written as !(v >= 0) because strtod accepts "nan", which a test for v < 0 would let through.
    if (end == s.c_str() || *end || !(v >= 0)) return false;
    out = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(v));
    return true;
}

// Hands the receiving end of the new channel to the caller through rx, which has to stay alive
// while jobs send. Returns nullopt, with the reason on stderr, when the history cannot be opened.
std::optional<workers::WorkerContext> context_for(const fs::path& history_dir, Receiver<workers::WorkerMsg>& rx) {
    workers::WorkerContext ctx;
    ctx.config = config::load_from(config::data_dir() / "config.toml");
    auto [tx, r] = channel<workers::WorkerMsg>();
    ctx.tx = tx;
    rx = std::move(r);
    auto store = history::HistoryStore::open(history_dir);
    if (!store) {
        std::fprintf(stderr, "qmtool: history: %s\n", store.error().to_string().c_str());
        return std::nullopt;
    }
    ctx.history = *store;
    return ctx;
}

// Waits for the discard threads the jobs started.
void wait_for_jobs() {
    while (workers::LIVE_JOBS.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int run_recording(qmtool::Args args) {
    qmtool::ArgList a(args);
    std::string history_dir, start_text, end_text;
    bool has_history = a.option("--history", history_dir);
    bool has_start = a.option("--start", start_text), has_end = a.option("--end", end_text);
    const bool gif = a.flag("--gif"), mp4 = a.flag("--mp4"), stall = a.flag("--stall-at-read");
    if (a.missing_value) return qmtool::usage_error("an option lacks its value");
    const auto& p = a.positional();
    if (p.size() != 2) return qmtool::usage_error(kUsage);

    if (p[0] == "discard") {
        const fs::path raw = p[1];
        workers::spawn_recording_remove(raw);
        // The removal runs on a thread of its own, so the marker tells the outcome only after this
        // wait.
        wait_for_jobs();
        const fs::path marker = workers::discarded_path(raw);
        // No marker means the recording is gone. An empty marker next to a raw file that still
        // exists means it was only marked; a marker with content, or one whose raw file has gone,
        // is reported as parked.
        if (!fs::exists(marker))
            std::printf("removed\n");
        else if (fs::file_size(marker) == 0 && fs::exists(raw))
            std::printf("marked %s\n", utf8::display(marker).c_str());
        else
            std::printf("parked %s\n", utf8::display(marker).c_str());
        return 0;
    }
    Receiver<workers::WorkerMsg> rx;
    if (p[0] == "export" && has_history) {
        workers::ExportRequest req{p[1], {}, {}, gif, mp4};
        // A bound is parsed only if its option was given; otherwise the request keeps the empty
        // value it was built with.
        if ((has_start && !seconds_of(start_text, req.start)) || (has_end && !seconds_of(end_text, req.end)))
            return qmtool::usage_error("bad --start or --end");
        auto ctx = context_for(history_dir, rx);
        if (!ctx) return 1;
        // On its own thread so that progress can be printed while it works. It borrows ctx and
        // req, so it must be joined before they go out of scope.
        std::thread job([&] { workers::recording_export(*ctx, req); });
        workers::WorkerMsg m;
        bool done = false;
        // Ends at ExportDone, or as soon as recv returns something other than a value.
        while (!done && rx.recv(m) == RecvStatus::Value) {
            if (m.is<workers::WorkerMsg::ExportProgress>()) {
                std::printf("progress %.2f\n", m.as<workers::WorkerMsg::ExportProgress>().value);
            } else if (m.is<workers::WorkerMsg::ExportDone>()) {
                const auto& o = *m.as<workers::WorkerMsg::ExportDone>().outcome;
                for (const auto& item : o.items)
                    std::printf("item %s %lld %s\n", item.kind == history::ItemKind::Gif ? "gif" : "video",
                                static_cast<long long>(item.id), utf8::display(item.path).c_str());
                if (o.failure) std::printf("failure %s\n", o.failure->c_str());
                done = true;
            }
            std::fflush(stdout);
        }
        job.join();
        wait_for_jobs();
        return 0;
    }
    if (p[0] == "recover") {
        auto ctx = context_for(p[1], rx);
        if (!ctx) return 1;
        const auto leftovers = workers::scan_history_leftovers(fs::path(p[1]));
        // A recovery that never comes back, for the tests that end the process inside one.
        if (stall)
            workers::set_recovery_read_hook([](const fs::path& file) {
                std::printf("reading %s\n", utf8::display(file).c_str());
                std::fflush(stdout);
                // Never returns, so the recovery stays inside the read until the process is ended
                // from outside.
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            });
        // The job reports each leftover it could not take in its log lines.
        log::Capture logs;
        // Has to run while the log capture above is alive, as the outcomes below are worked out
        // from those lines.
        workers::recording_recover(*ctx, leftovers);
        const auto lines = logs.lines();
        for (const auto& raw : leftovers) {
            const std::string shown = utf8::display(raw);
            // These texts must match the job's log messages word for word. A leftover for which no
            // line matches is printed as "recovered", so a change of wording there would show up
            // here as success.
            const std::string skipped = "leftover recording " + shown + " is in use, skipped";
            const std::string failed = "leftover recording " + shown + " not recovered: ";
            const std::string set_aside = "leftover recording " + shown + " ended an earlier recovery; kept as ";
            std::string outcome = "recovered " + shown;
            for (const auto& l : lines) {
                // The skip message is compared whole, while the other two are prefixes whose
                // remainder is printed: "... kept as B" for file A becomes "set aside A as B".
                if (l.message == skipped) outcome = "skipped " + shown;
                if (l.message.starts_with(set_aside))
                    outcome = "set aside " + shown + " as " + l.message.substr(set_aside.size());
                if (l.message.starts_with(failed)) outcome = "failed " + shown + ": " + l.message.substr(failed.size());
            }
            std::printf("%s\n", outcome.c_str());
        }
        workers::WorkerMsg m;
        // The job has returned, so this drains what it sent without blocking.
        while (rx.try_recv(m) == RecvStatus::Value)
            if (m.is<workers::WorkerMsg::Notice>()) {
                // std::get throws on any other command, so this relies on each notice holding a
                // Notify.
                const auto& n = std::get<cmd::Notify>(m.as<workers::WorkerMsg::Notice>().command);
                std::printf("notice %s|%s\n", n.title.c_str(), n.body.c_str());
            }
        wait_for_jobs();
        return 0;
    }
    // Reached by an unknown job word and also by export without --history.
    return qmtool::usage_error(kUsage);
}

const qmtool::Command cmd{"recording", kUsage, run_recording};

}  // namespace
