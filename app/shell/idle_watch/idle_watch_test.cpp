// The idle watch on a fake clock: the Debug line of every minute-long streak, the hourly Info
// line with the top causes, and a streak that something open ends.
#include "app/shell/idle_watch/idle_watch.hpp"

#include <gtest/gtest.h>

#include "core/testing/log_lines.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

using Captured = qm::testing::LogLines;

// `frames` idle frames, each from `causes`: all but the last within the first 50 s, the last
// `span` after the start.
void streak(IdleWatch& w, IdleWatch::Clock::time_point& t, int frames, IdleWatch::Clock::duration span,
            const std::vector<std::string>& causes) {
    const auto start = t;
    for (int i = 0; i + 1 < frames; ++i) {
        t += 50s / frames;
        w.frame(t, true, causes);
    }
    t = start + span;
    w.frame(t, true, causes);
}

TEST(IdleWatch, ReportsBusyStreaksOnceAnHour) {
    Captured log;
    IdleWatch::Clock::time_point t(100s);
    IdleWatch w(t);
    streak(w, t, 150, 61s, {"app/shell/intake.cpp:158 shell"});
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "DEBUG quillmark::idle_watch idle frames: 150 in 61 s");
    EXPECT_EQ(log.lines[1],
              "INFO quillmark::shell idle frames: 150 in 61 s with nothing open; repaint requested by: "
              "app/shell/intake.cpp:158 shell x150");
    EXPECT_EQ(w.frames(), 0u) << "a new streak";
    streak(w, t, 150, 61s, {"app/shell/intake.cpp:158 shell"});
    ASSERT_EQ(log.lines.size(), 3u) << "within the hour only the Debug line";
    EXPECT_EQ(log.lines[2], "DEBUG quillmark::idle_watch idle frames: 150 in 61 s");
}

TEST(IdleWatch, TopFiveCausesByCountThenText) {
    Captured log;
    IdleWatch::Clock::time_point t(100s);
    IdleWatch w(t);
    const std::vector<std::vector<std::string>> per_frame = {{"f:1 a", "f:2 b"}, {"f:2 b", "f:3 c"}, {"f:9 z"}};
    for (int i = 0; i < 121; ++i) {
        t += i < 120 ? 400ms : 20s;
        w.frame(t, true, i < 3 ? per_frame[i] : std::vector<std::string>{"f:4 d", "f:5 e", "f:6 f"});
    }
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("repaint requested by: f:4 d x118, f:5 e x118, f:6 f x118, f:2 b x2, f:1 a x1"),
              std::string::npos)
        << log.lines[1];

    IdleWatch quiet(t);
    log.lines.clear();
    streak(quiet, t, 200, 70s, {});
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("repaint requested by: (no recorded cause)"), std::string::npos);
}

TEST(IdleWatch, QuietOrInterruptedStreaks) {
    Captured log;
    IdleWatch::Clock::time_point t(100s);
    IdleWatch w(t);
    streak(w, t, 2, 60s, {"x"});
    ASSERT_EQ(log.lines, std::vector<std::string>{"DEBUG quillmark::idle_watch idle frames: 2 in 60 s"})
        << "a quiet minute: no Info line";
    streak(w, t, 100, 55s, {"x"});
    w.frame(t, false, {});  // something opened
    EXPECT_EQ(w.frames(), 0u);
    streak(w, t, 100, 55s, {"x"});
    EXPECT_EQ(log.lines.size(), 1u) << "the streak began again";
}

}  // namespace
}  // namespace qm::shell
