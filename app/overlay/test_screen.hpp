// For the overlay's display tests: the screen image they show, what xwininfo says of the overlay
// window, and a 1920x1080 X server with openbox on which `qmtool overlay show` is started.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.hpp"
#include "core/image/codec.hpp"
#include "core/image/rgba.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::overlay::test {

// Gradients across and down over a checkerboard of 40-pixel squares, the size of the screen.
inline Rgba screen_image() {
    Rgba img = Rgba::new_(1920, 1080);
    for (uint32_t y = 0; y < 1080; ++y)
        for (uint32_t x = 0; x < 1920; ++x)
            img.set_pixel(x, y, {uint8_t(x * 255 / 1920), uint8_t(y * 255 / 1080), uint8_t(((x / 40 + y / 40) % 2) * 200 + 30), 255});
    return img;
}

// xwininfo's description of the overlay window ("IsViewable" once it is mapped).
inline std::string overlay_window_info() {
    std::string out;
    qm::testing::run_command({"xwininfo", "-name", "QuillMark.Overlay"}, &out);
    return out;
}

// A screen (1920x1080 unless told) with openbox and a folder for the tool's output ("out.txt",
// "err.txt").
struct OverlayDesk {
    qm::testing::Xvfb xvfb;
    std::thread wm{[] { qm::testing::run_command({"openbox", "--sm-disable"}); }};
    qm::testing::TempDir dir;

    // Ready once openbox has announced itself on the root window.
    explicit OverlayDesk(int width = 1920, int height = 1080) : xvfb(width, height) {
        qm::testing::wait_for([] {
            std::string out;
            qm::testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
            return out.find("window id") != std::string::npos;
        });
    }
    ~OverlayDesk() {
        qm::testing::run_command({"openbox", "--exit"});
        wm.join();
        // The tests read the screen through the capture layer, whose connections would outlive
        // this server and fail the next test's reads on its own server.
        capture::release_connections();
    }
    OverlayDesk(const OverlayDesk&) = delete;
    OverlayDesk& operator=(const OverlayDesk&) = delete;

    // `qmtool overlay show ARGS`.
    Result<process::Child> show(const std::vector<std::string>& args) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "qmtool";
        o.args = {"overlay", "show"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = {{"MESA_SHADER_CACHE_DISABLE", "true"}};
        o.stdout_path = dir.path() / "out.txt";
        o.stderr_path = dir.path() / "err.txt";
        return process::spawn(o);
    }
    // `qmtool overlay show` over `image` (saved as "fixture.png"), once its window is mapped.
    Result<process::Child> show_image(const Rgba& image, std::vector<std::string> more = {}) {
        if (!image::save_file(image, dir.path() / "fixture.png", ImageFormat::Png, 90)) return Error("fixture not written");
        more.insert(more.begin(), (dir.path() / "fixture.png").string());
        auto child = show(more);
        if (!child) return child;
        if (!qm::testing::wait_for([] { return overlay_window_info().find("IsViewable") != std::string::npos; }))
            return Error("the overlay window was never mapped");
        return child;
    }
};

}  // namespace qm::overlay::test
