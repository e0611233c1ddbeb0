// Connections to a real X server, opened and closed from many threads at once.
#include "platform/x11/x11.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/xvfb.hpp"
#include "platform/x11/xlib.hpp"

namespace qm::x11 {
namespace {

// The generic-event extension's record of the connections that use it is created with the first
// and thrown away with the last; threads that open and close connections at the same moment
// (the start's probe, tray and capture threads do) must leave it whole. A fault here ends the
// process, so each thread also says how far it got.
TEST(ConnectionThreads, ManyThreadsOpenAndCloseConnectionsAtOnce) {
    qm::testing::Xvfb xvfb;
    constexpr int kThreads = 8, kRounds = 150;
    std::atomic<int> opened{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto c = Connection::open();
                if (!c) {
                    ++failed;
                    continue;
                }
                int event_base = 0, error_base = 0;
                if (XGEQueryExtension(c->get(), &event_base, &error_base)) ++opened;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(opened.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace qm::x11
