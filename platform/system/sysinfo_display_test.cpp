// Collecting the system facts on a private X server: the displays come from XRandR, the
// renderer from OpenGL, and the report holds them in its layout.
#include <gtest/gtest.h>

#include "platform/capture/monitors.hpp"
#include "platform/system/sysinfo.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::system {
namespace {

TEST(SystemInfoDisplay, CollectsTheMachineAndTheDisplay) {
    // Filled while the server runs and checked after the block, so the facts must stand on their
    // own without a display.
    std::optional<SystemInfo> info;
    {
        qm::testing::Xvfb xvfb(800, 600);
        info = collect_system_info();
        // The shared connection is closed before xvfb goes out of scope at the end of the block.
        x11::close_shared_display();
    }
    EXPECT_FALSE(info->product_name.empty());
    EXPECT_FALSE(info->build.empty());
    EXPECT_GT(info->memory, 0u);
    // An ASSERT, because the next line indexes the list; the same holds for the renderers below.
    ASSERT_EQ(info->displays.size(), 1u);
    const auto& d = info->displays[0];
    EXPECT_EQ(d.rect, (PxRect{0, 0, 800, 600}));
    EXPECT_FALSE(d.hdr);
    EXPECT_EQ(d.rotation, 0u);
    ASSERT_FALSE(info->gpus.empty()) << "the X server's OpenGL renderer";
    EXPECT_FALSE(info->gpus[0].name.empty());
    EXPECT_TRUE(info->gpus[0].software) << info->gpus[0].name;

    const std::string text = info->to_text();
    EXPECT_EQ(text.rfind("OS: ", 0), 0u);
    EXPECT_NE(text.find("GPUs: " + std::to_string(info->gpus.size()) + "\n  [0] " + info->gpus[0].name), std::string::npos);
    // The expected text stops after the scale, as the refresh rate behind it is not fixed by this
    // test.
    EXPECT_NE(text.find("Displays: 1\n  " + d.device_name + std::string(d.primary ? " (primary)" : "") + ": 800x600 at (0, 0), 100% scale"), std::string::npos)
        << text;
}

TEST(SystemInfoDisplay, WithoutADisplayTheReportStillHasEveryHeading) {
    const char* old = std::getenv("DISPLAY");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // A display number at which no server is expected, so opening a connection fails.
    setenv("DISPLAY", ":4999", 1);
    const SystemInfo info = collect_system_info();
    // Put back before the checks, including the case where it was not set at all.
    if (old) setenv("DISPLAY", saved.c_str(), 1); else unsetenv("DISPLAY");
    EXPECT_TRUE(info.displays.empty());
    const std::string text = info.to_text();
    EXPECT_NE(text.find("\nDisplays: 0\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm::system
