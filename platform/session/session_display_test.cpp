// The session watcher against a real X server and a private bus on which the test plays logind:
// its signals become events, its delay lock is taken and given back, and screen changes arrive
// with or without a bus.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/session/session.hpp"
#include "platform/session/fake_logind.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::system {
namespace {
using namespace std::chrono_literals;

// Switches the test server's screen to a smaller mode, which changes the screen layout.
void change_screen() {
    ASSERT_EQ(testing::run_command({"xrandr", "--newmode", "200x150", "1", "200", "201", "202", "203", "150", "151",
                                    "152", "153"}),
              0);
    ASSERT_EQ(testing::run_command({"xrandr", "--addmode", "screen", "200x150"}), 0);
    ASSERT_EQ(testing::run_command({"xrandr", "--output", "screen", "--mode", "200x150"}), 0);
}

// The events that came: up to a minute for each of the first `want` (a loaded machine delivers
// late), then a short look for any more that should not have come.
std::vector<SessionEvent> drain(Receiver<SessionEvent>& rx, std::size_t want) {
    std::vector<SessionEvent> out;
    SessionEvent e;
    while (out.size() < want && rx.recv_timeout(e, 60s) == RecvStatus::Value) out.push_back(e);
    while (rx.recv_timeout(e, 300ms) == RecvStatus::Value) out.push_back(e);
    return out;
}

class SessionDisplay : public ::testing::Test {
protected:
    void TearDown() override { stop_session_watcher(); }
    testing::Xvfb xvfb{320, 240};
};

TEST_F(SessionDisplay, LogindSignalsAndScreenChangesBecomeEvents) {
    testing::PrivateBus bus;
    testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    testing::FakeLogind logind(bus.address);
    std::mutex mu;
    std::vector<EndSessionPhase> phases;
    set_end_session_hook("Saving your captures", [&](EndSessionPhase p) {
        std::lock_guard l(mu);
        phases.push_back(p);
        return true;
    });

    auto [tx, rx] = channel<SessionEvent>();
    auto st = spawn_session_watcher(tx);
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    EXPECT_EQ(logind.locks_given(), 1);
    EXPECT_TRUE(logind.latest_lock_held());

    const char* manager = "org.freedesktop.login1.Manager";
    const char* session = "org.freedesktop.login1.Session";
    logind.emit(testing::FakeLogind::kSessionPath, session, "Lock");
    logind.emit(testing::FakeLogind::kSessionPath, session, "Unlock");
    logind.emit("/org/freedesktop/login1/session/other", session, "Unlock");  // not our session
    logind.emit("/org/freedesktop/login1", manager, "PrepareForSleep", true);
    logind.emit("/org/freedesktop/login1", manager, "PrepareForSleep", false);
    EXPECT_EQ(drain(rx, 2), (std::vector<SessionEvent>{SessionEvent::Unlock, SessionEvent::Resume}));

    change_screen();
    EXPECT_EQ(drain(rx, 1), (std::vector<SessionEvent>{SessionEvent::DisplayChange}));

    logind.emit("/org/freedesktop/login1", manager, "PrepareForShutdown", false);
    EXPECT_TRUE(drain(rx, 0).empty());
    EXPECT_TRUE(testing::wait_for([&] { return logind.locks_given() == 2; })) << "a lock is held again after a cancelled end";

    logind.emit("/org/freedesktop/login1", manager, "PrepareForShutdown", true);
    EXPECT_EQ(drain(rx, 1), (std::vector<SessionEvent>{SessionEvent::EndSession}));
    EXPECT_TRUE(testing::wait_for([&] { return !logind.latest_lock_held(); })) << "the session end may go on";
    std::lock_guard l(mu);
    EXPECT_EQ(phases, (std::vector<EndSessionPhase>{EndSessionPhase::Cancelled, EndSessionPhase::Query,
                                                     EndSessionPhase::Ending}));
}

TEST_F(SessionDisplay, WithoutABusOnlyScreenChangesArrive) {
    testing::TempDir dir;
    testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
    log::Capture cap;
    auto [tx, rx] = channel<SessionEvent>();
    ASSERT_TRUE(spawn_session_watcher(tx).ok());
    EXPECT_TRUE(cap.contains("session watcher: no lock, sleep or shutdown events"));
    change_screen();
    EXPECT_EQ(drain(rx, 1), (std::vector<SessionEvent>{SessionEvent::DisplayChange}));
    drop_end_session_block();  // nothing pending: changes nothing
}

TEST(SessionWatcher, WithoutADisplayTheStartFails) {
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    auto [tx, rx] = channel<SessionEvent>();
    auto st = spawn_session_watcher(tx);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().to_string().rfind("create session window: cannot open display", 0), 0u) << st.error().to_string();
}

}  // namespace
}  // namespace qm::system
