// Audio capture from the sound server (PulseAudio): record streams in the device's own sample
// format, rate and channel count, from the monitor of the default playback device (the system
// audio) or from a microphone (a source that is not a monitor, by its description, else the
// default source). Channels come in the usual surround order (front left, front right, centre,
// LFE, back left, back right, …) whatever the device's own map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::pulse {

// The context of every failure to reach the sound server, the library not loading included: a
// machine where no sound server runs. Callers tell that cause by it.
inline constexpr std::string_view kNoServer = "connect to the sound server";

enum class SampleFormat { F32, I16, I24, I32 };

struct StreamFormat {
    uint32_t rate = 48000;
    uint32_t channels = 2;
    SampleFormat format = SampleFormat::F32;
};

// One piece of captured audio: `frames` frames at `data`, or, for a hole in the stream
// (`data` null), that many frames of silence.
struct Packet {
    const uint8_t* data = nullptr;
    std::size_t frames = 0;
};

class CaptureStream {
public:
    struct Impl;
    ~CaptureStream();

    // Loopback: the monitor of the default sink ("no default playback device" without one).
    // Else the source whose description is `description` (not a monitor), or the default source
    // ("no default microphone" without one); `fell_back` tells that a named source was absent.
    // Formats other than s16le, s24le, s32le and float32le fail with
    // "unsupported audio format tag {} / {} bits" (the server's format number and its bits).
    static Result<std::unique_ptr<CaptureStream>> open(bool loopback, const std::optional<std::string>& description,
                                                       bool& fell_back);

    const StreamFormat& stream_format() const;
    // The server's name of the source being read.
    const std::string& source() const;

    // Hands every waiting packet to `on_packet` without blocking; true when there was any.
    // An error means the stream or the connection was lost.
    Result<bool> read(const std::function<void(const Packet&)>& on_packet);

private:
    explicit CaptureStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The descriptions of the sources that are not monitors, in the server's order; empty when no
// server answers.
std::vector<std::string> list_sources();

}  // namespace qm::pulse
