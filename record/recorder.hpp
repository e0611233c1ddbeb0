// A screen recording from request to file. `RecordingHandle::start` checks the request, creates
// the temporary file (held under an exclusive lock while the recording runs) and starts the
// "record-video" thread, which opens the MP4 writer and the screen capture and reports ready.
// The shell then starts the clock (`mark_started`), pauses and resumes it, polls `status`, and
// ends the recording with `finish` (the MP4 is finalized and moved to its target) or `cancel`
// (it is discarded). Dropping an unfinished handle cancels it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "record/audio_dsp.hpp"
#include "record/encoder.hpp"
#include "record/timeline.hpp"

namespace qm::recorder {

// The contexts a failed start puts around the failure of a device it could not set up.
inline constexpr std::string_view kSystemAudioSetup = "system audio capture";
inline constexpr std::string_view kMicrophoneSetup = "microphone capture";
inline constexpr std::string_view kWebcamSetup = "webcam";

// The cause a failed start names, read from its error text: a device it could not set up, and for
// the audio devices whether that was for want of a sound server; anything else is Other.
enum class StartFailure : uint8_t { Other, SystemAudio, Microphone, Webcam };
struct StartCause {
    StartFailure device = StartFailure::Other;
    bool no_sound_server = false;
    friend bool operator==(const StartCause&, const StartCause&) = default;
};
StartCause start_cause(std::string_view error_text);

struct WebcamChoice {
    enum class Kind { Off, Default, Named } kind = Kind::Off;
    std::string name;  // for Named
};

struct RecordOptions {
    std::filesystem::path output;  // the final MP4
    PxRect region;                 // physical desktop pixels
    uint32_t fps = 30;
    uint32_t bitrate_kbps = 8000;
    bool system_audio = false;
    bool microphone = false;
    std::optional<std::string> mic_device;
    WebcamChoice webcam;
    uint32_t webcam_diameter = 240;
    uint8_t webcam_corner = 3;
    bool show_clicks = false;
    bool show_keys = false;
    bool include_cursor = true;
    uint32_t accent = 0xFFD77800;  // red in the lowest byte
};

// The state one recording's threads share.
struct RecordingShared {
    explicit RecordingShared(Instant now) : timeline(now) {}

    // Logs "recording error: {}" and keeps the first problem.
    void set_problem(std::string text);
    std::optional<std::string> problem_text();

    std::mutex problem_mu;
    std::optional<std::string> problem;
    std::atomic<uint64_t> frames_written{0};
    std::atomic<uint64_t> frames_dropped{0};
    std::mutex timeline_mu;  // the timeline lock
    Timeline timeline;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<bool> stop_audio{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> mic_muted{false};
    std::atomic<bool> system_audio_muted{false};
    std::atomic<bool> webcam_visible{true};
    std::atomic<bool> show_clicks{false};
    std::atomic<bool> show_keys{false};
    std::atomic<bool> disk_low{false};
    // The ring of a microphone added while recording; the mixer picks it up.
    std::mutex added_mic_mu;
    std::optional<audio::AudioRing> added_mic_ring;
};

// The encoder shared by the video thread and the audio writers, behind the encoder lock.
struct SharedEncoder {
    std::mutex mu;
    std::unique_ptr<encoder::Mp4Encoder> encoder;

    // The lock for a block of the audio track. The video thread holds the lock for a whole frame
    // encode, and on a busy machine it takes the lock again before a woken writer runs: a writer
    // waiting here goes first.
    std::unique_lock<std::mutex> lock_for_audio() {
        audio_waiting.fetch_add(1);
        std::unique_lock<std::mutex> g(mu);
        audio_waiting.fetch_sub(1);
        return g;
    }
    // The lock for frames: taken once no audio writer waits for it.
    std::unique_lock<std::mutex> lock_for_video() {
        while (audio_waiting.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::unique_lock<std::mutex>(mu);
    }
    bool audio_waits() const { return audio_waiting.load() > 0; }

private:
    std::atomic<int> audio_waiting{0};
};

struct RecordingStatus {
    Duration elapsed{0};
    bool paused = false;
    uint64_t frames_written = 0;
    uint64_t frames_dropped = 0;
    std::optional<std::string> problem;
};

struct FinishedRecording {
    std::filesystem::path path;
    std::string encoder_name;
    Duration duration{0};
    uint32_t width = 0;
    uint32_t height = 0;
};

// "{stem}.recording.tmp.mp4" beside the output ("recording" when it has no file name).
std::filesystem::path temp_path_for(const std::filesystem::path& output);

class RecordingHandle {
public:
    static Result<RecordingHandle> start(RecordOptions options);
    RecordingHandle(RecordingHandle&&) noexcept;
    RecordingHandle& operator=(RecordingHandle&&) noexcept;
    ~RecordingHandle();

    void mark_started();
    void pause();
    void resume();
    RecordingStatus status() const;
    uint32_t fps() const;
    bool can_add_microphone() const;
    Status add_microphone(std::optional<std::string> device);
    // Stands the recording's clock still for good, as the stop does: called when the stop is
    // asked for, so that the recording ends there and not when a thread gets round to finishing
    // it. Picture and sound already due are still written.
    void freeze_clock();
    Result<FinishedRecording> finish();
    void cancel();

    uint32_t width() const;
    uint32_t height() const;
    const std::string& encoder_name() const;
    const char* capture_backend() const;
    const std::filesystem::path& temp_path() const;
    // The encoder, for writers of the audio track (take its lock); empty after the end.
    std::shared_ptr<SharedEncoder> encoder() const;
    std::shared_ptr<RecordingShared> shared() const;

    struct State;

private:
    explicit RecordingHandle(std::unique_ptr<State> s);
    void stop_threads();
    std::optional<Error> take_encoder();
    std::unique_ptr<State> s_;
};

namespace testing {
// Replaces the free-space probe of the video loop (none: the volume's own).
void set_free_space_probe(std::function<std::optional<uint64_t>(const std::filesystem::path&)> probe);
// With `external` set, a recording asked for system audio gets its audio track but no source
// and no mixer: the caller writes the track itself through `encoder()`.
void set_external_audio(bool external);
}  // namespace testing

}  // namespace qm::recorder
