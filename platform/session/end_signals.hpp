// The end of the session as a signal brings it: a log-out on most desktops, a service manager
// stopping the program and a closed terminal all end a program with SIGTERM or SIGHUP, not
// through logind; Ctrl+C in the terminal that started it sends SIGINT. The signals are caught in
// a handler that only writes their number into a pipe; thread "session-signals" reads them there.
// The first starts the application's end of the session on thread "session-end", which ends the
// process. A second one (the sender insists: Ctrl+C twice, a session manager that repeats its
// signal) ends the process at once, by that signal, once the application has taken back what it
// left on disk for the case that the process ends by its own fault.
#pragma once

#include <functional>

#include "core/base/result.hpp"

namespace qm::system {

struct EndSignalActions {
    // The end of the session, given the signal's name ("SIGTERM", "SIGHUP", "SIGINT"); it runs
    // on thread "session-end" and ends the process (it never returns).
    std::function<void(const char* signal_name)> end_session;
    // Runs on thread "session-signals" when a second signal comes, just before that signal ends
    // the process; it must be brief (the sender waits for the end).
    std::function<void(const char* signal_name)> before_end_at_once;
};

// Catches SIGTERM, SIGHUP and SIGINT from now on (those the program was started with ignored, as
// `nohup` ignores SIGHUP, stay ignored) and starts threads "session-signals" and "session-end".
// Called once per process, by the instance only: a one-off command keeps the signals' usual
// meaning.
// Errors: "watch end signals: {}" (no pipe, no handler, no thread).
Status watch_end_signals(EndSignalActions actions);

}  // namespace qm::system
