// The watch loop of the capture-rewarm thread, apart from the session watcher, the capture
// session and the pause that it runs against in the program.
#pragma once

#include <functional>

#include "core/base/channel.hpp"
#include "platform/session/session.hpp"

namespace qm::startup {

struct RewarmPorts {
    std::function<void()> pause;    // the pause before a re-warm-up (1.5 s)
    std::function<void()> warm_up;  // builds the capture session again (may throw)
    std::function<void()> wake;     // asks the UI thread for a frame
};

// Waits for session events until the channel closes. An unlock or a resume sets the hotkey
// retry flag and wakes the UI; it and a display change lead, after the pause, to one warm-up
// (events that arrive during the pause are dropped); the end of the session does nothing. A
// warm-up that throws is logged and the loop goes on.
void rewarm_loop(Receiver<system::SessionEvent>& rx, const RewarmPorts& ports);

}  // namespace qm::startup
