// Handing a launch's command line to the running instance.
#include "app/forward/forward.hpp"

#include <fmt/core.h>

#include <cstdio>

#include "app/logger/logger.hpp"
#include "core/base/log.hpp"
#include "platform/instance/instance.hpp"

namespace qm::forward {

int to_running_instance(std::span<const std::string> args, const std::optional<std::filesystem::path>& instance_exe) {
    logger::timing_mark("another instance holds the mutex; forwarding");
    if (args.empty()) return 0;
    if (const auto attempt = system::forward_with_retries(args, instance_exe)) {
        logger::timing_mark(fmt::format("forwarded to the running instance (attempt {})", *attempt));
        return 0;
    }
    log::error("quillmark::shell", "another instance owns the mutex but did not answer IPC");
    fmt::print(stderr, "quillmark: another instance is running but did not respond\n");
    std::fflush(stderr);
    return 1;
}

}  // namespace qm::forward
