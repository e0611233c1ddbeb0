// Installs the system calls that make atomic file writes durable: a flush of the file's data to
// the disk before the rename and of the folder after it. Called once at process start by the
// program and by qmtool.
#pragma once

namespace qm::platform {
void install_durable_writes();
}  // namespace qm::platform
