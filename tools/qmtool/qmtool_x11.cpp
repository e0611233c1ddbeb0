// qmtool x11 wait-map NAME [--timeout S]: blocks until a viewable window titled NAME exists,
// then prints the milliseconds since the command started (exit 1 on timeout).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/x11/x11.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

int run_x11(qmtool::Args raw) {
    const auto start = std::chrono::steady_clock::now();
    constexpr const char* kUsage = "usage: x11 wait-map NAME [--timeout S]";
    if (raw.empty() || raw[0] != "wait-map") return qmtool::usage_error(kUsage);
    qmtool::ArgList args(raw.subspan(1));
    std::string timeout_text = "30";
    args.option("--timeout", timeout_text);
    if (args.missing_value || args.positional().size() != 1) return qmtool::usage_error(kUsage);
    const double timeout = std::atof(timeout_text.c_str());
    if (!(timeout > 0)) return qmtool::usage_error("--timeout takes seconds above 0");
    auto conn = qm::x11::Connection::open();
    if (!conn) {
        std::fprintf(stderr, "qmtool: %s\n", conn.error().to_string().c_str());
        return 1;
    }
    const std::string& name = args.positional()[0];
    for (;;) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (qm::x11::viewable_window_named(conn->get(), name)) {
            std::printf("%.1f\n", ms);
            return 0;
        }
        if (ms > timeout * 1000) {
            std::fprintf(stderr, "qmtool: no window named %s was mapped\n", name.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const qmtool::Command kX11{"x11", "x11 wait-map NAME [--timeout S]   waits for a mapped window NAME; prints the ms taken",
                           run_x11};

}  // namespace
