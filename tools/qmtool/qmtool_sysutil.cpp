// qmtool sysutil: the window utilities on any window.
//
//   sysutil cloak WID on|off     hide the window from view (it stays mapped), or show it again
//   sysutil find TITLE           this process's window of that title: prints its id or "none"
//   sysutil icons WID            give the window the orb icons; prints the sizes set
// WID is decimal or 0x-prefixed hexadecimal.
#include <cstdio>
#include <string>

#include "app/sysutil/window_utils.hpp"
#include "platform/sysutil/windows.hpp"
#include "platform/x11/x11.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

constexpr const char* kUsage = "usage: sysutil cloak WID on|off | find TITLE | icons WID";

std::optional<uint64_t> parse_wid(const std::string& s) {
    try {
        std::size_t used = 0;
        const unsigned long long v = std::stoull(s, &used, 0);
        if (used == s.size() && v > 0) return uint64_t(v);
    } catch (...) {
    }
    return std::nullopt;
}

int run_sysutil(qmtool::Args args) {
    if (args.size() == 3 && args[0] == "cloak" && (args[2] == "on" || args[2] == "off")) {
        auto wid = parse_wid(args[1]);
        if (!wid) return qmtool::usage_error(kUsage);
        qm::sysutil::cloak_window(*wid, args[2] == "on");
    } else if (args.size() == 2 && args[0] == "find") {
        auto found = qm::sysutil::find_own_window(args[1]);
        std::printf("%s\n", found ? std::to_string(*found).c_str() : "none");
    } else if (args.size() == 2 && args[0] == "icons") {
        auto wid = parse_wid(args[1]);
        if (!wid) return qmtool::usage_error(kUsage);
        qm::sysutil::set_window_icons(*wid);
        const auto sizes = qm::sysutil::icon_sizes(qm::sysutil::display_dpi());
        std::printf("%u %u\n", sizes.small, sizes.big);
    } else {
        return qmtool::usage_error(kUsage);
    }
    qm::x11::close_shared_display();
    return 0;
}

qmtool::Command sysutil_cmd{"sysutil", "sysutil cloak WID on|off | find TITLE | icons WID  window utilities",
                            run_sysutil};

}  // namespace
