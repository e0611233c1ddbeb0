// Capture jobs: the foreground window, the frame around selected text, and text recognised in a
// region.
#include <cmath>

#include "app/capture_ops/capture_ops.hpp"
#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "app/workers/jobs.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/ocr/ocr.hpp"
#include "platform/uia/uia.hpp"

namespace qm::workers {

// Success and failure travel in the same message: `result` holds either the image or the error
// text. The frozen screens go back to the receiver in both cases.
void window_capture(WindowCaptureInput input, WorkerContext context) {
    SourceInfo source = capture_ops::window_source(input.window);
    auto image = capture_ops::capture_window(context.config, input.window, context.config.capture.include_cursor);
    OrError<Rgba> result = image.ok() ? OrError<Rgba>(std::move(image).value())
                                      : OrError<Rgba>(image.error().to_string());
    send(context.tx, WorkerMsg::WindowCaptured{std::move(input.frozen), std::move(result), std::move(source)});
}

// Written as `!(x > 0)` so that NaN takes the default too, along with zero and negative scales.
int32_t selection_padding(std::optional<float> scale) {
    if (!scale || !(*scale > 0)) return 6;
    // Halves round away from zero: a scale of 1.25 gives 7.5, so 8 pixels.
    return int32_t(std::lround(6.0 * double(*scale)));
}

// Sends one message on each way out: the error text, an empty optional when nothing is selected,
// or the frame.
void selected_text(SelectedTextInput input, WorkerContext context) {
    using Answer = OrError<std::optional<PxRect>>;
    auto found = uia::selected_text(input.window, input.paragraph);
    if (!found.ok()) {
        send(context.tx, WorkerMsg::SelectedText{Answer(found.error().to_string())});
        return;
    }
    // Must come before `rects.front()` below, which needs at least one rectangle.
    if (!*found || (*found)->rects.empty()) {
        send(context.tx, WorkerMsg::SelectedText{Answer(std::optional<PxRect>())});
        return;
    }
    const auto& sel = **found;
    const PxRect& first = sel.rects.front();
    std::optional<float> scale;
    // The scale is that of the monitor under the middle of the first rectangle, even if the
    // selection runs on to another one. With no monitor there, `scale` stays empty and the padding
    // is 6.
    if (auto m = monitors::monitor_at(first.x + first.w / 2, first.y + first.h / 2)) scale = m->scale;
    std::vector<PxRect> screens;
    for (const auto& m : monitors::list_monitors()) screens.push_back(m.rect);
    auto frame = monitors::union_padded_clipped(sel.rects, sel.element, selection_padding(scale), screens);
    send(context.tx, WorkerMsg::SelectedText{Answer(frame)});
}

// Each way out posts one notice, and the clipboard is written only once there is text to put on
// it.
void ocr_region(Rgba image, WorkerContext context) {
    if (!context.ocr) {
        post_notice(context.tx, l10n::tr("shell.ocr.none"), l10n::tr("shell.ocr.none.body"), true);
        return;
    }
    auto recognized = context.ocr->recognize(image);
    // Frees the pixels early, since the rest of the job needs only the recognised text.
    image = Rgba();
    if (!recognized.ok()) {
        log::warn("quillmark::errors", "ocr region: {}", recognized.error().to_string());
        std::string body =
            errors::describe(errors::classify(recognized.error()), l10n::tr("shell.ocr.failed.selection"), "");
        post_notice_owned(context.tx, l10n::tr("shell.ocr.failed"), std::move(body), true);
        return;
    }
    // Trimmed before the empty test, so a result of nothing but white space counts as no text and
    // leaves the clipboard as it was.
    const std::string text(utf8::trim(recognized->text));
    if (text.empty()) {
        post_notice(context.tx, l10n::tr("shell.ocr.no_text"), l10n::tr("shell.ocr.nothing"), false);
        return;
    }
    if (Status st = clipboard::copy_text(text); !st.ok()) {
        post_notice_owned(context.tx, l10n::tr("shell.ocr.copy_failed"), errors::clipboard_refused_notice(st.error()),
                          true);
        return;
    }
    // The clipboard holds the whole trimmed text; only the notice uses the preview.
    post_notice_owned(context.tx, l10n::tr("shell.saved.text"), text_preview(text, 140), false);
}

}  // namespace qm::workers
