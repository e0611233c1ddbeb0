// Loss reports, the device-loss test of a UI-thread failure and the relaunch policy.
#include "app/gpu/gpu.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/base/log.hpp"

namespace qm::gpu {
namespace {

using namespace std::chrono_literals;

struct Lines {
    std::mutex mu;
    std::vector<std::string> lines;
    log::Sink old;
    Lines() {
        log::set_max_level(log::Level::Debug);
        old = log::set_sink([this](log::Level, std::string_view target, std::string_view m) {
            std::lock_guard lock(mu);
            lines.push_back(std::string(target) + " " + std::string(m));
        });
    }
    ~Lines() { log::set_sink(old); }
    int count(std::string_view part) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST(DeviceLoss, TwoReportsGiveOneLine) {
    GPU_DEVICE_LOST = false;
    Lines log;
    on_device_error(DeviceError::Validation, "GL error 0x502");
    EXPECT_FALSE(GPU_DEVICE_LOST) << "a validation error is only logged";
    EXPECT_EQ(log.count("quillmark::gpu GPU error: GL error 0x502"), 1);

    device_lost_callback("Guilty", "the context caused a GPU reset");
    on_device_error(DeviceError::OutOfMemory, "GL_OUT_OF_MEMORY");
    EXPECT_TRUE(GPU_DEVICE_LOST);
    EXPECT_EQ(log.count("GPU device lost: "), 1);
    EXPECT_EQ(log.count("GPU device lost: Guilty: the context caused a GPU reset"), 1);
    GPU_DEVICE_LOST = false;
}

TEST(DeviceLoss, WhatAFailureOfTheUiThreadSays) {
    struct Case {
        std::string_view text;
        bool lost;
    };
    const Case cases[] = {
        {"Failed to create staging buffer for vertex data. Vertex count: 12345", true},
        {"Failed to create staging buffer for vertex data. Vertex count: 0", true},
        {"surface: Parent device is lost", true},
        {"Device lost: context reset", true},
        {"device lost", false},  // case-sensitive
        {"index out of range", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_device_lost(c.text), c.lost) << c.text;
        EXPECT_EQ(is_device_lost(std::make_exception_ptr(std::runtime_error(std::string(c.text)))), c.lost) << c.text;
    }
    EXPECT_FALSE(is_device_lost(std::make_exception_ptr(42))) << "a failure that carries no text";
    EXPECT_FALSE(is_device_lost(std::exception_ptr()));
}

TEST(Relaunch, Policy) {
    const auto t0 = Clock::time_point(1000s);
    struct Case {
        std::optional<Clock::time_point> started;
        Clock::duration after;
        std::uint32_t count;
        std::optional<std::uint32_t> next;
    };
    const Case cases[] = {
        {t0, 10s, 0, 1},             // started without QUILLMARK_GPU_RESTARTS
        {t0, 10s, 2, 3},
        {t0, 10s, 3, std::nullopt},  // the fourth quick relaunch is refused
        {t0, 61s, 3, 1},
        {t0, 60s, 7, 1},
        {t0, 59s + 999ms, 1, 2},
        {std::nullopt, 3600s, 1, 2},  // never on the instance path: always the count + 1
        {std::nullopt, 0s, 3, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_restart_count(c.started, t0 + c.after, c.count), c.next)
            << c.count << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(c.after).count();
}

TEST(Relaunch, RefusalIsLogged) {
    Lines log;
    set_started(Clock::now(), 3);
    EXPECT_FALSE(restart_after_gpu_loss("GPU device loss"));
    EXPECT_EQ(log.count("GPU device loss: 3 restarts in a row within 60 s of start-up; not restarting"), 1);
    set_started(Clock::time_point(), 0);
}

TEST(EarlyDevice, ThreadOutcomes) {
    Lines log;
    gpu_probe::ProbeOutcome none;
    none.error = "cannot open display (DISPLAY not set)";
    EXPECT_FALSE(gpu_init_thread([&] { return none; }));
    gpu_probe::ProbeOutcome weak{gpu_probe::ProbeOutcome::Kind::NoDevice, {}, "textures up to 4096 px, 8192 needed"};
    EXPECT_FALSE(gpu_init_thread([&] { return weak; }));
    gpu_probe::ProbeOutcome good{gpu_probe::ProbeOutcome::Kind::Device, {"llvmpipe", "Mesa", "4.5", gpu_probe::DeviceType::Cpu, 16384}, ""};
    auto adapter = gpu_init_thread([&] { return good; });
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->name, "llvmpipe");
    EXPECT_EQ(log.count("quillmark::gpu no OpenGL adapter: cannot open display"), 1);
    EXPECT_EQ(log.count("OpenGL device could not be created: textures up to 4096 px"), 1);
    EXPECT_EQ(log.count("adapter: llvmpipe (OpenGL, Cpu)"), 1);
    EXPECT_EQ(log.count("gpu: device ready"), 3) << "written whatever the outcome";
    EXPECT_FALSE(join_gpu_device(std::nullopt).adapter);
    EXPECT_EQ(log.count("the early GPU device is unavailable"), 1);
}

}  // namespace
}  // namespace qm::gpu
