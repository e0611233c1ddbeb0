// The provider on the accessibility bus: the thread "a11y-bus" finds the bus through the session
// bus, registers the application with the registry and answers every request about the
// application, its windows and their nodes from the adapters' trees. Other threads hand it
// events through a queue and an eventfd, so that only this thread touches the connection.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <deque>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/atspi/atspi.hpp"
#include "platform/atspi/marshal.hpp"
#include "platform/dbus/dbus.hpp"

namespace qm::atspi {
namespace {

constexpr std::string_view kLog = "quillmark::a11y::bus";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kPrefix = "/org/a11y/atspi/accessible";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

constexpr int kCallTimeoutMs = 10000;

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else asked of the session bus (whose
// launcher starts the accessibility bus on demand). Never lets libdbus start a session bus.
Result<std::string> a11y_address() {
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
    auto conn = QM_TRY(dbus::session_bus());
    dbus::Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    auto reply = QM_TRY(dbus::call(conn.get(), call.get(), kCallTimeoutMs));
    dbus::ErrorBox err;
    const char* address = nullptr;
    if (!dbus_message_get_args(reply.get(), &err.e, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
        return Error(err.text("bad reply"));
    if (!address || !*address) return Error("the accessibility bus has no address");
    return std::string(address);
}

// What the bus thread sends: a window's events, or a change of the application's children.
struct Outgoing {
    Events events;
    bool root_change = false;
    bool added = false;
    int32_t index = 0;
};

class BusProvider : public Provider, public std::enable_shared_from_this<BusProvider> {
public:
    explicit BusProvider(std::string app_name) : app_name_(std::move(app_name)) {
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~BusProvider() override {
        if (wake_fd_ >= 0) close(wake_fd_);
    }
    // The thread keeps the provider alive while it serves the bus.
    void start() {
        spawn_named("a11y-bus", [self = shared_from_this()] { self->run(); }).detach();
    }

    bool usable() const override {
        std::lock_guard lock(mu_);
        return status_ != Status::Failed;
    }

    void add(std::shared_ptr<Adapter> adapter) override {
        std::lock_guard lock(mu_);
        if (status_ == Status::Failed) return;
        const uint64_t id = adapter->window();
        std::erase_if(windows_, [&](const auto& w) { return w->window() == id; });
        windows_.push_back(std::move(adapter));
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

    void queue_locked(Outgoing o) {
        outgoing_.push_back(std::move(o));
        const uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }
    void fail(std::string why, bool warn);
    void send_outgoing();
    void send_events(const Events& ev);
    std::shared_ptr<Adapter> find(uint64_t window, int32_t* index = nullptr) const;
    std::vector<std::shared_ptr<Adapter>> windows() const {
        std::lock_guard lock(mu_);
        return windows_;
    }

    Ref ref(uint64_t window, uint64_t node) const { return Ref{name_, object_path(window, node)}; }
    Ref root_ref() const { return Ref{name_, kRootPath}; }
    Ref null_ref() const { return Ref{name_, "/org/a11y/atspi/null"}; }

    DBusMessage* on_root(DBusMessage* msg, std::string_view iface, std::string_view member);
    DBusMessage* on_object(DBusMessage* msg, Adapter& adapter, int32_t window_index, uint64_t node,
                           std::string_view iface, std::string_view member);

    const std::string app_name_;
    int wake_fd_ = -1;
    mutable std::mutex mu_;
    Status status_ = Status::Connecting;
    std::vector<std::shared_ptr<Adapter>> windows_;
    std::deque<Outgoing> outgoing_;
    // Bus thread only.
    dbus::Connection conn_;
    std::string name_;
    Ref desktop_;
    int32_t app_id_ = 0;
};

DBusHandlerResult on_message(DBusConnection*, DBusMessage* msg, void* self) {
    return static_cast<BusProvider*>(self)->handle(msg);
}

void BusProvider::fail(std::string why, bool warn) {
    if (warn)
        log::warn(kLog, "accessibility: AT-SPI registration failed: {}", why);
    else
        log::info(kLog, "accessibility: not exported ({})", why);
    std::lock_guard lock(mu_);
    status_ = Status::Failed;
    windows_.clear();
    outgoing_.clear();
}

void BusProvider::run() {
    auto address = a11y_address();
    if (!address) return fail(address.error().to_string(), false);
    auto conn = dbus::open(*address);
    if (!conn) return fail("accessibility bus: " + conn.error().to_string(), false);
    conn_ = std::move(*conn);
    name_ = dbus_bus_get_unique_name(conn_.get());

    static const DBusObjectPathVTable vtable{nullptr, on_message, nullptr, nullptr, nullptr, nullptr};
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
        append_ref(&it, root_ref());
    }
    auto reply = dbus::call(conn_.get(), call.get(), kCallTimeoutMs);
    if (!reply) {
        conn_.reset();
        return fail("Embed: " + reply.error().to_string(), true);
    }
    {
        DBusMessageIter it;
        if (dbus_message_iter_init(reply->get(), &it))
            desktop_ = read_ref(&it).value_or(Ref{"org.a11y.atspi.Registry", kRootPath});
    }
    reply->reset();
    {
        std::lock_guard lock(mu_);
        status_ = Status::Up;
    }
    log::debug(kLog, "accessibility: exported on the accessibility bus as {}", name_);

    DBusConnection* const c = conn_.get();
    const int dbus_fd = dbus::unix_fd(c);
    for (;;) {
        // Calls that arrived while the registration waited for its reply are already read.
        dbus::dispatch_all(c);
        if (dbus_connection_has_messages_to_send(c)) dbus_connection_flush(c);
        pollfd fds[2] = {{dbus_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (dbus_connection_has_messages_to_send(c)) fds[0].events |= POLLOUT;
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!read(wake_fd_, &n, sizeof n);
            send_outgoing();
        }
        dbus_connection_read_write(c, 0);
        if (!dbus_connection_get_is_connected(c)) {
            log::info(kLog, "accessibility: the accessibility bus went away");
            std::lock_guard lock(mu_);
            status_ = Status::Failed;
            windows_.clear();
            break;
        }
    }
}

std::shared_ptr<Adapter> BusProvider::find(uint64_t window, int32_t* index) const {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i]->window() == window) {
            if (index) *index = int32_t(i);
            return windows_[i];
        }
    return nullptr;
}

// ---- events ----

void BusProvider::send_outgoing() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(mu_);
        batch.swap(outgoing_);
    }
    for (const Outgoing& o : batch) {
        if (o.root_change) {
            dbus::send_signal(conn_.get(), kRootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged",
                              [&](DBusMessageIter* it) {
                                  append_event_body(it, o.added ? "add" : "remove", o.index, 0, ref(o.events.window, 0));
                              });
        } else {
            send_events(o.events);
        }
    }
    dbus_connection_flush(conn_.get());
}

void BusProvider::send_events(const Events& ev) {
    for (const Event& e : ev.list) {
        const std::string path = object_path(ev.window, e.node);
        const char* iface = "org.a11y.atspi.Event.Object";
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
                                      ref(ev.window, e.child));
                    break;
                case Event::Kind::StateChanged:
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
    if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path_c = dbus_message_get_path(msg);
    const char* iface_c = dbus_message_get_interface(msg);
    const char* member_c = dbus_message_get_member(msg);
    const std::string_view path = path_c ? path_c : "";
    std::string_view iface = iface_c ? iface_c : "";
    const std::string_view member = member_c ? member_c : "";
    DBusMessage* reply = nullptr;
    if (path == kRootPath) {
        reply = on_root(msg, iface, member);
    } else if (path == kCachePath) {
        // Nothing is handed out in bulk: clients ask object by object.
        if (member == "GetItems") reply = reply_empty_array(msg, "((so)(so)(so)iiassusau)");
    } else if (auto target = parse_object_path(path)) {
        int32_t index = 0;
        if (auto adapter = find(target->first, &index)) {
            // The first request about a window is what activates its accessibility output.
            adapter->touch();
            const uint64_t node = target->second == target->first ? 0 : target->second;
            if (node != 0 && member == "DoAction" && (iface.empty() || iface == kAction)) {
                int32_t i = -1;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
                reply = reply_bool(msg, i == 0 && adapter->request({ActionRequest::Kind::Click, node}));
            } else if (node != 0 && member == "GrabFocus" && (iface.empty() || iface == kComponent)) {
                reply = reply_bool(msg, adapter->request({ActionRequest::Kind::Focus, node}));
            } else {
                reply = on_object(msg, *adapter, index, node, iface, member);
            }
        } else {
            reply = dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such object");
        }
    } else {
        reply = dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such object");
    }
    if (!reply) reply = dbus_message_new_error(msg, DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    dbus_connection_send(conn_.get(), reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusMessage* BusProvider::on_root(DBusMessage* msg, std::string_view iface, std::string_view member) {
    const auto wins = windows();
    Props props;
    props.add(kAccessible, "Name", app_name_);
    props.add(kAccessible, "Description", std::string());
    props.add(kAccessible, "Parent", desktop_);
    props.add(kAccessible, "ChildCount", int32_t(wins.size()));
    props.add(kAccessible, "Locale", std::string("C"));
    props.add(kAccessible, "AccessibleId", std::string());
    props.add(kApplication, "ToolkitName", std::string("quillmark"));
    props.add(kApplication, "Version", std::string("1"));
    props.add(kApplication, "AtspiVersion", std::string("2.1"));
    props.add(kApplication, "Id", app_id_);
    if (iface == kProperties && member == "Set") {
        // The registry numbers the application.
        DBusMessageIter it;
        if (dbus_message_iter_init(msg, &it)) {
            auto args = read_set_int(&it);
            if (args && args->first == "Id") app_id_ = args->second;
        }
        return dbus_message_new_method_return(msg);
    }
    if (iface == kProperties) return props.answer(msg, member);
    if (member == "GetChildAtIndex") {
        int32_t i = -1;
        dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
        return reply_ref(msg, i >= 0 && std::size_t(i) < wins.size() ? ref(wins[size_t(i)]->window(), 0) : null_ref());
    }
    if (member == "GetChildren") {
        std::vector<Ref> refs;
        for (const auto& w : wins) refs.push_back(ref(w->window(), 0));
        return reply_refs(msg, refs);
    }
    if (member == "GetIndexInParent") return reply_int(msg, -1);
    if (member == "GetRelationSet") return reply_relations(msg, {});
    if (member == "GetRole") return reply_uint(msg, uint32_t(Role::Application));
    if (member == "GetRoleName" || member == "GetLocalizedRoleName") return reply_string(msg, "application");
    if (member == "GetState") return reply_states(msg, StateSet{});
    if (member == "GetAttributes") return reply_attributes(msg);
    if (member == "GetApplication") return reply_ref(msg, root_ref());
    if (member == "GetInterfaces") return reply_strings(msg, {kAccessible, kApplication});
    if (member == "GetLocale") {
        const char* l = std::setlocale(LC_MESSAGES, nullptr);
        return reply_string(msg, l ? l : "C");
    }
    if (member == "GetApplicationBusAddress") return reply_string(msg, "");
    return nullptr;
}

DBusMessage* BusProvider::on_object(DBusMessage* msg, Adapter& adapter, int32_t window_index, uint64_t node,
                                    std::string_view iface, std::string_view member) {
    const uint64_t window = adapter.window();
    return adapter.read([&](const Adapter::Inner& in) -> DBusMessage* {
        const bool active = in.state == AdapterState::Active;
        // The frame before the first tree: a window element without children.
        Node placeholder;
        placeholder.id = window;
        placeholder.role = Role::Frame;
        placeholder.name = in.title;
        const Node* self = nullptr;
        if (node == 0)
            self = active && !in.tree.nodes.empty() ? &in.tree.nodes.front() : &placeholder;
        else if (active)
            self = in.find(node);
        if (!self) return dbus_message_new_error(msg, "org.freedesktop.DBus.Error.UnknownObject", "no such node");
        const bool is_frame = node == 0;

        std::vector<const Node*> children;
        if (active)
            for (const Node& n : in.tree.nodes)
                if (n.parent == self->id && n.id != self->id) children.push_back(&n);
        const Node* parent = is_frame ? nullptr : in.find(self->parent);
        auto parent_ref = [&] { return is_frame ? root_ref() : ref(window, parent ? parent->id : 0); };
        auto index_in_parent = [&]() -> int32_t {
            if (is_frame) return window_index;
            int32_t i = 0;
            for (const Node& n : in.tree.nodes) {
                if (n.parent != self->parent || n.id == self->parent) continue;
                if (n.id == self->id) return i;
                ++i;
            }
            return -1;
        };
        StateSet states = self->states;
        if (is_frame) {
            states.set(State::Enabled);
            states.set(State::Sensitive);
            states.set(State::Active, in.focused);
        }
        // Every node of a window that can be asked about is on the screen.
        states.set(State::Showing);
        states.set(State::Visible);
        const bool has_action = !is_frame && self->clickable;
        const PxRect win_rect = self->rect;
        const PxRect parent_rect = parent ? parent->rect : PxRect{};
        auto extents = [&](uint32_t coord) {
            return rect_in(win_rect, coord, in.tree.origin_x, in.tree.origin_y, parent_rect);
        };
        // The point (x, y) of `coord` in window coordinates.
        auto to_window = [&](int32_t x, int32_t y, uint32_t coord) {
            return point_in_window(x, y, coord, in.tree.origin_x, in.tree.origin_y, parent_rect);
        };
        auto inside = [](const PxRect& r, int32_t x, int32_t y) { return x >= r.x && x < r.right() && y >= r.y && y < r.bottom(); };

        Props props;
        props.add(kAccessible, "Name", self->name);
        props.add(kAccessible, "Description", std::string());
        props.add(kAccessible, "Parent", parent_ref());
        props.add(kAccessible, "ChildCount", int32_t(children.size()));
        props.add(kAccessible, "Locale", std::string("C"));
        props.add(kAccessible, "AccessibleId", std::string());
        if (has_action) props.add(kAction, "NActions", int32_t(1));
        if (iface == kProperties) return props.answer(msg, member);

        if (iface.empty() || iface == kAccessible) {
            if (member == "GetChildAtIndex") {
                int32_t i = -1;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
                return reply_ref(msg, i >= 0 && std::size_t(i) < children.size() ? ref(window, children[size_t(i)]->id) : null_ref());
            }
            if (member == "GetChildren") {
                std::vector<Ref> refs;
                for (const Node* c : children) refs.push_back(ref(window, c->id));
                return reply_refs(msg, refs);
            }
            if (member == "GetIndexInParent") return reply_int(msg, index_in_parent());
            if (member == "GetRelationSet") {
                std::vector<Ref> by;
                for (uint64_t id : self->labelled_by)
                    if (in.find(id)) by.push_back(ref(window, id));
                return reply_relations(msg, by);
            }
            if (member == "GetRole") return reply_uint(msg, uint32_t(self->role));
            if (member == "GetRoleName" || member == "GetLocalizedRoleName")
                return reply_string(msg, std::string(role_name(self->role)));
            if (member == "GetState") return reply_states(msg, states);
            if (member == "GetAttributes") return reply_attributes(msg);
            if (member == "GetApplication") return reply_ref(msg, root_ref());
            if (member == "GetInterfaces") {
                std::vector<const char*> ifaces{kAccessible, kComponent};
                if (has_action) ifaces.push_back(kAction);
                return reply_strings(msg, ifaces);
            }
        }
        if (iface.empty() || iface == kComponent) {
            if (member == "GetExtents") {
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_UINT32, &coord, DBUS_TYPE_INVALID);
                return reply_rect(msg, extents(coord));
            }
            if (member == "GetPosition") {
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_UINT32, &coord, DBUS_TYPE_INVALID);
                const PxRect r = extents(coord);
                return reply_pair(msg, r.x, r.y);
            }
            if (member == "GetSize") return reply_pair(msg, win_rect.w, win_rect.h);
            if (member == "Contains" || member == "GetAccessibleAtPoint") {
                int32_t x = 0, y = 0;
                uint32_t coord = 0;
                dbus_message_get_args(msg, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_UINT32, &coord,
                                      DBUS_TYPE_INVALID);
                const auto [wx, wy] = to_window(x, y, coord);
                if (member == "Contains") return reply_bool(msg, inside(win_rect, wx, wy));
                // The deepest node under the point, last drawn first.
                const Node* hit = nullptr;
                for (const Node* at = self;;) {
                    const Node* next = nullptr;
                    for (const Node& n : in.tree.nodes)
                        if (n.parent == at->id && n.id != at->id && inside(n.rect, wx, wy)) next = &n;
                    if (!next) break;
                    hit = at = next;
                }
                return reply_ref(msg, hit ? ref(window, hit->id) : null_ref());
            }
            if (member == "GetLayer") return reply_uint(msg, is_frame ? 7 : 3);
            if (member == "GetMDIZOrder") return reply_int16(msg, 0);
            if (member == "GetAlpha") return reply_double(msg, 1.0);
            if (member == "GrabFocus") return reply_bool(msg, false);  // the frame; nodes are served before
            if (member == "SetExtents" || member == "SetPosition" || member == "SetSize" || member == "ScrollTo" ||
                member == "ScrollToPoint")
                return reply_bool(msg, false);
        }
        if (has_action && (iface.empty() || iface == kAction)) {
            if (member == "GetName" || member == "GetLocalizedName") return reply_string(msg, "click");
            if (member == "GetDescription") return reply_string(msg, "Clicks the widget");
            if (member == "GetKeyBinding") return reply_string(msg, "");
            if (member == "GetActions") return reply_actions(msg, {{"click", "Clicks the widget", ""}});
        }
        return nullptr;
    });
}

}  // namespace

std::shared_ptr<Provider> start_bus_provider(std::string_view app_name) {
    auto p = std::make_shared<BusProvider>(std::string(app_name));
    p->start();
    return p;
}

std::shared_ptr<Provider> bus_provider(std::string_view app_name) {
    // Made once and never destroyed: its thread serves the bus until the process ends.
    static auto* provider = new std::shared_ptr<Provider>(start_bus_provider(app_name));
    return *provider;
}

}  // namespace qm::atspi
