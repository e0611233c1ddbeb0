// The job machinery: counter, crash messages, notices and the text preview.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/workers/jobs.hpp"
#include "app/workers/work_done.hpp"
#include "app/workers/workers.hpp"
#include "core/testing/testing.hpp"
#include "core/base/log.hpp"

namespace qm::workers {
namespace {

// Checks how jobs are started, counted and reported, and how their results turn into messages. The
// tests act as the shell: they hold the receiving end of a channel, hand its sender to a job or
// helper, and compare what arrives. Work on real threads is followed through the global LIVE_JOBS
// counter, read before the first spawn and expected back at that value afterwards. Log sinks, the
// thread starter and the work-done hook are global too, so a test that replaces one puts it back
// before its own locals go.
struct Shell {
    Shell() {
        auto [s, r] = channel<WorkerMsg>();
        ctx.tx = std::move(s);
        rx = std::move(r);
    }
    // Messages until every sender is gone (the jobs' contexts dropped) or 10 s pass.
    std::vector<WorkerMsg> drain_until_idle(int64_t counter_before) {
        // Idle is judged by LIVE_JOBS being back at counter_before, since ctx in this struct keeps
        // a sender of its own. At the deadline the messages collected so far are returned without
        // a failure, so callers check the counter themselves.
        std::vector<WorkerMsg> out;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            WorkerMsg m;
            if (rx.recv_timeout(m, std::chrono::milliseconds(20)) == RecvStatus::Value) {
                out.push_back(std::move(m));
                continue;
            }
            // The counter is looked at after 20 ms without a message. A job may have sent its last
            // one between that wait and this load, so the channel is emptied once more before
            // leaving.
            if (LIVE_JOBS.load() == counter_before) {
                while (rx.try_recv(m) == RecvStatus::Value) out.push_back(std::move(m));
                break;
            }
        }
        return out;
    }
    WorkerContext ctx;
    Receiver<WorkerMsg> rx;
};

// The result refers into m, so the message has to outlive it. A message that holds something else
// makes std::get throw.
const cmd::Notify& notice_of(const WorkerMsg& m) { return std::get<cmd::Notify>(m.as<WorkerMsg::Notice>().command); }

TEST(SpawnJob, OutcomesOfAJob) {
    struct Case {
        const char* name;
        bool throws;
        bool refuse_start;
        CrashBuilder crash;
        // The order matters: a crash message comes before the notice, so whatever waits for the
        // job's result is answered first.
        std::vector<std::string_view> expected;  // message names in order
        const char* log_line;                     // the Error line expected, or none
    };
    std::vector<Case> cases = {
        {"runs and reports", false, false, nullptr, {"HistoryChanged"}, nullptr},
        {"panics without a crash message", true, false, nullptr, {"Notice"}, "worker test-job panicked"},
        {"panics with a crash message", true, false, window_capture_crash, {"WindowCaptureFailed", "Notice"}, "worker test-job panicked"},
        {"never starts", false, true, scroll_capture_crash, {"ScrollFinished", "Notice"},
         "cannot spawn worker test-job: Resource temporarily unavailable"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shell shell;
        std::mutex log_mu;
        std::vector<std::string> errors;
        // The sink refers to log_mu and errors of this round, so it is replaced again before the
        // round ends. Other levels and targets are ignored, which keeps unrelated log lines out of
        // the comparison.
        auto old_sink = log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mu);
            if (level == log::Level::Error && target == "quillmark::workers") errors.emplace_back(message);
        });
        const int64_t before = LIVE_JOBS.load();
        ThreadStarter old;
        if (c.refuse_start)
            old = set_thread_starter([](const std::string&, std::function<void()>) -> Status {
                return Error("Resource temporarily unavailable");
            });
        bool ran = false;
        // c.throws travels as the job's input. When it is set, the exception leaves the body
        // before the send, so HistoryChanged is missing from the expected names of the panic
        // cases. ran is a plain bool written on the job's thread and is read after the drain.
        spawn_job("test-job", shell.ctx, c.throws, [&ran](bool throws, WorkerContext ctx) {
            ran = true;
            if (throws) throw std::runtime_error("boom");
            send(ctx.tx, WorkerMsg::HistoryChanged{});
        }, c.crash);
        if (c.refuse_start) {
            // Put back before anything else is checked, so that later jobs get real threads again.
            set_thread_starter(old);
            EXPECT_EQ(LIVE_JOBS.load(), before) << "a job that never started gives its share back";
        }
        auto msgs = shell.drain_until_idle(before);
        EXPECT_EQ(LIVE_JOBS.load(), before);
        EXPECT_EQ(ran, !c.refuse_start);
        std::vector<std::string_view> names;
        for (auto& m : msgs) names.push_back(msg_name(m));
        EXPECT_EQ(names, c.expected);
        // With the old sink back, errors can be read without the lock.
        log::set_sink(old_sink);
        EXPECT_EQ(errors, c.log_line ? std::vector<std::string>{c.log_line} : std::vector<std::string>{});
        // back() on an empty list is undefined, and a wrong last message has already failed the
        // name check; the notice's text is compared just when there is one.
        if (!msgs.empty() && msgs.back().is<WorkerMsg::Notice>() && c.expected.back() == "Notice") {
            const auto& n = notice_of(msgs.back());
            EXPECT_EQ(n.title, "Something Went Wrong");
            EXPECT_NE(n.body.find("Details are in the log"), std::string::npos) << n.body;
            EXPECT_TRUE(n.error);
        }
    }
}

TEST(SpawnJob, CounterStaysRaisedWhileTheJobRuns) {
    Shell shell;
    const int64_t before = LIVE_JOBS.load();
    std::promise<void> release;
    // The gate holds the job open, so the count below cannot fall before it is looked at.
    auto gate = release.get_future().share();
    spawn_job("slow-job", shell.ctx, gate, [](std::shared_future<void> g, WorkerContext) { g.wait(); });
    EXPECT_EQ(LIVE_JOBS.load(), before + 1);
    release.set_value();
    shell.drain_until_idle(before);
    EXPECT_EQ(LIVE_JOBS.load(), before);
}

// The heap a job left free goes back when the last running job ends, whatever else is open: the
// hook runs once, on the last job's thread, after both jobs ended.
TEST(SpawnJob, TheEndOfTheLastRunningJobIsReported) {
    Shell shell;
    const int64_t before = LIVE_JOBS.load();
    // A job left running by an earlier test would keep the counter above zero when these two end,
    // and the hook would not be seen.
    ASSERT_EQ(before, 0);
    std::atomic<int> done{0};
    // Starts at -1, so that the 0 expected below can come from the hook alone.
    std::atomic<int64_t> live_at_done{-1};
    install_work_done_hook([&] {
        // Stored before done is raised: whoever sees done at 1 also sees this value.
        live_at_done = LIVE_JOBS.load();
        ++done;
    });
    std::promise<void> first, second;
    auto a = first.get_future().share(), b = second.get_future().share();
    spawn_job("job-a", shell.ctx, a, [](std::shared_future<void> g, WorkerContext) { g.wait(); });
    spawn_job("job-b", shell.ctx, b, [](std::shared_future<void> g, WorkerContext) { g.wait(); });
    first.set_value();
    // Waits until job-a has left the count, 2 to 1, so the check of done covers the moment after
    // its end.
    ASSERT_TRUE(qm::testing::wait_for([&] { return LIVE_JOBS.load() == 1; }));
    EXPECT_EQ(done, 0) << "a job ended while another still runs";
    second.set_value();
    shell.drain_until_idle(before);
    // The counter can reach 0 before the hook has run, so the drain alone is not enough to wait
    // for.
    ASSERT_TRUE(qm::testing::wait_for([&] { return done.load() == 1; }));
    EXPECT_EQ(live_at_done, 0);
    // The hook refers to locals of this test and must be gone before they are.
    install_work_done_hook(nullptr);
}

TEST(ReportInternalError, CrashBuilderIsUsedOnce) {
    Shell shell;
    int built = 0;
    // Both reports share this one slot. The first takes the builder and sends SelectedText and a
    // notice; the second finds it used and sends the notice alone.
    ReportContext report{shell.ctx, std::make_shared<CrashSlot>([&built] {
                             ++built;
                             return selected_text_crash();
                         })};
    report_internal_error(report);
    report_internal_error(report);
    EXPECT_EQ(built, 1);
    std::vector<std::string_view> names;
    while (auto m = shell.rx.try_recv()) names.push_back(msg_name(*m));
    EXPECT_EQ(names, (std::vector<std::string_view>{"SelectedText", "Notice", "Notice"}));
}

TEST(Notices, SentAsNotifyCommands) {
    Shell shell;
    post_notice(shell.ctx.tx, "Title", "Body", true);
    post_notice_owned(shell.ctx.tx, "T2", std::string("B2"), false);
    // The notices are sent on this thread, so they are already queued and no wait is needed.
    auto a = shell.rx.try_recv();
    auto b = shell.rx.try_recv();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(notice_of(*a), (cmd::Notify{"Title", "Body", true}));
    EXPECT_EQ(notice_of(*b), (cmd::Notify{"T2", "B2", false}));
    // A shell that has gone away: the send is dropped quietly.
    shell.rx = Receiver<WorkerMsg>();
    post_notice(shell.ctx.tx, "x", "y", false);
}

TEST(TextPreview, Cases) {
    // One character over the limit of 140, next to a case of exactly 140 that stays whole.
    const std::string word141(141, 'a');
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // White space is folded before the cut: "abc   def" becomes "abc def", its first 4 characters
    // are "abc " and the blank goes, giving "abc...". The dots come on top of max, so a cut text
    // can be max + 3 characters long.
    const std::vector<Case> cases = {
        {"  two \n\t words \r\n", 140, "two words"},
        {word141, 140, std::string(140, 'a') + "..."},
        {std::string(140, 'a'), 140, std::string(140, 'a')},
        {"abc   def", 4, "abc..."},            // the cut falls after the blank: it goes
        {"ab  cdef", 4, "ab c..."},
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9..."},  // characters, not bytes
        {"a\u3000b", 10, "a b"},               // Unicode white space
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_preview(c.text, c.max), c.expected) << c.text;
}

TEST(DiscardQuestion, AnswerFollowsTheDialogsExit) {
    // The dialog program stands in for zenity: exit 0 is Yes, anything else (or none) No.
    const std::pair<const char*, bool> cases[] = {{"true", true}, {"false", false}, {"/nonexistent/zenity", false}};
    for (const auto& [program, yes] : cases) {
        testing::ScopedEnv zenity("QUILLMARK_ZENITY", program);
        Shell shell;
        // Called directly instead of on its thread, so the answer is in the channel when it
        // returns.
        discard_question(shell.ctx.tx, "Quit and discard them?", DiscardPurpose::Update);
        auto m = shell.rx.try_recv();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->as<WorkerMsg::DiscardAnswer>().purpose, DiscardPurpose::Update);
        EXPECT_EQ(m->as<WorkerMsg::DiscardAnswer>().discard, yes) << program;
    }
}

TEST(ShellThreads, AThreadThatCannotStartIsAnsweredNegatively) {
    Shell shell;
    const int64_t before = LIVE_JOBS.load();
    // The starter drops the body, so neither the folder nor the dialog is touched; both answers
    // come from the spawning functions.
    auto old = set_thread_starter([](const std::string&, std::function<void()>) -> Status { return Error("no threads"); });
    spawn_history_folder_retry(shell.ctx.tx, "/nonexistent", "D:\\Shots");
    spawn_discard_question(shell.ctx.tx, "Quit?", DiscardPurpose::Quit);
    set_thread_starter(old);
    EXPECT_EQ(LIVE_JOBS.load(), before) << "these threads are not counted";
    // The answers are expected in the order of the two calls.
    auto back = shell.rx.try_recv();
    auto answer = shell.rx.try_recv();
    ASSERT_TRUE(back && answer);
    EXPECT_EQ(back->as<WorkerMsg::HistoryFolderBack>().folder, "D:\\Shots");
    EXPECT_FALSE(back->as<WorkerMsg::HistoryFolderBack>().store);
    EXPECT_FALSE(answer->as<WorkerMsg::DiscardAnswer>().discard);
}

TEST(WorkerMsgType, NamesFollowTheVariantOrder) {
    EXPECT_EQ(msg_name(WorkerMsg::Notice{}), "Notice");
    EXPECT_EQ(msg_name(WorkerMsg::DiscardAnswer{}), "DiscardAnswer");
    // Pins the positions in the variant: a new alternative placed before ScrollProgress would move
    // it from 9 to 10 and fail here.
    EXPECT_EQ(WorkerMsg(WorkerMsg::ScrollProgress{}).v.index(), 9u);
    EXPECT_EQ(WorkerMsg(WorkerMsg::HistoryFolderBack{}).v.index(), 19u);
}

}  // namespace
}  // namespace qm::workers

namespace qm::workers {
namespace {

TEST(ExportProgress, ValuesNeverLeaveZeroToOne) {
    struct Case {
        float fraction, step, steps, expected;
    };
    // The fraction is held to 0..1, step (counted from 0) is added and the sum divided by steps:
    // 0.5 in step 1 of 2 gives 1.5 / 2 = 0.75. NaN counts as 0, so step 1 of 2 gives 0.5; a step
    // past the end and zero steps both give 1.
    const Case cases[] = {
        {0.5f, 0, 2, 0.25f}, {0.5f, 1, 2, 0.75f}, {7.0f, 1, 2, 1.0f}, {-3.0f, 0, 2, 0.0f},
        {NAN, 1, 2, 0.5f},   {1.0f, 2, 2, 1.0f},  {0.5f, 0, 0, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ExportProgress::overall(c.fraction, c.step, c.steps), c.expected)
            << c.fraction << " " << c.step << "/" << c.steps;
    auto [tx, rx] = channel<WorkerMsg>();
    ExportProgress reporter(tx, 1, 4);
    reporter.report(0.5f);
    // report_once is called on an rvalue, so the reporter is not used after it. In step 1 of 4 the
    // values are (0.5 + 1) / 4 = 0.375 and, with 2.0 held to 1, (1 + 1) / 4 = 0.5.
    std::move(reporter).report_once(2.0f);
    EXPECT_FLOAT_EQ(rx.try_recv()->as<WorkerMsg::ExportProgress>().value, 0.375f);
    EXPECT_FLOAT_EQ(rx.try_recv()->as<WorkerMsg::ExportProgress>().value, 0.5f);
}

TEST(ScrollFinished, FromTheLoopsOutcome) {
    struct Case {
        const char* name;
        drive::Outcome outcome;
        std::optional<std::string> error;  // none: an image
        bool cancelled, partial;
    };
    auto with = [](bool cancelled, bool mismatch, std::optional<std::string> error, bool image) {
        drive::Outcome o;
        o.scale = 1.25f;
        o.cancelled = cancelled;
        o.mismatch = mismatch;
        o.error = std::move(error);
        if (image) o.image = Rgba::new_(4, 9);
        return o;
    };
    // What decides is whether there is an image: with one, a mismatch, a cut or an error makes it
    // partial; without one, the error or a fixed text is the result. Cancelling sets its own flag
    // as well as the text.
    const std::vector<Case> cases = {
        {"cancelled", with(true, false, std::nullopt, false), "cancelled", true, false},
        {"complete", with(false, false, std::nullopt, true), std::nullopt, false, false},
        {"mismatch", with(false, true, std::nullopt, true), std::nullopt, false, true},
        {"step limit while the page moved", [&] {
             // cut_short is not a parameter of with, so it is set on the finished outcome.
             auto o = with(false, false, std::nullopt, true);
             o.cut_short = true;
             return o;
         }(), std::nullopt, false, true},
        {"error after frames", with(false, false, "grab failed", true), std::nullopt, false, true},
        {"error before frames", with(false, false, "capture rect is empty", false), "capture rect is empty", false,
         false},
        {"stopped before frames", with(false, false, std::nullopt, false), "no frames were captured", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = scroll_finished(SourceInfo{"app", "title", std::nullopt}, c.outcome);
        // The source went in without a scale; 1.25 is the outcome's.
        EXPECT_EQ(m.source, (SourceInfo{"app", "title", 1.25f}));
        EXPECT_EQ(m.cancelled, c.cancelled);
        EXPECT_EQ(m.partial, c.partial);
        if (c.error) {
            EXPECT_EQ(std::get<std::string>(m.result), *c.error);
        } else {
            // The height of 9 shows that the outcome's 4 x 9 picture came through. Had the result
            // held an error text, std::get would throw and fail the test.
            EXPECT_EQ(std::get<Rgba>(m.result).height(), 9u);
        }
    }
}

}  // namespace
}  // namespace qm::workers
