// The desktop's animation setting through GSettings' memory backend, and per-thread nice values.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/system/system.hpp"

namespace qm::system {
namespace {

TEST(Desktop, AnimationSettingReadsTheInterfaceSchema) {
    // The memory backend holds the schema's defaults: animations on.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    const auto on = desktop_animations_enabled();
    ::unsetenv("GSETTINGS_BACKEND");
    if (!on) GTEST_SKIP() << "org.gnome.desktop.interface is not installed";
    EXPECT_TRUE(*on);
}

TEST(Desktop, NiceValuesBelongToTheCallingThread) {
    const auto main_tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int main_before = ::getpriority(PRIO_PROCESS, main_tid);
    int seen = -100, after_raise = -100;
    std::thread t([&] {
        set_thread_nice(19);
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        seen = ::getpriority(PRIO_PROCESS, tid);
        set_thread_nice(5);  // a raise: refused without the right, ignored either way
        after_raise = ::getpriority(PRIO_PROCESS, tid);
    });
    t.join();
    EXPECT_EQ(seen, 19);  // the most a nice value can be
    EXPECT_TRUE(after_raise == 5 || after_raise == 19) << after_raise;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, main_tid), main_before);  // the other threads keep theirs
}

}  // namespace
}  // namespace qm::system
