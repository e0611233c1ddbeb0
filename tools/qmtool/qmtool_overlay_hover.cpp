// qmtool overlay hover: hover snapping over the live desktop.
//
//   overlay hover X Y [--wheel N] [--scrolling]
//
// A capture session (a scrolling capture with --scrolling) over the desktop's windows and
// monitors, with the UI element worker on the accessibility bus, hovers at screen point (X, Y)
// until the worker has answered for it (2 s at most), then turns the wheel N steps (towards
// deeper elements; negative N the other way). Prints, in screen pixels:
//   candidate X,Y,W,H "CONTROL" "NAME"   each candidate containing the point, outermost first
//   hover X,Y,W,H level I | hover none
//   label TEXT                           when a label shows
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "app/overlay/elements/elements.hpp"
#include "app/overlay/session/fake_ports.hpp"
#include "app/overlay/tools/tools.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/windows_enum.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace qm;
using namespace qm::overlay;
using namespace std::chrono_literals;

constexpr const char* kUsage = "usage: overlay hover X Y [--wheel N] [--scrolling]";

bool parse_int(const std::string& s, int& out) {
    char tail;
    return std::sscanf(s.c_str(), "%d%c", &out, &tail) == 1;
}

int run(qmtool::Args args) {
    qmtool::ArgList list(args);
    std::string wheel_text;
    const bool scrolling = list.flag("--scrolling");
    const bool has_wheel = list.option("--wheel", wheel_text);
    const auto& pos = list.positional();
    int x = 0, y = 0, wheel = 0;
    if (list.missing_value || pos.size() != 3 || pos[0] != "hover" || !parse_int(pos[1], x) || !parse_int(pos[2], y) ||
        (has_wheel && !parse_int(wheel_text, wheel)))
        return qmtool::usage_error(kUsage);

    auto fonts = fonts::Fonts::load();
    if (!fonts) {
        std::printf("%s\n", fonts.error().to_string().c_str());
        return 1;
    }
    BasicShell shell(std::make_shared<const fonts::Fonts>(std::move(fonts).value()));
    shell.cfg.capture.snap_to_elements = true;
    elements::WithElements<FakePorts> ports;
    for (const monitors::Monitor& m : monitors::list_monitors()) ports.monitor_list.push_back({m.rect, m.scale, m.primary});

    OverlayStart start;
    if (scrolling) start.kind = OverlayStart::Purpose{uint8_t(OverlayMode::Scrolling)};
    start.grab.rect = monitors::virtual_desktop_rect();
    // Hovering reads the windows, not the pixels: the frozen picture stays blank.
    start.grab.image = Rgba::new_(uint32_t(std::max(start.grab.rect.w, 1)), uint32_t(std::max(start.grab.rect.h, 1)));
    for (const windows_enum::ZOrderWindow& w : windows_enum::list_window_rects())
        start.zorder.push_back({w.hwnd, w.rect, w.own_process});
    for (windows_enum::WindowInfo& w : windows_enum::list_windows())
        start.windows.push_back({std::move(w.title), std::move(w.app), w.hwnd, w.rect});
    Overlay ov(std::move(start), shell, ports);

    PointerSnapshot snap;
    snap.image_pos = PtF{float(int64_t(x) - ov.desktop.x), float(int64_t(y) - ov.desktop.y)};
    const auto answered = [&] {
        if (ov.uia_requested_at != std::pair{x, y}) return true;  // the worker is not asked here
        const auto latest = ports.latest_elements();
        return latest && latest->x == x && latest->y == y;
    };
    ov.on_hover(snap, 1);
    for (auto deadline = std::chrono::steady_clock::now() + 2s; !answered() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ov.on_hover(snap, 1);
    for (int i = 0; i < std::abs(wheel); ++i) {
        PointerSnapshot turn = snap;
        turn.wheel = PtF{0, wheel > 0 ? 40.0f : -40.0f};
        ov.on_hover(turn, 1);
    }

    const auto rect_text = [](PxRect r) { return fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h); };
    const hover::Candidates found = hover::candidates(ov, ov.snap_to_elements, x, y);
    for (std::size_t i : hover::rects_containing(found.rects, x, y))
        std::printf("candidate %s \"%s\" \"%s\"\n", rect_text(found.rects[i]).c_str(), found.labels[i].control.c_str(),
                    found.labels[i].name.c_str());
    if (ov.hover_rect) {
        PxRect r = *ov.hover_rect;
        r.x += ov.desktop.x;
        r.y += ov.desktop.y;
        std::printf("hover %s level %llu\n", rect_text(r).c_str(), static_cast<unsigned long long>(ov.hover_level));
    } else {
        std::printf("hover none\n");
    }
    if (ov.hover_label) std::printf("label %s\n", ov.hover_label->c_str());
    return 0;
}

qmtool::Command hover_cmd{"overlay hover",
                          "overlay hover X Y [--wheel N] [--scrolling]\n"
                          "                             hover snapping at a desktop point: the candidates, the snap and its label",
                          run};

}  // namespace
