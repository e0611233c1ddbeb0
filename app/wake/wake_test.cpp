/*
 * Checks that `wake` can be called before a target exists, and that a later call from another
 * thread reaches the first target and not the second. The steps share one test because the target
 * belongs to the process and stays set, so their order matters.
 */
#include "app/wake/wake.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/gui/stores.hpp"

namespace qm {
namespace {

TEST(Wake, NothingBeforeTheTargetThenAFrameFromAnyThreadAndTheFirstTargetStays) {
    wake();  // no target yet: must not fail
    double now = 10;
    auto first = std::make_shared<gui::RepaintScheduler>([&] { return now; });
    auto second = std::make_shared<gui::RepaintScheduler>([&] { return now; });
    EXPECT_TRUE(set_wake_target(first));
    EXPECT_FALSE(set_wake_target(second));

    std::thread([] { wake(); }).join();
    std::vector<gui::RepaintCause> causes;
    EXPECT_TRUE(first->take_due(now, causes));
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_STREQ(causes[0].label, "wake");
    EXPECT_FALSE(second->take_due(now, causes));
}

}  // namespace
}  // namespace qm
