// Our own windows kept out of still captures on a desktop that cannot leave a window out of a
// screen read: while a capture reads the screen, the windows that asked for it are taken off the
// screen (their drawing shape emptied, so that place, stacking and focus stay untouched) and the
// screen is read once what they covered has been repainted; then each gets its shape back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm::window_util {

// Records what a window of ours asked for: `wanted` follows the hide-from-captures setting
// (read at capture time), `always` holds whatever the setting says; both false forgets it.
void remember_capture_exclusion(uint64_t window, bool wanted, bool always);

class CaptureCloak {
public:
    // Takes our covered windows that are on screen and overlap `area` (the rectangle about to be
    // read) off the screen; returns once the server has done so.
    explicit CaptureCloak(PxRect area);
    // Gives them their shapes back, without waiting for the server to have done so.
    ~CaptureCloak();
    CaptureCloak(const CaptureCloak&) = delete;
    CaptureCloak& operator=(const CaptureCloak&) = delete;

    // The screen rectangles of the windows taken off, empty when none was.
    const std::vector<PxRect>& areas() const;
    // One round trip to the server: what it was sent before, by any client, has been handled.
    void round_trip() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::window_util
