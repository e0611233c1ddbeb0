// V4L2 cameras through libv4l2: formats from VIDIOC_ENUM_FMT and VIDIOC_ENUM_FRAMESIZES, BGR24
// from libv4l2's conversion, frames by read() after poll().
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/webcam/webcam.hpp"

namespace qm::v4l2 {
namespace {

int xioctl(int fd, unsigned long req, void* arg) {
    int r;
    do r = v4l2_ioctl(fd, req, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

Error sys_error(const std::string& what) { return std::move(Error::from_errno(errno).context(what)); }

class Camera final : public V4l2Device {
public:
    Camera(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~Camera() override { v4l2_close(fd_); }

    std::string name() const override { return name_; }

    Result<std::vector<V4l2Format>> formats() override {
        std::vector<V4l2Format> out;
        for (uint32_t i = 0;; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd_, VIDIOC_ENUM_FMT, &d) != 0) break;
            for (uint32_t j = 0;; ++j) {
                v4l2_frmsizeenum s{};
                s.index = j;
                s.pixel_format = d.pixelformat;
                if (xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &s) != 0) break;
                if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                    out.push_back({s.discrete.width, s.discrete.height, d.pixelformat});
                } else {
                    out.push_back({s.stepwise.max_width, s.stepwise.max_height, d.pixelformat});
                    break;
                }
            }
        }
        return out;
    }

    Status set_format(const V4l2Format& f) override {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = f.width;
        fmt.fmt.pix.height = f.height;
        fmt.fmt.pix.pixelformat = f.fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return sys_error("VIDIOC_S_FMT");
        return {};
    }

    Result<std::pair<uint32_t, uint32_t>> start_bgr24() override {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_G_FMT, &fmt) != 0) return sys_error("VIDIOC_G_FMT");
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
        if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return sys_error("VIDIOC_S_FMT(BGR24)");
        if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) return Error("the camera gives no BGR24 frames");
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
        stride_ = std::max<uint32_t>(fmt.fmt.pix.bytesperline, width_ * 3);
        image_bytes_ = std::max<std::size_t>(fmt.fmt.pix.sizeimage, std::size_t(stride_) * height_);
        return std::pair{width_, height_};
    }

    Result<ReadStatus> read(std::vector<uint8_t>& bgr, std::chrono::milliseconds timeout) override {
        pollfd p{v4l2_fd(), POLLIN, 0};
        const int r = poll(&p, 1, int(timeout.count()));
        if (r < 0) {
            if (errno == EINTR) return ReadStatus::Timeout;
            return sys_error("poll(webcam)");
        }
        if (r == 0) return ReadStatus::Timeout;
        buffer_.resize(image_bytes_);
        const ssize_t n = v4l2_read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return ReadStatus::Timeout;
            return sys_error("read(webcam)");
        }
        if (n == 0) return ReadStatus::End;
        if (std::size_t(n) < std::size_t(stride_) * (height_ - 1) + width_ * 3) return Error("short webcam frame");
        bgr.resize(std::size_t(width_) * height_ * 3);
        for (uint32_t y = 0; y < height_; ++y)
            std::memcpy(bgr.data() + std::size_t(y) * width_ * 3, buffer_.data() + std::size_t(y) * stride_,
                        std::size_t(width_) * 3);
        return ReadStatus::Frame;
    }

private:
    int v4l2_fd() const { return fd_; }
    int fd_;
    std::string name_;
    uint32_t width_ = 0, height_ = 0, stride_ = 0;
    std::size_t image_bytes_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

Result<std::vector<std::unique_ptr<V4l2Device>>> open_devices() {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string n = e.path().filename().string();
        if (!n.starts_with("video") || n.size() == 5) continue;
        const std::string num = n.substr(5);
        if (!std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }) || num.size() > 6)
            continue;
        nodes.emplace_back(std::stoi(num), e.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::unique_ptr<V4l2Device>> out;
    for (const auto& [num, path] : nodes) {
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
            v4l2_close(fd);
            continue;
        }
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
            v4l2_close(fd);
            continue;
        }
        out.push_back(std::make_unique<Camera>(fd, reinterpret_cast<const char*>(cap.card)));
    }
    return out;
}

}  // namespace qm::v4l2
