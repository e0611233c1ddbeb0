// The key hooks on X11: passive key grabs on the root window, on a connection and thread of
// their own. The grabs are synchronous, so the keyboard waits while the hook decides: a taken
// press is consumed (the grab turns asynchronous and its repeats and release come to the hook
// as well), a press that is passed on is replayed to the focused window as if nobody had
// grabbed it. Grabs are made for every combination of the Num Lock and Caps Lock states, which
// would otherwise make the exact-modifier match fail.
#include "platform/x11/xlib.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/keys/key_grabs.hpp"
#include "platform/keys/keys.hpp"
#include "platform/keys/start_report.hpp"
#include "platform/x11/x11.hpp"

namespace qm::snip {

namespace {

constexpr const char* kTarget = "quillmark_platform::snip";

}  // namespace

HookShared::HookShared() { wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
HookShared::~HookShared() {
    if (wake_fd >= 0) close(wake_fd);
}

HookHandle::HookHandle(std::shared_ptr<HookShared> shared, std::thread thread, const char* quit_warning)
    : shared_(std::move(shared)), thread_(std::move(thread)), quit_warning_(quit_warning) {}

HookHandle& HookHandle::operator=(HookHandle&& o) noexcept {
    if (this != &o) {
        stop();
        shared_ = std::move(o.shared_);
        thread_ = std::move(o.thread_);
        quit_warning_ = o.quit_warning_;
    }
    return *this;
}

HookHandle::~HookHandle() { stop(); }

void HookHandle::wake() const {
    if (!shared_) return;
    const uint64_t one = 1;
    if (write(shared_->wake_fd, &one, sizeof one) != sizeof one) {
        // A full counter still wakes the thread; only a closed descriptor is a failure.
    }
}

void HookHandle::stop() {
    if (!shared_) return;
    shared_->quit.store(true);
    const uint64_t one = 1;
    if (write(shared_->wake_fd, &one, sizeof one) != sizeof one && errno != EAGAIN) {
        log::warn(kTarget, "{}", quit_warning_);
        if (thread_.joinable()) thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
    shared_.reset();
}

void HookHandle::set_paused(bool paused) {
    if (shared_) shared_->paused.store(paused);
}

void PrintScreenHook::set_mask(uint8_t mask) {
    if (!shared_) return;
    shared_->mask.store(mask);
    wake();
}

namespace {

// What differs between the two hooks.
struct HookKind {
    const char* thread_name;
    const char* spawn_error;
    const char* start_error;
    const char* quit_warning;
};
constexpr HookKind kSnip{"quillmark-snip-hook", "spawn screenshot chord hook thread: {}",
                         "screenshot chord hook thread did not start", "screenshot chord hook thread could not be told to quit"};
constexpr HookKind kPrintScreen{"quillmark-prtsc-hook", "spawn PrintScreen hook thread: {}",
                                "PrintScreen hook thread did not start",
                                "PrintScreen hook thread could not be told to quit"};

// The per-thread part of a hook: which keys to grab, and what to do with their events.
class HookLogic {
public:
    virtual ~HookLogic() = default;
    virtual std::vector<Grab> wanted(const KeyGrabber& g) = 0;
    // Returns whether the press or release is taken (false replays it to the focused window).
    virtual bool on_key(const KeyGrabber& g, const XKeyEvent& ev, bool down) = 0;
    // The owner changed the shared bytes; true when the grabs must be made again.
    virtual bool regrab_needed() { return false; }
    virtual const char* refresh_warning() const = 0;
};

class SnipLogic : public HookLogic {
public:
    SnipLogic(HookShared& shared, Sender<SnipChord> events) : shared_(shared), events_(std::move(events)) {}
    std::vector<Grab> wanted(const KeyGrabber& g) override {
        std::vector<Grab> out;
        for (KeySym sym : {KeySym(XK_s), KeySym(XK_r)})
            for (unsigned code : g.keycodes_for(sym)) out.push_back({code, g.win_mask() | ShiftMask});
        return out;
    }
    bool on_key(const KeyGrabber& g, const XKeyEvent& ev, bool down) override {
        const KeySym sym = g.base_keysym(ev.keycode);
        KeyEvent e{sym == XK_r ? vk::R : vk::S, uint32_t(ev.time), down};
        if (down) {
            reconcile_modifiers(state_, g.live(ev.state));
            state_.paused = shared_.paused.load();
        }
        const ChordDecision d = chord_step(state_, e);
        if (d.chord) events_.send(*d.chord);
        return d.swallow;
    }
    const char* refresh_warning() const override { return "screenshot chord hook refresh failed: {}"; }

private:
    HookShared& shared_;
    Sender<SnipChord> events_;
    ChordState state_;
};

class PrintScreenLogic : public HookLogic {
public:
    PrintScreenLogic(HookShared& shared, Sender<uint8_t> events) : shared_(shared), events_(std::move(events)) {}
    std::vector<Grab> wanted(const KeyGrabber& g) override {
        grabbed_mask_ = shared_.mask.load();
        std::vector<Grab> out;
        for (unsigned index = 0; index < 8; ++index) {
            if (!(grabbed_mask_ & (1u << index))) continue;
            const unsigned mods = ((index & kModShift) ? ShiftMask : 0) | ((index & kModCtrl) ? ControlMask : 0) |
                                  ((index & kModAlt) ? g.alt_mask() : 0);
            for (unsigned code : g.keycodes_for(XK_Print)) out.push_back({code, mods});
        }
        return out;
    }
    bool on_key(const KeyGrabber& g, const XKeyEvent& ev, bool down) override {
        const PrintScreenDecision d =
            printscreen_step(state_, down, g.live(ev.state), shared_.mask.load(), shared_.paused.load());
        if (d.index) events_.send(*d.index);
        return d.swallow;
    }
    bool regrab_needed() override { return shared_.mask.load() != grabbed_mask_; }
    const char* refresh_warning() const override { return "PrintScreen hook refresh failed: {}"; }

private:
    HookShared& shared_;
    Sender<uint8_t> events_;
    PrintScreenState state_;
    uint8_t grabbed_mask_ = 0;
};

void hook_thread(std::shared_ptr<HookShared> shared, std::shared_ptr<HookLogic> logic, Sender<Status> report) {
    auto conn = x11::Connection::open();
    if (!conn) {
        report.send(std::move(conn).error());
        return;
    }
    Display* dpy = conn->get();
    KeyGrabber grabber(dpy);
    if (auto st = grabber.grab(logic->wanted(grabber)); !st) {
        report.send(std::move(st).error());
        return;
    }
    // Without this, a held key arrives as release/press pairs and every repeat would look like a
    // fresh press; with it, repeats are presses only, as the machines expect.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    XSync(dpy, False);
    if (!report.send(ok())) {
        grabber.ungrab_all();
        return;
    }

    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {shared->wake_fd, POLLIN, 0}};
    while (!shared->quit.load()) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != KeyPress && ev.type != KeyRelease) continue;
            const bool taken = logic->on_key(grabber, ev.xkey, ev.type == KeyPress);
            // A taken press lets the keyboard go on under our grab; a passed one goes to the
            // focused window as if it had never been grabbed.
            XAllowEvents(dpy, taken ? AsyncKeyboard : ReplayKeyboard, ev.xkey.time);
        }
        XFlush(dpy);
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            while (read(shared->wake_fd, &n, sizeof n) == sizeof n) {
            }
            if (!shared->quit.load() && logic->regrab_needed()) {
                grabber.ungrab_all();
                if (auto st = grabber.grab(logic->wanted(grabber)); !st)
                    log::warn(kTarget, fmt::runtime(logic->refresh_warning()), st.error().to_string());
            }
        }
    }
    grabber.ungrab_all();
    XSync(dpy, False);
}

template <class Handle>
Result<Handle> spawn_hook(const HookKind& kind, std::shared_ptr<HookShared> shared, std::shared_ptr<HookLogic> logic) {
    x11::init_threads();
    auto [tx, rx] = channel<Status>();
    std::thread thread;
    try {
        thread = spawn_named(kind.thread_name, [shared, logic, tx = std::move(tx)]() mutable {
            hook_thread(std::move(shared), std::move(logic), std::move(tx));
        });
    } catch (const std::system_error& e) {
        return Error(fmt::format(fmt::runtime(kind.spawn_error), e.what()));
    }
    std::string why;
    auto report = platform_thread::await_start(rx, std::chrono::seconds(5), why);
    if (!report) {
        // A thread that reports late finds nobody listening and ungrabs on its own.
        thread.detach();
        return Error(fmt::format("{}: {}", kind.start_error, why));
    }
    if (!*report) {
        thread.join();
        return std::move(*report).error();
    }
    return Handle(std::move(shared), std::move(thread), kind.quit_warning);
}

}  // namespace

Result<SnipHook> spawn_snip_hook(Sender<SnipChord> events) {
    auto shared = std::make_shared<HookShared>();
    auto logic = std::make_unique<SnipLogic>(*shared, std::move(events));
    return spawn_hook<SnipHook>(kSnip, std::move(shared), std::move(logic));
}

Result<PrintScreenHook> spawn_printscreen_hook(Sender<uint8_t> events, uint8_t mask) {
    auto shared = std::make_shared<HookShared>();
    shared->mask.store(mask);
    auto logic = std::make_unique<PrintScreenLogic>(*shared, std::move(events));
    return spawn_hook<PrintScreenHook>(kPrintScreen, std::move(shared), std::move(logic));
}

}  // namespace qm::snip
