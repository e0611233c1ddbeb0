// For tests: logind played on a private bus. It owns the name, answers GetSessionByPID and
// Inhibit (handing out delay locks it can tell are still held), and emits signals on demand.
#pragma once

#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qm::testing {

// Two threads use the connection: the caller's, through emit(), and thread_, which runs serve() to
// answer calls. Each lock is a pipe whose write end goes to the caller of Inhibit while the read
// end stays in locks_, guarded by mu_.
class FakeLogind {
public:
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

    explicit FakeLogind(const std::string& address) {
        dbus_threads_init_default();
        // A private connection is this object's own, so the destructor may close it; libdbus
        // forbids that for shared ones.
        conn_ = dbus_connection_open_private(address.c_str(), nullptr);
        if (!conn_ || !dbus_bus_register(conn_, nullptr)) throw std::runtime_error("cannot reach the test bus");
        dbus_bus_request_name(conn_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
        // Started last, when conn_ is set and the name has been requested.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeLogind() {
        stop_ = true;
        // The join comes first because serve() uses conn_ and locks_ until it returns.
        thread_.join();
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
        for (int fd : locks_) close(fd);
    }

    void emit(const char* path, const char* iface, const char* member, std::optional<bool> arg = std::nullopt) {
        DBusMessage* m = dbus_message_new_signal(path, iface, member);
        if (arg) {
            // libdbus reads a 32-bit dbus_bool_t through the pointer, so the address of a one-byte
            // bool would not do.
            dbus_bool_t v = *arg;
            dbus_message_append_args(m, DBUS_TYPE_BOOLEAN, &v, DBUS_TYPE_INVALID);
        }
        dbus_connection_send(conn_, m, nullptr);
        dbus_connection_flush(conn_);
        dbus_message_unref(m);
    }

    // The number of delay locks handed out, and whether the latest is still held by the watcher.
    int locks_given() {
        std::lock_guard l(mu_);
        return int(locks_.size());
    }
    bool latest_lock_held() {
        std::lock_guard l(mu_);
        if (locks_.empty()) return false;
        pollfd p{locks_.back(), POLLIN, 0};
        // With no wait, 0 means nothing happened on the pipe, so a write end is still open. Once
        // its last copy is closed, poll reports a hang-up and returns 1.
        return poll(&p, 1, 0) == 0;  // the watcher's end closed gives end-of-file
    }

private:
    void serve() {
        while (!stop_) {
            // Waits at most 20 ms, so a quiet bus cannot keep the loop from seeing stop_.
            dbus_connection_read_write(conn_, 20);
            while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                DBusMessage* reply = nullptr;
                if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSessionByPID")) {
                    reply = dbus_message_new_method_return(m);
                    const char* path = kSessionPath;
                    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
                } else if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit")) {
                    int fds[2];
                    if (pipe(fds) == 0) {
                        reply = dbus_message_new_method_return(m);
                        dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1], DBUS_TYPE_INVALID);
                        // The message holds its own duplicate; a copy left open here would make
                        // the lock look held forever.
                        close(fds[1]);
                        std::lock_guard l(mu_);
                        // Recorded before the reply is sent, so a caller that has its lock is
                        // already counted.
                        locks_.push_back(fds[0]);
                    }
                }
                if (reply) {
                    dbus_connection_send(conn_, reply, nullptr);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(m);
            }
        }
    }
    DBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    // Read ends, oldest first, kept until destruction, so the count never falls when a lock is
    // released.
    std::vector<int> locks_;
};

}  // namespace qm::testing
