// The GPU device of the user interface: created early on the thread "gpu-init" while the rest of
// the interface starts, watched for loss after every frame, and, once lost, replaced by a fresh
// copy of the program (started with "--tray") rather than recovered in place. A relaunch policy
// stops a loop of quick relaunches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gpu/gpu.hpp"

namespace qm::gpu {

using Clock = std::chrono::steady_clock;
using gpu_probe::AdapterInfo;

// Set once by a loss report and never cleared; the UI thread relaunches when it sees it.
inline std::atomic<bool> GPU_DEVICE_LOST{false};

// When the instance path began (0: never) and how many quick relaunches came before this
// process (QUILLMARK_GPU_RESTARTS at start).
void set_started(Clock::time_point at, std::uint32_t restart_count);
std::optional<Clock::time_point> started_at();
std::uint32_t restart_count();

// ---- the early device ----

// The running "gpu-init" thread; its result is the adapter of a device that could be made.
class GpuInit {
public:
    struct Shared;
    explicit GpuInit(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    bool finished() const;
    // Waits for the thread without taking its result.
    void wait() const;
    // Waits for the thread; none when it found no device.
    std::optional<AdapterInfo> join();

private:
    std::shared_ptr<Shared> shared_;
};

// Starts "gpu-init"; none (and a Warn line) when the thread cannot start.
std::optional<GpuInit> spawn_gpu_init();
// The thread's body: the probe, its log lines and timing marks.
std::optional<AdapterInfo> gpu_init_thread(const std::function<gpu_probe::ProbeOutcome()>& probe);

// What the window loop is given: the adapter made early (none: the toolkit makes its own
// device, with the same requirements), and the frame latency.
struct GpuSetup {
    std::optional<AdapterInfo> adapter;
    std::uint32_t max_frame_latency = 2;
};
GpuSetup join_gpu_device(std::optional<GpuInit> init);

// ---- loss ----

// The device reports that it is lost: "{reason}: {message}".
void device_lost_callback(std::string_view reason, std::string_view message);
enum class DeviceError : std::uint8_t { OutOfMemory, Validation, Internal };
// An error of the device nobody caught: out of memory counts as a loss, the rest is logged.
void on_device_error(DeviceError kind, std::string_view text);
// Routes the window loop's checks after each swap to the two callbacks above.
void install_device_callbacks();
// Whether a failure of the UI thread came from a lost device.
bool is_device_lost(std::string_view message);
bool is_device_lost(const std::exception_ptr& failure);

// The test hook QUILLMARK_TEST_GPU_LOSS=MS: a loss report MS ms after this call (the first
// frame). Nothing when the variable is unset or not a number.
void arm_test_loss();

// ---- relaunch ----

// The count the replacement gets, or none when the policy refuses (a fourth quick relaunch in
// a row): 1 when at least 60 s have passed since start-up, else the count + 1.
std::optional<std::uint32_t> next_restart_count(std::optional<Clock::time_point> started, Clock::time_point now,
                                                std::uint32_t count);
// Starts the replacement ("--tray", QUILLMARK_RESTART_AFTER and QUILLMARK_GPU_RESTARTS set, the
// test hook removed) when the policy allows; true when it runs.
bool restart_after_gpu_loss(std::string_view reason);

}  // namespace qm::gpu
