#include "record/timeline.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"

namespace qm::recorder {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The fake clock: instants are offsets from one origin.
const Instant t0{};
Instant at(double s) { return t0 + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }
double secs(Duration d) { return std::chrono::duration<double>(d).count(); }

TEST(Timeline, StandsStillUntilStartedAndLeavesPausesOut) {
    Timeline tl(at(0));
    EXPECT_EQ(tl.elapsed_at(at(100)), Duration(0));
    tl.start(at(100));
    EXPECT_DOUBLE_EQ(secs(tl.elapsed_at(at(105))), 5.0);
    tl.pause(at(105));
    tl.pause(at(108));  // the first pause instant stays
    EXPECT_DOUBLE_EQ(secs(tl.elapsed_at(at(110))), 5.0);
    tl.resume(at(115));
    EXPECT_DOUBLE_EQ(secs(tl.excluded()), 10.0);
    tl.resume(at(116));  // without a pause: nothing
    EXPECT_DOUBLE_EQ(secs(tl.elapsed_at(at(117))), 7.0);
    tl.pause(at(118));
    EXPECT_DOUBLE_EQ(secs(tl.freeze(at(120))), 8.0);  // frozen while paused: the pause instant
    EXPECT_DOUBLE_EQ(secs(tl.elapsed_at(at(200))), 8.0);
}

TEST(Timeline, StallsBetweenHeartbeats) {
    struct Case {
        const char* name;
        double gap;             // seconds between two beats
        double pause_before;    // pause this long before the second beat (-1: no pause)
        double left_out;
        const char* logged;     // the jump line's value, or nullptr
    } cases[] = {
        {"1 s", 1.0, -1, 0.0, nullptr},
        {"exactly 2 s", 2.0, -1, 0.0, nullptr},
        {"2.1 s", 2.1, -1, 2.1, "recording clock jumped 2.1 s"},
        {"into a pause", 3.0, 2.5, 0.5, "recording clock jumped 3.0 s"},
        {"inside a pause", 3.0, 3.5, 0.0, nullptr},
    };
    for (const auto& c : cases) {
        log::Capture logs;
        Timeline tl(at(0));
        tl.start(at(10));
        tl.beat(at(11));
        if (c.pause_before >= 0) tl.pause(at(11 + c.gap - c.pause_before));
        tl.beat(at(11 + c.gap));
        EXPECT_NEAR(secs(tl.excluded()), c.left_out, 1e-9) << c.name;
        EXPECT_EQ(logs.contains("recording clock jumped"), c.logged != nullptr) << c.name;
        if (c.logged) { EXPECT_TRUE(logs.contains(c.logged)) << c.name; }
    }
}

TEST(Timeline, ElapsedNeverNegativeAndOldBeatsIgnored) {
    Timeline tl(at(0));
    tl.start(at(10));
    tl.beat(at(20));
    tl.beat(at(19));  // read the clock before another caller's beat: no change
    tl.beat(at(30));  // 10 s stall
    EXPECT_DOUBLE_EQ(secs(tl.excluded()), 10.0);
    EXPECT_EQ(tl.elapsed_at(at(15)), Duration(0));  // excluded exceeds the span
}

}  // namespace
}  // namespace qm::recorder
