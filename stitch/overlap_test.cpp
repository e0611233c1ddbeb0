// The exact search, the relaxed search, band detection and the re-match.
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "stitch/search.hpp"
#include "stitch/testing/rows.hpp"

namespace qm::stitch {
namespace {

using testing::add;
using testing::frame_of;
using testing::noise_row;
using testing::noise_rows;
using testing::RowSpec;
using testing::solid_row;

std::optional<uint64_t> exact(const Rgba& prev, const Rgba& next, uint64_t header, uint64_t footer,
                              std::optional<uint64_t> last_step = std::nullopt) {
    const CompareWindow w = CompareWindow::make(prev.width(), prev.height());
    FramePair pair(w, prev.data().data(), next.data().data(), last_step, {});
    return find_overlap(pair, header, footer);
}

TEST(ExactOverlap, ProbeLengthAndTheLargestStepOfAPlainPage) {
    // Every row of a plain page matches every other, so there are no anchors and the
    // exhaustive pass finds every step equally good: without a hint the largest, body - probe.
    struct Case {
        uint32_t height, header, footer;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {3, 0, 0, std::nullopt},    // shorter than header + footer + 4
        {4, 0, 0, std::nullopt},    // body 4: probe 4 is not smaller than the body
        {5, 0, 0, 1},               // body 5: probe 4
        {49, 0, 0, 45},             // body 49: probe 4
        {50, 0, 0, 45},             // body 50: probe 5
        {100, 0, 0, 90},
        {800, 60, 40, 630},         // body 700, probe 70: steps 1 to 630
        {103, 60, 40, std::nullopt},
        {104, 60, 40, std::nullopt},
        {105, 60, 40, 1},
    };
    for (const Case& c : cases) {
        const Rgba page = frame_of(40, std::vector<RowSpec>(c.height, solid_row({240, 240, 240})));
        EXPECT_EQ(exact(page, page, c.header, c.footer), c.want) << c.height << " rows, bands " << c.header << "/" << c.footer;
    }
}

TEST(ExactOverlap, FindsTheStepOfAScrolledPage) {
    const std::vector<RowSpec> page = noise_rows(1, 2000);
    for (uint64_t step : {1u, 7u, 90u, 150u, 180u}) {
        const Rgba prev = frame_of(200, {page.begin(), page.begin() + 200});
        const Rgba next = frame_of(200, {page.begin() + step, page.begin() + step + 200});
        EXPECT_EQ(exact(prev, next, 0, 0), step);
    }
    // Not moved at all: steps start at 1, so nothing matches.
    const Rgba still = frame_of(200, {page.begin(), page.begin() + 200});
    EXPECT_EQ(exact(still, still, 0, 0), std::nullopt);
}

TEST(ExactOverlap, FewerThan34OverlapRowsAllowNoFailingRow) {
    // Body 100, probe 10. One overlap row differs; 3 % of 34 rows is 1, of 33 rows 0.
    for (auto [step, found] : {std::pair{66u, true}, std::pair{67u, false}}) {
        std::vector<RowSpec> prev = noise_rows(1, 100);
        std::vector<RowSpec> next = noise_rows(1 + step, 100 - step);
        add(next, noise_rows(5000, step));
        next[20] = noise_row(9999);
        const auto got = exact(frame_of(200, prev), frame_of(200, next), 0, 0);
        EXPECT_EQ(got.has_value(), found) << step;
        if (found && got) {
            EXPECT_EQ(*got, step);
        }
    }
}

// The worked example: 1000 x 800 frames, header 60, footer 40 (body 700, probe 70). Candidates
// 300 and 310 both have 3 failing rows. Rows of the lower previous body repeat one of ten base
// rows, each copy with a few pixels of its own (so every row still hashes differently but
// matches the other copies); half the probe rows copy the previous frame 300 rows down, half
// 310 rows down, which makes 300 and 310 the only candidates.
struct TieFrames {
    Rgba prev, next;
};

TieFrames tie_frames() {
    auto copy_of_base = [](Rgba& img, uint32_t y, uint32_t base, uint32_t id, const Rgba& bases) {
        std::memcpy(img.row(y), bases.row(base), img.width() * 4);
        for (uint32_t t = 0; t < 4; ++t) testing::set_pixel(img, 100 + t, y, {uint8_t(id & 255), uint8_t(id >> 8), 77});
    };
    const Rgba bases = frame_of(1000, noise_rows(500, 10));
    std::vector<RowSpec> prev_rows = noise_rows(9000, 60);
    add(prev_rows, noise_rows(1000, 700));
    add(prev_rows, noise_rows(9100, 40));
    Rgba prev = frame_of(1000, prev_rows);
    for (uint32_t i = 300; i < 700; ++i) copy_of_base(prev, 60 + i, i % 10, i, bases);

    std::vector<RowSpec> next_rows = noise_rows(9000, 60);
    add(next_rows, noise_rows(8000, 700));
    add(next_rows, noise_rows(9100, 40));
    Rgba next = frame_of(1000, next_rows);
    for (uint32_t r = 0; r < 400; ++r) {
        if (r >= 100 && r <= 102) continue;  // three rows that fail at every step
        if (r < 70) {
            std::memcpy(next.row(60 + r), prev.row(60 + r + (r % 2 ? 310 : 300)), 4000);
        } else {
            copy_of_base(next, 60 + r, r % 10, 5000 + r, bases);
        }
    }
    return {std::move(prev), std::move(next)};
}

TEST(ExactOverlap, WorkedExampleTieBreaking) {
    const TieFrames f = tie_frames();
    struct Case {
        std::optional<uint64_t> last_step;
        uint64_t want;
    };
    const Case cases[] = {
        {std::nullopt, 310},  // equal failing counts: the larger step
        {305, 300},           // both 5 away: the one scored first stays
        {308, 310},
        {302, 300},
        {1000, 310},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exact(f.prev, f.next, 60, 40, c.last_step), c.want)
            << "hint " << (c.last_step ? std::to_string(*c.last_step) : "none");
    }
}

TEST(ExactOverlap, ExhaustivePassPrefersTheHintThenTheLargerStep) {
    // Rows alternate between two colours: every even step matches, every odd one fails.
    std::vector<RowSpec> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(solid_row(i % 2 ? Rgb{0, 0, 0} : Rgb{255, 255, 255}));
    const Rgba page = frame_of(40, rows);
    struct Case {
        std::optional<uint64_t> last_step;
        uint64_t want;
    };
    const Case cases[] = {{std::nullopt, 90}, {40, 40}, {41, 42}, {3, 4}, {89, 90}};
    for (const Case& c : cases) {
        EXPECT_EQ(exact(page, page, 0, 0, c.last_step), c.want)
            << "hint " << (c.last_step ? std::to_string(*c.last_step) : "none");
    }
}

TEST(Bands, CountsUnchangedRowsFromEachEnd) {
    struct Case {
        const char* name;
        uint32_t height, same_top, same_bottom;
        Bands want;
    };
    const Case cases[] = {
        {"header 64, footer 48", 800, 64, 48, {64, 48}},
        {"700 unchanged rows at the top", 800, 700, 0, {266, 0}},
        {"entirely equal", 90, 90, 0, {30, 30}},
        {"two rows", 2, 2, 0, {0, 0}},
        {"one row", 1, 1, 0, {0, 0}},
        {"three rows", 3, 3, 0, {1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<RowSpec> a = noise_rows(1, c.height), b = noise_rows(10000, c.height);
        for (uint32_t y = 0; y < c.same_top && y < c.height; ++y) b[y] = a[y];
        for (uint32_t y = 0; y < c.same_bottom; ++y) b[c.height - 1 - y] = a[c.height - 1 - y];
        const CompareWindow w = CompareWindow::make(200, c.height);
        EXPECT_EQ(detect_bands(w, frame_of(200, a).data().data(), frame_of(200, b).data().data()), c.want) << c.name;
    }
}

// Frames 200 x 300 with a 20-row header of blue-backed noise; the content scrolled by 100.
struct Scroll {
    std::vector<RowSpec> prev, next;
};

Scroll scrolled_by_100() {
    Scroll s;
    const Rgb blue{30, 60, 200};
    s.prev = noise_rows(900, 20, blue);
    add(s.prev, noise_rows(1, 280));
    s.next = noise_rows(900, 20, blue);
    add(s.next, noise_rows(101, 180));
    add(s.next, noise_rows(5000, 100));
    return s;
}

std::optional<RelaxedMatch> relaxed(const std::vector<RowSpec>& prev, const std::vector<RowSpec>& next,
                                    uint64_t header, std::optional<uint64_t> last_step = std::nullopt) {
    const Rgba a = frame_of(200, prev), b = frame_of(200, next);
    const CompareWindow w = CompareWindow::make(200, a.height());
    FramePair pair(w, a.data().data(), b.data().data(), last_step, std::vector<Rgb>{{255, 255, 255}});
    return find_overlap_fallback(pair, header, 0);
}

TEST(RelaxedOverlap, HeaderGrowthOverTheFirstRows) {
    Scroll s = scrolled_by_100();
    // The first 10 body rows of the new frame changed: 6 of them now show the header's colour.
    for (int r = 0; r < 6; ++r) s.next[20 + r] = noise_row(7000 + r, {30, 60, 200});
    for (int r = 6; r < 10; ++r) s.next[20 + r] = noise_row(7000 + r);
    const auto m = relaxed(s.prev, s.next, 20);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->extra_header, 10u);
    EXPECT_EQ(m->step, 100u);
    EXPECT_TRUE(m->stale_rows.empty());
}

TEST(RelaxedOverlap, PlaceholdersThatLoadedAreStaleRows) {
    Scroll s = scrolled_by_100();
    // The previous frame showed grey bars where the new one shows the loaded rows.
    for (int r = 0; r < 10; ++r) s.prev[20 + 100 + r] = testing::placeholder_row();
    for (int r = 150; r < 160; ++r) s.prev[20 + 100 + r] = testing::placeholder_row();
    const auto m = relaxed(s.prev, s.next, 20);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->extra_header, 0u);
    EXPECT_EQ(m->step, 100u);
    std::vector<uint64_t> want;
    for (uint64_t r = 0; r < 10; ++r) want.push_back(20 + r);
    for (uint64_t r = 150; r < 160; ++r) want.push_back(20 + r);
    EXPECT_EQ(m->stale_rows, want);
}

TEST(RelaxedOverlap, RejectsWhatTheExactSearchShouldHandleOrCannotExplain) {
    // A clean scroll: every overlap row matches, so there is nothing stale to explain.
    const Scroll clean = scrolled_by_100();
    EXPECT_FALSE(relaxed(clean.prev, clean.next, 20));

    // Content rows (not placeholders) that changed in numbers: content mismatches.
    Scroll changed = scrolled_by_100();
    for (int r = 40; r < 60; ++r) changed.next[20 + r] = noise_row(8000 + r);
    EXPECT_FALSE(relaxed(changed.prev, changed.next, 20));

    // A body of at most 8 rows.
    EXPECT_FALSE(relaxed(noise_rows(1, 28), noise_rows(2, 28), 20));
}

TEST(RelaxedOverlap, NeedsEightTexturedMatchedRows) {
    // A white page with a few text rows; ten placeholder rows loaded (turned white) between frames.
    for (auto [text_rows, found] : {std::pair{5, false}, std::pair{12, true}}) {
        std::vector<RowSpec> page(600, solid_row({255, 255, 255}));
        for (int i = 0; i < text_rows; ++i) page[150 + i * 3] = noise_row(i + 1);
        std::vector<RowSpec> prev(page.begin(), page.begin() + 300);
        for (int r = 200; r < 210; ++r) prev[r] = testing::placeholder_row();
        const std::vector<RowSpec> next(page.begin() + 100, page.begin() + 400);
        const auto m = relaxed(prev, next, 0);
        EXPECT_EQ(m.has_value(), found) << text_rows << " text rows";
        if (m) {
            EXPECT_EQ(m->step, 100u);
            EXPECT_EQ(m->stale_rows.size(), 10u);
        }
    }
}

// Two relaxed candidates with the same matched count: 1000 x 600 frames without bands. The
// lower previous body repeats seven base rows (each copy with pixels of its own), so steps 296
// and 303 line the frames up equally; placeholders make 14 rows stale at 296 and 7 at 303,
// leaving both with 290 matched rows.
TEST(RelaxedOverlap, EqualCandidatesPreferTheHintThenTheSmallerStep) {
    auto copy_of_base = [](Rgba& img, uint32_t y, uint32_t base, uint32_t id, const Rgba& bases) {
        std::memcpy(img.row(y), bases.row(base), img.width() * 4);
        for (uint32_t t = 0; t < 4; ++t) testing::set_pixel(img, 100 + t, y, {uint8_t(id & 255), uint8_t(id >> 8), 77});
    };
    const Rgba bases = frame_of(1000, noise_rows(500, 7));
    std::vector<RowSpec> prev_rows = noise_rows(1000, 600);
    for (uint32_t i = 296; i < 303; ++i) prev_rows[i] = testing::placeholder_row();
    for (uint32_t i = 593; i < 600; ++i) prev_rows[i] = testing::placeholder_row();
    Rgba prev = frame_of(1000, prev_rows);
    for (uint32_t i = 303; i < 593; ++i) copy_of_base(prev, i, i % 7, i, bases);
    Rgba next = frame_of(1000, noise_rows(8000, 600));
    for (uint32_t r = 0; r < 304; ++r) copy_of_base(next, r, (r + 296) % 7, 10000 + r, bases);
    // Exact copies give the anchors: some rows 296 down, some 303 down.
    for (uint32_t r = 100; r < 110; ++r) std::memcpy(next.row(r), prev.row(r + 296), 4000);
    for (uint32_t r = 120; r < 130; ++r) std::memcpy(next.row(r), prev.row(r + 303), 4000);

    const CompareWindow w = CompareWindow::make(1000, 600);
    struct Case {
        std::optional<uint64_t> last_step;
        uint64_t want;
        std::size_t stale;
    };
    const Case cases[] = {{std::nullopt, 296, 14}, {300, 303, 7}, {298, 296, 14}, {302, 303, 7}};
    for (const Case& c : cases) {
        FramePair pair(w, prev.data().data(), next.data().data(), c.last_step, std::vector<Rgb>{{255, 255, 255}});
        const auto m = find_overlap_fallback(pair, 0, 0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->step, c.want) << "hint " << c.last_step.value_or(0);
        EXPECT_EQ(m->stale_rows.size(), c.stale);
        EXPECT_EQ(m->extra_header, 0u);
    }
}

TEST(Rematch, FooterThatGrewIsFoundByTheExactSearch) {
    // Frames 200 x 300: header 20, footer 40; in the new frame a 50-row bar shows above the
    // footer, and it was already there in the previous frame, so both bottoms agree for 90 rows.
    const Rgb blue{30, 60, 200};
    std::vector<RowSpec> page = noise_rows(1, 1000);
    auto frame_at = [&](uint64_t pos) {
        std::vector<RowSpec> rows = noise_rows(900, 20, blue);
        add(rows, {page.begin() + pos, page.begin() + pos + 190});
        add(rows, noise_rows(3000, 50, {250, 220, 90}));
        add(rows, noise_rows(4000, 40, {60, 60, 60}));
        return frame_of(200, rows);
    };
    const Rgba prev = frame_at(0), next = frame_at(120);
    const CompareWindow w = CompareWindow::make(200, 300);
    FramePair pair(w, prev.data().data(), next.data().data(), 100, {});
    log::Capture logs;
    const auto m = rematch(pair, 20, 40);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header, 20u);
    EXPECT_EQ(m->footer, 90u);
    EXPECT_EQ(m->step, 120u);
    EXPECT_TRUE(m->stale_rows.empty());
    EXPECT_TRUE(logs.contains("stitch: layout 20/40 -> 20/90 rows"));
}

TEST(Rematch, SameBandsGoStraightToTheRelaxedSearch) {
    Scroll s = scrolled_by_100();
    for (int r = 30; r < 40; ++r) s.prev[20 + 100 + r] = testing::placeholder_row();
    const Rgba prev = frame_of(200, s.prev), next = frame_of(200, s.next);
    const CompareWindow w = CompareWindow::make(200, 300);
    FramePair pair(w, prev.data().data(), next.data().data(), std::nullopt, {});
    log::Capture logs;
    const auto m = rematch(pair, 20, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header, 20u);
    EXPECT_EQ(m->footer, 0u);
    EXPECT_EQ(m->step, 100u);
    EXPECT_EQ(m->stale_rows.size(), 10u);
    EXPECT_TRUE(logs.contains("stitch: relaxed match, header +0, 10 stale rows, step 100"));
    EXPECT_FALSE(logs.contains("stitch: layout"));
}

}  // namespace
}  // namespace qm::stitch
