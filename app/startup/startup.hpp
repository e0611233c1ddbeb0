// Process entry and the start-up sequence: what this process is (a quit request, a headless
// capture or text recognition, a second launch that forwards its command line, or the one
// instance of the program for this user and profile) and the exit code it ends with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/gpu/gpu.hpp"
#include "core/config/config.hpp"
#include "app/shell_command/shell_command.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "platform/instance/instance.hpp"

namespace qm::history {
class HistoryStore;
}

namespace qm::startup {

struct FullJob {
    std::optional<std::uint64_t> monitor;
    std::filesystem::path out;
    bool cursor = false;
    friend bool operator==(const FullJob&, const FullJob&) = default;
};
struct WindowJob {
    std::filesystem::path out;
    bool cursor = false;
    friend bool operator==(const WindowJob&, const WindowJob&) = default;
};
struct OcrJob {
    std::filesystem::path file;
    friend bool operator==(const OcrJob&, const OcrJob&) = default;
};
using HeadlessJob = std::variant<FullJob, WindowJob, OcrJob>;

namespace plan {
// Become the instance, or hand `forward_args` to the running one; the new instance runs
// `initial_command` first.
struct Forward {
    std::vector<std::string> forward_args;
    std::optional<ShellCommand> initial_command;
    friend bool operator==(const Forward&, const Forward&) = default;
};
struct Headless {
    HeadlessJob job;
    friend bool operator==(const Headless&, const Headless&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
}  // namespace plan
using StartPlan = std::variant<plan::Forward, plan::Headless, plan::Quit>;

// What the parsed command line (`args`, the program first) makes of this process.
StartPlan choose_plan(const cli::Cli& cli, std::span<const std::string> args);

// The count or process id in a relaunch variable: trimmed, an optional "+", decimal digits that
// fit in 32 bits; none otherwise.
std::optional<std::uint32_t> parse_u32_env(const std::optional<std::string>& value);

// A list of texts as logs show it: ["region", "--delay", "3"].
std::string debug_list(std::span<const std::string> list);

// Process-wide values of the instance path: when it began and how many quick relaunches came
// before this process.
std::optional<std::chrono::steady_clock::time_point> gpu_started_at();
std::uint32_t gpu_restart_count();

// The user interface start of the first instance: services in a fixed order, then the window
// loop with the application shell. Returns when the loop ended (or with the error of a fatal
// step); after a lost GPU device or a failure of the UI thread it ends the process itself.
Status run_ui(std::optional<ShellCommand> initial_command, bool plain_launch, system::InstanceLock lock,
              Receiver<std::vector<std::string>> forwarded, std::optional<gpu::GpuInit> gpu_init);

// The history store at the configured folder, else at the default one (`failed_folder` then
// holds the configured text). Errors: "open history folder {}".
Result<std::shared_ptr<history::HistoryStore>> open_history(const config::Config& settings,
                                                            std::optional<std::string>& failed_folder);

// The warm-up threads' bodies. The X connections of the start-up threads set up their
// extensions one after the other (the system's Xext reads its display cache outside its lock):
// the window loop after the GPU probe, without waiting for anything else, then the warm-up once
// the window loop says it has started (`window_loop_started`), then the session watcher. A
// capture asked for before the warm-up builds the capture session itself.
void capture_warmup_thread(std::optional<gpu::GpuInit> gpu_init);
void capture_rewarm_thread();
void window_loop_started();

// --smoke-test: never returns.
[[noreturn]] void smoke_test();

// Everything between process entry and the user interface; returns the exit code.
int run(std::span<const std::string> args);

// The process entry: `main` calls it with the raw arguments.
int main_entry(int argc, char** argv);

}  // namespace qm::startup
