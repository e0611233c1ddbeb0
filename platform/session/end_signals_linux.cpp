// SIGTERM, SIGHUP and SIGINT handed from their handler to thread "session-signals" through a pipe (the
// handler does nothing a signal handler may not).
#include "platform/session/end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/base/thread.hpp"

namespace qm::system {
namespace {

int g_pipe_write = -1;
// Set by the first end signal; a later one finds it set and ends the process at once.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_end_signal(int sig) {
    if (g_ending.exchange(true)) {
        // The end of the session is already running and the sender insists: end as the signal
        // would have without us.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (::write(g_pipe_write, &byte, 1) != 1) {
        // The pipe is empty and ours alone, so this cannot fail; should it, end as the signal
        // would have rather than ignore it.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    errno = saved;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        default: return "signal";
    }
}

}  // namespace

Status watch_end_signals(EndSignalAction action) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno).context("watch end signals");
    g_pipe_write = fds[1];
    const int read_end = fds[0];
    try {
        spawn_named("session-signals", [read_end, action = std::move(action)] {
            unsigned char sig = 0;
            for (;;) {
                const ssize_t n = ::read(read_end, &sig, 1);
                if (n == 1) break;
                if (n < 0 && errno == EINTR) continue;
                return;  // the pipe is gone: nothing more can arrive
            }
            action(signal_name(sig));
        }).detach();
    } catch (const std::system_error& e) {
        ::close(fds[0]);
        ::close(fds[1]);
        g_pipe_write = -1;
        return Error(std::string("watch end signals: ") + e.what());
    }
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        if (::sigaction(sig, &sa, nullptr) != 0) return Error::from_errno(errno).context("watch end signals");
    return ok();
}

}  // namespace qm::system
