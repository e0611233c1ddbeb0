// A camera made of a picture or video file, for tests and `qmtool record --webcam-file`: it
// offers a given list of native formats and serves the file's frames (decoded with FFmpeg,
// scaled to the current format's size) at about 30 a second, then ends, or starts over when
// it loops.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/webcam/webcam.hpp"

namespace qm::webcam {

class FileCamera final : public v4l2::V4l2Device {
public:
    FileCamera(std::string name, std::filesystem::path file, std::vector<v4l2::V4l2Format> formats, bool loop);
    ~FileCamera() override;

    std::string name() const override { return name_; }
    Result<std::vector<v4l2::V4l2Format>> formats() override { return formats_; }
    Status set_format(const v4l2::V4l2Format& format) override;
    Result<std::pair<uint32_t, uint32_t>> start_bgr24() override;
    Result<v4l2::ReadStatus> read(std::vector<uint8_t>& bgr, std::chrono::milliseconds timeout) override;

    // The format made current last (none set: the first offered, else 640 x 480).
    const v4l2::V4l2Format& current() const { return current_; }
    // Frames served so far.
    uint64_t served() const { return served_; }

private:
    struct Decoder;
    std::string name_;
    std::filesystem::path file_;
    std::vector<v4l2::V4l2Format> formats_;
    bool loop_;
    v4l2::V4l2Format current_;
    std::unique_ptr<Decoder> dec_;
    uint64_t served_ = 0;
};

}  // namespace qm::webcam
