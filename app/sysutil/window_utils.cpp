// Window utilities over the X11 layer.
#include "app/sysutil/window_utils.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/icon_gen/icon_gen.hpp"
#include "core/base/log.hpp"
#include "platform/process/process.hpp"
#include "platform/sysutil/windows.hpp"

namespace qm::sysutil {
namespace {
constexpr std::string_view kTarget = "quillmark::sysutil";
constexpr std::size_t kMaxExamined = 64;

}  // namespace

void cloak_window(uint64_t window, bool cloak) {
    if (Status st = apply_cloak(window, cloak); !st.ok())
        log::debug(kTarget, "cloak({}): {}", cloak, st.error().to_string());
}

std::optional<uint64_t> find_own_window(std::string_view title) {
    auto found = windows_titled(title, kMaxExamined);
    if (!found.ok()) return std::nullopt;
    const uint32_t me = process::current_pid();
    for (const auto& w : *found)
        if (w.pid == me) return w.window;
    return std::nullopt;
}

// The icon of one size: the image made when the program was built when there is one, else
// rendered now. Kept for the life of the process.
std::shared_ptr<const std::vector<uint8_t>> icon_pixels(uint32_t size) {
    static std::mutex mu;
    static std::map<uint32_t, std::shared_ptr<const std::vector<uint8_t>>> cache;
    std::lock_guard lock(mu);
    auto& slot = cache[size];
    if (!slot) {
        if (auto stored = icon_gen::prerendered(size)) {
            slot = std::make_shared<const std::vector<uint8_t>>(stored->begin(), stored->end());
        } else {
            slot = std::make_shared<const std::vector<uint8_t>>(icon_gen::orb_icon(size, icon_gen::ORB_GREEN));
        }
    }
    return slot;
}

IconSizes icon_sizes(double dpi) {
    const double scale = std::max(dpi, 96.0) / 96.0;
    return IconSizes{uint32_t(std::lround(16 * scale)), uint32_t(std::lround(32 * scale))};
}

void set_window_icons(uint64_t window) {
    const IconSizes sizes = icon_sizes(display_dpi());
    auto small = icon_pixels(sizes.small);
    auto big = icon_pixels(sizes.big);
    const IconPixels icons[] = {{sizes.small, *small}, {sizes.big, *big}};
    (void)set_icon_property(window, icons);  // a window whose icon cannot be set keeps the one it has
}

}  // namespace qm::sysutil
