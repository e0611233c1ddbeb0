// The recording handle: start, the clock, status, and the stop sequence of finish and cancel.
#include "record/recorder.hpp"

#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/recording/recording.hpp"
#include "record/video.hpp"

namespace qm::recorder {
namespace {
constexpr const char* kTarget = "quillmark_record::recorder";
}

void RecordingShared::set_problem(std::string text) {
    log::error(kTarget, "recording error: {}", text);
    std::lock_guard g(problem_mu);
    if (!problem) problem = std::move(text);
}

std::optional<std::string> RecordingShared::problem_text() {
    std::lock_guard g(problem_mu);
    return problem;
}

std::filesystem::path temp_path_for(const std::filesystem::path& output) {
    std::string stem = "recording";
    if (output.has_filename()) {
        const std::string name = output.filename().string();
        const auto dot = name.rfind('.');
        // A name that starts with its only dot, or "..", is its own stem.
        stem = (dot == std::string::npos || dot == 0 || name == "..") ? name : name.substr(0, dot);
    }
    return output.parent_path() / (stem + ".recording.tmp.mp4");
}

struct RecordingHandle::State {
    std::filesystem::path output;
    std::filesystem::path temp_path;
    std::shared_ptr<RecordingShared> shared;
    std::shared_ptr<SharedEncoder> encoder;
    std::string encoder_name;
    const char* capture_backend = "";
    std::optional<std::thread> video_thread;
    uint32_t width = 0, height = 0, fps = 0;
    std::optional<Duration> final_elapsed;
    bool consumed = false;
    bool has_microphone = false;
    bool has_mixer = false;
    screenrec::FileLock in_use;
};

RecordingHandle::RecordingHandle(std::unique_ptr<State> s) : s_(std::move(s)) {}
RecordingHandle::RecordingHandle(RecordingHandle&&) noexcept = default;
RecordingHandle& RecordingHandle::operator=(RecordingHandle&& o) noexcept {
    if (this != &o) {
        if (s_ && !s_->consumed) cancel();
        s_ = std::move(o.s_);
    }
    return *this;
}

RecordingHandle::~RecordingHandle() {
    if (!s_) return;
    if (!s_->consumed) cancel();
    if (s_->video_thread && s_->video_thread->joinable()) s_->video_thread->detach();
}

Result<RecordingHandle> RecordingHandle::start(RecordOptions options) {
    const PxRect r = options.region;
    if (r.w < 34 || r.h < 34)
        return Error("recording region is too small (" + std::to_string(r.w) + "x" + std::to_string(r.h) + ")");
    const uint32_t width = uint32_t(r.w) & ~1u, height = uint32_t(r.h) & ~1u;
    const uint32_t fps = std::clamp(options.fps, 1u, 120u);

    const auto parent = options.output.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return std::move(Error::from_code(ec).context("cannot create " + parent.string()));
    }
    auto st = std::make_unique<State>();
    st->output = options.output;
    st->temp_path = temp_path_for(options.output);
    // A leftover of an earlier recording is deleted; the file of a recording still running (it
    // holds the lock) is not.
    if (screenrec::is_in_use(st->temp_path))
        return Error("the recording file " + st->temp_path.string() + " is in use by another recording");
    {
        std::error_code ec;
        std::filesystem::remove(st->temp_path, ec);
    }
    // The temporary file is "in use" from its creation until finish or cancel ends.
    st->in_use = QM_TRY(screenrec::FileLock::create(st->temp_path));
    const bool has_audio = options.system_audio || options.microphone;

    auto shared = std::make_shared<RecordingShared>(Clock::now());
    shared->show_clicks = options.show_clicks;
    shared->show_keys = options.show_keys;
    st->shared = shared;

    auto [ready_tx, ready_rx] = channel<ReadyMessage>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    VideoJob job{options, st->temp_path, shared, std::move(ready_tx), PxRect{r.x, r.y, int32_t(width), int32_t(height)},
                 fps, has_audio, ended};
    try {
        st->video_thread = spawn_named("record-video", [job = std::move(job)]() mutable { video_thread(std::move(job)); });
    } catch (const std::system_error& e) {
        std::error_code ec;
        std::filesystem::remove(st->temp_path, ec);
        return std::move(Error::from_code(e.code()).context("spawn video thread"));
    }

    // Abandons a failed start: the video thread finds nobody listening and undoes its own work.
    auto abandon = [&](Error e) -> Result<RecordingHandle> {
        ready_rx = Receiver<ReadyMessage>();
        shared->stop = true;
        shared->stop_audio = true;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!ended->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended->load()) {
            st->video_thread->join();
            std::error_code ec;
            std::filesystem::remove(st->temp_path, ec);
        } else {
            st->video_thread->detach();
            log::warn(kTarget, "recording start failed while the video thread was still busy");
        }
        st->video_thread.reset();
        st->consumed = true;
        return e;
    };

    ReadyMessage msg;
    const RecvStatus got = ready_rx.recv_timeout(msg, std::chrono::seconds(30));
    if (got != RecvStatus::Value) return abandon(Error("recording initialisation timed out"));
    if (auto* text = std::get_if<std::string>(&msg)) return abandon(Error(*text));
    VideoReady ready = std::get<VideoReady>(std::move(msg));

    st->encoder = ready.encoder;
    st->encoder_name = ready.encoder_name;
    st->capture_backend = ready.capture_backend;
    st->width = width;
    st->height = height;
    st->fps = ready.fps;
    log::info(kTarget, "recording ready: {}x{} @ {} fps, encoder {}, capture {}", width, height, ready.fps,
              ready.encoder_name, ready.capture_backend);
    return RecordingHandle(std::move(st));
}

void RecordingHandle::mark_started() {
    if (s_->shared->started) return;
    {
        std::lock_guard g(s_->shared->timeline_mu);
        s_->shared->timeline.start(Clock::now());
    }
    s_->shared->started = true;
    log::info(kTarget, "recording started");
}

void RecordingHandle::pause() {
    if (!s_->shared->started) return;
    {
        std::lock_guard g(s_->shared->timeline_mu);
        s_->shared->timeline.pause(Clock::now());
    }
    s_->shared->paused = true;
}

void RecordingHandle::resume() {
    if (!s_->shared->started) return;
    {
        std::lock_guard g(s_->shared->timeline_mu);
        s_->shared->timeline.resume(Clock::now());
    }
    s_->shared->paused = false;
}

RecordingStatus RecordingHandle::status() const {
    RecordingStatus out;
    RecordingShared& sh = *s_->shared;
    if (s_->final_elapsed) {
        out.elapsed = *s_->final_elapsed;
    } else {
        std::lock_guard g(sh.timeline_mu);
        out.elapsed = sh.timeline.elapsed_at(Clock::now());
    }
    out.paused = sh.paused;
    out.frames_written = sh.frames_written;
    out.frames_dropped = sh.frames_dropped;
    out.problem = sh.problem_text();
    return out;
}

uint32_t RecordingHandle::fps() const { return s_->fps; }
uint32_t RecordingHandle::width() const { return s_->width; }
uint32_t RecordingHandle::height() const { return s_->height; }
const std::string& RecordingHandle::encoder_name() const { return s_->encoder_name; }
const char* RecordingHandle::capture_backend() const { return s_->capture_backend; }
const std::filesystem::path& RecordingHandle::temp_path() const { return s_->temp_path; }
std::shared_ptr<SharedEncoder> RecordingHandle::encoder() const { return s_->encoder; }
std::shared_ptr<RecordingShared> RecordingHandle::shared() const { return s_->shared; }

bool RecordingHandle::can_add_microphone() const { return s_->has_mixer && !s_->has_microphone && !s_->consumed; }

Status RecordingHandle::add_microphone(std::optional<std::string>) {
    if (s_->has_microphone) return {};
    if (!s_->has_mixer || s_->consumed) return Error("this recording has no audio track");
    return Error("microphone capture is not available").context("microphone capture");
}

void RecordingHandle::stop_threads() {
    RecordingShared& sh = *s_->shared;
    if (!s_->final_elapsed) {
        const Instant now = Clock::now();
        std::lock_guard g(sh.timeline_mu);
        sh.timeline.beat(now);
        s_->final_elapsed = sh.timeline.freeze(now);
    }
    sh.stop = true;
    if (s_->video_thread) {
        if (s_->video_thread->joinable()) s_->video_thread->join();
        s_->video_thread.reset();
    }
    sh.stop_audio = true;
}

std::optional<Error> RecordingHandle::take_encoder() {
    auto enc = std::move(s_->encoder);
    if (!enc) return std::nullopt;
    std::lock_guard g(enc->mu);
    if (!enc->encoder) return std::nullopt;
    auto st = enc->encoder->finalize();
    enc->encoder.reset();
    if (!st) return std::move(st).error();
    return std::nullopt;
}

Result<FinishedRecording> RecordingHandle::finish() {
    stop_threads();
    s_->consumed = true;
    const uint64_t written = s_->shared->frames_written;
    const auto problem = s_->shared->problem_text();
    auto finalize_error = take_encoder();
    std::error_code ec;
    if (written == 0) {
        s_->in_use.release();
        std::filesystem::remove(s_->temp_path, ec);
        return Error(problem ? *problem : "no video frames were captured");
    }
    if (finalize_error) {
        s_->in_use.release();
        log::error(kTarget, "recording not finalized; the unfinished file is kept at {}", s_->temp_path.string());
        return std::move(finalize_error->context("could not finalize the recording" + (problem ? " (" + *problem + ")" : "")));
    }
    if (problem) log::warn(kTarget, "recording finished after an error: {}", *problem);
    if (std::filesystem::exists(s_->output, ec)) std::filesystem::remove(s_->output, ec);
    std::filesystem::rename(s_->temp_path, s_->output, ec);
    s_->in_use.release();
    if (ec) return std::move(Error::from_code(ec).context("cannot move recording to " + s_->output.string()));
    return FinishedRecording{s_->output, s_->encoder_name, s_->final_elapsed.value_or(Duration(0)), s_->width,
                             s_->height};
}

void RecordingHandle::cancel() {
    stop_threads();
    s_->consumed = true;
    (void)take_encoder();
    s_->in_use.release();
    std::error_code ec;
    if (!std::filesystem::remove(s_->temp_path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        log::warn(kTarget, "could not delete the cancelled recording {}: {}", s_->temp_path.string(), ec.message());
}

}  // namespace qm::recorder
