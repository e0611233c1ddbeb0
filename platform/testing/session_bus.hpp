// A private D-Bus session bus for service tests: a dbus-daemon of the test's own, whose address
// DBUS_SESSION_BUS_ADDRESS names while the object lives. Services of the test connect to it
// with `address()`.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"

struct DBusMessage;

namespace qm::testing {

class PrivateSessionBus {
public:
    // Answers one method call: a reply made for the call (sent and released by the service),
    // or null for no reply.
    using Answer = std::function<::DBusMessage*(::DBusMessage* call)>;

    PrivateSessionBus();
    ~PrivateSessionBus();
    // Starts a service thread that owns `names` and answers every method call with `answer`;
    // returns once the names are taken.
    void serve(std::vector<std::string> names, Answer answer);
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not report an address within 5 s.
    const std::string& address() const { return address_; }
    bool ok() const { return !address_.empty(); }

private:
    TempDir dir_;
    process::Child child_;
    std::string address_;
    std::optional<ScopedEnv> env_;
    std::thread service_;
    std::atomic<bool> stop_ = false;
};

}  // namespace qm::testing
