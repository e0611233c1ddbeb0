// The job machinery: job start with the live-job counter, crash reports, sends and notices.
#include <algorithm>
#include <system_error>
#include <thread>

#include "app/l10n/l10n.hpp"
#include "app/wake/wake.hpp"
#include "app/workers/work_done.hpp"
#include "app/workers/workers.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "core/naming/utf8.hpp"

namespace qm::workers {
namespace {
constexpr std::string_view kTarget = "quillmark::workers";

Status start_real_thread(const std::string& name, std::function<void()> body) {
    try {
        spawn_named(name, std::move(body)).detach();
        return ok();
    } catch (const std::system_error& e) {
        return Error(e.code().message(), e.code());
    }
}

std::mutex g_starter_mu;
ThreadStarter g_starter;  // empty: the real one

ThreadStarter current_starter() {
    std::lock_guard lock(g_starter_mu);
    return g_starter ? g_starter : ThreadStarter(start_real_thread);
}

std::mutex g_work_done_mu;
std::function<void()> g_work_done;

}  // namespace

void install_work_done_hook(std::function<void()> hook) {
    std::lock_guard lock(g_work_done_mu);
    g_work_done = std::move(hook);
}

void work_done() {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_work_done_mu);
        hook = g_work_done;
    }
    if (hook) hook();
}

std::mutex& background_work_lock() {
    static std::mutex m;
    return m;
}

namespace {

// The job's share of LIVE_JOBS: raised when made, lowered when the last owner lets go, so a job
// that never starts gives its share back when its closure is dropped.
struct LiveShare {
    LiveShare() { LIVE_JOBS.fetch_add(1, std::memory_order_seq_cst); }
    ~LiveShare() {
        if (LIVE_JOBS.fetch_sub(1, std::memory_order_seq_cst) == 1) work_done();
    }
    LiveShare(const LiveShare&) = delete;
    LiveShare& operator=(const LiveShare&) = delete;
};

// Everything the thread owns. Destroyed on the thread after the job (or where the start failed),
// which lowers the counter and drops both contexts.
struct JobState {
    std::string name;
    WorkerContext context;
    ReportContext report;
    std::unique_ptr<JobBody> body;
    LiveShare share;
};

void run_job(JobState& state) {
    bool panicked = false;
    try {
        state.body->run(std::move(state.context));
    } catch (...) {
        panicked = true;
    }
    state.body.reset();
    if (panicked) {
        log::error(kTarget, "worker {} panicked", state.name);
        try {
            report_internal_error(state.report);
        } catch (...) {
            // The report itself failed; the counter is still lowered when the state goes.
        }
    }
}
}  // namespace

std::mutex& history_files_lock() {
    static std::mutex lock;
    return lock;
}

ThreadStarter set_thread_starter(ThreadStarter starter) {
    std::lock_guard lock(g_starter_mu);
    return std::exchange(g_starter, std::move(starter));
}

void spawn_job_body(std::string name, const WorkerContext& context, std::unique_ptr<JobBody> body,
                    CrashBuilder crash) {
    auto state = std::make_shared<JobState>();
    state->name = name;
    state->context = context.clone();
    state->report = ReportContext{context.clone(), std::make_shared<CrashSlot>(std::move(crash))};
    state->body = std::move(body);
    // The closure holds the only reference once it is handed over; a thread that starts runs the
    // job and drops it at its end.
    auto closure = [state]() mutable {
        auto own = std::move(state);
        run_job(*own);
    };
    if (!spawn_plain(name, std::move(closure)).ok()) report_internal_error(state->report);
    // `state` goes here: when the thread never started, this lowers the counter again.
}

Status spawn_plain(const std::string& name, std::function<void()> body) {
    Status started = current_starter()(name, std::move(body));
    if (!started.ok()) log::error(kTarget, "cannot spawn worker {}: {}", name, started.error().to_string());
    return started;
}

void report_internal_error(ReportContext& report) {
    if (report.slot) {
        if (CrashBuilder build = report.slot->take()) send(report.context.tx, build());
    }
    std::string title(l10n::tr("shell.internal.title"));
    std::string body =
        l10n::fill_placeholders(l10n::tr("shell.internal.body"), {{"hint", l10n::tr("shell.error.log_hint")}});
    post_notice_owned(report.context.tx, title, std::move(body), true);
}

void send(const WorkerTx& tx, WorkerMsg msg) {
    tx.send(std::move(msg));
    wake();
}

void post_notice(const WorkerTx& tx, std::string_view title, std::string_view body, bool error) {
    post_notice_owned(tx, title, std::string(body), error);
}

void post_notice_owned(const WorkerTx& tx, std::string_view title, std::string body, bool error) {
    send(tx, WorkerMsg::Notice{ShellCommand{cmd::Notify{std::string(title), std::move(body), error}}});
}

std::string text_preview(std::string_view text, std::size_t max_chars) {
    // One pass: words joined by one blank, counting characters; past the limit the cut is made
    // at the limit and the blanks before it go.
    std::string out;
    std::size_t chars = 0;
    bool pending_blank = false;
    bool cut = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c;
        utf8::decode(text, i, c);
        if (utf8::is_white_space(c)) {
            if (!out.empty()) pending_blank = true;
            continue;
        }
        if (pending_blank) {
            if (chars == max_chars) {
                cut = true;
                break;
            }
            out.push_back(' ');
            ++chars;
            pending_blank = false;
        }
        if (chars == max_chars) {
            cut = true;
            break;
        }
        out.append(text.substr(start, i - start));
        ++chars;
    }
    if (!cut) return out;
    out = std::string(utf8::trim_end(out));
    out += "...";
    return out;
}

float ExportProgress::overall(float fraction, float step, float steps) {
    // NaN reads as no progress; so does a sum that is not a number (no steps at all).
    const float f = fraction > 0 ? std::min(fraction, 1.0f) : 0.0f;
    const float v = (f + step) / steps;
    return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

void ExportProgress::report(float fraction) const {
    send(tx_, WorkerMsg::ExportProgress{overall(fraction, step_, steps_)});
}

void ExportProgress::report_once(float fraction) && {
    report(fraction);
    tx_ = WorkerTx();
}

static_assert(std::is_nothrow_move_constructible_v<WorkerMsg::Variant> &&
              std::is_nothrow_move_assignable_v<WorkerMsg::Variant>);
WorkerMsg::WorkerMsg(WorkerMsg&&) noexcept = default;
WorkerMsg& WorkerMsg::operator=(WorkerMsg&&) noexcept = default;
WorkerMsg::~WorkerMsg() = default;

std::string_view msg_name(const WorkerMsg& msg) {
    static constexpr std::string_view names[] = {
        "Notice",         "CaptureSaved",    "HistoryChanged",  "WindowCaptured",         "WindowCaptureFailed",
        "SelectedText",   "OpenEditor",      "PinImage",        "AddToCanvas",            "ScrollProgress",
        "ScrollFinished", "RecorderStarted", "RecorderStopped", "ExportProgress",         "ExportDone",
        "UpdateChecked",  "UpdateDownloadProgress", "UpdateDownloaded", "InstallerExited", "HistoryFolderBack",
        "DiscardAnswer"};
    static_assert(std::size(names) == std::variant_size_v<WorkerMsg::Variant>);
    return names[msg.v.index()];
}

WorkerMsg window_capture_crash() { return WorkerMsg::WindowCaptureFailed{"The capture task crashed."}; }

WorkerMsg selected_text_crash() {
    return WorkerMsg::SelectedText{OrError<std::optional<PxRect>>(std::string("The selected-text task crashed."))};
}

CrashBuilder capture_save_crash(const CaptureOutput& output) {
    if (output.action != FinishAction::Save || !output.editing) return nullptr;
    return [editing = *output.editing]() -> WorkerMsg {
        auto report = std::make_unique<SavedCapture>();
        report->action = FinishAction::Save;
        report->editing = editing;
        report->crashed = true;
        return WorkerMsg::CaptureSaved{std::move(report)};
    };
}

WorkerMsg scroll_capture_crash() {
    return WorkerMsg::ScrollFinished{SourceInfo{}, OrError<Rgba>(std::string("The scroll capture task crashed.")),
                                     false, false};
}

}  // namespace qm::workers
