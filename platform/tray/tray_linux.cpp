// The tray icon as a StatusNotifierItem: the item at /StatusNotifierItem and its menu at
// /MenuBar (com.canonical.dbusmenu, version 3), served by a thread with a private connection to
// the session bus. The item registers with org.kde.StatusNotifierWatcher, and again whenever
// the watcher's owner changes (a panel that restarts) or the bus drops the connection. What the
// objects answer is in sni_answers.cpp.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/dbus/dbus.hpp"
#include "platform/keys/start_report.hpp"
#include "platform/tray/sni_answers.hpp"
#include "platform/tray/tray.hpp"

namespace qm::tray_icon {

namespace {

// The owner's thread and the tray thread meet in the state that mu_ guards: the setters store the
// new menu or icon, raise a dirty flag and write to an eventfd. The tray thread runs body(), which
// connects, reports the outcome to start() and then alternates between serve_connection() and
// reconnect() until quit_ is set or polling fails. In serve_connection() it dispatches the host's
// calls, turns dirty flags into signals and sleeps in poll. A call passes through handle(), which
// gets the answer under the lock and sends resulting events into the two channels.
constexpr const char* kTarget = "quillmark_platform::tray";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 3000;
// The 25th failure gives up, so there are at most 24 waits of 200 ms, 4.8 s, plus the time the
// calls take.
constexpr int kRegisterTries = 25;
constexpr int kRegisterRetryMs = 200;
constexpr int kReconnectFirstMs = 100;
constexpr int kReconnectMaxMs = 5000;

class SniTray final : public TrayIcon {
public:
    // The eventfd is non-blocking because the loops that drain it read until a read fails. A
    // failed eventfd shows as -1 and is reported by start(), since a constructor cannot return a
    // Status.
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
        // The thread must be joined before the descriptor is closed, because it polls and reads
        // wake_fd_ until it ends.
        stop();
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    // Waits until the thread has registered the icon or failed. On failure, or after 10 s without
    // a report, stop() joins the thread, so the object can then be destroyed. The thread holds
    // `this`, so the object must stay at its address.
    Status start() {
        if (wake_fd_ < 0) return Error(std::string("tray thread did not start: ") + std::strerror(errno));
        static std::atomic<int> serial{0};
        // Process id and serial keep several icons of one process apart, for example
        // org.kde.StatusNotifierItem-4242-2 for the second. The name is set before the thread
        // starts and is not changed later, so the thread reads it without the lock.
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
            // An equal menu leaves the revision alone and wakes nobody; set_icon() makes no such
            // check.
            if (menu == menu_) return;
            menu_ = std::move(menu);
            ++revision_;
            menu_dirty_ = true;
        }
        // Poked after the lock is released, so the woken thread need not wait for mu_.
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
    // Moves the stored receiver out and empties the slot. A later call gets a new channel whose
    // sender dies on return, so its receiver yields nothing.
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
        // The eventfd adds up its writes, so several changes may cause a single wake-up. The dirty
        // flags tell the thread what changed.
        const std::uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) != sizeof one) {
            // A full counter still wakes the thread.
        }
    }

    // Can be called twice: start() calls it on failure and the destructor again, when the thread
    // is no longer joinable.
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
        // Checked before the name is requested, so without a tray host no item name appears on the
        // bus.
        if (!dbus_bus_name_has_owner(c, kWatcher, &err.e))
            return Error("no tray host: " + err.text("no StatusNotifierWatcher on the session bus"));
        // DO_NOT_QUEUE makes a taken name fail at once; otherwise the bus would put this
        // connection in a queue for it.
        const int r = dbus_bus_request_name(c, bus_name_.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err.e);
        if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return Error(fmt::format("cannot own {}: {}", bus_name_, err.text("name taken")));
        static const DBusObjectPathVTable item_vtable{nullptr, &SniTray::on_item, nullptr, nullptr, nullptr, nullptr};
        static const DBusObjectPathVTable menu_vtable{nullptr, &SniTray::on_menu, nullptr, nullptr, nullptr, nullptr};
        // The objects, the match and the filter are in place before the watcher hears of the item,
        // since a host may call back as soon as it does.
        dbus_connection_register_object_path(c, kItemPath, &item_vtable, this);
        dbus_connection_register_object_path(c, kMenuPath, &menu_vtable, this);
        // Without an error argument libdbus sends the match rule and does not wait for the bus's
        // reply.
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
            // The connection is dropped before the failure is reported, so nothing of it is left
            // when start() returns the error.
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
            // A poke ends the wait early. After stop() that means a prompt exit; after a setter it
            // means an earlier attempt, and the dirty flag stays set for the next
            // serve_connection().
            if (poll(&wake, 1, delay_ms) > 0) {
                std::uint64_t n;
                while (read(wake_fd_, &n, sizeof n) == sizeof n) {
                }
            }
            if (quitting()) return false;
            if (Status st = connect(); st) {
                log::info(kTarget, "tray icon: registered again on the session bus");
                reregister_ = false;
                // The warning below is logged for the first failure of an outage, not for the
                // later ones.
                return true;
            } else if (first) {
                log::warn(kTarget, "tray icon: cannot register again yet, retrying: {}", st.error().to_string());
            }
            disconnect();
            // The waits run 100, 200, 400, 800, 1600, 3200 and then 5000 ms, as 6400 is capped.
            delay_ms = std::min(delay_ms * 2, kReconnectMaxMs);
        }
    }

    // Serves the host's calls and the owner's changes on the current connection: false when the
    // owner stops the icon, true when the connection is lost.
    bool serve_connection() {
        pollfd fds[2] = {{dbus::unix_fd(conn_.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            // Dispatching comes before the flags are read and before poll: messages already queued
            // inside libdbus would not make the socket readable again.
            dbus::dispatch_all(conn_.get());
            bool quit, menu_dirty, icon_dirty;
            std::uint32_t revision;
            {
                std::lock_guard lock(mu_);
                quit = quit_;
                // Flags and revision are taken in one locked step. Several set_menu() calls since
                // the last pass give one LayoutUpdated with the newest revision, and a change made
                // after this step pokes the eventfd and is handled in the next pass.
                menu_dirty = std::exchange(menu_dirty_, false);
                icon_dirty = std::exchange(icon_dirty_, false);
                revision = revision_;
            }
            if (quit) return false;
            if (icon_dirty) emit(kItemPath, kItemIface, "NewIcon", [](DBusMessageIter*) {});
            if (menu_dirty)
                emit(kMenuPath, kMenuIface, "LayoutUpdated", [&](DBusMessageIter* it) {
                    dbus_uint32_t rev = revision;
                    // Parent 0 is the root of the menu, so the host is told that the whole layout
                    // changed.
                    dbus_int32_t parent = 0;
                    dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &rev);
                    dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &parent);
                });
            // Pushes out the signals and the replies queued by handle() before the thread may
            // sleep without a time limit.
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
                // Reads without blocking; the messages are dispatched at the top of the loop. Both
                // results are checked, as either can show the lost connection.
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

    // -- Calls from the host and other clients --

    static DBusHandlerResult on_item(DBusConnection*, DBusMessage* m, void* self) {
        return static_cast<SniTray*>(self)->handle(m, answer_item_call);
    }
    static DBusHandlerResult on_menu(DBusConnection*, DBusMessage* m, void* self) {
        return static_cast<SniTray*>(self)->handle(m, answer_menu_call);
    }

    // Both objects share this path and differ in the answer function. Events go into the channels
    // before the reply is queued, so a caller that has its reply can rely on them being there.
    DBusHandlerResult handle(DBusMessage* m, Answer (*answer)(DBusMessage*, const Shown&)) {
        Answer a;
        {
            std::lock_guard lock(mu_);
            // Made under the lock, so the answer sees a menu and a revision that belong together.
            a = answer(m, Shown{menu_, icon_, tooltip_, revision_});
        }
        if (!a.reply) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        if (a.activated)
            for (const IconEvent& e : activation_.on_activate(ActivationFilter::Clock::now())) icon_tx_.send(e);
        for (MenuEvent& e : a.clicked) menu_tx_.send(std::move(e));
        dbus_connection_send(conn_.get(), a.reply.get(), nullptr);
        return DBUS_HANDLER_RESULT_HANDLED;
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
        // The signal is left unhandled so that other handlers on the connection still see it.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    int wake_fd_;
    std::thread thread_;
    // Guards the menu, icon, tooltip, revision, flags and the two receiver slots. The senders are
    // used by the tray thread alone once it runs.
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
    // On an error start() has already joined the thread, and the tray is destroyed on return.
    if (auto st = tray->start(); !st) return std::move(st).error();
    return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace qm::tray_icon
