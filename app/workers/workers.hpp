// Background jobs: every piece of work that must not block the user interface runs on a fresh,
// named thread of its own (never a pool), receives its own WorkerContext, and reports to the
// shell only through WorkerMsg values on the shell's worker channel, each send followed by
// `wake`. This header holds the machinery every job relies on: the messages, the context, the
// job start with its live-job counter and crash report, and the notice helpers. The jobs
// themselves are declared in jobs.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell_command/shell_command.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::history {
class HistoryStore;
}
namespace qm::ocr {
class OcrBackend;
}
// Records of the recording engine and the update check; the messages only carry them.
namespace qm::recorder {
class RecordingHandle;
}  // namespace qm::recorder
namespace qm::workers {
struct ExportOutcome;
struct StoppedRecording;
}
namespace qm::update {
struct UpdateOffer;
}

namespace qm::workers {

// The frozen screens the shell takes when a window capture starts: the desktop image with its
// cursor data, and the window list, top of the z-order first. The window-capture job carries
// them through unchanged.
struct FrozenScreens {
    capture::DesktopGrab grab;
    std::vector<windows_enum::WindowInfo> windows;
};

// Why the discard question is asked.
enum class DiscardPurpose : std::uint8_t { Quit = 0, Update = 1 };

// The payload of WorkerMsg::CaptureSaved.
struct SavedCapture {
    std::optional<int64_t> item_id;  // absent when the history save failed
    Rgba thumbnail;                  // the finished image within 360 x 220, never enlarged
    SourceInfo source;
    std::optional<std::filesystem::path> saved_path;    // history folder, or the default folder
    std::optional<std::filesystem::path> save_as_path;  // written through Save As
    std::optional<std::string> copied_text;             // recognised and put on the clipboard
    std::optional<Rgba> pin_image;                      // the full image, for the pin action only
    std::string_view mode = "region";
    PxRect rect;
    uint32_t width = 0;
    uint32_t height = 0;
    bool copied = false;  // the image is on the clipboard
    bool edited = false;  // an existing history item was re-saved in place
    // The history item a Save was to write back (an Editor Window's), whether or not it was.
    std::optional<int64_t> editing;
    // The file is in the history folder but another program holds the index's lock: its record
    // is written when the lock frees (item_id is absent for a new capture then).
    bool record_kept = false;
    std::optional<FinishAction> action;
    // The job never ran to its end (its thread could not start, or it crashed): nothing above is
    // known, and the internal-error notice has told the user.
    bool crashed = false;
};

// A result that is either a value or the error's text (the chain on one line).
template <class T>
using OrError = std::variant<T, std::string>;

// The message type of the worker channel. The variant index is the message's number.
struct WorkerMsg {
    struct Notice {
        ShellCommand command;  // always cmd::Notify
    };
    struct CaptureSaved {
        std::unique_ptr<SavedCapture> saved;
    };
    struct HistoryChanged {};
    struct WindowCaptured {
        std::shared_ptr<FrozenScreens> overlay_inputs;
        OrError<Rgba> image;
        SourceInfo source;
    };
    struct WindowCaptureFailed {
        std::string error;
    };
    struct SelectedText {
        OrError<std::optional<PxRect>> result;
    };
    struct OpenEditor {
        EditorRequest request;
    };
    struct PinImage {
        Rgba image;
        std::string title;
        int64_t item = 0;
    };
    struct AddToCanvas {
        Rgba image;
    };
    struct ScrollProgress {
        uint64_t frames = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct ScrollFinished {
        SourceInfo source;
        OrError<Rgba> result;
        bool cancelled = false;
        bool partial = false;
    };
    struct RecorderStarted {
        OrError<std::shared_ptr<recorder::RecordingHandle>> result;
    };
    struct RecorderStopped {
        OrError<std::shared_ptr<StoppedRecording>> result;  // the finished file and its probe
    };
    struct ExportProgress {
        float value = 0;
    };
    struct ExportDone {
        std::shared_ptr<ExportOutcome> outcome;
    };
    struct UpdateChecked {
        OrError<std::shared_ptr<update::UpdateOffer>> result;  // a null offer: up to date
    };
    struct UpdateDownloadProgress {
        uint8_t percent = 0;
    };
    struct UpdateDownloaded {
        OrError<std::filesystem::path> result;
    };
    struct InstallerExited {
        std::optional<int32_t> code;
    };
    struct HistoryFolderBack {
        std::string folder;
        std::shared_ptr<history::HistoryStore> store;  // null when opening failed
    };
    struct DiscardAnswer {
        DiscardPurpose purpose = DiscardPurpose::Quit;
        bool discard = false;
    };

    using Variant =
        std::variant<Notice, CaptureSaved, HistoryChanged, WindowCaptured, WindowCaptureFailed, SelectedText,
                     OpenEditor, PinImage, AddToCanvas, ScrollProgress, ScrollFinished, RecorderStarted,
                     RecorderStopped, ExportProgress, ExportDone, UpdateChecked, UpdateDownloadProgress,
                     UpdateDownloaded, InstallerExited, HistoryFolderBack, DiscardAnswer>;

    WorkerMsg() = default;
    // Moved and destroyed out of line: a unit that only passes messages on does not instantiate
    // the variant's moves and destructor.
    WorkerMsg(WorkerMsg&&) noexcept;
    WorkerMsg& operator=(WorkerMsg&&) noexcept;
    ~WorkerMsg();
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::decay_t<T>, WorkerMsg>)
    WorkerMsg(T&& value) : v(std::forward<T>(value)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(v); }
    template <class T>
    T& as() { return std::get<T>(v); }
    template <class T>
    const T& as() const { return std::get<T>(v); }

    Variant v;
};
static_assert(std::variant_size_v<WorkerMsg::Variant> == 21);

// The variant's name ("CaptureSaved").
std::string_view msg_name(const WorkerMsg& msg);

using WorkerTx = Sender<WorkerMsg>;

// What every job receives, one copy per job: the settings as they were when the job started,
// the worker channel, the history-maintenance wake channel (true: full pass, false: OCR pass
// only), the shared history store and the shared text-recognition engine (null when none could
// be created).
struct WorkerContext {
    config::Config config;
    WorkerTx tx;
    Sender<bool> maintenance;
    std::shared_ptr<history::HistoryStore> history;
    std::shared_ptr<ocr::OcrBackend> ocr;

    WorkerContext clone() const { return *this; }
};

// Running jobs: raised by every job started through spawn_job (and by the few threads that keep
// a recording), lowered when each ends. Relaunch and session end wait for it to reach zero.
inline std::atomic<int64_t> LIVE_JOBS{0};

// Serialises changes to files in the history folder: the image write of a save, delete-item,
// the swap of a re-compressed PNG and the maintenance passes take it.
std::mutex& history_files_lock();

// The message a job's failure to start or its crash produces besides the internal-error
// notice; empty for jobs without one.
using CrashBuilder = std::function<WorkerMsg()>;

// Holds a job's crash builder until it is used; taking it empties the slot, so the builder runs
// at most once however often the job is reported.
class CrashSlot {
public:
    explicit CrashSlot(CrashBuilder builder) : builder_(std::move(builder)) {}
    CrashBuilder take() {
        std::lock_guard lock(mu_);
        return std::exchange(builder_, nullptr);
    }

private:
    std::mutex mu_;
    CrashBuilder builder_;
};

// A second copy of a job's context with its crash slot, for reporting the job when it cannot.
struct ReportContext {
    WorkerContext context;
    std::shared_ptr<CrashSlot> slot;
};

// Sends the crash message when the slot still holds one, then the internal-error notice.
void report_internal_error(ReportContext& report);

// Sends `msg` (dropped silently when the shell's receiver is gone) and wakes the shell.
void send(const WorkerTx& tx, WorkerMsg msg);

// Builds cmd::Notify with the texts, sends it as WorkerMsg::Notice and wakes the shell.
void post_notice(const WorkerTx& tx, std::string_view title, std::string_view body, bool error);
void post_notice_owned(const WorkerTx& tx, std::string_view title, std::string body, bool error);

// A one-line preview: words split at white space and joined by one blank; longer than
// `max_chars` characters, cut there, trailing blanks removed and "..." appended.
std::string text_preview(std::string_view text, std::size_t max_chars);

// The recording export's progress reporter: the export's steps share the bar evenly; each
// report is clamp((clamp(fraction, 0, 1) + step) / steps, 0, 1), sent as
// WorkerMsg::ExportProgress with a wake.
class ExportProgress {
public:
    ExportProgress(WorkerTx tx, float step, float steps) : tx_(std::move(tx)), step_(step), steps_(steps) {}
    void report(float fraction) const;
    // The consuming form: reports, then lets go of the sender.
    void report_once(float fraction) &&;
    static float overall(float fraction, float step, float steps);

private:
    WorkerTx tx_;
    float step_ = 0;
    float steps_ = 1;
};

// ---- Starting a job ----

// The body of a job, type-erased: runs once with the job's own context.
class JobBody {
public:
    virtual ~JobBody() = default;
    virtual void run(WorkerContext context) = 0;
};

// Starts an OS thread for a job; the job machinery uses the real one, tests one that refuses.
using ThreadStarter = std::function<Status(const std::string& name, std::function<void()> body)>;
// Installs the starter (an empty one restores the real one) and returns the previous one.
ThreadStarter set_thread_starter(ThreadStarter starter);

// Starts `body` on a thread named `name` through the installed starter, uncounted; the error of
// a thread that cannot be created is logged "cannot spawn worker {}: {}" and returned.
Status spawn_plain(const std::string& name, std::function<void()> body);

// Starts `body` on a thread named `name` with a copy of `context`. The live-job counter is raised
// first and lowered when the job ends, or when a job that never started is dropped. A thread
// that cannot be created logs "cannot spawn worker {}: {}" and is reported through `crash` and
// the internal-error notice; a job that throws is caught, logged "worker {} panicked" and
// reported the same way.
void spawn_job_body(std::string name, const WorkerContext& context, std::unique_ptr<JobBody> body,
                    CrashBuilder crash = nullptr);

// The same with a payload moved into the job: `job(payload, context)`.
template <class Payload, class Fn>
void spawn_job(std::string name, const WorkerContext& context, Payload payload, Fn job, CrashBuilder crash = nullptr) {
    struct Body final : JobBody {
        Body(Payload p, Fn f) : payload(std::move(p)), fn(std::move(f)) {}
        void run(WorkerContext c) override { fn(std::move(payload), std::move(c)); }
        Payload payload;
        Fn fn;
    };
    spawn_job_body(std::move(name), context, std::make_unique<Body>(std::move(payload), std::move(job)),
                   std::move(crash));
}

// The crash messages of the jobs that have one.
WorkerMsg window_capture_crash();
WorkerMsg selected_text_crash();
WorkerMsg scroll_capture_crash();
// The crash message of a capture-save that writes a history item back in place: its Editor Window
// waits for the answer. Other saves have none.
CrashBuilder capture_save_crash(const CaptureOutput& output);

}  // namespace qm::workers
