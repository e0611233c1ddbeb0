// The update jobs' thread bodies: each reports through the worker channel and wakes the shell.
#include "app/update/jobs.hpp"

#include <thread>

#include "app/workers/workers.hpp"

namespace qm::update {

void check(const workers::WorkerTx& tx, const Endpoint& endpoint) {
    auto r = check_now(endpoint, utc_today());
    workers::WorkerMsg::UpdateChecked msg;
    if (!r)
        msg.result = r.error().to_string();
    else
        msg.result = *r ? std::make_shared<UpdateOffer>(std::move(**r)) : std::shared_ptr<UpdateOffer>();
    workers::send(tx, std::move(msg));
}

void download(const workers::WorkerTx& tx, const ManifestFile& installer, const Endpoint& endpoint) {
    // The percentage is narrowed to one byte for the message, so the cast keeps only values from 0
    // to 255 intact.
    auto r = download_to(endpoint, installer, download_folder(), [&](int percent) {
        workers::send(tx, workers::WorkerMsg::UpdateDownloadProgress{static_cast<uint8_t>(percent)});
    });
    workers::WorkerMsg::UpdateDownloaded msg;
    if (r)
        msg.result = *r;
    else
        msg.result = r.error().to_string();
    workers::send(tx, std::move(msg));
}

void wait_installer(int pid, const workers::WorkerTx& tx) {
    // The inner call, with one argument, picks the overload that waits for the process and returns
    // its optional exit code. It is evaluated before send, so the message cannot leave until that
    // wait has returned.
    workers::send(tx, workers::WorkerMsg::InstallerExited{wait_installer(pid)});
}

void remove_leftover() {
    // The pause is handed in as a function, so the removal decides when to sleep and this thread
    // is the one that blocks.
    remove_leftover_in(download_folder(), [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
}

}  // namespace qm::update
