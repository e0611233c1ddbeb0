// The session watcher's decisions as a table of signals, on a fake delay lock and a recorded
// end-session hook.
#include <gtest/gtest.h>

#include <vector>

#include "platform/session/session.hpp"

namespace qm::system {
namespace {

using K = SessionSignal::Kind;

// Stands in for the delay lock and only remembers its state. `held` is what the table checks, both
// while the session is ending and after the last signal, so a take or release shows up without any
// system service.
struct FakeInhibitor : SessionInhibitor {
    bool held = true;  // the watcher takes the lock when it starts
    int takes = 0;
    void take() override {
        if (!held) ++takes;
        held = true;
    }
    void release() override { held = false; }
};

// One row of the table. `query_answer` is what the hook returns in whatever phase it is called,
// and also the lock state the row expects during Ending. `events` and `phases` must match in full
// and in order, so an extra event fails a row just as a missing one does.
struct Case {
    const char* name;
    bool with_hook;
    bool query_answer;
    std::vector<SessionSignal> signals;
    std::vector<SessionEvent> events;
    std::vector<EndSessionPhase> phases;
    bool held_after;
};

TEST(SessionLogic, Table) {
    using E = SessionEvent;
    using P = EndSessionPhase;
    const std::vector<Case> cases = {
        {"lock sends nothing, unlock sends Unlock", true, true, {{K::Lock}, {K::Unlock}}, {E::Unlock}, {}, true},
        {"switching back to the session is an unlock", true, true, {{K::Active, false}, {K::Active, true}}, {E::Unlock}, {}, true},
        {"going to sleep sends nothing, waking sends Resume once", true, true,
         {{K::PrepareForSleep, true}, {K::PrepareForSleep, false}}, {E::Resume}, {}, true},
        {"screen change", true, true, {{K::ScreenChange}, {K::ScreenChange}}, {E::DisplayChange, E::DisplayChange}, {}, true},
        {"session end asks, ends, releases the lock and sends EndSession", true, true,
         {{K::PrepareForShutdown, true}}, {E::EndSession}, {P::Query, P::Ending}, false},
        {"session end the hook does not hold back", true, false,
         {{K::PrepareForShutdown, true}}, {E::EndSession}, {P::Query, P::Ending}, false},
        {"session end without a hook", false, true, {{K::PrepareForShutdown, true}}, {E::EndSession}, {}, false},
        {"cancelled end calls Cancelled, sends nothing, holds a lock again", true, true,
         {{K::PrepareForShutdown, false}}, {}, {P::Cancelled}, true},
        {"dropping the block without a session end changes nothing", true, true, {{K::DropBlock}}, {}, {}, true},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = channel<SessionEvent>();
        FakeInhibitor lock;
        std::vector<EndSessionPhase> phases;
        // The hook writes to `phases` and reads `lock` by reference, so both are declared before
        // it and before `logic`, and outlive them.
        EndSessionCallback cb = [&](EndSessionPhase p) {
            phases.push_back(p);
            if (p == EndSessionPhase::Ending) {
                // A hook that answered true to Query still needs the lock for its closing work, so
                // it must be held here. With false it must already be gone. Both rows finish with
                // the lock released, so only this check tells them apart.
                EXPECT_EQ(lock.held, c.query_answer) << c.name << ": held while ending";
            }
            return c.query_answer;
        };
        // The hook is handed over as a lookup that may return null. The row with `with_hook` false
        // takes that way and must record no phases, yet still send EndSession and release the
        // lock.
        SessionLogic logic(tx, lock, [&]() -> const EndSessionCallback* { return c.with_hook ? &cb : nullptr; });
        for (const auto& s : c.signals) logic.handle(s);
        // try_recv does not wait, so this relies on `handle` having sent its events before it
        // returned.
        std::vector<SessionEvent> got;
        while (auto e = rx.try_recv()) got.push_back(*e);
        EXPECT_EQ(got, c.events) << c.name;
        EXPECT_EQ(phases, c.phases) << c.name;
        EXPECT_EQ(lock.held, c.held_after) << c.name;
    }
}

// The two hooks answer differently, so the final check shows which function was kept, not just
// which reason. The hook is set outside this test's own objects and is not cleared here. The table
// above passes its own lookup and does not depend on it.
TEST(SessionHook, FirstSetWins) {
    set_end_session_hook("first", [](EndSessionPhase) { return true; });
    set_end_session_hook("second", [](EndSessionPhase) { return false; });
    EXPECT_EQ(end_session_reason(), "first");
    ASSERT_NE(end_session_hook(), nullptr);
    EXPECT_TRUE((*end_session_hook())(EndSessionPhase::Query));
}

TEST(SessionEventName, Names) {
    EXPECT_STREQ(session_event_name(SessionEvent::Unlock), "Unlock");
    EXPECT_STREQ(session_event_name(SessionEvent::DisplayChange), "DisplayChange");
    EXPECT_STREQ(session_event_name(SessionEvent::Resume), "Resume");
    EXPECT_STREQ(session_event_name(SessionEvent::EndSession), "EndSession");
}

}  // namespace
}  // namespace qm::system
