// The sample arithmetic of the audio track: device packets to stereo float, the windowed-sinc
// resampler to 48 kHz, the rings between the capture threads and the mixer, the mixer that lays
// the rings onto the track, and the 16-bit PCM it writes. Nothing here touches a device or a
// thread; the mixer is handed its clock readings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
    // Frames ever appended: tells the mixer that the source delivered, whatever it took since.
    uint64_t appended = 0;
    // Set when a holder of the lock failed halfway: the ring is left alone from then on.
    bool poisoned = false;
};
using AudioRing = std::shared_ptr<RingData>;
AudioRing new_ring();

// The capture side's bound on a ring: 2 s of audio. Only a ring whose mixer has ended grows
// to it; a running mixer keeps at most 100 ms beyond the recording clock.
inline constexpr std::size_t kRingCapFloats = 2 * 48000 * 2;
// Appends a resampled block; drops the oldest frames beyond the cap. A poisoned ring takes nothing.
void append(RingData& ring, const std::vector<float>& block);
// Empties the ring (not a poisoned one).
void clear(RingData& ring);

}  // namespace qm::audio

namespace qm::dsp {

// Moves `d` frames from the front of the ring (fewer when it holds fewer) and appends exactly n
// output frames to `out`: a straight line through them (a stretch or a squeeze, its first and
// last frames the first and last taken) when they differ from n by at most 0.5 %, else a plain
// copy completed with zeros. The caller holds the ring's lock.
void take_locked(audio::RingData& ring, std::size_t n, std::size_t d, std::vector<float>& out);

// Builds the audio track from the sources' rings as the recording clock advances. Every captured
// sample lands on the track in capture order: a chunk that comes late holds the track back until it
// is there (at most `kHoldLimit` after the source last delivered), so no captured sample is ever
// replaced by silence. Silence goes only where a source delivers nothing: before its first
// chunk, and from `kHoldLimit` after it stopped until it delivers again. A source's first chunk
// (and its first after a stop or a pause) lands so that its newest frame is at the clock's
// position (or up to 10 ms beyond it rather than drop any); device clocks that run slightly fast
// or slow are followed by squeezing or stretching within 0.5 %.
class TrackMixer {
public:
    using Instant = std::chrono::steady_clock::time_point;
    // A block of mixed frames (interleaved stereo, n frames) for the track at frame `at`; false stops.
    using Sink = std::function<bool(const std::vector<float>& mixed, uint64_t at, std::size_t n)>;

    static constexpr std::size_t kMinBlock = 960;    // 20 ms: a block is written when this much is ready
    static constexpr std::size_t kMaxBlock = 48000;  // 1 s
    static constexpr std::chrono::milliseconds kHoldLimit{500};

    explicit TrackMixer(Sink sink);
    ~TrackMixer();
    // Sources are summed in the order added (two at most); one can join later (a microphone
    // added mid-recording). While `muted` is set the source gives silence, its ring drained all
    // the same.
    void add_source(audio::AudioRing ring, const std::atomic<bool>* muted);
    // One pass at `now`, with the track due up to `target` frames: writes what every source that
    // is delivering has ready, in blocks of kMinBlock to kMaxBlock frames. `draining`: the clock
    // stands (a stop or a pause), so a shorter block is written too. False when the sink said stop.
    bool pass(Instant now, uint64_t target, bool draining);
    // Empties the rings and forgets where the sources land (a pause: what plays meanwhile is not
    // the recording's).
    void restart();
    uint64_t written() const { return written_; }

private:
    struct Feed;
    Sink sink_;
    std::vector<std::unique_ptr<Feed>> feeds_;
    uint64_t written_ = 0;
    std::vector<float> parts_[2], mixed_;
};

// out[i] = clamp(a[i] + b[i], -1, 1) over 2n samples; a shorter buffer counts as zeros.
void mix(std::size_t n, const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out);

// 16-bit little-endian PCM: clamp(roundf(clamp(x, -1, 1) * 32767), -32768, 32767).
void to_pcm16(const std::vector<float>& in, std::vector<uint8_t>& out);

// Media time (100 ns units) of a count of 48 kHz frames, truncated.
int64_t frames_to_time(uint64_t frames);

}  // namespace qm::dsp
