// Hang guard and hang note.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/hang_guard.hpp"

namespace qm::capture {
namespace {
using namespace std::chrono_literals;

// Exercises the guard with real helper threads and the note with real files in a temporary folder.
// Guard tests hold jobs on latches, so their order does not rest on sleeps, and move the cool-down
// through an injected clock. Note tests share the process-wide cache, so the path is set before
// any call that reads or writes the note, and setting it again forces a fresh read.
TEST(HangGuard, TimeOutBlocksThenCoolsDown) {
    HangGuard::Clock::time_point now{};
    // The clock is captured by reference, so adding to now moves the guard's time. Deadlines still
    // run in real time.
    HangGuard guard(300s, [&] { return now; });
    EXPECT_EQ(guard.check(), std::nullopt);
    auto fine = guard.run<int>("test-guard", 2s, [] { return 7; });
    ASSERT_EQ(std::get<int>(fine), 7);

    // release keeps the job blocked past its deadline; finished shows that it has got through. The
    // job holds both by reference, so the test must wait for it before they go out of scope.
    std::latch release(1), finished(1);
    auto hung = guard.run<int>("test-guard", 20ms, [&] {
        release.wait();
        finished.count_down();
        return 1;
    });
    ASSERT_EQ(std::get<HangGuardError>(hung).kind, HangGuardError::TimedOut);
    EXPECT_EQ(std::get<HangGuardError>(hung).to_string(), "timed out");
    EXPECT_EQ(guard.check(), "an earlier call is still blocked");
    auto skipped = guard.run<int>("test-guard", 1s, [] { return 2; });
    EXPECT_EQ(std::get<HangGuardError>(skipped).to_string(), "skipped: an earlier call is still blocked");

    release.count_down();
    finished.wait();
    // finished is counted down inside the job, before the helper lowers the blocked count, so the
    // count is polled for up to 200 sleeps of 1 ms.
    for (int i = 0; i < 200 && guard.blocked() != 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(guard.check(), "an earlier call hung recently");
    now += 299s;
    EXPECT_EQ(guard.check(), "an earlier call hung recently");
    now += 1s;
    EXPECT_EQ(guard.check(), std::nullopt);
}

TEST(HangGuard, DeadHelperIsPanickedAndCallsRunSideBySide) {
    HangGuard guard;
    auto dead = guard.run<int>("test-guard", 2s, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(std::get<HangGuardError>(dead).to_string(), "helper thread panicked");
    // The helper ended before the deadline, so the call was never abandoned.
    EXPECT_EQ(guard.blocked(), 0u);
    // Each job waits here for the other, so both return in time only if the two calls overlap.
    std::latch both(2);
    auto one = std::thread([&] {
        auto r = guard.run<int>("test-guard", 5s, [&] {
            both.arrive_and_wait();
            return 1;
        });
        EXPECT_EQ(std::get<int>(r), 1);
    });
    auto two = guard.run<int>("test-guard", 5s, [&] {
        both.arrive_and_wait();
        return 2;
    });
    one.join();
    EXPECT_EQ(std::get<int>(two), 2) << "a running call does not stop another";
}

TEST(HangNote, ParsingTable) {
    struct Case {
        const char* text;
        std::optional<HangNote> note;
    };
    // Covers the default count, ignored extra words, a no-break space as separator, both upper
    // limits and one past each, and text that is not valid UTF-8.
    const Case cases[] = {
        {"1700000000", HangNote{1700000000, 1}},
        {"1700000000 2 extra words", HangNote{1700000000, 2}},
        {"+5 +3", HangNote{5, 3}},
        {" \t5\n\u00a0 7 ", HangNote{5, 7}},
        {"18446744073709551615 4294967295", HangNote{UINT64_MAX, UINT32_MAX}},
        {"18446744073709551616", std::nullopt},
        {"5 4294967296", std::nullopt},
        {"-5 1", std::nullopt},
        {"5 x", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"5\xff 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(wgc_memo::parse_note(c.text), c.note) << c.text;
}

TEST(HangNote, BlockWindows) {
    // A count of 0 gets the same one-day window as 1; the last blocked second is 86399.
    EXPECT_TRUE(wgc_memo::hung_recently_at({1000, 0}, 1000 + 86399));
    EXPECT_FALSE(wgc_memo::hung_recently_at({1000, 1}, 1000 + 86400));
    EXPECT_TRUE(wgc_memo::hung_recently_at({1000, 2}, 1000 + 604799));
    EXPECT_FALSE(wgc_memo::hung_recently_at({1000, 5}, 1000 + 604800));
    EXPECT_FALSE(wgc_memo::hung_recently_at({5000, 1}, 10)) << "a note from the future";
}

TEST(HangNote, NoteAndClearOnDisk) {
    testing::TempDir dir;
    const auto path = dir / "data" / "wgc-hang.txt";
    wgc_memo::set_note_path_for_tests(path);
    // The note is absent and so is its folder, which must not be created by clearing.
    wgc_memo::clear_note();
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing to clear touches nothing";
    wgc_memo::note_hang();
    auto n = wgc_memo::read_note(path);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->count, 1u);
    EXPECT_TRUE(wgc_memo::hung_recently());
    EXPECT_FALSE(wgc_memo::retry_due());
    // The second count builds on the cached note from the first call.
    wgc_memo::note_hang();
    EXPECT_EQ(wgc_memo::read_note(path)->count, 2u);
    wgc_memo::clear_note();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(wgc_memo::hung_recently());

    // Time 100 is far outside the one-week window, and the count is already at its maximum. The
    // path is set again because the cache still holds the cleared state.
    testing::write_file(path, "100 4294967295");
    wgc_memo::set_note_path_for_tests(path);
    EXPECT_TRUE(wgc_memo::retry_due()) << "a hang long ago";
    wgc_memo::note_hang();
    // The time written depends on the clock, so the comparison starts at the space before the
    // count.
    EXPECT_EQ(testing::read_file(path).substr(testing::read_file(path).find(' ')), " 4294967295");

    // A note that cannot be written (its folder is a file) says so, naming no other system's facility.
    testing::write_file(dir / "file", "x");
    // The parent is a plain file, so neither the folder nor the note can be created.
    wgc_memo::set_note_path_for_tests(dir / "file" / "wgc-hang.txt");
    log::Capture logs;
    wgc_memo::note_hang();
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message, "could not save the window capture hang note: Not a directory");
    EXPECT_TRUE(wgc_memo::hung_recently()) << "the note is kept for this run";
}

}  // namespace
}  // namespace qm::capture
