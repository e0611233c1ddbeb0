// qmtool keys | input | autostart | uia: the desktop services that listen to the user's keys
// and pointer, start the program at login and read other programs' elements.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "platform/autostart/autostart.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/input/input.hpp"
#include "platform/keys/keys.hpp"
#include "platform/uia/uia.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool parse_seconds(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && out >= 0 && out <= 86400;
}

int run_keys(qmtool::Args args) {
    double secs;
    if (args.size() != 2 || args[0] != "listen" || !parse_seconds(args[1], secs))
        return qmtool::usage_error("usage: keys listen SECONDS");
    auto [chord_tx, chord_rx] = qm::channel<qm::snip::SnipChord>();
    auto [prt_tx, prt_rx] = qm::channel<uint8_t>();
    auto snip = qm::snip::spawn_snip_hook(chord_tx);
    if (!snip) std::fprintf(stderr, "error: %s\n", snip.error().to_string().c_str());
    auto prt = qm::snip::spawn_printscreen_hook(prt_tx, qm::snip::kDefaultPrintScreenMask);
    if (!prt) std::fprintf(stderr, "error: %s\n", prt.error().to_string().c_str());
    if (!snip && !prt) return 1;
    const auto until = Clock::now() + std::chrono::duration<double>(secs);
    while (Clock::now() < until) {
        while (auto c = chord_rx.try_recv()) std::printf("chord %d\n", int(*c));
        while (auto i = prt_rx.try_recv()) std::printf("prtsc %d\n", int(*i));
        std::fflush(stdout);
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

const char* button_name(qm::input::MouseButton b) {
    switch (b) {
        case qm::input::MouseButton::Left: return "left";
        case qm::input::MouseButton::Right: return "right";
        case qm::input::MouseButton::Middle: return "middle";
    }
    return "?";
}

int run_input(qmtool::Args args) {
    double secs;
    if (args.size() != 2 || args[0] != "listen" || !parse_seconds(args[1], secs))
        return qmtool::usage_error("usage: input listen SECONDS");
    auto [tx, rx] = qm::channel<qm::input::TimedInputEvent>();
    auto hook = qm::input::spawn_input_hook(tx);
    if (!hook) {
        std::fprintf(stderr, "error: %s\n", hook.error().to_string().c_str());
        return 1;
    }
    const auto until = Clock::now() + std::chrono::duration<double>(secs);
    qm::input::TimedInputEvent e;
    while (Clock::now() < until) {
        if (rx.recv_timeout(e, 20ms) != qm::RecvStatus::Value) continue;
        std::visit(
            [](const auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, qm::input::KeyDown>)
                    std::printf("key-down \"%s\" 0x%02X\n", ev.name.c_str(), ev.vk);
                else if constexpr (std::is_same_v<T, qm::input::KeyUp>)
                    std::printf("key-up 0x%02X\n", ev.vk);
                else if constexpr (std::is_same_v<T, qm::input::MouseDown>)
                    std::printf("mouse-down %s %d,%d\n", button_name(ev.button), ev.x, ev.y);
                else
                    std::printf("mouse-up %s %d,%d\n", button_name(ev.button), ev.x, ev.y);
            },
            e.first);
        std::fflush(stdout);
    }
    return 0;
}

int run_autostart(qmtool::Args args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off" && args[0] != "status"))
        return qmtool::usage_error("usage: autostart on|off|status");
    if (args[0] == "status") {
        std::printf("%s %s\n", qm::system::autostart_enabled() ? "on" : "off",
                    qm::system::autostart_entry_path().string().c_str());
        return 0;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "error: cannot find qmtool's own folder: %s\n", ec.message().c_str());
        return 1;
    }
    auto st = qm::system::set_autostart(args[0] == "on", self.parent_path() / "quillmark");
    if (!st) {
        std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
        return 1;
    }
    std::printf("%s %s\n", args[0].c_str(), qm::system::autostart_entry_path().string().c_str());
    return 0;
}

int run_uia(qmtool::Args args) {
    int x, y;
    char tail;
    if (args.size() != 2 || std::sscanf(args[0].c_str(), "%d%c", &x, &tail) != 1 ||
        std::sscanf(args[1].c_str(), "%d%c", &y, &tail) != 1)
        return qmtool::usage_error("usage: uia X Y");
    std::optional<qm::WindowHandle> window;
    for (const auto& w : qm::windows_enum::list_window_rects())
        if (w.rect.x <= x && x < w.rect.right() && w.rect.y <= y && y < w.rect.bottom()) {
            window = w.hwnd;
            break;
        }
    if (!window) {
        std::printf("no elements available: no window at %d,%d\n", x, y);
        return 1;
    }
    auto worker = qm::uia::spawn_worker();
    if (!worker) {
        std::printf("no elements available: %s\n", worker.error().to_string().c_str());
        return 1;
    }
    worker->request(*window, x, y);
    std::optional<qm::uia::UiaSnapshot> snap;
    for (int i = 0; i < 1000 && !(snap = worker->latest()); ++i) std::this_thread::sleep_for(10ms);
    if (!snap || snap->rects.empty()) {
        std::printf("no elements available: no answer for window 0x%llx\n", static_cast<unsigned long long>(*window));
        return 1;
    }
    for (std::size_t i = 0; i < snap->rects.size(); ++i) {
        const auto& r = snap->rects[i];
        std::printf("%d,%d,%d,%d %s \"%s\"\n", r.x, r.y, r.w, r.h, snap->labels[i].kind, snap->labels[i].name.c_str());
    }
    return 0;
}

qmtool::Command keys_cmd{"keys",
                         "keys listen SECONDS           take Super+Shift+S/R and PrintScreen (default sets); print \"chord N\" / \"prtsc N\"",
                         run_keys};
qmtool::Command input_cmd{"input", "input listen SECONDS          print the keys and mouse buttons a recording would show",
                          run_input};
qmtool::Command autostart_cmd{"autostart",
                              "autostart on|off|status       write, remove or report the login entry for quillmark beside qmtool",
                              run_autostart};
qmtool::Command uia_cmd{"uia", "uia X Y                       the element chain under a point, innermost first: X,Y,W,H KIND \"NAME\"",
                        run_uia};

}  // namespace
