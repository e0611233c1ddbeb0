// The webcam reader of a recording: the thread "record-webcam" reads the chosen camera and
// keeps only its newest frame in the shared slot that the webcam bubble draws from.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.hpp"
#include "platform/webcam/webcam.hpp"
#include "record/webcam_frame.hpp"

namespace qm::webcam {

// The running reader; dropping it stops the thread (waiting at most 2 s).
struct WebcamReader {
    std::shared_ptr<std::atomic<bool>> stop;
    std::optional<std::thread> thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set when the thread is done

    WebcamReader() = default;
    WebcamReader(WebcamReader&& o) noexcept;
    WebcamReader& operator=(WebcamReader&&) noexcept;
    ~WebcamReader();
};

// The names of the cameras, in device order; empty when there are none or they cannot be read.
std::vector<std::string> list_webcams();
// The cameras, opened.
Result<std::vector<std::unique_ptr<v4l2::V4l2Device>>> enumerate_devices();

// Starts the reader on the camera named `device` (none: the first) and waits up to 15 s for it
// to start.
Result<WebcamReader> spawn_reader(std::optional<std::string> device, FrameSlot slot);
// Tells the thread to stop and waits for it at most 2 s. A second call does nothing.
void stop_reader(WebcamReader& reader);

// The native format to read: the narrowest at least 640 wide (the first of equals), or none.
std::optional<std::size_t> choose_format(const std::vector<v4l2::V4l2Format>& formats);
// BGR24 rows widened to BGRA with alpha 255; an error when the bytes do not fit the size.
Result<std::vector<uint8_t>> copy_frame_bytes(const std::vector<uint8_t>& bgr, uint32_t width, uint32_t height);

namespace testing {
// Replaces the system's cameras (none: the V4L2 devices).
void set_devices(std::function<std::vector<std::unique_ptr<v4l2::V4l2Device>>()> make);
}  // namespace testing

}  // namespace qm::webcam
