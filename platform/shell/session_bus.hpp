// The two questions the shell helpers ask over the D-Bus session bus: the file manager to show
// an item, and the settings portal for the accent colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace qm::system::bus {

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus socket in
// XDG_RUNTIME_DIR. Never starts a bus of its own. Nothing when there is none.
std::optional<std::string> session_address();

// org.freedesktop.FileManager1.ShowItems([uri], ""), waiting at most `timeout_ms`.
Status show_items(const std::string& uri, int timeout_ms);

// org.freedesktop.portal.Settings "org.freedesktop.appearance" "accent-color" as RGBA; nothing
// when no portal answers or the value is unset (outside 0 to 1).
std::optional<std::array<uint8_t, 4>> portal_accent(int timeout_ms);

}  // namespace qm::system::bus
