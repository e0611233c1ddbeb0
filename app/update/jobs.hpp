// The bodies of the threads "update-check", "update-download", "update-installer" and
// "update-cleanup".
#pragma once

#include "app/update/check.hpp"
#include "app/workers/workers.hpp"

namespace qm::update {

// Sends one WorkerMsg::UpdateChecked (an offer, a null offer for none, or the error text).
void check(const workers::WorkerTx& tx, const Endpoint& endpoint = {});
// Sends UpdateDownloadProgress messages, then one UpdateDownloaded.
void download(const workers::WorkerTx& tx, const ManifestFile& installer, const Endpoint& endpoint = {});
// Waits for the started installer and sends one InstallerExited.
void wait_installer(int pid, const workers::WorkerTx& tx);
// Removes what an earlier run left in the download folder.
void remove_leftover();

}  // namespace qm::update
