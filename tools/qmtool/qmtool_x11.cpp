// qmtool x11 wait-map NAME [--timeout S] [--painted X,Y,RRGGBB] [--clock]: blocks until a viewable
// window titled NAME exists, then prints the milliseconds since the command started, or with
// --clock the system clock's milliseconds since 1970 at that moment (exit 1 on timeout). With --painted it also waits until the screen's pixel at X,Y is no longer
// RRGGBB: a window mapped before its content landed shows what lies below it (without a
// compositor), so a pixel that the window paints over tells when it is really seen.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/x11/x11.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

struct Probe {
    int x = 0, y = 0;
    uint32_t rgb = 0;  // the colour the window must paint over
};

std::optional<Probe> parse_probe(const std::string& s) {
    Probe p;
    unsigned rgb = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%d,%d,%6x%c", &p.x, &p.y, &rgb, &tail) != 3 || p.x < 0 || p.y < 0) return std::nullopt;
    p.rgb = rgb;
    return p;
}

int run_x11(qmtool::Args raw) {
    const auto start = std::chrono::steady_clock::now();
    constexpr const char* kUsage = "usage: x11 wait-map NAME [--timeout S] [--painted X,Y,RRGGBB] [--clock]";
    if (raw.empty() || raw[0] != "wait-map") return qmtool::usage_error(kUsage);
    qmtool::ArgList args(raw.subspan(1));
    std::string timeout_text = "30";
    std::string probe_text;
    args.option("--timeout", timeout_text);
    const bool painted = args.option("--painted", probe_text);
    const bool clock = args.flag("--clock");
    if (args.missing_value || args.positional().size() != 1) return qmtool::usage_error(kUsage);
    const double timeout = std::atof(timeout_text.c_str());
    if (!(timeout > 0)) return qmtool::usage_error("--timeout takes seconds above 0");
    const std::optional<Probe> probe = painted ? parse_probe(probe_text) : std::nullopt;
    if (painted && !probe) return qmtool::usage_error("--painted takes X,Y,RRGGBB");
    auto conn = qm::x11::Connection::open();
    if (!conn) {
        std::fprintf(stderr, "qmtool: %s\n", conn.error().to_string().c_str());
        return 1;
    }
    const std::string& name = args.positional()[0];
    qm::x11::ScreenImage pixel;
    // Whether the probed pixel shows something other than its colour from before.
    auto painted_over = [&]() -> qm::Result<bool> {
        QM_TRY(pixel.read(conn->get(), 0, probe->x, probe->y, 1, 1));
        return pixel.rgb(0, 0) != probe->rgb;
    };
    // With a probe the pixel is looked at first: one read, against a walk of the window tree for
    // the window, so that the time taken is that of the paint and not of the walk that follows it.
    bool over = !probe;
    for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!over) {
            auto read = painted_over();
            if (!read) {
                std::fprintf(stderr, "qmtool: %s\n", read.error().to_string().c_str());
                return 1;
            }
            over = *read;
        }
        if (over && qm::x11::viewable_window_named(conn->get(), name)) {
            const auto wall = std::chrono::system_clock::now().time_since_epoch();
            std::printf("%.1f\n", clock ? std::chrono::duration<double, std::milli>(wall).count() : ms);
            return 0;
        }
        if (ms > timeout * 1000) {
            if (!over)
                std::fprintf(stderr, "qmtool: nothing painted over %d,%d\n", probe->x, probe->y);
            else
                std::fprintf(stderr, "qmtool: no window named %s was mapped\n", name.c_str());
            return 1;
        }
        std::this_thread::sleep_for(over ? std::chrono::microseconds(1000) : std::chrono::microseconds(200));
    }
}

const qmtool::Command kX11{"x11",
                           "x11 wait-map NAME [--timeout S] [--painted X,Y,RRGGBB] [--clock]   waits for a mapped window NAME "
                           "(and one that paints over X,Y); prints the ms taken",
                           run_x11};

}  // namespace
