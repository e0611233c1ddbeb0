#include "record/audio_dsp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

TEST(AudioTake, PlainStretchOrSqueeze) {
    struct Case {
        std::size_t ring, n, d;
        const char* kind;  // plain, line
        std::size_t consumed;
    };
    const std::vector<Case> cases = {
        {2000, 960, 960, "plain", 960},  {2000, 960, 956, "line", 956},  {2000, 960, 964, "line", 964},
        {2000, 960, 955, "plain", 955},  {2000, 960, 965, "plain", 960}, {958, 960, 962, "line", 958},
        {900, 960, 960, "plain", 900},   {0, 960, 960, "plain", 0},      {5, 1, 1, "plain", 1},
    };
    for (const auto& c : cases) {
        auto ring = ring_of(c.ring);
        std::vector<float> out;
        dsp::take_locked(*ring, c.n, c.d, out);
        const std::string what = std::to_string(c.d) + " of " + std::to_string(c.ring) + " for " + std::to_string(c.n);
        ASSERT_EQ(out.size(), 2 * c.n) << what;
        EXPECT_EQ(ring->samples.size(), 2 * (c.ring - c.consumed)) << what;
        if (std::string(c.kind) == "plain") {
            for (std::size_t i = 0; i < c.n; ++i) {
                const float want = i < c.consumed ? float(i) : 0.0f;
                ASSERT_EQ(out[2 * i], want) << what << " frame " << i;
                ASSERT_EQ(out[2 * i + 1], -want) << what << " frame " << i;
            }
        } else {
            // Starts with the first frame taken and ends with the last, in between a straight line.
            EXPECT_EQ(out[2 * (c.n - 1)], float(c.consumed - 1)) << what;
            EXPECT_EQ(out[2 * (c.n - 1) + 1], -float(c.consumed - 1)) << what;
            const double step = double(c.consumed - 1) / double(c.n - 1);
            for (std::size_t i = 0; i < c.n; ++i) ASSERT_NEAR(out[2 * i], step * double(i), 1e-3) << what;
        }
    }
}

// The mixer over a simulated clock. A device numbers its frames 1, 2, 3, … (scaled into [-1, 1])
// in one channel, so that a hole, a dropped frame or a frame out of place shows in the track.
constexpr float kStep = 1e-6f;
int64_t number_of(float v) { return std::lround(double(v) / double(kStep)); }

struct Device {
    audio::AudioRing ring = audio::new_ring();
    int channel = 0;
    int64_t next = 1;
    double owed = 0;  // frames played but not yet delivered, at a rate that may not be 48 kHz

    void deliver(std::size_t frames) {
        std::vector<float> block;
        for (std::size_t i = 0; i < frames; ++i) {
            const float v = float(next++) * kStep;
            block.push_back(channel == 0 ? v : 0.0f);
            block.push_back(channel == 1 ? v : 0.0f);
        }
        audio::append(*ring, block);
    }
};

struct Track {
    using Instant = dsp::TrackMixer::Instant;
    Instant t0 = Instant{} + std::chrono::hours(1);
    std::vector<float> samples;
    dsp::TrackMixer mixer{[this](const std::vector<float>& mixed, uint64_t at, std::size_t n) {
        EXPECT_EQ(at, samples.size() / 2) << "blocks follow each other";
        EXPECT_EQ(mixed.size(), 2 * n);
        samples.insert(samples.end(), mixed.begin(), mixed.end());
        return true;
    }};

    // A pass at wall time `ms` with the clock at `clock_ms`; a clock standing still drains.
    void pass(int64_t ms, int64_t clock_ms, bool draining = false) {
        ASSERT_TRUE(mixer.pass(t0 + std::chrono::milliseconds(ms), uint64_t(clock_ms) * 48, draining));
    }
    std::size_t frames() const { return samples.size() / 2; }
    std::vector<int64_t> channel(int c) const {
        std::vector<int64_t> out;
        for (std::size_t i = std::size_t(c); i < samples.size(); i += 2) out.push_back(number_of(samples[i]));
        return out;
    }
};

// The first frame that is not silence; the frames from there on run 1, 2, 3, … up to `last`
// (inclusive) with no gap, repeat or silence.
std::size_t expect_unbroken(const std::vector<int64_t>& ch, std::size_t from, int64_t first, int64_t last) {
    std::size_t at = from;
    while (at < ch.size() && ch[at] == 0) ++at;
    for (int64_t v = first; v <= last; ++v, ++at) {
        if (at >= ch.size()) {
            ADD_FAILURE() << "the track ends before frame " << v;
            return at;
        }
        if (ch[at] != v) {
            ADD_FAILURE() << "track frame " << at << " holds " << ch[at] << " where " << v << " was due";
            return at;
        }
    }
    return at;
}

// A device that delivers 20 ms chunks `latency_ms` after they were played, except those in
// `stalled` (played from .first ms to .second ms), which all arrive at .second + latency (its
// thread was starved meanwhile); `until_ms` of sound.
struct Schedule {
    int64_t latency_ms = 5;
    std::pair<int64_t, int64_t> stalled{-1, -1};
    int64_t until_ms = 0;
    int64_t gap_from = -1, gap_to = -1;  // nothing played at all in between
    bool arrives(int64_t chunk_start, int64_t now) const {
        if (chunk_start >= until_ms || (chunk_start >= gap_from && chunk_start < gap_to)) return false;
        const int64_t at = chunk_start >= stalled.first && chunk_start < stalled.second ? stalled.second : chunk_start + 20;
        return at + latency_ms <= now;
    }
};

// Runs the schedule with a pass every 10 ms up to `stop_ms`, then lets the mixer drain with the
// clock standing at `stop_ms` for as long as the mixer may wait.
void run(Track& t, Device& d, const Schedule& s, int64_t stop_ms,
         const std::function<void(int64_t)>& at_pass = nullptr) {
    int64_t next_chunk = 0;
    for (int64_t ms = 0; ms <= stop_ms + 600; ms += 5) {
        while (next_chunk < s.until_ms + 20 && (s.arrives(next_chunk, ms) ||
                                                 (next_chunk >= s.gap_from && next_chunk < s.gap_to))) {
            if (s.arrives(next_chunk, ms)) d.deliver(960);
            next_chunk += 20;
        }
        if (ms % 10 == 0) {
            t.pass(ms, std::min(ms, stop_ms), ms >= stop_ms);
            if (at_pass) at_pass(ms);
        }
    }
}

TEST(AudioMixer, ALateChunkHoldsTheTrackInsteadOfLeavingAHole) {
    // The chunks played from 1.00 s to 1.08 s come all at once (the capture thread was starved):
    // the track waits for them, and after the stop it waits for the last chunks on their way.
    Track t;
    Device d;
    t.mixer.add_source(d.ring, nullptr);
    Schedule s;
    s.stalled = {1000, 1080};
    s.until_ms = 3100;
    run(t, d, s, 3000);
    ASSERT_EQ(t.frames(), 3000u * 48) << "the track ends at the clock";
    const auto left = t.channel(0);
    // Nothing came before 25 ms: the track holds 20 ms of silence when the first chunk is seen at
    // 30 ms; it lands at the track's end, its newest frame 10 ms beyond the clock.
    EXPECT_EQ(left[959], 0);
    EXPECT_EQ(left[960], 1);
    expect_unbroken(left, 0, 1, int64_t(3000 * 48 - 960));
}

TEST(AudioMixer, SilenceOnlyWhereTheSourceDeliveredNothing) {
    // Nothing is played from 1 s to 2 s (a device lost, a stream suspended): the track waits for
    // at most the hold limit, goes on with silence, and places the first chunk after the gap at
    // the clock.
    // A device whose chunks come a little ahead of the clock still holds part of its last chunk
    // when it stops: that part goes on the track, and the track no longer waits for it.
    for (const int64_t latency_ms : {5, -15}) {
        SCOPED_TRACE(latency_ms);
        Track t;
        Device d;
        t.mixer.add_source(d.ring, nullptr);
        Schedule s;
        s.latency_ms = latency_ms;
        s.until_ms = 3100;
        s.gap_from = 1000, s.gap_to = 2000;
        run(t, d, s, 3000, [&](int64_t ms) {
            if (ms == 1600) {
                EXPECT_GE(t.frames(), (1600u - 20) * 48) << "held back longer than the hold limit";
            }
        });
        ASSERT_EQ(t.frames(), 3000u * 48);
        const auto left = t.channel(0);
        const std::size_t gap = expect_unbroken(left, 0, 1, 48000);
        std::size_t back = gap;
        while (back < left.size() && left[back] == 0) ++back;
        ASSERT_LT(back, left.size());
        EXPECT_EQ(left[back], 48001) << "no frame dropped";
        // At the clock: a chunk that comes ahead of it lands with its newest frame a little beyond.
        EXPECT_GE(back, 1980u * 48);
        EXPECT_LE(back, 2030u * 48) << "the first chunk after the gap lands at the clock";
        expect_unbroken(left, back, 48001, 48000 + int64_t(3000 * 48 - back));
    }
}

TEST(AudioMixer, WhatAStoppedSourceStillHoldsGoesOnAndTheTrackMovesOn) {
    // A device lost right after part of a chunk: less than a block is left in the ring, which
    // must not hold the track back for good; the device found again a second later is heard at
    // the clock.
    Track t;
    Device d;
    t.mixer.add_source(d.ring, nullptr);
    for (int64_t ms = 0; ms <= 1600; ms += 10) {
        if (ms == 10 || ms == 1000) d.deliver(960);
        if (ms == 20) d.deliver(600);  // part of a chunk, then the device is gone
        t.pass(ms, ms);
        if (ms == 600) {
            EXPECT_GE(t.frames(), 580u * 48) << "held back by what the lost device left";
        }
    }
    const auto left = t.channel(0);
    ASSERT_EQ(t.frames(), 1600u * 48) << "the track goes on once the source is quiet again";
    const std::size_t first = std::size_t(std::find(left.begin(), left.end(), 1561) - left.begin());
    ASSERT_LT(first, left.size()) << "the chunk after the gap is on the track";
    EXPECT_GE(first, 980u * 48) << "the chunk after the gap lands at the clock";
    EXPECT_LE(first, 1010u * 48);
    EXPECT_EQ(left[first - 1], 0) << "silence before it";
}

TEST(AudioMixer, DeviceClocksThatDriftAreFollowed) {
    // A device 0.4 % fast or slow for 30 s: squeezed or stretched, never a hole, never far from
    // the clock.
    for (const double rate : {1.004, 0.996, 1.0}) {
        SCOPED_TRACE(rate);
        Track t;
        Device d;
        t.mixer.add_source(d.ring, nullptr);
        double owed = 0;
        for (int64_t ms = 0; ms <= 30000; ms += 10) {
            if (ms % 20 == 0 && ms >= 25) {
                owed += 960 * rate;
                const auto n = std::size_t(owed);
                d.deliver(n);
                owed -= double(n);
            }
            t.pass(ms, ms);
            if (ms > 1000) {
                ASSERT_LE(int64_t(ms * 48) - int64_t(t.frames()), 60 * 48) << "the track lags at " << ms;
                std::lock_guard g(d.ring->mu);
                ASSERT_LE(d.ring->samples.size() / 2, 60u * 48) << "the source runs ahead at " << ms;
            }
        }
        const auto left = t.channel(0);
        std::size_t at = 0;
        while (left[at] == 0) ++at;
        for (std::size_t i = at + 1; i < left.size(); ++i) {
            ASSERT_NE(left[i], 0) << "a hole at track frame " << i;
            ASSERT_GE(t.samples[2 * i], t.samples[2 * (i - 1)]) << "out of order at track frame " << i;
        }
        if (rate == 1.0) expect_unbroken(left, 0, 1, left.back());
    }
}

TEST(AudioMixer, EachSourceKeepsItsOwnPlace) {
    // The microphone comes 40 ms later than the system audio: the track waits for both, and
    // neither is squeezed or broken for it.
    Track t;
    Device sys, mic;
    mic.channel = 1;
    t.mixer.add_source(sys.ring, nullptr);
    t.mixer.add_source(mic.ring, nullptr);
    Schedule s_sys, s_mic;
    s_sys.until_ms = s_mic.until_ms = 2200;
    s_mic.latency_ms = 45;
    int64_t next_sys = 0, next_mic = 0;
    for (int64_t ms = 0; ms <= 2600; ms += 5) {
        for (; s_sys.arrives(next_sys, ms); next_sys += 20) sys.deliver(960);
        for (; s_mic.arrives(next_mic, ms); next_mic += 20) mic.deliver(960);
        if (ms % 10 == 0) t.pass(ms, std::min<int64_t>(ms, 2000), ms >= 2000);
    }
    ASSERT_EQ(t.frames(), 2000u * 48);
    const auto left = t.channel(0), right = t.channel(1);
    EXPECT_EQ(left[960], 1);
    EXPECT_EQ(right[2880], 1) << "40 ms after the system audio";
    expect_unbroken(left, 0, 1, 2000 * 48 - 960);
    expect_unbroken(right, 0, 1, 2000 * 48 - 2880);
}

TEST(AudioMixer, PauseMutePoisonAndARunaway) {
    // What plays during a pause never reaches the track; the track resumes at the clock.
    {
        Track t;
        Device d;
        t.mixer.add_source(d.ring, nullptr);
        for (int64_t ms = 0; ms <= 1700; ms += 10) {
            if (ms % 20 == 0 && ms >= 30) d.deliver(960);  // chunk k at 30 + 20 k ms
            const bool paused = ms >= 500 && ms < 1000;
            const int64_t clock = ms < 500 ? ms : ms < 1000 ? 500 : std::min<int64_t>(ms - 500, 1100);
            t.pass(ms, clock, paused || ms >= 1600);
            if (paused && t.frames() >= std::size_t(clock) * 48) t.mixer.restart();
        }
        ASSERT_EQ(t.frames(), 1100u * 48);
        const auto left = t.channel(0);
        const std::size_t after = expect_unbroken(left, 0, 1, int64_t(500 * 48 - 960));
        EXPECT_EQ(after, 500u * 48) << "the track was completed up to the pause";
        std::size_t back = after;
        while (left[back] == 0) ++back;
        EXPECT_GT(left[back], 48 * 960) << "a frame from the pause";
        EXPECT_LE(back, 520u * 48);
    }
    // Muted: silence at the clock's pace, its ring drained all the same. Poisoned: silence, its
    // ring left alone, and it holds nothing back.
    {
        Track t;
        Device muted_dev, poisoned_dev;
        std::atomic<bool> muted{true};
        t.mixer.add_source(muted_dev.ring, &muted);
        t.mixer.add_source(poisoned_dev.ring, nullptr);
        poisoned_dev.deliver(100);
        poisoned_dev.ring->poisoned = true;
        for (int64_t ms = 0; ms <= 1000; ms += 10) {
            if (ms % 20 == 0) muted_dev.deliver(960);
            t.pass(ms, ms);
        }
        EXPECT_GE(t.frames(), 980u * 48);
        EXPECT_EQ(std::count(t.samples.begin(), t.samples.end(), 0.0f), std::ptrdiff_t(t.samples.size()));
        EXPECT_LE(muted_dev.ring->samples.size(), 2u * 960);
        EXPECT_EQ(poisoned_dev.ring->samples.size(), 200u);
    }
    // A source far ahead of the clock keeps only its newest 100 ms beyond it.
    {
        Track t;
        Device d;
        t.mixer.add_source(d.ring, nullptr);
        d.deliver(960);
        t.pass(20, 20);
        d.deliver(48000);
        t.pass(40, 40);
        EXPECT_EQ(t.frames(), 40u * 48);
        EXPECT_EQ(d.ring->samples.size() / 2, 4800u);
        EXPECT_EQ(d.ring->samples.back(), 0.0f);
        EXPECT_EQ(number_of(d.ring->samples[d.ring->samples.size() - 2]), 48960) << "the newest frames stay";
    }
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
    EXPECT_EQ(ring->appended, 300u * 480) << "every frame delivered is counted";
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
