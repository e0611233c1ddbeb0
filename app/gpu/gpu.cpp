// GPU device set-up, loss and relaunch.
#include "app/gpu/gpu.hpp"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/gui/glfw_backend.hpp"
#include "app/logger/logger.hpp"
#include "app/wake/wake.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "app/cli/programs.hpp"
#include "platform/process/process.hpp"

namespace qm::gpu {
namespace {

constexpr std::string_view kGpu = "quillmark::gpu";
constexpr std::uint32_t kMaxQuickRestarts = 3;
constexpr auto kQuickWindow = std::chrono::seconds(60);

std::atomic<std::int64_t> g_started_at{0};  // steady-clock ticks; 0: never
std::atomic<std::uint32_t> g_restart_count{0};

// Sets the flag; true for the first report.
bool mark_lost() { return !GPU_DEVICE_LOST.exchange(true); }

}  // namespace

void set_started(Clock::time_point at, std::uint32_t count) {
    g_started_at.store(at.time_since_epoch().count());
    g_restart_count.store(count);
}

std::optional<Clock::time_point> started_at() {
    const auto ticks = g_started_at.load();
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

std::uint32_t restart_count() { return g_restart_count.load(); }

// ---- the early device ----

struct GpuInit::Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<AdapterInfo> adapter;
};

bool GpuInit::finished() const {
    std::lock_guard lock(shared_->mu);
    return shared_->done;
}

void GpuInit::wait() const {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return shared_->done; });
}

std::optional<AdapterInfo> GpuInit::join() {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait(lock, [&] { return shared_->done; });
    return std::move(shared_->adapter);
}

std::optional<AdapterInfo> gpu_init_thread(const std::function<gpu_probe::ProbeOutcome()>& probe) {
    // One back end here: OpenGL through GLX.
    std::optional<AdapterInfo> result;
    gpu_probe::ProbeOutcome out;
    try {
        out = probe();
    } catch (const std::exception& e) {
        out.kind = gpu_probe::ProbeOutcome::Kind::NoAdapter;
        out.error = e.what();
    }
    switch (out.kind) {
        case gpu_probe::ProbeOutcome::Kind::NoAdapter:
            log::info(kGpu, "no OpenGL adapter: {}", out.error);
            break;
        case gpu_probe::ProbeOutcome::Kind::NoDevice:
            logger::timing_mark("gpu: adapter (OpenGL)");
            log::warn(kGpu, "OpenGL device could not be created: {}", out.error);
            break;
        case gpu_probe::ProbeOutcome::Kind::Device:
            logger::timing_mark("gpu: adapter (OpenGL)");
            log::info(kGpu, "adapter: {} (OpenGL, {})", out.adapter.name, gpu_probe::device_type_name(out.adapter.type));
            result = out.adapter;
            break;
    }
    logger::timing_mark("gpu: device ready");
    return result;
}

std::optional<GpuInit> spawn_gpu_init() {
    auto shared = std::make_shared<GpuInit::Shared>();
    try {
        spawn_named("gpu-init", [shared] {
            auto adapter = gpu_init_thread(gpu_probe::probe_gl_device);
            std::lock_guard lock(shared->mu);
            shared->adapter = std::move(adapter);
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kGpu, "gpu-init thread: {}", e.what());
        return std::nullopt;
    }
    return GpuInit(std::move(shared));
}

GpuSetup join_gpu_device(std::optional<GpuInit> init) {
    GpuSetup setup;
    if (init) setup.adapter = init->join();
    if (!setup.adapter)
        log::warn(kGpu, "the early GPU device is unavailable; the window loop makes its own");
    return setup;
}

// ---- loss ----

void device_lost_callback(std::string_view reason, std::string_view message) {
    if (mark_lost()) log::error(kGpu, "GPU device lost: {}: {}", reason, message);
    wake();
}

void on_device_error(DeviceError kind, std::string_view text) {
    if (kind == DeviceError::OutOfMemory) {
        if (mark_lost()) log::error(kGpu, "GPU device lost: {}", text);
        wake();
        return;
    }
    log::error(kGpu, "GPU error: {}", text);
}

void install_device_callbacks() {
    gui::set_gpu_fault_handler([](const gui::GpuFault& f) {
        switch (f.kind) {
            case gui::GpuFault::Kind::Reset: device_lost_callback(f.reason, f.text); break;
            case gui::GpuFault::Kind::OutOfMemory: on_device_error(DeviceError::OutOfMemory, f.text); break;
            case gui::GpuFault::Kind::Other: on_device_error(DeviceError::Validation, f.text); break;
        }
    });
}

bool is_device_lost(std::string_view m) {
    if (m.empty()) return false;
    return m.starts_with("Failed to create staging buffer") || m.find("Parent device is lost") != std::string_view::npos ||
           m.find("Device lost") != std::string_view::npos;
}

bool is_device_lost(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return is_device_lost(std::string_view(e.what()));
    } catch (const char* text) {
        return is_device_lost(std::string_view(text ? text : ""));
    } catch (const std::string& text) {
        return is_device_lost(std::string_view(text));
    } catch (...) {
    }
    return false;
}

void arm_test_loss() {
    const auto value = process::env("QUILLMARK_TEST_GPU_LOSS");
    if (!value) return;
    std::uint32_t ms = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
    if (ec != std::errc() || end != value->data() + value->size()) return;
    log::info(kGpu, "test hook: the GPU device is lost in {} ms", ms);
    try {
        spawn_named("gpu-loss-test", [ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            device_lost_callback("Unknown", "simulated by QUILLMARK_TEST_GPU_LOSS");
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(kGpu, "gpu-loss-test thread: {}", e.what());
    }
}

// ---- relaunch ----

std::optional<std::uint32_t> next_restart_count(std::optional<Clock::time_point> started, Clock::time_point now,
                                                std::uint32_t count) {
    std::uint32_t next = count + 1;
    if (started && std::chrono::duration_cast<std::chrono::seconds>(now - *started) >= kQuickWindow) next = 1;
    if (next > kMaxQuickRestarts) return std::nullopt;
    return next;
}

bool restart_after_gpu_loss(std::string_view reason) {
    const auto count = next_restart_count(started_at(), Clock::now(), restart_count());
    if (!count) {
        log::error(kGpu, "{}: {} restarts in a row within {} s of start-up; not restarting", reason, kMaxQuickRestarts,
                   kQuickWindow.count());
        return false;
    }
    // The program a user runs, beside this one: it hands a relaunch straight on to this program.
    const auto exe = process::exe_path();
    if (!exe) {
        log::error(kGpu, "restart: no exe path: {}", "/proc/self/exe cannot be read");
        return false;
    }
    process::SpawnOptions o;
    o.program = exe->parent_path() / cli::kProgram;
    o.args = {"--tray"};
    o.env = {{"QUILLMARK_RESTART_AFTER", std::to_string(process::current_pid())},
             {"QUILLMARK_GPU_RESTARTS", std::to_string(*count)},
             {"QUILLMARK_TEST_GPU_LOSS", std::nullopt}};
    auto child = process::spawn(o);
    if (!child) {
        log::error(kGpu, "restart failed: {}", child.error().to_string());
        return false;
    }
    log::warn(kGpu, "restarting after {} (new pid {})", reason, child->pid());
    child->release();
    return true;
}

}  // namespace qm::gpu
