// The MP4 writer of one file: an H.264 stream fed NV12 frames (libx264: High profile, BT.709
// limited range, square pixels, a key frame at least every two seconds) and, when asked for, an
// AAC-LC stream fed 48 kHz stereo 16-bit PCM. The recorder's video thread writes frames, its
// mixer writes audio under the same encoder lock, and the recording handle finalizes it.
//
// Times and durations are signed counts of 100 ns units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.hpp"

namespace qm::encoder {

struct EncoderConfig {
    uint32_t width = 0;   // even
    uint32_t height = 0;  // even
    uint32_t fps = 30;
    uint32_t bitrate_kbps = 8000;
    // How the frames' colours are tagged (ISO/IEC 23091-2 code points): BT.709 limited range
    // for screen recordings; a re-encoded file keeps its source's tags.
    int colour_primaries = 1, colour_transfer = 1, colour_matrix = 1;
    bool full_range = false;
    // Written as a fragmented MP4 for a live recording (the index with the first fragment, then
    // a self-contained fragment with each video frame, flushed to the file as it is cut, and an
    // encoder that holds back no frame), so that a writer killed at any moment leaves a file that
    // reads up to the frame before the one being encoded. Each frame must then come with the
    // slots it lasts: it is encoded at once. Readers take the file as it is; a plain MP4 is made
    // from it by `media::remux_to_mp4`.
    bool fragmented = false;
};

// The highest frame rate the software encoder records at.
inline constexpr uint32_t kMaxSoftwareFps = 60;
// The largest number of NV12 buffers the frame pool keeps.
inline constexpr std::size_t kMaxPoolBuffers = 8;

class Mp4Encoder {
public:
    // Creates the file at `path` with the video stream (and the audio stream when
    // `with_audio`) and writes its header. A rate above 60 fps is lowered to 60 (no hardware
    // encoder here) with a warning.
    static Result<std::unique_ptr<Mp4Encoder>> create(const std::filesystem::path& path, EncoderConfig config,
                                                      bool with_audio);
    ~Mp4Encoder();
    Mp4Encoder(const Mp4Encoder&) = delete;
    Mp4Encoder& operator=(const Mp4Encoder&) = delete;

    const std::string& encoder_name() const { return name_; }
    uint32_t fps() const { return fps_; }
    bool hardware() const { return false; }
    bool has_audio() const;
    std::size_t frame_bytes() const { return frame_bytes_; }

    // Writing a new frame: `begin_frame` takes the frame pool lock and a free buffer to fill
    // (its old contents are left as they were); `previous` is the buffer of the last frame
    // written, when there is one. `commit_frame` makes the buffer the current frame, encodes it
    // at `time` for `duration`, and releases the lock; `abandon_frame` releases it unwritten.
    // Frames land on the 1/fps slot grid: each slot shows the newest frame at or before its time
    // (a frame is encoded once the next one, or `finalize`, says how many slots it keeps; in a
    // fragmented file at once, for the slots its duration covers), and no slot between the first
    // frame and the last stays empty.
    struct NewFrame {
        uint8_t* data = nullptr;
        const uint8_t* previous = nullptr;
    };
    Result<NewFrame> begin_frame();
    Status commit_frame(int64_t time, int64_t duration);
    void abandon_frame();

    // Writes the current frame once more; false (nothing written) before the first frame.
    Result<bool> write_video(int64_t time, int64_t duration);
    // Appends interleaved stereo 16-bit PCM at 48 kHz; nothing without an audio stream or for an
    // empty block.
    Status write_audio(std::span<const uint8_t> pcm, int64_t time, int64_t duration);
    // Drains the encoders and writes the index; the file is complete only after this succeeds.
    Status finalize();

    // Pool state, for tests.
    std::size_t pool_size() const;
    std::optional<std::size_t> pool_current() const;

    struct Impl;

private:
    Mp4Encoder() = default;
    std::unique_ptr<Impl> impl_;
    std::string name_;
    uint32_t fps_ = 0;
    std::size_t frame_bytes_ = 0;
};

// The H.264 level as reported (plain digits), or "not reported".
std::string level_text(std::optional<uint32_t> level);

}  // namespace qm::encoder
