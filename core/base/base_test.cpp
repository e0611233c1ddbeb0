// Tests of the shared basics: Result/Error chains, saturating conversion, named threads, channels.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include "core/base/channel.hpp"
#include "core/base/debug_text.hpp"
#include "core/base/log.hpp"
#include "core/base/num.hpp"
#include "core/base/result.hpp"
#include "core/base/thread.hpp"

namespace qm {
namespace {

// The three helpers here pass one failure up through two calls, so the first test can check which
// text each level adds. The remaining tests are independent and build their own state. Those with
// threads join them before reading what the threads wrote, except in the job test, where run_jobs
// must have finished its jobs by the time it returns.
Result<int> parse_positive(int v) {
    if (v <= 0) return Error("not positive");
    return v;
}

Result<int> doubled(int v) {
    int x = QM_TRY_CTX(parse_positive(v), "parsing " + std::to_string(v));
    return x * 2;
}

Status chain(int v) {
    // Drops the doubled value and passes on only an error, adding no context: chain(-1) still
    // reads "parsing -1: not positive".
    QM_TRY(doubled(v));
    return ok();
}

TEST(Result, ContextChainReadsOutermostFirst) {
    auto r = chain(-1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "parsing -1: not positive");
    EXPECT_EQ(r.error().outermost(), "parsing -1");
    auto e = Error::from_errno(ENOENT).context("reading a").context("loading b");
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.contexts().size(), 2u);
    EXPECT_EQ(e.outermost(), "loading b");
    // Searches for the prefix only, because the system's own text for ENOENT follows it.
    EXPECT_NE(e.to_string().find("loading b: reading a: "), std::string::npos);
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_TRUE(chain(3).ok());
}

TEST(SaturatingCast, Table) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(saturating_cast<int32_t>(nan), 0);
    EXPECT_EQ(saturating_cast<uint32_t>(nan), 0u);
    EXPECT_EQ(saturating_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int32_t>(-inf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(saturating_cast<uint32_t>(-5.5f), 0u);
    EXPECT_EQ(saturating_cast<uint8_t>(300.0f), 255);
    EXPECT_EQ(saturating_cast<int32_t>(-2.9f), -2);
    EXPECT_EQ(saturating_cast<int32_t>(2.9), 2);
    EXPECT_EQ(saturating_cast<int32_t>(3e9f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(saturating_cast<int64_t>(1e30), std::numeric_limits<int64_t>::max());
    // This double is exactly 2^64, one above the largest uint64_t, so a plain cast would be
    // undefined.
    EXPECT_EQ(saturating_cast<uint64_t>(1.8446744073709552e19), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(saturating_cast<int64_t>(-9.3e18), std::numeric_limits<int64_t>::min());
}

TEST(NamedThread, KeepsFullNameAndCutsOsName) {
    EXPECT_EQ(os_thread_name("capture-save"), "capture-save");
    // The cut leaves 15 bytes, the longest thread name Linux takes besides its terminator. The
    // next case has 16 bytes and keeps 14, since a 15th would be half a character.
    EXPECT_EQ(os_thread_name("png-recompress-cleanup"), "png-recompress-");
    // "ééééééé…": two-byte characters; the cut never splits one.
    EXPECT_EQ(os_thread_name("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
              "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    std::string seen;
    auto t = spawn_named("history-maintenance", [&] { seen = current_thread_name(); });
    t.join();
    EXPECT_EQ(seen, "history-maintenance");
}

// Every job runs once, on the caller's thread or a named helper, however many threads are asked.
TEST(NamedThread, RunJobsRunsEveryJobOnce) {
    // Covers no jobs, fewer jobs than threads, a single thread, and 37 jobs that do not divide
    // evenly by 4.
    for (auto [count, threads] : {std::pair<std::size_t, unsigned>{0, 4}, {1, 4}, {5, 1}, {37, 4}, {3, 16}}) {
        std::vector<std::atomic<int>> runs(count);
        std::mutex m;
        std::set<std::string> names;
        run_jobs(count, threads, "test-jobs", [&](std::size_t i) {
            ++runs[i];
            // The counters are atomic, but the set is shared by all job threads and needs the
            // lock.
            std::lock_guard<std::mutex> g(m);
            names.insert(current_thread_name());
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " jobs, job " << i;
        for (const auto& n : names) EXPECT_TRUE(n == "main" || n == "test-jobs") << n;
    }
    EXPECT_GE(worker_count(), 1u);
    EXPECT_LE(worker_count(2), 2u);
}

TEST(Channel, DeliversInOrderAndReportsClosedSenders) {
    auto [tx, rx] = channel<int>();
    int v = 0;
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Empty);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.push_back(std::thread([s = tx, t] {
                // The value encodes its origin: 2417 comes from thread 2 as its i = 417, which the
                // loop below recovers with / and %.
                for (int i = 0; i < 1000; ++i) s.send(t * 1000 + i);
            }));
        for (auto& t : threads) t.join();
    }
    // Without this, tx would still count as a sender and the recv loop would block forever after
    // the last value.
    tx = Sender<int>();  // drop the last sender
    std::set<int> got;
    // Starts at -1 so that each sender's first value, 0, passes the strictly greater check.
    std::vector<int> last(4, -1);
    while (rx.recv(v) == RecvStatus::Value) {
        EXPECT_GT(v % 1000, last[v / 1000]) << "values of one sender arrive in order";
        last[v / 1000] = v % 1000;
        got.insert(v);
    }
    EXPECT_EQ(got.size(), 4000u);
    EXPECT_EQ(rx.try_recv(v), RecvStatus::Disconnected);
}

TEST(Channel, SendFailsWhenReceiverIsGoneAndTimeoutWaits) {
    auto [tx, rx] = channel<std::string>();
    std::string s;
    EXPECT_EQ(rx.recv_timeout(s, std::chrono::milliseconds(5)), RecvStatus::Timeout);
    auto waiter = std::thread([&rx] {
        std::string got;
        EXPECT_EQ(rx.recv(got), RecvStatus::Value);
        EXPECT_EQ(got, "woken");
    });
    // Works whether or not the waiter is already blocked: a value sent early stays queued, and
    // recv checks the queue before it sleeps.
    EXPECT_TRUE(tx.send("woken"));
    waiter.join();
    { auto gone = std::move(rx); }
    // The receiver was moved into a block that has ended, and its destructor marked the channel
    // closed.
    EXPECT_FALSE(tx.send("lost"));
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(debug_quote("plain"), "\"plain\"");
    EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The explicit length 8 keeps the bytes after the embedded zero, where a plain literal would
    // end.
    EXPECT_EQ(debug_quote(std::string("\n\r\t\0\x01\x7f\xc3\xa9", 8)), "\"\\n\\r\\t\\0\\u{1}\\u{7f}\xc3\xa9\"");
}

TEST(Log, CaptureSeesLinesAtEveryLevel) {
    log::Capture cap;
    log::debug("quillmark::test", "value {}", 42);
    log::warn("quillmark::test", "careful");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "value 42");
    EXPECT_EQ(lines[0].target, "quillmark::test");
    EXPECT_EQ(log::level_name(lines[1].level), "WARN");
}

}  // namespace
}  // namespace qm
