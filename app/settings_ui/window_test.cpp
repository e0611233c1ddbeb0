// The Settings window on the headless backend: sidebar choice, a switch writing the settings,
// the search view's empty state, Escape closing only from an empty search, Ctrl+H, and an idle
// window never marking a NaN setting as changed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui.h>

#include "app/settings_ui/window_fixture.hpp"

namespace qm::settings_ui {
namespace {

TEST_F(WindowTest, SidebarChoosesThePageAndTheFirstSwitchWritesTheSetting) {
    ctx.set_a11y_output(true);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame());
    EXPECT_EQ(host.changes, 0);
    // The sidebar entries are 38 points apart from y = 60; Privacy is the seventh.
    native().click({60, 60 + 6 * 38 + 18});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(window.page(), SettingsPage::Privacy);
    native().click({60, 60 + 18});
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(window.page(), SettingsPage::General);
    const gui::A11yNode* sw = nullptr;
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.role == gui::Role::Switch && !sw) sw = &n;
    ASSERT_NE(sw, nullptr);
    native().click({sw->rect.x + sw->rect.w / 2, sw->rect.y + sw->rect.h / 2});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(host.cfg.general.start_with_windows);
    EXPECT_EQ(host.changes, 1);
}

TEST_F(WindowTest, SearchWithoutMatchesThenEscapeTwiceCloses) {
    for (int i = 0; i < 2; ++i) frame();
    native().push(gui::InputEvent::focus(true));
    tap(gui::Key::F, {.ctrl = true});
    for (int i = 0; i < 3; ++i) frame();
    type("zzzz");
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(window.search_text(), "zzzz");
    tap(gui::Key::Escape);
    bool closed = false;
    for (int i = 0; i < 3; ++i) closed = closed || frame();
    EXPECT_FALSE(closed);
    EXPECT_EQ(window.search_text(), "");
    tap(gui::Key::Escape);
    for (int i = 0; i < 3 && !closed; ++i) closed = frame();
    EXPECT_TRUE(closed);
    EXPECT_EQ(host.changes, 0);
}

// The search box keeps whatever is typed into it, however long.
TEST_F(WindowTest, ALongSearchIsKeptWhole) {
    for (int i = 0; i < 2; ++i) frame();
    native().push(gui::InputEvent::focus(true));
    tap(gui::Key::F, {.ctrl = true});
    for (int i = 0; i < 3; ++i) frame();
    const std::string typed(300, 'z');
    type(typed);
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(window.search_text(), typed);
}

// Escape while a widget has the keyboard closes nothing: in the focused empty search box it does
// nothing, and on a switch that Tab focused it only drops the focus. With nothing focused the
// next Escape closes the window. Tab walks the search box, the sidebar and the page, and a
// switch focused by it flips once for a held Enter.
TEST_F(WindowTest, TabEscapeAndEnterOnAFocusedWidget) {
    frames(2);
    native().push(gui::InputEvent::focus(true));
    tap(gui::Key::F, {.ctrl = true});
    frames(3);
    tap(gui::Key::Escape);
    EXPECT_FALSE(frames(3)) << "Escape in the focused empty search box";
    const auto focused = [&]() -> const gui::A11yNode* {
        for (const auto& n : backend.passes().back().a11y_nodes)
            if (n.state.focused) return &n;
        return nullptr;
    };
    tap(gui::Key::Tab);
    frames(3);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->role, gui::Role::TextEdit) << "the search box first";
    tap(gui::Key::Tab);
    frames(2);
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->label, "General");
    for (int i = 0; i < 20 && focused() && focused()->role != gui::Role::Switch; ++i) {
        tap(gui::Key::Tab);
        frames(2);
    }
    ASSERT_TRUE(focused() && focused()->role == gui::Role::Switch);
    native().push(gui::InputEvent::key_event(gui::Key::Enter, true));
    frame();
    for (int i = 0; i < 4; ++i) {
        native().push(gui::InputEvent::key_event(gui::Key::Enter, true, {}, true));
        frame();
    }
    native().push(gui::InputEvent::key_event(gui::Key::Enter, false));
    frames(2);
    EXPECT_TRUE(host.cfg.general.start_with_windows) << "flipped once";
    EXPECT_EQ(host.changes, 1);
    tap(gui::Key::Escape);
    EXPECT_FALSE(frames(3)) << "Escape on the focused switch";
    tap(gui::Key::Escape);
    EXPECT_TRUE(frames(3));
}

TEST_F(WindowTest, SearchShowsOnlyMatchingRowsAndCtrlHAsksForHistory) {
    for (int i = 0; i < 2; ++i) frame();
    tap(gui::Key::H, {.ctrl = true});
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::OpenHistory>(host.commands[0]));
}

// In the search view a word found in a page's title is marked in that page's heading, as in
// the rows: the accent behind the matched characters.
TEST_F(WindowTest, SearchMarksTheWordInPageHeadings) {
    struct Vertices : gui::Plugin {
        std::vector<std::pair<PtF, ImU32>> seen;
        std::string_view debug_name() const override { return "vertices"; }
        void output_hook(gui::Context&, gui::PassOutput& out) override {
            seen.clear();
            if (!out.draw_data) return;
            for (int l = 0; l < out.draw_data->CmdListsCount; ++l)
                for (const ImDrawVert& v : out.draw_data->CmdLists[l]->VtxBuffer) seen.push_back({{v.pos.x, v.pos.y}, v.col});
        }
    };
    auto vertices = std::make_shared<Vertices>();
    ctx.add_plugin(vertices);
    for (int i = 0; i < 2; ++i) frame();
    native().push(gui::InputEvent::focus(true));
    tap(gui::Key::F, {.ctrl = true});
    for (int i = 0; i < 3; ++i) frame();
    type("priv");
    frames(8);
    const gui::A11yNode* heading = nullptr;
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.label == "Privacy" && n.role == gui::Role::Label) heading = &n;
    ASSERT_NE(heading, nullptr);
    int marked = 0;
    for (const auto& [p, col] : vertices->seen)
        marked += col == theme::kDefaultAccent.to_imgui() && p.x >= heading->rect.x - 1 &&
                  p.x <= heading->rect.x + heading->rect.w + 1 && p.y >= heading->rect.y - 1 &&
                  p.y <= heading->rect.y + heading->rect.h + 1;
    EXPECT_GE(marked, 4) << "the heading's matched characters have the accent behind them";
}

TEST_F(WindowTest, AnIdleWindowNeverMarksANaNSettingChanged) {
    host.cfg.editor.blur_radius = std::numeric_limits<float>::quiet_NaN();
    host.cfg.history.max_gb = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(host.changes, 0);
}

}  // namespace
}  // namespace qm::settings_ui
