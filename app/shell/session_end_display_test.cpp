// The end of the session through the real session watcher, with the test playing logind on a
// private bus: a job that runs when the machine shuts down holds the delay lock until it ends.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/shell.hpp"
#include "core/testing/testing.hpp"
#include "platform/session/fake_logind.hpp"
#include "platform/session/session.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;


TEST(SessionEnd, ShutdownWaitsForTheRunningJob) {
    testing::Xvfb xvfb{320, 240};
    testing::PrivateBus bus;
    qm::testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address);
    testing::FakeLogind logind(bus.address);
    system::set_end_session_hook("Saving the recording", [](system::EndSessionPhase phase) {
        return spawn_end_session_wait(static_cast<std::uint8_t>(phase));
    });
    auto [tx, rx] = channel<system::SessionEvent>();
    auto st = system::spawn_session_watcher(tx);
    ASSERT_TRUE(st.ok()) << st.error().to_string();

    workers::LIVE_JOBS = 1;
    session_end_state = 0;
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown", true);
    ASSERT_TRUE(testing::wait_for([] { return session_end_state.load() == 1; })) << "the shell is told";
    session_end_state = 2;  // what the shell's next frame does
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(logind.latest_lock_held()) << "held while the job runs";

    workers::LIVE_JOBS = 0;
    EXPECT_TRUE(testing::wait_for([&] { return !logind.latest_lock_held(); })) << "released once it ended";
    system::stop_session_watcher();
    session_end_state = 0;
}

}  // namespace
}  // namespace qm::shell
