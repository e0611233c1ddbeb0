// The recording jobs: starting, preparing, stopping and cancelling a recording on job threads,
// the export of a raw recording into the history folder (MP4 and/or GIF of a range, indexed with
// a thumbnail), the recovery of raw recordings an earlier run left behind, and the discard of a
// raw recording with retries, a marker and parking.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/workers/workers.hpp"
#include "core/image/rgba.hpp"
#include "history/store.hpp"
#include "record/reader.hpp"
#include "record/recorder.hpp"

namespace qm::workers {

// ---- raw recordings and their discard ----

// The discard marker of a raw recording: its full path with ".discarded" appended.
std::filesystem::path discarded_path(const std::filesystem::path& raw);

// The file operations of a discard, replaceable so tests can make them fail.
struct RawFileOps {
    std::function<std::error_code(const std::filesystem::path&)> remove;
    std::function<std::error_code(const std::filesystem::path&)> create_empty;
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// Installs `ops` (members left empty use the real calls) and returns the previous set.
RawFileOps set_raw_file_ops(RawFileOps ops);

// Deletes a raw recording at once, or marks it and goes on in "recording-remove".
void spawn_recording_remove(const std::filesystem::path& raw);
// The body of "recording-remove": 20 tries 250 ms apart, then the raw file is parked under
// the marker's name.
void recording_remove(const std::filesystem::path& raw, const std::filesystem::path& marker);

// The start-up scan of the tmp folder: marked files deleted, the temporaries of interrupted
// exports removed, notes of recovery attempts and exports whose file is gone removed, and the raw recordings
// to recover (".mp4" in any case, readable, no marker; a recording a crash ended among them), in
// name order.
std::vector<std::filesystem::path> scan_recording_tmp(const std::filesystem::path& tmp_folder);
// The start-up scan of a history folder: the temporaries interrupted exports left in the folder
// itself removed, then its tmp folder scanned as above.
std::vector<std::filesystem::path> scan_history_leftovers(const std::filesystem::path& history_root);

// ---- export ----

struct ExportedItem {
    std::filesystem::path path;
    int64_t id = 0;
    history::ItemKind kind = history::ItemKind::Video;
};

struct ExportOutcome {
    std::vector<ExportedItem> items;  // GIF first, then MP4
    std::optional<Rgba> thumbnail;
    std::optional<std::string> failure;
    std::chrono::nanoseconds range{0};
    uint64_t bytes = 0;
    uint32_t width = 0, height = 0;
};

struct ExportRequest {
    std::filesystem::path raw;
    std::chrono::nanoseconds start{0}, end{0};  // both zero: the whole recording
    bool as_gif = false, as_mp4 = false;
};

Result<ExportOutcome> export_recording(const WorkerContext& context, const ExportRequest& request);
// The whole recording as MP4, or, when an export the user asked for never ended (the program
// ended while it ran), that export.
Status export_recording_untrimmed(const WorkerContext& context, const std::filesystem::path& raw);
// The note beside a raw recording of the export the user asked for ("NAME.export"), written
// when "recording-export" starts and removed when it ends; a note left behind says what the
// recovery owes the user.
std::filesystem::path owed_export_path(const std::filesystem::path& raw);
// The export a note asks for, the raw recording set to `raw`; none without a readable note.
std::optional<ExportRequest> read_owed_export(const std::filesystem::path& raw);
// Starts "recording-export"; its thread sends ExportProgress messages, one ExportDone (with an
// outcome that carries the failure when the export failed as a whole) and HistoryChanged.
void spawn_recording_export(const WorkerContext& context, ExportRequest request);
void recording_export(const WorkerContext& context, const ExportRequest& request);
// For tests: called on "recording-export" with the raw recording once its export is noted,
// before anything is read (none: nothing).
void set_export_start_hook(std::function<void(const std::filesystem::path&)> hook);

// ---- the jobs ----

// What WorkerMsg::RecorderStopped carries on success.
struct StoppedRecording {
    recorder::FinishedRecording finished;
    mfread::VideoInfo info;
};

// recorder-start (clock started at once) and recorder-prepare (clock left for the shell).
void recorder_start(const WorkerContext& context, recorder::RecordOptions options, bool mark_started);
void recorder_stop(const WorkerContext& context, recorder::RecordingHandle handle);
void recorder_cancel(recorder::RecordingHandle handle);
void spawn_recorder_start(const WorkerContext& context, recorder::RecordOptions options);
void spawn_recorder_prepare(const WorkerContext& context, recorder::RecordOptions options);
void spawn_recorder_stop(const WorkerContext& context, recorder::RecordingHandle handle);
void spawn_recorder_cancel(const WorkerContext& context, recorder::RecordingHandle handle);

// recording-recover: each leftover not held by another process is exported untrimmed (or as the
// export its note asks for, see `owed_export_path`); one
// notice and one HistoryChanged when any was recovered. Ends the hold on the scratch cleanup.
// Before a file is read, the attempt is noted durably beside it ("NAME.recovering"), and the
// note goes when the attempt ends either way. A leftover that still has its note is one whose
// recovery the program did not survive: it is moved, unread, to
// "{history}/.quillmark/unrecovered/{stem}.crashed-recovery.mp4" and one error notice says so.
void recording_recover(const WorkerContext& context, const std::vector<std::filesystem::path>& leftovers);
void spawn_recording_recover(const WorkerContext& context, std::vector<std::filesystem::path> leftovers);
std::filesystem::path recovery_attempt_path(const std::filesystem::path& file);
std::filesystem::path unrecovered_folder(const std::filesystem::path& history_root);
// For tests: called with each file the recovery is about to read, after its attempt was noted
// (none: nothing).
void set_recovery_read_hook(std::function<void(const std::filesystem::path&)> hook);
// As soon as the process begins to end in order (a quit, the end of the session or a signal, a
// relaunch, and a second signal that ends it at once): whatever ends it from now on is not the
// fault of a file a recovery reads (a kill after the wait for jobs began, for one), so the notes
// of the reads under way go, those reads go on without one, and no recovery starts another read.
// The next start reads those files again. A note being written is waited for at most `wait`
// (none: as long as it takes); false when the wait ran out and the notes were left.
bool withdraw_recovery_notes(std::optional<std::chrono::milliseconds> wait = std::nullopt);

// The keeping of a recording when the program quits or the session ends (no messages).
void finish_and_keep_recording(const WorkerContext& context, recorder::RecordingHandle handle, bool session_end);
void keep_finished_recording(const WorkerContext& context, const std::filesystem::path& raw);

}  // namespace qm::workers
