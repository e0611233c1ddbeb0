// The clipboard's change count: a watcher thread with its own X connection counts every change
// of the CLIPBOARD selection's owner that XFixes reports (this program's own copies included).
#include "platform/x11/xlib.hpp"

#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/x11/x11.hpp"

namespace qm::clipboard {
namespace {

// Counts owner changes of the CLIPBOARD selection on a background thread that starts with the
// first request for the count. That request creates a wake pipe, spawns the thread and blocks
// until it reports that it is listening or has failed. After that the count is read without asking
// the X server. Stopping sets a flag, writes to the pipe and joins the thread; a later request
// starts a new one, and the count carries on from its old value. The mutex guards the flags, while
// the count is atomic because the thread raises it without the lock.
class Watcher {
public:
    ~Watcher() { stop(); }

    uint32_t count() {
        std::unique_lock lock(mu_);
        if (!thread_.joinable() && !failed_) {
            if (pipe(wake_) != 0) {
                failed_ = true;
                return 0;
            }
            ready_ = false;
            thread_ = spawn_named("clipboard-watch", [this] { run(); });
            // Changes after the first call count: wait until the watcher listens.
            cv_.wait(lock, [&] { return ready_; });
        }
        return count_.load();
    }

    // The flag is set before the byte is written. The byte is not read back, so even if the thread
    // has just checked stop_ and is about to poll, poll returns at once.
    void stop() {
        std::unique_lock lock(mu_);
        if (!thread_.joinable()) return;
        stop_ = true;
        const char c = 1;
        [[maybe_unused]] auto n = write(wake_[1], &c, 1);
        // run() takes mu_ to look at stop_, so joining with the lock held would deadlock.
        lock.unlock();
        thread_.join();
        lock.lock();
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
        stop_ = false;
        failed_ = false;
    }

private:
    void report_ready(bool ok) {
        std::lock_guard lock(mu_);
        ready_ = true;
        if (!ok) failed_ = true;
        cv_.notify_all();
    }

    void run() {
        auto conn = x11::Connection::open();
        int event_base = 0, error_base = 0;
        if (!conn || !XFixesQueryExtension(conn->get(), &event_base, &error_base)) {
            log::warn("quillmark_platform::clipboard", "clipboard change count unavailable: {}",
                      conn ? std::string("no XFIXES extension") : conn.error().to_string());
            report_ready(false);
            return;
        }
        Display* d = conn->get();
        const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), clipboard, XFixesSetSelectionOwnerNotifyMask);
        // The round trip ensures the server has handled the request before count() is allowed to
        // return.
        XSync(d, False);
        report_ready(true);
        for (;;) {
            // Events Xlib has already queued no longer show on the socket, so the queue is emptied
            // before each poll.
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                // Extension event numbers are assigned by the server, hence the offset from
                // event_base.
                if (ev.type == event_base + XFixesSelectionNotify) count_.fetch_add(1);
            }
            {
                std::lock_guard lock(mu_);
                if (stop_) break;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, -1);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    bool ready_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::atomic<uint32_t> count_{0};
};

Watcher& watcher() {
    static Watcher w;
    return w;
}

}  // namespace

uint32_t sequence_number() { return watcher().count(); }
void stop_sequence_watch() { watcher().stop(); }

}  // namespace qm::clipboard
