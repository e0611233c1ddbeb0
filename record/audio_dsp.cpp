// Sample conversion, downmix, resampling, the rings and the mixer.
#include "record/audio_dsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace qm::audio {

std::size_t bytes_per_sample(SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: return 2;
        case SampleFormat::I24: return 3;
        case SampleFormat::I32:
        case SampleFormat::F32: return 4;
    }
    return 4;
}

const char* format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return "F32";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
    }
    return "?";
}

namespace {

float read_sample(const uint8_t* p, SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return float(v) * (1.0f / 32768.0f);
        }
        case SampleFormat::I24: {
            int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
            if (v & 0x800000) v -= 0x1000000;
            return float(v) * (1.0f / 8388608.0f);
        }
        case SampleFormat::I32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return float(v) * (1.0f / 2147483648.0f);
        }
        case SampleFormat::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    return 0;
}

}  // namespace

void convert_packet(const uint8_t* data, std::size_t frames, uint32_t channels, SampleFormat format, bool silent,
                    std::vector<float>& out) {
    if (data == nullptr || silent) {
        out.insert(out.end(), frames * 2, 0.0f);
        return;
    }
    const uint32_t c = channels == 0 ? 1 : channels;
    const std::size_t bps = bytes_per_sample(format);
    const std::size_t stride = c * bps;
    const uint32_t used = std::min<uint32_t>(c, 16);
    float s[16] = {};
    constexpr float k = 0.707f;
    out.reserve(out.size() + frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const uint8_t* f = data + i * stride;
        for (uint32_t ch = 0; ch < used; ++ch) s[ch] = read_sample(f + ch * bps, format);
        float l, r;
        switch (c) {
            case 1: l = r = s[0]; break;
            case 2: l = s[0], r = s[1]; break;
            case 3:
            case 4: l = (s[0] + k * s[2]) / 1.707f, r = (s[1] + k * s[2]) / 1.707f; break;
            case 5: l = (s[0] + k * s[2] + k * s[4]) / 2.414f, r = (s[1] + k * s[2]) / 2.414f; break;
            case 6: l = (s[0] + k * s[2] + k * s[4]) / 2.414f, r = (s[1] + k * s[2] + k * s[5]) / 2.414f; break;
            case 7:
                l = (s[0] + k * s[2] + k * s[4] + k * s[6]) / 3.121f, r = (s[1] + k * s[2] + k * s[5]) / 3.121f;
                break;
            default:
                l = (s[0] + k * s[2] + k * s[4] + k * s[6]) / 3.121f;
                r = (s[1] + k * s[2] + k * s[5] + k * s[7]) / 3.121f;
                break;
        }
        if (c >= 3) l = std::clamp(l, -1.0f, 1.0f), r = std::clamp(r, -1.0f, 1.0f);
        out.push_back(l);
        out.push_back(r);
    }
}

const std::vector<float>& SincResampler::kernel_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(2049);
        for (int i = 0; i < 2048; ++i) {
            const double x = 12.0 * i / 2048.0;
            const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            t[std::size_t(i)] = float(sinc * 0.5 * (1.0 + std::cos(std::numbers::pi * x / 12.0)));
        }
        t[2048] = -0.0f;
        return t;
    }();
    return table;
}

SincResampler::SincResampler(uint32_t device_rate) {
    ratio_ = double(device_rate) / 48000.0;
    scale_ = std::max(ratio_, 1.0);
    passthrough_ = device_rate == 48000;
    if (!passthrough_) (void)kernel_table();
}

namespace {
uint64_t to_u64_sat(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(v);
}
}  // namespace

void SincResampler::process(const std::vector<float>& block, std::vector<float>& out) {
    if (passthrough_) {
        out.insert(out.end(), block.begin(), block.end());
        return;
    }
    const std::vector<float>& table = kernel_table();
    history_.insert(history_.end(), block.begin(), block.end() - (block.size() % 2));
    const double n = double(base_ + history_.size() / 2);
    const double w = 12.0 * scale_;
    while (position_ + w < n) {
        const uint64_t lo = std::max(to_u64_sat(std::ceil(position_ - w)), base_);
        const uint64_t hi = to_u64_sat(std::floor(position_ + w));
        float s = 0, l = 0, r = 0;
        for (uint64_t k = lo; k <= hi; ++k) {
            const double d = std::abs(double(k) - position_) / scale_ / 12.0 * 2048.0;
            if (d >= 2048.0) continue;
            const std::size_t j = std::size_t(d);
            const float f = float(d - double(j));
            const float weight = table[j] * (1 - f) + table[j + 1] * f;
            const std::size_t at = std::size_t(k - base_) * 2;
            s += weight;
            l += weight * history_[at];
            r += weight * history_[at + 1];
        }
        if (std::abs(s) > 1e-6f) out.push_back(l / s), out.push_back(r / s);
        else out.push_back(l), out.push_back(r);
        position_ += ratio_;
    }
    const uint64_t keep_from = to_u64_sat(std::floor(std::max(position_ - w, 0.0)));
    if (keep_from > base_) {
        const std::size_t drop = std::min<std::size_t>(std::size_t(keep_from - base_) * 2, history_.size());
        history_.erase(history_.begin(), history_.begin() + std::ptrdiff_t(drop));
        base_ = keep_from;
    }
}

AudioRing new_ring() { return std::make_shared<RingData>(); }

void append(RingData& ring, const std::vector<float>& block) {
    std::lock_guard g(ring.mu);
    if (ring.poisoned) return;
    ring.samples.insert(ring.samples.end(), block.begin(), block.end());
    ring.appended += block.size() / 2;
    if (ring.samples.size() > kRingCapFloats) {
        // Whole frames from the front, so left and right stay in step.
        const std::size_t over = ring.samples.size() - kRingCapFloats;
        ring.samples.erase(ring.samples.begin(), ring.samples.begin() + std::ptrdiff_t(over + over % 2));
    }
}

void clear(RingData& ring) {
    std::lock_guard g(ring.mu);
    if (!ring.poisoned) ring.samples.clear();
}

}  // namespace qm::audio

namespace qm::dsp {

void take_locked(audio::RingData& ring, std::size_t n, std::size_t d, std::vector<float>& out) {
    auto& q = ring.samples;
    d = std::min(d, q.size() / 2);
    const std::size_t g = n / 200;  // 0.5 %
    const bool line = d != n && n >= 2 && d >= 2 && (d > n ? d - n : n - d) <= g;
    if (!line) {
        const std::size_t take = 2 * std::min(n, d);
        out.insert(out.end(), q.begin(), q.begin() + std::ptrdiff_t(take));
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(take));
        out.insert(out.end(), 2 * n - take, 0.0f);
        return;
    }
    std::vector<float> tmp(q.begin(), q.begin() + std::ptrdiff_t(2 * d));
    q.erase(q.begin(), q.begin() + std::ptrdiff_t(2 * d));
    out.reserve(out.size() + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double p = double(d - 1) / double(n - 1) * double(i);
        const std::size_t i0 = std::min(std::size_t(std::floor(p)), d - 1);
        const std::size_t i1 = std::min(i0 + 1, d - 1);
        const float t = float(p - double(i0));
        for (int ch = 0; ch < 2; ++ch) {
            const float a = tmp[i0 * 2 + std::size_t(ch)], b = tmp[i1 * 2 + std::size_t(ch)];
            out.push_back(a + (b - a) * t);
        }
    }
}

namespace {
// A source ahead of the clock by up to 10 ms, or behind it by up to 20 ms (a device fragment and a
// pass), is left alone; beyond, its blocks are squeezed or stretched.
constexpr uint64_t kAheadKept = 480;
constexpr uint64_t kBehindKept = 960;
// How far a source may run ahead of the clock before its oldest frames are dropped.
constexpr uint64_t kAheadMax = 4800;
// A source counts as behind when it was behind all through such a window.
constexpr auto kDriftWindow = std::chrono::seconds(1);
}  // namespace

// One source: where its ring's frames land on the track.
struct TrackMixer::Feed {
    audio::AudioRing ring;
    const std::atomic<bool>* muted = nullptr;
    bool poisoned = false;
    bool placed = false;    // its frames have a place on the track
    bool stalled = false;   // nothing new for the hold limit: it holds the track back no longer
    uint64_t silence = 0;   // frames of silence on the track before the ring's front
    uint64_t frames = 0;    // in the ring at the last look
    uint64_t seen = 0;      // the ring's `appended` at the last look
    Instant last_data{};    // when `seen` last grew
    Instant window_start{};
    uint64_t window_behind = UINT64_MAX;  // the least lag behind the clock in the window
    uint64_t behind = 0;                  // lag beyond kBehindKept all through the last window

    // The frames of the clock not yet on the track that the ring should cover.
    uint64_t need(uint64_t due) const { return due > silence ? due - silence : 0; }

    // Looks at the ring with `due` frames of the clock not yet on the track.
    void look(Instant now, uint64_t due) {
        std::lock_guard g(ring->mu);
        if (ring->poisoned) {
            poisoned = true;
            placed = false;
            return;
        }
        auto& q = ring->samples;
        frames = q.size() / 2;
        if (ring->appended != seen) seen = ring->appended, last_data = now;
        if (!placed) {
            if (frames == 0) return;
            // The oldest frame lands at the track's end, or, when that would put the newest further
            // ahead of the clock than the drift correction leaves alone, the newest frame lands
            // there and the frames before the track's end are dropped.
            if (frames > due + kAheadKept) {
                const uint64_t drop = frames - due - kAheadKept;
                q.erase(q.begin(), q.begin() + std::ptrdiff_t(2 * drop));
                frames -= drop;
            }
            silence = due > frames ? due - frames : 0;
            placed = true;
            window_start = now, window_behind = UINT64_MAX, behind = 0;
            return;
        }
        // Stopped delivering: what it still holds goes on the track, but the track no longer
        // waits for it (a part of a chunk left from before a lost device would hold it for good);
        // once that is taken, silence until it delivers again.
        stalled = now - last_data >= kHoldLimit;
        if (stalled && frames == 0) {
            placed = false;
            silence = 0;
            return;
        }
        const uint64_t n = need(due);
        window_behind = std::min(window_behind, n > frames ? n - frames : 0);
        if (now - window_start >= kDriftWindow) {
            behind = window_behind > kBehindKept ? window_behind - kBehindKept : 0;
            window_start = now, window_behind = UINT64_MAX;
        }
    }

    // How many frames of the track this source can fill now; none when it holds nothing back.
    std::optional<uint64_t> ready() const {
        if (poisoned || !placed || stalled) return std::nullopt;
        return silence + frames + std::min(frames / 200, behind / 16);
    }

    // Appends the next n frames of this source to `out` (cleared first), `due` frames of the
    // clock not being on the track before them.
    void take(std::size_t n, uint64_t due, std::vector<float>& out) {
        out.clear();
        if (poisoned) return;
        if (!placed) {
            out.assign(2 * n, 0.0f);
            return;
        }
        std::lock_guard g(ring->mu);
        if (ring->poisoned) {
            poisoned = true;
            return;
        }
        const uint64_t wanted = need(due);
        const std::size_t quiet = std::size_t(std::min<uint64_t>(silence, n));
        silence -= quiet;
        out.assign(2 * quiet, 0.0f);
        const std::size_t r = n - quiet;
        if (r > 0) {
            const std::size_t have = ring->samples.size() / 2;
            const std::size_t g = r / 200;
            const uint64_t ahead = have > wanted ? have - wanted : 0;
            std::size_t d = r;
            if (ahead > kAheadKept) d = r + std::size_t(std::min<uint64_t>(g, (ahead - kAheadKept) / 16));
            else if (behind > 0) d = r - std::size_t(std::min<uint64_t>(g, behind / 16));
            take_locked(*ring, r, d, out);
            // A device that runs far ahead of the clock: only the newest 100 ms beyond it stay.
            const uint64_t left = ring->samples.size() / 2;
            const uint64_t keep = (wanted > r ? wanted - r : 0) + kAheadMax;
            if (left > keep)
                ring->samples.erase(ring->samples.begin(), ring->samples.begin() + std::ptrdiff_t(2 * (left - keep)));
        }
        if (muted && muted->load()) std::fill(out.begin(), out.end(), 0.0f);
    }
};

TrackMixer::TrackMixer(Sink sink) : sink_(std::move(sink)) {}
TrackMixer::~TrackMixer() = default;

void TrackMixer::add_source(audio::AudioRing ring, const std::atomic<bool>* muted) {
    auto f = std::make_unique<Feed>();
    f->ring = std::move(ring);
    f->muted = muted;
    feeds_.push_back(std::move(f));
}

void TrackMixer::restart() {
    for (auto& f : feeds_) {
        audio::clear(*f->ring);
        f->placed = false;
        f->silence = 0;
    }
}

bool TrackMixer::pass(Instant now, uint64_t target, bool draining) {
    const uint64_t due = target > written_ ? target - written_ : 0;
    uint64_t ready = due;
    for (auto& f : feeds_) {
        f->look(now, due);
        if (const auto r = f->ready()) ready = std::min(ready, *r);
    }
    if (ready == 0 || (!draining && ready < kMinBlock)) return true;
    while (ready > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(ready, kMaxBlock));
        for (std::size_t i = 0; i < 2; ++i) parts_[i].clear();
        for (std::size_t i = 0; i < feeds_.size() && i < 2; ++i) feeds_[i]->take(n, target - written_, parts_[i]);
        mix(n, parts_[0], parts_[1], mixed_);
        if (!sink_(mixed_, written_, n)) return false;
        written_ += n;
        ready -= n;
    }
    return true;
}

void mix(std::size_t n, const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out) {
    out.resize(2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const float x = (i < a.size() ? a[i] : 0.0f) + (i < b.size() ? b[i] : 0.0f);
        out[i] = std::clamp(x, -1.0f, 1.0f);
    }
}

void to_pcm16(const std::vector<float>& in, std::vector<uint8_t>& out) {
    out.resize(in.size() * 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = std::isnan(in[i]) ? 0.0f : in[i];
        const float v = std::clamp(std::roundf(std::clamp(x, -1.0f, 1.0f) * 32767.0f), -32768.0f, 32767.0f);
        const uint16_t u = uint16_t(int16_t(v));
        out[2 * i] = uint8_t(u & 0xFF);
        out[2 * i + 1] = uint8_t(u >> 8);
    }
}

int64_t frames_to_time(uint64_t frames) { return int64_t((unsigned __int128)frames * 10'000'000u / 48000u); }

}  // namespace qm::dsp
