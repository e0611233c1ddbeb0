// The two jobs the shell runs for its own state: the history-folder retry and the discard
// question.
#include "app/workers/jobs.hpp"
#include "history/store.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace qm::workers {

// Each job makes one blocking call and answers the shell with a single message. The spawn
// functions run the jobs through spawn_plain and send the negative answer themselves when no
// thread starts, so that failure is answered too.
void retry_history_folder(WorkerTx tx, std::filesystem::path path, std::string folder) {
    std::shared_ptr<history::HistoryStore> store;
    // A failed open leaves `store` null; the message still goes out, without the error's text.
    if (auto opened = history::HistoryStore::open(path); opened.ok()) store = std::move(opened).value();
    send(tx, WorkerMsg::HistoryFolderBack{std::move(folder), std::move(store)});
}

void discard_question(WorkerTx tx, std::string question, DiscardPurpose purpose) {
    const bool yes = dialogs::ask_yes_no("Quillmark", question);
    send(tx, WorkerMsg::DiscardAnswer{purpose, yes});
}

void spawn_history_folder_retry(const WorkerTx& tx, std::filesystem::path path, std::string folder) {
    // `folder` is copied into the thread's body, not moved, because the failure branch below still
    // needs it.
    auto started = spawn_plain("history-folder-retry", [tx, path, folder]() mutable {
        retry_history_folder(std::move(tx), std::move(path), std::move(folder));
    });
    if (!started.ok()) send(tx, WorkerMsg::HistoryFolderBack{std::move(folder), nullptr});
}

void spawn_discard_question(const WorkerTx& tx, std::string question, DiscardPurpose purpose) {
    auto started = spawn_plain("discard-question", [tx, question, purpose]() mutable {
        discard_question(std::move(tx), std::move(question), purpose);
    });
    // A question that could not be asked counts as "no", so nothing is discarded unasked.
    if (!started.ok()) send(tx, WorkerMsg::DiscardAnswer{purpose, false});
}

}  // namespace qm::workers
