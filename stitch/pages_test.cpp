// Whole captures of synthetic pages: every frame pushed in order, the end of the page pushed
// until Done, and the result compared byte for byte with the page.
//
// Where the stitcher cannot know better, the cases stay clear of it: an overlap made only of
// plain gap rows matches at many steps alike (the search then takes the one nearest the last
// step), placeholders that fall on plain gaps look loaded, and gap rows that happen to sit at
// the same place in the two frames that decide the layout count as part of a band. The pages'
// seeds and steps below avoid those coincidences.
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "stitch/stitch.hpp"
#include "stitch/testing/pages.hpp"

namespace qm::stitch {
namespace {

using testing::Content;
using testing::Page;
using testing::PageLayout;

struct Capture {
    std::vector<PushOutcome> outcomes;
    Rgba result;
    std::optional<uint64_t> grow_position;  // where the bar first showed, when it did
    uint32_t last_frame = 0;
    uint64_t last_position = 0;
    std::vector<std::string> log;
};

// Pushes a page's frames at the positions its step pattern gives, then the last frame twice
// more (the job's end-of-page check), and finishes.
Capture capture(const Page& page, std::span<const uint32_t> steps) {
    Capture c;
    log::Capture logs;
    Stitcher s = Stitcher::for_capture(30000);
    const std::vector<uint64_t> positions = page.positions(steps);
    for (uint32_t i = 0; i < positions.size(); ++i) {
        const bool last = i + 1 == positions.size();
        if (i == page.layout().grow_at) c.grow_position = positions[i];
        c.outcomes.push_back(s.push(page.frame(i, positions[i], last)));
    }
    const Rgba end = page.frame(uint32_t(positions.size() - 1), positions.back(), true);
    c.outcomes.push_back(s.push(end));
    c.outcomes.push_back(s.push(end));
    c.last_frame = uint32_t(positions.size() - 1);
    c.last_position = positions.back();
    c.result = std::move(s).finish();
    for (const auto& line : logs.lines()) c.log.push_back(line.message);
    return c;
}

struct Case {
    const char* name;
    PageLayout layout;
    std::vector<uint32_t> steps;
};

void expect_reproduced(const Case& c) {
    SCOPED_TRACE(c.name);
    const Page page(c.layout);
    const Capture got = capture(page, c.steps);
    const std::size_t n = got.outcomes.size();
    ASSERT_GE(n, 4u);
    for (std::size_t i = 0; i + 2 < n; ++i) {
        EXPECT_EQ(got.outcomes[i].kind, PushOutcome::Kind::Added) << "push " << i << ": " << to_string(got.outcomes[i]);
    }
    EXPECT_EQ(got.outcomes[n - 2], PushOutcome::unchanged());
    EXPECT_EQ(got.outcomes[n - 1], PushOutcome::done());
    const Rgba want = page.expected(got.grow_position, got.last_frame, got.last_position);
    ASSERT_EQ(got.result.width(), want.width());
    ASSERT_EQ(got.result.height(), want.height());
    // Name the first differing row rather than dumping megabytes.
    for (uint32_t y = 0; y < want.height(); ++y) {
        if (std::memcmp(got.result.row(y), want.row(y), want.width() * 4) != 0) {
            ADD_FAILURE() << "row " << y << " of " << want.height() << " differs";
            break;
        }
    }
}

// Small frames: many scroll patterns, cheap.
TEST(StitchPages, SmallFramesReproduceThePage) {
    const PageLayout small{.width = 320, .frame_height = 240, .content_rows = 1500};
    auto with = [&](auto change) {
        PageLayout s = small;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"plain text, steady steps", small, {100}},
        {"plain text, irregular steps", small, {150, 17, 201, 1, 64, 99}},
        {"text with gaps", with([](PageLayout& s) { s.gaps = true; }), {120, 45, 180}},
        {"sticky header and footer", with([](PageLayout& s) { s.header = 24, s.footer = 16; }), {90, 130, 7}},
        {"header, footer and gaps", with([](PageLayout& s) { s.header = 24, s.footer = 16, s.gaps = true; }), {160}},
        {"scrollbar", with([](PageLayout& s) { s.scrollbar = 12; }), {100, 60}},
        {"scrollbar with bands", with([](PageLayout& s) { s.header = 24, s.footer = 16, s.scrollbar = 8; }), {110}},
        {"lazy-load placeholders", with([](PageLayout& s) { s.lazy_rows = 30, s.gaps = true; }), {100, 70, 120}},
        {"lazy-load with bands", with([](PageLayout& s) { s.header = 24, s.footer = 16, s.lazy_rows = 25; }), {90}},
        {"footer grows mid-capture", with([](PageLayout& s) { s.header = 24, s.footer = 16, s.grow_rows = 30, s.grow_at = 3; }),
         {80, 60, 100}},
    };
    for (const Case& c : cases) expect_reproduced(c);
}

// Full-size frames, as the capture job grabs them: a few patterns only.
TEST(StitchPages, FullHdFramesReproduceThePage) {
    const PageLayout hd{.width = 1920, .frame_height = 1080, .content_rows = 3500};
    auto with = [&](auto change) {
        PageLayout s = hd;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"header, footer, gaps, scrollbar",
         with([](PageLayout& s) { s.header = 64, s.footer = 48, s.gaps = true, s.scrollbar = 14; }),
         {540, 300, 777}},
        {"lazy-load placeholders", with([](PageLayout& s) { s.header = 64, s.footer = 48, s.lazy_rows = 120; }), {400}},
        {"footer grows mid-capture", with([](PageLayout& s) { s.header = 64, s.footer = 40, s.grow_rows = 50, s.grow_at = 2; }),
         {600}},
        // 1728 compared columns let 17 pixels of a row differ: lines whose numbers differ in all
        // three digits still match, so every step a whole number of lines from the true one
        // scores alike.
        {"numbered lines", with([](PageLayout& s) { s.content = Content::NumberedLines, s.content_rows = 3000; }),
         {300, 130}},
    };
    for (const Case& c : cases) expect_reproduced(c);
}

// A numbered listing: 300 lines that differ only in their numbers, at terminal heights (36 and
// 50 lines of 13 rows) and a height that cuts a line, scrolled by whole lines as a terminal's
// wheel does (five lines a notch) and by pixels as a browser's does. A step of ten or twenty
// lines lines up lines whose numbers differ in one digit, which the row rule alone takes for
// the same lines: every line must still come out once.
TEST(StitchPages, NumberedLinesComeOutOnceEach) {
    const PageLayout listing{.width = 600, .frame_height = 36 * testing::kLineRows,
                             .content_rows = 300 * testing::kLineRows, .content = Content::NumberedLines};
    auto with = [&](auto change) {
        PageLayout s = listing;
        change(s);
        return s;
    };
    const uint32_t L = testing::kLineRows;
    const Case cases[] = {
        {"36 lines, ten lines a step", listing, {10 * L}},
        {"36 lines, twenty lines a step", listing, {20 * L}},
        {"36 lines, two notches then three", listing, {10 * L, 15 * L}},
        {"50 lines, three notches", with([](PageLayout& s) { s.frame_height = 50 * testing::kLineRows; }), {15 * L}},
        {"50 lines, ten and twenty lines", with([](PageLayout& s) { s.frame_height = 50 * testing::kLineRows; }),
         {10 * L, 20 * L, 5 * L}},
        {"400 rows, pixel steps", with([](PageLayout& s) { s.frame_height = 400; }), {130, 77, 260, 200}},
        {"36 lines with a sticky header", with([](PageLayout& s) { s.header = 24; }), {10 * L, 20 * L}},
        // The caret blinks on a line that the next frames still show (it differs in two pixels
        // of its rows); the footer's clock changes one digit every frame.
        {"caret and clock", with([](PageLayout& s) { s.caret = true, s.clock = true, s.footer = 16; }),
         {9, 10 * L, 120, 20 * L}},
        {"caret and clock, 50 lines", with([](PageLayout& s) {
             s.frame_height = 50 * testing::kLineRows, s.caret = true, s.clock = true, s.footer = 16;
         }), {7, 15 * L, 10 * L}},
    };
    for (const Case& c : cases) expect_reproduced(c);
}

// Numbers against an edge of the page, in the columns that comparisons leave out, as a
// terminal shows `seq -w 1 300` (nothing but the numbers) or a listing with its numbers at the
// far right (the same words on every line in between): the compared columns show the same rows
// however far the page moved, and only the columns beside them tell the step.
TEST(StitchPages, NumbersBesideTheComparedColumnsComeOutOnceEach) {
    const uint32_t L = testing::kLineRows;
    const PageLayout seq{.width = 484, .frame_height = 36 * L, .content_rows = 300 * L,
                         .content = Content::NumberedLines, .number_at = testing::NumberAt::LeftEdge, .words = false};
    auto with = [&](auto change) {
        PageLayout s = seq;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"left edge, 36 lines, ten lines a step", seq, {10 * L}},
        {"left edge, 36 lines, twenty lines a step", seq, {20 * L}},
        {"left edge, 50 lines, three notches", with([](PageLayout& s) { s.frame_height = 50 * L; }), {15 * L, 5 * L}},
        {"left edge, pixel steps", with([](PageLayout& s) { s.frame_height = 400; }), {130, 77, 260}},
        {"left edge, the same words on every line", with([](PageLayout& s) { s.words = true; }), {10 * L, 20 * L}},
        {"right edge, the same words on every line",
         with([](PageLayout& s) { s.number_at = testing::NumberAt::RightEdge, s.words = true; }), {10 * L, 20 * L}},
        {"right edge, numbers alone", with([](PageLayout& s) { s.number_at = testing::NumberAt::RightEdge; }), {20 * L}},
        // The scrollbar's thumb moves in the right-hand columns, so rows across the whole width
        // match at no step: the left-hand columns alone tell it.
        {"left edge, scrollbar at the right", with([](PageLayout& s) { s.scrollbar = 12; }), {10 * L, 20 * L}},
        // Across the full width the thumb spoils every true step, while numbers twenty lines
        // apart differ in a few pixels of their tens digit, which the row rule lets pass.
        {"left edge, scrollbar at the right, two and five lines", with([](PageLayout& s) { s.scrollbar = 12; }),
         {2 * L, 5 * L}},
        {"left edge, sticky header", with([](PageLayout& s) { s.header = 24, s.words = true; }), {10 * L, 20 * L}},
        {"290 columns", with([](PageLayout& s) { s.width = 1744; }), {20 * L}},
        // The units digit reaches two pixels into the compared columns, which see it alike ten
        // lines apart and alike enough at no movement to take most rows for static bands.
        {"units digit in the compared columns", with([](PageLayout& s) { s.width = 340; }), {120, 181, 182}},
    };
    for (const Case& c : cases) expect_reproduced(c);
}

// A band at the bottom or the top that tells the scroll position, as a pager's status line shows
// the lines in view: it changes with every scroll, so it is no static band, and the rows it
// covered show up in the next frame. Stitched like content it would stand between the lines
// once a scroll, with a line it covered missing each time; the result holds every line once,
// the footer as the last frame shows it and the header as the first one does. The footer may
// show up only after the bands were decided, over content that the frames before showed; the
// listing's numbers may stand against the left edge, beside a scrollbar.
TEST(StitchPages, AStatusLineThatChangesWithEveryScrollStandsOnce) {
    const uint32_t L = testing::kLineRows;
    const PageLayout less{.width = 484, .frame_height = 36 * L, .content_rows = 300 * L,
                          .content = Content::NumberedLines, .number_at = testing::NumberAt::LeftEdge,
                          .words = false, .footer = L + 2, .changing_footer = true};
    const PageLayout text{.width = 320, .frame_height = 240, .content_rows = 1500, .header = 24, .footer = 16};
    auto with = [](PageLayout s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        {"numbers at the left edge, two lines a step", less, {2 * L}},
        {"numbers at the left edge, growing steps", less, {2 * L, 3 * L, 4 * L, 10 * L}},
        {"numbered lines with words", with(less, [](PageLayout& s) { s.number_at = testing::NumberAt::Inside, s.words = true; }),
         {2 * L, 5 * L, 10 * L}},
        {"numbers at the left edge, scrollbar", with(less, [](PageLayout& s) { s.scrollbar = 12; }), {2 * L, 5 * L}},
        {"showing from the third frame on", with(less, [](PageLayout& s) { s.changing_from = 2; }), {2 * L, 3 * L, 5 * L}},
        // In ten lines the band is a tenth of the frame, more than the searches let fail.
        {"ten lines, numbers at the left edge", with(less, [](PageLayout& s) { s.frame_height = 10 * L + 4; }),
         {L, 2 * L, 3 * L}},
        {"ten lines with words", with(less, [](PageLayout& s) {
             s.frame_height = 10 * L + 4, s.number_at = testing::NumberAt::Inside, s.words = true;
         }), {L, 2 * L, 3 * L}},
        // A window taken with its title bar, so wide that lines whose numbers differ in a digit
        // pass the row rule at no movement: the static bands cover a third of the frame, and the
        // title bar is a header that bands grown from none must leave out as well.
        {"ten lines with words under a title bar", with(less, [](PageLayout& s) {
             s.width = 600, s.frame_height = 22 + 10 * L + 4, s.header = 22, s.number_at = testing::NumberAt::Inside,
             s.words = true;
         }), {L, 2 * L, 3 * L}},
        {"text, changing footer", with(text, [](PageLayout& s) { s.changing_footer = true; }), {30, 45, 60}},
        {"text, changing header", with(text, [](PageLayout& s) { s.changing_header = true; }), {30, 45, 60}},
    };
    for (const Case& c : cases) expect_reproduced(c);
}

TEST(StitchPages, ScrollbarIsCutAndLogged) {
    const Page page(PageLayout{.width = 320, .frame_height = 240, .content_rows = 1500, .scrollbar = 12});
    const std::vector<uint32_t> steps{100};
    const Capture got = capture(page, steps);
    EXPECT_EQ(got.result.width(), 308u);
    EXPECT_NE(std::find(got.log.begin(), got.log.end(), "stitch: cropping a 12 px scrollbar"), got.log.end());
}

}  // namespace
}  // namespace qm::stitch
