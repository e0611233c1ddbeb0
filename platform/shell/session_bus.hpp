// The two questions the shell helpers ask over the D-Bus session bus: the file manager to show
// an item, and the settings portal for the accent colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"

namespace qm::system::bus {

// org.freedesktop.FileManager1.ShowItems([uri], ""), waiting at most `timeout_ms`.
Status show_items(const std::string& uri, int timeout_ms);

// org.freedesktop.portal.Settings "org.freedesktop.appearance" "accent-color" as RGBA; nothing
// when no portal answers or the value is unset (outside 0 to 1).
std::optional<std::array<uint8_t, 4>> portal_accent(int timeout_ms);

// A plain value of the settings portal.
using PortalValue = std::variant<bool, int64_t, uint64_t, double, std::string>;
struct PortalKey {
    const char* ns;
    const char* key;
};

// org.freedesktop.portal.Settings values over one connection, all within `timeout_ms`; an entry
// is nothing when the portal does not answer for it or its value is no plain value.
std::vector<std::optional<PortalValue>> portal_read(std::span<const PortalKey> keys, int timeout_ms);

}  // namespace qm::system::bus
