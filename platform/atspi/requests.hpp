// The answers to the requests of accessibility clients, apart from the connection they arrive
// on: the bus thread hands each method call here with the application as it stands, and sends
// what comes back. Internal to the AT-SPI module (and its fuzz target).
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/atspi/atspi.hpp"
#include "platform/atspi/marshal.hpp"
#include "platform/dbus/dbus.hpp"

namespace qm::atspi {

inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kPrefix = "/org/a11y/atspi/accessible";
inline constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// The application as the requests see it.
struct Application {
    std::string app_name;  // the application's accessible name
    std::string bus_name;  // our unique name on the accessibility bus
    Ref desktop;           // the registry's root we are embedded in
    int32_t app_id = 0;    // the number the registry gave us (it sets it through Properties.Set)
    std::vector<std::shared_ptr<Adapter>> windows;  // in the order they were added

    Ref ref(uint64_t window, uint64_t node) const { return Ref{bus_name, object_path(window, node)}; }
    Ref root_ref() const { return Ref{bus_name, kRootPath}; }
    Ref null_ref() const { return Ref{bus_name, "/org/a11y/atspi/null"}; }
    // The window's adapter and its index among the windows; null when it is not one of ours.
    std::shared_ptr<Adapter> find(uint64_t window, int32_t* index = nullptr) const;
};

// The reply to the method call `msg` (an error for an object or method we do not have); null
// for a message that is no method call. A request about a window touches its adapter, and
// DoAction and GrabFocus on a node go to the window's action handler.
dbus::Message answer_request(DBusMessage* msg, Application& app);

}  // namespace qm::atspi
