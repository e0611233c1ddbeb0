// The end of the session as a signal brings it: a log-out on most desktops, a service manager
// stopping the program and a closed terminal all end a program with SIGTERM or SIGHUP, not
// through logind; Ctrl+C in the terminal that started it sends SIGINT. The signals are caught in a handler that only writes their number into a
// pipe; a thread of its own reads it there and runs the application's end of the session, which
// ends the process. A second signal while that runs ends the process at once.
#pragma once

#include <functional>

#include "core/base/result.hpp"

namespace qm::system {

// What the end of the session does, given the signal's name ("SIGTERM", "SIGHUP", "SIGINT"); it runs on
// thread "session-signals" and ends the process (it never returns to the watcher).
using EndSignalAction = std::function<void(const char* signal_name)>;

// Catches SIGTERM, SIGHUP and SIGINT from now on and starts thread "session-signals". Called once per
// process, by the instance only: a one-off command keeps the signals' usual meaning.
// Errors: "watch end signals: {}" (no pipe, no handler, no thread).
Status watch_end_signals(EndSignalAction action);

}  // namespace qm::system
