// The audio sources of a recording: one capture thread per source reads the sound server,
// converts, folds down and resamples to 48 kHz stereo float and appends to the source's ring,
// surviving the loss of its device by reopening it every 500 ms; a watcher thread per source
// stops it when the recording's audio stops. The mixer thread turns the rings into the MP4's
// audio track, paced by the recording clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.hpp"
#include "platform/audio/audio.hpp"
#include "record/audio_dsp.hpp"
#include "record/recorder.hpp"

namespace qm::audio {

struct AudioSourceKind {
    enum class Type { Loopback, Microphone } type = Type::Loopback;
    std::optional<std::string> name;  // a microphone's friendly name; none: the default one

    static AudioSourceKind loopback() { return {}; }
    static AudioSourceKind microphone(std::optional<std::string> name) { return {Type::Microphone, std::move(name)}; }
    // "Loopback", "Microphone(None)" or "Microphone(Some(\"name\"))".
    std::string debug_text() const;
};

// Opens the device of a source and logs its format.
Result<std::unique_ptr<pulse::CaptureStream>> open_endpoint(const AudioSourceKind& kind);

// Starts a source on `ring`; returns the watcher's handle (joining it stops and joins the
// capture thread too) once the device is open, or the error of the open, or
// "audio device initialisation timed out" after 10 s.
Result<std::thread> spawn_capture(const AudioSourceKind& kind, AudioRing ring,
                                  std::shared_ptr<recorder::RecordingShared> shared);

// The friendly names of the microphones, in the server's order; empty without a server.
std::vector<std::string> list_microphones();

}  // namespace qm::audio

namespace qm::recorder {

// One running source of a recording: its watcher thread and its ring.
struct AudioSource {
    std::thread watcher;
    audio::AudioRing ring;
};

// A new ring and one capture on it: loopback for the system audio, a microphone otherwise.
Result<AudioSource> start_audio_source(const audio::AudioSourceKind& kind, std::shared_ptr<RecordingShared> shared);

// The body of "record-audio-mix": writes 48 kHz blocks of the summed rings into the encoder's
// audio track as the recording clock advances, until `stop`.
void mixer_thread(std::shared_ptr<RecordingShared> shared, std::shared_ptr<SharedEncoder> encoder,
                  std::optional<audio::AudioRing> system_ring, std::optional<audio::AudioRing> mic_ring);

}  // namespace qm::recorder
