// Ids, memory, easing, animations and repaint scheduling, on a fake clock.
#include "app/gui/stores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/gui/context.hpp"
#include "core/base/thread.hpp"

namespace qm::gui {
namespace {

// Steps time by hand: a test writes `now`, and the Context or RepaintScheduler built from fn()
// reads it on its next call, so nothing here sleeps. The function holds a pointer to the
// FakeClock, which therefore has to stay in place and outlive its user. Animation tests ask for
// the same id again after each time step, since an answer depends on the earlier calls. Scheduler
// tests queue causes, move the clock past some due times and check what take_due hands out and
// what stays pending.
struct FakeClock {
    double now = 0;
    Context::Clock fn() {
        return [this] { return now; };
    }
};

TEST(GuiIds, TextIdsAreStableAndScoped) {
    EXPECT_EQ(make_id("quillmark.theme.fonts"), make_id("quillmark.theme.fonts"));
    EXPECT_NE(make_id("a"), make_id("b"));
    EXPECT_NE(make_id(make_id("x"), "a"), make_id(make_id("y"), "a"));
    // The parent must count too: a scoped "a" may not collide with the top-level "a".
    EXPECT_NE(make_id(make_id("x"), "a"), make_id("a"));
}

TEST(GuiMemory, TypedValuesPerId) {
    MemoryStore m;
    const Id a = make_id("a"), b = make_id("b");
    // A miss through get leaves no entry behind, unlike get_or_insert_with, which creates the
    // slot.
    EXPECT_EQ(m.get<int>(a), nullptr);
    m.insert(a, 5);
    // The explicit std::string fixes the stored type; a bare literal would be kept as a const
    // char* and the string read below would find nothing.
    m.insert(b, std::string("text"));
    ASSERT_NE(m.get<int>(a), nullptr);
    EXPECT_EQ(*m.get<int>(a), 5);
    // Another type than stored reads as absent.
    EXPECT_EQ(m.get<float>(a), nullptr);
    // The stored int 5 is not converted to 5.0f; the fallback is returned.
    EXPECT_EQ(m.get_or<float>(a, 2.5f), 2.5f);
    EXPECT_EQ(*m.get<std::string>(b), "text");
    int& v = m.get_or_insert_with<int>(b, [] { return 7; });  // replaces the string
    EXPECT_EQ(v, 7);
    // The reference points into the store, so this write is what the next read sees.
    v = 8;
    EXPECT_EQ(m.get_or<int>(b, 0), 8);
    m.remove(a);
    EXPECT_FALSE(m.contains(a));
    // Only `a` was removed, so clear still has `b` to drop.
    m.clear();
    EXPECT_EQ(m.size(), 0u);
}

TEST(GuiEasing, CurvesStartAtZeroEndAtOneAndKeepTheirShape) {
    for (Easing e : {Easing::Linear, Easing::QuadIn, Easing::QuadOut, Easing::QuadInOut, Easing::CubicIn,
                     Easing::CubicOut, Easing::CubicInOut}) {
        EXPECT_FLOAT_EQ(ease(e, 0), 0);
        EXPECT_FLOAT_EQ(ease(e, 1), 1);
        EXPECT_FLOAT_EQ(ease(e, -3), 0);  // clamped
        EXPECT_FLOAT_EQ(ease(e, 7), 1);
        float prev = 0;
        for (int i = 1; i <= 20; ++i) {
            // The float divisor matters: i / 20 in integers would be 0 until the last step.
            const float v = ease(e, i / 20.0f);
            EXPECT_GE(v, prev) << int(e);
            prev = v;
        }
    }
    EXPECT_FLOAT_EQ(ease(Easing::QuadIn, 0.5f), 0.25f);
    // 1 - (1 - 0.5)² = 0.75, the mirror image of QuadIn.
    EXPECT_FLOAT_EQ(ease(Easing::QuadOut, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(ease(Easing::CubicIn, 0.5f), 0.125f);
    EXPECT_FLOAT_EQ(ease(Easing::CubicInOut, 0.5f), 0.5f);
    // The first half follows 4t³: 4 · 0.25³ = 0.0625, where plain CubicIn would give 0.015625.
    EXPECT_FLOAT_EQ(ease(Easing::CubicInOut, 0.25f), 0.0625f);
}

TEST(GuiAnimations, BoolStartsAtItsValueThenMovesAtConstantSpeed) {
    FakeClock clock;
    Context ctx(clock.fn());
    const Id id = make_id("hover");
    EXPECT_FLOAT_EQ(ctx.animate_bool(id, false, 0.1f), 0.0f);
    // Starting at the target is no movement, so no frame may be requested.
    EXPECT_TRUE(ctx.repaint_handle()->next_due() == std::numeric_limits<double>::infinity());
    EXPECT_FLOAT_EQ(ctx.animate_bool(id, true, 0.1f), 0.0f);
    // Moving asks for the next frame.
    EXPECT_EQ(ctx.repaint_handle()->next_due(), 0.0);
    clock.now = 0.05;
    EXPECT_NEAR(ctx.animate_bool(id, true, 0.1f), 0.5f, 1e-5);
    // Turning around half-way takes half the time back.
    EXPECT_NEAR(ctx.animate_bool(id, false, 0.1f), 0.5f, 1e-5);
    clock.now = 0.075;
    // At 1 / 0.1 = 10 per second, 0.025 s takes 0.25 off the 0.5 where it turned.
    EXPECT_NEAR(ctx.animate_bool(id, false, 0.1f), 0.25f, 1e-5);
    clock.now = 0.1;
    EXPECT_NEAR(ctx.animate_bool(id, false, 0.1f), 0.0f, 1e-5);
    clock.now = 1;
    EXPECT_FLOAT_EQ(ctx.animate_bool(id, true, 0.2f, Easing::QuadIn), 0.0f);
    clock.now = 1.1;
    // Progress is 0.1 / 0.2 = 0.5, which QuadIn shapes to 0.25.
    EXPECT_NEAR(ctx.animate_bool(id, true, 0.2f, Easing::QuadIn), 0.25f, 1e-5);
}

TEST(GuiAnimations, ValueReachesNewTargetsInTheGivenTime) {
    FakeClock clock;
    Context ctx(clock.fn());
    const Id id = make_id("width");
    EXPECT_FLOAT_EQ(ctx.animate_value(id, 10, 1), 10);
    // The call that brings the new target starts its time, so the value has not moved yet.
    EXPECT_FLOAT_EQ(ctx.animate_value(id, 20, 1), 10);
    clock.now = 0.5;
    EXPECT_NEAR(ctx.animate_value(id, 20, 1), 15, 1e-4);
    // A new target mid-way starts from where the value is.
    EXPECT_NEAR(ctx.animate_value(id, 0, 1), 15, 1e-4);
    clock.now = 1.0;
    // Half of the second since the turn at 0.5 has passed: 15 · (1 - 0.5) = 7.5.
    EXPECT_NEAR(ctx.animate_value(id, 0, 1), 7.5, 1e-4);
    clock.now = 2.0;
    // 1.5 s after the change the value rests on the target; unclamped it would overshoot to -7.5.
    EXPECT_FLOAT_EQ(ctx.animate_value(id, 0, 1), 0);
}

TEST(GuiRepaint, EarliestRequestWinsAndLaterOnesStayPending) {
    FakeClock clock;
    RepaintScheduler s(clock.fn());
    std::vector<RepaintCause> causes;
    EXPECT_EQ(s.next_due(), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(s.take_due(0, causes));

    // Each cause is made once and reused, because causes compare by file, line and label: a second
    // here("a") on another line would be a different cause.
    const auto a = RepaintCause::here("a");
    const auto b = RepaintCause::here("b");
    const auto c = RepaintCause::here("c");
    s.request_after(2.0, a);
    s.request_after(0.5, b);
    s.request_after(5.0, a);  // the same caller asking later does not postpone its frame
    EXPECT_DOUBLE_EQ(s.next_due(), 0.5);

    clock.now = 0.4;
    EXPECT_FALSE(s.take_due(clock.now, causes));
    clock.now = 0.5;
    // A request is due at exactly its time, not only after it.
    ASSERT_TRUE(s.take_due(clock.now, causes));
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_STREQ(causes[0].label, "b");
    EXPECT_DOUBLE_EQ(s.next_due(), 2.0);

    s.request_now(c);
    s.request_now(c);
    // Now `a` (due 2.0) and both requests of `c` (due 0.5) are ripe.
    clock.now = 3;
    ASSERT_TRUE(s.take_due(clock.now, causes));
    // Each cause once, with file and line.
    ASSERT_EQ(causes.size(), 2u);
    // The position is that of the here() call, not of the header declaring it. Only the file name
    // is searched for, as the path before it depends on the build.
    EXPECT_NE(std::string(causes[0].file).find("stores_test.cpp"), std::string::npos);
    EXPECT_GT(causes[0].line, 0u);
    // Nothing is left for 5.0 either: the later request of `a` was merged into its earlier one.
    EXPECT_EQ(s.next_due(), std::numeric_limits<double>::infinity());
}

TEST(GuiRepaint, RequestsFromOtherThreadsWakeTheLoopOnlyWhenTheyBringTheFrameForward) {
    FakeClock clock;
    RepaintScheduler s(clock.fn());
    std::atomic<int> wakes{0};
    // The waker runs on whichever thread makes the request, hence the atomic counter.
    s.set_waker([&] { ++wakes; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(spawn_named("repaint-test", [&s] {
            // The workers read `now`, a plain double, so the test must not set it before they are
            // joined. All 400 requests are due at 10.0.
            for (int k = 0; k < 100; ++k) s.request_after(10.0, RepaintCause::here("worker"));
        }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(wakes.load(), 1);  // only the first request moved the deadline
    s.request_after(20.0, RepaintCause::here("later"));
    EXPECT_EQ(wakes.load(), 1);
    s.request_now(RepaintCause::here("now"));
    EXPECT_EQ(wakes.load(), 2);
    s.interrupt();
    EXPECT_EQ(wakes.load(), 3);
    std::vector<RepaintCause> causes;
    // This takes the request due at 0; those due at 10 and 20 stay pending.
    EXPECT_TRUE(s.take_due(clock.now, causes));
    EXPECT_FALSE(s.take_due(clock.now, causes));  // an interrupt alone asks for no frame
    // The earliest pending time is 10 again, so a request for now moves it forward and calls the
    // waker.
    s.wake();
    EXPECT_EQ(wakes.load(), 4);
    EXPECT_TRUE(s.take_due(clock.now, causes));
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_STREQ(causes[0].label, "wake");
    s.set_waker({});
    // Due at -1, this comes before everything pending and would have called a waker still set.
    s.request_at(-1, RepaintCause::here("after loop"));  // no waker: nothing to call
    EXPECT_EQ(wakes.load(), 4);
}

TEST(GuiRepaint, ContextFrameListsItsCauses) {
    FakeClock clock;
    Context ctx(clock.fn());
    EXPECT_FALSE(ctx.begin_frame());
    ctx.request_repaint(RepaintCause::here("job done"));
    ctx.request_repaint_after(std::chrono::milliseconds(100), RepaintCause::here("countdown"));
    EXPECT_TRUE(ctx.begin_frame());
    // The countdown, due at 0.1 s, must not be listed in the frame at 0.
    ASSERT_EQ(ctx.repaint_causes().size(), 1u);
    EXPECT_STREQ(ctx.repaint_causes()[0].label, "job done");
    clock.now = 0.1;
    EXPECT_TRUE(ctx.begin_frame());
    // The list is replaced at each frame, so "job done" is gone.
    ASSERT_EQ(ctx.repaint_causes().size(), 1u);
    EXPECT_STREQ(ctx.repaint_causes()[0].label, "countdown");
}

}  // namespace
}  // namespace qm::gui
