// The "record-audio-mix" thread: the audio track paced by the recording clock.
#include <chrono>
#include <cmath>
#include <thread>

#include "record/audio.hpp"
#include "record/thread_top.hpp"

namespace qm::recorder {
namespace {
using std::chrono::milliseconds;

void mix(const std::shared_ptr<RecordingShared>& shared, const std::shared_ptr<SharedEncoder>& encoder,
         std::optional<audio::AudioRing> system_ring, std::optional<audio::AudioRing> mic_ring) {
    RecordingShared& sh = *shared;
    std::vector<uint8_t> pcm;
    dsp::TrackMixer mixer([&](const std::vector<float>& mixed, uint64_t at, std::size_t n) {
        dsp::to_pcm16(mixed, pcm);
        Status st;
        {
            auto g = encoder->lock_for_audio();
            if (!encoder->encoder) return false;
            st = encoder->encoder->write_audio(pcm, dsp::frames_to_time(at), dsp::frames_to_time(n));
        }
        if (!st) {
            sh.set_problem("audio write failed: " + st.error().to_string());
            return false;
        }
        return true;
    });
    if (system_ring) mixer.add_source(*system_ring, &sh.system_audio_muted);
    if (mic_ring) mixer.add_source(*mic_ring, &sh.mic_muted);
    mixer.restart();  // audio from before the mixer ran is not the recording's
    for (;;) {
        const bool stopping = sh.stop.load();
        if (!mic_ring) {
            std::lock_guard g(sh.added_mic_mu);
            if (sh.added_mic_ring) {
                mic_ring = *sh.added_mic_ring;
                mixer.add_source(*mic_ring, &sh.mic_muted);
            }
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
        const double secs = double(elapsed.count()) / 1e9;
        const double t = std::floor(secs * 48000.0);
        const uint64_t target = t <= 0 ? 0 : t >= 1.8e19 ? UINT64_MAX : uint64_t(t);
        // A stop or a pause stands the clock still: the track is completed up to it as the sources
        // deliver what they captured before it, then ends, or waits for the pause to end.
        if (!mixer.pass(now, target, stopping || paused)) return;
        if (mixer.written() >= target) {
            if (stopping) return;
            if (paused) mixer.restart();  // audio captured during a pause never reaches the track
        }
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
