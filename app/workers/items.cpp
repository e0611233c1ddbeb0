// History item jobs: open, reveal, delete, pin, add to a canvas, edit again, open a web address.
#include <sys/types.h>

#include <fmt/format.h>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/workers/jobs.hpp"
#include "core/annotate/sidecar_files.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/shell/shell.hpp"
#include "platform/trash/trash.hpp"

namespace qm::workers {
namespace {
constexpr std::string_view kErrors = "quillmark::errors";

// The item of an image-only job: an error, "item no longer exists", or the refusal of another
// kind, all before any file is read.
Result<history::HistoryItem> image_item(const WorkerContext& ctx, int64_t id, const char* refusal) {
    // Without a store the job ends with an ordinary error, so callers report it the same way as a
    // failed look-up.
    if (!ctx.history) return Error("no history store");
    auto item = QM_TRY(ctx.history->get(id));
    if (!item) return Error("item no longer exists");
    // The kind recorded in the row decides, not the file's name or content, so a video is refused
    // without its file being opened.
    if (item->kind != history::ItemKind::Image) return Error(refusal);
    return std::move(*item);
}

// Open and reveal: the look-up, then the desktop call.
template <class Call>
void open_or_reveal(const char* name, int64_t id, const WorkerContext& ctx, Call call) {
    // Both arms of the conditional need one type, so a missing store is wrapped as a failed Result
    // and takes the same read-failure report as an error from the store.
    auto item = ctx.history ? ctx.history->get(id) : Result<std::optional<history::HistoryItem>>(Error("no history store"));
    if (!item.ok()) {
        report_failure(ctx, name, item.error(), "shell.history.read_failed", "shell.history.read_failed.body");
        return;
    }
    // A look-up that worked but found no row is not treated as a failure: the user gets a notice
    // and nothing is logged here.
    if (!item->has_value()) {
        post_notice(ctx.tx, l10n::tr("shell.item.not_found"), l10n::tr("shell.item.not_found.body"), true);
        return;
    }
    // Success is silent. Only a refused desktop call produces a message.
    if (Status st = call((*item)->path); !st.ok())
        report_failure(ctx, name, st.error(), "shell.item.open_failed", "shell.item.open_failed.body");
}

// Moves the file to the trash. Ok when it is gone (or was never there); else the failure.
Status recycle(const std::filesystem::path& path) {
    // Only a file that is truly missing skips the trash; any other failure to read its facts is a
    // failure to recycle, and the file is kept.
    std::error_code ec = trash::probe(path);
    // Nothing is left to move, so this counts as success and lets delete_item drop the row of a
    // file that has already gone.
    if (ec == std::errc::no_such_file_or_directory) return ok();
    if (ec) return Error(fmt::format("could not move {} to the Trash (code {})", utf8::display(path), ec.value()));
    auto moved = trash::move_to_trash(path);
    if (!moved.ok())
        return Error(fmt::format("could not move {} to the Trash (code {})", utf8::display(path),
                                 moved.error().code().value()));
    // The move's own success is not enough. The path is probed again and only "no such file"
    // passes, because delete_item forgets the row on the strength of this result.
    if (trash::probe(path) != std::errc::no_such_file_or_directory)
        return Error(fmt::format("{} is still there after recycling", utf8::display(path)));
    return ok();
}
}  // namespace

// Splits one failure in two: the log gets the label and the full error text, while the notice gets
// wording built from the error's class and the translated fallback.
void report_failure(const WorkerContext& context, std::string_view label, const Error& error,
                    std::string_view title_key, std::string_view fallback_key) {
    log::warn(kErrors, "{}: {}", label, error.to_string());
    std::string body = errors::describe(errors::classify(error), l10n::tr(fallback_key), "");
    post_notice_owned(context.tx, l10n::tr(title_key), std::move(body), true);
}

void open_item(int64_t id, WorkerContext context) {
    open_or_reveal("open-item", id, context, [](const std::filesystem::path& p) { return system::shell_open(p.string()); });
}

void reveal_item(int64_t id, WorkerContext context) {
    open_or_reveal("reveal-item", id, context, [](const std::filesystem::path& p) { return system::reveal_in_explorer(p); });
}

void delete_item(int64_t id, WorkerContext context) {
    // Held until the function returns, so moving the file and removing its row are one step for
    // other holders of this lock.
    std::lock_guard lock(history_files_lock());
    std::optional<history::HistoryItem> item;
    if (context.history) {
        if (auto found = context.history->get(id); found.ok()) item = std::move(found).value();
    }
    // Cleared when recycling fails. The row then stays with its file, and the user can try the
    // delete again.
    bool forget = true;
    if (item) {
        // The file goes before the row. In the other order, a failed move would leave a file in
        // the folder that no row points to.
        if (Status st = recycle(item->path); !st.ok()) {
            log::warn(kErrors, "recycle: {}", st.error().to_string());
            std::string why = errors::describe(errors::classify(st.error()), l10n::tr("shell.item.in_use"), "");
            post_notice_owned(context.tx, l10n::tr("shell.item.delete_failed"),
                              l10n::fill_placeholders(l10n::tr("shell.item.recycle_failed"), {{"why", why}}), true);
            forget = false;
        }
    }
    if (forget && context.history) {
        Status deleted = context.history->delete_(id);
        // Runs whether or not the delete worked; the delete's status is kept and reported
        // afterwards.
        context.history->checkpoint();
        if (!deleted.ok())
            report_failure(context, "history delete", deleted.error(), "shell.item.delete_failed",
                           "shell.item.forget_failed.body");
    }
    // Sent on every path, after a failed recycle or delete as well, so a receiver must not read it
    // as proof that the item is gone.
    send(context.tx, WorkerMsg::HistoryChanged{});
}

void add_to_canvas(int64_t id, WorkerContext context) {
    // The lambda is called on the spot. It gives QM_TRY something to return from, so look-up,
    // refusal and decoding failures all meet in the single report below.
    Result<Rgba> image = [&]() -> Result<Rgba> {
        auto item = QM_TRY(image_item(context, id, "only images can go on a canvas"));
        return image::load_file(item.path);
    }();
    if (!image.ok()) {
        report_failure(context, "add to canvas", image.error(), "shell.item.canvas_failed", "shell.item.in_use");
        return;
    }
    send(context.tx, WorkerMsg::AddToCanvas{std::move(image).value()});
}

void pin_item(int64_t id, WorkerContext context) {
    Result<WorkerMsg::PinImage> pin = [&]() -> Result<WorkerMsg::PinImage> {
        auto item = QM_TRY(image_item(context, id, "only images can be pinned"));
        // The title drops only the last extension: "my.shot.png" becomes "my.shot". A path without
        // a file name gives an empty title.
        std::string title = item.path.has_filename() ? file_stem_text(item.path) : std::string();
        Rgba image = QM_TRY(image::load_file(item.path));
        return WorkerMsg::PinImage{std::move(image), std::move(title), id};
    }();
    if (!pin.ok()) {
        report_failure(context, "pin item", pin.error(), "shell.item.pin_failed", "shell.item.pin_failed.body");
        return;
    }
    send(context.tx, std::move(pin).value());
}

void edit_item(int64_t id, WorkerContext context) {
    Result<EditorRequest> request = [&]() -> Result<EditorRequest> {
        auto item = QM_TRY(image_item(context, id, "only images can be edited"));
        EditorRequest r;
        r.editing = id;
        r.mode = "region";
        r.source = SourceInfo{item.app, item.window_title, std::nullopt};
        // The editor gets the full file name with its extension, unlike the title in pin_item.
        if (item.path.has_filename()) r.name = utf8::display(item.path.filename());
        // A sidecar that fails to load ends the job with an error. Only an absent one leads to the
        // plain image below.
        auto sidecar = QM_TRY(annotate::load_sidecar(item.path));
        if (sidecar) {
            // Picture and document are taken as a pair, and the item's own image file is not read
            // here. The two pictures may differ, even in size.
            r.base = std::move(sidecar->first);
            r.doc = std::move(sidecar->second);
        } else {
            r.base = QM_TRY(image::load_file(item.path));
            r.doc = annotate::Doc{};
            // The new document takes its size from the picture, so the picture has to be loaded
            // first. A 30 by 20 file gives a base of 30 by 20.
            r.doc.base_width = r.base.width();
            r.doc.base_height = r.base.height();
        }
        return r;
    }();
    if (!request.ok()) {
        report_failure(context, "edit item", request.error(), "shell.item.edit_failed", "shell.item.edit_failed.body");
        return;
    }
    send(context.tx, WorkerMsg::OpenEditor{std::move(request).value()});
}

void open_url(std::string url, WorkerContext context) {
    if (Status st = system::shell_open(url); !st.ok())
        report_failure(context, "open url", st.error(), "shell.url.failed", "shell.url.failed.body");
}

void spawn_edit_item(const WorkerContext& context, int64_t id) { spawn_job("edit-item", context, id, edit_item); }

void spawn_open_url(const WorkerContext& context, std::string url) {
    spawn_job("open-url", context, std::move(url), open_url);
}

}  // namespace qm::workers
