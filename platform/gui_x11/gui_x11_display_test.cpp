// The first-frame memory of the windows on a private X server.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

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

// This process's resident memory that the buffer can live in (shared or its own), in KiB.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssShmem:", 0) == 0) total += std::stol(line.substr(9));
    return total;
}

// A screen's worth of first frame stays for the next one while windows open; once none has
// asked for it for the idle time its pages go back, and the next first frame gets the same
// memory again.
TEST(BackgroundBuffer, ItsPagesGoBackAfterTheIdleTimeAndReturnWithTheNextFirstFrame) {
    constexpr long kScreen = 1920L * 1080 * 4 / 1024;
    const long before = resident_kib();
    uint8_t* first = background_buffer(1920, 1080);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, std::size_t(kScreen) * 1024);
    EXPECT_GE(resident_kib() - before, kScreen - 64);

    const auto wait = release_idle_background_buffer(30s);
    EXPECT_GT(wait, 29s);
    EXPECT_LE(wait, 30s);
    EXPECT_GE(resident_kib() - before, kScreen - 64) << "kept while the idle time runs";

    EXPECT_EQ(release_idle_background_buffer(0ns), 1h);
    EXPECT_LT(resident_kib() - before, 512) << "the pages went back";
    EXPECT_EQ(release_idle_background_buffer(0ns), 1h) << "nothing held: nothing to wait for";

    uint8_t* next = background_buffer(800, 600);
    EXPECT_EQ(next, first) << "a smaller first frame uses the memory kept";
    std::memset(next, 0x11, 800 * 600 * 4);
    EXPECT_NEAR(double(resident_kib() - before), 800.0 * 600 * 4 / 1024, 512.0) << "only what it touched";
    EXPECT_EQ(release_idle_background_buffer(0ns), 1h);
}

}  // namespace
}  // namespace qm::gui_x11
