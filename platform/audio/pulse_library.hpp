// PulseAudio's client library, loaded the first time a recording connects to the sound server:
// the program links none of it, as starting it would otherwise cost the loading of it and of
// the codec and system libraries it pulls in, on every start. pulse_library.cpp defines every
// PulseAudio function the capture calls, each forwarding to the one in the loaded library.
#pragma once

#include "platform/dynlib/dynlib.hpp"

namespace qm::pulse {

// Opened by `load` ("could not load PulseAudio (...)"), which every connection calls first.
dynlib::LazyLibraries& pulse_library();

}  // namespace qm::pulse
