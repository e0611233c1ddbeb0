// Frame difference, settle outcome text and the scrollbar strip.
#include <gtest/gtest.h>

#include "stitch/settle.hpp"
#include "stitch/testing/rows.hpp"

namespace qm::settle {
namespace {

using stitch::Rgb;
using stitch::testing::frame_of;
using stitch::testing::noise_rows;
using stitch::testing::set_pixel;

// The rectangle covers columns x0 to x0 + w - 1 and rows y0 to y0 + h - 1. Nothing is clipped
// here, so callers pass rectangles that lie inside the image.
void fill_rect(Rgba& img, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Rgb c) {
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) set_pixel(img, x, y, c);
    }
}

TEST(FrameDiff, CountsAndBoundsChangedPixels) {
    const Rgba base = frame_of(100, std::vector(50, stitch::testing::solid_row({200, 200, 200})));
    struct Case {
        const char* name;
        void (*change)(Rgba&);
        // The expected result when the changed copy is compared with the base at tolerance 6.
        std::optional<FrameDiff> want;
    };
    // The boxes are half open: the block at column 20, row 30 ends at 30 and 34. The alpha case
    // gets past the whole-row comparison and so tests the pixel rule itself. With the two far
    // pixels, (3, 40) sets the left and bottom edges and (90, 2) the top and right ones.
    const Case cases[] = {
        {"a 10 x 4 block at column 20, row 30", [](Rgba& b) { fill_rect(b, 20, 30, 10, 4, {0, 0, 0}); },
         FrameDiff{40, DiffBox{20, 30, 30, 34}}},
        {"equal images", [](Rgba&) {}, FrameDiff{0, std::nullopt}},
        {"off by 6 is still", [](Rgba& b) { fill_rect(b, 0, 0, 100, 50, {206, 194, 200}); }, FrameDiff{0, std::nullopt}},
        {"off by 7 changed", [](Rgba& b) { fill_rect(b, 99, 49, 1, 1, {207, 200, 200}); },
         FrameDiff{1, DiffBox{99, 49, 100, 50}}},
        {"alpha alone is no change", [](Rgba& b) { b.row(10)[3] = 0; }, FrameDiff{0, std::nullopt}},
        {"two far pixels", [](Rgba& b) { set_pixel(b, 3, 40, {0, 0, 0}), set_pixel(b, 90, 2, {0, 0, 0}); },
         FrameDiff{2, DiffBox{3, 2, 91, 41}}},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh copy, so no change carries over into the next one.
        Rgba b = base;
        c.change(b);
        EXPECT_EQ(frame_diff(base, b, 6), c.want) << c.name;
    }
    EXPECT_EQ(frame_diff(base, Rgba::new_(100, 49), 6), std::nullopt) << "heights differ";
    EXPECT_EQ(frame_diff(base, Rgba::new_(99, 50), 6), std::nullopt) << "widths differ";
    // Equal sizes without any pixels are a valid comparison that finds no change, unlike the
    // mismatched sizes above, which give no result.
    EXPECT_EQ(frame_diff(Rgba::new_(0, 5), Rgba::new_(0, 5), 6), (FrameDiff{0, std::nullopt})) << "width 0";
}

TEST(SettleOutcome, DebugText) {
    EXPECT_EQ(to_string(SettleOutcome::stable()), "Stable");
    EXPECT_EQ(to_string(SettleOutcome::timeout(true)), "Timeout { small: true }");
    EXPECT_EQ(to_string(SettleOutcome::timeout(false)), "Timeout { small: false }");
}

// A capture whose right edge holds a scrollbar: `track` columns of grey track, the rightmost
// `thumb_cols` of which carry a thumb that moved from rows 0-120 to rows 700-820. The content
// left of it scrolled (different noise in the two frames).
struct Bar {
    // With these defaults a moved thumb changes two spans of 121 rows, 242 of 900, well below the
    // 60 % limit of the column scan.
    uint32_t width = 200, height = 900;
    uint32_t track = 10, thumb_cols = 10;
    bool moved = true;
    uint64_t header = 0, footer = 0;
};

uint64_t strip_of(const Bar& bar) {
    Rgba first = frame_of(bar.width, noise_rows(1, bar.height));
    Rgba last = frame_of(bar.width, noise_rows(5000, bar.height));
    const uint32_t right = bar.width;
    // The track is painted before the thumb, since the other order would cover the thumb again.
    fill_rect(first, right - bar.track, 0, bar.track, bar.height, {236, 236, 236});
    fill_rect(last, right - bar.track, 0, bar.track, bar.height, {236, 236, 236});
    fill_rect(first, right - bar.thumb_cols, 0, bar.thumb_cols, 121, {120, 120, 120});
    // Without movement the thumb gets the same rows in both frames, so the track columns show no
    // difference at all.
    fill_rect(last, right - bar.thumb_cols, bar.moved ? 700 : 0, bar.thumb_cols, 121, {120, 120, 120});
    return scrollbar_strip(first.data(), last.data(), bar.width, bar.height, bar.header, bar.footer);
}

TEST(ScrollbarStrip, FindsTheMovedThumbsTrack) {
    struct Case {
        const char* name;
        Bar bar;
        uint64_t want;
    };
    // The width limits are tested from both sides: 2 and 24 columns are accepted, 1 and 25 are
    // not. In the last case rows 680 to 712 remain, and the thumb of the last frame covers 13 of
    // them from row 700 on: 130 <= 198 keeps the columns accepted. The case before it leaves rows
    // 400 to 431, exactly the 32 that are still too few.
    const Case cases[] = {
        {"the worked example: 1200 x 900, ten-column track", {.width = 1200}, 10},
        {"ten-column track, thumb moved", {}, 10},
        {"thumb over 6 of 10 track columns", {.track = 10, .thumb_cols = 6}, 10},
        {"two columns", {.track = 2, .thumb_cols = 2}, 2},
        {"24 columns", {.track = 24, .thumb_cols = 24}, 24},
        {"25 columns are too wide", {.track = 25, .thumb_cols = 25}, 0},
        {"a one-column track", {.track = 1, .thumb_cols = 1}, 0},
        {"thumb did not move", {.moved = false}, 0},
        {"narrower than 64 pixels", {.width = 63}, 0},
        {"64 pixels wide", {.width = 64}, 10},
        {"bands leave 32 rows", {.header = 400, .footer = 468}, 0},
        {"bands leave 33 rows", {.header = 680, .footer = 187}, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_of(c.bar), c.want) << c.name;
}

TEST(ScrollbarStrip, ContentAtTheEdgeOrBadBuffersGiveNone) {
    // Page content that scrolled right up to the edge: no calm column at all.
    const Rgba first = frame_of(200, noise_rows(1, 100));
    const Rgba last = frame_of(200, noise_rows(1000, 100));
    // Size and row count pass the opening checks here, so the 0 has to come from the column scan.
    EXPECT_EQ(scrollbar_strip(first.data(), last.data(), 200, 100, 0, 0), 0u);
    // A track whose difference spans cover more than 60 % of the rows stops the scan.
    auto with_thumb = [](uint32_t thumb_rows) {
        // Only the second frame gets a thumb, so each track column has a single changed span of
        // thumb_rows rows. With 100 rows in all, that number is also the percentage covered.
        Rgba a = frame_of(200, noise_rows(1, 100));
        Rgba b = frame_of(200, noise_rows(1000, 100));
        fill_rect(a, 190, 0, 10, 100, {236, 236, 236});
        fill_rect(b, 190, 0, 10, 100, {236, 236, 236});
        fill_rect(b, 190, 0, 10, thumb_rows, {120, 120, 120});
        return std::pair{a, b};
    };
    auto [a61, b61] = with_thumb(61);
    EXPECT_EQ(scrollbar_strip(a61.data(), b61.data(), 200, 100, 0, 0), 0u) << "61 %";
    auto [a, b] = with_thumb(60);
    EXPECT_EQ(scrollbar_strip(a.data(), b.data(), 200, 100, 0, 0), 10u) << "60 % exactly";
    // The same frames gave 10 just above. With the last pixel cut off one buffer, the lengths
    // differ and the answer is 0 before any pixel is read.
    EXPECT_EQ(scrollbar_strip(a.data(), std::span(b.data()).first(b.data().size() - 4), 200, 100, 0, 0), 0u);
}

}  // namespace
}  // namespace qm::settle
