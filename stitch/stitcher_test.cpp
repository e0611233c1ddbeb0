// Stitcher push, finish, the placeholder probe and page-colour learning, on small frames.
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "stitch/stitch.hpp"
#include "stitch/testing/pages.hpp"
#include "stitch/testing/rows.hpp"

namespace qm::stitch {
namespace {

using testing::add;
using testing::frame_of;
using testing::noise_rows;
using testing::RowSpec;

const Rgb kBlue{30, 60, 200};
const Rgb kGrey{60, 60, 60};

// A page of unique noise rows seen through frames of `height` rows with a sticky header and
// footer; frame(pos) shows content rows pos .. pos + body - 1.
struct Viewport {
    uint32_t width = 200, height = 300, header = 0, footer = 0;
    std::vector<RowSpec> content = noise_rows(1, 3000);

    uint32_t body() const { return height - header - footer; }
    std::vector<RowSpec> rows_at(uint64_t pos) const {
        std::vector<RowSpec> rows = noise_rows(900, header, kBlue);
        add(rows, {content.begin() + pos, content.begin() + pos + body()});
        add(rows, noise_rows(950, footer, kGrey));
        return rows;
    }
    Rgba frame(uint64_t pos) const { return frame_of(width, rows_at(pos)); }
    // Header, content rows 0 .. end - 1, footer.
    Rgba page(uint64_t end) const {
        std::vector<RowSpec> rows = noise_rows(900, header, kBlue);
        add(rows, {content.begin(), content.begin() + end});
        add(rows, noise_rows(950, footer, kGrey));
        return frame_of(width, rows);
    }
};

PushOutcome added(uint64_t rows) { return PushOutcome::added(rows); }

TEST(Stitcher, MaxHeightFromTheSettings) {
    EXPECT_EQ(Stitcher::for_capture(300).max_height(), 500u);
    EXPECT_EQ(Stitcher::for_capture(500).max_height(), 500u);
    EXPECT_EQ(Stitcher::for_capture(30000).max_height(), 30000u);
    const Stitcher s = Stitcher::for_capture(30000);
    EXPECT_EQ(s.tolerance(), 6);
    EXPECT_TRUE(s.crop_scrollbar());
    EXPECT_EQ(s.frames(), 0u);
    EXPECT_FALSE(s.layout_known());
    EXPECT_FALSE(s.last_step());
}

TEST(Stitcher, WorkedExampleWithoutBands) {
    // 1000 x 800 frames, the page moved by 300: frame rows 500 to 799 are appended.
    const Viewport v{.width = 1000, .height = 800};
    Stitcher s(30000);
    EXPECT_EQ(s.push(v.frame(0)), added(800));
    EXPECT_EQ(s.push(v.frame(300)), added(300));
    EXPECT_EQ(s.canvas_rows(), 1100u);
    EXPECT_EQ(s.last_step(), 300u);
    EXPECT_EQ(std::move(s).finish(), v.page(1100));
}

TEST(Stitcher, WorkedExampleWithHeaderAndFooter) {
    // Header 60, footer 40: once the bands are known the append starts at
    // max(800 - 40 - 300, 60) = 460 and takes rows 460 to 759; the footer waits for finish.
    const Viewport v{.width = 1000, .height = 800, .header = 60, .footer = 40};
    Stitcher s(30000);
    EXPECT_EQ(s.push(v.frame(0)), added(800));
    EXPECT_EQ(s.push(v.frame(300)), added(300));
    EXPECT_TRUE(s.layout_known());
    EXPECT_EQ(s.header_rows(), 60u);
    EXPECT_EQ(s.footer_rows(), 40u);
    // The first frame's footer left the canvas when the bands were decided.
    EXPECT_EQ(s.canvas_rows(), 800u - 40 + 300);
    EXPECT_EQ(s.push(v.frame(600)), added(300));
    EXPECT_EQ(s.stitched_height(), 1400u);
    const Rgba third = v.frame(600);
    const auto canvas = s.canvas();
    EXPECT_TRUE(std::equal(third.row(460), third.row(760), canvas.end() - 300 * 4000)) << "rows 460 to 759";
    EXPECT_EQ(std::move(s).finish(), v.page(1300)) << "ends with the footer of the last frame";
}

TEST(Stitcher, UnchangedThenDoneAndAnAddedResetsTheCount) {
    const Viewport v;
    Stitcher s(30000);
    const Rgba a = v.frame(0);
    Rgba a_noisy = a;  // within the tolerance
    for (std::size_t i = 0; i < a_noisy.data().size(); i += 4) a_noisy.data()[i] ^= 3;
    EXPECT_EQ(s.push(a), added(300));
    EXPECT_EQ(s.push(a_noisy), PushOutcome::unchanged());
    EXPECT_EQ(s.push(v.frame(100)), added(100));
    EXPECT_EQ(s.push(v.frame(100)), PushOutcome::unchanged());
    EXPECT_EQ(s.push(v.frame(100)), PushOutcome::done());
    EXPECT_EQ(s.push(v.frame(100)), PushOutcome::done());
    EXPECT_EQ(s.frames(), 2u);
}

TEST(Stitcher, RejectsBadFramesWithoutChangingAnything) {
    const Viewport v;
    Stitcher s(30000);
    Rgba malformed = v.frame(0);
    malformed.data().pop_back();
    {
        log::Capture logs;
        EXPECT_EQ(s.push(Rgba()), PushOutcome::no_overlap());
        EXPECT_EQ(s.push(malformed), PushOutcome::no_overlap());
        EXPECT_TRUE(logs.lines().empty());
    }
    EXPECT_EQ(s.frames(), 0u);
    EXPECT_EQ(s.push(v.frame(0)), added(300));
    log::Capture logs;
    EXPECT_EQ(s.push(Rgba::new_(100, 50)), PushOutcome::no_overlap());
    EXPECT_TRUE(logs.contains("stitch: frame 100x50 differs from session 200x300"));
    EXPECT_EQ(s.push(malformed), PushOutcome::no_overlap());
    // Content that matches at no step.
    EXPECT_EQ(s.push(frame_of(200, noise_rows(77777, 300))), PushOutcome::no_overlap());
    EXPECT_TRUE(logs.contains("stitch: no overlap found for first scroll"));
    EXPECT_EQ(s.frames(), 1u);
    EXPECT_EQ(s.canvas_rows(), 300u);
    EXPECT_EQ(s.push(v.frame(120)), added(120)) << "the previous frame is still the first one";
}

TEST(Stitcher, NoOverlapOnceTheLayoutIsKnown) {
    const Viewport v{.header = 20, .footer = 40};
    Stitcher s(30000);
    EXPECT_EQ(s.push(v.frame(0)), added(300));
    EXPECT_EQ(s.push(v.frame(100)), added(100));
    log::Capture logs;
    Viewport other = v;
    other.content = noise_rows(50000, 3000);
    EXPECT_EQ(s.push(other.frame(0)), PushOutcome::no_overlap());
    EXPECT_TRUE(logs.contains("stitch: no overlap found"));
    EXPECT_FALSE(logs.contains("for first scroll"));
    EXPECT_EQ(s.push(v.frame(200)), added(100)) << "the next matching frame carries on";
    EXPECT_EQ(std::move(s).finish(), v.page(440));
}

TEST(Stitcher, MaxHeightCutsTheCanvas) {
    const Viewport v;
    {
        // A first frame taller than the limit enters cut; the next push is Done.
        Stitcher s(120);
        EXPECT_EQ(s.push(v.frame(0)), added(120));
        EXPECT_EQ(s.push(v.frame(50)), PushOutcome::done());
        const Rgba out = std::move(s).finish();
        EXPECT_EQ(out, frame_of(200, {v.content.begin(), v.content.begin() + 120}));
    }
    {
        // Room for 50 more rows: the append is cut there, and Done follows.
        Stitcher s(350);
        EXPECT_EQ(s.push(v.frame(0)), added(300));
        EXPECT_EQ(s.push(v.frame(100)), added(50));
        EXPECT_EQ(s.push(v.frame(200)), PushOutcome::done());
        EXPECT_EQ(std::move(s).finish(), v.page(350));
    }
}

TEST(Stitcher, CanvasIsBoundedWhateverTheSettingSays) {
    // The setting has no upper bound; the canvas stops at its byte limit (here 100 rows of a
    // 200-pixel frame) and the capture ends with Done instead of outgrowing memory.
    const Viewport v{.height = 40};
    Stitcher s(UINT32_MAX, 100 * 200 * 4);
    EXPECT_EQ(s.push(v.frame(0)), added(40));
    EXPECT_EQ(s.push(v.frame(25)), added(25));
    EXPECT_EQ(s.push(v.frame(50)), added(25));
    EXPECT_EQ(s.push(v.frame(75)), added(10));
    EXPECT_EQ(s.push(v.frame(100)), PushOutcome::done());
    EXPECT_EQ(std::move(s).finish(), v.page(100));
}

TEST(Stitcher, FinishWithoutFramesOrWithOne) {
    EXPECT_EQ(Stitcher(30000).finish(), Rgba());
    const Viewport v{.header = 20, .footer = 20};
    Stitcher one(30000);
    log::Capture logs;
    EXPECT_EQ(one.push(v.frame(0)), added(300));
    EXPECT_EQ(std::move(one).finish(), v.frame(0));
    EXPECT_FALSE(logs.contains("scrollbar"));
}

// Frames of 200 x 300: header 20, footer 40, and from frame `grow_at` on a 50-row bar above the
// footer. frame(pos, bar) shows content rows pos onwards.
Rgba grow_frame(const std::vector<RowSpec>& content, uint64_t pos, bool bar) {
    std::vector<RowSpec> rows = noise_rows(900, 20, kBlue);
    const uint32_t body = bar ? 190 : 240;
    add(rows, {content.begin() + pos, content.begin() + pos + body});
    if (bar) add(rows, noise_rows(3000, 50, {250, 220, 90}));
    add(rows, noise_rows(950, 40, kGrey));
    return frame_of(200, rows);
}

TEST(Stitcher, FooterThatGrowsMidCapture) {
    const std::vector<RowSpec> content = noise_rows(1, 2000);
    Stitcher s(30000);
    log::Capture logs;
    EXPECT_EQ(s.push(grow_frame(content, 0, false)), added(300));
    EXPECT_EQ(s.push(grow_frame(content, 100, false)), added(100));
    // The bar shows up below the overlap, so the known bands still match; it is appended once.
    EXPECT_EQ(s.push(grow_frame(content, 200, true)), added(100));
    EXPECT_EQ(s.footer_rows(), 40u);
    // Now both frames end in the bar: the footer is re-detected as 90 rows. The step of 30 is
    // smaller than the 50 rows the footer grew by, so nothing is appended this time.
    EXPECT_EQ(s.push(grow_frame(content, 230, true)), added(0));
    EXPECT_EQ(s.footer_rows(), 90u);
    EXPECT_TRUE(logs.contains("stitch: layout 20/40 -> 20/90 rows"));
    EXPECT_TRUE(logs.contains("stitch: footer 40 -> 90 rows"));
    EXPECT_EQ(s.push(grow_frame(content, 330, true)), added(100));
    EXPECT_EQ(s.stitched_height(), 20u + 390 + 50 + 100 + 90);

    std::vector<RowSpec> want = noise_rows(900, 20, kBlue);
    add(want, {content.begin(), content.begin() + 390});        // up to the bar's first frame
    add(want, noise_rows(3000, 50, {250, 220, 90}));             // the bar, once, in the content
    add(want, {content.begin() + 420, content.begin() + 520});  // the 30 rows it hid are lost
    add(want, noise_rows(3000, 50, {250, 220, 90}));
    add(want, noise_rows(950, 40, kGrey));
    EXPECT_EQ(std::move(s).finish(), frame_of(200, want));
}

TEST(Stitcher, StaleRowsOverwriteThePlaceholdersInTheCanvas) {
    // The bottom 30 rows of the first frame were still loading (grey bars); the second frame
    // shows them loaded, so the canvas gets their final version.
    const Viewport v;
    std::vector<RowSpec> first = v.rows_at(0);
    for (int y = 270; y < 300; ++y) first[y] = testing::placeholder_row();
    Stitcher s(30000);
    EXPECT_EQ(s.push(frame_of(200, first)), added(300));
    log::Capture logs;
    EXPECT_EQ(s.push(v.frame(100)), added(100));
    EXPECT_EQ(std::move(s).finish(), v.page(400));
}

// Lines that differ only in their numbers, 36 lines of 13 rows to a frame, with a blinking
// caret on the second line: a scroll by ten lines puts lines whose numbers differ in one digit
// where the previous frame had theirs, which the row rule alone takes for no movement.
TEST(Stitcher, AlikeLinesThatMovedOrStoodStill) {
    using testing::kLineRows;
    const testing::Page page({.width = 600, .frame_height = 36 * kLineRows, .content_rows = 300 * kLineRows,
                              .content = testing::Content::NumberedLines, .caret = true});
    for (uint32_t lines : {10u, 20u}) {
        Stitcher s(30000);
        s.push(page.frame(0, 0, false));
        EXPECT_EQ(s.push(page.frame(2, lines * kLineRows, false)), added(lines * kLineRows)) << lines << " lines";
        // Rows that are the same byte for byte at both places may count as bands, but no line
        // that moved does.
        EXPECT_LT(s.header_rows(), kLineRows);
        EXPECT_LT(s.footer_rows(), kLineRows);
    }
    // Standing still while the caret blinks (its 13 rows differ byte for byte, by two pixels
    // each) is still standing still.
    Stitcher s(30000);
    s.push(page.frame(0, 0, false));
    EXPECT_EQ(s.push(page.frame(1, 0, false)), PushOutcome::unchanged());
    EXPECT_EQ(s.push(page.frame(3, 0, false)), PushOutcome::done());
}

// A list of identical entries: its content repeats every 40 rows, so a scroll by 100 rows
// matches at 20, 60, 100, 140 and 180 rows byte for byte. The step the scroll was expected to
// make decides when only one of them lies near it; otherwise the push is refused, not guessed.
TEST(Stitcher, StepsThatMatchAlikeAreNotGuessed) {
    const testing::Page page({.width = 200, .frame_height = 200, .content_rows = 2000, .repeat_every = 40});
    const Rgba prev = page.frame(0, 400, false), next = page.frame(1, 500, false);
    struct Case {
        std::optional<uint64_t> expected;
        PushOutcome want;
    };
    const Case cases[] = {
        {std::nullopt, PushOutcome::no_overlap()},
        {100, added(100)},
        {108, added(100)},
        {120, PushOutcome::no_overlap()},  // 100 and 140 are both 20 away
        {300, PushOutcome::no_overlap()},  // none near
    };
    for (const Case& c : cases) {
        Stitcher s(30000);
        s.push(prev);
        log::Capture logs;
        EXPECT_EQ(s.push(next, c.expected), c.want) << c.expected.value_or(0);
        if (c.want == PushOutcome::no_overlap()) {
            EXPECT_TRUE(logs.contains("stitch: steps 180 and 20 match alike; not guessing"));
            EXPECT_EQ(s.frames(), 1u);
            EXPECT_EQ(s.canvas_rows(), 200u);
        }
    }
}

// Numbers at the left edge and nothing else, so that the compared columns are blank in every
// frame (or show a sliver of the numbers): the columns beside them tell the step, to the probe
// of a settling frame as to the push.
// A page whose lines are all alike has not moved, whatever the wheel did; one whose three
// numbers repeat down the page matches at steps three lines apart alike, and only the step the
// wheel should have made can tell them apart.
TEST(Stitcher, MovementBesideTheComparedColumns) {
    using testing::kLineRows;
    const testing::PageLayout seq{.width = 484, .frame_height = 36 * kLineRows, .content_rows = 300 * kLineRows,
                                  .content = testing::Content::NumberedLines,
                                  .number_at = testing::NumberAt::LeftEdge, .words = false};
    {
        const testing::Page page(seq);
        Stitcher s(30000);
        EXPECT_EQ(s.push(page.frame(0, 0, false)), added(36 * kLineRows));
        const Rgba next = page.frame(1, 10 * kLineRows, false);
        EXPECT_EQ(s.placeholder_rows(next), (PlaceholderCount{10 * kLineRows, 0}));
        EXPECT_EQ(s.push(next), added(10 * kLineRows));
        EXPECT_EQ(s.push(page.frame(2, 10 * kLineRows, false)), PushOutcome::unchanged());
    }
    {
        testing::PageLayout same = seq;
        same.repeat_every = kLineRows;
        const testing::Page page(same);
        Stitcher s(30000);
        EXPECT_EQ(s.push(page.frame(0, 0, false)), added(36 * kLineRows));
        EXPECT_EQ(s.push(page.frame(1, 10 * kLineRows, false)), PushOutcome::unchanged());
        EXPECT_EQ(s.push(page.frame(2, 20 * kLineRows, false)), PushOutcome::done());
        EXPECT_EQ(std::move(s).finish(), page.frame(0, 0, false));
    }
    {
        // At 340 pixels the compared columns begin inside the units digit and see it alone:
        // steps ten lines apart look alike to them, and the wheel's distance would choose the
        // wrong one where the page moved less than the wheel (as it does at the page's end).
        // The full width tells them apart.
        testing::PageLayout narrow = seq;
        narrow.width = 340;
        const testing::Page page(narrow);
        Stitcher s(30000);
        s.push(page.frame(0, 0, false));
        EXPECT_EQ(s.push(page.frame(1, kLineRows, false), 11 * kLineRows), added(kLineRows));
        EXPECT_FALSE(s.end_unsure());
    }
    testing::PageLayout three = seq;
    three.repeat_every = 3 * kLineRows;
    const testing::Page page(three);
    struct Case {
        std::optional<uint64_t> expected;
        PushOutcome want;
    };
    const Case cases[] = {
        {std::nullopt, PushOutcome::no_overlap()},
        {10 * kLineRows, added(10 * kLineRows)},
        {30 * kLineRows, PushOutcome::no_overlap()},  // none near
    };
    for (const Case& c : cases) {
        Stitcher s(30000);
        s.push(page.frame(0, 0, false));
        EXPECT_EQ(s.push(page.frame(1, 10 * kLineRows, false), c.expected), c.want) << c.expected.value_or(0);
        EXPECT_EQ(s.frames(), c.want == PushOutcome::no_overlap() ? 1u : 2u);
    }
}

TEST(PlaceholderProbe, CountsPlaceholderRowsAmongTheNewRows) {
    const Viewport v;
    Stitcher s(30000);
    // Before the first frame: the whole frame counts. White plain rows make white a page colour.
    std::vector<RowSpec> first = v.rows_at(0);
    for (int y = 0; y < 10; ++y) first[y] = testing::solid_row({255, 255, 255});
    for (int y = 280; y < 300; ++y) first[y] = testing::placeholder_row();
    EXPECT_EQ(s.placeholder_rows(frame_of(200, first)), (PlaceholderCount{300, 20}));

    EXPECT_EQ(s.push(v.frame(0)), added(300));
    std::vector<RowSpec> next = v.rows_at(100);
    for (int y = 270; y < 300; ++y) next[y] = testing::placeholder_row();
    const Rgba settling = frame_of(200, next);
    EXPECT_EQ(s.placeholder_rows(settling), (PlaceholderCount{100, 30}));

    // Learning the bar colour as a page colour makes those rows ordinary background.
    log::Capture logs;
    s.learn_page_colors(settling);
    EXPECT_TRUE(logs.contains("stitch: accepting 2 page colors after a timeout")) << "white and grey";
    EXPECT_EQ(s.placeholder_rows(settling), (PlaceholderCount{100, 0}));
    const std::size_t known = s.page_colors().size();
    s.learn_page_colors(settling);
    EXPECT_EQ(s.page_colors().size(), known) << "nothing new";
    EXPECT_EQ(logs.lines().size(), 1u) << "and nothing logged";

    // Not moved at all: no step, and the relaxed search is not asked.
    EXPECT_EQ(s.placeholder_rows(v.frame(0)), std::nullopt);
    EXPECT_EQ(s.placeholder_rows(Rgba::new_(100, 300)), std::nullopt);
    EXPECT_EQ(s.placeholder_rows(Rgba()), std::nullopt);
    EXPECT_EQ(s.frames(), 1u) << "the probe changes nothing";
}

TEST(PageColorsLearning, LearnedBeforeTheFirstFrameAreKept) {
    Stitcher s(30000);
    std::vector<RowSpec> bars(50, testing::placeholder_row());
    s.learn_page_colors(frame_of(200, bars));
    ASSERT_EQ(s.page_colors(), (std::vector<Rgb>{{214, 214, 214}, {255, 255, 255}})) << "in the order of the runs";
    std::vector<RowSpec> page(40, testing::solid_row({0, 0, 0}));
    add(page, noise_rows(1, 260));
    EXPECT_EQ(s.push(frame_of(200, page)), added(300));
    EXPECT_EQ(s.page_colors(), (std::vector<Rgb>{{0, 0, 0}, {214, 214, 214}, {255, 255, 255}}))
        << "the first frame's colours, then those learned before it";
    // A frame of another size is ignored once the capture size is known.
    s.learn_page_colors(frame_of(100, std::vector(10, testing::solid_row({1, 100, 1}))));
    EXPECT_EQ(s.page_colors().size(), 3u);
}

}  // namespace
}  // namespace qm::stitch
