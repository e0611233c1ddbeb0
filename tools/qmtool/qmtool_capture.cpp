// qmtool monitors | windows | grab: the screen capture layer from a shell.
#include <cstdio>
#include <string>

#include "core/image/codec.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/windows_enum.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

// Three shell commands drive the capture layer directly: two list what can be captured and the
// third saves a rectangle as a PNG. Each handler refuses wrong arguments through usage_error
// before it touches the capture layer. Rectangles are read and printed in the same X,Y,W,H form,
// so one printed by a listing can be pasted into grab. The Command objects at the end tie each
// name and help text to its handler.
bool parse_rect(const std::string& s, qm::PxRect& r) {
    return std::sscanf(s.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4;
}

std::string rect_text(const qm::PxRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," + std::to_string(r.h);
}

int run_monitors(qmtool::Args args) {
    if (!args.empty()) return qmtool::usage_error("monitors takes no arguments");
    for (const auto& m : qm::monitors::list_monitors())
        std::printf("%s %s WORK=%s SCALE=%g%s\n", m.name.c_str(), rect_text(m.rect).c_str(), rect_text(m.work).c_str(),
                    double(m.scale), m.primary ? " primary" : "");
    return 0;
}

int run_windows(qmtool::Args args) {
    if (!args.empty()) return qmtool::usage_error("windows takes no arguments");
    for (const auto& w : qm::windows_enum::list_windows())
        std::printf("0x%llx %s %u \"%s\" \"%s\"\n", static_cast<unsigned long long>(w.hwnd), rect_text(w.rect).c_str(),
                    w.pid, w.title.c_str(), w.app.c_str());
    return 0;
}

int run_grab(qmtool::Args args) {
    qmtool::ArgList a(args);
    const bool cursor = a.flag("--cursor");
    const auto& pos = a.positional();
    qm::PxRect r;
    // The count is tested first, so pos[0] exists when it is parsed. A short rectangle such as
    // 10,20,300 gives three conversions instead of four and ends in the usage error.
    if (pos.size() != 2 || !parse_rect(pos[0], r)) return qmtool::usage_error("usage: grab X,Y,W,H OUT.png [--cursor]");
    auto img = qm::capture::capture_rect(r, cursor);
    // A failed capture returns before save_file is called, so the output path is left alone.
    if (!img) {
        std::fprintf(stderr, "error: %s\n", img.error().to_string().c_str());
        return 1;
    }
    auto saved = qm::image::save_file(*img, pos[1], qm::ImageFormat::Png, 90);
    if (!saved.ok()) {
        std::fprintf(stderr, "error: %s\n", saved.error().to_string().c_str());
        return 1;
    }
    return 0;
}

qmtool::Command monitors_cmd{"monitors", "monitors                      one line per monitor: NAME X,Y,W,H WORK=X,Y,W,H SCALE=S [primary]",
                             run_monitors};
qmtool::Command windows_cmd{"windows", "windows                       capturable windows, topmost first: ID X,Y,W,H PID \"TITLE\" \"APP\"",
                            run_windows};
qmtool::Command grab_cmd{"grab", "grab X,Y,W,H OUT.png [--cursor] capture a desktop rectangle through the capture session",
                         run_grab};

}  // namespace
