// Hosted windows: the interface every secondary window implements, the driver's record of its
// native side, and the driver that shows a window once per frame (up to three extra passes when
// it asks), finds its native window and hooks it up (icons for the display's DPI, the
// accessibility bridge, the window's own set-up, the foreground).
//
// The windows take the shell's state as a type parameter: the shell passes its own, tests and
// tools theirs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/a11y/bridge.hpp"
#include "app/gui/viewport.hpp"

namespace qm::shell {

// An X window id.
using NativeHandle = uint64_t;

// A window not found after this many lookups is given up.
inline constexpr uint32_t kMaxLookups = 90;
// Passes of one window per frame beyond the first, at most.
inline constexpr int kMaxExtraPasses = 3;

// The driver's record about one window's native side; created empty with the window and dropped
// with it.
struct NativeWindowState {
    std::optional<NativeHandle> hwnd;
    uint32_t icon_dpi = 96;  // the DPI of `icons`
    std::vector<std::shared_ptr<const Rgba>> icons;  // the window's icons, made in its first frame
    std::optional<a11y::A11yHandle> a11y;
    uint32_t lookups = 0;  // frames that looked for the native window, the successful one included
    bool hooked = false;
    // Not found in kMaxLookups frames: shown, but never hooked up.
    bool abandoned() const { return !hooked && lookups >= kMaxLookups; }
};

template <class Shell>
class HostedWindow {
public:
    virtual ~HostedWindow() = default;
    // The window's name: its viewport id, its native title, how its native window is found.
    // Stays the same for the window's life and differs from every other window's.
    virtual std::string window_class() const = 0;
    // The viewport description, asked every frame; its title and icon are the driver's.
    virtual gui::ViewportDesc viewport(Shell& shell) = 0;
    // One pass; true closes the window.
    virtual bool ui(gui::Context& ctx, Shell& shell) = 0;
    // Once, when the native window has been found and hooked up.
    virtual void on_created(NativeHandle window, Shell& shell) = 0;
    // After every pass.
    virtual void after_frame() {}
    // Asked after a pass that did not close the window: true runs another pass this frame.
    virtual bool wants_extra_pass() { return false; }
};

// What the driver needs of the desktop; tests give their own.
class NativeSide {
public:
    virtual ~NativeSide() = default;
    // This process's mapped window titled `title`.
    virtual std::optional<NativeHandle> find_own_window(std::string_view title) = 0;
    // The window's DPI as read now (0 when it cannot be read); asked with 0 before the window is
    // found.
    virtual uint32_t window_dpi(NativeHandle window) = 0;
    // The small and big icons for windows at `dpi`.
    virtual std::vector<std::shared_ptr<const Rgba>> icons(uint32_t dpi) = 0;
    virtual std::optional<a11y::A11yHandle> attach(gui::Context& ctx, gui::Id viewport, NativeHandle window,
                                                   std::string_view title) = 0;
    virtual void force_foreground(NativeHandle window) = 0;
    virtual void timing_mark(std::string_view label) = 0;
};

// The real desktop: X11 through GLFW's connection, the accessibility bridge, the log's timing
// marks. GUI thread only.
NativeSide& desktop();

// The icon sizes for a DPI: round(16 x dpi / 96) and round(32 x dpi / 96), the DPI at least 96.
std::pair<uint32_t, uint32_t> icon_sizes(uint32_t dpi);

namespace detail {
// A window bound to its shell, for the driver's one non-template body.
class BoundWindow {
public:
    virtual ~BoundWindow() = default;
    virtual std::string window_class() = 0;
    virtual gui::ViewportDesc viewport() = 0;
    virtual bool ui(gui::Context& ctx) = 0;
    virtual void on_created(NativeHandle window) = 0;
    virtual void after_frame() = 0;
    virtual bool wants_extra_pass() = 0;
};
bool drive(gui::Context& ctx, BoundWindow& window, NativeWindowState& native, bool bring_to_front, NativeSide& side);
}  // namespace detail

// Shows `window` for this frame (UI thread, inside the root's pass). Returns true when the
// window asked to close; the caller then drops it with its record.
template <class Shell>
bool show_hosted_window(gui::Context& ctx, Shell& shell, HostedWindow<Shell>& window, NativeWindowState& native,
                        bool bring_to_front, NativeSide& side = desktop()) {
    class Bound final : public detail::BoundWindow {
    public:
        Bound(HostedWindow<Shell>& w, Shell& s) : w_(w), s_(s) {}
        std::string window_class() override { return w_.window_class(); }
        gui::ViewportDesc viewport() override { return w_.viewport(s_); }
        bool ui(gui::Context& ctx) override { return w_.ui(ctx, s_); }
        void on_created(NativeHandle h) override { w_.on_created(h, s_); }
        void after_frame() override { w_.after_frame(); }
        bool wants_extra_pass() override { return w_.wants_extra_pass(); }

    private:
        HostedWindow<Shell>& w_;
        Shell& s_;
    };
    Bound bound(window, shell);
    return detail::drive(ctx, bound, native, bring_to_front, side);
}

}  // namespace qm::shell
