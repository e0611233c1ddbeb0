// Tests of the floating windows: a host with a fake clock, pointer, monitor and window helpers
// that records what the windows did, and a rig that shows one hosted window per frame on the
// headless backend.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/headless_backend.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/toast/window_host.hpp"

namespace qm::test {

// Answers what a window asks from plain fields that a test sets beforehand, and keeps the effects
// for the test to read: commands in `out`, window calls as short texts in `calls`, rectangles by
// handle in `rects`. `Rig` joins this host to a gui context whose clock reads `host.t`, so time
// moves just when `Rig::frame` or a test moves it. A frame advances the clock, shows the window
// between `begin_frame` and `end_frame`, and reports whether it closed. Input pushed to the
// backend's window beforehand is meant for the next frame.
struct FakeHost : WindowHost {
    std::vector<ShellCommand> out;
    config::Config config;
    int changed = 0;
    bool is_dark = true;
    theme::Color accent_colour = theme::kDefaultAccent;
    double t = 100;
    bool ocr = true;
    int32_t max_texture = 8192;
    // While empty, `pointer()` reports no pointer at all, which differs from one at (0, 0).
    std::optional<PointerState> ptr;
    // `monitor_at` ignores the point it is given: there is one monitor, with this work area and
    // `scale`.
    PxRect work{0, 0, 1920, 1040};
    float scale = 1;
    bool spawn_ok = true;
    // Jobs are kept here and not run, so a test decides when, and on its own thread, the work
    // happens.
    std::vector<std::function<void()>> spawned;
    std::map<NativeHandle, PxRect> rects;
    // In call order, and tests compare the whole list, so a changed text or an added entry breaks
    // them.
    std::vector<std::string> calls;

    void push(ShellCommand c) override { out.push_back(std::move(c)); }
    config::Config& settings() override { return config; }
    void mark_settings_changed() override { ++changed; }
    bool dark() override { return is_dark; }
    theme::Color accent() override { return accent_colour; }
    double now() override { return t; }
    bool ocr_available() override { return ocr; }
    int32_t max_texture_side() override { return max_texture; }
    std::optional<PointerState> pointer() override { return ptr; }
    std::pair<PxRect, float> monitor_at(int32_t, int32_t) override { return {work, scale}; }
    // No logo frames (the icons and the static logo stand in).
    std::optional<gui::Texture> logo_texture(gui::Context&, double) override { return std::nullopt; }
    std::optional<gui::Texture> small_orb(gui::Context&, double, uint32_t) override { return std::nullopt; }
    bool animations_enabled() override { return animations; }
    bool animations = true;
    // The attempt is recorded before `spawn_ok` is looked at, so a refused worker still appears in
    // `calls` while its job is dropped.
    bool spawn_worker(std::string name, std::function<void()> fn) override {
        calls.push_back("spawn " + name);
        if (!spawn_ok) return false;
        spawned.push_back(std::move(fn));
        return true;
    }
    void set_rect(NativeHandle w, const PxRect& r) override {
        rects[w] = r;
        calls.push_back("set_rect");
    }
    // A handle that `set_rect` has not placed gives nothing, not an empty rectangle.
    std::optional<PxRect> window_rect(NativeHandle w) override {
        auto it = rects.find(w);
        return it == rects.end() ? std::nullopt : std::optional<PxRect>(it->second);
    }
    void set_topmost(NativeHandle, bool on) override { calls.push_back(on ? "topmost" : "not topmost"); }
    void set_tool_window(NativeHandle, bool on) override { calls.push_back(on ? "tool" : "not tool"); }
    void set_utility_type(NativeHandle, bool on) override { calls.push_back(on ? "utility" : "normal"); }
    void set_no_activate(NativeHandle, bool on) override { calls.push_back(on ? "no activate" : "activate"); }
    std::optional<std::string> title_error;  // set_title fails with this text
    // The title is recorded even when the call then fails.
    Status set_title(NativeHandle, std::string_view title) override {
        calls.push_back("title " + std::string(title));
        if (title_error) return Error(*title_error);
        return ok();
    }
    void apply_dark_frame(NativeHandle, bool d) override { calls.push_back(d ? "dark frame" : "light frame"); }
    // The flag is ignored: switching it on or off leaves the same text.
    void set_hide_from_captures(NativeHandle, bool) override { calls.push_back("hide from captures"); }
    void disable_minimize_maximize(NativeHandle) override { calls.push_back("no min/max"); }
    void force_foreground(NativeHandle) override { calls.push_back("foreground"); }
};

// Every window is found at its first lookup, as handle 0x4200001.
struct InstantSide : shell::NativeSide {
    std::optional<NativeHandle> find_own_window(std::string_view) override { return NativeHandle(0x4200001); }
    // 96 dots per inch is a scale of 1, in step with the default `FakeHost::scale`.
    uint32_t window_dpi(NativeHandle) override { return 96; }
    std::vector<std::shared_ptr<const Rgba>> icons(uint32_t) override { return {}; }
    std::optional<a11y::A11yHandle> attach(gui::Context&, gui::Id, NativeHandle, std::string_view) override {
        return std::nullopt;
    }
    void force_foreground(NativeHandle) override {}
    void timing_mark(std::string_view) override {}
};

struct Rig {
    FakeHost host;
    // The clock keeps `this`, so a rig must stay at the address where it was built. The order of
    // the members matters too: the backend takes the context and the registry takes both, so each
    // is built after what it refers to.
    gui::Context ctx{[this] { return host.t; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    InstantSide side;

    explicit Rig(bool dark = true) {
        // Tests find buttons and texts through the accessibility nodes of a pass.
        ctx.set_a11y_output(true);
        theme::install_with(ctx, nullptr, dark, theme::kDefaultAccent, a11y::SystemA11yPrefs{});
    }
    // One frame `dt` seconds after the previous one; true when the window closed.
    bool frame(shell::HostedWindow<WindowHost>& w, shell::NativeWindowState& native, double dt = 1.0 / 60) {
        // Moved before the frame begins, so after the call `host.t` is still the time that frame
        // ran at.
        host.t += dt;
        ctx.begin_frame();
        const bool closed = shell::show_hosted_window<WindowHost>(ctx, host, w, native, false, side);
        ctx.end_frame();
        return closed;
    }
    // The lookup is dereferenced unchecked: a frame must have created the window first.
    gui::HeadlessBackend::Window& window(const std::string& cls) { return *backend.window(gui::make_id(cls)); }
    // Needs at least one pass. The result refers into the backend's list, so take what is needed
    // from it before the next frame.
    const gui::PassRecord& last() const { return backend.passes().back(); }
};

}  // namespace qm::test
