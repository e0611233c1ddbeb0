// The two jobs the shell runs for its own state: the history-folder retry and the discard
// question.
#include "app/workers/jobs.hpp"
#include "history/store.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace qm::workers {

void retry_history_folder(WorkerTx tx, std::filesystem::path path, std::string folder) {
    std::shared_ptr<history::HistoryStore> store;
    if (auto opened = history::HistoryStore::open(path); opened.ok()) store = std::move(opened).value();
    send(tx, WorkerMsg::HistoryFolderBack{std::move(folder), std::move(store)});
}

void discard_question(WorkerTx tx, std::string question, DiscardPurpose purpose) {
    const bool yes = dialogs::ask_yes_no("Quillmark", question);
    send(tx, WorkerMsg::DiscardAnswer{purpose, yes});
}

}  // namespace qm::workers
