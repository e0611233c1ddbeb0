// The probe on the test X server (Mesa's software renderer) and without a display.
#include "platform/gpu/gpu.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace qm::gpu_probe {
namespace {

// Runs the GL probe against the X server named by DISPLAY and again with that variable removed,
// and checks how renderer strings map to device types. The first test needs a running display.
TEST(GpuProbe, FindsTheSoftwareRenderer) {
    const auto out = probe_gl_device();
    ASSERT_EQ(out.kind, ProbeOutcome::Kind::Device) << out.error;
    EXPECT_FALSE(out.adapter.name.empty());
    EXPECT_GE(out.adapter.max_texture_size, 8192);
    EXPECT_EQ(out.adapter.type, device_type_of(out.adapter.name));
}

TEST(GpuProbe, NoDisplayIsNoAdapter) {
    const char* old = getenv("DISPLAY");
    // Copied into a string because unsetenv may invalidate the pointer from getenv; an unset
    // variable stays distinct from an empty one.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    unsetenv("DISPLAY");
    const auto out = probe_gl_device();
    // Restored before the checks, so that later tests find their display again.
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    EXPECT_EQ(out.kind, ProbeOutcome::Kind::NoAdapter);
    EXPECT_NE(out.error.find("cannot open display"), std::string::npos) << out.error;
}

TEST(GpuProbe, DeviceTypes) {
    EXPECT_EQ(device_type_of("llvmpipe (LLVM 15.0.6, 256 bits)"), DeviceType::Cpu);
    EXPECT_EQ(device_type_of("softpipe"), DeviceType::Cpu);
    EXPECT_EQ(device_type_of("virgl (Intel)"), DeviceType::VirtualGpu);
    EXPECT_EQ(device_type_of("AMD Radeon RX 6600"), DeviceType::Other);
    EXPECT_STREQ(device_type_name(DeviceType::Cpu), "Cpu");
}

}  // namespace
}  // namespace qm::gpu_probe
