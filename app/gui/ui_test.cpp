// The layout region: placement in each direction and alignment, its own spacing, the used
// rectangle, children, the enabled state, and accessibility nodes of a pass.
#include "app/gui/ui.hpp"

#include <gtest/gtest.h>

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
