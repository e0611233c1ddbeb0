// Row comparison, row hashes, run counts, dominant colours, colour runs and page colours.
#include <gtest/gtest.h>

#include "stitch/search.hpp"
#include "stitch/stitch.hpp"
#include "stitch/testing/rows.hpp"

namespace qm::stitch {
namespace {

using testing::frame_of;
using testing::set_pixel;
using testing::solid_row;

// The last number of each case is one hundredth of the compared columns, rounded down: 1728
// columns allow 17 differing pixels, 900 allow 9, and 28 allow none.
TEST(CompareWindow, ComparesTheMiddleNinetyPercent) {
    struct Case {
        uint64_t width, x0, x1, max_failing;
    };
    const Case cases[] = {
        {1920, 96, 1824, 17},  // columns 96 to 1823
        {30, 1, 29, 0},        // columns 1 to 28; under 100 columns no pixel may differ
        {19, 0, 19, 0},        // narrower than 20: every column
        {20, 1, 19, 0},        // 2 * 1 + 1 < 20
        {2, 0, 2, 0},          // 2 * 0 + 1 < 2, margin 0
        {1000, 50, 950, 9},
    };
    for (const Case& c : cases) {
        // The tolerance is left to its default, which the last check of the loop pins at 6.
        const CompareWindow w = CompareWindow::make(c.width, 10);
        EXPECT_EQ(w.x0, c.x0) << c.width;
        EXPECT_EQ(w.x1, c.x1) << c.width;
        EXPECT_EQ(w.max_failing_pixels(), c.max_failing) << c.width;
        EXPECT_EQ(w.tolerance, 6);
    }
}

// The first case changes every compared pixel by exactly the tolerance, and none of them counts as
// differing. The cases of 17 and 18 pixels sit on either side of the limit for 1728 columns.
TEST(RowMatch, ToleranceAndDifferingPixelCounts) {
    struct Case {
        const char* name;
        uint32_t width;
        uint32_t differing;  // pixels changed inside the compared columns
        int delta;           // how much their red byte changes
        bool match;
    };
    const Case cases[] = {
        {"red off by 6 is still equal", 1920, 1728, 6, true},
        {"red off by 7 differs", 30, 1, 7, false},
        {"17 of 1728 pixels may differ", 1920, 17, 50, true},
        {"18 of 1728 pixels fail the row", 1920, 18, 50, false},
        {"under 100 columns one pixel fails", 30, 1, 50, false},
        {"identical rows", 1920, 0, 0, true},
    };
    for (const Case& c : cases) {
        Rgba a = frame_of(c.width, {solid_row({100, 100, 100})});
        Rgba b = a;
        const CompareWindow w = CompareWindow::make(c.width, 1);
        // Starts at x0, because a change in the left margin would not be compared and the case
        // would prove nothing.
        for (uint32_t i = 0; i < c.differing; ++i) set_pixel(b, uint32_t(w.x0) + i, 0, {uint8_t(100 + c.delta), 100, 100});
        EXPECT_EQ(same_row(w, a.data().data(), b.data().data(), 0), c.match) << c.name;
    }
}

// With alpha changed everywhere the quick byte comparison fails, so the match has to come from the
// pixel by pixel check. The margins are painted right up to columns 95 and 1824, the nearest ones
// outside the compared range.
TEST(RowMatch, IgnoresAlphaAndTheSideColumns) {
    Rgba a = frame_of(1920, {solid_row({10, 20, 30})});
    Rgba b = a;
    for (uint32_t x = 0; x < 1920; ++x) b.row(0)[x * 4 + 3] = 0;  // alpha everywhere
    for (uint32_t x = 0; x < 96; ++x) set_pixel(b, x, 0, {200, 0, 0});  // left margin
    for (uint32_t x = 1824; x < 1920; ++x) set_pixel(b, x, 0, {200, 0, 0});  // right margin
    const CompareWindow w = CompareWindow::make(1920, 1);
    EXPECT_TRUE(same_row(w, a.data().data(), b.data().data(), 0));
    // The hash must cover the same columns and leave out alpha too, or rows with identical colours
    // would end up with different hashes.
    EXPECT_EQ(row_hash(w, a.data().data(), 0), row_hash(w, b.data().data(), 0));
}

TEST(RowsUnchanged, CountsFailingRowsAgainstTheLimit) {
    std::vector<testing::RowSpec> rows = testing::noise_rows(1, 10);
    const Rgba a = frame_of(200, rows);
    // Rows 2 and 5 are the only ones replaced, so the full range has exactly two failing rows: a
    // limit of 2 passes and a limit of 1 does not.
    rows[2] = testing::noise_row(100);
    rows[5] = testing::noise_row(101);
    const Rgba b = frame_of(200, rows);
    const CompareWindow w = CompareWindow::make(200, 10);
    EXPECT_TRUE(rows_unchanged(w, a.data().data(), b.data().data(), 0, 10, 2));
    EXPECT_FALSE(rows_unchanged(w, a.data().data(), b.data().data(), 0, 10, 1));
    // The range 3 to 5 excludes row 5 and begins after row 2, so it holds no failing row; this
    // pins the end as exclusive.
    EXPECT_TRUE(rows_unchanged(w, a.data().data(), b.data().data(), 3, 5, 0));
    EXPECT_TRUE(rows_unchanged(w, a.data().data(), b.data().data(), 7, 7, 0)) << "empty range";
    EXPECT_TRUE(rows_unchanged(w, a.data().data(), b.data().data(), 9, 2, 0)) << "start after end";
}

// Pins exact values, so a change of the seed, the multiplier or the packing of a pixel shows up
// here. The empty span returns the seed itself.
TEST(RowHash, KnownValues) {
    const uint8_t one[] = {1, 2, 3, 99};
    EXPECT_EQ(row_hash(std::span<const uint8_t>(one, 4)), 0xf6bb5cf17401f918ull);
    EXPECT_EQ(row_hash(std::span<const uint8_t>()), 0xcbf29ce484222325ull);
    // Alpha plays no part; the order of the pixels does.
    const uint8_t ab[] = {1, 2, 3, 0, 4, 5, 6, 0};
    const uint8_t ab_alpha[] = {1, 2, 3, 255, 4, 5, 6, 7};
    const uint8_t ba[] = {4, 5, 6, 0, 1, 2, 3, 0};
    EXPECT_EQ(row_hash(std::span<const uint8_t>(ab, 8)), row_hash(std::span<const uint8_t>(ab_alpha, 8)));
    EXPECT_NE(row_hash(std::span<const uint8_t>(ab, 8)), row_hash(std::span<const uint8_t>(ba, 8)));
}

TEST(RunCount, TexturedAndComplexRows) {
    // 200 wide: compared columns 10 to 189. Stripes of 20 columns alternate black and white.
    Rgba img = frame_of(200, {solid_row({255, 255, 255}), solid_row({255, 255, 255}), solid_row({255, 255, 255})});
    for (uint32_t x = 10; x < 190; ++x) {
        // The 180 compared columns make nine stripes: five white ones with an even number and four
        // black ones between them, hence the 9 runs expected below.
        if ((x - 10) / 20 % 2 == 1) set_pixel(img, x, 1, {0, 0, 0});
        if (x >= 50 && x < 60) set_pixel(img, x, 2, {20, 20, 20});
        if (x >= 100 && x < 110) set_pixel(img, x, 2, {9, 9, 9});
    }
    const CompareWindow w = CompareWindow::make(200, 3);
    EXPECT_EQ(run_count(w, img.data().data(), 0, 100), 1u);
    EXPECT_EQ(run_count(w, img.data().data(), 1, 100), 9u);
    EXPECT_EQ(run_count(w, img.data().data(), 1, kComplexRuns), kComplexRuns) << "counting stops at the cap";
    // white | (20,20,20) | white | (9,9,9) | white: each change is more than 10 from the run's
    // first pixel.
    EXPECT_EQ(run_count(w, img.data().data(), 2, 100), 5u);
}

// The expected colours are multiples of 8, since the function rebuilds them from five bits a
// channel: red 255 comes back as 248, and 8 and 15 both come back as 8.
TEST(DominantColor, FifteenBitKeysAndTies) {
    auto span_of = [](std::vector<Rgb> colors) {
        std::vector<uint8_t> px;
        for (Rgb c : colors) px.insert(px.end(), {c.r, c.g, c.b, 255});
        return px;
    };
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    struct Case {
        const char* name;
        std::vector<Rgb> pixels;
        Rgb want;
    };
    std::vector<Case> cases = {
        {"3 red, 2 blue", {red, blue, red, blue, red}, {248, 0, 0}},
        {"2 red, 2 blue: the later entry wins", {red, red, blue, blue}, {0, 0, 248}},
        {"empty span", {}, {0, 0, 0}},
        {"near colours share a key", {{8, 8, 8}, {15, 15, 15}, {200, 0, 0}}, {8, 8, 8}},
    };
    // 64 distinct keys fill the list; a 65th colour, however frequent, is ignored.
    Case full{"list full", {}, {}};
    // The red byte steps through 32 values and the green byte is 0 for the first half and 8 for
    // the second, which gives 64 different keys. The last one, i = 63, is (248, 8, 0).
    for (int i = 0; i < 64; ++i) full.pixels.push_back({uint8_t(i * 8 % 256), uint8_t(i / 32 * 8), 0});
    // Repeating the last colour gives it a count of 2, more than the other entries with 1. The
    // five blue pixels after it would win if they were counted, but the list is already full.
    full.pixels.push_back(full.pixels[63]);
    for (int i = 0; i < 5; ++i) full.pixels.push_back({0, 0, 255});
    full.want = full.pixels[63];
    full.want = {uint8_t(full.want.r & 0xf8), uint8_t(full.want.g & 0xf8), 0};
    cases.push_back(full);
    for (const Case& c : cases) {
        const auto px = span_of(c.pixels);
        EXPECT_EQ(dominant_color(px), c.want) << c.name;
    }
}

// Builds the bytes of a row from pairs of colour and length, four bytes a pixel with alpha 255;
// {{white, 3}} becomes 12 bytes.
std::vector<uint8_t> row_of(std::vector<std::pair<Rgb, int>> runs) {
    std::vector<uint8_t> px;
    for (auto [c, n] : runs) {
        for (int i = 0; i < n; ++i) px.insert(px.end(), {c.r, c.g, c.b, 255});
    }
    return px;
}

// Tells two outcomes apart: no value when there are too many runs, and an empty list when the runs
// were few enough but all too short.
TEST(ColorRuns, KeepsRunsOfATenthAndGivesUpPastTheLimit) {
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{200, 200, 200};
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        std::size_t max_runs;
        std::optional<std::vector<ColorRun>> want;
    };
    std::vector<std::pair<Rgb, int>> stripes;
    // Twenty runs of 10 in a row of 200 pixels. A limit of 6 gives up at the seventh run; a limit
    // of 32 lets all twenty through, and then each is dropped for being under a tenth, 20 pixels.
    for (int i = 0; i < 20; ++i) stripes.push_back({i % 2 ? black : white, 10});
    std::vector<uint8_t> partial = row_of({{white, 3}});
    // The row is now 13 bytes long: 13 / 4 gives 3 whole pixels, and 13 / 40 gives 0, which is
    // raised to a least run length of 1.
    partial.push_back(0);  // a trailing partial pixel is ignored
    const Case cases[] = {
        {"the worked example", row_of({{white, 100}, {black, 5}, {white, 95}}), 6,
         std::vector<ColorRun>{{white, 100}, {white, 95}}},
        {"twenty runs are too many", row_of(stripes), 6, std::nullopt},
        {"twenty runs fit under 32", row_of(stripes), 32, std::vector<ColorRun>{}},
        {"within 10 of the run's first pixel", row_of({{{100, 100, 100}, 10}, {{110, 90, 105}, 10}}), 6,
         std::vector<ColorRun>{{{100, 100, 100}, 20}}},
        {"11 away opens a run", row_of({{{100, 100, 100}, 10}, {{111, 100, 100}, 10}}), 6,
         std::vector<ColorRun>{{{100, 100, 100}, 10}, {{111, 100, 100}, 10}}},
        {"empty span", {}, 6, std::vector<ColorRun>{}},
        {"partial pixel", partial, 6, std::vector<ColorRun>{{white, 3}}},
        {"grey bar on white", row_of({{white, 40}, {grey, 60}, {white, 100}}), 6,
         std::vector<ColorRun>{{white, 40}, {grey, 60}, {white, 100}}},
    };
    for (const Case& c : cases) EXPECT_EQ(color_runs(c.row, c.max_runs), c.want) << c.name;
}

// The page colours decide between a bar and plain background, with a distance of 12 still counting
// as the same colour: grey 200 is hidden by a page colour of 212 but not by one of 213.
TEST(PlaceholderRow, FlatRunsWithAColourThatIsNotThePage) {
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{200, 200, 200};
    std::vector<std::pair<Rgb, int>> stripes;
    for (int i = 0; i < 20; ++i) stripes.push_back({i % 2 ? black : white, 10});
    // The runs of 40, 60 and 100 pixels are all above the tenth of 200, so none is dropped as a
    // speck and the grey bar takes part in the decision.
    const auto bar = row_of({{white, 40}, {grey, 60}, {white, 100}});
    const auto plain = row_of({{white, 200}});
    struct Case {
        const char* name;
        std::vector<uint8_t> row;
        std::vector<Rgb> colors;
        bool want;
    };
    const Case cases[] = {
        {"grey bar, white is a page colour", bar, {white}, true},
        {"grey bar, grey is a page colour too", bar, {white, grey}, false},
        {"grey within 12 of a page colour", bar, {white, {212, 212, 212}}, false},
        {"grey 13 away from a page colour", bar, {white, {213, 200, 200}}, true},
        {"text-like stripes", row_of(stripes), {white}, false},
        {"no page colours known", plain, {}, true},
        {"plain page colour", plain, {white}, false},
        {"empty row", {}, {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_placeholder_row(c.row, c.colors), c.want) << c.name;
}

// Goes through the two sources of page colours in turn: the votes of plain rows first, then the
// run lengths of mixed rows, and last the frames where neither gives a colour.
TEST(PageColors, PlainRowsThenTheLargestRunColour) {
    const Rgb white{255, 255, 255}, light{230, 230, 230}, blue{30, 60, 200};
    std::vector<testing::RowSpec> rows;
    testing::add(rows, 400, solid_row(white));
    testing::add(rows, 30, solid_row(light));
    testing::add(rows, 6, solid_row(blue));
    // Fills the frame up to 400 + 30 + 6 + 564 = 1000 rows, so a colour needs 10 plain rows. White
    // and light reach that and blue with 6 does not.
    testing::add(rows, testing::noise_rows(1, 564));
    const Rgba frame = frame_of(200, rows);
    const CompareWindow w = CompareWindow::make(200, 1000);
    EXPECT_EQ(derive_page_colors(w, frame.data().data(), 1000), (std::vector<Rgb>{white, light}))
        << "blue: 6 rows are under 1 % of 1000";

    // Without plain rows, the colour of the largest run total: here grey bars (60 of 200)
    // lose to the white around them.
    std::vector<testing::RowSpec> bars(50, testing::placeholder_row());
    const Rgba barred = frame_of(200, bars);
    EXPECT_EQ(derive_page_colors(CompareWindow::make(200, 50), barred.data().data(), 50), (std::vector<Rgb>{white}));

    // A single plain row is too few for the uniform table (count 2 needed), and plain rows never
    // enter the run table: no colour at all.
    const Rgba one = frame_of(200, {solid_row(blue)});
    EXPECT_TRUE(derive_page_colors(CompareWindow::make(200, 1), one.data().data(), 1).empty());

    // Only noise: nothing at all.
    const Rgba text = frame_of(200, testing::noise_rows(1, 20));
    EXPECT_TRUE(derive_page_colors(CompareWindow::make(200, 20), text.data().data(), 20).empty());
}

TEST(PageColors, AtMostEightByCountThenFirstAppearance) {
    std::vector<testing::RowSpec> rows;
    // The red values are 20 apart, beyond the distance of 10 at which entries merge, so ten
    // separate colours are counted. Colour 3 gets 15 rows and the others 5 each, 65 rows in all.
    for (int i = 0; i < 10; ++i) testing::add(rows, 5 + (i == 3 ? 10 : 0), solid_row({uint8_t(i * 20), 0, 0}));
    const Rgba frame = frame_of(200, rows);
    const auto colors = derive_page_colors(CompareWindow::make(200, rows.size()), frame.data().data(), rows.size());
    ASSERT_EQ(colors.size(), 8u);
    EXPECT_EQ(colors[0], (Rgb{60, 0, 0})) << "15 rows come first";
    EXPECT_EQ(colors[1], (Rgb{0, 0, 0})) << "then equal counts in order of appearance";
    // The order is 3, 0, 1, 2, 4, 5, 6, 7, so the eighth colour is i = 7 with red 140. Colours 8
    // and 9 have as many rows as most of the others but appear last and are cut off.
    EXPECT_EQ(colors[7], (Rgb{140, 0, 0}));
}

}  // namespace
}  // namespace qm::stitch
