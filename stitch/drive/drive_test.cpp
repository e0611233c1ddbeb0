// The drive loop against a synthetic page on a fake clock: the wheel moves the page, every grab
// shows it where it is, and every wait only moves the clock.
#include <gtest/gtest.h>

#include <map>

#include "stitch/drive/drive.hpp"
#include "stitch/testing/pages.hpp"

namespace qm::drive {
namespace {
using stitch::testing::Page;
using stitch::testing::PageLayout;

struct FakeDesk {
    explicit FakeDesk(PageLayout layout, uint64_t start = 0) : page(layout), position(start) {}

    Ports ports() {
        Ports p;
        p.capture = [this](PxRect r) -> Result<Rgba> {
            ++grabs;
            events.push_back("grab");
            if (auto it = on_grab.find(grabs); it != on_grab.end()) {
                auto hook = it->second;
                if (auto answer = hook()) return std::move(*answer);
            }
            if (r.w != int32_t(page.layout().width)) return Error("unexpected region");
            return page.frame(0, position, position == page.last_position(0));
        };
        p.scroll = [this](int32_t, int32_t, int32_t notches) {
            events.push_back("scroll " + std::to_string(notches));
            const int64_t moved = int64_t(position) - int64_t(notches) * rows_per_notch;
            position = uint64_t(std::clamp<int64_t>(moved, 0, int64_t(page.last_position(0))));
        };
        p.monitor_scale = [this](int32_t, int32_t) { return scale; };
        p.sleep = [this](Millis d) {
            events.push_back("sleep " + std::to_string(d.count()));
            now += d;
        };
        p.now = [this] { return now; };
        p.signal = [this] { return signal; };
        p.progress = [this](uint64_t frames, uint32_t, uint32_t) { progress.push_back(frames); };
        return p;
    }
    PxRect region() const {
        return PxRect{10, 20, int32_t(page.layout().width), int32_t(page.layout().frame_height)};
    }
    std::vector<std::string> scrolls() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("scroll", 0) == 0) out.push_back(e);
        return out;
    }

    Page page;
    uint64_t position;
    int32_t rows_per_notch = 53;
    std::optional<float> scale = 1.0f;
    Signal signal = Signal::Run;
    Clock::time_point now{};
    int grabs = 0;
    // Hooks by grab number: an answer of their own, or none to show the page (after a side
    // effect such as a signal).
    std::map<int, std::function<std::optional<Result<Rgba>>()>> on_grab;
    std::vector<std::string> events;
    std::vector<uint64_t> progress;
};

PageLayout small_page(uint32_t rows = 1200) {
    PageLayout l;
    l.width = 160;
    l.frame_height = 300;
    l.content_rows = rows;
    return l;
}

TEST(DriveTimings, DerivedFromTheSettings) {
    struct Case {
        uint32_t delay, max_height;
        int step, rewind, extra;
        uint32_t stitcher_height;
    };
    const Case cases[] = {
        {0, 100, 30, 150, 670, 500},
        {120, 30000, 120, 150, 580, 30000},
        {5000, 500, 2000, 2000, 0, 500},
        {700, 800, 700, 700, 0, 800},
    };
    for (const auto& c : cases) {
        const Timings t = Timings::from(Settings{c.max_height, c.delay, true});
        EXPECT_EQ(t.step_delay.count(), c.step) << c.delay;
        EXPECT_EQ(t.rewind_wait.count(), c.rewind) << c.delay;
        EXPECT_EQ(t.extra_wait.count(), c.extra) << c.delay;
        EXPECT_EQ(t.max_height, c.stitcher_height);
    }
    EXPECT_EQ(initial_wheel_step(660, 1.5f), 2);
    EXPECT_EQ(initial_wheel_step(2000, 1.0f), 8);  // 9.09 clamped
    EXPECT_EQ(initial_wheel_step(50, 1.0f), 1);
    EXPECT_EQ(initial_wheel_step(330, 1.0f), 2);   // 1.5 rounds away from zero
}

TEST(Drive, RewindsThenStitchesThePageExactly) {
    FakeDesk desk(small_page(), 700);
    auto out = run(desk.region(), Settings{30000, 120, true}, desk.ports());
    ASSERT_TRUE(out.image);
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(out.mismatch);
    EXPECT_EQ(*out.image, desk.page.expected());
    EXPECT_EQ(out.scale, 1.0f);
    const auto s = desk.scrolls();
    // Rewind: 15 notches at a time until two grabs agree.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "scroll 15");
    const auto first_down = std::find_if(s.begin(), s.end(), [](const std::string& e) { return e[7] == '-'; });
    ASSERT_NE(first_down, s.end());
    // The first push never changes the wheel step (one notch for a 300-row region); the second,
    // which adds 53 of 300 rows, widens it.
    EXPECT_EQ(*first_down, "scroll -1");
    EXPECT_EQ(*(first_down + 1), "scroll -2");
    EXPECT_EQ(desk.events[0], "sleep 250");
    EXPECT_FALSE(desk.progress.empty());
    EXPECT_EQ(desk.progress.front(), 1u);
}

TEST(Drive, PageEndWaitsTheExtraTimeAndEnds) {
    FakeDesk desk(small_page(400));
    auto out = run(desk.region(), Settings{30000, 120, false}, desk.ports());
    ASSERT_TRUE(out.image);
    EXPECT_FALSE(out.mismatch);
    EXPECT_EQ(*out.image, desk.page.expected());
    EXPECT_NE(std::find(desk.events.begin(), desk.events.end(), "sleep 580"), desk.events.end())
        << "the step after an unmoved page waits 700 - 120 ms more";
}

TEST(Drive, EmptyRegion) {
    for (bool from_top : {true, false}) {
        FakeDesk desk(small_page());
        auto out = run(PxRect{0, 0, 0, 300}, Settings{30000, 120, from_top}, desk.ports());
        EXPECT_EQ(out.error, "capture rect is empty");
        EXPECT_FALSE(out.image);
        EXPECT_EQ(desk.grabs, 0);
    }
}

TEST(Drive, SignalsEndTheCapture) {
    struct Case {
        const char* name;
        Signal signal;
        int at_grab;
        bool cancelled, image;
    };
    const Case cases[] = {
        {"stop during the rewind", Signal::Stop, 2, false, false},
        {"cancel during the rewind", Signal::Cancel, 2, true, false},
        {"cancel after frames", Signal::Cancel, 12, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesk desk(small_page(3000), 400);
        desk.on_grab[c.at_grab] = [&desk, &c]() -> std::optional<Result<Rgba>> {
            desk.signal = c.signal;
            return std::nullopt;
        };
        auto out = run(desk.region(), Settings{30000, 120, true}, desk.ports());
        EXPECT_EQ(out.cancelled, c.cancelled);
        EXPECT_EQ(out.image.has_value(), c.image);
        EXPECT_FALSE(out.error);
    }
}

TEST(Drive, StopDuringASettleKeepsTheLatestGrab) {
    FakeDesk desk(small_page(), 0);
    // Grab 1 starts the first step, grab 2 is its settle poll; grab 3 starts the second step and
    // the user stops while it settles.
    desk.on_grab[3] = [&desk]() -> std::optional<Result<Rgba>> {
        desk.signal = Signal::Stop;
        return std::nullopt;
    };
    auto out = run(desk.region(), Settings{30000, 120, false}, desk.ports());
    ASSERT_TRUE(out.image);
    EXPECT_EQ(desk.grabs, 3);
    EXPECT_EQ(desk.progress, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(desk.scrolls().size(), 2u) << "scrolled once more after the stopped step";
    EXPECT_EQ(out.image->height(), 300u + 53u);
}

TEST(Drive, AStepWithoutOverlapIsCapturedAgainThenEndsPartial) {
    FakeDesk desk(small_page(), 0);
    PageLayout other = small_page();
    other.seed = 99;
    const Page stranger(other);
    // From grab 5 on the region shows another page: no overlap, ever.
    for (int g = 5; g < 40; ++g)
        desk.on_grab[g] = [&stranger]() -> std::optional<Result<Rgba>> { return Result<Rgba>(stranger.frame(0, 0, false)); };
    auto out = run(desk.region(), Settings{30000, 120, false}, desk.ports());
    EXPECT_TRUE(out.mismatch);
    ASSERT_TRUE(out.image);
    EXPECT_EQ(out.image->height(), 300u + 53u);
    // The two retries wait 160 and then 320 ms, without turning the wheel in between.
    auto retry = std::find(desk.events.begin(), desk.events.end(), "sleep 160");
    ASSERT_NE(retry, desk.events.end());
    auto second = std::find(retry, desk.events.end(), "sleep 320");
    ASSERT_NE(second, desk.events.end());
    for (auto it = retry; it != desk.events.end(); ++it) EXPECT_EQ(it->rfind("scroll", 0), std::string::npos);
}

TEST(Drive, AGrabErrorKeepsWhatWasStitched) {
    FakeDesk desk(small_page(), 0);
    desk.on_grab[5] = []() -> std::optional<Result<Rgba>> { return Result<Rgba>(Error("screen went away")); };
    auto out = run(desk.region(), Settings{30000, 120, false}, desk.ports());
    EXPECT_EQ(out.error, "screen went away");
    ASSERT_TRUE(out.image);
    EXPECT_FALSE(out.mismatch);

    FakeDesk first(small_page(), 0);
    first.on_grab[1] = []() -> std::optional<Result<Rgba>> { return Result<Rgba>(Error("no screen")); };
    auto none = run(first.region(), Settings{30000, 120, false}, first.ports());
    EXPECT_EQ(none.error, "no screen");
    EXPECT_FALSE(none.image);
}

// Past its first screen the page repeats every 40 rows, so most steps match at several
// distances alike: the wheel distance the loop sent (notches times the rows a notch moved the
// page last time) tells them apart, and the page comes out whole. Where the repetition runs to
// the page's end, the last, shorter scroll matches at the wheel's distance too: the result is
// then not called complete.
TEST(Drive, TheWheelDistanceDecidesStepsThatMatchAlike) {
    for (bool to_the_end : {false, true}) {
        SCOPED_TRACE(to_the_end ? "repeating to the end" : "repeating in the middle");
        PageLayout l = small_page(2400);
        l.repeat_from = 300;
        l.repeat_every = 40;
        if (!to_the_end) l.repeat_until = 1900;
        FakeDesk desk(l, 0);
        auto out = run(desk.region(), Settings{30000, 120, false}, desk.ports());
        ASSERT_TRUE(out.image);
        EXPECT_FALSE(out.mismatch);
        EXPECT_EQ(out.cut_short, to_the_end);
        if (!to_the_end) {
            EXPECT_EQ(*out.image, desk.page.expected());
        }
    }
}

// A terminal's `seq -w 1 300`, 80 columns wide at 36 and 50 lines and 290 columns wide: the
// numbers stand against the left border, outside the compared columns, and the wheel moves the
// listing five lines a notch. In the wide terminal the numbers that a rewind moves are a narrow
// strip of a fiftieth of the width, yet a scroll. Rewound from the end of the listing or started
// at its top, the capture holds every line once and is complete.
TEST(Drive, AListingWhoseNumbersStandAtTheEdgeComesOutWhole) {
    const uint32_t L = stitch::testing::kLineRows;
    const std::pair<uint32_t, uint32_t> terminals[] = {{484, 36}, {484, 50}, {1744, 36}};
    for (const auto& [width, lines] : terminals) {
        for (bool from_top : {true, false}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(lines) + (from_top ? ", rewound" : ", from the top"));
            const PageLayout l{.width = width, .frame_height = lines * L, .content_rows = 300 * L,
                               .content = stitch::testing::Content::NumberedLines,
                               .number_at = stitch::testing::NumberAt::LeftEdge, .words = false};
            FakeDesk desk(l, from_top ? (300 - lines) * L : 0);
            desk.rows_per_notch = 5 * int32_t(L);
            auto out = run(desk.region(), Settings{30000, 120, from_top}, desk.ports());
            ASSERT_TRUE(out.image);
            EXPECT_FALSE(out.mismatch);
            EXPECT_FALSE(out.cut_short);
            EXPECT_EQ(out.image->height(), 300 * L);
            EXPECT_EQ(*out.image, desk.page.expected());
        }
    }
}

// At the top of the page the rewind's first pass moves nothing, and a caret that blinks in the
// meantime (a few rows of a column) is no scroll: the rewind ends after that one pass.
TEST(Drive, ACaretBlinkingAtTheTopEndsTheRewind) {
    FakeDesk desk(small_page(), 0);
    for (int g = 1; g < 200; ++g)
        desk.on_grab[g] = [&desk, g]() -> std::optional<Result<Rgba>> {
            Rgba f = desk.page.frame(0, desk.position, false);
            for (uint32_t y = 100; y < 116; ++y) {
                auto* p = f.row(y) + 80 * 4;
                p[0] = p[1] = p[2] = uint8_t(g % 2 ? 0 : 255);
            }
            return Result<Rgba>(std::move(f));
        };
    std::optional<std::string> error = rewind_to_top(desk.region(), Millis(150), desk.ports());
    EXPECT_FALSE(error);
    EXPECT_EQ(desk.scrolls(), (std::vector<std::string>{"scroll 15"}));
}

// 800 steps of a notch that moves the page by one row end the loop on a page that still moves.
TEST(Drive, TheStepLimitEndsTheCaptureShort) {
    FakeDesk desk(small_page(20000), 0);
    desk.rows_per_notch = 1;
    auto out = run(desk.region(), Settings{30000, 30, false}, desk.ports());
    ASSERT_TRUE(out.image);
    EXPECT_TRUE(out.cut_short);
    EXPECT_FALSE(out.mismatch);
    EXPECT_LT(out.image->height(), 20000u);
}

TEST(Drive, ScaleOfTheMonitorUnderTheCentre) {
    const std::pair<std::optional<float>, float> cases[] = {{1.5f, 1.5f}, {std::nullopt, 1.0f}, {0.0f, 1.0f}};
    for (const auto& [monitor, scale] : cases) {
        FakeDesk desk(small_page(400));
        desk.scale = monitor;
        EXPECT_EQ(run(desk.region(), Settings{30000, 120, false}, desk.ports()).scale, scale);
    }
}

// Every grab of the first step differs a little from the one before: a blinking caret is a small
// change; a column of digits two characters wide that changes down the whole region is the page
// still moving, however narrow.
TEST(Drive, ASettleThatNeverEndsTimesOutAfterTwoAndAHalfSeconds) {
    const std::pair<uint32_t, bool> cases[] = {{1, true}, {300, false}};
    for (const auto& [rows, small] : cases) {
        SCOPED_TRACE(std::to_string(rows) + " rows change");
        FakeDesk desk(small_page(), 0);
        for (int g = 1; g < 200; ++g)
            desk.on_grab[g] = [&desk, g, rows = rows]() -> std::optional<Result<Rgba>> {
                Rgba f = desk.page.frame(0, desk.position, false);
                for (uint32_t y = 100 - rows / 3; y < 100 - rows / 3 + rows; ++y) {
                    for (uint32_t x = 80; x < 80 + (rows > 1 ? 2u : 1u); ++x) {
                        auto* p = f.row(y) + x * 4;
                        p[0] = p[1] = p[2] = uint8_t(g % 2 ? 0 : 255);
                    }
                }
                return Result<Rgba>(std::move(f));
            };
        auto ports = desk.ports();
        stitch::Stitcher stitcher(30000);
        auto first = ports.capture(desk.region());
        ASSERT_TRUE(first.ok());
        auto settled = settle(std::move(first).value(), desk.region(), desk.now, 0, stitcher, ports);
        ASSERT_TRUE(settled.ok());
        EXPECT_EQ(settled->outcome, settle::SettleOutcome::timeout(small));
        EXPECT_EQ(desk.now - Clock::time_point{}, Millis(2520)) << "63 polls of 40 ms";
    }
}

}  // namespace
}  // namespace qm::drive
