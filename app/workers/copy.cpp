// History item copy jobs: the item's file (and image) on the clipboard, and its text.
#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/workers/jobs.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::workers {
namespace {
// Also a marker: `copy_failure_text` compares errors with this text to tell clipboard failures
// from the rest, so both sides must use the constant.
constexpr std::string_view kClipboardContext = "put it on the clipboard";
// `copy_item_text` searches error texts for this phrase to choose its notice.
constexpr std::string_view kNoLanguage = "no OCR language is installed";

// A missing store and a deleted item both become errors, so callers get an item or a reason.
Result<history::HistoryItem> lookup(const WorkerContext& ctx, int64_t id) {
    if (!ctx.history) return Error("no history store");
    auto item = QM_TRY(ctx.history->get(id));
    if (!item) return Error("item no longer exists");
    return std::move(*item);
}

// What copy-text found: the text copied, or none when there is no text.
Result<std::optional<std::string>> copy_text_of(const WorkerContext& ctx, int64_t id) {
    auto item = QM_TRY(lookup(ctx, id));
    std::string text;
    // Stored text is used first, for items of any kind. Text of only white space counts as
    // missing, so an image is then recognised again.
    if (item.ocr_text && !utf8::trim(*item.ocr_text).empty()) {
        text = std::string(utf8::trim(*item.ocr_text));
    } else if (item.kind != history::ItemKind::Image) {
        return std::optional<std::string>();
    } else {
        if (!ctx.ocr) return no_ocr_language();
        // Only the text is kept: a large picture is read band by band as it is decoded.
        auto recognized = QM_TRY(ctx.ocr->recognize_file(item.path, false, nullptr));
        text = std::string(utf8::trim(recognized.text));
        // Stored before the copy, so a clipboard failure does not throw away the recognition and
        // the next try finds the text. If storing fails, the job ends here without touching the
        // clipboard.
        QM_TRY(ctx.history->set_ocr_text(id, text));
        if (text.empty()) return std::optional<std::string>();
    }
    // The context added here is what later marks the failure as the clipboard's.
    QM_TRY_CTX(clipboard::copy_text(text), std::string(kClipboardContext));
    return std::optional<std::string>(std::move(text));
}
}  // namespace

Error no_ocr_language() { return Error(std::string(kNoLanguage)); }

std::string copy_failure_text(const Error& error) {
    // The marker can be the message itself or one of the contexts added around it, so both are
    // searched.
    bool clipboard = error.message() == kClipboardContext;
    for (const auto& c : error.contexts()) clipboard = clipboard || c == kClipboardContext;
    // Errors classed as a busy clipboard get the same notice even without the marker.
    if (clipboard || errors::classify(error) == errors::ErrorClass::ClipboardBusy)
        return errors::clipboard_refused_notice(error);
    log::warn("quillmark::errors", "copy item: {}", error.to_string());
    return errors::describe(errors::classify(error), l10n::tr("shell.item.unreadable"), "");
}

void copy_item_image(int64_t id, WorkerContext context) {
    // The lambda gives `QM_TRY` a function to return from, so each failure ends up in the single
    // error branch below.
    Result<std::string_view> copied = [&]() -> Result<std::string_view> {
        auto item = QM_TRY(lookup(context, id));
        if (item.kind != history::ItemKind::Image) {
            // Other kinds are offered as a file only; the null pointer stands for "no image", and
            // nothing is decoded.
            QM_TRY_CTX(clipboard::file_formats(item.path, nullptr), std::string(kClipboardContext));
            return l10n::tr("shell.item.file_copied");
        }
        // Decoded before the clipboard is touched, so an unreadable file leaves the old contents
        // in place.
        Rgba image = QM_TRY(image::load_file(item.path));
        QM_TRY_CTX(clipboard::file_formats(item.path, &image), std::string(kClipboardContext));
        return l10n::tr("shell.item.image_copied");
    }();
    if (copied.ok()) {
        post_notice(context.tx, *copied, l10n::tr("shell.item.ready"), false);
    } else {
        post_notice_owned(context.tx, l10n::tr("shell.pin.copy_failed"), copy_failure_text(copied.error()), true);
    }
}

void copy_item_text(int64_t id, WorkerContext context) {
    auto copied = copy_text_of(context, id);
    if (copied.ok()) {
        // Success has two forms: text that was copied, or an item without text, which gets a plain
        // notice and not an error.
        if (*copied) {
            post_notice_owned(context.tx, l10n::tr("shell.saved.text"), text_preview(**copied, 140), false);
        } else {
            post_notice(context.tx, l10n::tr("shell.ocr.no_text"), l10n::tr("shell.ocr.item_none"), false);
        }
    } else if (copied.error().to_string().find(kNoLanguage) != std::string::npos) {
        // Found by searching the whole error text, since contexts may surround the phrase. It gets
        // the notice about a missing language, not that of a failed copy.
        post_notice(context.tx, l10n::tr("shell.ocr.none"), l10n::tr("shell.ocr.none.body"), true);
    } else {
        post_notice_owned(context.tx, l10n::tr("shell.ocr.copy_failed"), copy_failure_text(copied.error()), true);
    }
}

}  // namespace qm::workers
