// The tests' stand-in for the shell: a fake clock, a scripted Escape key, recorded window
// helper calls and commands, and headless passes of one window at a time.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"
#include "app/gui/ui.hpp"
#include "app/record_ui/host.hpp"

namespace qm::record_ui::test {

struct FakeWindows : WindowHelpers {
    std::vector<std::string> calls;
    std::vector<PxRect> shape;
    void apply_dark_frame(NativeHandle, bool dark) override { calls.push_back(dark ? "dark_frame" : "light_frame"); }
    void set_tool_window(NativeHandle, bool) override { calls.push_back("tool"); }
    void set_topmost(NativeHandle, bool) override { calls.push_back("topmost"); }
    void set_hide_from_captures(NativeHandle, bool) override { calls.push_back("hide"); }
    void set_no_activate(NativeHandle) override { calls.push_back("no_activate"); }
    void set_rect(NativeHandle, const PxRect&) override { calls.push_back("rect"); }
    void make_borderless_popup(NativeHandle) override { calls.push_back("borderless"); }
    void exclude_from_capture(NativeHandle) override { calls.push_back("exclude"); }
    void set_hollow_region(NativeHandle, int32_t b) override { calls.push_back("hollow " + std::to_string(b)); }
    void set_click_through(NativeHandle) override { calls.push_back("click_through"); }
    void shape_without_compositor(NativeHandle, const std::vector<PxRect>& parts) override {
        calls.push_back("shape");
        shape = parts;
    }
    void force_foreground(NativeHandle) override { calls.push_back("foreground"); }
};

struct FakeHost : Host {
    std::vector<ShellCommand> pushed;
    config::Config config;
    bool dark_flag = true;
    Instant clock{};
    bool escape = false;
    bool animations = true;
    FakeWindows helpers;
    void push(ShellCommand c) override { pushed.push_back(std::move(c)); }
    const config::Config& settings() override { return config; }
    bool dark() override { return dark_flag; }
    theme::Color accent() override { return theme::kDefaultAccent; }
    Instant now() override { return clock; }
    bool escape_down() override { return escape; }
    bool animations_enabled() override { return animations; }
    std::optional<gui::Texture> logo_frame(gui::Context&, double) override { return std::nullopt; }
    bool busy_orb(gui::Context&, gui::Painter&, RectF) override { return false; }
    WindowHelpers& windows() override { return helpers; }
    void advance(double seconds) {
        clock += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
    }
};

// Headless passes of one window on the fake clock.
class Passes : public gui::test::Desk {
public:
    explicit Passes(bool dark = true) {
        a11y::SystemA11yPrefs prefs;
        ctx.set_a11y_output(true);
        theme::install_with(ctx, nullptr, dark, theme::kDefaultAccent, prefs);
    }
    // One frame of `w`; returns its answer.
    bool frame(Window& w, FakeHost& host, double dt = 0.05) {
        now += dt;
        bool out = false;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::make_id(w.window_class()), w.viewport(host),
                                    [&](gui::Context& c) { out = w.ui(c, host); });
        ctx.end_frame();
        return out;
    }
    gui::HeadlessBackend::Window& window(Window& w) { return *backend.window(gui::make_id(w.window_class())); }
    // A click at `at`, then frames until it has been seen.
    bool click(Window& w, FakeHost& host, PtF at) {
        window(w).click(at);
        bool out = false;
        for (int i = 0; i < 3; ++i) out = frame(w, host) || out;
        return out;
    }
    // The a11y node labelled `label` in the last pass, or null.
    const gui::A11yNode* node(std::string_view label) const {
        return gui::test::node_labelled(backend, label);
    }
    // The label of the node that holds the keyboard focus in the last pass, or nothing.
    std::optional<std::string> focused_label() const {
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.state.focused) return n.label;
        return std::nullopt;
    }
};

}  // namespace qm::record_ui::test
