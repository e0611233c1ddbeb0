// SIGTERM, SIGHUP and SIGINT handed from their handler to thread "session-signals" through a
// pipe (the handler does nothing a signal handler may not). Even the signal that ends the process
// at once goes through the pipe: the application's last step before that end takes locks and
// removes files, which a handler cannot do.
#include "platform/session/end_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"

namespace qm::system {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
int g_pipe_write = -1;

// Ends the process as `sig` would have without a handler.
[[noreturn]] void end_by(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    // A signal whose default is to end the process returns here only once the kernel has begun
    // to end it; should it not, the exit still says which signal it was.
    ::_exit(128 + sig);
}

extern "C" void on_end_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The pipe holds thousands of signals and is ours alone, so this cannot fail; should it, the
    // signal keeps its usual meaning rather than being lost.
    if (::write(g_pipe_write, &byte, 1) != 1) {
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

// The first signal, handed from the watcher to the thread that ends the session.
struct FirstSignal {
    std::mutex mu;
    std::condition_variable cv;
    int sig = 0;
};

}  // namespace

Status watch_end_signals(EndSignalActions actions) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno).context("watch end signals");
    const int read_end = fds[0];
    // A handler never waits on a full pipe (signals that came faster than the watcher read).
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    auto first = std::make_shared<FirstSignal>();
    try {
        // The end of the session runs on a thread of its own, waiting from the start, so that the
        // watcher stays free for the signal that ends the process at once.
        spawn_named("session-end", [first, end_session = std::move(actions.end_session)] {
            int sig = 0;
            {
                std::unique_lock lock(first->mu);
                first->cv.wait(lock, [&] { return first->sig != 0; });
                sig = first->sig;
            }
            end_session(signal_name(sig));
        }).detach();
    } catch (const std::system_error& e) {
        ::close(fds[0]);
        ::close(fds[1]);
        return Error(std::string("watch end signals: ") + e.what());
    }
    try {
        spawn_named("session-signals", [read_end, first, at_once = std::move(actions.before_end_at_once)] {
            bool ending = false;
            for (;;) {
                unsigned char sig = 0;
                const ssize_t n = ::read(read_end, &sig, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 1) return;  // the pipe is gone: nothing more can arrive
                if (!ending) {
                    ending = true;
                    std::lock_guard lock(first->mu);
                    first->sig = sig;
                    first->cv.notify_one();
                    continue;
                }
                // The end of the session is already running and the sender insists.
                if (at_once) at_once(signal_name(sig));
                end_by(sig);
            }
        }).detach();
    } catch (const std::system_error& e) {
        // "session-end" waits for a signal that now never comes; it holds nothing.
        ::close(fds[0]);
        ::close(fds[1]);
        return Error(std::string("watch end signals: ") + e.what());
    }
    g_pipe_write = fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kEndSignals) {
        // A signal the program was started with ignored stays ignored: `nohup` keeps it running
        // when its terminal closes, and a shell's background job is not meant to end by Ctrl+C.
        struct sigaction given {};
        if (::sigaction(sig, nullptr, &given) == 0 && given.sa_handler == SIG_IGN) {
            log::debug("quillmark_platform::system", "{} stays ignored, as the program was started", signal_name(sig));
            continue;
        }
        if (::sigaction(sig, &sa, nullptr) != 0) return Error::from_errno(errno).context("watch end signals");
    }
    return ok();
}

}  // namespace qm::system
