// The tray icon as a StatusNotifierItem: the item at /StatusNotifierItem and its menu at
// /MenuBar (com.canonical.dbusmenu, version 3), served by a thread with a private connection to
// the session bus. The item registers with org.kde.StatusNotifierWatcher, and again whenever
// the watcher's owner changes (a panel that restarts).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/dbus/dbus.hpp"
#include "platform/keys/start_report.hpp"
#include "platform/tray/tray.hpp"

namespace qm::tray_icon {

namespace {

constexpr const char* kTarget = "quillmark_platform::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospect = "org.freedesktop.DBus.Introspectable";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 3000;
constexpr int kRegisterTries = 25;
constexpr int kRegisterRetryMs = 200;
constexpr int kReconnectFirstMs = 100;
constexpr int kReconnectMaxMs = 5000;
// The most ids (or events) one menu call may name, and the most property names: every answer
// stays far below the bus's message limits whatever a client asks.
constexpr std::size_t kMaxIds = 1024;
constexpr std::size_t kMaxNames = 64;

// The introspection data of an object: its own interface between these two.
constexpr const char* kXmlHead = R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
)xml";
constexpr const char* kXmlTail = R"xml( <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>
)xml";

constexpr const char* kItemXml = R"xml( <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
)xml";

constexpr const char* kMenuXml = R"xml( <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
   <arg type="a(ia{sv})" direction="out"/></method>
  <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="u" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/>
   <arg type="ai" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
)xml";

std::string introspection(const char* own) { return std::string(kXmlHead) + own + kXmlTail; }

// ---- Writing values ----

void put_string(DBusMessageIter* it, std::string_view s) {
    std::string copy(s);
    const char* p = copy.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

template <class Fn>
void container(DBusMessageIter* it, int type, const char* sig, Fn&& fill) {
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, type, sig, &sub);
    fill(&sub);
    dbus_message_iter_close_container(it, &sub);
}

template <class Fn>
void variant(DBusMessageIter* it, const char* sig, Fn&& fill) {
    container(it, DBUS_TYPE_VARIANT, sig, std::forward<Fn>(fill));
}

void variant_string(DBusMessageIter* it, std::string_view s) {
    variant(it, "s", [&](DBusMessageIter* v) { put_string(v, s); });
}
void variant_bool(DBusMessageIter* it, bool b) {
    variant(it, "b", [&](DBusMessageIter* v) {
        dbus_bool_t x = b;
        dbus_message_iter_append_basic(v, DBUS_TYPE_BOOLEAN, &x);
    });
}
void variant_int(DBusMessageIter* it, dbus_int32_t i) {
    variant(it, "i", [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, DBUS_TYPE_INT32, &i); });
}
void variant_uint(DBusMessageIter* it, dbus_uint32_t u) {
    variant(it, "u", [&](DBusMessageIter* v) { dbus_message_iter_append_basic(v, DBUS_TYPE_UINT32, &u); });
}

template <class Fn>
void dict_entry(DBusMessageIter* dict, std::string_view key, Fn&& value) {
    container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter* e) {
        put_string(e, key);
        value(e);
    });
}

// a(iiay) of the images.
void put_pixmaps(DBusMessageIter* it, const std::vector<IconImage>& images) {
    container(it, DBUS_TYPE_ARRAY, "(iiay)", [&](DBusMessageIter* arr) {
        for (const IconImage& icon : images) {
            if (icon.size == 0) continue;
            container(arr, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                dbus_int32_t w = dbus_int32_t(icon.size), h = dbus_int32_t(icon.size);
                dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &w);
                dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &h);
                const std::vector<std::uint8_t> px = argb32_pixels(icon);
                container(s, DBUS_TYPE_ARRAY, "y", [&](DBusMessageIter* bytes) {
                    const std::uint8_t* data = px.data();
                    dbus_message_iter_append_fixed_array(bytes, DBUS_TYPE_BYTE, &data, int(px.size()));
                });
            });
        }
    });
}

// The dbusmenu shortcut "aas": one key press, modifiers first.
void variant_shortcut(DBusMessageIter* it, std::string_view shown) {
    variant(it, "aas", [&](DBusMessageIter* v) {
        container(v, DBUS_TYPE_ARRAY, "as", [&](DBusMessageIter* presses) {
            container(presses, DBUS_TYPE_ARRAY, "s", [&](DBusMessageIter* keys) {
                for (const std::string& k : dbusmenu_shortcut(shown)) put_string(keys, k);
            });
        });
    });
}

// ---- Reading arguments ----

bool read_int(DBusMessageIter* it, dbus_int32_t& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
    dbus_message_iter_get_basic(it, &out);
    dbus_message_iter_next(it);
    return true;
}
bool read_string(DBusMessageIter* it, std::string& out) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING) return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(it, &s);
    out = s ? s : "";
    dbus_message_iter_next(it);
    return true;
}
// The strings of an "as" argument, each once; nothing when there are more than `limit`.
std::optional<std::vector<std::string>> read_names(DBusMessageIter* it, std::size_t limit) {
    std::vector<std::string> out;
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    dbus_message_iter_next(it);
    std::string s;
    while (read_string(&a, s))
        if (std::find(out.begin(), out.end(), s) == out.end()) {
            if (out.size() == limit) return std::nullopt;
            out.push_back(s);
        }
    return out;
}

// The ids of an "ai" argument, each once in the order first named; nothing when there are more
// than `limit` different ones.
std::optional<std::vector<dbus_int32_t>> read_ids(DBusMessageIter* it, std::size_t limit) {
    DBusMessageIter a;
    dbus_message_iter_recurse(it, &a);
    dbus_message_iter_next(it);
    const dbus_int32_t* data = nullptr;
    int n = 0;
    dbus_message_iter_get_fixed_array(&a, &data, &n);
    std::vector<dbus_int32_t> out;
    std::unordered_set<dbus_int32_t> seen;
    for (int i = 0; i < n; ++i)
        if (seen.insert(data[i]).second) {
            if (out.size() == limit) return std::nullopt;
            out.push_back(data[i]);
        }
    return out;
}

// A method and the types of its arguments.
using Signature = std::pair<std::string_view, const char*>;

template <std::size_t N>
const char* signature_of(const Signature (&table)[N], std::string_view member) {
    for (const auto& [name, sig] : table)
        if (name == member) return sig;
    return nullptr;
}

// The menu with numeric ids as dbusmenu wants them: 0 is the root, items follow in order.
struct FlatMenu {
    std::vector<const MenuItem*> items{nullptr};
    std::vector<std::vector<int>> children{{}};

    explicit FlatMenu(const std::vector<MenuItem>& menu) { add(0, menu); }
    void add(int parent, const std::vector<MenuItem>& list) {
        for (const MenuItem& m : list) {
            const int id = int(items.size());
            items.push_back(&m);
            children.emplace_back();
            children[std::size_t(parent)].push_back(id);
            if (m.kind == MenuItem::Kind::Submenu) add(id, m.children);
        }
    }
    bool has(int id) const { return id >= 0 && std::size_t(id) < items.size(); }
};

class SniTray final : public TrayIcon {
public:
    SniTray(TrayOptions o) : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        menu_ = std::move(o.menu);
        icon_ = std::move(o.icon);
        tooltip_ = std::move(o.tooltip);
        auto [itx, irx] = channel<IconEvent>();
        icon_tx_ = std::move(itx);
        icon_rx_.emplace(std::move(irx));
        auto [mtx, mrx] = channel<MenuEvent>();
        menu_tx_ = std::move(mtx);
        menu_rx_.emplace(std::move(mrx));
    }
    ~SniTray() override {
        stop();
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    Status start() {
        if (wake_fd_ < 0) return Error(std::string("tray thread did not start: ") + std::strerror(errno));
        static std::atomic<int> serial{0};
        bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++serial);
        auto [tx, rx] = channel<Status>();
        try {
            thread_ = spawn_named("quillmark-tray", [this, tx = std::move(tx)]() mutable { body(std::move(tx)); });
        } catch (const std::system_error& e) {
            return Error(fmt::format("tray thread did not start: {}", e.what()));
        }
        std::string why;
        auto report = platform_thread::await_start(rx, std::chrono::seconds(10), why);
        Status result = report ? std::move(*report) : Status(Error("tray thread did not start: " + why));
        if (!result) stop();
        return result;
    }

    void set_menu(std::vector<MenuItem> menu) override {
        {
            std::lock_guard lock(mu_);
            if (menu == menu_) return;
            menu_ = std::move(menu);
            ++revision_;
            menu_dirty_ = true;
        }
        poke();
    }
    void set_icon(Icon icon) override {
        {
            std::lock_guard lock(mu_);
            icon_ = std::move(icon);
            icon_dirty_ = true;
        }
        poke();
    }
    Receiver<IconEvent> take_icon_events() override { return take(icon_rx_); }
    Receiver<MenuEvent> take_menu_events() override { return take(menu_rx_); }

private:
    template <class T>
    Receiver<T> take(std::optional<Receiver<T>>& slot) {
        std::lock_guard lock(mu_);
        if (slot) {
            Receiver<T> r = std::move(*slot);
            slot.reset();
            return r;
        }
        auto [tx, rx] = channel<T>();
        return std::move(rx);
    }

    void poke() {
        const std::uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) != sizeof one) {
            // A full counter still wakes the thread.
        }
    }

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        poke();
        thread_.join();
    }

    // ---- On the tray thread ----

    Status connect() {
        // The address is read at each start (libdbus would keep the first one for the process).
        conn_ = QM_TRY(dbus::session_bus());
        DBusConnection* c = conn_.get();
        dbus::ErrorBox err;
        if (!dbus_bus_name_has_owner(c, kWatcher, &err.e))
            return Error("no tray host: " + err.text("no StatusNotifierWatcher on the session bus"));
        const int r = dbus_bus_request_name(c, bus_name_.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err.e);
        if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return Error(fmt::format("cannot own {}: {}", bus_name_, err.text("name taken")));
        static const DBusObjectPathVTable item_vtable{nullptr, &SniTray::on_item, nullptr, nullptr, nullptr, nullptr};
        static const DBusObjectPathVTable menu_vtable{nullptr, &SniTray::on_menu, nullptr, nullptr, nullptr, nullptr};
        dbus_connection_register_object_path(c, kItemPath, &item_vtable, this);
        dbus_connection_register_object_path(c, kMenuPath, &menu_vtable, this);
        dbus_bus_add_match(c,
                           "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                           nullptr);
        dbus_connection_add_filter(c, &SniTray::on_signal, this, nullptr);
        return register_with_watcher();
    }

    Status register_with_watcher() {
        dbus::Message m(dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem"));
        const char* name = bus_name_.c_str();
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        QM_TRY_CTX(dbus::call(conn_.get(), m.get(), kCallTimeoutMs), "no tray host");
        return ok();
    }

    void body(Sender<Status> report) {
        Status st = connect();
        if (!st) {
            disconnect();
            report.send(std::move(st));
            return;
        }
        report.send(ok());
        while (serve_connection()) {
            // The bus dropped the connection (or went away and came back): the icon is gone from
            // the host until it is registered again on a new one.
            disconnect();
            if (!reconnect()) break;
        }
        disconnect();
    }

    bool quitting() {
        std::lock_guard lock(mu_);
        return quit_;
    }

    // Tries a new connection at growing intervals until one registers or the owner stops the
    // icon (false).
    bool reconnect() {
        int delay_ms = kReconnectFirstMs;
        for (bool first = true;; first = false) {
            pollfd wake{wake_fd_, POLLIN, 0};
            if (poll(&wake, 1, delay_ms) > 0) {
                std::uint64_t n;
                while (read(wake_fd_, &n, sizeof n) == sizeof n) {
                }
            }
            if (quitting()) return false;
            if (Status st = connect(); st) {
                log::info(kTarget, "tray icon: registered again on the session bus");
                reregister_ = false;
                return true;
            } else if (first) {
                log::warn(kTarget, "tray icon: cannot register again yet, retrying: {}", st.error().to_string());
            }
            disconnect();
            delay_ms = std::min(delay_ms * 2, kReconnectMaxMs);
        }
    }

    // Serves the host's calls and the owner's changes on the current connection: false when the
    // owner stops the icon, true when the connection is lost.
    bool serve_connection() {
        pollfd fds[2] = {{dbus::unix_fd(conn_.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            dbus::dispatch_all(conn_.get());
            bool quit, menu_dirty, icon_dirty;
            std::uint32_t revision;
            {
                std::lock_guard lock(mu_);
                quit = quit_;
                menu_dirty = std::exchange(menu_dirty_, false);
                icon_dirty = std::exchange(icon_dirty_, false);
                revision = revision_;
            }
            if (quit) return false;
            if (icon_dirty) emit(kItemPath, kItemIface, "NewIcon", [](DBusMessageIter*) {});
            if (menu_dirty)
                emit(kMenuPath, kMenuIface, "LayoutUpdated", [&](DBusMessageIter* it) {
                    dbus_uint32_t rev = revision;
                    dbus_int32_t parent = 0;
                    dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &rev);
                    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &parent);
                });
            dbus_connection_flush(conn_.get());
            int timeout = -1;
            if (reregister_) {
                // A new watcher owns its name a moment before it serves its object: try again for
                // a few seconds.
                if (auto r = register_with_watcher(); r) {
                    reregister_ = false;
                } else if (++reregister_tries_ >= kRegisterTries) {
                    reregister_ = false;
                    log::warn(kTarget, "tray icon: registering with the new tray host failed: {}",
                              r.error().to_string());
                } else {
                    timeout = kRegisterRetryMs;
                }
            }
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
                log::warn(kTarget, "tray thread: poll failed: {}", std::strerror(errno));
                return false;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t n;
                while (read(wake_fd_, &n, sizeof n) == sizeof n) {
                }
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!dbus_connection_read_write(conn_.get(), 0) || !dbus_connection_get_is_connected(conn_.get())) {
                    log::warn(kTarget, "tray icon: the session bus dropped the connection; connecting again");
                    return true;
                }
            }
        }
    }

    void disconnect() { conn_.reset(); }

    void emit(const char* path, const char* iface, const char* name, const dbus::Fill& args) {
        dbus::send_signal(conn_.get(), path, iface, name, args);
    }
    void reply(DBusMessage* call, const dbus::Fill& fill) { dbus::send_reply(conn_.get(), call, fill); }
    void reply_error(DBusMessage* call, const char* name, const std::string& text) {
        dbus::send_error(conn_.get(), call, name, text);
    }

    // -- The item --

    bool item_property(DBusMessageIter* it, std::string_view name) {
        std::lock_guard lock(mu_);
        if (name == "Category") variant_string(it, "ApplicationStatus");
        else if (name == "Id") variant_string(it, "quillmark");
        else if (name == "Title") variant_string(it, tooltip_);
        else if (name == "Status") variant_string(it, "Active");
        else if (name == "WindowId") variant_int(it, 0);
        else if (name == "IconName") variant_string(it, icon_.name);
        else if (name == "IconPixmap") variant(it, "a(iiay)", [&](DBusMessageIter* v) { put_pixmaps(v, icon_.images); });
        else if (name == "ToolTip")
            variant(it, "(sa(iiay)ss)", [&](DBusMessageIter* v) {
                container(v, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                    put_string(s, "");
                    put_pixmaps(s, {});
                    put_string(s, tooltip_);
                    put_string(s, "");
                });
            });
        else if (name == "ItemIsMenu") variant_bool(it, false);
        else if (name == "Menu")
            variant(it, "o", [](DBusMessageIter* v) {
                const char* p = kMenuPath;
                dbus_message_iter_append_basic(v, DBUS_TYPE_OBJECT_PATH, &p);
            });
        else return false;
        return true;
    }

    static constexpr const char* kItemProperties[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                                      "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"};

    static DBusHandlerResult on_item(DBusConnection*, DBusMessage* m, void* self) {
        return static_cast<SniTray*>(self)->handle_item(m);
    }

    // Answers the standard interfaces of an object, then hands its own methods to `methods`.
    template <std::size_t N, class Props, class Methods>
    DBusHandlerResult serve(DBusMessage* m, const char* xml, const char* own_iface, const char* const (&names)[N],
                            Props&& props, Methods&& methods) {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const std::string_view iface = dbus_message_get_interface(m) ? dbus_message_get_interface(m) : "";
        const std::string_view member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";
        if (iface == kIntrospect && member == "Introspect") {
            reply(m, [xml](DBusMessageIter* it) { put_string(it, introspection(xml)); });
        } else if (iface == kProps) {
            properties(m, member, own_iface, names, props);
        } else if (!methods(m, member)) {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    static constexpr Signature kItemSignatures[] = {
        {"Activate", "ii"}, {"SecondaryActivate", "ii"}, {"ContextMenu", "ii"}, {"Scroll", "is"}};

    // True when the call's arguments are not of `signature`: it has had its error.
    bool refused(DBusMessage* m, std::string_view member, const char* signature) {
        if (dbus_message_has_signature(m, signature)) return false;
        reply_error(m, DBUS_ERROR_INVALID_ARGS, fmt::format("{} takes ({})", member, signature));
        return true;
    }

    DBusHandlerResult handle_item(DBusMessage* m) {
        return serve(
            m, kItemXml, kItemIface, kItemProperties,
            [this](DBusMessageIter* it, std::string_view n) { return item_property(it, n); },
            [this](DBusMessage* call, std::string_view member) {
                const char* signature = signature_of(kItemSignatures, member);
                if (!signature) return false;
                if (refused(call, member, signature)) return true;
                if (member == "Activate") {
                    for (const IconEvent& e : activation_.on_activate(ActivationFilter::Clock::now()))
                        icon_tx_.send(e);
                }
                reply(call, [](DBusMessageIter*) {});
                return true;
            });
    }

    template <std::size_t N, class Writer>
    void properties(DBusMessage* m, std::string_view member, const char* own_iface, const char* const (&names)[N],
                    Writer&& write) {
        DBusMessageIter in;
        dbus_message_iter_init(m, &in);
        std::string iface, name;
        read_string(&in, iface);
        if (member == "Get" && read_string(&in, name)) {
            DBusMessage* r = dbus_message_new_method_return(m);
            DBusMessageIter it;
            dbus_message_iter_init_append(r, &it);
            if (iface == own_iface && write(&it, name)) {
                dbus_connection_send(conn_.get(), r, nullptr);
                dbus_message_unref(r);
            } else {
                dbus_message_unref(r);
                reply_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no property " + name);
            }
        } else if (member == "GetAll") {
            reply(m, [&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
                    if (iface != own_iface) return;
                    for (const char* n : names) dict_entry(dict, n, [&](DBusMessageIter* e) { write(e, n); });
                });
            });
        } else {
            reply_error(m, DBUS_ERROR_UNKNOWN_METHOD, "properties are read only");
        }
    }

    // -- The menu --

    // The properties of one item, all of them or those named in `wanted`.
    void item_props(DBusMessageIter* it, const FlatMenu& flat, int id, const std::vector<std::string>& wanted) {
        auto want = [&](std::string_view n) {
            return wanted.empty() || std::find(wanted.begin(), wanted.end(), n) != wanted.end();
        };
        container(it, DBUS_TYPE_ARRAY, "{sv}", [&](DBusMessageIter* dict) {
            const MenuItem* item = flat.items[std::size_t(id)];
            if (!item) {
                if (want("children-display")) dict_entry(dict, "children-display", [](auto* e) { variant_string(e, "submenu"); });
                return;
            }
            if (item->kind == MenuItem::Kind::Separator) {
                if (want("type")) dict_entry(dict, "type", [](auto* e) { variant_string(e, "separator"); });
                return;
            }
            if (want("label")) dict_entry(dict, "label", [&](auto* e) { variant_string(e, dbusmenu_label(item->label)); });
            if (want("enabled")) dict_entry(dict, "enabled", [&](auto* e) { variant_bool(e, item->enabled); });
            if (!item->shortcut.empty() && want("shortcut"))
                dict_entry(dict, "shortcut", [&](auto* e) { variant_shortcut(e, item->shortcut); });
            if (item->kind == MenuItem::Kind::Submenu && want("children-display"))
                dict_entry(dict, "children-display", [](auto* e) { variant_string(e, "submenu"); });
        });
    }

    void layout(DBusMessageIter* it, const FlatMenu& flat, int id, int depth, const std::vector<std::string>& wanted) {
        container(it, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
            dbus_int32_t i = id;
            dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &i);
            item_props(s, flat, id, wanted);
            container(s, DBUS_TYPE_ARRAY, "v", [&](DBusMessageIter* kids) {
                if (depth == 0) return;
                for (int child : flat.children[std::size_t(id)])
                    variant(kids, "(ia{sv}av)",
                            [&](DBusMessageIter* v) { layout(v, flat, child, depth < 0 ? -1 : depth - 1, wanted); });
            });
        });
    }

    void menu_event(const FlatMenu& flat, int id, std::string_view event_id) {
        if (event_id != "clicked" || !flat.has(id) || id == 0) return;
        const MenuItem* item = flat.items[std::size_t(id)];
        if (item->kind != MenuItem::Kind::Normal || !item->enabled || item->id.empty()) return;
        menu_tx_.send(MenuEvent{item->id});
    }

    static constexpr const char* kMenuProperties[] = {"Version", "TextDirection", "Status", "IconThemePath"};

    static DBusHandlerResult on_menu(DBusConnection*, DBusMessage* m, void* self) {
        return static_cast<SniTray*>(self)->handle_menu(m);
    }

    DBusHandlerResult handle_menu(DBusMessage* m) {
        return serve(
            m, kMenuXml, kMenuIface, kMenuProperties,
            [](DBusMessageIter* it, std::string_view n) {
                if (n == "Version") variant_uint(it, 3);
                else if (n == "TextDirection") variant_string(it, "ltr");
                else if (n == "Status") variant_string(it, "normal");
                else if (n == "IconThemePath")
                    variant(it, "as", [](DBusMessageIter* v) { container(v, DBUS_TYPE_ARRAY, "s", [](auto*) {}); });
                else return false;
                return true;
            },
            [this](DBusMessage* call, std::string_view member) { return menu_method(call, member); });
    }

    // The argument types of each menu method.
    static constexpr Signature kMenuSignatures[] = {
        {"GetLayout", "iias"}, {"GetGroupProperties", "aias"}, {"GetProperty", "is"},      {"Event", "isvu"},
        {"EventGroup", "a(isvu)"}, {"AboutToShow", "i"},      {"AboutToShowGroup", "ai"}};

    bool menu_method(DBusMessage* m, std::string_view member) {
        const char* signature = signature_of(kMenuSignatures, member);
        if (!signature) return false;
        if (refused(m, member, signature)) return true;
        auto too_many = [&](std::size_t limit, std::string_view what) {
            reply_error(m, DBUS_ERROR_LIMITS_EXCEEDED, fmt::format("{}: more than {} {}", member, limit, what));
            return true;
        };
        std::unique_lock lock(mu_);
        const FlatMenu flat(menu_);
        const std::uint32_t revision = revision_;
        DBusMessageIter in;
        dbus_message_iter_init(m, &in);
        if (member == "GetLayout") {
            dbus_int32_t parent = 0, depth = -1;
            read_int(&in, parent);
            read_int(&in, depth);
            const auto wanted = read_names(&in, kMaxNames);
            if (!wanted) return too_many(kMaxNames, "property names");
            if (!flat.has(parent)) {
                lock.unlock();
                reply_error(m, DBUS_ERROR_INVALID_ARGS, fmt::format("no menu item {}", parent));
                return true;
            }
            reply(m, [&](DBusMessageIter* it) {
                dbus_uint32_t rev = revision;
                dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &rev);
                layout(it, flat, parent, depth, *wanted);
            });
        } else if (member == "GetGroupProperties") {
            const auto ids = read_ids(&in, kMaxIds);
            if (!ids) return too_many(kMaxIds, "ids");
            const auto wanted = read_names(&in, kMaxNames);
            if (!wanted) return too_many(kMaxNames, "property names");
            reply(m, [&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "(ia{sv})", [&](DBusMessageIter* arr) {
                    for (dbus_int32_t id : *ids) {
                        if (!flat.has(id)) continue;
                        container(arr, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* s) {
                            dbus_message_iter_append_basic(s, DBUS_TYPE_INT32, &id);
                            item_props(s, flat, id, *wanted);
                        });
                    }
                });
            });
        } else if (member == "GetProperty") {
            dbus_int32_t id = 0;
            std::string name;
            read_int(&in, id);
            read_string(&in, name);
            if (!flat.has(id)) {
                lock.unlock();
                reply_error(m, DBUS_ERROR_INVALID_ARGS, fmt::format("no menu item {}", id));
                return true;
            }
            // The value is the one entry of the item's property map, when it has one.
            DBusMessage* r = dbus_message_new_method_return(m);
            DBusMessageIter it;
            dbus_message_iter_init_append(r, &it);
            const MenuItem* item = flat.items[std::size_t(id)];
            bool found = true;
            if (name == "label" && item && item->kind != MenuItem::Kind::Separator) variant_string(&it, dbusmenu_label(item->label));
            else if (name == "enabled" && item && item->kind != MenuItem::Kind::Separator) variant_bool(&it, item->enabled);
            else if (name == "shortcut" && item && !item->shortcut.empty()) variant_shortcut(&it, item->shortcut);
            else if (name == "type" && item && item->kind == MenuItem::Kind::Separator) variant_string(&it, "separator");
            else if (name == "children-display" && (!item || item->kind == MenuItem::Kind::Submenu)) variant_string(&it, "submenu");
            else found = false;
            lock.unlock();
            if (found) dbus_connection_send(conn_.get(), r, nullptr);
            else reply_error(m, DBUS_ERROR_INVALID_ARGS, "no property " + name);
            dbus_message_unref(r);
        } else if (member == "Event") {
            dbus_int32_t id = 0;
            std::string event_id;
            read_int(&in, id);
            read_string(&in, event_id);
            menu_event(flat, id, event_id);
            reply(m, [](DBusMessageIter*) {});
        } else if (member == "EventGroup") {
            std::vector<dbus_int32_t> unknown;
            DBusMessageIter arr;
            dbus_message_iter_recurse(&in, &arr);
            if (std::size_t(dbus_message_iter_get_element_count(&in)) > kMaxIds) return too_many(kMaxIds, "events");
            {
                for (; dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&arr)) {
                    DBusMessageIter s;
                    dbus_message_iter_recurse(&arr, &s);
                    dbus_int32_t id = 0;
                    std::string event_id;
                    read_int(&s, id);
                    read_string(&s, event_id);
                    if (!flat.has(id)) unknown.push_back(id);
                    else menu_event(flat, id, event_id);
                }
            }
            reply(m, [&](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "i", [&](DBusMessageIter* a) {
                    for (dbus_int32_t id : unknown) dbus_message_iter_append_basic(a, DBUS_TYPE_INT32, &id);
                });
            });
        } else if (member == "AboutToShow") {
            reply(m, [](DBusMessageIter* it) {
                dbus_bool_t no = FALSE;
                dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &no);
            });
        } else if (member == "AboutToShowGroup") {
            if (!read_ids(&in, kMaxIds)) return too_many(kMaxIds, "ids");
            reply(m, [](DBusMessageIter* it) {
                container(it, DBUS_TYPE_ARRAY, "i", [](auto*) {});
                container(it, DBUS_TYPE_ARRAY, "i", [](auto*) {});
            });
        } else {
            return false;
        }
        return true;
    }

    // -- The watcher's owner --

    static DBusHandlerResult on_signal(DBusConnection*, DBusMessage* m, void* self) {
        if (!dbus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                                  &new_owner, DBUS_TYPE_INVALID) &&
            std::string_view(name) == kWatcher && new_owner && *new_owner)
        {
            static_cast<SniTray*>(self)->reregister_ = true;
            static_cast<SniTray*>(self)->reregister_tries_ = 0;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    int wake_fd_;
    std::thread thread_;
    std::mutex mu_;
    std::vector<MenuItem> menu_;
    Icon icon_;
    std::string tooltip_;
    std::uint32_t revision_ = 1;
    bool menu_dirty_ = false, icon_dirty_ = false, quit_ = false;
    Sender<IconEvent> icon_tx_;
    std::optional<Receiver<IconEvent>> icon_rx_;
    Sender<MenuEvent> menu_tx_;
    std::optional<Receiver<MenuEvent>> menu_rx_;
    std::string bus_name_;
    // Tray thread only:
    dbus::Connection conn_;
    ActivationFilter activation_;
    bool reregister_ = false;
    int reregister_tries_ = 0;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayOptions options) {
    auto tray = std::make_unique<SniTray>(std::move(options));
    if (auto st = tray->start(); !st) return std::move(st).error();
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace qm::tray_icon
