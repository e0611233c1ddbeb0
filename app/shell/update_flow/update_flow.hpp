// The shell's side of the update flow: when a check may start, what the shell keeps of an
// offered release, how the check, download and installer results move the update state, and the
// start of the downloaded installer, which only ever runs the file that was checked again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/shell/shell.hpp"
#include "app/update/check.hpp"
#include "app/workers/workers.hpp"

namespace qm::shell {

// The jobs and the system calls of the flow; tests replace members.
struct UpdateEnv {
    // "update-check": sends one UpdateChecked.
    std::function<void(workers::WorkerTx)> check;
    // "update-download": progress, then one UpdateDownloaded.
    std::function<void(workers::WorkerTx, update::ManifestFile)> download;
    // "update-installer": waits for the process and sends InstallerExited.
    std::function<void(int, workers::WorkerTx)> wait_installer;
    // This copy was installed (the flow downloads and runs installers only then).
    std::function<bool()> is_installed;
    // Checks the downloaded file again (size and SHA-256 through one open descriptor) and
    // starts that very file; the process id.
    std::function<Result<int>(const std::filesystem::path&, const update::ManifestFile&)> start_installer;
    std::function<std::chrono::system_clock::time_point()> utc_now;

    static UpdateEnv system();
};

// The offer a check found, if any.
const update::UpdateOffer* pending_offer(const Shell& shell);

void start_update_check(Shell& shell, UpdateEnv& env, bool manual);
void start_update_download(Shell& shell, UpdateEnv& env, bool confirmed);
void on_update_checked(Shell& shell, UpdateEnv& env, workers::WorkerMsg::UpdateChecked msg);
void on_download_progress(Shell& shell, std::uint8_t percent);
void on_update_downloaded(Shell& shell, UpdateEnv& env, workers::WorkerMsg::UpdateDownloaded msg);
void on_installer_exited(Shell& shell, std::optional<std::int32_t> code);

// Fills start_update_check and start_update_download.
void install_update_handlers(ShellHandlers& handlers, std::shared_ptr<UpdateEnv> env);

}  // namespace qm::shell
