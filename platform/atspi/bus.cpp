// The provider on the accessibility bus: the thread "a11y-bus" finds the bus through the session
// bus, registers the application with the registry and answers every request about the
// application, its windows and their nodes from the adapters' trees. Other threads hand it
// events through a queue and an eventfd, so that only this thread touches the connection.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/atspi/marshal.hpp"
#include "platform/atspi/requests.hpp"
#include "platform/dbus/dbus.hpp"

namespace qm::atspi {
namespace {

constexpr std::string_view kLog = "quillmark::a11y::bus";

// Bounds the wait for each of the two blocking calls made during set-up, GetAddress and Embed.
constexpr int kCallTimeoutMs = 10000;

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else asked of the session bus (whose
// launcher starts the accessibility bus on demand). Never lets libdbus start a session bus.
Result<std::string> a11y_address() {
    // A variable that is set but empty counts as unset.
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
    auto conn = QM_TRY(dbus::session_bus());
    dbus::Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    auto reply = QM_TRY(dbus::call(conn.get(), call.get(), kCallTimeoutMs));
    dbus::ErrorBox err;
    const char* address = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
        return Error(err.text("bad reply"));
    if (!address || !*address) return Error("the accessibility bus has no address");
    // `address` points into the reply message, so the text is copied before `reply` is released.
    return std::string(address);
}

// What the bus thread sends: a window's events, or a change of the application's children.
struct Outgoing {
    // For a root change only `window` is used and the list stays empty; `added` and `index` have a
    // meaning only then.
    Events events;
    bool root_change = false;
    bool added = false;
    int32_t index = 0;
};

// `mu_` guards `status_`, `windows_` and `outgoing_`, which the callers' threads share with the
// bus thread. The status leaves Connecting once, for Up or Failed, and Failed is final.
class BusProvider : public Provider, public std::enable_shared_from_this<BusProvider> {
public:
    explicit BusProvider(std::string app_name) {
        app_.app_name = std::move(app_name);
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~BusProvider() override {
        if (wake_fd_ >= 0) close(wake_fd_);
    }
    // The thread keeps the provider alive while it serves the bus.
    void start() {
        // `shared_from_this` needs a shared_ptr that already owns the object, so this can't move
        // into the constructor.
        spawn_named("a11y-bus", [self = shared_from_this()] { self->run(); }).detach();
    }

    bool usable() const override {
        std::lock_guard lock(mu_);
        // Connecting still counts as usable, since nothing has been ruled out yet.
        return status_ != Status::Failed;
    }

    void add(std::shared_ptr<Adapter> adapter) override {
        std::lock_guard lock(mu_);
        if (status_ == Status::Failed) return;
        const uint64_t id = adapter->window();
        // Adding a window again replaces its adapter and moves it to the end: with windows A and
        // B, adding A gives B, A and index 1.
        std::erase_if(windows_, [&](const auto& w) { return w->window() == id; });
        windows_.push_back(std::move(adapter));
        // Before the bus is up the window is only listed; clients find it there when they ask for
        // the application's children.
        if (status_ == Status::Up) {
            Outgoing o;
            o.events.window = id;
            o.root_change = true;
            o.added = true;
            o.index = int32_t(windows_.size() - 1);
            queue_locked(std::move(o));
        }
    }

    void remove(uint64_t window) override {
        std::lock_guard lock(mu_);
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->window() == window; });
        if (it == windows_.end()) return;
        // Taken before the erase, which invalidates `it`; clients need the position the child had.
        // Removing B from A, B, C reports 1.
        const int32_t index = int32_t(it - windows_.begin());
        windows_.erase(it);
        if (status_ == Status::Up) {
            Outgoing o;
            o.events.window = window;
            o.root_change = true;
            o.index = index;
            queue_locked(std::move(o));
        }
    }

    void raise(Events events) override {
        if (events.empty()) return;
        std::lock_guard lock(mu_);
        if (status_ != Status::Up) return;  // nobody can be listening yet
        queue_locked(Outgoing{std::move(events)});
    }

    // ---- the bus thread ----
    void run();
    DBusHandlerResult handle(DBusMessage* msg);

private:
    enum class Status { Connecting, Up, Failed };

    // The caller holds `mu_`. The item goes in before the write, so the woken thread finds it.
    // Writes to an eventfd add up, so several items may share one wake-up.
    void queue_locked(Outgoing o) {
        outgoing_.push_back(std::move(o));
        const uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }
    void fail(std::string why, bool warn);
    void send_outgoing();
    void send_events(const Events& ev);
    // Copying the pointers keeps the adapters alive for the caller and frees the lock before any
    // tree is read.
    std::vector<std::shared_ptr<Adapter>> windows() const {
        std::lock_guard lock(mu_);
        return windows_;
    }

    int wake_fd_ = -1;
    mutable std::mutex mu_;
    Status status_ = Status::Connecting;
    std::vector<std::shared_ptr<Adapter>> windows_;
    std::deque<Outgoing> outgoing_;
    // Bus thread only; its windows are a copy taken for each request.
    dbus::Connection conn_;
    Application app_;
};

// libdbus calls a plain function; `self` is the `this` given when the paths were registered.
DBusHandlerResult on_message(DBusConnection*, DBusMessage* msg, void* self) {
    return static_cast<BusProvider*>(self)->handle(msg);
}

void BusProvider::fail(std::string why, bool warn) {
    if (warn)
        log::warn(kLog, "accessibility: AT-SPI registration failed: {}", why);
    else
        log::info(kLog, "accessibility: not exported ({})", why);
    // The status changes after the log call, so whoever sees `usable()` turn false can count on
    // the line having been logged. Clearing the lists lets go of the adapters, and `add` takes no
    // more from here on.
    std::lock_guard lock(mu_);
    status_ = Status::Failed;
    windows_.clear();
    outgoing_.clear();
}

void BusProvider::run() {
    auto address = a11y_address();
    // Having no bus to talk to is reported at Info level; once connected, a failed set-up step is
    // a warning.
    if (!address) return fail(address.error().to_string(), false);
    auto conn = dbus::open(*address);
    if (!conn) return fail("accessibility bus: " + conn.error().to_string(), false);
    conn_ = std::move(*conn);
    // Set before the Embed call, whose argument is the application's own reference.
    app_.bus_name = dbus_bus_get_unique_name(conn_.get());

    static const DBusObjectPathVTable vtable{nullptr, on_message, nullptr, nullptr, nullptr, nullptr};
    // The fallback receives calls for every path below `kPrefix`, so windows and nodes come and go
    // without registrations of their own. Both registrations precede Embed, after which clients
    // can find the application.
    if (!dbus_connection_register_fallback(conn_.get(), kPrefix, &vtable, this) ||
        !dbus_connection_register_object_path(conn_.get(), kCachePath, &vtable, this)) {
        conn_.reset();
        return fail("cannot register the object paths", true);
    }

    // Embed the application under the desktop.
    dbus::Message call(
        dbus_message_new_method_call("org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed"));
    {
        DBusMessageIter it;
        dbus_message_iter_init_append(call.get(), &it);
        append_ref(&it, app_.root_ref());
    }
    auto reply = dbus::call(conn_.get(), call.get(), kCallTimeoutMs);
    if (!reply) {
        conn_.reset();
        return fail("Embed: " + reply.error().to_string(), true);
    }
    {
        DBusMessageIter it;
        // A reply whose reference can't be read falls back to the registry's root object.
        if (dbus_message_iter_init(reply->get(), &it))
            app_.desktop = read_ref(&it).value_or(Ref{"org.a11y.atspi.Registry", kRootPath});
    }
    // `reply` stays in scope for as long as the loop runs, so the message is released by hand.
    reply->reset();
    {
        // The lock makes the switch clear-cut for `add`: a window added before it is just listed,
        // one added after it also queues an event.
        std::lock_guard lock(mu_);
        status_ = Status::Up;
    }
    log::debug(kLog, "accessibility: exported on the accessibility bus as {}", app_.bus_name);

    DBusConnection* const c = conn_.get();
    const int dbus_fd = dbus::unix_fd(c);
    for (;;) {
        // Calls that arrived while the registration waited for its reply are already read.
        dbus::dispatch_all(c);
        if (dbus_connection_has_messages_to_send(c)) dbus_connection_flush(c);
        pollfd fds[2] = {{dbus_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // POLLOUT is asked for only with output pending; a socket is writable most of the time,
        // and `poll` would otherwise return at once and spin.
        if (dbus_connection_has_messages_to_send(c)) fds[0].events |= POLLOUT;
        // Waits without a time limit; a signal merely costs one extra pass, since `revents` starts
        // at zero.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            // The read resets the counter and must come before `send_outgoing` empties the queue.
            // An item queued after the read raises the counter again and wakes the next `poll`;
            // with the order reversed, its wake-up could be swallowed and the item left waiting.
            uint64_t n;
            (void)!read(wake_fd_, &n, sizeof n);
            send_outgoing();
        }
        // A timeout of 0 takes in what has arrived without blocking; the messages are dispatched
        // at the top of the next pass.
        dbus_connection_read_write(c, 0);
        // The loss is final: the thread ends and doesn't connect again.
        if (!dbus_connection_get_is_connected(c)) {
            log::info(kLog, "accessibility: the accessibility bus went away");
            std::lock_guard lock(mu_);
            status_ = Status::Failed;
            windows_.clear();
            break;
        }
    }
}

// ---- events ----

void BusProvider::send_outgoing() {
    // Swapping the queue out lets the signals be sent without the lock, so `raise` and `add` don't
    // wait for the bus. The order of queueing is kept.
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(outgoing_);
    }
    for (const Outgoing& o : batch) {
        // The application root is the parent of the windows, so it is the object that emits their
        // coming and going.
        if (o.root_change) {
            dbus::send_signal(conn_.get(), kRootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged",
                              [&](DBusMessageIter* it) {
                                  append_event_body(it, o.added ? "add" : "remove", o.index, 0, app_.ref(o.events.window, 0));
                              });
        } else {
            send_events(o.events);
        }
    }
    dbus_connection_flush(conn_.get());
}

void BusProvider::send_events(const Events& ev) {
    for (const Event& e : ev.list) {
        // Node 0 yields the path of the window's frame.
        const std::string path = object_path(ev.window, e.node);
        const char* iface = "org.a11y.atspi.Event.Object";
        // The default for StateChanged; the branches below replace it for the other kinds.
        const char* member = "StateChanged";
        if (e.kind == Event::Kind::WindowActivate || e.kind == Event::Kind::WindowDeactivate) {
            iface = "org.a11y.atspi.Event.Window";
            member = e.kind == Event::Kind::WindowActivate ? "Activate" : "Deactivate";
        } else if (e.kind == Event::Kind::ChildAdded || e.kind == Event::Kind::ChildRemoved) {
            member = "ChildrenChanged";
        } else if (e.kind == Event::Kind::NameChanged) {
            member = "PropertyChange";
        }
        dbus::send_signal(conn_.get(), path.c_str(), iface, member, [&](DBusMessageIter* it) {
            switch (e.kind) {
                case Event::Kind::ChildAdded:
                case Event::Kind::ChildRemoved:
                    append_event_body(it, e.kind == Event::Kind::ChildAdded ? "add" : "remove", e.index, 0,
                                      app_.ref(ev.window, e.child));
                    break;
                case Event::Kind::StateChanged:
                    // The state's name goes with 1 when it was gained and 0 when it was lost.
                    append_event_body(it, state_name(e.state), e.on ? 1 : 0, 0, int32_t(0));
                    break;
                case Event::Kind::NameChanged:
                    append_event_body(it, "accessible-name", 0, 0, e.name);
                    break;
                case Event::Kind::WindowActivate:
                case Event::Kind::WindowDeactivate:
                    append_event_body(it, "", 0, 0, std::string());
                    break;
            }
        });
    }
}

// ---- requests ----

DBusHandlerResult BusProvider::handle(DBusMessage* msg) {
    // The answer works on one snapshot of the windows, even if another thread adds or removes one
    // meanwhile. Clearing it afterwards keeps `app_` from holding on to the adapter of a window
    // that has closed.
    app_.windows = windows();
    dbus::Message reply = answer_request(msg, app_);
    app_.windows.clear();
    // For a method call left unhandled, libdbus itself replies with an unknown-method error.
    if (!reply) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // This only queues the reply, with a reference of its own; the loop in `run` flushes it after
    // dispatching.
    dbus_connection_send(conn_.get(), reply.get(), nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

std::shared_ptr<Provider> start_bus_provider(std::string_view app_name) {
    auto p = std::make_shared<BusProvider>(std::string(app_name));
    p->start();
    return p;
}

// Only the first call's name counts; later calls get the same provider whatever name they pass.
// Initialising a function's static is thread-safe, so two first callers still start one thread.
std::shared_ptr<Provider> bus_provider(std::string_view app_name) {
    // Made once and never destroyed: its thread serves the bus until the process ends.
    static auto* provider = new std::shared_ptr<Provider>(start_bus_provider(app_name));
    return *provider;
}

}  // namespace qm::atspi
