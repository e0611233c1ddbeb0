// The application creator's work: the shell over the start-up state, with every orchestration
// module's handlers installed.
#pragma once

#include <memory>

#include "app/shell/captures/captures.hpp"
#include "app/shell/shell.hpp"

namespace qm::shell {

// The handlers of every module built over the shell.
ShellHandlers shell_handlers();

// The shell over the start-up state; `early` holds the screens frozen while the GPU started.
std::unique_ptr<Shell> make_shell(gui::Context& ctx, StartupState startup,
                                  std::optional<captures::StartupFreeze> early = std::nullopt);

}  // namespace qm::shell
