// The private session bus of service tests.
#include "platform/testing/session_bus.hpp"

#include <dbus/dbus.h>

#include <chrono>
#include <thread>

namespace qm::testing {

PrivateSessionBus::PrivateSessionBus() {
    process::SpawnOptions o;
    o.program = "/usr/bin/dbus-daemon";
    o.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    o.stdout_path = dir_ / "address";
    o.stderr_path = dir_ / "daemon.log";
    child_ = std::move(process::spawn(o).value());
    // At most 500 polls of 10 ms; the loop ends early once an address is in.
    for (int i = 0; i < 500 && address_.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string a = read_file(dir_ / "address");
        // A newline marks the address as fully written; a partial line is left for the next poll.
        if (a.find('\n') != std::string::npos) address_ = a.substr(0, a.find('\n'));
    }
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() {
    // The thread reads `address_` and `stop_`, so it has to be joined before the members are
    // destroyed.
    stop_ = true;
    if (service_.joinable()) service_.join();
}

// Call at most once per object: assigning over a joinable `std::thread` terminates the process.
void PrivateSessionBus::serve(std::vector<std::string> names, Answer answer) {
    std::atomic<bool> ready = false;
    // Capturing the local `ready` by reference works because `serve` returns only after the
    // thread's last use of it.
    service_ = std::thread([this, &ready, names = std::move(names), answer = std::move(answer)] {
        DBusError err;
        dbus_error_init(&err);
        DBusConnection* c = dbus_connection_open_private(address_.c_str(), &err);
        if (c) {
            dbus_bus_register(c, &err);
            for (const auto& n : names) dbus_bus_request_name(c, n.c_str(), 0, &err);
        }
        // Set even when the connection failed, or `serve` would wait forever.
        ready = true;
        while (c && !stop_) {
            // Blocks for at most 20 ms, so a quiet bus still lets the loop notice `stop_`.
            dbus_connection_read_write(c, 20);
            while (DBusMessage* m = dbus_connection_pop_message(c)) {
                if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    if (DBusMessage* reply = answer(m)) {
                        dbus_connection_send(c, reply, nullptr);
                        dbus_connection_flush(c);
                        // Sending took its own reference; this drops the one `answer` handed over.
                        dbus_message_unref(reply);
                    }
                }
                dbus_message_unref(m);
            }
        }
        if (c) {
            // libdbus requires a private connection to be closed before its last reference goes.
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
        dbus_error_free(&err);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace qm::testing
