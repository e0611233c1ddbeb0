#include "record/encoder.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "record/remux.hpp"

namespace qm::encoder {
namespace {

struct StreamInfo {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = 0;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic trc = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVRational rate{0, 1};
    int width = 0, height = 0, sample_rate = 0, channels = 0;
    std::vector<double> times;  // packet presentation times, sorted
    std::vector<int> keys;      // indices (in presentation order) of key frames
};

// What the file holds, read back with libavformat.
std::vector<StreamInfo> probe(const std::filesystem::path& p) {
    AVFormatContext* fmt = nullptr;
    EXPECT_EQ(avformat_open_input(&fmt, p.c_str(), nullptr, nullptr), 0);
    if (!fmt) return {};
    avformat_find_stream_info(fmt, nullptr);
    std::vector<StreamInfo> out(fmt->nb_streams);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* c = fmt->streams[i]->codecpar;
        out[i] = StreamInfo{c->codec_id, c->profile, c->color_range, c->color_primaries, c->color_trc, c->color_space,
                            fmt->streams[i]->r_frame_rate, c->width, c->height, c->sample_rate, c->ch_layout.nb_channels, {}, {}};
    }
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::vector<std::pair<double, bool>>> pkts(fmt->nb_streams);
    while (av_read_frame(fmt, pkt) >= 0) {
        pkts[pkt->stream_index].push_back({pkt->pts * av_q2d(fmt->streams[pkt->stream_index]->time_base),
                                           (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        std::sort(pkts[i].begin(), pkts[i].end());
        for (std::size_t k = 0; k < pkts[i].size(); ++k) {
            out[i].times.push_back(pkts[i][k].first);
            if (pkts[i][k].second) out[i].keys.push_back(int(k));
        }
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

int64_t slot_time(int64_t n, int64_t fps) { return n * 10'000'000 / fps; }

// Writes `frames` slots: a new picture every `change_every` slots, repeats between them.
void write_frames(Mp4Encoder& e, uint32_t w, uint32_t h, int frames, int change_every) {
    for (int n = 0; n < frames; ++n) {
        const int64_t t = slot_time(n, e.fps()), d = slot_time(n + 1, e.fps()) - t;
        if (n % change_every == 0) {
            auto nf = e.begin_frame();
            ASSERT_TRUE(nf.ok());
            std::memset(nf->data, 16 + (n * 7) % 200, std::size_t(w) * h);
            std::memset(nf->data + std::size_t(w) * h, 128, std::size_t(w) * h / 2);
            ASSERT_TRUE(e.commit_frame(t, d).ok());
        } else {
            auto r = e.write_video(t, d);
            ASSERT_TRUE(r.ok() && *r);
        }
    }
}

TEST(Mp4Encoder, WritesHighProfileBt709VideoOnTheSlotGrid) {
    testing::TempDir dir;
    const auto path = dir / "v.mp4";
    auto e = Mp4Encoder::create(path, {64, 48, 30, 2000}, false);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    EXPECT_EQ((*e)->encoder_name(), "libx264 (software)");
    auto none = (*e)->write_video(0, 333333);  // before the first frame: nothing
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    EXPECT_TRUE((*e)->write_audio(std::vector<uint8_t>(4096, 0), 0, 1).ok());  // no audio stream: nothing
    write_frames(**e, 64, 48, 91, 3);
    EXPECT_LE((*e)->pool_size(), 3u);  // buffers are reused once the encoder lets go of them
    ASSERT_TRUE((*e)->finalize().ok());

    const auto s = probe(path);
    ASSERT_EQ(s.size(), 1u);
    const auto& v = s[0];
    EXPECT_EQ(v.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(v.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(v.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(v.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(v.trc, AVCOL_TRC_BT709);
    EXPECT_EQ(v.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(v.rate.num, 30);
    EXPECT_EQ(v.rate.den, 1);
    ASSERT_EQ(v.times.size(), 91u);
    for (std::size_t i = 1; i < v.times.size(); ++i) EXPECT_NEAR(v.times[i] - v.times[i - 1], 1.0 / 30, 1e-6);
    ASSERT_FALSE(v.keys.empty());
    EXPECT_EQ(v.keys[0], 0);
    for (std::size_t i = 1; i < v.keys.size(); ++i) EXPECT_LE(v.keys[i] - v.keys[i - 1], 60);
    EXPECT_LE(91 - v.keys.back(), 60);
}

// Sources faster than the rate, or with frames missing: each slot shows the newest frame at or
// before it. A faster source gives every slot a frame of its own up to the end of its last
// frame; where frames are missing, the one before them lasts until the next.
TEST(Mp4Encoder, EverySlotGetsTheNewestFrameAtOrBeforeIt) {
    const struct {
        int source_fps, frames;
        uint32_t fps;
        int missing_from, missing_to;  // frames left out
        int slots;
    } cases[] = {
        {240, 480, 60, 0, 0, 120},
        {120, 240, 60, 0, 0, 120},
        {144, 288, 60, 0, 0, 120},
        {30, 60, 30, 10, 20, 60},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source_fps) + " fps source");
        const auto path = dir / "fast.mp4";
        auto e = Mp4Encoder::create(path, {64, 48, c.fps, 2000}, false);
        ASSERT_TRUE(e.ok()) << e.error().to_string();
        for (int n = 0; n < c.frames; ++n) {
            if (n >= c.missing_from && n < c.missing_to) continue;
            // Frame times and durations as the reader gives them: times rounded to the nearest
            // 100 ns, durations of whole 100 ns.
            const int64_t at = (int64_t(n) * 20'000'000 / c.source_fps + 1) / 2;
            auto nf = (*e)->begin_frame();
            ASSERT_TRUE(nf.ok());
            std::memset(nf->data, 16 + n % 200, 64 * 48 * 3 / 2);
            ASSERT_TRUE((*e)->commit_frame(at, 10'000'000 / c.source_fps).ok());
        }
        ASSERT_TRUE((*e)->finalize().ok());
        const auto s = probe(path);
        ASSERT_EQ(s.size(), 1u);
        std::vector<double> expected;
        for (int n = 0; n < c.slots; ++n)
            if (n < c.missing_from || n >= c.missing_to) expected.push_back(double(n) / c.fps);
        ASSERT_EQ(s[0].times.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(s[0].times[i], expected[i], 1e-6) << i;
    }
}

// What a killed recording leaves: the encoder of a recording holds back no frame, so the file
// as it stands holds every frame given to it but those of the fragment still open (a quarter
// second). On a busy machine each frame an encoder held back would stand for a long time.
TEST(Mp4Encoder, ARecordingsFileHoldsAllButTheOpenFragment) {
    testing::TempDir dir;
    const auto path = dir / "rec.mp4", copy = dir / "copy.mp4", plain = dir / "plain.mp4";
    auto e = Mp4Encoder::create(path, {.width = 320, .height = 240, .fps = 30, .fragmented = true}, false);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    write_frames(**e, 320, 240, 60, 1);
    std::filesystem::copy_file(path, copy);  // the file as a kill would leave it
    ASSERT_TRUE(media::remux_to_mp4(copy, plain).ok());
    const auto s = probe(plain);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_GE(s[0].times.size(), 52u) << "frames held back: " << 60 - s[0].times.size();
    ASSERT_TRUE((*e)->finalize().ok());
}

TEST(Mp4Encoder, AudioTrackIsAacLcStereo48k) {
    testing::TempDir dir;
    const auto path = dir / "a.mp4";
    auto e = Mp4Encoder::create(path, {32, 32, 10, 500}, true);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    write_frames(**e, 32, 32, 10, 1);
    // One second of a 440 Hz tone in blocks of 480 frames (not a multiple of the AAC frame).
    for (int b = 0; b < 100; ++b) {
        std::vector<uint8_t> pcm(480 * 4);
        for (int i = 0; i < 480; ++i) {
            const auto s = int16_t(8000 * std::sin(2 * M_PI * 440 * (b * 480 + i) / 48000.0));
            for (int ch = 0; ch < 2; ++ch) std::memcpy(&pcm[std::size_t(i) * 4 + ch * 2], &s, 2);
        }
        ASSERT_TRUE((*e)->write_audio(pcm, slot_time(b * 480, 48000), 100000).ok());
    }
    ASSERT_TRUE((*e)->finalize().ok());
    const auto s = probe(path);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(s[1].profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(s[1].sample_rate, 48000);
    EXPECT_EQ(s[1].channels, 2);
    EXPECT_GE(s[1].times.size(), 47u);  // 48000 / 1024 frames, plus the priming frame
}

TEST(Mp4Encoder, RatesAboveSixtyAreLoweredWithAWarning) {
    testing::TempDir dir;
    for (auto [asked, got, warned] : {std::tuple{60u, 60u, false}, {61u, 60u, true}, {120u, 60u, true}}) {
        log::Capture logs;
        auto e = Mp4Encoder::create(dir / "r.mp4", {32, 32, asked, 1000}, false);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ((*e)->fps(), got);
        EXPECT_EQ(logs.contains("fps needs a hardware encoder, got libx264 (software); recording at 60 fps"), warned);
        EXPECT_TRUE(logs.contains("H.264 encoder libx264 (software): 32x32 @ " + std::to_string(got) + " fps, level"));
    }
}

TEST(Mp4Encoder, UnwritablePathFailsWithTheStep) {
    auto e = Mp4Encoder::create("/nonexistent-folder/x.mp4", {32, 32, 30, 1000}, false);
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.error().to_string().find("avio_open(/nonexistent-folder/x.mp4)"), std::string::npos)
        << e.error().to_string();
    EXPECT_NE(e.error().to_string().find("32x32 @ 30 fps"), std::string::npos);
}

}  // namespace
}  // namespace qm::encoder
