// Monitors, their scale and colour state, always read afresh from the X server (XRandR monitors,
// the EWMH work area and Xft.dpi). Coordinates are physical pixels of the virtual desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm::monitors {

struct Monitor {
    std::string name;     // the RandR monitor name ("DP-1", "screen")
    uint64_t handle = 0;  // the monitor's name atom; stable while the monitor exists
    PxRect rect;
    PxRect work;          // rect less the panels (the EWMH work area within it)
    float scale = 1.0f;   // DPI / 96, at least 1
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct HdrState {
    std::string name;
    float sdr_white_nits = 80.0f;
    bool hdr = false;
};

std::vector<Monitor> list_monitors();
std::optional<Monitor> monitor_at(int32_t x, int32_t y);
PxRect virtual_desktop_rect();
std::optional<PxRect> union_padded_clipped(std::span<const PxRect> rects, PxRect bounds, int32_t padding,
                                           std::span<const PxRect> monitors);

// X11 has no HDR outputs: every monitor reports SDR at 80 nits.
std::vector<HdrState> query_hdr_states();
HdrState hdr_state_for_device(std::string_view name);
HdrState hdr_state_for_monitor(uint64_t handle);

// The pure steps behind the calls above, for the layers that already hold a list.
void sort_monitors(std::vector<Monitor>& list);
PxRect fold_virtual_rect(const std::vector<Monitor>& list, PxRect no_monitor_fallback);
std::optional<Monitor> find_monitor_at(const std::vector<Monitor>& list, int32_t x, int32_t y);
HdrState find_hdr_state(const std::vector<HdrState>& states, std::string_view name);
bool contains(const PxRect& r, int32_t x, int32_t y);
// Equal ignoring ASCII case.
bool eq_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace qm::monitors

namespace qm::dpi {
// The process is always in physical pixels on X11; kept so start-up reads as on every platform.
void enable_per_monitor_v2();
}  // namespace qm::dpi
