// Buttons, tool buttons, toggles, action buttons, the sidebar link, the pane border and the
// focus ring, in headless passes on a fake clock.
#include "app/theme/widgets.hpp"

#include <gtest/gtest.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/test_harness.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"

namespace qm::theme {
namespace {

using test::Harness;
constexpr Color hex(uint32_t v) { return Color::opaque(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); }

TEST(ThemeButton, SizeFollowsLabelAndTextScale) {
    for (float scale : {1.0f, 2.0f}) {
        Harness h(true, scale);
        gui::Response r, empty;
        float label_w = 0;
        h.settle([&](gui::Ui& ui) {
            r = button(ui, "Keep", ButtonStyle::secondary(ui.ctx()));
            empty = button(ui, "", ButtonStyle::secondary(ui.ctx()));
            label_w = ui.layout_text("Keep", gui::kProportional, 13 * scale).size.x;
        });
        EXPECT_FLOAT_EQ(r.rect.w, label_w + 24) << scale;
        EXPECT_EQ(r.rect.h, std::max(32.0f, 13 * scale + 12)) << scale;
        if (scale == 1.0f) {
            EXPECT_EQ((PtF{empty.rect.w, empty.rect.h}), (PtF{24, 32}));
        }
        EXPECT_EQ(h.node("Keep")->role, gui::Role::Button);
    }
}

TEST(ThemeButton, HoverPressAndDisabled) {
    Harness h;
    gui::Response r;
    bool enabled = true;
    auto ui_fn = [&](gui::Ui& ui) {
        if (!enabled) ui.disable();
        r = button(ui, "Keep", ButtonStyle::secondary(ui.ctx()));
    };
    h.settle(ui_fn);
    const PtF at = gui::centre(r.rect);
    const ButtonStyle st = ButtonStyle::secondary(h.ctx);
    h.move(at);
    h.frame(ui_fn, 0.05);
    test::Painted half = h.frame(ui_fn, 0.05);  // half-way through the 0.1 s hover
    EXPECT_FALSE(half.has(st.fill));
    test::Painted full = h.frame(ui_fn, 0.2);
    EXPECT_TRUE(full.has(st.hover));
    EXPECT_EQ(h.ctx.style().visuals.hovered.bg_fill, st.hover);  // #454545: one mix for both
    h.press(at);
    EXPECT_TRUE(h.frame(ui_fn).has(st.pressed));
    h.release(at);
    h.frame(ui_fn);
    EXPECT_TRUE(r.clicked);
    // Disabled: half fill and label, no click, no hover animation, no hand.
    enabled = false;
    h.settle(ui_fn);
    h.press(at);
    h.frame(ui_fn);
    h.release(at);
    test::Painted off = h.frame(ui_fn, 0.2);
    EXPECT_FALSE(r.clicked);
    EXPECT_TRUE(off.has(st.fill.scaled(0.5f)));
    EXPECT_TRUE(off.has(st.text_color.scaled(0.5f)));
}

TEST(ThemeToolButton, SelectedHoveredPressedAndDisabledLooks) {
    Harness h;
    gui::Response r;
    bool selected = true, enabled = true;
    auto fn = [&](gui::Ui& ui) {
        if (!enabled) ui.disable();
        r = tool_button(ui, Icon::Select, "Select", selected);
    };
    h.settle(fn);
    const auto accent = kDefaultAccent;
    auto accent_at = [&](uint8_t a) {
        auto ch = [a](uint8_t c) { return uint8_t(std::lround(double(c) * a / 255.0)); };
        return Color{ch(accent.r), ch(accent.g), ch(accent.b), a};
    };
    test::Painted rest = h.frame(fn);
    EXPECT_TRUE(rest.has(accent_at(56)));
    EXPECT_TRUE(rest.has(accent_at(140)));
    EXPECT_TRUE(rest.has(readable_accent(accent, true)));
    EXPECT_EQ(h.node("Select")->state.selected, true);
    const PtF at = gui::centre(r.rect);
    h.move(at);
    h.frame(fn);
    EXPECT_TRUE(h.frame(fn, 0.2).has(accent_at(80)));
    h.press(at);
    test::Painted held = h.frame(fn);
    EXPECT_TRUE(held.has(accent_at(80)));  // selection wins over the press
    selected = false;
    held = h.frame(fn);
    EXPECT_TRUE(held.has(white_alpha(26)));
    h.release(at);
    const test::Painted up = h.frame(fn);
    // The pressed icon is 17 across instead of 18: its strokes end nearer the same centre (within
    // a tenth of a point: the icon's own shape is not quite centred on its box).
    const RectF pressed_icon = held.bounds_of(palette(true).text), icon = up.bounds_of(palette(true).text);
    ASSERT_GT(icon.w, 0.0f);
    EXPECT_LT(pressed_icon.w, icon.w - 0.5f);
    EXPECT_LT(pressed_icon.h, icon.h - 0.5f);
    EXPECT_NEAR(gui::centre(pressed_icon).x, gui::centre(icon).x, 0.1f);
    EXPECT_NEAR(gui::centre(pressed_icon).y, gui::centre(icon).y, 0.1f);
    enabled = false;
    test::Painted off = h.frame(fn, 0.2);
    EXPECT_TRUE(off.has(palette(true).text_tertiary.scaled(0.55f)));
}

TEST(ThemeToggle, FlipsInTheFrameOfTheClickAndEasesOut) {
    Harness h;
    bool value = false;
    gui::Response r;
    auto fn = [&](gui::Ui& ui) { r = labelled_toggle(ui, value, "Shadow"); };
    h.settle(fn);
    EXPECT_EQ((PtF{r.rect.w, r.rect.h}), (PtF{72, 24}));  // "Off" is narrower than 22
    const Color accent = kDefaultAccent;
    EXPECT_FALSE(h.frame(fn).has(accent));
    const PtF at = gui::centre(r.rect);
    h.move(at);
    h.press(at);
    h.frame(fn);
    h.release(at);
    h.frame(fn, 0.0);
    EXPECT_TRUE(value);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(h.node("Shadow")->role, gui::Role::Switch);
    EXPECT_EQ(h.node("Shadow")->state.selected, true);
    ASSERT_FALSE(h.last().events.empty());
    EXPECT_EQ(h.last().events.back().label, "Shadow");
    // Cubic ease-out: at half the time the knob has gone 7/8 of the way.
    const float on = h.ctx.animate_bool(r.id, true, 0.1f, gui::Easing::CubicOut);
    EXPECT_FLOAT_EQ(on, 0.0f);
    h.now += 0.05;
    EXPECT_NEAR(h.ctx.animate_bool(r.id, true, 0.1f, gui::Easing::CubicOut), 0.875f, 1e-4);
    h.frame(fn, 0.2);
    test::Painted full = h.frame(fn, 0.2);
    // Fully on and hovered: the track's fill, the knob and the label, and no trace of the off
    // look (the outline and the hover plate have faded out entirely).
    const Palette& pal = palette(true);
    const Color fill = accent.lerp_to(kWhite, 0.08f);
    EXPECT_TRUE(full.has(fill));
    EXPECT_TRUE(full.has(pal.on_accent));
    for (ImU32 c : full.colours) {
        if (c >> IM_COL32_A_SHIFT & 0xff) {
            EXPECT_TRUE(c == fill.to_imgui() || c == pal.on_accent.to_imgui() || c == pal.text_secondary.to_imgui())
                << std::hex << c;
        }
    }
    // The knob sits at the track's right end.
    EXPECT_NEAR(gui::centre(full.bounds_of(pal.on_accent)).x, gui::right(r.rect) - 10, 0.5f);
    // A bare switch has no accessible name; a disabled one does not flip.
    bool other = true;
    auto bare = [&](gui::Ui& ui) {
        ui.disable();
        r = toggle_switch(ui, other);
    };
    h.settle(bare);
    h.move(gui::centre(r.rect));
    h.press(gui::centre(r.rect));
    h.frame(bare);
    h.release(gui::centre(r.rect));
    h.frame(bare);
    EXPECT_TRUE(other);
    EXPECT_NE(h.node(""), nullptr);
    // Disabled and on, it is drawn at half strength, never in the look of a switch that flips.
    test::Painted dim = h.frame(bare);
    EXPECT_TRUE(dim.has(accent.scaled(0.5f)));
    EXPECT_TRUE(dim.has(pal.on_accent.scaled(0.5f)));
    EXPECT_FALSE(dim.has(accent));
    EXPECT_FALSE(dim.has(pal.on_accent));
}

TEST(ThemeFocus, RingOnlyWithKeyboardFocusAndAccessibleClicks) {
    Harness h;
    gui::Response a, b;
    int clicks = 0;
    auto fn = [&](gui::Ui& ui) {
        a = button(ui, "One", ButtonStyle::secondary(ui.ctx()));
        b = button(ui, "Two", ButtonStyle::secondary(ui.ctx()));
        if (b.clicked) ++clicks;
    };
    h.settle(fn);
    EXPECT_FALSE(a.has_focus);
    const Color ring = palette(true).text;
    // An accessibility click request is the widget's click.
    h.window().push(gui::InputEvent::a11y_action(b.id, gui::A11yAction::Click));
    h.frame(fn);
    EXPECT_EQ(clicks, 1);
    // Keyboard focus moves with the arrows; Enter clicks the focused button.
    h.window().push(gui::InputEvent::a11y_action(b.id, gui::A11yAction::Focus));
    h.frame(fn);
    test::Painted p = h.frame(fn);
    EXPECT_TRUE(b.has_focus);
    EXPECT_TRUE(p.has(ring));
    EXPECT_LT(p.x0, b.rect.x - 1);
    h.tap(gui::Key::Enter);
    h.frame(fn);
    h.frame(fn);
    EXPECT_EQ(clicks, 2);
    h.tap(gui::Key::Space);
    h.frame(fn);
    h.frame(fn);
    h.frame(fn);
    EXPECT_EQ(clicks, 3);
}

TEST(ThemeActionButton, LooksShrinkingAndDisabled) {
    Harness h;
    const Palette& pal = palette(true);
    gui::Response r;
    ui_common::ActionLook look = ui_common::ActionLook::danger;
    bool enabled = true;
    float width = 120;
    const char* label = "Discard";
    auto fn = [&](gui::Ui& ui) {
        r = ui_common::action_button(ui, "act", {10, 10, width, 32}, label, look, enabled, pal, kDefaultAccent);
    };
    h.settle(fn);
    test::Painted p = h.frame(fn);
    EXPECT_TRUE(p.has(hex(0xFF5A52)));
    EXPECT_TRUE(p.has(hex(0x1F0605)));
    look = ui_common::ActionLook(7);  // any other value looks like danger
    EXPECT_TRUE(h.frame(fn).has(hex(0xFF5A52)));
    enabled = false;
    p = h.frame(fn);
    EXPECT_TRUE(p.has(hex(0xFF5A52).scaled(0.6f)));
    h.window().push(gui::InputEvent::a11y_action(r.id, gui::A11yAction::Focus));
    h.frame(fn);
    EXPECT_FALSE(h.frame(fn).colours.empty());
    EXPECT_FALSE(r.has_focus);
    // A label too wide for the rectangle is laid out smaller, but never under 10.
    enabled = true;
    look = ui_common::ActionLook::plain;
    width = 40;
    label = "A label far too wide";
    p = h.frame(fn);
    EXPECT_LT(p.x0, 10.0f);  // still overflowing at size 10, centred
    EXPECT_GT(p.x1, 50.0f);
}

TEST(ThemeSidebarLink, RoomDecidesShortcutAndEllipsis) {
    Harness h(true, 1.0f, {400, 600});
    const RectF sidebar{0, 0, 220, 600};
    // The room is 220 - 24 - 48 = 148; the cases give label widths from real text.
    struct Case {
        const char* label;
        bool shortcut_shown;
        bool cut;
    };
    const Case cases[] = {{"Settings", true, false}, {"A much longer sidebar label here", false, true}};
    for (const auto& c : cases) {
        gui::TextLayout full;
        auto fn = [&](gui::Ui& ui) {
            ui_common::sidebar_link(ui, sidebar, Icon::Settings, c.label, "Ctrl+,", "Open settings", true);
            full = ui.layout_text(c.label, gui::kProportional, 13);
        };
        h.settle(fn);
        test::Painted p = h.frame(fn);
        EXPECT_EQ(p.has(palette(true).text_tertiary), c.shortcut_shown) << c.label;
        EXPECT_EQ(h.node(c.label)->role, gui::Role::Link);
        // The label starts 50 in; cut, it ends with an ellipsis inside the room, else it is drawn
        // whole.
        const RectF label = p.bounds_of(palette(true).text);
        EXPECT_GE(label.x, 50.0f) << c.label;
        if (c.cut) {
            EXPECT_LE(gui::right(label), 50.0f + 148.0f) << c.label;
            EXPECT_LT(label.w, full.size.x - 20) << c.label;
        } else {
            EXPECT_GT(label.w, full.size.x - 3) << c.label;
        }
    }
}

TEST(ThemeActionButton, LabelSizeTable) {
    struct Case {
        float label, rect, size;
    };
    for (const auto& c : {Case{120, 100, 10}, Case{60, 100, 13}, Case{88, 100, 13}, Case{95, 100, 13 * 88 / 95.0f},
                          Case{50, 5, 10}})
        EXPECT_FLOAT_EQ(ui_common::action_label_size(c.label, c.rect), c.size) << c.label << " in " << c.rect;
}

TEST(ThemeSidebarLink, RoomTable) {
    // A sidebar 220 wide leaves 220 - 24 - 48 = 148 of text; the shortcut is 40 wide.
    struct Case {
        float label;
        bool shortcut;
        float limit;
    };
    for (const auto& c : {Case{100, true, 100}, Case{140, false, 148}, Case{200, false, 148}}) {
        const auto room = ui_common::sidebar_room(148, c.label, 40);
        EXPECT_EQ(room.shortcut, c.shortcut) << c.label;
        EXPECT_EQ(room.label_limit, c.limit) << c.label;
    }
}

TEST(ThemePaneBorder, OnePhysicalPixelOnPixelCentres) {
    Harness h;
    h.antialias_off = true;
    test::Painted p = h.frame([&](gui::Ui& ui) {
        gui::Painter painter = ui.painter();
        ui_common::paint_pane_border(painter, {100, 50, 200, 100}, kWhite, 1.5f);
    });
    // x0 = (round(150 - 0.5) + 0.5) / 1.5 = 100.333; a line 0.667 wide spans 100 ... 100.667.
    EXPECT_NEAR(p.x0, 100.0f, 0.01);
    EXPECT_NEAR(p.y0, 50.0f, 0.01);
    EXPECT_NEAR(p.x1, 300.0f, 0.01);
    // The top line runs from 8 in to the right edge, 0.667 thick: its pixel row is 50 ... 50.667.
    test::Painted top = h.frame([&](gui::Ui& ui) {
        gui::Painter painter = ui.painter();
        painter.line({108, 50.333f}, {300, 50.333f}, {1 / 1.5f, kWhite});
    });
    EXPECT_NEAR(top.y1 - top.y0, 0.667f, 0.01);
}

}  // namespace
}  // namespace qm::theme

namespace qm::theme {
namespace {
TEST(ThemeFocus, TabMovesTheKeyboardFocus) {
    test::Harness h;
    gui::Response a, b;
    auto fn = [&](gui::Ui& ui) {
        a = button(ui, "One", ButtonStyle::secondary(ui.ctx()));
        b = button(ui, "Two", ButtonStyle::secondary(ui.ctx()));
    };
    h.settle(fn);
    h.tap(gui::Key::Tab);
    h.frame(fn);
    h.frame(fn);
    h.frame(fn);
    EXPECT_TRUE(a.has_focus);
    h.tap(gui::Key::Tab);
    h.frame(fn);
    h.frame(fn);
    h.frame(fn);
    EXPECT_TRUE(b.has_focus);
    // Tab again wraps to the first; Shift+Tab goes back to the last.
    h.tap(gui::Key::Tab);
    h.frame(fn);
    h.frame(fn);
    EXPECT_TRUE(a.has_focus);
    h.tap(gui::Key::Tab, {.shift = true});
    h.frame(fn);
    h.frame(fn);
    EXPECT_TRUE(b.has_focus);
}
}  // namespace
}  // namespace qm::theme
