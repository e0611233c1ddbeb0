// The hosted-window driver and the desktop it runs on.
#include "app/shell/hosted_window.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/logger/logger.hpp"
#include "platform/capture/windows_enum.hpp"
#include "app/sysutil/window_utils.hpp"
#include "platform/sysutil/windows.hpp"

namespace qm::shell {

namespace {

uint32_t effective_dpi(uint32_t dpi) { return dpi < 97 ? 96 : dpi; }

// One pass of the window; its result is what `ui` returned.
bool pass(gui::Context& ctx, detail::BoundWindow& window, gui::Id id, const gui::ViewportDesc& desc) {
    bool closed = false;
    ctx.show_viewport_immediate(id, desc, [&](gui::Context& c) { closed = window.ui(c); });
    return closed;
}

class Desktop final : public NativeSide {
public:
    std::optional<NativeHandle> find_own_window(std::string_view title) override {
        return sysutil::find_own_window(title);
    }

    // X11 has one DPI for every window; it is read at most once a second.
    uint32_t window_dpi(NativeHandle) override {
        const auto now = std::chrono::steady_clock::now();
        if (!read_at_ || now - *read_at_ >= std::chrono::seconds(1) || now < *read_at_) {
            read_at_ = now;
            dpi_ = uint32_t(std::lround(sysutil::display_dpi()));
        }
        return dpi_;
    }

    std::vector<std::shared_ptr<const Rgba>> icons(uint32_t dpi) override {
        const auto sizes = sysutil::icon_sizes(dpi);
        return {icon(sizes.small), icon(sizes.big)};
    }

    std::optional<a11y::A11yHandle> attach(gui::Context& ctx, gui::Id viewport, NativeHandle window,
                                           std::string_view title) override {
        return a11y::win::attach(ctx, viewport, window, title);
    }

    void force_foreground(NativeHandle window) override { window_util::force_foreground(window); }

    void timing_mark(std::string_view label) override { logger::timing_mark(label); }

private:
    std::shared_ptr<const Rgba> icon(uint32_t size) {
        auto& slot = icons_[size];
        if (!slot) slot = std::make_shared<const Rgba>(Rgba::from_raw(size, size, *sysutil::icon_pixels(size)));
        return slot;
    }

    std::map<uint32_t, std::shared_ptr<const Rgba>> icons_;  // by size, for the life of the process
    std::optional<std::chrono::steady_clock::time_point> read_at_;
    uint32_t dpi_ = 0;
};

}  // namespace

NativeSide& desktop() {
    static Desktop d;
    return d;
}

std::pair<uint32_t, uint32_t> icon_sizes(uint32_t dpi) {
    const auto sizes = sysutil::icon_sizes(effective_dpi(dpi));
    return {sizes.small, sizes.big};
}

namespace detail {

bool drive(gui::Context& ctx, BoundWindow& window, NativeWindowState& native, bool bring_to_front, NativeSide& side) {
    const std::string cls = window.window_class();
    const gui::Id id = gui::make_id(cls);
    // The title and the icons are always the driver's; the icons come in the sizes of the
    // display's DPI, from the window's first frame on, and follow it.
    gui::ViewportDesc desc = window.viewport();
    desc.title = cls;
    if (const uint32_t dpi = effective_dpi(side.window_dpi(native.hwnd.value_or(0)));
        native.icons.empty() || dpi != native.icon_dpi) {
        native.icons = side.icons(dpi);
        native.icon_dpi = dpi;
    }
    desc.icons = native.icons;

    bool closed = pass(ctx, window, id, desc);
    window.after_frame();

    // Looking for the native window, in one frame after the other, until found or given up.
    // A window that closes in this very pass is still hooked up when found now.
    if (!native.hooked && native.lookups < kMaxLookups) {
        ++native.lookups;
        if (auto found = side.find_own_window(cls)) {
            side.timing_mark(fmt::format("{}: window created ({} frames)", cls, native.lookups));
            native.hooked = true;
            native.hwnd = found;
            native.a11y.reset();
            native.a11y = side.attach(ctx, id, *found, cls);
            window.on_created(*found);
            if (bring_to_front) side.force_foreground(*found);
        } else {
            ctx.request_repaint(gui::RepaintCause::here("window lookup"));
        }
    }

    for (int n = 0; !closed && n < kMaxExtraPasses && window.wants_extra_pass(); ++n) {
        closed = pass(ctx, window, id, desc);
        window.after_frame();
    }
    return closed;
}

}  // namespace detail

}  // namespace qm::shell
