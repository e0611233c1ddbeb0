// The sample arithmetic of the audio track: device packets to stereo float, the windowed-sinc
// resampler to 48 kHz, the rings between the capture threads and the mixer, the mixer's drift-
// corrected take, and the 16-bit PCM it writes. Nothing here touches a device or a thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/audio.hpp"

namespace qm::audio {

using SampleFormat = pulse::SampleFormat;

// Bytes per sample of a format: 4, 2, 3, 4.
std::size_t bytes_per_sample(SampleFormat f);
// The diagnostic name: "F32", "I16", "I24", "I32".
const char* format_name(SampleFormat f);

// Appends `frames` stereo frames converted from `data` (frames of `channels` samples of
// `format`) to `out`; a missing pointer or a silent packet gives zeros. Three channels and more
// are folded down with the fixed weights and clamped to [-1, 1].
void convert_packet(const uint8_t* data, std::size_t frames, uint32_t channels, SampleFormat format, bool silent,
                    std::vector<float>& out);

// Resamples interleaved stereo float from a device rate to 48000 frames per second.
class SincResampler {
public:
    explicit SincResampler(uint32_t device_rate);
    bool passthrough() const { return passthrough_; }
    // Appends the output for one converted block to `out`.
    void process(const std::vector<float>& block, std::vector<float>& out);

    // The kernel: 2049 entries over 12 zero crossings, Hann window; entry 2048 is -0.
    static const std::vector<float>& kernel_table();

private:
    double ratio_ = 1, scale_ = 1;
    bool passthrough_ = true;
    std::vector<float> history_;
    uint64_t base_ = 0;
    double position_ = 0;
};

// One source's queue of interleaved stereo float at 48 kHz.
struct RingData {
    std::mutex mu;
    std::deque<float> samples;
    // Set when a holder of the lock failed halfway: the ring is left alone from then on.
    bool poisoned = false;
};
using AudioRing = std::shared_ptr<RingData>;
AudioRing new_ring();

// The capture side's bound on a ring: 2 s of audio. Only a ring whose mixer has ended grows
// to it; a running mixer trims to 100 ms after every take.
inline constexpr std::size_t kRingCapFloats = 2 * 48000 * 2;
// Appends a resampled block; drops the oldest frames beyond the cap. A poisoned ring takes nothing.
void append(RingData& ring, const std::vector<float>& block);
// Empties the ring (not a poisoned one).
void clear(RingData& ring);

}  // namespace qm::audio

namespace qm::dsp {

// Fills `out` with exactly n stereo frames from the ring, stretching or squeezing by at most
// 0.5 % to follow a device clock that drifts; leaves it empty without a ring or with a poisoned
// one. Trims the ring to its newest 100 ms afterwards. A muted source gives zeros but is drained.
void take_frames(std::size_t n, const audio::AudioRing* ring, bool mute, std::vector<float>& out);

// out[i] = clamp(a[i] + b[i], -1, 1) over 2n samples; a shorter buffer counts as zeros.
void mix(std::size_t n, const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out);

// 16-bit little-endian PCM: clamp(roundf(clamp(x, -1, 1) * 32767), -32768, 32767).
void to_pcm16(const std::vector<float>& in, std::vector<uint8_t>& out);

// Media time (100 ns units) of a count of 48 kHz frames, truncated.
int64_t frames_to_time(uint64_t frames);

}  // namespace qm::dsp
