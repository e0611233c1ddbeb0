// Cameras through V4L2 (libv4l2, which also converts the camera's own formats): the capture
// devices /dev/video* in device-number order, their frame sizes, and frames as BGR24. A
// `V4l2Device` is the seam the recorder reads through; tests put file-backed cameras behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace qm::v4l2 {

// One native format of a camera: a frame size with its pixel format (a V4L2 fourcc).
struct V4l2Format {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;
    bool operator==(const V4l2Format&) const = default;
};

enum class ReadStatus { Frame, Timeout, End };

class V4l2Device {
public:
    virtual ~V4l2Device() = default;
    // The camera's name (the driver's `card`).
    virtual std::string name() const = 0;
    // The native formats with their discrete frame sizes, in the driver's order.
    virtual Result<std::vector<V4l2Format>> formats() = 0;
    // Makes a native format current.
    virtual Status set_format(const V4l2Format& format) = 0;
    // Asks for BGR24 frames from now on; gives the frame size they will have (0 x 0 when the
    // camera reports none).
    virtual Result<std::pair<uint32_t, uint32_t>> start_bgr24() = 0;
    // Waits up to `timeout` for the next frame: width x height x 3 bytes into `bgr`.
    virtual Result<ReadStatus> read(std::vector<uint8_t>& bgr, std::chrono::milliseconds timeout) = 0;
};

// The video capture devices, opened, in device-number order.
Result<std::vector<std::unique_ptr<V4l2Device>>> open_devices();

}  // namespace qm::v4l2
