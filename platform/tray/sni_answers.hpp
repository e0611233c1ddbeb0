// The answers of the tray's two objects on the session bus, apart from the connection the calls
// arrive on: the StatusNotifierItem at /StatusNotifierItem and its dbusmenu at /MenuBar. Each
// takes a method call and what the item shows, and gives the reply together with what the call
// asks of the program. Every answer stays far below the bus's message limits whatever a client
// asks: ids are taken once, lists are bounded, and a call past a bound gets an error reply.
// Internal to the tray module (and its fuzz target).
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbus/dbus.hpp"
#include "platform/tray/tray.hpp"

namespace qm::tray_icon {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// The most ids (or events) one menu call may name, and the most property names.
inline constexpr std::size_t kMaxIds = 1024;
inline constexpr std::size_t kMaxNames = 64;

// What the item shows, as the tray thread holds it under its lock.
struct Shown {
    const std::vector<MenuItem>& menu;
    const Icon& icon;
    const std::string& tooltip;
    std::uint32_t revision = 1;
};

// The reply to one call and what the call asks of the program.
struct Answer {
    dbus::Message reply;  // null: the call is for no method of the object (left to libdbus)
    bool activated = false;          // the host activated the item (Activate)
    std::vector<MenuEvent> clicked;  // the enabled menu items clicked, in order
};

Answer answer_item_call(DBusMessage* call, const Shown& shown);
Answer answer_menu_call(DBusMessage* call, const Shown& shown);

}  // namespace qm::tray_icon
