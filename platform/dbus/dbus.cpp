// The shared libdbus plumbing.
#include "platform/dbus/dbus.hpp"

#include <cstdlib>
#include <filesystem>

namespace qm::dbus {

namespace {
// Opens private bus connections and wraps the libdbus steps for calls, replies, errors and
// signals. Both ways of connecting give a connection whose loss does not end the process, and
// failures come back as text made from the libdbus error. Outgoing messages are built, filled
// through a callback and queued, so the sender's connection must still be flushed or served for
// them to leave. Incoming ones are handled by dispatch_all() after something else has read them
// from the socket.
constexpr int kInhibitTimeoutMs = 2000;
}

// libdbus requires a private connection to be closed before its last reference goes; a shared one
// must not be closed this way.
void ConnectionCloser::operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
}

std::string ErrorBox::text(std::string_view fallback) const {
    if (!set()) return std::string(fallback);
    // Either pointer may be null, which std::string cannot be built from; a missing part becomes
    // empty.
    return std::string(e.name ? e.name : "") + ": " + (e.message ? e.message : "");
}

std::optional<std::string> session_address() {
    // A variable set to the empty string counts as unset and falls through to the socket.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::error_code ec;
        const auto sock = std::filesystem::path(run) / "bus";
        // With XDG_RUNTIME_DIR=/run/user/1000 this gives "unix:path=/run/user/1000/bus". The
        // error_code overload makes a missing path a plain false instead of an exception.
        if (std::filesystem::is_socket(sock, ec)) return "unix:path=" + sock.string();
    }
    return std::nullopt;
}

Result<Connection> open(const std::string& address) {
    dbus_threads_init_default();
    ErrorBox err;
    Connection c(dbus_connection_open_private(address.c_str(), &err.e));
    if (!c) return Error(err.text("cannot connect"));
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    // Registering gives the connection its unique name, which the bus requires before it routes
    // messages. On failure, returning destroys `c` and so closes the connection.
    if (!dbus_bus_register(c.get(), &err.e)) return Error(err.text("cannot register on the bus"));
    return c;
}

Result<Connection> session_bus() {
    auto address = session_address();
    if (!address) return Error("no session bus");
    return open(*address).context("no session bus");
}

Result<Connection> system_bus() {
    dbus_threads_init_default();
    ErrorBox err;
    Connection c(dbus_bus_get_private(DBUS_BUS_SYSTEM, &err.e));
    if (!c) return Error(err.text("cannot connect to the system bus"));
    // dbus_bus_get_private turns exit-on-disconnect on, so it has to be switched off here.
    dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
    return c;
}

// An error reply from the other side also arrives as a null reply with `err` filled in. The caller
// keeps its reference to the request.
Result<Message> call(DBusConnection* conn, DBusMessage* call, int timeout_ms) {
    ErrorBox err;
    Message reply(dbus_connection_send_with_reply_and_block(conn, call, timeout_ms, &err.e));
    if (!reply) return Error(err.text("no reply"));
    return reply;
}

namespace {
// Takes over the reference to `m`. When libdbus could not create the message, `fill` is not run
// and the result is empty.
Message filled(DBusMessage* m, const Fill& fill) {
    Message out(m);
    if (!out) return out;
    DBusMessageIter it;
    dbus_message_iter_init_append(out.get(), &it);
    fill(&it);
    return out;
}
void send_filled(DBusConnection* conn, DBusMessage* m, const Fill& fill) {
    // Sending queues the message with a reference of its own, so `out` may be released right away.
    if (Message out = filled(m, fill)) dbus_connection_send(conn, out.get(), nullptr);
}
}  // namespace

Message method_return(DBusMessage* call, const Fill& fill) { return filled(dbus_message_new_method_return(call), fill); }

Message error_reply(DBusMessage* call, const char* name, const std::string& text) {
    return Message(dbus_message_new_error(call, name, text.c_str()));
}

void send_reply(DBusConnection* conn, DBusMessage* call, const Fill& fill) {
    send_filled(conn, dbus_message_new_method_return(call), fill);
}

void send_error(DBusConnection* conn, DBusMessage* call, const char* name, const std::string& text) {
    if (Message m = error_reply(call, name, text)) dbus_connection_send(conn, m.get(), nullptr);
}

void send_signal(DBusConnection* conn, const char* path, const char* iface, const char* member, const Fill& fill) {
    send_filled(conn, dbus_message_new_signal(path, iface, member), fill);
}

void dispatch_all(DBusConnection* conn) {
    // One dispatch handles at most one message, hence the loop; it does not read the socket.
    while (dbus_connection_dispatch(conn) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

// The descriptor stays the connection's property and must not be closed by the caller.
int unix_fd(DBusConnection* conn) {
    int fd = -1;
    if (conn) dbus_connection_get_unix_fd(conn, &fd);
    return fd;
}

Result<int> logind_inhibit(DBusConnection* conn, const char* what, const char* who, const char* why, const char* mode) {
    Message m(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit"));
    if (!m) return Error("out of memory");
    dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    auto reply = QM_TRY(call(conn, m.get(), kInhibitTimeoutMs));
    int fd = -1;
    // libdbus hands out a duplicate of the descriptor, so it stays open after the reply is freed
    // and the caller must close it.
    if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID))
        return Error("Inhibit: bad reply");
    return fd;
}

}  // namespace qm::dbus
