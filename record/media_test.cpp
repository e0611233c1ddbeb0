// The video file reader, trimming and GIF export on videos written by our own MP4 encoder.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/testing/testing.hpp"
#include "record/encoder.hpp"
#include "record/gif.hpp"
#include "record/reader.hpp"
#include "record/remux.hpp"
#include "record/trim.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int64_t kSecond = 10000000;

// A grey level per frame that survives encoding: frame i of a video shows luma 16 + 8 * (i % 27).
uint8_t luma_of(int i) { return uint8_t(16 + 8 * (i % 27)); }

struct VideoPlan {
    uint32_t w = 64, h = 48, fps = 10;
    int frames = 100;
    bool audio = false;
    // Frames from this index on repeat the previous picture (a still screen).
    int still_from = 1 << 30;
    // Draws frame i into the NV12 buffer; the default is the frame's grey level.
    std::function<void(int, uint8_t*)> draw{};
    bool fragmented = false;  // as the recorder writes it
    // How many frame slots each sample lasts, repeated over the samples (a late turn of the
    // recorder writes its slots as one longer picture); empty: one each.
    std::vector<int> slots{};
};

void write_video(const fs::path& path, const VideoPlan& s) {
    encoder::EncoderConfig config{s.w, s.h, s.fps, 2000};
    config.fragmented = s.fragmented;
    auto enc = encoder::Mp4Encoder::create(path, config, s.audio);
    ASSERT_TRUE(enc) << enc.error().to_string();
    const int64_t len = kSecond / s.fps;
    int64_t slot = 0;
    for (int i = 0; i < s.frames; ++i) {
        const int64_t slots = s.slots.empty() ? 1 : s.slots[size_t(i) % s.slots.size()];
        auto f = (*enc)->begin_frame();
        ASSERT_TRUE(f);
        const int shown = std::min(i, s.still_from);
        if (s.draw) {
            s.draw(shown, f->data);
        } else {
            std::fill_n(f->data, size_t(s.w) * s.h, luma_of(shown));
            std::fill_n(f->data + size_t(s.w) * s.h, size_t(s.w) * s.h / 2, 128);
        }
        ASSERT_TRUE((*enc)->commit_frame(slot * kSecond / s.fps, slots * len));
        slot += slots;
        if (s.audio) {
            // A 440 Hz tone, one video frame's worth of samples at a time.
            const int n = 48000 / int(s.fps);
            std::vector<int16_t> pcm(size_t(n) * 2);
            for (int k = 0; k < n; ++k)
                pcm[2 * k] = pcm[2 * k + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * (i * n + k) / 48000.0));
            ASSERT_TRUE((*enc)->write_audio({reinterpret_cast<uint8_t*>(pcm.data()), pcm.size() * 2}, i * len, len));
        }
    }
    ASSERT_TRUE((*enc)->finalize());
}

// The grey level a picture shows, back to the frame index.
int frame_index(const Rgba& img) {
    const uint8_t g = img.data()[1];
    // Full-range RGB of limited-range luma: (Y - 16) * 255 / 219.
    const double y = 16 + g * 219.0 / 255.0;
    return int(std::lround((y - 16) / 8));
}

class Media : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(Media, ReaderProbesGrabsAndStrips) {
    const fs::path video = dir / "ten.mp4";
    write_video(video, {});
    auto info = mfread::probe_duration(video);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_NEAR(double(info->duration.count()) / 1e9, 10.0, 0.05);
    EXPECT_EQ(info->width, 64u);
    EXPECT_FLOAT_EQ(info->fps, 10.f);
    EXPECT_FALSE(info->has_audio);

    auto strip = mfread::extract_frames(video, 4, 0);
    ASSERT_TRUE(strip) << strip.error().to_string();
    std::vector<int> shown;
    for (const auto& img : *strip) shown.push_back(frame_index(img));
    EXPECT_EQ(shown, (std::vector<int>{12 % 27, 37 % 27, 62 % 27, 87 % 27}));  // 1.25, 3.75, 6.25, 8.75 s
    EXPECT_TRUE(mfread::extract_frames(dir / "missing.mp4", 0, 0)->empty());

    auto end = mfread::grab_frame(video, 30s, 0);
    ASSERT_TRUE(end) << end.error().to_string();
    EXPECT_EQ(frame_index(*end), 99 % 27);
    auto mid = mfread::grab_frame(video, 4050ms, 0);
    ASSERT_TRUE(mid);
    EXPECT_EQ(frame_index(*mid), 40 % 27);

    auto reader = mfread::open_reader(video, mfread::VideoOutput::Rgb32, false);
    ASSERT_TRUE(reader);
    auto past = mfread::frame_at(**reader, 11 * kSecond);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().to_string().starts_with("no video frame at 11")) << past.error().to_string();

    auto nv12 = mfread::open_reader(video, mfread::VideoOutput::Nv12, false);
    ASSERT_TRUE(nv12);
    EXPECT_EQ(mfread::read_frame(**nv12).error().to_string(), "reader was opened for NV12");
}

// Files whose tables claim more than they can hold are refused before the demuxer builds its
// index from them: runs of a million samples each in 13 KB, and a track without an ID in a file
// of fragments (which cost the demuxer over a second for every run of samples).
TEST_F(Media, FilesClaimingMoreThanTheyHoldAreRefusedBeforeOpening) {
    const struct {
        fs::path file;
        std::string refusal;
    } cases[] = {
        {testing::source_dir() / "fuzz/corpus/video_reader/runs_of_a_million_samples.mp4",
         " is damaged: its runs of samples without a table claim 10000000 samples in 13433 bytes"},
        {testing::corpora_dir() / "hostile/mp4-slow-open-13k.mp4", " is damaged: its track 2 has no valid track ID"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fs::exists(c.file)) << c.file;
        for (const std::string& e : {mfread::probe_duration(c.file).error().to_string(),
                                     mfread::grab_frame(c.file, 0s, 0).error().to_string()})
            EXPECT_EQ(e, c.file.string() + c.refusal);
    }
}

// Opening costs at most the file's open budget of the thread's processor time: a second, and
// more for a bigger file. With a budget no file can meet, a good file is unreadable too.
TEST_F(Media, OpeningAFileIsBoundedByItsWork) {
    EXPECT_EQ(mfread::open_budget(0), mfread::kOpenLimit);
    EXPECT_EQ(mfread::open_budget(64u << 20), mfread::kOpenLimit + 64 * mfread::kOpenLimitPerMiB);
    const fs::path video = dir / "good.mp4";
    write_video(video, {64, 48, 10, 10});
    struct Restore {
        ~Restore() { mfread::detail::set_open_limit(mfread::kOpenLimit); }
    } restore;
    mfread::detail::set_open_limit(0ns, 0ns);
    auto refused = mfread::probe_duration(video);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "cannot open " + video.string() + ": opening it took more than 0 ms of work");
    mfread::detail::set_open_limit(mfread::kOpenLimit);
    EXPECT_TRUE(mfread::probe_duration(video));
}

// A day's recording opens: its index is work its size pays for. 12 and 24 hours of a 16 x 16
// picture at 5 fps, made by stream copies of ten minutes, open (and their last frame is found)
// on the budget their size alone gives, without the second every file has.
TEST_F(Media, DayLongFilesOpenOnTheBudgetOfTheirSize) {
    const fs::path clip = dir / "ten_minutes.mp4";
    const std::string make = fmt::format(
        "ffmpeg -loglevel error -y -f lavfi -i color=c=gray:size=16x16:rate=5:duration=600 -c:v libx264 "
        "-preset ultrafast '{}'",
        clip.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << "ffmpeg is needed (scripts/install-deps)";
    struct Restore {
        ~Restore() { mfread::detail::set_open_limit(mfread::kOpenLimit); }
    } restore;
    for (const int hours : {12, 24}) {
        SCOPED_TRACE(fmt::format("{} hours", hours));
        std::string list;
        for (int i = 0; i < hours * 6; ++i) list += fmt::format("file '{}'\n", clip.string());
        testing::write_file(dir / "list.txt", list);
        const fs::path day = dir / fmt::format("{}h.mp4", hours);
        const std::string concat = fmt::format("ffmpeg -loglevel error -y -f concat -safe 0 -i '{}' -c copy '{}'",
                                               (dir / "list.txt").string(), day.string());
        ASSERT_EQ(std::system(concat.c_str()), 0);

        mfread::detail::set_open_limit(0ns, mfread::kOpenLimitPerMiB);
        auto info = mfread::probe_duration(day);
        ASSERT_TRUE(info) << info.error().to_string();
        EXPECT_NEAR(double(info->duration.count()) / 1e9, hours * 3600.0, 1.0);
        EXPECT_FLOAT_EQ(info->fps, 5.f);
        auto last = mfread::grab_frame(day, std::chrono::hours(hours), 8);
        ASSERT_TRUE(last) << last.error().to_string();
        EXPECT_EQ(last->height(), 8u);
    }
}

// A recording's rate is the grid of its slots, not the average of its samples: 60 fps with every
// sixth turn late (one picture for three slots) averages 45 samples a second, and reads as 60.
// Its trim (from the start of a sample: the demuxer gives each sample the length of one slot)
// is written at 60 on the same grid, each slot with the source's picture of its time.
TEST_F(Media, ARecordingReadsAtTheRateOfItsSlots) {
    const fs::path src = dir / "late.mp4", out = dir / "late_cut.mp4";
    write_video(src, {.w = 32, .h = 32, .fps = 60, .frames = 136, .slots = {1, 1, 1, 1, 1, 3}});
    auto info = mfread::probe_duration(src);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_NEAR(double(info->duration.count()) / 1e9, 3.0, 0.001);
    EXPECT_FLOAT_EQ(info->fps, 60.f);

    ASSERT_TRUE(media::trim(src, out, 400ms, 2400ms, {}));
    auto cut = mfread::probe_duration(out);
    ASSERT_TRUE(cut);
    EXPECT_FLOAT_EQ(cut->fps, 60.f);
    auto reader = mfread::open_reader(out, mfread::VideoOutput::Rgb32, false);
    ASSERT_TRUE(reader);
    // Source sample i starts at slot 8 * (i / 6) + i % 6 and shows luma_of(i).
    std::vector<int> sample_at_slot;
    for (int i = 0; i < 136; ++i)
        for (int k = 0; k < (i % 6 == 5 ? 3 : 1); ++k) sample_at_slot.push_back(i);
    int frames = 0;
    while (true) {
        auto f = mfread::read_frame(**reader);
        ASSERT_TRUE(f) << f.error().to_string();
        if (!*f) break;
        ++frames;
        const double slot = double((*f)->time) * 60 / kSecond;
        EXPECT_NEAR(slot, std::round(slot), 0.01) << "a frame off the 1/60 s grid at " << (*f)->time;
        EXPECT_NEAR(double((*f)->duration) * 60 / kSecond, std::round(double((*f)->duration) * 60 / kSecond), 0.01);
        const double y = 16 + (*f)->bytes[1] * 219.0 / 255.0;
        EXPECT_EQ(int(std::lround((y - 16) / 8)), sample_at_slot[size_t(24 + std::lround(slot))] % 27) << "slot " << slot;
    }
    // One frame for each source sample shown in the 120 slots of the range.
    std::set<int> shown(sample_at_slot.begin() + 24, sample_at_slot.begin() + 144);
    EXPECT_EQ(frames, int(shown.size()));
}

TEST_F(Media, PicturesScaleToTheirMaximumHeight) {
    std::vector<uint8_t> big(size_t(1920) * 1080 * 4, 200);
    const Rgba small = mfread::frame_to_rgba(big, 1920, 1080, 112);
    EXPECT_EQ(small.width(), 199u);
    EXPECT_EQ(small.height(), 112u);
    std::vector<uint8_t> px = {10, 20, 30, 0};  // blue, green, red
    const Rgba one = mfread::frame_to_rgba(px, 1, 1, 112);
    EXPECT_EQ(one.width(), 1u);
    EXPECT_EQ((std::vector<uint8_t>(one.data().begin(), one.data().end())), (std::vector<uint8_t>{30, 20, 10, 0}));
}

TEST_F(Media, AFileWithoutVideoIsRefused) {
    const fs::path audio = dir / "tone.m4a";
    const std::string cmd = "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" +
                            audio.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is needed (scripts/install-deps)";
    for (auto r : {mfread::probe_duration(audio).error().to_string(), mfread::grab_frame(audio, 0s, 0).error().to_string()})
        EXPECT_EQ(r, audio.string() + " has no video stream");
}

TEST_F(Media, TrimKeepsTheRangeSampleExactly) {
    const fs::path src = dir / "src.mp4", out = dir / "out" / "cut.mp4";
    write_video(src, {64, 48, 30, 300, true});
    std::vector<float> progress;
    auto r = media::trim(src, out, 5s, 10s, [&](float p) { progress.push_back(p); });
    ASSERT_TRUE(r) << r.error().to_string();
    auto info = mfread::probe_duration(out);
    ASSERT_TRUE(info);
    EXPECT_NEAR(double(info->duration.count()) / 1e9, 5.0, 0.03);
    EXPECT_TRUE(info->has_audio);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), 1.0f);
    for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 0.98f);
    EXPECT_FALSE(fs::exists(dir / "out" / "cut.trim.tmp.mp4"));

    // The audio holds the range's 240,000 samples (give or take the encoder's priming frame).
    auto reader = mfread::open_reader(out, mfread::VideoOutput::Skip, true);
    ASSERT_TRUE(reader);
    size_t samples = 0;
    while (auto chunk = mfread::read_audio(**reader)) {
        if (!*chunk) break;
        samples += (*chunk)->bytes.size() / 4;
    }
    EXPECT_NEAR(double(samples), 240000.0, 1024.0);
    // The first kept frame is frame 150.
    auto first = mfread::grab_frame(out, 0s, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(frame_index(*first), 150 % 27);
}

TEST_F(Media, TrimRefusals) {
    const fs::path src = dir / "src.mp4";
    write_video(src, {64, 48, 10, 20, false});
    fs::create_symlink(src, dir / "link.mp4");
    const struct {
        fs::path out;
        std::chrono::nanoseconds start, end;
        std::string error;
    } cases[] = {
        {dir / "a.mp4", 3s, 3s, "trim range is empty"},
        {dir / "link.mp4", 0s, 1s, "trim output must differ from the input file"},
        {dir / "." / "src.mp4", 0s, 1s, "trim output must differ from the input file"},
        {dir / "b.mp4", 5s, 8s, "the selected range contains no video frames"},
    };
    for (const auto& c : cases) {
        auto r = media::trim(src, c.out, c.start, c.end, {});
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "b.trim.tmp.mp4"));
    // A source without audio gives a video-only file.
    ASSERT_TRUE(media::trim(src, dir / "c.mp4", 0s, 1s, {}));
    EXPECT_FALSE(mfread::probe_duration(dir / "c.mp4")->has_audio);
}

// The end of the last video frame and the number of audio samples of a file.
struct StreamLengths {
    int64_t video_end = 0;
    size_t samples = 0;
    int frames = 0;
};
StreamLengths stream_lengths(const fs::path& path) {
    StreamLengths out;
    auto video = mfread::open_reader(path, mfread::VideoOutput::Nv12, false);
    EXPECT_TRUE(video);
    if (!video) return out;
    while (auto f = mfread::read_sample(**video)) {
        if (!*f) break;
        ++out.frames;
        out.video_end = std::max(out.video_end, (*f)->time + (*f)->duration);
    }
    auto audio = mfread::open_reader(path, mfread::VideoOutput::Skip, true);
    EXPECT_TRUE(audio);
    while (auto chunk = mfread::read_audio(**audio)) {
        if (!*chunk) break;
        out.samples += (*chunk)->bytes.size() / 4;
    }
    return out;
}

// The mean difference per colour channel of two pictures of one size.
double mean_difference(const Rgba& a, const Rgba& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    if (a.data().size() != b.data().size()) return 1e9;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.data().size(); i += 4, n += 3)
        for (size_t c = 0; c < 3; ++c) sum += std::abs(int(a.data()[i + c]) - int(b.data()[i + c]));
    return sum / double(n);
}

// Sources written by the ffmpeg tool from its moving colour pattern and a tone, untagged (no
// colour description), 2 s long, trimmed to 0.5 .. 1.5 s.
TEST_F(Media, TrimsKeepSizeTimesAndColoursOfAnySource) {
    const struct {
        uint32_t w, h, fps;
        const char* pixels;  // the source's chroma layout (x264 needs 4:4:4 for odd sizes)
        uint32_t out_w, out_h;
    } cases[] = {
        {1921, 1081, 30, "yuv444p", 1920, 1080},
        {640, 360, 240, "yuv420p", 640, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} at {} fps", c.w, c.h, c.fps));
        const fs::path src = dir / fmt::format("src{}.mp4", c.fps), out = dir / fmt::format("cut{}.mp4", c.fps);
        const std::string cmd = fmt::format(
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate={}:duration=2 -f lavfi -i "
            "sine=frequency=440:duration=2 -vf scale={}:{} -c:v libx264 -preset ultrafast -qp 4 -pix_fmt {} -c:a aac '{}'",
            c.fps, c.w, c.h, c.pixels, src.string());
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is needed (scripts/install-deps)";
        auto source = mfread::open_reader(src, mfread::VideoOutput::Skip, false);
        ASSERT_TRUE(source);
        ASSERT_EQ((*source)->width, c.w);
        ASSERT_EQ((*source)->height, c.h);
        ASSERT_EQ((*source)->colour, mfread::ColourTags{}) << "the source must be untagged";

        auto r = media::trim(src, out, 500ms, 1500ms, {});
        ASSERT_TRUE(r) << r.error().to_string();
        auto info = mfread::probe_duration(out);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, c.out_w);
        EXPECT_EQ(info->height, c.out_h);
        auto trimmed = mfread::open_reader(out, mfread::VideoOutput::Skip, false);
        ASSERT_TRUE(trimmed);
        EXPECT_EQ((*trimmed)->colour, mfread::ColourTags{}) << "untagged stays untagged";

        // Video and audio last the range: within one output frame, and one AAC frame.
        const StreamLengths len = stream_lengths(out);
        const double frame = 1.0 / std::min(c.fps, encoder::kMaxSoftwareFps);
        EXPECT_NEAR(double(len.video_end) / kSecond, 1.0, frame);
        EXPECT_NEAR(double(len.samples), 48000.0, 1024.0);

        // The first frame is the source's frame at the in point, in its colours.
        auto first = mfread::grab_frame(out, 0s, 0);
        auto at_in = mfread::grab_frame(src, 500ms, 0);
        ASSERT_TRUE(first && at_in);
        std::vector<uint8_t> cut(size_t(c.out_w) * c.out_h * 4);
        for (uint32_t y = 0; y < c.out_h; ++y)
            std::copy_n(at_in->data().data() + size_t(y) * c.w * 4, size_t(c.out_w) * 4, cut.data() + size_t(y) * c.out_w * 4);
        EXPECT_LT(mean_difference(*first, Rgba::from_raw(c.out_w, c.out_h, std::move(cut))), 2.0);
    }
}

// Sources faster than the 60 fps the encoder writes, trimmed to 0.5 .. 2.5 s: every slot of the
// two seconds holds a frame, and each shows the newest source frame at or before its time. Frame
// N of a source shows the grey level of `luma_of(N)`.
TEST_F(Media, TrimsOfFasterSourcesKeepAnEvenCadence) {
    for (const int fps : {120, 144}) {
        SCOPED_TRACE(fmt::format("{} fps", fps));
        const fs::path src = dir / fmt::format("fast{}.mp4", fps), out = dir / fmt::format("even{}.mp4", fps);
        const std::string cmd = fmt::format(
            "ffmpeg -loglevel error -y -f lavfi -i nullsrc=size=32x32:rate={}:duration=3,format=yuv420p,"
            "geq=lum='16+8*mod(N\\,27)':cb=128:cr=128 -c:v libx264 -preset ultrafast -qp 0 '{}'",
            fps, src.string());
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "ffmpeg is needed (scripts/install-deps)";
        auto r = media::trim(src, out, 500ms, 2500ms, {});
        ASSERT_TRUE(r) << r.error().to_string();

        auto reader = mfread::open_reader(out, mfread::VideoOutput::Rgb32, false);
        ASSERT_TRUE(reader);
        std::vector<int64_t> times;
        std::vector<int> shown;
        while (true) {
            auto f = mfread::read_frame(**reader);
            ASSERT_TRUE(f) << f.error().to_string();
            if (!*f) break;
            times.push_back((*f)->time);
            const double y = 16 + (*f)->bytes[1] * 219.0 / 255.0;
            shown.push_back(int(std::lround((y - 16) / 8)));
        }
        ASSERT_EQ(times.size(), 120u);
        for (size_t n = 0; n < times.size(); ++n) {
            EXPECT_NEAR(double(times[n]), double(n) * kSecond / 60, 1000.0) << "slot " << n;
            // The source frame at or before 0.5 s + n / 60.
            const int64_t source = (int64_t(fps) * (30 + int64_t(n))) / 60;
            EXPECT_EQ(shown[n], source % 27) << "slot " << n;
        }
    }
}

// The frames of a GIF: left, top, width, height and delay.
struct GifInfo {
    int width = 0, height = 0;
    std::vector<std::array<int, 5>> frames;
    std::string header;
};
GifInfo read_gif(const fs::path& p) {
    GifInfo info;
    int err = 0;
    GifFileType* gif = DGifOpenFileName(p.c_str(), &err);
    EXPECT_TRUE(gif);
    if (!gif) return info;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    info.width = gif->SWidth;
    info.height = gif->SHeight;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const auto& d = gif->SavedImages[i].ImageDesc;
        info.frames.push_back({d.Left, d.Top, d.Width, d.Height, gcb.DelayTime});
    }
    DGifCloseFile(gif, &err);
    info.header = testing::read_file(p).substr(0, 19);
    return info;
}

TEST_F(Media, GifCarriesOnlyWhatChanged) {
    // A still screen: one frame holding the whole range.
    const fs::path still = dir / "still.mp4";
    write_video(still, {64, 48, 10, 50, false, 0});
    const fs::path gif = dir / "still.gif";
    std::vector<float> progress;
    ASSERT_TRUE(gifenc::export_gif(still, gif, {0s, {}, 10, 0, true, 90}, [&](float p) { progress.push_back(p); }));
    GifInfo info = read_gif(gif);
    ASSERT_EQ(info.frames.size(), 1u);
    EXPECT_EQ(info.frames[0], (std::array<int, 5>{0, 0, 64, 48, 500}));
    EXPECT_EQ(info.header.substr(0, 6), "GIF89a");
    EXPECT_EQ(info.header.substr(6, 7), std::string("\x40\x00\x30\x00\x80\x00\x00", 7));
    EXPECT_EQ(info.header.substr(13, 6), std::string(6, '\0'));
    EXPECT_EQ(progress.back(), 1.0f);
    for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 0.99f);

    // One pixel changes in frame 5: a 1 x 1 frame at its place.
    const fs::path dot = dir / "dot.mp4";
    VideoPlan plan{64, 48, 10, 10, false};
    plan.draw = [](int i, uint8_t* nv12) {
        std::fill_n(nv12, 64 * 48, 100);
        std::fill_n(nv12 + 64 * 48, 64 * 24, 128);
        if (i >= 5) {
            // A 2 x 2 luma block (one chroma sample) so the change survives 4:2:0.
            for (int y = 20; y < 22; ++y)
                for (int x = 30; x < 32; ++x) nv12[y * 64 + x] = 235;
        }
    };
    write_video(dot, plan);
    ASSERT_TRUE(gifenc::export_gif(dot, dir / "dot.gif", {0s, {}, 10, 0, true, 90}, {}));
    info = read_gif(dir / "dot.gif");
    ASSERT_EQ(info.frames.size(), 2u);
    EXPECT_EQ(info.frames[0], (std::array<int, 5>{0, 0, 64, 48, 50}));
    EXPECT_LE(info.frames[1][2], 4);
    EXPECT_LE(info.frames[1][3], 4);
    EXPECT_EQ(info.frames[1][4], 50);

    // Scaled to the maximum width; the range past the end ends at the duration.
    ASSERT_TRUE(gifenc::export_gif(still, dir / "small.gif", {0s, 100s, 10, 32, true, 90}, {}));
    info = read_gif(dir / "small.gif");
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
    int total = 0;
    for (const auto& f : info.frames) total += f[4];
    EXPECT_EQ(total, 500);

    auto empty = gifenc::export_gif(still, dir / "none.gif", {5s, {}, 10, 0, true, 90}, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "GIF range is empty");
    EXPECT_FALSE(fs::exists(dir / "none.gif.tmp"));
}

TEST_F(Media, GifAtTheSourceRateKeepsEveryFrame) {
    const fs::path src = dir / "thirty.mp4", gif = dir / "thirty.gif";
    write_video(src, {64, 48, 30, 60, false});
    ASSERT_TRUE(gifenc::export_gif(src, gif, {0s, {}, 30, 0, true, 90}, {}));
    std::vector<int> delays;
    for (const auto& f : read_gif(gif).frames) delays.push_back(f[4]);
    std::vector<int> expected;
    for (uint64_t i = 0; i < 60; ++i) expected.push_back(gifenc::frame_delay(i, 30));
    EXPECT_EQ(delays, expected);
}

// What a GIF shows after each of its frames, as RGB rows (frames drawn over one another, their
// transparent pixels leaving what was there).
std::vector<std::vector<uint8_t>> gif_pictures(const fs::path& p) {
    std::vector<std::vector<uint8_t>> shown;
    int err = 0;
    GifFileType* gif = DGifOpenFileName(p.c_str(), &err);
    EXPECT_TRUE(gif);
    if (!gif) return shown;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    std::vector<uint8_t> canvas(size_t(gif->SWidth) * gif->SHeight * 3, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const SavedImage& im = gif->SavedImages[i];
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        for (int y = 0; y < im.ImageDesc.Height; ++y)
            for (int x = 0; x < im.ImageDesc.Width; ++x) {
                const int index = im.RasterBits[y * im.ImageDesc.Width + x];
                if (index == gcb.TransparentColor) continue;
                const GifColorType c = map->Colors[index];
                uint8_t* o = &canvas[(size_t(im.ImageDesc.Top + y) * gif->SWidth + im.ImageDesc.Left + x) * 3];
                o[0] = c.Red, o[1] = c.Green, o[2] = c.Blue;
            }
        shown.push_back(canvas);
    }
    DGifCloseFile(gif, &err);
    return shown;
}

TEST_F(Media, GifFramesShowTheSourceAcrossAChangeOfColours) {
    // A bright bar moves over a reddish gradient for ten frames, then over a bluish one: palettes
    // that suited the first half cannot show the second.
    const fs::path src = dir / "colours.mp4", gif = dir / "colours.gif";
    VideoPlan plan{64, 48, 10, 20, false};
    plan.draw = [](int i, uint8_t* nv12) {
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) nv12[y * 64 + x] = uint8_t(40 + 2 * x + y + (x / 4 == i % 16 ? 100 : 0));
        for (int k = 0; k < 32 * 24; ++k) {
            const int x = k % 32;
            nv12[64 * 48 + 2 * k] = uint8_t(i < 10 ? 100 + x : 190 - x);     // U
            nv12[64 * 48 + 2 * k + 1] = uint8_t(i < 10 ? 200 - x : 90 + x);  // V
        }
    };
    write_video(src, plan);
    ASSERT_TRUE(gifenc::export_gif(src, gif, {0s, {}, 10, 0, true, 90}, {}));
    auto shown = gif_pictures(gif);

    auto reader = mfread::open_reader(src, mfread::VideoOutput::Rgb32, false);
    ASSERT_TRUE(reader);
    std::vector<std::vector<uint8_t>> source;
    while (true) {
        auto f = mfread::read_frame(**reader);
        ASSERT_TRUE(f);
        if (!*f) break;
        source.push_back((*f)->bytes);
    }
    ASSERT_EQ(source.size(), 20u);
    ASSERT_EQ(shown.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // Dithering moves single pixels; the picture as a whole stays close to the source.
        double diff = 0;
        for (size_t k = 0; k < size_t(64) * 48; ++k)
            for (int c = 0; c < 3; ++c) diff += std::abs(int(shown[i][k * 3 + c]) - int(source[i][k * 4 + 2 - c]));
        EXPECT_LT(diff / (64 * 48 * 3), 6.0) << "frame " << i;
    }
}

// Pictures of any even width through every path that decodes them: the recovery of a recording
// written in fragments, the probe, a grab, the filmstrip, a trim and a GIF. The decoder's
// converter writes whole blocks of pixels; a width that is not a multiple of them once wrote
// past the end of the picture (808 and 810 pixels aborted the program). Each picture is dark
// with a light band of two columns at its right edge, which every path must keep.
TEST_F(Media, EveryPathReadsPicturesOfAnyWidth) {
    std::vector<uint32_t> widths;
    for (uint32_t w = 2; w <= 66; w += 2) widths.push_back(w);
    for (uint32_t w : {808u, 810u, 1366u, 1918u}) widths.push_back(w);
    constexpr uint32_t h = 6;
    // The right edge of a picture of width w (blue-first or red-first, 4 bytes a pixel): the
    // light band is light and the column left of it dark.
    auto check_edge = [](const uint8_t* px, uint32_t w, uint32_t rows, const char* what) {
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* row = px + size_t(y) * w * 4;
            EXPECT_GT(row[(w - 1) * 4 + 1], 200) << what << ": last column, row " << y;
            if (w >= 4) {
                EXPECT_LT(row[(w - 3) * 4 + 1], 60) << what << ": third column from the right, row " << y;
            }
        }
    };
    for (uint32_t w : widths) {
        SCOPED_TRACE(fmt::format("{} pixels wide", w));
        const fs::path frag = dir / fmt::format("frag{}.mp4", w), plain = dir / fmt::format("plain{}.mp4", w);
        VideoPlan plan{w, h, 10, 6};
        plan.fragmented = true;
        plan.draw = [w](int, uint8_t* nv12) {
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) nv12[y * w + x] = x + 2 >= w ? 235 : 16;
            std::fill_n(nv12 + size_t(w) * h, size_t(w) * h / 2, 128);
        };
        write_video(frag, plan);
        ASSERT_TRUE(media::remux_to_mp4(frag, plain));
        for (const fs::path& video : {frag, plain}) {
            auto info = mfread::probe_duration(video);
            ASSERT_TRUE(info) << info.error().to_string();
            EXPECT_EQ(info->width, w);
            EXPECT_EQ(info->height, h);
            auto grab = mfread::grab_frame(video, 250ms, 0);
            ASSERT_TRUE(grab) << grab.error().to_string();
            ASSERT_EQ(grab->width(), w);
            ASSERT_EQ(grab->height(), h);
            check_edge(grab->data().data(), w, h, "grab");
        }
        auto strip = mfread::extract_frames(plain, 3, 3);
        ASSERT_TRUE(strip) << strip.error().to_string();
        ASSERT_EQ(strip->size(), 3u);
        for (const Rgba& img : *strip) {
            EXPECT_EQ(img.height(), 3u);
            EXPECT_EQ(img.width(), uint32_t(std::max(1.0, std::round(w / 2.0))));
        }

        const fs::path cut = dir / fmt::format("cut{}.mp4", w);
        auto trimmed = media::trim(plain, cut, 100ms, 500ms, {});
        ASSERT_TRUE(trimmed) << trimmed.error().to_string();
        auto first = mfread::grab_frame(cut, 0s, 0);
        ASSERT_TRUE(first) << first.error().to_string();
        ASSERT_EQ(first->width(), w);
        check_edge(first->data().data(), w, h, "trim");

        const fs::path gif = dir / fmt::format("edge{}.gif", w);
        ASSERT_TRUE(gifenc::export_gif(plain, gif, {0s, {}, 10, 0, true, 90}, {}));
        auto shown = gif_pictures(gif);
        ASSERT_FALSE(shown.empty());
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (size_t i = 0; i < size_t(w) * h; ++i) std::copy_n(shown.back().data() + i * 3, 3, rgba.data() + i * 4);
        check_edge(rgba.data(), w, h, "GIF");
    }
}

TEST(GifDelays, RunningShareOfHundredths) {
    const struct {
        uint32_t fps;
        std::vector<int> delays;
    } cases[] = {{10, {10, 10, 10, 10}}, {30, {3, 4, 3, 3, 4, 3, 3, 4, 3, 3}}, {60, {2, 1, 2, 2, 1, 2}}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (size_t i = 0; i < c.delays.size(); ++i) got.push_back(gifenc::frame_delay(i, c.fps));
        EXPECT_EQ(got, c.delays) << c.fps;
    }
}

TEST(TrimNames, TemporarySiblings) {
    EXPECT_EQ(media::temp_sibling("/a/cut.mp4", ".trim.tmp.mp4", "trim"), "/a/cut.trim.tmp.mp4");
    EXPECT_EQ(media::temp_sibling("/a/.hidden", ".gif.tmp", "out"), "/a/.hidden.gif.tmp");
    EXPECT_EQ(media::temp_sibling("/a/x.y.gif", ".gif.tmp", "out"), "/a/x.y.gif.tmp");
    EXPECT_EQ(media::temp_sibling("/a/", ".gif.tmp", "out"), "/a/out.gif.tmp");
}

}  // namespace
}  // namespace qm
