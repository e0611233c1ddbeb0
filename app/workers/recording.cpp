// The recording jobs and the export of raw recordings into the history folder.
#include "app/workers/recording.hpp"

#include <fmt/core.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "app/l10n/l10n.hpp"
#include "app/wake/wake.hpp"
#include "app/workers/maintenance.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "platform/files/files.hpp"
#include "record/gif.hpp"
#include "record/remux.hpp"
#include "record/trim.hpp"

namespace qm::workers {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
constexpr const char* kTarget = "quillmark::workers";
constexpr const char* kShellTarget = "quillmark::shell";

fs::path output_path(const WorkerContext& ctx, uint32_t w, uint32_t h, std::string_view ext) {
    naming::NameContext name{naming::local_now(), "", "", w, h};
    return naming::unique_save_path(ctx.history->root(), ctx.config.capture.filename_pattern, name, ext);
}

uint32_t gif_fps_of(uint32_t setting) { return std::clamp<uint32_t>(setting, 1, 50); }

// An export is made in the scratch folder, temporaries and all, and moved into the history
// folder whole: a killed export leaves nothing among the captures, and what it left in the
// scratch folder is removed or recovered at the next start.
fs::path staged_path(const WorkerContext& ctx, const fs::path& target) {
    // A folder that cannot be made fails the export's first write, which names the reason.
    const auto scratch = history::scratch_folder(ctx.history->root());
    return (scratch ? *scratch : ctx.history->root() / ".quillmark" / "tmp") / target.filename();
}

Status move_into_place(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    fs::rename(staged, target, ec);
    if (!ec) return ok();
    std::error_code rm;
    fs::remove(staged, rm);
    return Error::from_code(ec).context("move " + utf8::display(staged) + " to " + utf8::display(target));
}

}  // namespace

Result<ExportOutcome> export_recording(const WorkerContext& ctx, const ExportRequest& req) {
    auto info = mfread::probe_duration(req.raw);
    if (!info) return std::move(Error(info.error()).context("read the recording"));
    const nanoseconds duration = info->duration;
    nanoseconds start = req.start, end = req.end;
    if (end == nanoseconds(0) || end > duration) end = duration;
    if (start > end) start = end;
    const bool whole = start <= std::chrono::milliseconds(40) && end + std::chrono::milliseconds(80) >= duration;

    ExportOutcome outcome;
    outcome.width = info->width;
    outcome.height = info->height;
    outcome.range = end - start;
    const nanoseconds mid = start + (end - start) / 2;
    if (auto thumb = mfread::grab_frame(req.raw, mid, 220); thumb) outcome.thumbnail = std::move(*thumb);

    const float steps = float(std::max(int(req.as_gif) + int(req.as_mp4), 1));
    struct Output {
        fs::path path;
        history::ItemKind kind;
    };
    std::vector<Output> outputs;
    std::error_code ec;

    if (req.as_gif) {
        const fs::path target = output_path(ctx, info->width, info->height, "gif");
        gifenc::GifOptions o;
        o.start = start;
        o.end = end;
        o.fps = gif_fps_of(ctx.config.recording.gif_fps);
        o.max_width = ctx.config.recording.gif_max_width;
        o.loop_forever = true;
        o.quality = 90;
        const ExportProgress progress(ctx.tx, 0, steps);
        const fs::path staged = staged_path(ctx, target);
        Status r = gifenc::export_gif(req.raw, staged, o, [&](float f) { progress.report(f); });
        if (r) r = move_into_place(staged, target);
        if (!r) {
            fs::remove(target, ec);
            outcome.failure = "GIF export failed: " + r.error().to_string();
        } else {
            outputs.push_back({target, history::ItemKind::Gif});
        }
    }
    bool moved_whole = false;
    if (req.as_mp4) {
        const fs::path target = output_path(ctx, info->width, info->height, "mp4");
        fs::create_directories(target.parent_path(), ec);
        Status made = ok();
        if (whole) {
            std::error_code rn;
            fs::rename(req.raw, target, rn);
            if (rn) {
                std::error_code cp;
                fs::copy_file(req.raw, target, fs::copy_options::none, cp);
                if (cp)
                    made = std::move(Error::from_code(cp).context("move recording into history"));
                else
                    spawn_recording_remove(req.raw);
            }
            moved_whole = made.ok();
        } else {
            const ExportProgress progress(ctx.tx, req.as_gif ? 1.0f : 0.0f, steps);
            const fs::path staged = staged_path(ctx, target);
            auto r = media::trim(req.raw, staged, start, end, [&](float f) { progress.report(f); });
            if (!r) made = std::move(Error(r.error()).context("trim recording"));
            else made = move_into_place(staged, target);
        }
        if (!made) {
            fs::remove(target, ec);
            outcome.failure = "MP4 export failed: " + made.error().to_string();
        } else {
            outputs.push_back({target, history::ItemKind::Video});
        }
    }
    // The raw recording goes once something was made from it, unless the whole file moved, and
    // never while a requested MP4 is missing: it is that MP4's only source.
    const bool mp4_missing = req.as_mp4 && !std::any_of(outputs.begin(), outputs.end(), [](const Output& o) {
                                 return o.kind == history::ItemKind::Video;
                             });
    if (!outputs.empty() && !moved_whole && !mp4_missing) spawn_recording_remove(req.raw);

    for (const auto& out : outputs) {
        std::error_code se;
        const uint64_t size = fs::file_size(out.path, se);
        history::NewHistoryItem item{out.path, "", "", "recording", info->width, info->height, out.kind};
        auto id = ctx.history->record_saved(item);
        if (!id) return std::move(Error(id.error()).context("add recording to history"));
        if (outcome.thumbnail)
            if (auto t = ctx.history->write_thumbnail(*id, outcome.thumbnail->downscale_to_fit(320, 200)); !t)
                log::debug(kTarget, "store thumbnail: {}", t.error().to_string());
        outcome.items.push_back({out.path, *id, out.kind});
        outcome.bytes += se ? 0 : size;
    }
    if (outcome.items.empty() && !outcome.failure) return Error("nothing was exported");
    return outcome;
}

fs::path owed_export_path(const fs::path& raw) {
    fs::path p = raw;
    p += ".export";
    return p;
}

std::optional<ExportRequest> read_owed_export(const fs::path& raw) {
    std::ifstream in(owed_export_path(raw));
    if (!in) return std::nullopt;
    ExportRequest req;
    req.raw = raw;
    std::string key;
    long long value = 0;
    int seen = 0;
    while (in >> key >> value) {
        if (key == "gif") req.as_gif = value != 0;
        else if (key == "mp4") req.as_mp4 = value != 0;
        else if (key == "start_ns") req.start = nanoseconds(std::max(value, 0LL));
        else if (key == "end_ns") req.end = nanoseconds(std::max(value, 0LL));
        else continue;
        ++seen;
    }
    // A note cut short, or one that asks for nothing, is no request.
    if (seen != 4 || (!req.as_gif && !req.as_mp4)) return std::nullopt;
    return req;
}

namespace {
// Notes the export the user asked for beside its raw recording, so that an end of the program
// before the export ends leaves it to the recovery, not the whole recording as MP4.
void note_owed_export(const ExportRequest& req) {
    const std::string text = fmt::format("gif {}\nmp4 {}\nstart_ns {}\nend_ns {}\n", int(req.as_gif), int(req.as_mp4),
                                         req.start.count(), req.end.count());
    if (auto st = image::write_atomic(owed_export_path(req.raw), std::string_view(text)); !st)
        log::warn(kTarget, "the export of {} is not noted: {}", utf8::display(req.raw), st.error().to_string());
}
void clear_owed_export(const fs::path& raw) {
    std::error_code ec;
    fs::remove(owed_export_path(raw), ec);
}

// `before_plain` runs once the plain MP4 to export is known, before anything reads it.
Status export_untrimmed(const WorkerContext& ctx, const fs::path& raw,
                        const std::function<Status(const fs::path&)>& before_plain) {
    const auto owed = read_owed_export(raw);
    // A recording a crash ended is still in fragments: it becomes the plain MP4 it was meant to be.
    auto plain = media::recover_recording(raw);
    if (!plain) return std::move(plain.error().context("read the recording"));
    if (before_plain) QM_TRY(before_plain(*plain));
    ExportRequest req{*plain, nanoseconds(0), nanoseconds(0), false, true};
    if (owed) {
        req = *owed;
        req.raw = *plain;
        log::info(kTarget, "{}: the export asked for before the program ended ({}{}{})", utf8::display(raw),
                  req.as_gif ? "GIF" : "", req.as_gif && req.as_mp4 ? " and " : "", req.as_mp4 ? "MP4" : "");
    }
    auto r = export_recording(ctx, req);
    if (!r) return r.error();
    if (r->items.empty() && r->failure) return Error(*r->failure);
    clear_owed_export(raw);
    return ok();
}
}  // namespace

Status export_recording_untrimmed(const WorkerContext& ctx, const fs::path& raw) {
    return export_untrimmed(ctx, raw, nullptr);
}

namespace {
std::mutex g_export_hook_mu;
std::function<void(const fs::path&)> g_export_hook;
}  // namespace

void set_export_start_hook(std::function<void(const fs::path&)> hook) {
    std::lock_guard lock(g_export_hook_mu);
    g_export_hook = std::move(hook);
}

void recording_export(const WorkerContext& ctx, const ExportRequest& req) {
    note_owed_export(req);
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(g_export_hook_mu);
        hook = g_export_hook;
    }
    if (hook) hook(req.raw);
    auto r = export_recording(ctx, req);
    // Whatever became of it, the user has the outcome: nothing is owed any more.
    clear_owed_export(req.raw);
    auto outcome = std::make_shared<ExportOutcome>();
    if (r) {
        *outcome = std::move(*r);
    } else {
        log::error(kTarget, "export failed: {}", r.error().to_string());
        outcome->failure = r.error().to_string();
    }
    send(ctx.tx, WorkerMsg::ExportDone{std::move(outcome)});
    send(ctx.tx, WorkerMsg::HistoryChanged{});
}

void spawn_recording_export(const WorkerContext& ctx, ExportRequest req) {
    spawn_job("recording-export", ctx, std::move(req),
              [](ExportRequest r, WorkerContext c) { recording_export(c, r); });
}

void recorder_start(const WorkerContext& ctx, recorder::RecordOptions options, bool mark_started) {
    auto handle = recorder::RecordingHandle::start(std::move(options));
    WorkerMsg::RecorderStarted msg;
    if (handle) {
        if (mark_started) handle->mark_started();
        msg.result = std::make_shared<recorder::RecordingHandle>(std::move(*handle));
    } else {
        msg.result = handle.error().to_string();
    }
    send(ctx.tx, std::move(msg));
}

void recorder_stop(const WorkerContext& ctx, recorder::RecordingHandle handle) {
    WorkerMsg::RecorderStopped msg;
    auto finished = handle.finish();
    if (!finished) {
        msg.result = finished.error().to_string();
    } else if (auto info = mfread::probe_duration(finished->path); !info) {
        msg.result = info.error().to_string();  // the file stays in the tmp folder
    } else {
        msg.result = std::make_shared<StoppedRecording>(StoppedRecording{std::move(*finished), *info});
    }
    send(ctx.tx, std::move(msg));
}

void recorder_cancel(recorder::RecordingHandle handle) { handle.cancel(); }

namespace {
WorkerMsg recorder_crash_started() { return WorkerMsg::RecorderStarted{std::string("The recorder task crashed.")}; }
WorkerMsg recorder_crash_stopped() { return WorkerMsg::RecorderStopped{std::string("The recorder task crashed.")}; }

// A handle moved into a job: the job model copies payloads only by move.
struct Handle {
    std::shared_ptr<recorder::RecordingHandle> h;
};
Handle box(recorder::RecordingHandle handle) { return {std::make_shared<recorder::RecordingHandle>(std::move(handle))}; }
}  // namespace

void spawn_recorder_start(const WorkerContext& ctx, recorder::RecordOptions options) {
    spawn_job("recorder-start", ctx, std::move(options),
              [](recorder::RecordOptions o, WorkerContext c) { recorder_start(c, std::move(o), true); },
              recorder_crash_started);
}

void spawn_recorder_prepare(const WorkerContext& ctx, recorder::RecordOptions options) {
    spawn_job("recorder-prepare", ctx, std::move(options),
              [](recorder::RecordOptions o, WorkerContext c) { recorder_start(c, std::move(o), false); },
              recorder_crash_started);
}

void spawn_recorder_stop(const WorkerContext& ctx, recorder::RecordingHandle handle) {
    // The recording ends at the request; a busy machine may start the worker a while later.
    handle.freeze_clock();
    spawn_job("recorder-stop", ctx, box(std::move(handle)),
              [](Handle h, WorkerContext c) { recorder_stop(c, std::move(*h.h)); }, recorder_crash_stopped);
}

void spawn_recorder_cancel(const WorkerContext& ctx, recorder::RecordingHandle handle) {
    spawn_job("recorder-cancel", ctx, box(std::move(handle)),
              [](Handle h, WorkerContext) { recorder_cancel(std::move(*h.h)); });
}

namespace {
std::mutex g_read_hook_mu;
std::function<void(const fs::path&)> g_read_hook;

void before_recovery_read(const fs::path& file) {
    std::function<void(const fs::path&)> hook;
    {
        std::lock_guard lock(g_read_hook_mu);
        hook = g_read_hook;
    }
    if (hook) hook(file);
}

// The files whose reads are noted now, so that an orderly end can take the notes back; once
// `withdrawn`, no read is noted (or started) any more.
struct Notes {
    // Held while a note is written, so that no note is written after the withdrawal.
    std::timed_mutex mu;
    std::set<fs::path> reading;
    bool withdrawn = false;
};
Notes& notes() {
    static Notes n;
    return n;
}

// Notes on disk, before anything reads `file`, that a recovery is reading it.
Status note_attempt(const fs::path& file) {
    Notes& n = notes();
    std::lock_guard lock(n.mu);
    if (n.withdrawn) return Error("the program is ending");
    QM_TRY(image::write_atomic(recovery_attempt_path(file), std::string_view("reading\n")));
    n.reading.insert(file);
    return ok();
}
void clear_attempt(const fs::path& file) {
    Notes& n = notes();
    std::lock_guard lock(n.mu);
    std::error_code ec;
    fs::remove(recovery_attempt_path(file), ec);
    n.reading.erase(file);
}
// The note of a read moves to the file the read goes on with. Once the notes are withdrawn, a
// read already under way goes on without one: the program is ending, not by this file.
Status move_attempt(const fs::path& from, const fs::path& to) {
    {
        Notes& n = notes();
        std::lock_guard lock(n.mu);
        if (n.withdrawn) return ok();
    }
    QM_TRY(note_attempt(to));
    clear_attempt(from);
    return ok();
}

// Moves a leftover that ended an earlier recovery out of the scratch folder, under a free name.
Result<fs::path> set_aside(const fs::path& raw, const fs::path& history_root) {
    const fs::path folder = unrecovered_folder(history_root);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::move(Error::from_code(ec).context("creating " + utf8::display(folder)));
    fs::path stem = raw.filename();
    while (stem.has_extension()) stem = stem.stem();  // "X.recording.tmp.mp4" -> "X"
    for (int n = 1;; ++n) {
        const std::string suffix = n == 1 ? "" : "_" + std::to_string(n);
        const fs::path target = folder / (stem.native() + suffix + ".crashed-recovery.mp4");
        Status moved = image::rename_no_replace(raw, target);
        if (moved) return target;
        if (moved.error().code() != std::errc::file_exists || n >= 1000) return moved.error();
    }
}
}  // namespace

fs::path recovery_attempt_path(const fs::path& file) {
    fs::path p = file;
    p += ".recovering";
    return p;
}

fs::path unrecovered_folder(const fs::path& history_root) { return history_root / ".quillmark" / "unrecovered"; }

void recording_recover(const WorkerContext& ctx, const std::vector<fs::path>& leftovers) {
    int recovered = 0, set_apart = 0;
    for (const auto& raw : leftovers) {
        if (files::held_by_other(raw)) {
            log::info(kTarget, "leftover recording {} is in use, skipped", utf8::display(raw));
            continue;
        }
        // An earlier recovery that began reading this file never finished: the program ended
        // inside it (and might again at every start) or was killed meanwhile; an orderly end
        // takes its notes back. The file is kept, but never read again here.
        std::error_code ec;
        if (fs::exists(recovery_attempt_path(raw), ec)) {
            auto target = set_aside(raw, ctx.history->root());
            if (!target) {
                log::warn(kTarget, "leftover recording {} not set aside: {}", utf8::display(raw),
                          target.error().to_string());
                continue;
            }
            clear_attempt(raw);
            log::warn(kTarget, "leftover recording {} ended an earlier recovery; kept as {}", utf8::display(raw),
                      utf8::display(*target));
            ++set_apart;
            continue;
        }
        if (auto noted = note_attempt(raw); !noted) {
            log::warn(kTarget, "leftover recording {} not recovered: {}", utf8::display(raw),
                      Error(noted.error()).context("noting the attempt").to_string());
            continue;
        }
        before_recovery_read(raw);
        // A fragmented file is read into a plain one first; the note moves with what is read.
        auto r = export_untrimmed(ctx, raw, [&](const fs::path& plain) -> Status {
            if (plain == raw) return ok();
            QM_TRY(move_attempt(raw, plain));
            before_recovery_read(plain);
            return ok();
        });
        if (!r)
            log::warn(kTarget, "leftover recording {} not recovered: {}", utf8::display(raw), r.error().to_string());
        else
            ++recovered;
        clear_attempt(raw);
        clear_attempt(media::recovered_path(raw));
    }
    recording_recovery_done();
    if (set_apart > 0)
        post_notice_owned(ctx.tx, l10n::tr("shell.record.set_aside"),
                          l10n::fill_placeholders(l10n::tr("shell.record.set_aside.body"),
                                                  {{"dir", utf8::display(unrecovered_folder(ctx.history->root()))}}),
                          true);
    if (recovered == 0) return;
    log::info(kTarget, "recovered {} unsaved recording(s)", recovered);
    post_notice(ctx.tx, l10n::tr("shell.record.recovered"), l10n::tr("shell.record.recovered.body"), false);
    send(ctx.tx, WorkerMsg::HistoryChanged{});
}

bool withdraw_recovery_notes(std::optional<std::chrono::milliseconds> wait) {
    Notes& n = notes();
    std::unique_lock lock(n.mu, std::defer_lock);
    if (!wait) {
        lock.lock();
    } else if (!lock.try_lock_for(*wait)) {
        log::warn(kTarget, "recovery notes left: a note was still being written");
        return false;
    }
    n.withdrawn = true;
    for (const auto& file : n.reading) {
        std::error_code ec;
        fs::remove(recovery_attempt_path(file), ec);
        if (ec) log::warn(kTarget, "recovery note of {} not removed: {}", utf8::display(file), ec.message());
    }
    n.reading.clear();
    return true;
}

void set_recovery_read_hook(std::function<void(const fs::path&)> hook) {
    std::lock_guard lock(g_read_hook_mu);
    g_read_hook = std::move(hook);
}

void spawn_recording_recover(const WorkerContext& ctx, std::vector<fs::path> leftovers) {
    if (leftovers.empty()) {
        recording_recovery_done();
        return;
    }
    spawn_job("recording-recover", ctx, std::move(leftovers),
              [](std::vector<fs::path> l, WorkerContext c) { recording_recover(c, l); });
}

void finish_and_keep_recording(const WorkerContext& ctx, recorder::RecordingHandle handle, bool session_end) {
    auto finished = handle.finish();
    if (!finished) {
        if (session_end)
            log::warn(kShellTarget, "stop at session end failed: {}", finished.error().to_string());
        else
            log::warn(kShellTarget, "stop on quit failed: {}", finished.error().to_string());
        return;
    }
    if (auto r = export_recording_untrimmed(ctx, finished->path); !r) {
        if (session_end)
            log::warn(kShellTarget, "keeping the recording failed: {}", r.error().to_string());
        else
            log::warn(kShellTarget, "keeping the recording on quit failed: {}", r.error().to_string());
    }
}

void keep_finished_recording(const WorkerContext& ctx, const fs::path& raw) {
    if (auto r = export_recording_untrimmed(ctx, raw); !r)
        log::warn(kShellTarget, "keeping the recording on quit failed: {}", r.error().to_string());
}

}  // namespace qm::workers
