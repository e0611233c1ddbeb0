/*
 * Carries out the commands a window sends for one saved capture. A visit over the command picks
 * the branch by its type: a star is written to the open store at once, an edit first looks for a
 * window that already holds the item, and the rest hand a job function to the workers. The
 * dispatcher is reached through the shell's handler table, so install_item_handlers has to fill
 * its slot first.
 */
#include "app/shell/items/items.hpp"

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/workers/jobs.hpp"
#include "history/store.hpp"

namespace qm::shell::items {
namespace {

template <class Fn>
void item_job(Shell& shell, const char* name, ItemId id, Fn job) {
    // The lambda captures only the job function and gets the id and context as arguments, so it
    // keeps no reference to the Shell.
    workers::spawn_job(name, shell.worker_context(), id, [job](ItemId item, workers::WorkerContext context) {
        job(item, std::move(context));
    });
}

void star(Shell& shell, const cmd::StarItem& c) {
    // With no library open this becomes an ordinary error, so both failures end in the same
    // notice.
    Status st = shell.state.history ? shell.state.history->set_starred(c.id, c.starred)
                                    : Status(Error("no history library is open"));
    if (!st) {
        std::string body = errors::log_and_describe("set starred", st.error().to_string(), l10n::tr("shell.star.failed.body"));
        shell.notify_owned("shell.star.failed", std::move(body), true);
    }
    // Either way the window shows what the store holds.
    windows::reload_history(shell);
    shell.dirty = true;
}

}  // namespace

void history_item(Shell& shell, const ShellCommand& command) {
    // A command of a type not named below matches no branch and does nothing.
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::OpenItem>) item_job(shell, "open-item", c.id, workers::open_item);
            else if constexpr (std::is_same_v<T, cmd::RevealItem>) item_job(shell, "reveal-item", c.id, workers::reveal_item);
            else if constexpr (std::is_same_v<T, cmd::DeleteItem>) item_job(shell, "delete-item", c.id, workers::delete_item);
            else if constexpr (std::is_same_v<T, cmd::CopyItemText>) item_job(shell, "copy-text", c.id, workers::copy_item_text);
            else if constexpr (std::is_same_v<T, cmd::CopyItemImage>) item_job(shell, "copy-image", c.id, workers::copy_item_image);
            else if constexpr (std::is_same_v<T, cmd::PinItem>) item_job(shell, "pin-item", c.id, workers::pin_item);
            else if constexpr (std::is_same_v<T, cmd::AddToCanvas>) item_job(shell, "add-to-canvas", c.id, workers::add_to_canvas);
            else if constexpr (std::is_same_v<T, cmd::StarItem>) star(shell, c);
            else if constexpr (std::is_same_v<T, cmd::EditItem>) {
                // An editor without an item yields an empty optional, which equals no id, so it is
                // never taken for the item's window.
                for (const auto& w : shell.editor_windows)
                    if (w->item() == std::optional<ItemId>(c.id)) {
                        windows::raise_window(shell, w->title());
                        return;
                    }
                workers::spawn_edit_item(shell.worker_context(), c.id);
            }
        },
        command);
}

void install_item_handlers(ShellHandlers& h) {
    h.history_item = [](Shell& s, const ShellCommand& c) { history_item(s, c); };
}

}  // namespace qm::shell::items
