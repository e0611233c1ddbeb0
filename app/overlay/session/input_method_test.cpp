/*
 * Checks the spot handed to the input method during a text edit against the caret's geometry
 * converted to window points. The first test sets caret, composition, view and sprite by hand and
 * asks frame::input_method_area directly. The second drives a session frame by frame and reads
 * what arrived in ports.text_input, so it also covers when the handing over starts and stops.
 */
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::Session;

TEST(InputMethodArea, CaretAndAreaInPoints) {
    struct Case {
        const char* name;
        float ppp, zoom;
        std::string preedit;
        bool sprite;
        bool exact_size;
    } cases[] = {
        {"plain", 1, 1, "", false, false},
        {"ppp 2 and zoomed", 2, 1.5f, "", false, false},
        {"after the composition", 1, 1, "ni", false, false},
        {"grown to the picture", 1, 1, "", true, false},
        {"the size entry holds the keyboard", 1, 1, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case keeps the view, sprite or size entry of one case out of the
        // next.
        auto s = Session::capture(800, 600);
        (*s)->set_region(PxRect{100, 50, 400, 300});
        const uint64_t id = (*s)->doc.push(ShapeKind::Text{{20, 30}, "abc", 20}, test::red());
        (*s)->begin_text_edit(id, false, (*s)->doc);
        (*s)->text_edit->caret = (*s)->text_edit->anchor = 1;
        (*s)->text_edit->preedit = c.preedit;
        (*s)->exact_size_active = c.exact_size;
        if (c.zoom != 1) (*s)->set_view(ViewTransform{-40, -20, c.zoom});
        if (c.sprite) (*s)->text_edit->sprite = TextSprite{9, id, (*s)->doc.shapes[0].kind, (*s)->doc.shapes[0].style, {10, 20, 80, 40}};

        const auto got = frame::input_method_area(**s, c.ppp);
        // While the size entry is active there must be no area, even though a text edit is open;
        // that case ends here because got has nothing to compare.
        ASSERT_EQ(got.has_value(), !c.exact_size);
        if (!got) continue;
        // The composition sits at caret index 1, so the expected caret lies behind it: "ni" gives
        // index 1 + 2 = 3.
        const auto caret = frame::caret_geometry(**s, 1 + c.preedit.size());
        ASSERT_TRUE(caret);
        const ViewTransform v = (*s)->view();
        // From region-relative image pixels to window points: add the region's corner, apply the
        // view, divide by ppp. With scale 1.5, offset -40 and ppp 2, dx = 20 gives (120 * 1.5 -
        // 40) / 2 = 70.
        const auto at = [&](float dx, float dy) {
            return PtF{((100 + dx) * v.scale + v.ox) / c.ppp, ((50 + dy) * v.scale + v.oy) / c.ppp};
        };
        const PtF top = at(caret->x, caret->y);
        EXPECT_FLOAT_EQ(got->caret.x, top.x);
        EXPECT_FLOAT_EQ(got->caret.y, top.y);
        EXPECT_FLOAT_EQ(got->caret.h, caret->h * v.scale / c.ppp);
        if (c.sprite) {
            EXPECT_EQ((PtF{got->area.x, got->area.y}), at(10, 20));
            EXPECT_FLOAT_EQ(got->area.w, 80);
        } else {
            EXPECT_EQ(got->area, got->caret);
        }
    }
}

// Each frame of a text edit hands the window where the caret stands, so that the input method
// composes there: the caret moves on with each typed letter and with a composition, and once the
// edit ends nothing more is handed over.
TEST(InputMethodArea, EveryFrameOfAnEditHandsTheCaretToTheWindow) {
    auto s = Session::capture(800, 600);
    Overlay& ov = **s;
    ov.commit_region(PxRect{0, 0, 400, 300}, false);
    s->frame({});
    EXPECT_TRUE(s->ports.text_input.empty()) << "no text is edited";
    ov.place_shape(20, 20, std::nullopt);
    s->type("a");
    ASSERT_FALSE(s->ports.text_input.empty());
    const RectF after_a = s->ports.text_input.back();
    EXPECT_EQ(after_a, frame::input_method_area(ov, 1)->caret);
    s->type("b");
    EXPECT_GT(s->ports.text_input.back().x, after_a.x) << "the spot follows the caret";
    FrameInput composing;
    composing.events.push_back(FrameEvent::of(FrameEvent::Kind::Preedit, "ni"));
    s->frame(std::move(composing));
    EXPECT_EQ(s->ports.text_input.back(), frame::input_method_area(ov, 1)->caret) << "after the composition";
    s->type("\xE4\xBD\xA0");  // the composition committed
    s->key(Key::Escape);
    // Counted after Escape, so only the empty frame that follows can add to it.
    const std::size_t handed = s->ports.text_input.size();
    s->frame({});
    EXPECT_EQ(s->ports.text_input.size(), handed) << "the edit ended";
}

}  // namespace
}  // namespace qm::overlay
