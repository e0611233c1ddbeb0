// The cause of a failed recording start, told from its error text, so that the notice names what
// is true (a device, or the missing sound server) rather than a generic advice.
#include "platform/audio/audio.hpp"
#include "record/recorder.hpp"

namespace qm::recorder {

StartCause start_cause(std::string_view text) {
    auto begins = [&](std::string_view context) {
        return text.size() > context.size() + 1 && text.starts_with(context) && text.substr(context.size(), 2) == ": ";
    };
    StartCause cause;
    if (begins(kSystemAudioSetup)) cause.device = StartFailure::SystemAudio;
    else if (begins(kMicrophoneSetup)) cause.device = StartFailure::Microphone;
    else if (begins(kWebcamSetup)) cause.device = StartFailure::Webcam;
    cause.no_sound_server = cause.device != StartFailure::Other && cause.device != StartFailure::Webcam &&
                            text.find(pulse::kNoServer) != std::string_view::npos;
    return cause;
}

}  // namespace qm::recorder
