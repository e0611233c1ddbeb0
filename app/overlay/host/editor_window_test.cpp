#include "app/overlay/host/editor_window.hpp"

#include <gtest/gtest.h>

#include "app/gui/rect.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/test_harness.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::host {
namespace {

// The discard prompt: "Keep Editing" then "Discard", each 164 x 34 in one row; a click on
// either, a click beside the prompt and Escape give their answers.
TEST(EditorWindow, TheDiscardPromptOffersKeepThenDiscard) {
    l10n::set_language("en");
    struct Case {
        const char* what;
        std::optional<std::string> click_on;  // a button's label, or beside the prompt
        bool escape;
        std::pair<bool, bool> want;
    } cases[] = {
        {"discard", "Discard", false, {false, true}},
        {"keep", "Keep Editing", false, {true, false}},
        {"beside", std::nullopt, false, {true, false}},
        {"escape", std::nullopt, true, {true, false}},
    };
    for (const Case& c : cases) {
        theme::test::Harness h(true, 1.0f, {800, 600});
        std::pair<bool, bool> got{false, false};
        bool shown = true;
        auto fn = [&](gui::Ui& ui) {
            if (!shown) return;
            const auto r = window_host::show_discard_dialog(ui.ctx(), theme::palette(true), theme::kDefaultAccent);
            if (r.first || r.second) {
                got = r;
                shown = false;
            }
        };
        h.settle(fn);
        const gui::A11yNode* keep = h.node("Keep Editing");
        const gui::A11yNode* discard = h.node("Discard");
        ASSERT_TRUE(keep && discard) << c.what;
        EXPECT_EQ((PtF{keep->rect.w, keep->rect.h}), (PtF{164, 34}));
        EXPECT_EQ((PtF{discard->rect.w, discard->rect.h}), (PtF{164, 34}));
        EXPECT_EQ(keep->rect.y, discard->rect.y);
        EXPECT_LT(gui::right(keep->rect), discard->rect.x) << "Keep Editing comes first";
        if (c.escape) {
            h.tap(gui::Key::Escape);
        } else {
            const PtF at = c.click_on ? gui::centre(h.node(*c.click_on)->rect) : PtF{20, 20};
            h.move(at);
            h.frame(fn);
            h.press(at);
            h.release(at);
        }
        for (int i = 0; i < 3; ++i) h.frame(fn);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(EditorWindow, LayoutTable) {
    const PtF tools{760, 46}, actions{280, 46};
    EXPECT_EQ(toolbar_band(1200, tools, actions), 72.f);   // one row
    EXPECT_EQ(toolbar_band(1000, tools, actions), 126.f);  // stacked
    struct Case {
        uint32_t cw, ch, iw, ih;
        float ppp, band, scale;
        PtF pos;
    } cases[] = {
        {1200, 800, 200, 100, 1, 72, 1, {500, 364}},        // Wa 1168, Ha 628
        {1200, 800, 2336, 628, 1, 72, 0.5f, {16, 100 + 157}},  // fitted by width: 1168 x 314
        {1200, 800, 0, 0, 1, 72, 1, {600, 414}},            // a zero side counts as 1
        {2400, 1600, 200, 100, 2, 72, 1, {1100, 778}},     // ppp 2: margins and band in pixels
    };
    for (const Case& c : cases) {
        const EditorLayout l = editor_layout(c.cw, c.ch, c.ppp, c.band, c.iw, c.ih);
        EXPECT_FLOAT_EQ(l.scale, c.scale) << c.cw << "x" << c.ch << " " << c.iw;
        EXPECT_EQ(l.image_pos, c.pos) << c.cw << "x" << c.ch << " " << c.iw;
    }
}

TEST(EditorWindow, SettlesOnceTheRectangleHoldsStill) {
    const PxRect a{100, 100, 1202, 830}, b{300, 120, 1202, 830};
    struct Frame {
        std::optional<PxRect> rect;
        SettleStep step;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    } cases[] = {
        {"still from the start", {{a, SettleStep::Wait}, {a, SettleStep::Wait}, {a, SettleStep::Place}}},
        {"moved by the window manager", {{a, SettleStep::Wait}, {a, SettleStep::Wait}, {b, SettleStep::Wait}, {b, SettleStep::Place}}},
        {"unreadable for a while", {{std::nullopt, SettleStep::Wait}, {a, SettleStep::Wait}, {a, SettleStep::Place}}},
    };
    for (const Case& c : cases) {
        Settling s;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(settle_step(s, c.frames[i].rect), c.frames[i].step) << c.name << " frame " << i;
            ++s.frames;  // presented
        }
    }
    // After 20 frames it settles whatever happens: placed when readable, else left as it is.
    Settling moving;
    moving.frames = 20;
    EXPECT_EQ(settle_step(moving, b), SettleStep::Place);
    EXPECT_EQ(settle_step(moving, std::nullopt), SettleStep::ShowAsIs);
}

TEST(EditorWindow, SettledRectangleTable) {
    const PxRect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        PxRect frame;
        PtF client, min;
        float ppp;
        PxRect target;
        std::optional<PxRect> want;
    } cases[] = {
        {"centred already", {359, 125, 1202, 830}, {1200, 800}, {1200, 800}, 1, screen, std::nullopt},
        {"moved off centre", {0, 0, 1202, 830}, {1200, 800}, {1200, 800}, 1, screen, PxRect{359, 125, 1202, 830}},
        {"shrunk below the minimum", {0, 0, 502, 330}, {500, 300}, {1200, 800}, 1, screen, PxRect{359, 125, 1202, 830}},
        {"within a point of the minimum", {359, 125, 1202, 830}, {1199.5f, 799.5f}, {1200, 800}, 1, screen, std::nullopt},
        {"ppp 2", {0, 0, 1004, 660}, {500, 300}, {600, 400}, 2, screen, PxRect{358, 110, 1204, 860}},
        {"larger than the target", {0, 0, 2000, 830}, {1998, 800}, {1200, 800}, 1, PxRect{1920, 0, 1920, 1080}, PxRect{1920, 125, 1920, 830}},
    };
    for (const Case& c : cases) EXPECT_EQ(settled_rect(c.frame, c.client, c.min, c.ppp, c.target), c.want) << c.name;
}

TEST(EditorWindow, FirstPlacedCentredInPoints) {
    struct Case {
        PxRect target;
        PtF inner;
        float ppp;
        PtF want;
    } cases[] = {
        {{0, 0, 1920, 1080}, {1200, 800}, 1, {360, 140}},
        {{0, 0, 3840, 2160}, {1200, 800}, 2, {360, 140}},
        {{1920, 0, 2880, 1620}, {1200, 800}, 1.5f, {1280 + 360, 140}},
        {{100, 50, 1000, 600}, {1200, 800}, 2, {50, 25}},  // larger than the target: its corner
    };
    for (const Case& c : cases) {
        const PtF got = editor_position(c.target, c.inner, c.ppp);
        EXPECT_FLOAT_EQ(got.x, c.want.x) << c.ppp;
        EXPECT_FLOAT_EQ(got.y, c.want.y) << c.ppp;
    }
}

TEST(EditorWindow, TheShellNeverHearsCancelled) {
    BasicShell shell(std::make_shared<const fonts::Fonts>(annotate::test::pinned_fonts()));
    EditorShell editor(shell);
    editor.push(cmd::Cancelled{});
    editor.push(cmd::OpenEditor{});
    ASSERT_EQ(shell.outbox.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<cmd::OpenEditor>(shell.outbox[0]));
}

}  // namespace
}  // namespace qm::overlay::host
