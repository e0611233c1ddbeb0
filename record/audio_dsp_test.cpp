#include "record/audio_dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace qm {
namespace {

using audio::SampleFormat;

std::vector<uint8_t> bytes_of(const std::vector<float>& v) {
    std::vector<uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

TEST(AudioConvert, ChannelFoldsAndSampleFormats) {
    constexpr float k = 0.707f;
    struct Case {
        const char* what;
        uint32_t channels;
        SampleFormat format;
        std::vector<uint8_t> frame;
        float left, right;
    };
    auto f32 = [](std::vector<float> v) { return bytes_of(v); };
    const std::vector<Case> cases = {
        {"mono I16 -32768", 1, SampleFormat::I16, {0x00, 0x80}, -1.0f, -1.0f},
        {"mono I16 16384", 1, SampleFormat::I16, {0x00, 0x40}, 0.5f, 0.5f},
        {"stereo I24 min and max", 2, SampleFormat::I24, {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f}, -1.0f,
         float(8388607) / 8388608.0f},
        {"stereo I32", 2, SampleFormat::I32, {0, 0, 0, 0x80, 0, 0, 0, 0x40}, -1.0f, 0.5f},
        {"stereo passes through unclamped", 2, SampleFormat::F32, f32({1.5f, -2.0f}), 1.5f, -2.0f},
        {"3 channels, centre", 3, SampleFormat::F32, f32({0, 0, 1}), k / 1.707f, k / 1.707f},
        {"4 channels clamp", 4, SampleFormat::F32, f32({1, -1, 1, 5}), 1.0f, (-1 + k) / 1.707f},
        {"5 channels, s4 only", 5, SampleFormat::F32, f32({0, 0, 0, 0, 1}), k / 2.414f, 0.0f},
        {"6 channels, centre only", 6, SampleFormat::F32, f32({0, 0, 1, 0, 0, 0}), k / 2.414f, k / 2.414f},
        {"6 channels, LFE never heard", 6, SampleFormat::F32, f32({0, 0, 0, 1, 0, 0}), 0.0f, 0.0f},
        {"6 channels, surrounds", 6, SampleFormat::F32, f32({0, 0, 0, 0, 1, 0.5f}), k / 2.414f, k * 0.5f / 2.414f},
        {"7 channels", 7, SampleFormat::F32, f32({0, 0, 0, 0, 0, 0, 1}), k / 3.121f, 0.0f},
        {"8 channels", 8, SampleFormat::F32, f32({1, 1, 0, 0, 0, 0, 0, 1}), 1 / 3.121f, (1 + k) / 3.121f},
        {"10 channels, ninth and tenth unused", 10, SampleFormat::F32, f32({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}), 0.0f,
         0.0f},
        {"0 channels read as mono", 0, SampleFormat::F32, f32({0.25f}), 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> two = c.frame;  // two frames: the stride is the whole frame
        two.insert(two.end(), c.frame.begin(), c.frame.end());
        std::vector<float> out{9.0f};  // appended, not replaced
        audio::convert_packet(two.data(), 2, c.channels, c.format, false, out);
        ASSERT_EQ(out.size(), 5u) << c.what;
        for (int f = 0; f < 2; ++f) {
            EXPECT_FLOAT_EQ(out[1 + 2 * f], c.left) << c.what;
            EXPECT_FLOAT_EQ(out[2 + 2 * f], c.right) << c.what;
        }
    }
    // Silent packets and holes: as many zero frames as the packet holds.
    const std::vector<uint8_t> loud = f32({1, 1, 1, 1});
    std::vector<float> out;
    audio::convert_packet(loud.data(), 2, 2, SampleFormat::F32, true, out);
    audio::convert_packet(nullptr, 3, 2, SampleFormat::F32, false, out);
    EXPECT_EQ(out, std::vector<float>(10, 0.0f));
}

std::vector<float> sine(double hz, double rate, std::size_t frames, std::size_t offset = 0) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        v[2 * i] = v[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i + offset) / rate));
    return v;
}

// Total distortion and noise of a sine of `hz` at 48 kHz in the left channel: the power left
// after the best-fitting sine is removed, against the sine's power, in dB.
double thd_n_db(const std::vector<float>& v, std::size_t from, std::size_t to, double hz) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / 48000.0, s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, ys += v[2 * i] * s, yc += v[2 * i] * c;
    }
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double sig = 0, res = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / 48000.0, fit = a * std::sin(w) + b * std::cos(w);
        sig += fit * fit, res += (v[2 * i] - fit) * (v[2 * i] - fit);
    }
    return 10 * std::log10(res / sig);
}

TEST(AudioResampler, At48kHzTheSamplesPassUnchanged) {
    audio::SincResampler r(48000);
    EXPECT_TRUE(r.passthrough());
    const auto in = sine(997, 48000, 4800);
    std::vector<float> out;
    r.process(in, out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * 4), 0);
}

TEST(AudioResampler, From44100GivesFortyEightThousandFramesASecondOfACleanSine) {
    const auto& table = audio::SincResampler::kernel_table();
    ASSERT_EQ(table.size(), 2049u);
    EXPECT_EQ(table[0], 1.0f);
    EXPECT_TRUE(std::signbit(table[2048]) && table[2048] == 0.0f);

    audio::SincResampler r(44100);
    std::vector<float> out;
    std::vector<std::size_t> per_second;
    std::size_t fed = 0;
    for (int s = 0; s < 5; ++s) {
        const std::size_t before = out.size() / 2;
        for (int p = 0; p < 100; ++p, fed += 441) r.process(sine(1000, 44100, 441, fed), out);
        per_second.push_back(out.size() / 2 - before);
    }
    for (std::size_t n : per_second) EXPECT_NEAR(double(n), 48000.0, 24.0);
    // Output trails the input by the kernel's half-width: 12 input frames.
    EXPECT_NEAR(double(out.size() / 2), (double(fed) - 12) * 48000.0 / 44100.0, 2.0);
    EXPECT_LT(thd_n_db(out, 4800, out.size() / 2 - 4800, 1000), -60.0);
}

TEST(AudioResampler, At96kHzTheKernelSpansTwentyFourInputFramesEachSide) {
    audio::SincResampler r(96000);
    std::vector<float> in(2 * 4000, 0.0f);
    in[2 * 1000] = in[2 * 1000 + 1] = 1.0f;  // an impulse at input frame 1000
    std::vector<float> out;
    r.process(in, out);
    // Output frame j sits at input position 2j: frames 489..511 see the impulse, no others.
    for (std::size_t j = 0; j < out.size() / 2; ++j) {
        const bool near = j > 488 && j < 512;
        EXPECT_EQ(out[2 * j] != 0.0f, near) << j;
    }
}

audio::AudioRing ring_of(std::size_t frames) {
    auto r = audio::new_ring();
    for (std::size_t i = 0; i < frames; ++i) r->samples.push_back(float(i)), r->samples.push_back(-float(i));
    return r;
}

TEST(AudioTake, DriftTable) {
    struct Case {
        std::size_t ring, n;
        const char* kind;  // plain, stretch, squeeze
        std::size_t consumed, left;
    };
    const std::vector<Case> cases = {
        {963, 960, "plain", 960, 3},    {960, 960, "plain", 960, 0},     {958, 960, "stretch", 958, 0},
        {956, 960, "stretch", 956, 0},  {955, 960, "plain", 955, 0},     {950, 960, "plain", 950, 0},
        {1455, 960, "plain", 960, 495}, {1456, 960, "squeeze", 961, 495}, {1472, 960, "squeeze", 962, 510},
        {1488, 960, "squeeze", 963, 525}, {1504, 960, "squeeze", 964, 540}, {6000, 960, "squeeze", 964, 4800},
        {1, 960, "plain", 1, 0},        {0, 960, "plain", 0, 0},         {5, 1, "plain", 1, 4},
    };
    for (const auto& c : cases) {
        auto ring = ring_of(c.ring);
        std::vector<float> out;
        dsp::take_frames(c.n, &ring, false, out);
        const std::string what = std::to_string(c.ring) + " for " + std::to_string(c.n);
        ASSERT_EQ(out.size(), 2 * c.n) << what;
        EXPECT_EQ(ring->samples.size(), 2 * c.left) << what;
        const std::string kind = c.kind;
        if (kind == "plain") {
            for (std::size_t i = 0; i < c.n; ++i) {
                const float want = i < c.consumed ? float(i) : 0.0f;
                ASSERT_EQ(out[2 * i], want) << what << " frame " << i;
                ASSERT_EQ(out[2 * i + 1], -want) << what << " frame " << i;
            }
        } else {
            // Starts with the first frame taken and ends with the last, in between a straight line.
            EXPECT_EQ(out[0], 0.0f) << what;
            EXPECT_EQ(out[2 * (c.n - 1)], float(c.consumed - 1)) << what;
            EXPECT_EQ(out[2 * (c.n - 1) + 1], -float(c.consumed - 1)) << what;
            const double step = double(c.consumed - 1) / double(c.n - 1);
            for (std::size_t i = 0; i < c.n; ++i) ASSERT_NEAR(out[2 * i], step * double(i), 1e-3) << what;
        }
        if (c.left) {
            EXPECT_EQ(ring->samples.back(), -float(c.ring - 1)) << what << ": the newest frames stay";
        }
    }
}

TEST(AudioTake, NoRingMuteAndPoison) {
    std::vector<float> out{1, 2};
    dsp::take_frames(960, nullptr, false, out);
    EXPECT_TRUE(out.empty());

    auto ring = ring_of(2000);
    dsp::take_frames(960, &ring, true, out);
    EXPECT_EQ(out, std::vector<float>(1920, 0.0f)) << "muted: zeros";
    EXPECT_LT(ring->samples.size(), 2u * 2000 - 1920) << "but the ring was drained";

    ring->poisoned = true;
    const std::size_t before = ring->samples.size();
    dsp::take_frames(960, &ring, false, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ring->samples.size(), before);
    audio::clear(*ring);
    audio::append(*ring, std::vector<float>(10, 1.0f));
    EXPECT_EQ(ring->samples.size(), before) << "a poisoned ring is left alone";
}

TEST(AudioRing, CaptureSideKeepsTheNewestTwoSecondsOnceNobodyTakes) {
    auto ring = audio::new_ring();
    std::vector<float> block;
    float next = 0;
    for (int b = 0; b < 300; ++b) {  // 300 blocks of 480 frames: 3 s
        block.clear();
        for (int i = 0; i < 480; ++i) block.push_back(next), block.push_back(-next), next += 1;
        audio::append(*ring, block);
    }
    ASSERT_EQ(ring->samples.size(), audio::kRingCapFloats);
    EXPECT_EQ(ring->samples.front(), next - 96000) << "the oldest second was dropped, whole frames at a time";
    EXPECT_EQ(ring->samples.back(), -(next - 1));

    // A running mixer trims to 100 ms after every take, far below the cap.
    std::vector<float> out;
    dsp::take_frames(960, &ring, false, out);
    EXPECT_EQ(ring->samples.size(), 9600u);
}

TEST(AudioMix, SumClampAndPcm) {
    std::vector<float> mixed;
    dsp::mix(3, {1.0f, -1.0f, 0.25f, 0.5f, 0.5f, 0.5f}, {1.0f, -1.0f}, mixed);
    EXPECT_EQ(mixed, (std::vector<float>{1.0f, -1.0f, 0.25f, 0.5f, 0.5f, 0.5f}));
    dsp::mix(1, {0.75f, -0.75f}, {0.75f, -0.75f}, mixed);
    std::vector<uint8_t> pcm;
    dsp::to_pcm16(mixed, pcm);
    EXPECT_EQ(pcm, (std::vector<uint8_t>{0xff, 0x7f, 0x01, 0x80})) << "32767 and -32767, never -32768";
    dsp::to_pcm16({0.5f / 32767.0f, -1.5f / 32767.0f, std::nanf("")}, pcm);
    EXPECT_EQ(pcm, (std::vector<uint8_t>{0x01, 0x00, 0xfe, 0xff, 0x00, 0x00})) << "halves round away from zero";
}

TEST(AudioMix, BlockTimes) {
    EXPECT_EQ(dsp::frames_to_time(0), 0);
    EXPECT_EQ(dsp::frames_to_time(1000), 208333);
    EXPECT_EQ(dsp::frames_to_time(48000), 10'000'000);
    EXPECT_EQ(dsp::frames_to_time(uint64_t(1) << 60), int64_t((unsigned __int128)(uint64_t(1) << 60) * 10'000'000 / 48000));
}

}  // namespace
}  // namespace qm
