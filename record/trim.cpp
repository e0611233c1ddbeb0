// Trimming through the video file reader (NV12 and 48 kHz PCM) and a new MP4 encoder.
#include "record/trim.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "record/encoder.hpp"
#include "record/reader.hpp"

namespace qm::media {
namespace {

namespace fs = std::filesystem;
// One second in units of 100 ns, which all times in the reader, the encoder and `Range` use.
constexpr int64_t kSecond = 10000000;

// The wanted span in source time, with the end itself outside it; output times are source times
// minus `start100`.
struct Range {
    int64_t start100 = 0, end100 = 0;
};

// Carried from one `copy_audio` call to the next: a chunk read too early waits in `pending`, and
// `done` ends all further reading.
struct AudioCopy {
    std::optional<mfread::AudioChunk> pending;
    bool done = false;
};

// Writes the audio of the range up to the video written so far (`partial`), or to its end.
Status copy_audio(mfread::VideoReader& reader, encoder::Mp4Encoder& enc, AudioCopy& state, const Range& range,
                  bool partial, int64_t video_end) {
    while (!state.done) {
        if (!state.pending) {
            auto chunk = QM_TRY(mfread::read_audio(reader));
            if (!chunk) {
                state.done = true;
                return ok();
            }
            state.pending = std::move(chunk);
        }
        const mfread::AudioChunk& c = *state.pending;
        // The chunk stays pending for the call after the next frame. One that begins before
        // `video_end` is written even if it runs past it.
        if (partial && c.time >= video_end) return ok();
        if (c.time >= range.end100) {
            state.done = true;
            return ok();
        }
        const int64_t end = c.time + c.duration;
        if (end > range.start100) {
            // A sample frame is 4 bytes: 16 bits for each of two channels.
            int64_t frames = static_cast<int64_t>(c.bytes.size() / 4);
            // Skips what lies before the range: a chunk at 0.99 s with a start at 1 s loses 100000
            // * 48000 / 10000000 = 480 frames.
            int64_t first = c.time < range.start100 ? std::min(frames, (range.start100 - c.time) * 48000 / kSecond) : 0;
            // From here `frames` is the index where the kept part ends, so its length is `frames -
            // first`.
            if (end > range.end100) frames -= std::min(frames, (end - range.end100) * 48000 / kSecond);
            if (first < frames)
                QM_TRY(enc.write_audio({c.bytes.data() + 4 * first, static_cast<size_t>(4 * (frames - first))},
                                       std::max(c.time, range.start100) - range.start100,
                                       (frames - first) * kSecond / 48000));
        }
        state.pending.reset();
    }
    return ok();
}

}  // namespace

// Staying in the output's directory lets the final rename work within one file system. Only the
// last extension goes ("a.b.mp4" gives "a.b"), and a name whose only dot leads it is kept whole.
fs::path temp_sibling(const fs::path& output, std::string_view suffix, std::string_view fallback) {
    std::string name = output.filename().string();
    std::string stem;
    if (name.empty() || name == "." || name == "..")
        stem = name == ".." ? name : std::string(fallback);
    else {
        auto dot = name.rfind('.');
        stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    }
    return output.parent_path() / (stem + std::string(suffix));
}

Status trim(const fs::path& source, const fs::path& output, std::chrono::nanoseconds start,
            std::chrono::nanoseconds end, const std::function<void(float)>& progress) {
    if (start >= end) return Error("trim range is empty");
    {
        std::error_code a, b;
        fs::path cs = fs::canonical(source, a), co = fs::canonical(output, b);
        // Compared with links resolved, since the output is removed at the end and would take the
        // source with it. An output that does not exist yet has no canonical path and passes.
        if (!a && !b && cs == co) return Error("trim output must differ from the input file");
    }
    auto reader = QM_TRY(mfread::open_reader(source, mfread::VideoOutput::Nv12, true));
    if (!reader->has_video) return Error(fmt::format("{} has no video stream", utf8::display(source)));
    if (reader->width < 2 || reader->height < 2) return Error("video is too small");

    const Range range{start.count() / 100, end.count() / 100};
    // NV12 has one chroma sample pair for each 2x2 block, so an odd last column or row is dropped:
    // 641 becomes 640.
    const uint32_t out_w = reader->width & ~1u, out_h = reader->height & ~1u;
    const uint32_t fps = reader->fps < 1 ? 30 : static_cast<uint32_t>(std::clamp(std::round(double(reader->fps)), 1.0, 120.0));
    std::error_code ec;
    const uint64_t file_size = fs::file_size(source, ec);
    const double seconds = std::max(double(reader->duration) / kSecond, 1.0);
    // Follows the source's average rate, audio included: 30 MB over 60 s gives 4000 kbps. An
    // unreadable size counts as 0 and ends at the lower limit.
    const uint32_t kbps = static_cast<uint32_t>(
        std::clamp(double(ec ? 0 : file_size) * 8.0 / seconds / 1000.0, 2000.0, 60000.0));
    const int64_t default_len = kSecond / fps;
    if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
    const fs::path temp = temp_sibling(output, naming::kTrimTempSuffix, "trim");
    fs::remove(temp, ec);

    encoder::EncoderConfig config{out_w, out_h, fps, kbps};
    // The frames are copied without conversion, so they keep the source's colour description.
    config.colour_primaries = reader->colour.primaries;
    config.colour_transfer = reader->colour.transfer;
    config.colour_matrix = reader->colour.matrix;
    config.full_range = reader->colour.full_range;
    auto enc = QM_TRY(encoder::Mp4Encoder::create(temp, config, reader->has_audio));
    // The encoder is released before its file is removed, and the caller gets the error that
    // stopped the trim, not one from the removal.
    auto fail = [&](Error e) -> Status {
        enc.reset();
        std::error_code rm;
        fs::remove(temp, rm);
        return e;
    };
    if (auto s = mfread::seek(*reader, range.start100); !s) return fail(s.error());

    AudioCopy audio;
    audio.done = !reader->has_audio;
    uint64_t written = 0;
    while (true) {
        auto frame_r = mfread::read_sample(*reader);
        if (!frame_r) return fail(frame_r.error());
        if (!*frame_r) break;
        const mfread::DecodedFrame& f = **frame_r;
        const int64_t ts = f.time, dur = f.duration < 1 ? default_len : f.duration;
        // A frame that began before the range but reaches into it is kept, and moves to time 0
        // below.
        if (ts + dur <= range.start100) continue;
        if (ts >= range.end100) break;
        const int64_t out_time = std::max<int64_t>(ts - range.start100, 0);
        // Cuts the last frame at the range's end: one at 4.98 s lasting 0.04 s, with the end at 5
        // s, keeps 0.02 s.
        const int64_t out_dur = std::max<int64_t>(std::min(range.end100 - std::max(ts, range.start100), dur), 1);

        // The decoded layout's own strides: an odd width has a chroma row one byte longer.
        const size_t pitch = f.luma_stride, chroma_pitch = f.chroma_stride;
        const size_t chroma_end = f.chroma_offset + chroma_pitch * (out_h / 2);
        // The row copies below check nothing themselves, so both planes must hold the full output
        // size first.
        if (f.width < out_w || f.height < out_h || pitch < out_w || chroma_pitch < out_w ||
            f.chroma_offset < pitch * out_h || f.bytes.size() < chroma_end)
            return fail(Error(fmt::format("decoded NV12 buffer ({} bytes, pitch {}, {} rows) does not hold {}x{}",
                                          f.bytes.size(), pitch, f.height, out_w, out_h)));
        auto slot = enc->begin_frame();
        if (!slot) return fail(slot.error());
        for (uint32_t y = 0; y < out_h; ++y)
            std::copy_n(f.bytes.data() + y * pitch, out_w, slot->data + size_t(y) * out_w);
        const uint8_t* chroma = f.bytes.data() + f.chroma_offset;
        uint8_t* dst_chroma = slot->data + size_t(out_w) * out_h;
        for (uint32_t y = 0; y < out_h / 2; ++y)
            std::copy_n(chroma + y * chroma_pitch, out_w, dst_chroma + size_t(y) * out_w);
        if (auto c = enc->commit_frame(out_time, out_dur); !c) return fail(c.error());

        // Audio follows frame by frame, so the two streams advance together in the file.
        if (auto a = copy_audio(*reader, *enc, audio, range, true, ts + dur); !a) return fail(a.error());
        ++written;
        if (progress) {
            float p = float(ts - range.start100) / float(range.end100 - range.start100);
            progress(std::clamp(p, 0.0f, 1.0f) * 0.98f);
        }
    }
    if (written == 0) return fail(Error("the selected range contains no video frames"));
    if (auto a = copy_audio(*reader, *enc, audio, range, false, 0); !a) return fail(a.error());
    if (auto f = enc->finalize(); !f) return fail(f.error());
    enc.reset();
    // An existing output is touched only now, when the new file is complete; earlier failures
    // leave it as it was.
    fs::remove(output, ec);
    fs::rename(temp, output, ec);
    if (ec)
        return std::move(Error::from_code(ec).context(fmt::format("cannot write {}", utf8::display(output))));
    if (progress) progress(1.0f);
    return ok();
}

}  // namespace qm::media
