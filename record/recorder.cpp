// The recording handle: start, the clock, status, and the stop sequence of finish and cancel.
#include "record/recorder.hpp"

#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/recording/recording.hpp"
#include "record/audio.hpp"
#include "record/remux.hpp"
#include "record/webcam.hpp"
#include "record/video.hpp"

namespace qm::recorder {
namespace {
constexpr const char* kTarget = "quillmark_record::recorder";
// While this is set, start opens no sound device and runs no mixer, yet the video job is still
// told that the recording has audio.
std::atomic<bool> g_external_audio{false};

// What one device set-up thread gives back.
struct AudioSetup {
    // Both members stay empty for a device that was not asked for; after a set-up thread has run,
    // exactly one of them is filled.
    std::optional<AudioSource> source;
    std::optional<Error> error;
};

// Runs `fn` on its own thread and gives back its result; a crash becomes an error.
template <class Fn>
std::thread setup_thread(AudioSetup& out, Fn fn) {
    // The thread writes through a reference and takes no lock, so `out` must outlive it and may be
    // read only after the join.
    return std::thread([&out, fn = std::move(fn)] {
        try {
            auto r = fn();
            if (r) out.source = std::move(*r);
            else out.error = std::move(r).error();
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so both
            // handlers turn it into an ordinary error.
            out.error = Error(std::string("device setup panicked: ") + e.what());
        } catch (...) {
            out.error = Error("device setup panicked: unknown panic");
        }
    });
}
}

// The ring is the meeting point: the capture thread fills it and the mixer gets the same one. The
// returned watcher is a running thread that the caller must join.
Result<AudioSource> start_audio_source(const audio::AudioSourceKind& kind, std::shared_ptr<RecordingShared> shared) {
    auto ring = audio::new_ring();
    auto watcher = QM_TRY(audio::spawn_capture(kind, ring, std::move(shared)));
    return AudioSource{std::move(watcher), std::move(ring)};
}

// Only the first problem is kept, because later ones are often its consequences; every one is
// logged.
void RecordingShared::set_problem(std::string text) {
    log::error(kTarget, "recording error: {}", text);
    std::lock_guard g(problem_mu);
    if (!problem) problem = std::move(text);
}

// Returns a copy made under the lock, since another thread may set the text at the same moment.
std::optional<std::string> RecordingShared::problem_text() {
    std::lock_guard g(problem_mu);
    return problem;
}

// The temporary file sits beside the output, and only the last extension is dropped:
// `a/clip.v2.mp4` gives `a/clip.v2.recording.tmp.mp4`, and a path without a file name gives
// `recording.recording.tmp.mp4`. Outputs that differ only in their extension share one temporary
// path, so the second of two simultaneous recordings is refused by the lock check in start.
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
    std::optional<std::thread> mixer_thread;
    std::optional<std::thread> clock_thread;
    std::vector<std::thread> audio_threads;
    std::optional<webcam::WebcamReader> webcam;
    uint32_t width = 0, height = 0, fps = 0;
    // Set once, by freeze_clock. From then on status reports this value instead of asking the
    // timeline.
    std::optional<Duration> final_elapsed;
    // True once finish, cancel or a failed start has dealt with the threads and the file; it keeps
    // the destructor and move assignment from cancelling again.
    bool consumed = false;
    bool has_microphone = false;
    bool has_mixer = false;
    screenrec::FileLock in_use;
};

RecordingHandle::RecordingHandle(std::unique_ptr<State> s) : s_(std::move(s)) {}
RecordingHandle::RecordingHandle(RecordingHandle&&) noexcept = default;
// A recording still running in the target is cancelled first. That joins its threads, which
// matters because destroying a joinable std::thread ends the process.
RecordingHandle& RecordingHandle::operator=(RecordingHandle&& o) noexcept {
    if (this != &o) {
        if (s_ && !s_->consumed) cancel();
        s_ = std::move(o.s_);
    }
    return *this;
}

// A moved-from handle has no state and nothing to do. One dropped without finish or cancel is
// cancelled, which deletes its temporary file; the detach calls only matter for a thread that is
// still joinable after that.
RecordingHandle::~RecordingHandle() {
    if (!s_) return;
    if (!s_->consumed) cancel();
    if (s_->video_thread && s_->video_thread->joinable()) s_->video_thread->detach();
    if (s_->mixer_thread && s_->mixer_thread->joinable()) s_->mixer_thread->detach();
    if (s_->clock_thread && s_->clock_thread->joinable()) s_->clock_thread->detach();
    for (auto& t : s_->audio_threads)
        if (t.joinable()) t.detach();
}

Result<RecordingHandle> RecordingHandle::start(RecordOptions options) {
    const PxRect r = options.region;
    if (r.w < 34 || r.h < 34)
        return Error("recording region is too small (" + std::to_string(r.w) + "x" + std::to_string(r.h) + ")");
    // Clearing the lowest bit rounds down to an even size: 1921 x 1081 is recorded as 1920 x 1080.
    // The size check above ensures at least 34 x 34 remains.
    const uint32_t width = uint32_t(r.w) & ~1u, height = uint32_t(r.h) & ~1u;
    // A requested rate of 0 becomes 1 and 240 becomes 120. The rate finally reported is the one
    // the video thread sends back.
    const uint32_t fps = std::clamp(options.fps, 1u, 120u);

    const auto parent = options.output.parent_path();
    // A bare file name has an empty parent, which means the current directory, so there is nothing
    // to create.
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

    // Named, not bound: the abandon step below refers to the receiving end.
    auto ready_channel = channel<ReadyMessage>();
    Sender<ReadyMessage>& ready_tx = ready_channel.first;
    Receiver<ReadyMessage>& ready_rx = ready_channel.second;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto webcam_slot = std::make_shared<webcam::FrameSlotData>();
    // The job gets its own references to the shared state, the webcam slot and the `ended` flag,
    // so these stay alive even if a failed start has to detach the thread.
    VideoJob job{options, st->temp_path, shared, std::move(ready_tx), PxRect{r.x, r.y, int32_t(width), int32_t(height)},
                 fps, has_audio, webcam_slot, ended};
    try {
        // The lambda is mutable so that the job, which owns the sending end of the channel, can be
        // moved on into video_thread.
        st->video_thread = spawn_named("record-video", [job = std::move(job)]() mutable { video_thread(std::move(job)); });
    } catch (const std::system_error& e) {
        std::error_code ec;
        std::filesystem::remove(st->temp_path, ec);
        return std::move(Error::from_code(e.code()).context("spawn video thread"));
    }

    // Abandons a failed start: the video thread finds nobody listening and undoes its own work.
    auto abandon = [&](Error e) -> Result<RecordingHandle> {
        // Replacing the receiver drops the old receiving end. This comes before any waiting, so
        // the video thread can notice while the other threads are being joined.
        ready_rx = Receiver<ReadyMessage>();
        shared->stop = true;
        shared->stop_audio = true;
        if (st->clock_thread && st->clock_thread->joinable()) st->clock_thread->join();
        st->clock_thread.reset();
        for (auto& t : st->audio_threads)
            if (t.joinable()) t.join();
        st->audio_threads.clear();
        // std::thread has no timed join, so the flag is polled for up to ten seconds. If it is
        // set, the thread is joined and the file deleted; if not, the thread is detached and the
        // file left alone, because the thread may still be writing it.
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

    // The devices, set up side by side.
    const bool sources = has_audio && !g_external_audio.load();
    AudioSetup system_setup, mic_setup;
    // Running the set-ups in parallel makes the wait as long as the slowest device, not the sum of
    // them all.
    std::vector<std::thread> setups;
    if (sources && options.system_audio)
        setups.push_back(setup_thread(system_setup, [&] { return start_audio_source(audio::AudioSourceKind::loopback(), shared); }));
    if (sources && options.microphone)
        setups.push_back(setup_thread(
            mic_setup, [&] { return start_audio_source(audio::AudioSourceKind::microphone(options.mic_device), shared); }));
    std::optional<webcam::WebcamReader> webcam_reader;
    std::optional<Error> webcam_error;
    if (options.webcam.kind != WebcamChoice::Kind::Off) {
        std::optional<std::string> name;
        if (options.webcam.kind == WebcamChoice::Kind::Named) name = options.webcam.name;
        setups.push_back(std::thread([&, name] {
            try {
                auto r = webcam::spawn_reader(name, webcam_slot);
                if (r) webcam_reader = std::move(*r);
                else webcam_error = std::move(r).error();
            } catch (const std::exception& e) {
                webcam_error = Error(std::string("device setup panicked: ") + e.what());
            } catch (...) {
                webcam_error = Error("device setup panicked: unknown panic");
            }
        }));
    }
    // The set-up threads hold references to locals of this function, so all are joined before a
    // result is read or the function can return.
    for (auto& t : setups) t.join();
    std::optional<Error> first_failure;
    std::optional<audio::AudioRing> system_ring, mic_ring;
    // The order decides which error is reported: system audio, then microphone, then webcam. A
    // source that did open is stored even when another failed. If system audio opens and the
    // microphone does not, the system watcher is already in `audio_threads`, where abandon joins
    // it.
    for (auto [setup, ring, what] : {std::tuple{&system_setup, &system_ring, kSystemAudioSetup},
                                     std::tuple{&mic_setup, &mic_ring, kMicrophoneSetup}}) {
        if (setup->source) {
            st->audio_threads.push_back(std::move(setup->source->watcher));
            *ring = setup->source->ring;
        } else if (setup->error && !first_failure) {
            first_failure = std::move(setup->error->context(std::string(what)));
        }
    }
    if (webcam_error && !first_failure) first_failure = std::move(webcam_error->context(std::string(kWebcamSetup)));
    if (first_failure) {
        // The reader has not been moved into the state yet and abandon knows nothing of it, so it
        // is stopped here.
        if (webcam_reader) webcam::stop_reader(*webcam_reader);
        return abandon(std::move(*first_failure));
    }
    st->webcam = std::move(webcam_reader);

    ReadyMessage msg;
    // The thirty seconds count from the end of the device set-up, not from the launch of the video
    // thread. Any result but a value is reported as a timeout.
    const RecvStatus got = ready_rx.recv_timeout(msg, std::chrono::seconds(30));
    if (got != RecvStatus::Value) return abandon(Error("recording initialisation timed out"));
    // The message is either a text, meaning the video side failed and this is why, or a VideoReady
    // with the encoder.
    if (auto* text = std::get_if<std::string>(&msg)) return abandon(Error(*text));
    VideoReady ready = std::get<VideoReady>(std::move(msg));

    st->encoder = ready.encoder;
    st->encoder_name = ready.encoder_name;
    st->capture_backend = ready.capture_backend;
    st->width = width;
    st->height = height;
    st->fps = ready.fps;
    // The clock's heartbeat comes from a thread of its own: the video thread and the mixer wait
    // for the encoder, which on a busy machine takes seconds for a frame, and time spent waiting
    // for it is recording time. Only the whole process standing still (stopped, or not run at
    // all) is a stall.
    try {
        // The thread holds its own reference to the shared state. It looks at `stop` about every
        // 100 ms, which is how long a join on it normally takes.
        st->clock_thread = spawn_named("record-clock", [shared] {
            while (!shared->stop) {
                heartbeat(shared->timeline_mu, shared->timeline, Clock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    } catch (const std::system_error& e) {
        return abandon(std::move(Error::from_code(e.code()).context("spawn clock thread")));
    }
    if (sources) {
        try {
            // The mixer starts only now because it needs the encoder from the ready message. It
            // gets copies of the optional rings, and an empty one means that source was not
            // requested.
            st->mixer_thread = spawn_named("record-audio-mix", [shared, enc = ready.encoder, system_ring, mic_ring] {
                mixer_thread(shared, enc, system_ring, mic_ring);
            });
        } catch (const std::system_error& e) {
            return abandon(std::move(Error::from_code(e.code()).context("spawn mixer thread")));
        }
        st->has_mixer = true;
        st->has_microphone = mic_ring.has_value();
    }
    log::info(kTarget, "recording ready: {}x{} @ {} fps, encoder {}, capture {}", width, height, ready.fps,
              ready.encoder_name, ready.capture_backend);
    return RecordingHandle(std::move(st));
}

// The timeline starts before the flag is raised, so a thread that sees `started` finds a running
// timeline. A second call does nothing and does not restart the clock.
void RecordingHandle::mark_started() {
    if (s_->shared->started) return;
    {
        std::lock_guard g(s_->shared->timeline_mu);
        s_->shared->timeline.start(Clock::now());
    }
    s_->shared->started = true;
    log::info(kTarget, "recording started");
}

// Ignored before the start. As in mark_started, the timeline changes first and the flag follows.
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

// The fields are read one after another, not under a common lock, so the counts may belong to
// slightly different moments.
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
// Null after finish or cancel, since take_encoder moves the pointer out of the state.
std::shared_ptr<SharedEncoder> RecordingHandle::encoder() const { return s_->encoder; }
std::shared_ptr<RecordingShared> RecordingHandle::shared() const { return s_->shared; }

// A recording begun with system audio alone qualifies. One begun without sound has no mixer, and
// so nothing that could take in the new ring.
bool RecordingHandle::can_add_microphone() const { return s_->has_mixer && !s_->has_microphone && !s_->consumed; }

// Asking again when there is already a microphone succeeds without opening a second capture. If
// the device fails to open, the recording's state is unchanged and the call may be repeated.
Status RecordingHandle::add_microphone(std::optional<std::string> device) {
    if (s_->has_microphone) return {};
    if (!s_->has_mixer || s_->consumed) return Error("this recording has no audio track");
    auto ring = audio::new_ring();
    auto watcher = audio::spawn_capture(audio::AudioSourceKind::microphone(std::move(device)), ring, s_->shared);
    if (!watcher) return std::move(std::move(watcher).error().context(std::string(kMicrophoneSetup)));
    s_->audio_threads.push_back(std::move(*watcher));
    {
        // The mixer copied its rings when it started, so a later one has to reach it through this
        // slot, under the slot's lock.
        std::lock_guard g(s_->shared->added_mic_mu);
        s_->shared->added_mic_ring = ring;
    }
    // Clears a mute set earlier, so that it does not silence the new microphone.
    s_->shared->mic_muted = false;
    s_->has_microphone = true;
    log::info(kTarget, "microphone added mid-recording");
    return {};
}

// The first call fixes the length and later ones change nothing. The last beat and the freeze use
// the same instant, so no gap opens between them.
void RecordingHandle::freeze_clock() {
    if (s_->final_elapsed) return;
    RecordingShared& sh = *s_->shared;
    const Instant now = Clock::now();
    std::lock_guard g(sh.timeline_mu);
    sh.timeline.beat(now);
    s_->final_elapsed = sh.timeline.freeze(now);
}

// The clock is frozen first, so the time spent joining does not count as recording time. Each
// handle is cleared after its join, which makes a second call harmless. Once this returns, the
// threads started by this recording no longer use the encoder, as take_encoder requires.
void RecordingHandle::stop_threads() {
    RecordingShared& sh = *s_->shared;
    freeze_clock();
    sh.stop = true;
    if (s_->clock_thread) {
        if (s_->clock_thread->joinable()) s_->clock_thread->join();
        s_->clock_thread.reset();
    }
    if (s_->video_thread) {
        if (s_->video_thread->joinable()) s_->video_thread->join();
        s_->video_thread.reset();
    }
    if (s_->mixer_thread) {
        if (s_->mixer_thread->joinable()) s_->mixer_thread->join();
        s_->mixer_thread.reset();
    }
    // The capture threads are told to stop only after the mixer has been joined, so its sources do
    // not end while it is still finishing.
    sh.stop_audio = true;
    for (auto& t : s_->audio_threads)
        if (t.joinable()) t.join();
    s_->audio_threads.clear();
    if (s_->webcam) {
        webcam::stop_reader(*s_->webcam);
        s_->webcam.reset();
    }
}

// Returns nothing both on success and when there is no encoder left, so a repeated call does not
// finalize twice. The encoder is finalized and destroyed under its lock because others may hold
// the SharedEncoder through encoder(); they then find it empty.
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
    // Read after the threads are joined, so the count is final.
    const uint64_t written = s_->shared->frames_written;
    const auto problem = s_->shared->problem_text();
    auto finalize_error = take_encoder();
    std::error_code ec;
    // With no frame there is nothing worth keeping: the temporary file is deleted and the first
    // recorded problem, if there is one, becomes the error.
    if (written == 0) {
        s_->in_use.release();
        std::filesystem::remove(s_->temp_path, ec);
        return Error(problem ? *problem : "no video frames were captured");
    }
    // A write that failed (a full disk, the file size limit) leaves the file without its end, but
    // every fragment written before it whole: those are what was recorded, and they are kept.
    if (finalize_error)
        log::warn(kTarget, "recording not finalized ({}); keeping what was written", finalize_error->to_string());
    else if (problem)
        log::warn(kTarget, "recording finished after an error: {}", *problem);
    if (std::filesystem::exists(s_->output, ec)) std::filesystem::remove(s_->output, ec);
    // The fragments written while recording become the file at the target; the temporary file
    // stays, readable and recoverable, when that fails.
    auto moved = media::keep_recording(s_->temp_path, s_->output);
    // The lock is held until the move is over, so that another start with the same temporary path
    // cannot delete the file in the meantime.
    s_->in_use.release();
    // A failed finalize alone still counts as success once the file has reached the target. If the
    // move fails too, the finalize error is returned, as the earlier of the two.
    if (!moved && finalize_error) {
        log::error(kTarget, "recording not finalized; the unfinished file is kept at {}", s_->temp_path.string());
        return std::move(finalize_error->context("could not finalize the recording" + (problem ? " (" + *problem + ")" : "")));
    }
    if (!moved) return std::move(moved.error().context("cannot move recording to " + s_->output.string()));
    return FinishedRecording{s_->output, s_->encoder_name, s_->final_elapsed.value_or(Duration(0)), s_->width,
                             s_->height};
}

// Follows the order of finish, but the result of finalizing is ignored because the file is thrown
// away. The encoder is closed and the lock released before the file is deleted.
void RecordingHandle::cancel() {
    stop_threads();
    s_->consumed = true;
    (void)take_encoder();
    s_->in_use.release();
    std::error_code ec;
    // A file that is already gone is no failure; only a real deletion error is logged.
    if (!std::filesystem::remove(s_->temp_path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        log::warn(kTarget, "could not delete the cancelled recording {}: {}", s_->temp_path.string(), ec.message());
}

namespace testing {
// Takes effect at the next start; a recording already running keeps the sources it has.
void set_external_audio(bool external) { g_external_audio = external; }
}  // namespace testing

}  // namespace qm::recorder
