// Grid geometry, visible rows, texture crops and OCR snippets.
#include "app/history_ui/test_fixture.hpp"

namespace qm::history_ui::test {
namespace {

// Tiles share the width left by 16-unit gaps: 782 just fits three of 250 (3 * 250 + 2 * 16), while
// 781 drops to two of (781 - 16) / 2 = 382.5. Zero width still gives one column and a tile width
// of 1.
TEST(HistoryGrid, Geometry) {
    struct Case {
        float width;
        std::size_t items;
        uint64_t columns;
        float tile;
        uint64_t rows;
        // 220 per row, so 7 items in 3 columns make 3 rows and 660.
        float height;
    } cases[] = {
        {782, 7, 3, 250, 3, 660}, {781, 7, 2, 382.5f, 4, 880}, {816, 6, 3, 261.333f, 2, 440},
        {200, 2, 1, 200, 2, 440}, {0, 1, 1, 1, 1, 220},
    };
    for (const auto& c : cases) {
        const GridGeometry g = grid_geometry(c.width, c.items);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_NEAR(g.tile_width, c.tile, 0.01) << c.width;
        EXPECT_EQ(g.rows, c.rows) << c.width;
        EXPECT_EQ(g.height, c.height) << c.width;
    }
    // One spare row is added at each end and clamped to the grid: 700 to 1100 touches rows 3 and
    // 4, giving 2 up to but excluding 6.
    EXPECT_EQ(visible_rows(0, 400, 10), std::make_pair(uint64_t(0), uint64_t(3)));
    EXPECT_EQ(visible_rows(700, 1100, 10), std::make_pair(uint64_t(2), uint64_t(6)));
    EXPECT_EQ(visible_rows(1800, 2200, 10), std::make_pair(uint64_t(7), uint64_t(10)));
}

TEST(HistoryGrid, CoverCrops) {
    using A = std::array<float, 4>;
    // A texture too wide for the box loses both sides equally: aspect 4 against 2 keeps the middle
    // half.
    EXPECT_EQ(cover_uv(300, 150, 400, 100), (A{0.25f, 0, 0.75f, 1}));
    // One too tall keeps its top, losing only the bottom.
    EXPECT_EQ(cover_uv(300, 150, 100, 100), (A{0, 0, 1, 0.5f}));
    EXPECT_EQ(cover_uv(300, 150, 200, 100), (A{0, 0, 1, 1}));
    // A zero side yields the whole texture.
    EXPECT_EQ(cover_uv(0, 150, 200, 100), (A{0, 0, 1, 1}));
    EXPECT_EQ(cover_uv(300, 150, 0, 100), (A{0, 0, 1, 1}));
}

TEST(HistoryGrid, Snippets) {
    auto highlighted = [](const Snippet& s) {
        std::vector<std::string> out;
        for (auto [a, b] : s.highlights) out.push_back(s.text.substr(a, b - a));
        return out;
    };
    auto s = ocr_snippet("inv 20", "Total due:  Invoice 2024-03");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "Total due: Invoice 2024-03");
    // The final search word matches as a prefix, and the highlight spans the whole word found.
    EXPECT_EQ(highlighted(*s), std::vector<std::string>{"2024"});

    s = ocr_snippet("five", "one two three\n\tfour five six");
    ASSERT_TRUE(s);
    // Three words of context precede the match; the ellipsis marks the dropped "one".
    EXPECT_EQ(s->text, "…two three four five six");
    s = ocr_snippet("four", "one two three four five");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text, "one two three four five");
    s = ocr_snippet("ÉTÉ", "un été chaud");
    ASSERT_TRUE(s);
    EXPECT_EQ(highlighted(*s), std::vector<std::string>{"été"});

    // Searches without a word, or without a match, give no snippet.
    EXPECT_FALSE(ocr_snippet("?!", "anything"));
    EXPECT_FALSE(ocr_snippet("   ", "anything"));
    EXPECT_FALSE(ocr_snippet("zebra", "anything"));

    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "word" + std::to_string(i) + " ";
    s = ocr_snippet("word0", long_text);
    ASSERT_TRUE(s);
    // The ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(s->text.substr(s->text.size() - 3), "…");
    EXPECT_LT(s->text.size(), 160u);
}

}  // namespace
}  // namespace qm::history_ui::test
