// Tests of text layout and glyph drawing: greedy wrapping at single spaces, the layout of Text and
// Callout shapes, the box of a text block, and the shadow and blending of drawn glyphs.
#include <gtest/gtest.h>

#include "core/annotate/draw_text.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;
using test::pinned_fonts;
using Lines = std::vector<std::pair<std::size_t, std::size_t>>;

std::vector<std::string> wrapped(std::string_view text, float max_width, float size = 20) {
    std::vector<std::string> out;
    for (auto [a, b] : wrap_text(text, max_width, size, false, pinned_fonts())) out.emplace_back(text.substr(a, b - a));
    return out;
}

float width(std::string_view s, float size = 20) { return pinned_fonts().text_width(s, size, false); }

TEST(WrapText, BreaksOnlyAtSingleSpaces) {
    using V = std::vector<std::string>;
    const float mid = (width("alpha") + width("alpha beta")) / 2;
    EXPECT_EQ(wrapped("alpha beta", mid), (V{"alpha", "beta"}));
    EXPECT_EQ(wrapped("alpha beta", 1000), (V{"alpha beta"}));
    EXPECT_EQ(wrapped("extraordinarily", 10), (V{"extraordinarily"}));  // a long word stays whole
    EXPECT_EQ(wrapped(" lead", 1000), (V{" lead"}));
    EXPECT_EQ(wrapped("", 50), (V{""}));
    EXPECT_EQ(wrapped("a\n", 50), (V{"a", ""}));
    EXPECT_EQ(wrapped("one\ttab", 1), (V{"one\ttab"}));  // tabs never break
    // Two spaces that must break: the first word keeps one space when it fits with it...
    EXPECT_EQ(wrapped("alpha  beta", (width("alpha ") + width("alpha  beta")) / 2), (V{"alpha ", "beta"}));
    // ...otherwise the second word keeps a leading space.
    EXPECT_EQ(wrapped("alpha  beta", (width("alpha") + width("alpha ")) / 2), (V{"alpha", " beta"}));
}

TEST(LayoutText, CalloutsAreWrappedInsideTheirPaddingAndCentred) {
    auto layout = [](RectF r, std::string text, float size = 20) {
        return *layout_text(K(K::Callout{r, {0, 0}, std::move(text), size}), pinned_fonts());
    };
    // Width 30 at size 20: the wrapping width is the size, so every word stands alone.
    const auto narrow = layout({0, 0, 30, 50}, "ab cd ef");
    ASSERT_EQ(narrow.lines.size(), 3u);
    EXPECT_FLOAT_EQ(narrow.lines[0].y, (50 - 75) / 2.0f);  // taller than the box: starts above it
    EXPECT_FLOAT_EQ(narrow.lines[1].y, narrow.lines[0].y + 25);
    EXPECT_FLOAT_EQ(narrow.lines[0].x, 14);
    // Width 100 at size 20 wraps at 72.
    const std::string words = "aaaa bbbb cccc dddd";
    Lines at72 = wrap_text(words, 72, 20, false, pinned_fonts());
    const auto wide = layout({0, 0, 100, 200}, words);
    ASSERT_EQ(wide.lines.size(), at72.size());
    for (std::size_t i = 0; i < at72.size(); ++i) EXPECT_EQ(wide.lines[i].end, at72[i].second);
    // An empty text is one empty line centred in the box; a reversed box lays out from x + w.
    const auto empty = layout({100, 100, -60, -40}, "");
    ASSERT_EQ(empty.lines.size(), 1u);
    EXPECT_FLOAT_EQ(empty.lines[0].x, 40 + 14);
    EXPECT_FLOAT_EQ(empty.lines[0].y, 60 + (40 - 25) / 2.0f);
    EXPECT_FALSE(layout_text(K(K::Rect{}), pinned_fonts()));
}

TEST(LayoutText, TextShapesWrapOnlyWithAWidth) {
    const std::string text = "a long line that would wrap";
    const auto free = *layout_text(K(K::Text{{5, 7}, text, 20}), pinned_fonts());
    ASSERT_EQ(free.lines.size(), 1u);
    EXPECT_EQ(free.lines[0], (TextLine{0, text.size(), 5, 7}));
    const auto boxed = *layout_text(K(K::Text{{5, 7}, text, 20, std::nullopt, true, 60.0f}), pinned_fonts());
    EXPECT_GT(boxed.lines.size(), 2u);
    EXPECT_TRUE(boxed.bold);
    EXPECT_FLOAT_EQ(boxed.lines[2].y, 7 + 50);
}

TEST(TextRect, WidthHeightAndBackground) {
    const RectF r = text_rect(pinned_fonts(), 10, 20, "short\na longer one", 20, false, false, std::nullopt);
    EXPECT_EQ(r, (RectF{10, 20, width("a longer one"), 50}));
    const RectF b = text_rect(pinned_fonts(), 10, 20, "short\na longer one", 20, true, false, std::nullopt);
    EXPECT_EQ(b, (RectF{2, 16, r.w + 16, 58}));
    EXPECT_FLOAT_EQ(text_rect(pinned_fonts(), 0, 0, "hi", 20, false, false, 300.0f).w, 300);
    EXPECT_FLOAT_EQ(text_rect(pinned_fonts(), 0, 0, "hi\n", 20, false, false, std::nullopt).h, 50);
}

// The lowest row holding any ink.
int lowest_row(const Canvas& c) {
    int low = -1;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
            if (c.at(x, y)[Canvas::kA]) low = int(y);
    return low;
}

TEST(DrawText, ShadowOffsetGrowsWithTheSize) {
    for (auto [size, offset] : {std::pair{20.0f, 1}, std::pair{25.0f, 2}, std::pair{42.0f, 3}, std::pair{90.0f, 3}}) {
        Canvas plain = Canvas::blank(0, 0, 400, 160), shadowed = Canvas::blank(0, 0, 400, 160);
        draw_text(plain, pinned_fonts(), "__", 2, 2, size, false, {0, 0, 0, 255}, false);
        draw_text(shadowed, pinned_fonts(), "__", 2, 2, size, false, {0, 0, 0, 255}, true);
        EXPECT_EQ(lowest_row(shadowed) - lowest_row(plain), offset) << size;
    }
}

TEST(DrawText, GlyphsBlendByTheColoursAlphaAndClipAtTheEdges) {
    Canvas c = Canvas::blank(0, 0, 100, 40);
    draw_text(c, pinned_fonts(), "H", 2, 0, 30, false, {0, 0, 0, 128}, false);
    uint8_t strongest = 0;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) strongest = std::max(strongest, c.at(x, y)[Canvas::kA]);
    EXPECT_EQ(strongest, 128);
    Canvas none = Canvas::blank(0, 0, 100, 40);
    draw_text(none, pinned_fonts(), "H", 2, 0, 30, false, {0, 0, 0, 0}, false);
    EXPECT_EQ(lowest_row(none), -1);
    // A glyph hanging over the left and bottom edges is drawn where it overlaps.
    Canvas edge = Canvas::blank(0, 0, 20, 20);
    draw_text(edge, pinned_fonts(), "W", -8, 4, 30, false, {0, 0, 0, 255}, false);
    EXPECT_EQ(lowest_row(edge), 19);
}

}  // namespace
}  // namespace qm::annotate
