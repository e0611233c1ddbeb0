// The layout region: placement in each direction and alignment, its own spacing, the used
// rectangle, children, the enabled state, and accessibility nodes of a pass.
#include "app/gui/ui.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/gui/headless_backend.hpp"
#include "app/gui/rect.hpp"

namespace qm::gui {
namespace {

struct Pass {
    double now = 0;
    Context ctx{[this] { return now; }};
    HeadlessBackend backend{ctx};
    ViewportRegistry registry{ctx, backend};
    Pass() { ctx.set_a11y_output(true); }
    void run(const std::function<void(Ui&)>& fn) {
        now += 0.1;
        ctx.begin_frame();
        ViewportDesc d;
        d.inner_size = PtF{400, 300};
        ctx.show_viewport_immediate(make_id("v"), d, [&](Context& c) { central_panel(c, "p", {}, 0, fn); });
        ctx.end_frame();
    }
    const std::vector<A11yNode>& nodes() const { return backend.passes().back().a11y_nodes; }
};

TEST(GuiUi, PlacementPerDirectionAndAlignment) {
    Pass p;
    p.run([&](Ui& ui) {
        struct Case {
            Layout layout;
            RectF first, second;
        };
        const Case cases[] = {
            {Layout::top_down(), {0, 0, 30, 10}, {0, 18, 20, 20}},
            {Layout::top_down(Align::Center), {35, 0, 30, 10}, {40, 18, 20, 20}},
            {Layout::top_down(Align::Max), {70, 0, 30, 10}, {80, 18, 20, 20}},
            {Layout::left_to_right(Align::Center), {0, 15, 30, 10}, {38, 10, 20, 20}},
            {Layout::right_to_left(Align::Min), {70, 0, 30, 10}, {42, 0, 20, 20}},
        };
        for (const auto& c : cases) {
            Ui child = ui.child({0, 0, 100, 40}, c.layout);
            child.spacing().item_spacing = {8, 8};
            EXPECT_EQ(child.allocate_space({30, 10}), c.first);
            EXPECT_EQ(child.allocate_space({20, 20}), c.second);
            EXPECT_EQ(child.min_rect(), union_of(c.first, c.second));
        }
        // A region that placed nothing used nothing; space moves the cursor only.
        Ui empty = ui.child({10, 10, 100, 40}, Layout::right_to_left());
        empty.add_space(30);
        EXPECT_FALSE(empty.placed_anything());
        EXPECT_EQ(empty.min_rect().w, 0);
        EXPECT_EQ(empty.available_width(), 70);
        // What a child used becomes its parent's item.
        Ui col = ui.child({0, 100, 200, 100}, Layout::top_down());
        col.spacing().item_spacing = {8, 8};
        Ui row = col.child_at_cursor(Layout::left_to_right(), 20);
        row.allocate_space({50, 20});
        col.absorb(row);
        EXPECT_EQ(col.cursor().y, 128);
        EXPECT_EQ(col.min_rect(), (RectF{0, 100, 50, 20}));
    });
}

TEST(GuiUi, DisabledRegionsAndAccessibilityNodes) {
    Pass p;
    Id a = 0, b = 0;
    p.run([&](Ui& ui) {
        Ui off = ui.child({0, 0, 100, 100}, Layout::top_down());
        off.disable();
        const Response r = off.allocate_exact({20, 20}, Sense::Click);
        EXPECT_FALSE(r.enabled);
        EXPECT_FALSE(off.child({0, 0, 10, 10}, Layout::top_down()).enabled());
        a = r.id;
        b = ui.make_id("b");
        const std::size_t mark = ui.ctx().a11y_mark();
        ui.ctx().widget_info(a, Role::Button, "first", {});
        ui.ctx().widget_info(b, Role::Switch, "", {});
        ui.ctx().widget_info(a, Role::Tab, "second", {});  // the same id again updates its node
        ui.ctx().add_labelled_by_since(mark, make_id("label"));
        ui.label(ui.layout_text("Hello", kProportional, 13), {255, 255, 255, 255});
    });
    const auto& nodes = p.nodes();
    ASSERT_EQ(nodes.size(), 4u);  // the window, a, b and the label
    EXPECT_EQ(nodes[1].role, Role::Tab);
    EXPECT_EQ(nodes[1].label, "second");
    EXPECT_EQ(nodes[1].labelled_by, std::vector<Id>{make_id("label")});
    EXPECT_EQ(nodes[2].labelled_by, std::vector<Id>{make_id("label")});
    EXPECT_EQ(nodes[3].role, Role::Label);
    EXPECT_EQ(nodes[3].label, "Hello");
    EXPECT_EQ(role_name(Role::RadioButton), "radio button");
    // With the output off no node is written.
    p.ctx.set_a11y_output(false);
    p.run([&](Ui& ui) { ui.ctx().widget_info(a, Role::Button, "first", {}); });
    EXPECT_TRUE(p.nodes().empty());
}

TEST(GuiUi, APressHeldOverSeveralPassesStillClicks) {
    Pass p;
    Response r;
    const auto button = [&](Ui& ui) { r = ui.allocate_exact({50, 30}, Sense::Click); };
    p.run(button);
    auto& win = *p.backend.window(make_id("v"));
    win.push(InputEvent::moved({20, 10}));
    p.run(button);
    win.push(InputEvent::button_event(PointerButton::Primary, true, {20, 10}));
    p.run(button);
    for (int i = 0; i < 3; ++i) {
        p.run(button);
        EXPECT_TRUE(r.pressed) << "held, pass " << i;
    }
    win.push(InputEvent::button_event(PointerButton::Primary, false, {20, 10}));
    p.run(button);
    EXPECT_TRUE(r.clicked);
}

// Where two widgets overlap the one registered later lies on top and takes the pointer; a
// widget that took a press keeps it until the release, however far the pointer jumps; a press,
// a move and a release that arrive before one pass make a drag from the press point.
TEST(GuiUi, TheTopmostWidgetTakesThePressAndKeepsItUntilTheRelease) {
    Pass p;
    Response area, button;
    std::vector<std::pair<PtF, bool>> area_drag;  // the pointer in the area's passes while it was held
    const auto fn = [&](Ui& ui) {
        area = ui.interact({0, 0, 400, 300}, ui.make_id("area"), Sense::Click);
        button = ui.interact({300, 20, 60, 30}, ui.make_id("button"), Sense::Click);
        if (area.pressed) area_drag.emplace_back(PtF{ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}, true);
    };
    p.run(fn);
    auto& win = *p.backend.window(make_id("v"));
    const auto settle = [&] {
        for (int i = 0; i < 4 && (i == 0 || !win.queue().empty()); ++i) p.run(fn);
    };
    struct Case {
        PtF at;
        bool area_clicked, button_clicked;
    };
    const Case cases[] = {{{320, 30}, false, true}, {{100, 100}, true, false}};
    for (const auto& c : cases) {
        int area_clicks = 0, button_clicks = 0;
        win.push(InputEvent::moved(c.at));
        p.run(fn);
        EXPECT_EQ(button.hovered, c.button_clicked) << c.at.x;
        EXPECT_EQ(area.hovered, c.area_clicked) << c.at.x;
        win.click(c.at);
        for (int i = 0; i < 3; ++i) {
            p.run(fn);
            area_clicks += area.clicked;
            button_clicks += button.clicked;
        }
        EXPECT_EQ(area_clicks, int(c.area_clicked)) << c.at.x;
        EXPECT_EQ(button_clicks, int(c.button_clicked)) << c.at.x;
    }

    // The button keeps a press while the pointer jumps 300 points away over the area.
    win.push(InputEvent::moved({320, 30}));
    p.run(fn);
    win.push(InputEvent::button_event(PointerButton::Primary, true, {320, 30}));
    p.run(fn);
    win.push(InputEvent::moved({20, 30}));
    for (int i = 0; i < 3; ++i) {
        p.run(fn);
        EXPECT_TRUE(button.pressed) << i;
        EXPECT_FALSE(area.hovered || area.pressed) << i;
    }
    win.push(InputEvent::button_event(PointerButton::Primary, false, {20, 30}));
    p.run(fn);
    EXPECT_FALSE(button.pressed);
    EXPECT_FALSE(button.clicked || area.clicked);  // released away from the button

    // Press, move and release queued before one pass: the area is held at the press point, then
    // at the end point, and only then released.
    area_drag.clear();
    win.push(InputEvent::moved({100, 100}));
    p.run(fn);
    win.push(InputEvent::button_event(PointerButton::Primary, true, {100, 100}));
    win.push(InputEvent::moved({300, 250}));
    win.push(InputEvent::button_event(PointerButton::Primary, false, {300, 250}));
    settle();
    ASSERT_EQ(area_drag.size(), 2u);
    EXPECT_EQ(area_drag[0].first, (PtF{100, 100}));
    EXPECT_EQ(area_drag[1].first, (PtF{300, 250}));
    EXPECT_FALSE(area.pressed);
}

TEST(GuiUi, ImGuiWidgetsSitInTheRegion) {
    Pass p;
    int v = 3;
    RectF used, box;
    auto fn = [&](Ui& ui) {
        Ui row = ui.child({20, 30, 300, 32}, Layout::right_to_left());
        row.disable();
        used = row.add_imgui(120, [&] { ImGui::SliderInt("##v", &v, 0, 10); });
        box = row.min_rect();
    };
    p.run(fn);
    p.run(fn);
    EXPECT_NEAR(used.x, 200, 0.5f);  // right to left: the box ends at the right edge
    EXPECT_NEAR(used.w, 120, 0.5f);
    EXPECT_NEAR(centre(used).y, 46, 1.0f);  // centred on the row
    EXPECT_EQ(box.x, 200);
}

TEST(GuiUi, TextElidedAtAnyCharacter) {
    Pass p;
    p.run([](Ui&) {});  // builds the font atlas
    p.run([](Ui& ui) {
        const TextLayout full = ui.layout_text("Settings and more", kProportional, 13);
        const TextLayout cut = ui.layout_text_elided("Settings and more", kProportional, 13, full.size.x / 2);
        EXPECT_LE(cut.size.x, full.size.x / 2);
        EXPECT_EQ(cut.text.substr(cut.text.size() - 3), "\xE2\x80\xA6");
        EXPECT_EQ(ui.layout_text_elided("Short", kProportional, 13, 500).text, "Short");
    });
}

// A window driven by keys: `pass` draws it once; `settle` runs passes until the window's queued
// input is in, then one more; `press` taps a key and settles.
struct KeyedWindow {
    Pass p;
    virtual ~KeyedWindow() = default;
    virtual void pass() = 0;
    void settle() {
        pass();
        for (int i = 0; i < 1 || !p.backend.window(make_id("v"))->queue().empty(); ++i) pass();
    }
    void press(Key k, Modifiers m = {}) {
        auto& win = *p.backend.window(make_id("v"));
        win.push(InputEvent::key_event(k, true, m));
        win.push(InputEvent::key_event(k, false, m));
        settle();
    }
};

// A window of three buttons, a text field, and a menu or a modal dialog with a button of its
// own, with what the window read of each pass's keys before it drew anything.
struct KeyWindow : KeyedWindow {
    Response buttons[3], popup_button;
    RectF field;
    int clicks[3] = {};
    bool menu = false, modal = false;
    bool escape_seen = false;  // the window read an Escape press in the last pass
    InputFrame last;           // the last pass's input as the window got it
    std::string text;

    void pass() override {
        p.run([&](Ui& ui) {
            const InputFrame& in = ui.ctx().input();
            last = in;
            escape_seen = in.key_pressed(Key::Escape);
            for (int i = 0; i < 3; ++i) {
                buttons[i] = ui.allocate_exact({120, 30}, Sense::Click);
                if (buttons[i].clicked) ++clicks[i];
            }
            text.reserve(32);
            // As in the windows, Tab walks the layer's widgets and not into the field.
            field = ui.add_imgui(200, [&] {
                ImGui::PushItemFlag(ImGuiItemFlags_NoTabStop, true);
                ImGui::InputText("##field", text.data(), 32);
                ImGui::PopItemFlag();
            });
            if (menu || modal) {
                const char* name = menu ? "menu" : "modal";
                if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
                if (menu ? ImGui::BeginPopup(name) : ImGui::BeginPopupModal(name)) {
                    Ui inner = Ui::window_content(ui.ctx());
                    popup_button = inner.allocate_exact({80, 30}, Sense::Click);
                    ImGui::EndPopup();
                }
            }
        });
    }
    int focused() const {
        for (int i = 0; i < 3; ++i)
            if (buttons[i].has_focus) return i;
        return -1;
    }
};

// Escape on a widget that Tab focused only drops the focus: the layer uses the press up, so no
// window acts on it, and it leaves no focus anywhere. Escape reaches the window with nothing
// focused, and in a text field being edited, which reads it itself; a menu takes its Escape (it
// closes), a modal dialog leaves it to the dialog's own answer.
TEST(GuiKeys, EscapeOnAFocusedWidgetOnlyDropsTheFocus) {
    KeyWindow w;
    w.settle();
    auto& win = *w.p.backend.window(make_id("v"));
    w.press(Key::Tab);
    ASSERT_EQ(w.focused(), 0);
    win.push(InputEvent::key_event(Key::Escape, true));
    w.pass();
    EXPECT_TRUE(w.last.focus_on_widget);
    EXPECT_FALSE(w.escape_seen) << "the window does not see the Escape";
    w.settle();
    EXPECT_EQ(w.focused(), -1);
    w.press(Key::Escape);
    EXPECT_FALSE(w.last.focus_on_widget);
    // Tab and Escape that reach the window before it draws again still drop the focus only.
    win.push(InputEvent::key_event(Key::Tab, true));
    win.push(InputEvent::key_event(Key::Tab, false));
    win.push(InputEvent::key_event(Key::Escape, true));
    win.push(InputEvent::key_event(Key::Escape, false));
    bool seen = false;
    for (int i = 0; i < 4; ++i) {
        w.pass();
        seen = seen || w.escape_seen;
    }
    EXPECT_FALSE(seen);
    EXPECT_EQ(w.focused(), -1);
    // A text field being edited: Escape is the field's and the window's.
    win.push(InputEvent::moved(centre(w.field)));
    win.push(InputEvent::button_event(PointerButton::Primary, true, centre(w.field)));
    win.push(InputEvent::button_event(PointerButton::Primary, false, centre(w.field)));
    w.settle();
    win.push(InputEvent::key_event(Key::Escape, true));
    w.pass();
    EXPECT_TRUE(w.last.focus_on_widget);
    EXPECT_TRUE(w.escape_seen);
    w.settle();
    // A menu open, the focus on its button: Escape closes the menu only. A modal dialog, the
    // focus on its button: Escape is the dialog's answer.
    for (const bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "menu" : "modal dialog");
        (menu ? w.menu : w.modal) = true;
        w.settle();
        win.push(InputEvent::a11y_action(w.popup_button.id, A11yAction::Focus));
        w.settle();
        ASSERT_TRUE(w.popup_button.has_focus);
        w.menu = w.modal = false;  // the window asks for the popup no more
        win.push(InputEvent::key_event(Key::Escape, true));
        w.pass();
        EXPECT_EQ(w.escape_seen, !menu);
        w.settle();
    }
}

// Only Tab gives the keyboard focus where no widget shows it: the arrows, Page Up, Page Down,
// Home and End focus no widget, neither from nothing nor where a click left a hidden focus; they
// move a focus that shows. A held Enter activates a focused button once, as Space does.
TEST(GuiKeys, OnlyTabGivesTheFocusAndAHeldEnterActsOnce) {
    KeyWindow w;
    w.settle();
    auto& win = *w.p.backend.window(make_id("v"));
    for (const bool clicked_first : {false, true}) {
        if (clicked_first) {
            win.push(InputEvent::moved({60, 45}));
            win.push(InputEvent::button_event(PointerButton::Primary, true, {60, 45}));
            win.push(InputEvent::button_event(PointerButton::Primary, false, {60, 45}));
            w.settle();
            ASSERT_EQ(w.clicks[1], 1);
        }
        for (const Key k : {Key::ArrowDown, Key::ArrowUp, Key::ArrowRight, Key::PageUp, Key::PageDown, Key::Home, Key::End}) {
            SCOPED_TRACE(::testing::Message() << "key " << int(k) << (clicked_first ? " after a click" : ""));
            w.press(k);
            EXPECT_EQ(w.focused(), -1);
        }
    }
    w.press(Key::Tab);
    ASSERT_EQ(w.focused(), 0);
    w.press(Key::ArrowDown);
    EXPECT_EQ(w.focused(), 1) << "a shown focus moves";
    win.push(InputEvent::key_event(Key::Enter, true));
    for (int i = 0; i < 4; ++i) win.push(InputEvent::key_event(Key::Enter, true, {}, true));
    win.push(InputEvent::key_event(Key::Enter, false));
    w.settle();
    EXPECT_EQ(w.clicks[1], 2) << "the click before and one for the held Enter";
}

// A window that mixes the layer's buttons with ImGui's own widgets (a choice box, a text field,
// a button, a menu's rows) and a scrolled list of buttons taller than its window.
struct MixedWindow : KeyedWindow {
    Response first, last, rows[12];
    uint32_t combo = 0, field = 0, button = 0, list = 0, choices[2] = {};
    int button_clicks = 0, picked = -1;
    float list_scroll = 0;
    RectF list_clip;
    std::string text;
    bool delete_for_window = false;  // a pass handed Delete to the window, as no widget had the keys

    void pass() override {
        p.run([&](Ui& ui) {
            const InputFrame& in = ui.ctx().input();
            if (in.key_pressed(Key::Delete) && !in.focus_on_widget) delete_for_window = true;
            first = ui.allocate_exact({120, 24}, Sense::Click);
            ui.add_imgui(150, [&] {
                if (ImGui::BeginCombo("##combo", "pick")) {
                    for (int i = 0; i < 2; ++i) {
                        if (ImGui::Selectable(i ? "two" : "one")) picked = i;
                        choices[i] = ImGui::GetItemID();
                    }
                    ImGui::EndCombo();
                }
                combo = ImGui::GetItemID();
            });
            text.reserve(32);
            ui.add_imgui(150, [&] {
                ImGui::InputText("##field", text.data(), 32);
                field = ImGui::GetItemID();
            });
            ui.add_imgui(150, [&] {
                if (ImGui::Button("native")) ++button_clicks;
                button = ImGui::GetItemID();
            });
            last = ui.allocate_exact({120, 24}, Sense::Click);
            ImGui::SetCursorScreenPos(ImVec2(200, 0));
            if (ImGui::BeginChild("list", ImVec2(150, 100))) {
                Ui inner = Ui::window_content(ui.ctx());
                for (auto& r : rows) r = inner.allocate_exact({120, 30}, Sense::Click);
                ImGui::Dummy(ImVec2(inner.min_rect().w, inner.min_rect().h));
                list_scroll = ImGui::GetScrollY();
                const ImGuiWindow* w = ImGui::GetCurrentWindow();
                list_clip = RectF{w->ClipRect.Min.x, w->ClipRect.Min.y, w->ClipRect.GetWidth(), w->ClipRect.GetHeight()};
            }
            ImGui::EndChild();
        });
    }
    uint32_t nav() { return p.registry.imgui_context(make_id("v"))->NavId; }
    uint32_t active() { return p.registry.imgui_context(make_id("v"))->ActiveId; }
    int focused_row() const {
        for (int i = 0; i < 12; ++i)
            if (rows[i].has_focus) return i;
        return -1;
    }
};

// Tab reaches ImGui's own widgets as it does the layer's, in the order they were drawn, and goes
// on from them to the next one: a keyboard alone gets to every control. A text field that Tab
// reaches takes what is typed right after the Tab, and the keys typed there are the field's, not
// the window's; Tab leaves it again. Shift+Tab walks back.
TEST(GuiKeys, TabWalksTheToolkitsOwnWidgetsToo) {
    MixedWindow w;
    w.settle();
    w.press(Key::Tab);
    ASSERT_TRUE(w.first.has_focus);
    w.press(Key::Tab);
    EXPECT_EQ(w.nav(), w.combo);
    auto& win = *w.p.backend.window(make_id("v"));
    win.push(InputEvent::key_event(Key::Tab, true));
    win.push(InputEvent::key_event(Key::Tab, false));
    win.push(InputEvent::text('a'));
    win.push(InputEvent::text('b'));
    win.push(InputEvent::key_event(Key::Delete, true));
    win.push(InputEvent::key_event(Key::Delete, false));
    w.settle();
    EXPECT_EQ(w.nav(), w.field);
    EXPECT_EQ(w.active(), w.field) << "the field is being edited";
    EXPECT_STREQ(w.text.c_str(), "ab");
    EXPECT_FALSE(w.delete_for_window);
    w.press(Key::Tab);
    EXPECT_EQ(w.nav(), w.button);
    EXPECT_EQ(w.active(), 0u);
    w.press(Key::Tab);
    EXPECT_TRUE(w.last.has_focus);
    w.press(Key::Tab, {.shift = true});
    EXPECT_EQ(w.nav(), w.button);
    w.press(Key::Tab, {.shift = true});
    EXPECT_EQ(w.nav(), w.field);
    w.press(Key::Tab, {.shift = true});
    EXPECT_EQ(w.nav(), w.combo);
}

// A widget that Tab focuses below the visible part of its scrolled window is scrolled into view.
TEST(GuiKeys, TabScrollsTheFocusedWidgetIntoView) {
    MixedWindow w;
    w.settle();
    for (int i = 0; i < 5 + 9; ++i) w.press(Key::Tab);
    ASSERT_EQ(w.focused_row(), 8);
    EXPECT_GT(w.list_scroll, 0);
    const RectF r = w.rows[8].rect;
    EXPECT_GE(r.y, w.list_clip.y);
    EXPECT_LE(bottom(r), bottom(w.list_clip) + 0.5f);
}

// Enter activates a focused ImGui widget as Space does: it clicks a button once however long it is
// held, opens a choice box, and picks the focused row of its list (Tab walks the list's rows).
TEST(GuiKeys, EnterActivatesTheToolkitsOwnWidgets) {
    MixedWindow w;
    w.settle();
    for (int i = 0; i < 4; ++i) w.press(Key::Tab);
    ASSERT_EQ(w.nav(), w.button);
    auto& win = *w.p.backend.window(make_id("v"));
    win.push(InputEvent::key_event(Key::Enter, true));
    for (int i = 0; i < 4; ++i) win.push(InputEvent::key_event(Key::Enter, true, {}, true));
    win.push(InputEvent::key_event(Key::Enter, false));
    w.settle();
    EXPECT_EQ(w.button_clicks, 1);
    w.press(Key::Tab, {.shift = true});
    w.press(Key::Tab, {.shift = true});
    ASSERT_EQ(w.nav(), w.combo);
    w.press(Key::Enter);
    ASSERT_NE(w.choices[0], 0u) << "the list opened";
    EXPECT_EQ(w.nav(), w.choices[0]);
    w.press(Key::Tab);
    EXPECT_EQ(w.nav(), w.choices[1]);
    w.press(Key::Tab);
    EXPECT_EQ(w.nav(), w.choices[0]) << "Tab stays in the list";
    w.press(Key::Tab, {.shift = true});
    w.press(Key::Enter);
    EXPECT_EQ(w.picked, 1);
}

// A click that comes right after a key activated a focused widget, as soon as the next pass, is
// the click's: the widget the key activated lets the pointer go with the key's release, and a
// widget drawn before it takes the press (the trim window's filmstrip, clicked a moment after
// Enter on its handle, lost the press and so the new playhead).
TEST(GuiKeys, AClickRightAfterAKeyActivatedAWidgetIsTaken) {
    struct TwoButtons : KeyedWindow {
        Response strip, handle;
        int strip_presses = 0, strip_clicks = 0, handle_clicks = 0;
        void pass() override {
            p.run([&](Ui& ui) {
                strip = ui.allocate_exact({200, 40}, Sense::Click);
                handle = ui.allocate_exact({40, 40}, Sense::Click);
                if (strip.pressed) ++strip_presses;
                if (strip.clicked) ++strip_clicks;
                if (handle.clicked) ++handle_clicks;
            });
        }
    };
    for (const Key key : {Key::Enter, Key::Space}) {
        SCOPED_TRACE(key == Key::Enter ? "Enter" : "Space");
        TwoButtons w;
        w.settle();
        auto& win = *w.p.backend.window(make_id("v"));
        w.press(Key::Tab);
        w.press(Key::Tab);
        ASSERT_TRUE(w.handle.has_focus);
        win.push(InputEvent::key_event(key, true));
        w.pass();
        // The key's release, the pointer's move to the strip and its press, all before the
        // next pass; then the button's release.
        const PtF at = centre(w.strip.rect);
        win.push(InputEvent::key_event(key, false));
        win.push(InputEvent::moved(at));
        win.push(InputEvent::button_event(PointerButton::Primary, true, at));
        w.settle();
        EXPECT_EQ(w.handle_clicks, 1);
        EXPECT_GE(w.strip_presses, 1) << "the strip saw its press";
        win.push(InputEvent::button_event(PointerButton::Primary, false, at));
        w.settle();
        EXPECT_EQ(w.strip_clicks, 1);
    }
}

// A one-line text (a label, an elided label) is drawn on one line whatever it holds: a file name
// with a line feed, a title with a tab. Each run of control characters is one space; a wrapped
// text keeps its line breaks.
TEST(GuiUi, OneLineTextsStayOnOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"line\nbreak.png", "line break.png"},
        {"a\r\n\r\nb", "a b"},
        {"tab\there \x01\x7f!", "tab here  !"},
        {"next\xC2\x85line", "next line"},                        // NEL, a C1 control
        {"caf\xC3\xA9\xC2\xA0ok", "caf\xC3\xA9\xC2\xA0ok"},  // no controls: as it is
        {"\n", " "},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(one_line(in), want) << in;

    Pass p;
    p.run([](Ui&) {});  // builds the font atlas
    p.run([](Ui& ui) {
        const float line = ui.layout_text("Ag", kProportional, 13).size.y;
        const TextLayout label = ui.layout_text("Saved line\nbreak.png", kProportional, 13);
        EXPECT_EQ(label.text, "Saved line break.png");
        EXPECT_FLOAT_EQ(label.size.y, line);
        const TextLayout cut = ui.layout_text_elided("a name\nwith\ta line feed and more", kProportional, 13, label.size.x / 2);
        EXPECT_FLOAT_EQ(cut.size.y, line);
        EXPECT_EQ(cut.text.find_first_of("\n\t"), std::string::npos) << cut.text;
        const TextLayout wrapped = ui.layout_text("one\ntwo", kProportional, 13, 400);
        EXPECT_EQ(wrapped.text, "one\ntwo");
        EXPECT_GT(wrapped.size.y, line * 1.5f);
    });
}

}  // namespace
}  // namespace qm::gui
