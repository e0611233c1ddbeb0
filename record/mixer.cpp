// The "record-audio-mix" thread: the audio track paced by the recording clock.
#include <chrono>
#include <cmath>
#include <thread>

#include "record/audio.hpp"
#include "record/thread_top.hpp"

namespace qm::recorder {
namespace {
constexpr uint64_t kMinBlock = 960;    // 20 ms
constexpr uint64_t kMaxBlock = 48000;  // 1 s
using std::chrono::milliseconds;

void clear_rings(const std::optional<audio::AudioRing>& a, const std::optional<audio::AudioRing>& b) {
    if (a && *a) audio::clear(**a);
    if (b && *b) audio::clear(**b);
}

void mix(const std::shared_ptr<RecordingShared>& shared, const std::shared_ptr<SharedEncoder>& encoder,
         std::optional<audio::AudioRing> system_ring, std::optional<audio::AudioRing> mic_ring) {
    RecordingShared& sh = *shared;
    clear_rings(system_ring, mic_ring);  // audio from before the mixer ran is not the recording's
    uint64_t written = 0;
    std::vector<float> sys, mic, mixed;
    std::vector<uint8_t> pcm;
    for (;;) {
        const bool stopping = sh.stop.load();
        if (!mic_ring) {
            std::lock_guard g(sh.added_mic_mu);
            if (sh.added_mic_ring) mic_ring = *sh.added_mic_ring;
        }
        const Instant now = Clock::now();
        heartbeat(sh.timeline_mu, sh.timeline, now);
        Duration elapsed;
        bool paused;
        {
            std::lock_guard g(sh.timeline_mu);
            elapsed = sh.timeline.elapsed_at(now);
            paused = sh.timeline.paused();
        }
        if (paused && !stopping) {
            clear_rings(system_ring, mic_ring);
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        const double secs = double(elapsed.count()) / 1e9;
        const double t = std::floor(secs * 48000.0);
        const uint64_t target = t <= 0 ? 0 : t >= 1.8e19 ? UINT64_MAX : uint64_t(t);
        uint64_t due = target > written ? target - written : 0;
        if (due < kMinBlock && !stopping) {
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        if (stopping && due == 0) return;
        while (due > 0) {
            const std::size_t n = std::size_t(std::min(due, kMaxBlock));
            dsp::take_frames(n, system_ring ? &*system_ring : nullptr, sh.system_audio_muted.load(), sys);
            dsp::take_frames(n, mic_ring ? &*mic_ring : nullptr, sh.mic_muted.load(), mic);
            dsp::mix(n, sys, mic, mixed);
            dsp::to_pcm16(mixed, pcm);
            const int64_t time = dsp::frames_to_time(written);
            const int64_t duration = dsp::frames_to_time(n);
            Status st;
            {
                std::lock_guard g(encoder->mu);
                if (!encoder->encoder) return;
                st = encoder->encoder->write_audio(pcm, time, duration);
            }
            if (!st) {
                sh.set_problem("audio write failed: " + st.error().to_string());
                return;
            }
            written += n;
            due -= n;
        }
        if (stopping) return;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace

void mixer_thread(std::shared_ptr<RecordingShared> shared, std::shared_ptr<SharedEncoder> encoder,
                  std::optional<audio::AudioRing> system_ring, std::optional<audio::AudioRing> mic_ring) {
    run_thread_top("audio mixer", [&] { mix(shared, encoder, std::move(system_ring), std::move(mic_ring)); },
                   [&](std::string text) { shared->set_problem(std::move(text)); });
}

}  // namespace qm::recorder
