// Handing a launch's command line to the running instance, once the single-instance lock was
// found held: what the program does on its own and what its front does in its place, so that a
// launch makes one set of attempts, logged once.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qm::forward {

// Sends `args` to the running instance (nothing for a tray start, which needs nothing of it),
// with up to system::kForwardAttempts attempts 100 ms apart, and gives the exit code of the
// launch: 0 when delivered or nothing was to be sent; 1 when no attempt was answered, after the
// Error log line and the message on standard error. Timing marks: "another instance holds the
// mutex; forwarding" first, "forwarded to the running instance (attempt {})" on delivery.
// `instance_exe` as for system::forward_with_retries.
int to_running_instance(std::span<const std::string> args,
                        const std::optional<std::filesystem::path>& instance_exe = std::nullopt);

}  // namespace qm::forward
