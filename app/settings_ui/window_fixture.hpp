// The Settings window on the headless GUI backend over a fake host: frames on a fake clock,
// clicks, keys and typed text, and the accessibility nodes of the last pass.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/settings_ui/window.hpp"
#include "app/settings_ui/workers.hpp"
#include "app/theme/theme.hpp"

namespace qm::settings_ui {

struct FakeHost : SettingsHost {
    config::Config cfg;
    std::vector<ShellCommand> commands;
    int changes = 0;
    std::shared_ptr<history::HistoryStore> store;
    bool ocr = true;
    UpdateStatus update;
    bool is_packaged = false;
    std::vector<std::string> problems;
    std::vector<bool> recording_calls;
    config::Config& config() override { return cfg; }
    void push_command(ShellCommand c) override { commands.push_back(std::move(c)); }
    void settings_changed() override { ++changes; }
    std::shared_ptr<history::HistoryStore> history_store() override { return store; }
    bool ocr_available() override { return ocr; }
    UpdateStatus update_status() override { return update; }
    bool packaged() override { return is_packaged; }
    std::vector<std::string> hotkey_problems() override { return problems; }
    void chord_recording(bool on) override { recording_calls.push_back(on); }
    void apply_dark_frame(shell::NativeHandle) override {}
};

class WindowTest : public gui::test::Desk, public ::testing::Test {
protected:
    WindowTest() {
        // The device scan lists no devices rather than asking the sound server and the cameras
        // on a thread that may still run when the test process exits.
        set_device_lister([] { return DeviceLists{}; });
        ctx.set_a11y_output(true);
        l10n::set_language("en");
        theme::install_with(ctx, nullptr, true, theme::kDefaultAccent, {});
        // The orb's producer counts as started: the tests render no orb frames.
        auto st = logo_anim::state(ctx);
        const logo_anim::SizeSs z = logo_anim::size_for_scale(1.0f);
        std::lock_guard lock(st->mutex);
        st->s.request = {z.size, z.ss, true};
    }
    ~WindowTest() override { set_device_lister({}); }
    // One frame; true when the window asked to close.
    bool frame() {
        now += 0.1;
        bool closed = false;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::make_id("Quillmark Settings"), window.viewport(host),
                                    [&](gui::Context& c) { closed = window.ui(c, host); });
        ctx.end_frame();
        return closed;
    }
    gui::HeadlessBackend::Window& native() { return *backend.window(gui::make_id("Quillmark Settings")); }
    void tap(gui::Key k, gui::Modifiers m = {}) {
        native().push(gui::InputEvent::key_event(k, true, m));
        native().push(gui::InputEvent::key_event(k, false, m));
        if (m.any()) native().push(gui::InputEvent::key_event(gui::Key::ControlKey, false, {}));  // modifiers let go
    }
    void type(std::string_view text) {
        for (char c : text) native().push(gui::InputEvent::text(char32_t(c)));
    }
    // Frames until the window settles (workers answer, animations end): at least `n`, and then
    // as many as the input still queued takes (keys and clicks are spread over passes), and one
    // more that draws what the last of it did.
    bool frames(int n) {
        bool closed = false;
        for (int i = 0; i < n; ++i) closed = frame() || closed;
        if (!native().queue().empty()) {
            while (!native().queue().empty()) closed = frame() || closed;
            closed = frame() || closed;
        }
        return closed;
    }
    void click_at(PtF at) { native().click(at); }
    // The centre of the first node with the label (and the role, when given).
    std::optional<PtF> centre_of(std::string_view label, std::optional<gui::Role> role = std::nullopt) const {
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.label == label && (!role || n.role == *role)) return PtF{n.rect.x + n.rect.w / 2, n.rect.y + n.rect.h / 2};
        return std::nullopt;
    }
    bool click_on(std::string_view label, std::optional<gui::Role> role = std::nullopt) {
        auto at = centre_of(label, role);
        if (!at) return false;
        native().click(*at);
        return true;
    }
    // The switch in the row whose label is `label`.
    std::optional<PtF> switch_of(std::string_view label) const {
        const gui::A11yNode* l = node(label);
        if (!l) return std::nullopt;
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.role == gui::Role::Switch && n.rect.y < l->rect.y + 40 && n.rect.y + n.rect.h > l->rect.y - 20)
                return PtF{n.rect.x + n.rect.w / 2, n.rect.y + n.rect.h / 2};
        return std::nullopt;
    }
    const gui::A11yNode* node(std::string_view label) const {
        return gui::test::node_labelled(backend, label);
    }

    FakeHost host;
    SettingsWindow window;
};

}  // namespace qm::settings_ui
