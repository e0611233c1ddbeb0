// The owner of the CLIPBOARD selection: one thread with its own X connection and an unmapped
// window. A put hands it a prepared set; it takes the selection and answers every request until
// another client takes the selection over, then finishes the transfers still running and ends
// (closing its connection). The next put starts a fresh thread.
#include "platform/x11/xlib.hpp"

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/selection_x11.hpp"
#include "platform/x11/x11.hpp"

namespace qm::clipboard {
namespace {

constexpr const char* kLog = "quillmark_platform::clipboard";
using Set = std::shared_ptr<const std::vector<ClipFormat>>;
using x11sel::Clock;

// A transfer that went out in pieces: the requestor deletes each piece to ask for the next.
struct Transfer {
    Set set;  // keeps the data alive even when a newer set replaces it
    std::shared_ptr<const std::vector<uint8_t>> made;  // a payload made for this request
    const std::vector<uint8_t>* bytes = nullptr;  // in the set or in `made`
    Atom type = None;
    std::size_t offset = 0;
    bool ended = false;  // the empty closing piece has been written
    Clock::time_point last = Clock::now();
};

class Owner {
public:
    ~Owner() { release(); }

    Status put(Set set) {
        std::unique_lock lock(mu_);
        // The set is in place before a new thread starts, so the thread never sees an idle start
        // and ends at once.
        pending_ = std::move(set);
        const uint64_t seq = ++put_seq_;
        if (running_) {
            wake();
        } else {
            if (thread_.joinable()) thread_.join();
            if (pipe(wake_) != 0) {
                pending_.reset();
                return Error::from_errno(errno).context("clipboard owner thread");
            }
            Status started;
            bool reported = false;
            running_ = true;
            stop_ = false;
            thread_ = spawn_named("clipboard-owner", [this, &started, &reported] { run(started, reported); });
            cv_.wait(lock, [&] { return reported; });
            if (!started.ok()) {
                pending_.reset();
                lock.unlock();
                thread_.join();
                return std::move(started).error().context("clipboard owner thread");
            }
        }
        if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return done_seq_ >= seq; }))
            return Error("OpenClipboard failed: the clipboard owner did not answer");
        return put_result_;
    }

    bool owning() {
        std::lock_guard lock(mu_);
        return owning_;
    }

    bool wait_until_taken(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return !owning_; });
    }

    void release() {
        std::unique_lock lock(mu_);
        if (!thread_.joinable()) return;
        stop_ = true;
        wake();
        lock.unlock();
        thread_.join();
        lock.lock();
        owning_ = false;
        running_ = false;
    }

private:
    // Called with the lock held.
    void wake() {
        if (wake_[1] < 0) return;
        const char c = 1;
        [[maybe_unused]] auto n = write(wake_[1], &c, 1);
    }

    void report_started(Status& started, bool& reported, Status s) {
        std::lock_guard lock(mu_);
        started = std::move(s);
        reported = true;
        if (!started.ok()) {
            running_ = false;
            close_pipe();
        }
        cv_.notify_all();
    }

    void run(Status& started, bool& reported) {
        auto conn = x11::Connection::open();
        if (!conn) {
            report_started(started, reported, std::move(conn).error());
            return;
        }
        Display* d = conn->get();
        x11::ErrorTrap trap(d);  // requestors may vanish mid-transfer: their errors are ignored
        const x11sel::Atoms atoms(d);
        const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, win, PropertyChangeMask);
        // Pieces stay well below the largest request the server takes.
        chunk_ = std::size_t(std::min<long>(XMaxRequestSize(d) * 4 - 1024, 256 * 1024));
        report_started(started, reported, ok());

        Set current;
        Time owned_at = CurrentTime;
        std::map<std::pair<Window, Atom>, Transfer> transfers;
        for (;;) {
            {
                std::unique_lock lock(mu_);
                if (stop_) {
                    close_pipe();
                    break;
                }
                if (pending_) {
                    Set set = std::move(pending_);
                    pending_.reset();
                    lock.unlock();
                    const Time t = server_time(d, win);
                    XSetSelectionOwner(d, atoms.clipboard, win, t);
                    const bool got = XGetSelectionOwner(d, atoms.clipboard) == win;
                    if (got) current = std::move(set), owned_at = t;
                    lock.lock();
                    put_result_ = got ? ok() : Status(Error("OpenClipboard failed: the X server refused the selection"));
                    owning_ = got || owning_;
                    done_seq_ = put_seq_;
                    cv_.notify_all();
                    continue;
                }
                if (!owning_ && transfers.empty()) {
                    running_ = false;
                    close_pipe();
                    break;
                }
            }
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == SelectionRequest) {
                    serve(d, atoms, ev.xselectionrequest, current, owned_at, transfers);
                } else if (ev.type == SelectionClear && ev.xselectionclear.selection == atoms.clipboard) {
                    current.reset();
                    std::lock_guard lock(mu_);
                    owning_ = false;
                    cv_.notify_all();
                } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                    auto it = transfers.find({ev.xproperty.window, ev.xproperty.atom});
                    if (it != transfers.end() && next_piece(d, it->first, it->second)) transfers.erase(it);
                }
            }
            // A requestor that stops asking for pieces is given up on.
            for (auto it = transfers.begin(); it != transfers.end();)
                it = Clock::now() - it->second.last > std::chrono::seconds(10) ? transfers.erase(it) : std::next(it);
            XFlush(d);
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, transfers.empty() ? -1 : 1000);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                [[maybe_unused]] auto n = read(wake_[0], buf, sizeof buf);
            }
        }
        XDestroyWindow(d, win);
        XSync(d, False);
    }

    // Called with the lock held, as the thread ends: a put that finds the thread gone joins it
    // while holding the lock, so the thread must not need the lock after this.
    void close_pipe() {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }

    // The server's current time, for taking the selection with a real timestamp (ICCCM).
    static Time server_time(Display* d, Window win) {
        const Atom a = XInternAtom(d, "QUILLMARK_TIMESTAMP", False);
        XChangeProperty(d, win, a, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        XIfEvent(
            d, &ev,
            [](Display*, XEvent* e, XPointer arg) -> int {
                return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(arg);
            },
            reinterpret_cast<XPointer>(const_cast<Atom*>(&a)));
        return ev.xproperty.time;
    }

    void serve(Display* d, const x11sel::Atoms& atoms, const XSelectionRequestEvent& r, const Set& set, Time owned_at,
               std::map<std::pair<Window, Atom>, Transfer>& transfers) {
        XSelectionEvent n{};
        n.type = SelectionNotify;
        n.display = d;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        // Clients of the old protocol leave the property out: the target names it.
        n.property = r.property == None ? r.target : r.property;
        const bool valid = set && r.selection == atoms.clipboard && (r.time == CurrentTime || r.time >= owned_at);
        const std::vector<uint8_t>* found = nullptr;
        std::shared_ptr<const std::vector<uint8_t>> made;
        if (valid && r.target != atoms.targets && r.target != atoms.timestamp) {
            for (const auto& f : *set)
                if (XInternAtom(d, f.target.c_str(), False) == r.target) {
                    made.reset();
                    found = &f.bytes;
                    if (f.make) {
                        // Made for this reader and dropped with its transfer; one that cannot be
                        // made is refused.
                        made = std::make_shared<const std::vector<uint8_t>>(f.make(*set));
                        found = made->empty() ? nullptr : made.get();
                    }
                }
        }
        if (!valid) {
            n.property = None;
        } else if (r.target == atoms.targets) {
            std::vector<long> list{long(atoms.targets), long(atoms.timestamp)};
            for (const auto& f : *set) list.push_back(long(XInternAtom(d, f.target.c_str(), False)));
            XChangeProperty(d, r.requestor, n.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
        } else if (r.target == atoms.timestamp) {
            long t = long(owned_at);
            XChangeProperty(d, r.requestor, n.property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
        } else if (!found) {
            n.property = None;
        } else if (found->size() > chunk_) {
            // Too large for one request: announce the size and send pieces as they are asked for.
            XSelectInput(d, r.requestor, PropertyChangeMask);
            long size = long(std::min<std::size_t>(found->size(), 0x7FFFFFFF));
            XChangeProperty(d, r.requestor, n.property, atoms.incr, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            Transfer t;
            t.set = set;
            t.made = std::move(made);
            t.bytes = found;
            t.type = r.target;
            transfers[{r.requestor, n.property}] = std::move(t);
        } else {
            XChangeProperty(d, r.requestor, n.property, r.target, 8, PropModeReplace, found->data(), int(found->size()));
        }
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&n));
        XFlush(d);
    }

    // Writes the next piece of a transfer; true when the transfer has ended.
    bool next_piece(Display* d, std::pair<Window, Atom> key, Transfer& t) {
        if (t.ended) return true;
        const auto& bytes = *t.bytes;
        const std::size_t n = std::min(chunk_, bytes.size() - t.offset);
        XChangeProperty(d, key.first, key.second, t.type, 8, PropModeReplace, bytes.data() + t.offset, int(n));
        t.offset += n;
        t.last = Clock::now();
        if (n == 0) {
            t.ended = true;
            return true;
        }
        return false;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    bool running_ = false;
    bool stop_ = false;
    bool owning_ = false;
    Set pending_;
    uint64_t put_seq_ = 0;
    uint64_t done_seq_ = 0;
    Status put_result_;
    std::size_t chunk_ = 64 * 1024;
};

Owner& owner() {
    static Owner o;
    return o;
}

}  // namespace

Status put_formats(std::vector<ClipFormat> formats) {
    auto set = std::make_shared<const std::vector<ClipFormat>>(with_exclusion_markers(std::move(formats)));
    return owner().put(std::move(set));
}

bool is_owner() { return owner().owning(); }
bool wait_until_taken(std::chrono::milliseconds timeout) { return owner().wait_until_taken(timeout); }
void release() { owner().release(); }

}  // namespace qm::clipboard
