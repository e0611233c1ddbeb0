// The first instance's user interface start. The application shell and its window event loop
// are not part of this build yet, so the instance only serves forwarded command lines: each
// becomes a shell command, is logged, and a Quit ends the run.
#include "app/logger/logger.hpp"
#include "app/startup/startup.hpp"
#include "core/base/log.hpp"

namespace qm::startup {

Status run_ui(std::optional<ShellCommand> initial_command, bool plain_launch, system::InstanceLock lock,
              Receiver<std::vector<std::string>> forwarded) {
    constexpr std::string_view kShell = "quillmark::shell";
    if (initial_command) log::info(kShell, "initial command: {}", to_string(*initial_command));
    if (plain_launch) log::info(kShell, "plain launch");
    std::vector<std::string> list;
    for (;;) {
        if (forwarded.recv(list) != RecvStatus::Value)
            return Error("no user interface in this build and no IPC listener to receive commands");
        logger::timing_mark(fmt::format("ipc: taken {}", debug_list(list)));
        auto command = cli::parse_forwarded_args(list);
        if (!command) {
            log::debug(kShell, "forwarded arguments gave no command: {}", debug_list(list));
            continue;
        }
        log::info(kShell, "forwarded command: {}", to_string(*command));
        if (std::holds_alternative<cmd::Quit>(*command)) break;
    }
    // The lock is held until the run ends.
    (void)lock;
    return ok();
}

}  // namespace qm::startup
