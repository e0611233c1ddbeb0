// Capture finishing and the image-file write.
#include "app/workers/finish.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/edit_save/edit_save.hpp"
#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/recompress/recompress.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/image/codec.hpp"
#include "core/naming/local_time.hpp"
#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/system/system.hpp"

namespace qm::workers {
namespace {
constexpr std::string_view kTarget = "quillmark::workers";
constexpr std::string_view kErrors = "quillmark::errors";

// Guards the folder of the last successful Save As. It is kept in memory only, for the life of the
// process.
std::mutex g_save_as_mu;
std::optional<std::filesystem::path> g_save_as_folder;

std::mutex g_dialog_mu;
SaveDialog g_dialog;  // empty: the desktop's

Result<std::optional<std::filesystem::path>> show_save_dialog(const dialogs::SaveRequest& request) {
    // Copied under the lock but called outside it: a dialog can stay open for minutes, and
    // `set_save_dialog` would wait all that time.
    SaveDialog dialog;
    {
        std::lock_guard lock(g_dialog_mu);
        dialog = g_dialog;
    }
    return dialog ? dialog(request) : dialogs::save_file(request);
}

bool is_image_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Lowers ASCII letters only, which is enough for these extensions: "Shot.PNG" passes.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Logs "{label}: {chain}" under quillmark::errors and gives the notice body of its class.
std::string describe_failure(std::string_view label, const Error& error, std::string_view fallback_key) {
    log::warn(kErrors, "{}: {}", label, error.to_string());
    return errors::describe(errors::classify(error), l10n::tr(fallback_key), "");
}

// The clock is read on each call, so a fallback copy can carry a later time in its name than the
// history file that failed.
naming::NameContext name_context(const CaptureOutput& out) {
    return naming::NameContext{naming::local_now(), out.source.app, out.source.window_title, out.flattened.width(),
                               out.flattened.height()};
}

// Puts the image on the clipboard from the job thread (the safety copy).
Status copy_image_now(const Rgba& image) {
    // No shared PNG is passed, because `finish_capture` has released it by the time it needs this
    // copy.
    auto formats = clipboard::image_formats(image, std::nullopt);
    if (!formats.ok()) return std::move(formats).error();
    return clipboard::put_formats(std::move(formats).value());
}

// `item_id` is empty only for a new capture whose record is kept for later. A kept edit has its
// id, since the item already exists.
struct HistorySave {
    std::optional<std::filesystem::path> path;
    std::optional<int64_t> item_id;
    bool edited = false;
    bool kept = false;  // the file is saved; its record waits for another program's lock on the index
};

// A record refused because another program holds the index's lock is kept and written when the
// lock frees: the save stands, with its file in the history folder.
bool keep_if_busy(const Error& error, const WorkerContext& ctx, KeptWrite write) {
    // False means that the error is not about the lock and the caller must return it.
    if (!history::store::is_busy(error)) return false;
    keep_history_write(std::move(write), ctx);
    return true;
}

// Step 2: the history save, or the error that failed it.
Result<HistorySave> save_to_history(const CaptureOutput& out, const std::optional<ItemId>& editing, const WorkerContext& ctx,
                                    std::optional<std::span<const uint8_t>> png) {
    const auto& cfg = ctx.config;
    if (!ctx.history) return Error("no history store");
    const history::HistoryStore& store = *ctx.history;
    if (editing) {
        auto item = store.get(*editing);
        if (!item.ok()) return std::move(item).error().context("look up the edited item");
        // If the item was deleted while it was being edited, control falls through and the capture
        // is saved as a new item.
        if (item->has_value()) {
            const auto& path = (*item)->path;
            // An edit overwrites the item's own file, so the format follows that path and not the
            // current setting. The record is updated only after the file is written.
            QM_TRY(write_image_file(out.flattened, path, cfg.capture.jpeg_quality, png));
            edit_save::save_sidecar(cfg.history.keep_editable, path, out.base, out.doc, out.unframed);
            const ItemId id = *editing;
            const uint32_t w = out.flattened.width(), h = out.flattened.height();
            if (Status updated = store.update_after_edit(id, w, h); !updated) {
                // Captures by value because the retry may run after this function has returned;
                // the store is handed to it at that time.
                auto again = [id, w, h](const history::HistoryStore& s) -> Result<int64_t> {
                    QM_TRY(s.update_after_edit(id, w, h));
                    return int64_t(id);
                };
                if (!keep_if_busy(updated.error(), ctx, KeptWrite{ctx.history, again, path, false}))
                    return std::move(updated).error();
                return HistorySave{path, id, true, true};
            }
            return HistorySave{path, id, true};
        }
    }
    // Settled before the path is made: the name takes its extension from this format, and
    // `write_image_file` reads the format back from the path.
    const ImageFormat format = effective_format(cfg.capture.format, out.flattened.width(), out.flattened.height());
    auto path = naming::unique_save_path(store.root(), cfg.capture.filename_pattern, name_context(out),
                                         image_format_extension(format));
    // The time includes waiting for the history files lock, and no encoding when the shared PNG is
    // used.
    const auto started = std::chrono::steady_clock::now();
    QM_TRY(write_image_file(out.flattened, path, cfg.capture.jpeg_quality, png));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    log::debug("quillmark::edit_save", "saved {}x{} {} in {:.1} ms (encode + write)", out.flattened.width(),
               out.flattened.height(), image_format_name(format), ms);
    edit_save::save_sidecar(cfg.history.keep_editable, path, out.base, out.doc, out.unframed);
    history::NewHistoryItem item{path, out.source.app, out.source.window_title, std::string(out.mode),
                                 out.flattened.width(), out.flattened.height(), history::ItemKind::Image};
    // Recorded after the write, so a file that could not be written leaves no record behind.
    auto recorded = store.record_saved(item);
    if (!recorded) {
        auto again = [item](const history::HistoryStore& s) { return s.record_saved(item); };
        if (!keep_if_busy(recorded.error(), ctx, KeptWrite{ctx.history, again, path, true}))
            return std::move(recorded).error();
        // No id yet, which makes `finish_capture` skip the re-compression queue for this file.
        return HistorySave{path, std::nullopt, false, true};
    }
    return HistorySave{path, *recorded, false};
}

// Step 4: the copy in the default save folder after a failed history save.
std::optional<std::filesystem::path> write_failed_save_copy(const CaptureOutput& out, const WorkerContext& ctx) {
    const auto fallback_root = config::save_root(config::Config::default_());
    const std::string history_root = ctx.history ? ctx.history->root().string() : config::save_root(ctx.config).string();
    // When the failed save was already aimed at the default folder, a second try there is
    // pointless. Trailing separators are cut so that "/pics/" and "/pics" compare equal.
    if (trim_trailing_separators(fallback_root.string()) == trim_trailing_separators(history_root)) return std::nullopt;
    const auto& cfg = ctx.config;
    const ImageFormat format = effective_format(cfg.capture.format, out.flattened.width(), out.flattened.height());
    auto path = naming::unique_save_path(fallback_root, cfg.capture.filename_pattern, name_context(out),
                                         image_format_extension(format));
    // Encoded afresh, as the shared PNG is gone by this step.
    if (Status st = write_image_file(out.flattened, path, cfg.capture.jpeg_quality, std::nullopt); !st.ok()) {
        log::warn(kTarget, "saving capture to the default folder: {}", st.error().to_string());
        // The user gets no notice here: returning none makes the caller try the clipboard and word
        // the message.
        return std::nullopt;
    }
    recompress::enqueue(path, nullptr, 0);  // a file outside the history: no store
    return path;
}

// Save As after the save: the path written, or none.
std::optional<std::filesystem::path> run_save_as(const CaptureOutput& out, const WorkerContext& ctx,
                                                 const std::optional<std::filesystem::path>& saved) {
    // Suggests the name of the file just saved, without its extension; the fixed name serves when
    // nothing was saved.
    std::string name = saved ? file_stem_text(*saved) : std::string();
    if (name.empty()) name = "Quillmark";
    std::filesystem::path folder;
    // Start folder, in order of preference: the last Save As folder, the history folder, the
    // configured save folder.
    if (auto f = save_as_folder()) {
        folder = *f;
    } else if (ctx.history) {
        folder = ctx.history->root();
    } else {
        folder = config::save_root(ctx.config);
    }
    const ImageFormat format =
        effective_format(ctx.config.capture.format, out.flattened.width(), out.flattened.height());
    auto chosen = ask_save_as_path(name, folder, format);
    if (!chosen.ok()) {
        std::string body = describe_failure("save dialog", chosen.error(), "shell.save_as.open_failed.body");
        post_notice_owned(ctx.tx, l10n::tr("shell.save_as.open_failed"), std::move(body), true);
        return std::nullopt;
    }
    // The user cancelled, which is no failure and gets no notice.
    if (!chosen->has_value()) return std::nullopt;
    const std::filesystem::path path = **chosen;
    if (Status st = write_image_file(out.flattened, path, ctx.config.capture.jpeg_quality, std::nullopt); !st.ok()) {
        std::string body = describe_failure("save as", st.error(), "shell.save_as.failed.body");
        post_notice_owned(ctx.tx, l10n::tr("shell.save_as.failed"), std::move(body), true);
        return std::nullopt;
    }
    recompress::enqueue(path, nullptr, 0);
    // Remembered only after the write succeeded, so a folder that cannot be written to is not
    // offered next time.
    if (path.has_parent_path()) {
        std::lock_guard lock(g_save_as_mu);
        g_save_as_folder = path.parent_path();
    }
    return path;
}

// Copy text: the recognised text put on the clipboard, or none (a notice says why).
std::optional<std::string> run_copy_text(const CaptureOutput& out, const WorkerContext& ctx) {
    if (!ctx.ocr) {
        post_notice(ctx.tx, l10n::tr("shell.ocr.none"), l10n::tr("shell.ocr.none.body"), true);
        return std::nullopt;
    }
    auto recognized = ctx.ocr->recognize(out.flattened);
    if (!recognized.ok()) {
        std::string body = describe_failure("ocr on finish", recognized.error(), "shell.ocr.failed.capture");
        post_notice_owned(ctx.tx, l10n::tr("shell.ocr.failed"), std::move(body), true);
        return std::nullopt;
    }
    // White space alone counts as no text and leaves the clipboard untouched.
    std::string text(utf8::trim(recognized->text));
    if (text.empty()) {
        post_notice(ctx.tx, l10n::tr("shell.ocr.no_text"), l10n::tr("shell.ocr.nothing"), false);
        return std::nullopt;
    }
    if (Status st = clipboard::copy_text(text); !st.ok()) {
        post_notice_owned(ctx.tx, l10n::tr("shell.ocr.copy_failed"), errors::clipboard_refused_notice(st.error()),
                          true);
        return std::nullopt;
    }
    return text;
}

}  // namespace

ImageFormat effective_format(ImageFormat setting, uint32_t width, uint32_t height) {
    // JPEG stores each side in 16 bits, so 65535 is its limit. A larger image becomes PNG instead
    // of failing to encode.
    if (setting == ImageFormat::Jpeg && (width > 65535 || height > 65535)) return ImageFormat::Png;
    // WebP allows 14 bits a side: a 1200 by 20000 scrolling shot turns into PNG, while the same
    // shot set to JPEG stays JPEG.
    if (setting == ImageFormat::Webp && (width > 16383 || height > 16383)) return ImageFormat::Png;
    return setting;
}

std::string trim_trailing_separators(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    return std::string(text);
}

// Cuts at the last dot only: "shot.tar.gz" gives "shot.tar". A name whose only dot comes first,
// such as ".hidden", is returned whole.
std::string file_stem_text(const std::filesystem::path& path) {
    std::string name = utf8::display(path.filename());
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

Status write_image_file(const Rgba& image, const std::filesystem::path& path, uint8_t quality,
                        std::optional<std::span<const uint8_t>> png) {
    // A bare file name has no parent and is written to the current directory. A folder that
    // already exists is not an error.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Error::from_code(ec).context("create " + utf8::display(path.parent_path()));
    }
    const ImageFormat format = edit_save::format_for_path(path);
    // Owns the encoded bytes that `bytes` points at, so it is declared outside the branch to live
    // until the write is done.
    std::vector<uint8_t> encoded;
    std::span<const uint8_t> bytes;
    // `png` must be an encoding of this same `image`; nothing here checks that. For a path of
    // another format it is ignored.
    if (png && format == ImageFormat::Png) {
        bytes = *png;
    } else {
        auto enc = image::encode(image, format, quality);
        if (!enc.ok()) return std::move(enc).error().context("encode " + utf8::display(path));
        encoded = std::move(enc).value();
        bytes = encoded;
    }
    // Taken after the encoding, which can be slow, so other users of the history files wait only
    // for the write.
    std::lock_guard lock(history_files_lock());
    if (Status st = image::write_atomic(path, bytes); !st.ok())
        return std::move(st).error().context("write " + utf8::display(path));
    return ok();
}

// Runs on the clipboard thread of `finish_capture`. Both arguments refer to memory of that
// function, which joins the thread before releasing either.
Status clipboard_job(std::optional<std::span<const uint8_t>> png, const Rgba& image) {
    auto formats = clipboard::image_formats(image, png);
    if (!formats.ok()) return std::move(formats).error();
    return clipboard::put_formats(std::move(formats).value());
}

// Returns the previous dialog so that a caller can put it back; an empty one restores the
// desktop's.
SaveDialog set_save_dialog(SaveDialog dialog) {
    std::lock_guard lock(g_dialog_mu);
    return std::exchange(g_dialog, std::move(dialog));
}

std::optional<std::filesystem::path> save_as_folder() {
    std::lock_guard lock(g_save_as_mu);
    return g_save_as_folder;
}

Result<std::optional<std::filesystem::path>> ask_save_as_path(const std::string& default_name,
                                                              const std::filesystem::path& start_folder,
                                                              ImageFormat format) {
    dialogs::SaveRequest request{
        .title = std::string(l10n::tr("shell.save_as.title")),
        .folder = start_folder,
        .file_name = default_name,
        .types = {{std::string(l10n::tr("shell.save_as.png")), "*.png"},
                  {std::string(l10n::tr("shell.save_as.jpeg")), "*.jpg;*.jpeg"},
                  {std::string(l10n::tr("shell.save_as.webp")), "*.webp"}},
    };
    // The dialog confirms replacing a file the user picked; a name we complete with an extension
    // was not seen by it, so a completed name that is taken goes back to the dialog, where
    // choosing it again asks before replacing.
    for (;;) {
        auto chosen = show_save_dialog(request);
        // An error or a cancelled dialog ends the loop and goes to the caller unchanged.
        if (!chosen.ok() || !chosen->has_value()) return chosen;
        std::filesystem::path path = **chosen;
        // A name with an image extension is taken as it is, and that extension wins over `format`.
        if (is_image_extension(path)) return chosen;
        // Appended, not replaced, so a dot within the name survives: "notes.v2" becomes
        // "notes.v2.png".
        path += ".";
        path += std::string(image_format_extension(format));
        std::error_code ec;
        // When the check itself fails, the name is treated as taken and goes back to the dialog.
        if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::filesystem::path>(path);
        // The next round starts from the completed name. It now has an image extension, so
        // accepting it in the dialog ends the loop.
        request.folder = path.parent_path();
        request.file_name = utf8::display(path.filename());
    }
}

// Runs on a job thread, with two helper threads for the thumbnail and the clipboard. Both read
// `output.flattened` by reference, so it must not be changed or moved until they are joined. A
// failed step does not stop the later ones; the result of each is gathered into the report sent at
// the end.
void finish_capture(CaptureOutput output, WorkerContext context) {
    const auto& cfg = context.config;
    const std::optional<FinishAction> action = output.action;
    const bool save_as = action == FinishAction::SaveAs;
    const bool copy_text = action == FinishAction::CopyText;
    // Save as and save a copy always make a new file.
    std::optional<ItemId> editing = output.editing;
    // Clearing the id here is enough: the save then makes a new file, and the report names no
    // edited item.
    if (save_as || action == FinishAction::SaveCopy) editing.reset();
    const Rgba& image = output.flattened;

    // The toast's thumbnail is made beside the save: both only read the finished image.
    std::optional<Rgba> thumbnail;
    std::thread thumb_thread;
    try {
        thumb_thread = std::thread([&thumbnail, &image] { thumbnail = image.downscale_to_fit(360, 220); });
    } catch (const std::system_error&) {
        // Made on this thread at the end instead.
    }
    // Destroying a thread that is still joinable ends the process, so this joins it on an early
    // exit too. Declared after `thumbnail` and the thread, it is destroyed first, while both still
    // exist.
    struct JoinOnExit {
        std::thread& t;
        ~JoinOnExit() {
            if (t.joinable()) t.join();
        }
    } join_thumb{thumb_thread};

    // 1. Clipboard plan: one PNG encoding serves the clipboard and a PNG file.
    const bool to_clipboard = action == FinishAction::Copy || (!copy_text && cfg.general.copy_to_clipboard);
    // Declared before the thread that reads it, and released only after that thread is joined.
    std::optional<std::vector<uint8_t>> png;
    std::thread clip_thread;
    std::optional<Status> clip_result;
    // The Copy action copies whatever the setting says. Copy text leaves the image off the
    // clipboard, as the text goes there; other actions follow the setting.
    if (to_clipboard) {
        bool will_be_png =
            effective_format(cfg.capture.format, image.width(), image.height()) == ImageFormat::Png;
        // An edited item keeps its path, so its extension decides whether the file can use the
        // PNG, not the configured format.
        if (editing && context.history) {
            auto item = context.history->get(*editing);
            if (item.ok() && item->has_value()) will_be_png = edit_save::format_for_path((*item)->path) == ImageFormat::Png;
        }
        if (will_be_png) {
            // Done before either user starts, so both share one result. If it fails, `png` stays
            // empty and the clipboard and the file write each make their own encoding.
            auto enc = image::encode(image, ImageFormat::Png, 90);
            if (enc.ok()) {
                png = std::move(enc).value();
            } else {
                log::warn(kTarget, "PNG encode: {}", enc.error().to_string());
            }
        }
        std::optional<std::span<const uint8_t>> shared;
        if (png) shared = std::span<const uint8_t>(*png);
        try {
            clip_thread = std::thread([&clip_result, shared, &image] {
                // An exception leaving a thread's function would end the process, so it is turned
                // into a failed status for step 5.
                try {
                    clip_result = clipboard_job(shared, image);
                } catch (...) {
                    clip_result = Status(Error("clipboard copy panicked"));
                }
            });
        } catch (const std::system_error& e) {
            // A thread that cannot be started counts as a failed copy, and the history save still
            // goes ahead.
            clip_result = Status(Error(e.code().message(), e.code()));
        }
    }

    // 2. History save, while the clipboard thread runs.
    std::optional<std::span<const uint8_t>> shared_png;
    if (png) shared_png = std::span<const uint8_t>(*png);
    Result<HistorySave> saved = [&]() -> Result<HistorySave> {
        try {
            return save_to_history(output, editing, context, shared_png);
        } catch (...) {
            // Joined before the exception goes on: unwinding would destroy a running thread, and
            // the PNG it reads.
            if (clip_thread.joinable()) clip_thread.join();
            throw;
        }
    }();
    // After this join `clip_result` can be read without a lock and the shared PNG can be freed.
    if (clip_thread.joinable()) clip_thread.join();

    // 3. Re-compression queue.
    png.reset();
    // A kept record queues its file once the record is in, so the re-compressed size reaches it.
    if (saved.ok() && saved->item_id) recompress::enqueue(*saved->path, context.history, *saved->item_id);
    // The editable copy has been written by now, so the unedited image is freed before the slower
    // steps, such as a Save As dialog that waits for the user.
    output.base = Rgba();

    // 4. Default-folder fallback.
    std::optional<std::filesystem::path> saved_path = saved.ok() ? saved->path : std::nullopt;
    bool fallback_written = false;
    if (!saved.ok()) {
        // A fallback file has a path but no history item, so the report carries `saved_path`
        // without an id.
        if (auto copy = write_failed_save_copy(output, context)) {
            saved_path = copy;
            fallback_written = true;
        }
    }

    // 5. Clipboard outcome.
    bool copied = false;
    // With no file written anywhere, the clipboard is the last place to keep the image, so it is
    // tried even when no copy was asked for. Copy text is left out, as its text needs the
    // clipboard.
    const bool safety_copy = !saved.ok() && !fallback_written && !copy_text;
    const bool thread_ok = clip_result && clip_result->ok();
    if (thread_ok) {
        copied = true;
    } else if (safety_copy) {
        // Also serves as a second try when the clipboard thread ran and failed.
        if (Status st = copy_image_now(image); st.ok()) {
            copied = true;
        } else {
            log::error(kTarget, "clipboard copy failed: {}", st.error().to_string());
        }
    } else if (clip_result) {
        // Reached only when the image is in a file: a failed save without a fallback takes the
        // branch above, and copy text starts no clipboard thread. The notices can therefore say
        // that the capture was saved.
        const Error& err = clip_result->error();
        log::error(kTarget, "clipboard copy failed: {}", err.to_string());
        log::warn(kTarget, "clipboard: {}", err.to_string());
        const bool busy = errors::classify(err) == errors::ErrorClass::ClipboardBusy;
        post_notice(context.tx, l10n::tr("shell.clipboard.failed"),
                    l10n::tr(busy ? "shell.clipboard.busy_saved" : "shell.clipboard.refused_saved"), true);
    }

    // 6. History-save failure notice.
    if (!saved.ok()) {
        std::string detail;
        // Three endings, by where the image is now: in the default folder, on the clipboard only,
        // or nowhere.
        if (fallback_written) {
            detail = l10n::fill_placeholders(l10n::tr("shell.save.history_failed.elsewhere"),
                                             {{"dir", utf8::display(saved_path->parent_path())}});
        } else {
            detail = std::string(l10n::tr(copied ? "shell.save.history_failed.clipboard" : "shell.save.history_failed.lost"));
        }
        log::warn(kErrors, "{}: {}", "saving capture to history", saved.error().to_string());
        post_notice_owned(context.tx, l10n::tr("shell.save.history_failed"),
                          errors::describe(errors::classify(saved.error()), l10n::tr("shell.save.history_failed.body"),
                                           detail),
                          true);
    }

    // 7. Save As; 8. copy text; 9. the sound.
    std::optional<std::filesystem::path> save_as_path;
    // Runs after the fallback so the dialog can suggest that file's name. The job waits here for
    // the user, which holds back the report.
    if (save_as) save_as_path = run_save_as(output, context, saved_path);
    std::optional<std::string> copied_text;
    // Text is recognised even when the history save failed, since it needs only the image in
    // memory.
    if (copy_text) copied_text = run_copy_text(output, context);
    if (cfg.general.play_sound) system::play_notification_sound();

    // 10. The report.
    auto report = std::make_unique<SavedCapture>();
    report->item_id = saved.ok() ? saved->item_id : std::nullopt;
    // `thumbnail` may be read only after this join, and `output.flattened` moved only after it.
    if (thumb_thread.joinable()) thumb_thread.join();
    // Empty when the thread could not be started; the thumbnail is then made here.
    report->thumbnail = thumbnail ? std::move(*thumbnail) : image.downscale_to_fit(360, 220);
    report->source = std::move(output.source);
    report->saved_path = saved_path;
    report->save_as_path = save_as_path;
    report->copied_text = std::move(copied_text);
    report->mode = output.mode;
    report->rect = output.rect;
    // Read before the pin step below moves `output.flattened`, which `image` refers to.
    report->width = image.width();
    report->height = image.height();
    report->copied = copied;
    report->edited = saved.ok() && saved->edited;
    report->editing = editing;
    report->record_kept = saved.ok() && saved->kept;
    report->action = action;
    // The last use of the image, so it can be moved instead of copied.
    if (action == FinishAction::Pin) report->pin_image = std::move(output.flattened);
    send(context.tx, WorkerMsg::CaptureSaved{std::move(report)});

    // 11. The history changed; the OCR indexer gets a pass.
    if (saved.ok()) {
        // Sent after the report, and also when the record is still waiting for the lock. A failed
        // save sends neither this nor the indexer request.
        send(context.tx, WorkerMsg::HistoryChanged{});
        if (cfg.history.ocr_index) context.maintenance.send(false);
    }
}

}  // namespace qm::workers
