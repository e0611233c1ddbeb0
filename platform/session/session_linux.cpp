// The session watcher's thread: logind's signals from the system bus and XRandR screen-change
// events from the X server, turned into `SessionSignal`s for `SessionLogic`.
#include "platform/x11/xlib.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/dbus/dbus.hpp"
#include "platform/keys/start_report.hpp"
#include "platform/session/session.hpp"
#include "platform/x11/x11.hpp"

namespace qm::system {

namespace {

constexpr const char* kTarget = "quillmark_platform::system";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 2000;
constexpr auto kSettle = std::chrono::milliseconds(150);

// The system bus with logind on it: the signals we listen to, and the delay lock.
class Logind : public SessionInhibitor {
public:
    ~Logind() override { release(); }

    Status connect() {
        conn_ = QM_TRY(dbus::system_bus());
        // Only logind's own connection is believed: its unique name, resolved once.
        dbus::Message m(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetNameOwner"));
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &kLogind, DBUS_TYPE_INVALID);
        auto reply = QM_TRY_CTX(dbus::call(conn_.get(), m.get(), kCallTimeoutMs), "logind is not on the system bus");
        const char* owner = nullptr;
        if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
            return Error("logind is not on the system bus");
        owner_ = owner;
        add_match(fmt::format("type='signal',sender='{}',interface='{}',member='PrepareForSleep'", kLogind, kManager));
        add_match(fmt::format("type='signal',sender='{}',interface='{}',member='PrepareForShutdown'", kLogind, kManager));
        if (auto path = session_path(); path) {
            session_ = *path;
            add_match(fmt::format("type='signal',sender='{}',interface='{}',path='{}'", kLogind, kSession, session_));
            add_match(fmt::format("type='signal',sender='{}',interface='org.freedesktop.DBus.Properties',"
                                  "member='PropertiesChanged',path='{}'",
                                  kLogind, session_));
        } else {
            log::debug(kTarget, "session watcher: no lock/unlock notifications: {}", path.error().to_string());
        }
        dbus_connection_add_filter(conn_.get(), &Logind::filter, this, nullptr);
        take();
        return ok();
    }

    int fd() const { return dbus::unix_fd(conn_.get()); }

    // Reads what arrived and returns the signals in it.
    std::deque<SessionSignal> pump() {
        if (!conn_) return {};
        dbus_connection_read_write(conn_.get(), 0);
        dbus::dispatch_all(conn_.get());
        dbus_connection_flush(conn_.get());
        return std::exchange(heard_, {});
    }

    // Whether messages were read (during a method call, say) that are not handled yet.
    bool pending() const {
        return conn_ && dbus_connection_get_dispatch_status(conn_.get()) == DBUS_DISPATCH_DATA_REMAINS;
    }

    void take() override {
        if (!conn_ || lock_fd_ >= 0) return;
        const std::string reason = end_session_reason().empty() ? "Quillmark" : end_session_reason();
        auto fd = dbus::logind_inhibit(conn_.get(), "shutdown", "Quillmark", reason.c_str(), "delay");
        if (!fd) {
            log::debug(kTarget, "session watcher: no delay lock for the session end: {}", fd.error().to_string());
            return;
        }
        lock_fd_ = *fd;
    }

    void release() override {
        if (lock_fd_ >= 0) close(lock_fd_);
        lock_fd_ = -1;
    }

private:
    void add_match(const std::string& rule) { dbus_bus_add_match(conn_.get(), rule.c_str(), nullptr); }

    Result<std::string> session_path() {
        dbus::Message m(dbus_message_new_method_call(kLogind, kManagerPath, kManager, "GetSessionByPID"));
        const dbus_uint32_t pid = dbus_uint32_t(getpid());
        dbus_message_append_args(m.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
        auto reply = QM_TRY(dbus::call(conn_.get(), m.get(), kCallTimeoutMs));
        const char* path = nullptr;
        if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID))
            return Error("GetSessionByPID: bad reply");
        return std::string(path);
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* m, void* self) {
        static_cast<Logind*>(self)->hear(m);
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void hear(DBusMessage* m) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL) return;
        const char* sender = dbus_message_get_sender(m);
        if (!sender || owner_ != sender) return;  // someone else pretending to be logind
        const char* path = dbus_message_get_path(m);
        dbus_bool_t flag = FALSE;
        if (dbus_message_is_signal(m, kManager, "PrepareForSleep") &&
            dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_INVALID)) {
            heard_.push_back({SessionSignal::PrepareForSleep, bool(flag)});
        } else if (dbus_message_is_signal(m, kManager, "PrepareForShutdown") &&
                   dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_INVALID)) {
            heard_.push_back({SessionSignal::PrepareForShutdown, bool(flag)});
        } else if (session_.empty() || !path || session_ != path) {
            return;
        } else if (dbus_message_is_signal(m, kSession, "Lock")) {
            heard_.push_back({SessionSignal::Lock});
        } else if (dbus_message_is_signal(m, kSession, "Unlock")) {
            heard_.push_back({SessionSignal::Unlock});
        } else if (dbus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged")) {
            if (auto active = changed_active(m)) heard_.push_back({SessionSignal::Active, *active});
        }
    }

    // The new value of the session's Active property in a PropertiesChanged signal.
    static std::optional<bool> changed_active(DBusMessage* m) {
        DBusMessageIter it, dict;
        if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return {};
        const char* iface = nullptr;
        dbus_message_iter_get_basic(&it, &iface);
        if (std::string_view(iface) != kSession || !dbus_message_iter_next(&it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
            return {};
        dbus_message_iter_recurse(&it, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, var;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            if (std::string_view(key) != "Active" || !dbus_message_iter_next(&entry)) continue;
            dbus_message_iter_recurse(&entry, &var);
            if (dbus_message_iter_get_arg_type(&var) != DBUS_TYPE_BOOLEAN) return {};
            dbus_bool_t v = FALSE;
            dbus_message_iter_get_basic(&var, &v);
            return bool(v);
        }
        return {};
    }

    dbus::Connection conn_;
    std::string owner_;
    std::string session_;
    int lock_fd_ = -1;
    std::deque<SessionSignal> heard_;
};

// A session end lock that does nothing, for a watcher without logind.
class NoInhibitor : public SessionInhibitor {
public:
    void take() override {}
    void release() override {}
};

// The screen layout as the program sees it: the root size and every monitor's rectangle. The
// server also reports changes that leave the layout as it was (a mode added to an output, say);
// only a different layout counts as a display change.
std::vector<int> screen_layout(Display* dpy) {
    std::vector<int> out{DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    int n = 0;
    if (XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n)) {
        for (int i = 0; i < n; ++i) out.insert(out.end(), {mons[i].x, mons[i].y, mons[i].width, mons[i].height});
        XRRFreeMonitors(mons);
    }
    return out;
}

struct Watcher {
    int wake_fd = -1;
    std::thread thread;
    std::mutex mu;
    std::deque<SessionSignal> posted;
    bool stop = false;
};

std::mutex g_mu;
// Never destroyed: a process that ends through exit() without stop_session_watcher (Xlib ends
// the process that way when a connection of its own loses the server) would otherwise destroy
// the running thread's object under it, and a joinable std::thread ends the process with abort.
std::unique_ptr<Watcher>& g_watcher = *new std::unique_ptr<Watcher>();

void wake(Watcher& w) {
    const uint64_t one = 1;
    if (write(w.wake_fd, &one, sizeof one) < 0) {
        // The counter cannot overflow in practice; a failed wake is seen at the next event.
    }
}

void watcher_thread(Watcher& w, Sender<SessionEvent> events, Sender<Status> report) {
    auto conn = x11::Connection::open();
    if (!conn) {
        report.send(Error(conn.error().to_string()).context("create session window"));
        return;
    }
    Display* dpy = conn->get();
    int rr_event = 0, rr_error = 0;
    if (XRRQueryExtension(dpy, &rr_event, &rr_error))
        XRRSelectInput(dpy, DefaultRootWindow(dpy), RRScreenChangeNotifyMask);
    XSync(dpy, False);
    std::vector<int> layout = screen_layout(dpy);
    // When the layout is looked at again after a change; none while nothing changed.
    bool settling = false;
    std::chrono::steady_clock::time_point settle_at{};

    auto logind = std::make_unique<Logind>();
    if (auto st = logind->connect(); !st) {
        log::info(kTarget, "session watcher: no lock, sleep or shutdown events: {}", st.error().to_string());
        logind.reset();
    }
    NoInhibitor none;
    SessionLogic logic(std::move(events), logind ? static_cast<SessionInhibitor&>(*logind) : none,
                       [] { return end_session_hook(); });
    if (!report.send(ok())) return;

    pollfd fds[3] = {{ConnectionNumber(dpy), POLLIN, 0}, {w.wake_fd, POLLIN, 0}, {logind ? logind->fd() : -1, POLLIN, 0}};
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (rr_event && ev.type == rr_event + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&ev);
                // One change of mode arrives as several steps (output off, screen resized,
                // output on); the layout is compared once the steps have settled.
                settling = true;
                settle_at = std::chrono::steady_clock::now() + kSettle;
            }
        }
        if (settling && std::chrono::steady_clock::now() >= settle_at) {
            settling = false;
            if (auto now = screen_layout(dpy); now != layout) {
                layout = std::move(now);
                logic.handle({SessionSignal::ScreenChange});
            }
        }
        if (logind)
            for (const auto& s : logind->pump()) logic.handle(s);
        std::deque<SessionSignal> posted;
        {
            std::lock_guard lock(w.mu);
            if (w.stop) break;
            posted.swap(w.posted);
        }
        for (const auto& s : posted) logic.handle(s);
        int timeout = -1;
        if (logind && logind->pending())
            timeout = 0;
        else if (settling)
            timeout = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   settle_at - std::chrono::steady_clock::now())
                                                   .count()) +
                          1);
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            if (read(w.wake_fd, &n, sizeof n) < 0) {
                // Nothing to do: the posted queue is looked at on every turn anyway.
            }
        }
    }
}

}  // namespace

Status spawn_session_watcher(Sender<SessionEvent> events) {
    std::lock_guard lock(g_mu);
    if (g_watcher) return Error("session watcher is already running");
    x11::init_threads();
    auto w = std::make_unique<Watcher>();
    w->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->wake_fd < 0) return Error::from_errno(errno).context("spawn session watcher thread");
    auto [tx, rx] = channel<Status>();
    Watcher& ref = *w;
    try {
        w->thread = spawn_named("quillmark-session", [&ref, events = std::move(events), tx = std::move(tx)]() mutable {
            watcher_thread(ref, std::move(events), std::move(tx));
        });
    } catch (const std::system_error& e) {
        close(w->wake_fd);
        return Error(fmt::format("spawn session watcher thread: {}", e.what()));
    }
    std::string why;
    auto report = platform_thread::await_start(rx, std::chrono::seconds(5), why);
    if (!report || !*report) {
        // A watcher that never reported keeps running on its own; its state stays with it.
        if (!report) {
            w->thread.detach();
            w.release();
            return Error("session watcher did not start: " + why);
        }
        w->thread.join();
        close(w->wake_fd);
        return std::move(*report).error();
    }
    g_watcher = std::move(w);
    return ok();
}

void drop_end_session_block() {
    std::lock_guard lock(g_mu);
    if (!g_watcher) return;
    {
        std::lock_guard wl(g_watcher->mu);
        g_watcher->posted.push_back({SessionSignal::DropBlock});
    }
    wake(*g_watcher);
}

void stop_session_watcher() {
    std::unique_ptr<Watcher> w;
    {
        std::lock_guard lock(g_mu);
        w = std::move(g_watcher);
    }
    if (!w) return;
    {
        std::lock_guard wl(w->mu);
        w->stop = true;
    }
    wake(*w);
    if (w->thread.joinable()) w->thread.join();
    close(w->wake_fd);
}

}  // namespace qm::system
