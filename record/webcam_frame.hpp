// The newest camera picture of a recording, in a slot shared by the webcam reader (which
// replaces it) and the video thread (which draws it into the webcam bubble).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qm::webcam {

struct WebcamFrame {
    std::vector<uint8_t> pixels;  // width x height x 4: blue, green, red, 255
    uint32_t width = 0;
    uint32_t height = 0;
};

struct FrameSlotData {
    std::mutex mu;
    std::optional<WebcamFrame> frame;  // empty until the first frame and after the reader ends
};
using FrameSlot = std::shared_ptr<FrameSlotData>;

}  // namespace qm::webcam
