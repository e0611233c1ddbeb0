// The video file reader: recordings (and other video files) decoded for the rest of the program:
// duration and size for the history, single frames and evenly spaced strips as pictures, and the
// frame and audio streams that trimming and GIF export re-encode. Video comes out as 4-byte
// blue-green-red pixels or as NV12 (BT.709 limited range), audio as 48 kHz stereo 16-bit PCM.
//
// Times and durations are signed counts of 100 ns units from the start of the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"

namespace qm::mfread {

enum class VideoOutput { Rgb32, Nv12, Skip };

// One decoded picture: Rgb32 frames hold width x height x 4 bytes (blue, green, red, alpha 255);
// NV12 frames hold `height` luma rows of `luma_stride` bytes, then from `chroma_offset` the
// (height + 1) / 2 interleaved chroma rows of `chroma_stride` bytes (an odd width has one more
// chroma pair than half of it).
struct DecodedFrame {
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    int64_t duration = 0;  // 0 when the stream gives none
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t luma_stride = 0, chroma_stride = 0, chroma_offset = 0;  // NV12 only
    // Rgb32 frames read with `VideoReader::defer_pictures`: the decoded picture, which
    // `picture` turns into `bytes` (so frames that are skipped cost no conversion).
    std::shared_ptr<void> pending;
};

// The colour description of a video stream as the file tags it (ISO/IEC 23091-2 code points;
// 2 = unspecified).
struct ColourTags {
    int primaries = 2, transfer = 2, matrix = 2;
    bool full_range = false;
    friend bool operator==(const ColourTags&, const ColourTags&) = default;
};

// Interleaved stereo 16-bit PCM at 48 kHz.
struct AudioChunk {
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    int64_t duration = 0;
};

struct VideoInfo {
    std::chrono::nanoseconds duration{0};
    uint32_t width = 0;
    uint32_t height = 0;
    float fps = 0;
    bool has_audio = false;
};

// One open file, used by one thread.
class VideoReader {
public:
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    int64_t duration = 0;  // 0 when the file reports none
    uint32_t width = 0, height = 0;
    float fps = 0;
    uint32_t buffer_width = 0, buffer_height = 0;
    bool nv12 = false;
    bool has_audio = false;  // the file has an audio stream
    bool has_video = false;
    ColourTags colour;  // of the video stream
    bool defer_pictures = false;  // read_frame leaves each picture pending in its frame

    struct Impl;
    std::unique_ptr<Impl> impl;

private:
    friend Result<std::unique_ptr<VideoReader>> open_reader(const std::filesystem::path&, VideoOutput, bool);
    VideoReader();
};

// Opens a file for reading. A file whose opening takes more of the thread's processor time than
// its open budget (a damaged or crafted container can keep the demuxer busy for seconds) is
// unreadable. The budget grows with the file's size, as the demuxer's index does: a second, and
// a quarter of a second for each MiB (a day at 30 fps with sound, in frames of 16 x 16 pixels,
// is some 120 MiB, and opening it takes about a second and a half).
Result<std::unique_ptr<VideoReader>> open_reader(const std::filesystem::path& path, VideoOutput output, bool with_audio);
inline constexpr std::chrono::nanoseconds kOpenLimit = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds kOpenLimitPerMiB = std::chrono::milliseconds(250);
std::chrono::nanoseconds open_budget(uint64_t file_size);
namespace detail {
// Replaces the open budget (tests: a budget no file can meet).
void set_open_limit(std::chrono::nanoseconds limit, std::chrono::nanoseconds per_mib = kOpenLimitPerMiB);
}  // namespace detail
Result<VideoInfo> probe_duration(const std::filesystem::path& path);
// The frame shown at `time` (the last one at or past the end), scaled to at most `max_height`
// rows (0: no limit).
Result<Rgba> grab_frame(const std::filesystem::path& path, std::chrono::nanoseconds time, uint32_t max_height);
// `count` frames at the centres of `count` equal slices of the video.
Result<std::vector<Rgba>> extract_frames(const std::filesystem::path& path, uint32_t count, uint32_t max_height);

// The next video frame in the reader's output form; none at the end of the stream.
Result<std::optional<DecodedFrame>> read_sample(VideoReader& reader);
// The next Rgb32 frame cut or padded to the reader's width x height.
Result<std::optional<DecodedFrame>> read_frame(VideoReader& reader);
// Converts a frame's pending picture into its Rgb32 `bytes`, as read_frame would have.
Status picture(VideoReader& reader, DecodedFrame& frame);
// Hands back a frame's byte buffer for the reader's next picture of the same size.
void recycle(VideoReader& reader, std::vector<uint8_t>&& bytes);
// The next audio chunk; none at the end of the audio stream.
Result<std::optional<AudioChunk>> read_audio(VideoReader& reader);
Status seek(VideoReader& reader, int64_t time);
// The frame shown at `time`: decoded forward from a key frame at or before it (at most 2000).
Result<DecodedFrame> frame_at(VideoReader& reader, int64_t time);
// 4-byte blue-green-red pixels scaled to at most `max_height` rows and turned into RGBA.
Rgba frame_to_rgba(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, uint32_t max_height);

}  // namespace qm::mfread
