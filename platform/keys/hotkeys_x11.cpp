// The hotkey manager on X11: passive key grabs on the root window, made and served by a thread
// with its own connection. A chord is grabbed for every key code of its key symbol and for
// every Caps Lock / Num Lock state; BadAccess while grabbing means another client holds it.
#include "platform/x11/xlib.hpp"

#include <X11/XKBlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/keys/hotkeys.hpp"
#include "platform/keys/key_grabs.hpp"
#include "platform/keys/start_report.hpp"
#include "platform/x11/x11.hpp"

namespace qm::keys {

namespace {

constexpr const char* kTarget = "quillmark_platform::keys";

struct Facility {
    Sender<HotkeyEvent> tx;
    std::optional<Receiver<HotkeyEvent>> rx;
    std::mutex mu;
    Facility() {
        auto [t, r] = channel<HotkeyEvent>();
        tx = std::move(t);
        rx.emplace(std::move(r));
    }
};

Facility& facility() {
    static Facility* f = new Facility();  // lives for the whole run, as its channel must
    return *f;
}

// One registered chord as the thread keeps it.
struct Registration {
    // The worker looks a release up by key code and a press by modifier bits and key code, so the
    // chord is kept in X terms beside the names it was asked for with.
    Hotkey hotkey;
    unsigned x_mods = 0;
    std::vector<unsigned> keycodes;
    // Each registration owns a copy of the worker's grabber, so the list of grabs to release
    // belongs to one chord and ungrabbing it leaves the other chords in place.
    snip::KeyGrabber grabber;
};

// Everything the manager's thread touches; requests run on it one at a time.
class Worker {
public:
    Worker(Display* dpy, Sender<HotkeyEvent> events) : dpy_(dpy), events_(std::move(events)), base_(dpy) {
        // base_ makes no grabs of its own: it answers keyboard questions and is copied into each
        // registration. The mode has to be set before those copies are made, because they take it
        // over; nothing on this thread would thaw a keyboard frozen by a synchronous grab.
        base_.set_keyboard_async();
    }

    // Nothing is stored until the grab has succeeded, so a refusal at any step leaves regs_ as it
    // was. The first value of a refusal is true when the chord is already held, here or by another
    // client, and false for every other cause.
    std::optional<Refusal> add(const Hotkey& h) {
        if (regs_.count(h.id)) return Refusal{false, "a hotkey with this id is already registered"};
        const auto sym = key_symbol(h.key);
        if (!sym) return Refusal{false, fmt::format("the key {} cannot be used as a hotkey here", h.key)};
        Registration r{h, 0, base_.keycodes_for_any_level(*sym), base_};
        if (r.keycodes.empty()) return Refusal{false, fmt::format("no key on this keyboard makes {}", h.key)};
        r.x_mods = base_.x_modifiers(h.modifiers & kModShift, h.modifiers & kModControl, h.modifiers & kModAlt,
                                     h.modifiers & kModSuper);
        // The server reports BadAccess only for grabs of other clients, so clashes inside this
        // manager must be found here. Bits and key codes are compared, not names: Backslash and
        // IntlYen lead to the same codes, so with equal modifiers the second is refused. Otherwise
        // removing one of the two would also release the grabs of the other.
        for (const auto& [id, other] : regs_)
            if (other.x_mods == r.x_mods)
                for (unsigned code : r.keycodes)
                    if (std::find(other.keycodes.begin(), other.keycodes.end(), code) != other.keycodes.end())
                        return Refusal{true, fmt::format("the chord is already registered as {}",
                                                         hotkey_text(other.hotkey))};
        std::vector<snip::Grab> grabs;
        for (unsigned code : r.keycodes) grabs.push_back({code, r.x_mods});
        int code = 0;
        // A failed grab has already released what it got, so r can simply be dropped.
        if (auto st = r.grabber.grab(grabs, &code); !st) return Refusal{code == BadAccess, st.error().to_string()};
        regs_.emplace(h.id, std::move(r));
        return std::nullopt;
    }

    Status remove(uint32_t id) {
        auto it = regs_.find(id);
        if (it == regs_.end()) return Error(fmt::format("no hotkey is registered under id {}", id));
        // Destroying a KeyGrabber releases nothing on the server, so the ungrab has to come before
        // the erase.
        it->second.grabber.ungrab_all();
        regs_.erase(it);
        // If the chord's key is still held, its entry goes too; the later release then finds
        // nothing and no Released event is sent for the removed id.
        for (auto d = down_.begin(); d != down_.end();) d = d->second == id ? down_.erase(d) : std::next(d);
        return ok();
    }

    // Shutdown can run this twice, once as the destructor's request and once at the end of body();
    // the second pass finds empty maps. The XSync waits until the server has processed the
    // ungrabs.
    void remove_all() {
        for (auto& [id, r] : regs_) r.grabber.ungrab_all();
        regs_.clear();
        down_.clear();
        XSync(dpy_, False);
    }

    void on_key(const XKeyEvent& ev, bool pressed) {
        if (!pressed) {
            // The chord's key going up ends it, whichever modifiers were let go before.
            auto d = down_.find(ev.keycode);
            if (d == down_.end()) return;
            events_.send({d->second, KeyState::Released});
            down_.erase(d);
            return;
        }
        if (down_.count(ev.keycode)) return;  // a held key repeating: one press only
        // Lock bits are dropped and the rest must match exactly. With Num Lock on bit 16,
        // Control+KeyK arrives as 4 + 16 = 20 and is reduced to 4, which matches; with Shift held
        // as well it is reduced to 5, which does not.
        const unsigned mods = base_.chord_bits(ev.state);
        // add() lets no two registrations share both modifier bits and a key code, so at most one
        // entry fits and the map's order does not matter.
        for (const auto& [id, r] : regs_) {
            if (r.x_mods != mods) continue;
            if (std::find(r.keycodes.begin(), r.keycodes.end(), ev.keycode) == r.keycodes.end()) continue;
            down_[ev.keycode] = id;
            events_.send({id, KeyState::Pressed});
            return;
        }
    }

private:
    Display* dpy_;
    Sender<HotkeyEvent> events_;
    snip::KeyGrabber base_;
    std::map<uint32_t, Registration> regs_;
    std::map<unsigned, uint32_t> down_;  // key code held → the hotkey it pressed
};

class X11HotkeyManager final : public HotkeyManager {
public:
    X11HotkeyManager() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~X11HotkeyManager() override {
        if (thread_.joinable()) {
            // The ungrab request must go in before quit_ is set, since run() refuses new work
            // afterwards. If the thread has already ended by itself, run() returns false and only
            // the join is left.
            run([](Worker& w) { w.remove_all(); });
            {
                std::lock_guard lock(mu_);
                quit_ = true;
            }
            poke();
            thread_.join();
        }
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    Status start(Sender<HotkeyEvent> events) {
        if (wake_fd_ < 0) return Error("hotkey thread did not start: no event descriptor");
        x11::init_threads();
        auto [tx, rx] = channel<Status>();
        try {
            thread_ = spawn_named("quillmark-hotkeys", [this, events = std::move(events), tx = std::move(tx)]() mutable {
                body(std::move(events), std::move(tx));
            });
        } catch (const std::system_error& e) {
            return Error(fmt::format("hotkey thread did not start: {}", e.what()));
        }
        std::string why;
        // The thread sends its report once its display connection is open or has failed; the wait
        // for it is limited to five seconds.
        auto report = platform_thread::await_start(rx, std::chrono::seconds(5), why);
        Status result = report ? std::move(*report) : Status(Error("hotkey thread did not start: " + why));
        // On failure the thread is told to quit and joined here, so a failed start leaves no
        // running thread and the destructor has only the descriptor to close.
        if (!result) {
            {
                std::lock_guard lock(mu_);
                quit_ = true;
            }
            poke();
            thread_.join();
        }
        return result;
    }

    std::optional<Refusal> register_hotkey(const Hotkey& hotkey) override {
        std::optional<Refusal> out;
        if (!run([&](Worker& w) { out = w.add(hotkey); })) return Refusal{false, "the hotkey thread has ended"};
        return out;
    }

    Status unregister_hotkey(uint32_t id) override {
        Status out = ok();
        if (!run([&](Worker& w) { out = w.remove(id); })) return Error("the hotkey thread has ended");
        return out;
    }

private:
    // Runs `fn` on the manager's thread and waits for it; false when the thread has ended.
    bool run(std::function<void(Worker&)> fn) {
        // The queued closure refers to fn and done on this stack frame, which stays valid because
        // the caller blocks until set_value. For the same reason run() must not be called from the
        // manager's own thread: it would wait for itself.
        std::promise<void> done;
        auto fut = done.get_future();
        {
            std::lock_guard lock(mu_);
            if (quit_) return false;
            requests_.push_back([&fn, &done](Worker& w) {
                fn(w);
                done.set_value();
            });
        }
        // The request is queued before the wake-up, so the thread cannot consume the wake-up and
        // then miss the request on its next pass.
        poke();
        fut.wait();
        return true;
    }

    void poke() {
        const uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) != sizeof one) {
            // A full counter still wakes the thread.
        }
    }

    void body(Sender<HotkeyEvent> events, Sender<Status> report) {
        auto conn = x11::Connection::open();
        if (!conn) {
            report.send(std::move(conn).error());
            return;
        }
        Display* dpy = conn->get();
        // Without it a held key arrives as release/press pairs; with it, as repeated presses
        // that the worker folds into one.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy, True, &supported);
        // The worker is declared after the connection and so is destroyed before it.
        Worker worker(dpy, std::move(events));
        XSync(dpy, False);
        report.send(ok());

        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            // Xlib may already have read events from the socket into its own queue, where poll()
            // cannot see them, so the queue is emptied before each wait.
            while (XPending(dpy) > 0) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == KeyPress || ev.type == KeyRelease) worker.on_key(ev.xkey, ev.type == KeyPress);
                else if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
            }
            std::deque<std::function<void(Worker&)>> batch;
            bool quit;
            {
                // Requests and the quit flag are taken under one lock, so whatever was queued
                // before quit_ was set is still run before the loop ends.
                std::lock_guard lock(mu_);
                batch.swap(requests_);
                quit = quit_;
            }
            for (auto& r : batch) r(worker);
            if (quit) break;
            XFlush(dpy);
            if (!batch.empty()) continue;  // a request may have queued events already
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                log::warn(kTarget, "hotkey thread: poll failed: {}", std::strerror(errno));
                break;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                // The descriptor is non-blocking: the first read resets the counter to zero and
                // the next one fails, which ends the loop.
                while (read(wake_fd_, &n, sizeof n) == sizeof n) {
                }
            }
        }
        worker.remove_all();
        // Requests that came after the end are answered without being served.
        std::lock_guard lock(mu_);
        // Setting quit_ and emptying the queue under one lock leaves no gap: a caller either has
        // its request here, where running it fulfils the promise, or finds quit_ set and returns
        // false.
        quit_ = true;
        for (auto& r : requests_) r(worker);
        requests_.clear();
    }

    int wake_fd_;
    std::thread thread_;
    std::mutex mu_;
    std::deque<std::function<void(Worker&)>> requests_;
    bool quit_ = false;
};

}  // namespace

// The modifier order is fixed, whatever the order of the bits: Shift and Control with key KeyK and
// id 7 give "Control+Shift+KeyK (id 7)".
std::string hotkey_text(const Hotkey& h) {
    std::string out;
    if (h.modifiers & kModControl) out += "Control+";
    if (h.modifiers & kModAlt) out += "Alt+";
    if (h.modifiers & kModShift) out += "Shift+";
    if (h.modifiers & kModSuper) out += "Super+";
    return fmt::format("{}{} (id {})", out, h.key, h.id);
}

Sender<HotkeyEvent> hotkey_event_sender() { return facility().tx; }

// The first caller gets the one receiver of the shared channel; later callers get the receiver of
// a fresh channel that nobody sends on.
Receiver<HotkeyEvent> take_hotkey_events() {
    Facility& f = facility();
    std::lock_guard lock(f.mu);
    if (f.rx) {
        Receiver<HotkeyEvent> rx = std::move(*f.rx);
        f.rx.reset();
        return rx;
    }
    auto [tx, rx] = channel<HotkeyEvent>();
    return std::move(rx);  // its sender is gone at once
}

Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager() { return create_hotkey_manager(hotkey_event_sender()); }

Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager(Sender<HotkeyEvent> events) {
    auto m = std::make_unique<X11HotkeyManager>();
    if (auto st = m->start(std::move(events)); !st) return std::move(st).error();
    return std::unique_ptr<HotkeyManager>(std::move(m));
}

}  // namespace qm::keys
