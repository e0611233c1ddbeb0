// Headless passes for the theme's tests: a GUI context on a fake clock with the headless
// backend, one viewport whose content is a central panel, scripted pointer input, and the
// colours and geometry a widget painted.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <map>
#include <set>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"
#include "app/gui/ui.hpp"
#include "app/theme/theme.hpp"

namespace qm::theme::test {

struct Painted {
    std::set<ImU32> colours;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    std::map<ImU32, RectF> by_colour;  // the bounds of the vertices of each colour
    bool has(Color c) const { return colours.count(c.to_imgui()) != 0; }
    RectF bounds_of(Color c) const {
        auto it = by_colour.find(c.to_imgui());
        return it == by_colour.end() ? RectF{} : it->second;
    }
};

class Harness : public gui::test::Desk {
public:
    explicit Harness(bool dark = true, float scale = 1.0f, PtF size = {400, 300}) : size_(size) {
        ctx.set_a11y_output(true);
        a11y::SystemA11yPrefs prefs;
        prefs.text_scale = scale;
        install_with(ctx, nullptr, dark, kDefaultAccent, prefs);
    }

    // One frame: `fn` runs in the panel; returns what it painted (vertices added by it).
    Painted frame(const std::function<void(gui::Ui&)>& fn, double dt = 1.0 / 60) {
        now += dt;
        ctx.begin_frame();
        Painted out;
        gui::ViewportDesc d;
        d.title = "test";
        d.inner_size = size_;
        ctx.show_viewport_immediate(gui::make_id("test"), d, [&](gui::Context& c) {
            gui::central_panel(c, "panel", palette(current(c).first).window_bg, 0, [&](gui::Ui& ui) {
                ImDrawList* list = ImGui::GetWindowDrawList();
                if (antialias_off) list->Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill);
                const int v0 = list->VtxBuffer.Size;
                fn(ui);
                for (int i = v0; i < list->VtxBuffer.Size; ++i) {
                    const auto& v = list->VtxBuffer[i];
                    out.colours.insert(v.col);
                    out.x0 = std::min(out.x0, v.pos.x);
                    out.y0 = std::min(out.y0, v.pos.y);
                    out.x1 = std::max(out.x1, v.pos.x);
                    out.y1 = std::max(out.y1, v.pos.y);
                    auto [it, fresh] = out.by_colour.try_emplace(v.col, RectF{v.pos.x, v.pos.y, 0, 0});
                    if (!fresh) {
                        RectF& r = it->second;
                        const float x1 = std::max(r.x + r.w, v.pos.x), y1 = std::max(r.y + r.h, v.pos.y);
                        r.x = std::min(r.x, v.pos.x);
                        r.y = std::min(r.y, v.pos.y);
                        r.w = x1 - r.x;
                        r.h = y1 - r.y;
                    }
                }
            });
        });
        ctx.end_frame();
        return out;
    }
    // Frames until the fonts are built and animations have settled.
    void settle(const std::function<void(gui::Ui&)>& fn, int frames = 3, double dt = 0.2) {
        for (int i = 0; i < frames; ++i) frame(fn, dt);
    }
    gui::HeadlessBackend::Window& window() { return *backend.window(gui::make_id("test")); }
    const gui::PassRecord& last() const { return backend.passes().back(); }
    const gui::A11yNode* node(std::string_view label) const {
        return gui::test::node_labelled(backend, label);
    }
    // A key pressed and released (the two reach consecutive passes).
    void tap(gui::Key key, gui::Modifiers mods = {}) {
        window().push(gui::InputEvent::key_event(key, true, mods));
        window().push(gui::InputEvent::key_event(key, false, mods));
    }
    void move(PtF p) { window().push(gui::InputEvent::moved(p)); }
    void press(PtF p) { window().push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, p)); }
    void release(PtF p) { window().push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, p)); }

    bool antialias_off = false;

private:
    PtF size_;
};

}  // namespace qm::theme::test
