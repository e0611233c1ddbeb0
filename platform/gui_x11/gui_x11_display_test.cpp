// The first-frame memory of the windows on a private X server.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/gui_x11/gui_x11.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::gui_x11 {
namespace {

using namespace std::chrono_literals;

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb = std::make_unique<qm::testing::Xvfb>(640, 480);
        ASSERT_TRUE(glfwInit());
    }
    void TearDown() override {
        glfwTerminate();
        xvfb.reset();
    }
    std::unique_ptr<qm::testing::Xvfb> xvfb;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new Env);

// The resident size of the mapping that holds `p` (the shared segment), in KiB; -1 when no
// mapping holds it.
long resident_kib(const void* p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = at >= lo && at < hi;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

// A screen's worth of first frame stays for the next one while windows open; once none has
// asked for it for the idle time its pages go back, and the next first frame gets the same
// memory again.
TEST(BackgroundBuffer, ItsPagesGoBackAfterTheIdleTimeAndReturnWithTheNextFirstFrame) {
    constexpr long kScreen = 1920L * 1080 * 4 / 1024;
    uint8_t* first = background_buffer(1920, 1080);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, std::size_t(kScreen) * 1024);
    EXPECT_GE(resident_kib(first), kScreen);

    const auto wait = release_idle_background_buffer(30s);
    EXPECT_GT(wait, 29s);
    EXPECT_LE(wait, 30s);
    EXPECT_GE(resident_kib(first), kScreen) << "kept while the idle time runs";

    EXPECT_EQ(release_idle_background_buffer(0ns), 1h);
    EXPECT_EQ(resident_kib(first), 0) << "the pages went back";
    EXPECT_EQ(release_idle_background_buffer(0ns), 1h) << "nothing held: nothing to wait for";

    uint8_t* next = background_buffer(800, 600);
    EXPECT_EQ(next, first) << "a smaller first frame uses the memory kept";
    std::memset(next, 0x11, 800 * 600 * 4);
    EXPECT_NEAR(double(resident_kib(next)), 800.0 * 600 * 4 / 1024, 8.0) << "only what it touched";
    EXPECT_EQ(release_idle_background_buffer(0ns), 1h);
}

}  // namespace
}  // namespace qm::gui_x11
