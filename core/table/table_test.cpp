#include "core/table/table.hpp"

#include <gtest/gtest.h>

namespace qm::table {
namespace {

using Words = std::vector<OcrWord>;
using Rows = std::vector<std::vector<std::string>>;

OcrWord w(std::string text, int32_t x, int32_t y, int32_t width = 40, int32_t h = 20) {
    return {std::move(text), {x, y, width, h}};
}

// A grid of words: row r at y = 40 r, column k at x = 100 k.
Words grid(const Rows& cells) {
    Words out;
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t k = 0; k < cells[r].size(); ++k)
            if (!cells[r][k].empty()) out.push_back(w(cells[r][k], int32_t(100 * k), int32_t(40 * r)));
    return out;
}

TEST(TableBuilder, NoTable) {
    struct Case {
        const char* why;
        Words words;
    } cases[] = {
        {"no words", {}},
        {"white space only", {w(" ", 0, 0), w("\t", 100, 0), w(" ", 0, 40), w(" ", 100, 40)}},
        {"no box", {w("a", 0, 0, 0, 20), w("b", 100, 0, 40, 0), w("c", 0, 40, 0, 20), w("d", 100, 40, 40, 0)}},
        {"one row", {w("a", 0, 0), w("b", 100, 0), w("c", 200, 0)}},
        {"one column", {w("a", 0, 0), w("b", 0, 40), w("c", 0, 80)}},
        {"5 rows, 2 fit", grid({{"a", "b"}, {"c", "d"}, {"e"}, {"f"}, {"g"}})},
    };
    for (const auto& c : cases) EXPECT_FALSE(build_rows(c.words).has_value()) << c.why;
}

TEST(TableBuilder, GridWithHeadingAndGaps) {
    const Rows cells{{"Name", "Qty", "Price"}, {"apple", "", "1.20"}, {"pear", "7", "0.80"}};
    const auto t = build_rows(grid(cells));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->columns, 3u);
    EXPECT_EQ(t->rows, cells);
    EXPECT_EQ(to_tsv(*t), "Name\tQty\tPrice\napple\t\t1.20\npear\t7\t0.80");
}

TEST(TableBuilder, FourRowsOfWhichTwoFit) {
    Words words = grid({{"a", "b"}, {"c", "d"}});
    words.push_back(w("heading", 0, 80));
    words.push_back(w("note", 0, 120));
    const auto t = build_rows(words);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows, (Rows{{"a", "b"}, {"c", "d"}, {"heading", ""}, {"note", ""}}));
}

TEST(TableBuilder, RowsByVerticalPosition) {
    // Tops 10 apart share a row (height 20); 11 apart start two.
    for (int32_t dy : {10, 11}) {
        Words words = grid({{}, {}, {"c", "d"}, {"e", "f"}});
        words.push_back(w("a", 0, 0));
        words.push_back(w("b", 100, dy));
        const auto t = build_rows(words);
        ASSERT_TRUE(t) << dy;
        EXPECT_EQ(t->rows.size(), dy == 10 ? 3u : 4u) << dy;
    }
}

TEST(TableBuilder, OnlyTheThreeNewestRowsAreTried) {
    // Row 0 is y 0..20. Thin words at y 11, 12, 13 each start a row of their own, and come
    // before "late" in reading order (2y + h: 23, 25, 27 against 40), which fits row 0 alone.
    Words words = grid({{"a", "b"}, {}, {}, {"f", "g"}, {"h", "i"}, {"j", "k"}});
    words.push_back(w("c", 0, 11, 40, 1));
    words.push_back(w("d", 0, 12, 40, 1));
    const OcrWord late = w("late", 200, 0, 40, 40);
    Words two_newer = words;
    two_newer.push_back(late);
    auto t = build_rows(two_newer);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows.size(), 6u);  // "late" joined row 0, two rows back
    Words three_newer = words;
    three_newer.push_back(w("e", 0, 13, 40, 1));
    three_newer.push_back(late);
    t = build_rows(three_newer);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows.size(), 8u);  // row 0 is fourth-newest: "late" starts a row of its own
}

TEST(TableBuilder, CellsMergeBelowOnePointOneHeights) {
    // Median height 20: threshold 22.
    for (int32_t gap : {21, 22}) {
        Words words{w("New", 0, 0), w("York", 40 + gap, 0), w("x", 300, 0),
                    w("a", 0, 40),  w("y", 300, 40)};
        const auto t = build_rows(words);
        ASSERT_TRUE(t) << gap;
        if (gap == 21)
            EXPECT_EQ(t->rows[0], (std::vector<std::string>{"New York", "x"}));
        else
            EXPECT_EQ(t->columns, 3u);
    }
}

TEST(TableBuilder, ColumnToleranceBridgesNarrowStrips) {
    // Median height 20: tolerance round(12) = 12. The first column's cells of the two rows leave
    // an uncovered strip of `strip` pixels between them.
    for (int32_t strip : {11, 12}) {
        Words words{w("a", 0, 0), w("x", 300, 0), w("b", 40 + strip, 40), w("y", 300, 40)};
        const auto t = build_rows(words);
        ASSERT_TRUE(t) << strip;
        EXPECT_EQ(t->columns, strip == 11 ? 2u : 3u) << strip;
    }
}

TEST(TableBuilder, SparseStripsNeedMoreThanATenthOfTheRows) {
    // Ten two-cell rows; a third cell in one row only covers positions counted once, and with
    // ten rows a count must exceed 1.
    Words words;
    for (int32_t r = 0; r < 10; ++r) {
        words.push_back(w("a", 0, 40 * r));
        words.push_back(w("b", 100, 40 * r));
    }
    words.push_back(w("odd", 300, 0));
    const auto t = build_rows(words);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->columns, 2u);
    EXPECT_EQ(t->rows[0], (std::vector<std::string>{"a", "b odd"}));  // nearest span
}

TEST(TableBuilder, CellAssignment) {
    // Columns at 0..40 and 100..140. A wide cell goes to the first span it overlaps; a cell in
    // the middle goes to the nearer span, the left one on a tie.
    Words words = grid({{"a", "b"}, {"c", "d"}, {"e", "f"}});
    words.push_back(w("wide", 0, 120, 140));
    words.push_back(w("mid", 60, 160, 20));   // centre 70: 30 from each span
    words.push_back(w("right", 75, 200, 20)); // centre 85: 15 from the right span
    const auto t = build_rows(words);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows[3], (std::vector<std::string>{"wide", ""}));
    EXPECT_EQ(t->rows[4], (std::vector<std::string>{"mid", ""}));
    EXPECT_EQ(t->rows[5], (std::vector<std::string>{"", "right"}));
}

TEST(TableBuilder, DetectTableConcatenatesLines) {
    const auto t = detect_table({Words{w("a", 0, 0), w("b", 100, 0)}, Words{}, Words{w("c", 0, 40), w("d", 100, 40)}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows, (Rows{{"a", "b"}, {"c", "d"}}));
}

TEST(TableBuilder, TsvReplacesBreaksInsideCells) {
    const TextTable t{{{"a\r\nb", "", "c"}, {"d", "e\tf", ""}}, 3};
    EXPECT_EQ(to_tsv(t), "a  b\t\tc\nd\te f\t");
}

}  // namespace
}  // namespace qm::table
