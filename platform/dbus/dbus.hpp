// The libdbus plumbing the desktop facilities share: connections and messages that free
// themselves, the session and system buses, calls that wait for their reply, replies, errors and
// signals, a connection's part of a poll loop, and logind's inhibitor locks.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::dbus {

struct ConnectionCloser {
    void operator()(DBusConnection* c) const;
};
// A private connection: closed and released with its owner.
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError freed with its owner.
struct ErrorBox {
    DBusError e;
    ErrorBox() { dbus_error_init(&e); }
    ~ErrorBox() { dbus_error_free(&e); }
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;
    bool set() const { return dbus_error_is_set(&e); }
    // "name: message" when set, else `fallback`.
    std::string text(std::string_view fallback = "unknown D-Bus error") const;
};

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus socket in
// XDG_RUNTIME_DIR. Never starts a bus of its own. Nothing when there is none.
std::optional<std::string> session_address();

// A private connection to the bus at `address`, registered with it. A connection that loses its
// bus never ends the process.
Result<Connection> open(const std::string& address);
// The session bus (session_address); an error that starts "no session bus" when there is none
// or it cannot be reached.
Result<Connection> session_bus();
// A private connection to the system bus.
Result<Connection> system_bus();

// Sends `call` and waits at most `timeout_ms` for the reply; the error's text otherwise.
Result<Message> call(DBusConnection* conn, DBusMessage* call, int timeout_ms);

using Fill = std::function<void(DBusMessageIter*)>;
// The method return of `call` with the arguments `fill` appends, to be sent by the caller.
Message method_return(DBusMessage* call, const Fill& fill);
// The error `name` in answer to `call`, to be sent by the caller.
Message error_reply(DBusMessage* call, const char* name, const std::string& text);
// The method return of `call` with the arguments `fill` appends, sent.
void send_reply(DBusConnection* conn, DBusMessage* call, const Fill& fill);
void send_error(DBusConnection* conn, DBusMessage* call, const char* name, const std::string& text);
// The signal `iface`.`member` of the object at `path` with the arguments `fill` appends, sent.
void send_signal(DBusConnection* conn, const char* path, const char* iface, const char* member, const Fill& fill);

// Runs the handlers of every message read so far.
void dispatch_all(DBusConnection* conn);
// The socket to poll for the connection's input; -1 when it has none.
int unix_fd(DBusConnection* conn);

// logind's Inhibit(what, who, why, mode) on the system bus `conn`: the lock's descriptor, held
// until closed.
Result<int> logind_inhibit(DBusConnection* conn, const char* what, const char* who, const char* why, const char* mode);

}  // namespace qm::dbus
