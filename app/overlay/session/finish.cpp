// Finishing: the finished capture handed to the shell (rendered at once when a picture is ready,
// else on the "overlay-finish" thread), the hand-over to the editor window, and the frame
// loop's intake of the finish thread's answer.
#include <algorithm>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "core/annotate/render.hpp"
#include "core/base/log.hpp"
#include "core/image/beautify.hpp"

namespace qm::overlay {

namespace {

// The document drawn onto the base; none when the renderer failed inside.
std::optional<Rgba> render_sync(const Rgba& base, const Doc& doc, const fonts::Fonts& fonts) {
    try {
        return annotate::render(base, doc, fonts);
    } catch (const std::exception&) {
        log::error("quillmark::overlay::render", "overlay: annotate::render panicked");
        return std::nullopt;
    }
}

// Holds its own document and shared handles to base and fonts, so the overlay can go on changing
// while the worker runs. picture is set when only the frame is left to add.
struct FinishJob {
    Sender<FinishResult> tx;
    Doc doc;
    std::optional<Rgba> picture;
    std::optional<config::Beautify> beautify;
    SharedImage base;
    std::shared_ptr<const fonts::Fonts> fonts;
};

// Sends before asking for the repaint, so the frame it wakes finds the answer waiting. ports is a
// plain pointer and has to outlive the job. The unframed picture is sent along only when a frame
// was applied.
void finish_worker(FinishJob job, Ports* ports) {
    std::optional<Rgba> pic = job.picture ? std::move(job.picture) : render_sync(*job.base, job.doc, *job.fonts);
    if (pic && job.beautify) {
        Rgba framed = beautify::apply(*pic, *job.beautify);
        job.tx.send(FinishResult{std::move(framed), std::move(pic)});
    } else {
        job.tx.send(FinishResult{std::move(pic), std::nullopt});
    }
    ports->repaint();
}

}  // namespace

namespace {

// The common start of finishing and of the editor hand-over: the text edit committed, the
// captured cursor placed, the regions joined; then the base picture and the document prepared
// for it. None without a region.
std::optional<std::pair<SharedImage, Doc>> prepare_output(Overlay& ov) {
    ov.commit_text_edit();
    ov.place_captured_cursor();
    ov.combine_regions();
    if (!ov.region) return std::nullopt;
    SharedImage base = ov.composed_base();
    // A copy, because the base size and the dropped cursor concern the output only; the live
    // document keeps its own.
    Doc out = ov.doc;
    out.base_width = base->width();
    out.base_height = base->height();
    drop_cursor_outside(out);
    return std::pair{std::move(base), std::move(out)};
}

}  // namespace

// Takes one of two ways: a picture that is ready and needs no frame is handed over within this
// call; otherwise a job is started and poll_finish completes it. A call is ignored while a job
// runs or once the overlay is closing.
void Overlay::finish(FinishAction action) {
    if (finish_rx || close) return;
    auto prepared = prepare_output(*this);
    if (!prepared) return;
    SharedImage base = std::move(prepared->first);
    Doc out = std::move(prepared->second);
    // In desktop coordinates: a desktop starting at x = -1920 and a region at x = 100 give -1820.
    // request_rect is shifted by the crop's offset and takes the crop's size.
    const PxRect rect = request_rect ? PxRect{image_crop.x + request_rect->x, image_crop.y + request_rect->y, image_crop.w, image_crop.h}
                                     : PxRect{desktop.x + region->x, desktop.y + region->y, region->w, region->h};
    std::optional<config::Beautify> frame;
    if (action != FinishAction::CopyText && beautify.enabled) frame = beautify;
    std::optional<Rgba> picture;
    if (out.shapes.empty()) {
        picture = *base;
    } else if (rendered_current && render) {
        // The render worker's picture of exactly this document, when it is the base's size.
        picture = render->slot->take(out);
        // Dropping it only costs time: the job then renders the document itself.
        if (picture && (picture->width() != base->width() || picture->height() != base->height())) picture.reset();
    }
    if (picture && !frame) {
        emit_capture_output(action, base, std::move(out), FinishResult{std::move(picture), std::nullopt}, rect);
        return;
    }
    auto [tx, rx] = channel<FinishResult>();
    FinishJob job{std::move(tx), out, std::move(picture), frame, base, fonts};
    Ports* p = &ports;
    // spawn takes a std::function, which needs a copyable callable; the shared pointer gives one
    // without copying the pictures.
    auto shared_job = std::make_shared<FinishJob>(std::move(job));
    if (Status started = ports.spawn("overlay-finish", [shared_job, p] { finish_worker(std::move(*shared_job), p); });
        !started) {
        log::error("quillmark::overlay::ops", "overlay finish thread: {}", started.error().to_string());
        shell.push(cmd::Notify{std::string(l10n::tr("overlay.error.finish_title")),
                               std::string(l10n::tr("overlay.error.finish_body")), true});
        // finish_rx stays empty and the overlay open, so finishing can be tried again.
        return;
    }
    finish_rx = PendingFinish{std::move(rx), std::move(out), base, rect, action};
}

void Overlay::emit_capture_output(FinishAction action, SharedImage base, Doc out, FinishResult result, PxRect rect) {
    store_tool_style();
    store_beautify();
    CaptureOutput o;
    if (!edit_source) {
        // rect is in desktop coordinates, so the desktop origin is taken off again when no region
        // is set.
        o.source = capture_source(region.value_or(PxRect{rect.x - desktop.x, rect.y - desktop.y, rect.w, rect.h}));
        shell.config().capture.last_region = rect;
        shell.mark_settings_changed();
        o.mode = "region";
    } else {
        o.source = edit_source->source;
        o.mode = edit_source->mode;
        o.editing = edit_source->editing;
    }
    o.base = *base;
    o.doc = std::move(out);
    o.flattened = result.flattened ? std::move(*result.flattened) : Rgba{};
    o.unframed = std::move(result.unframed);
    o.rect = rect;
    o.action = action;
    // Worked out before o is moved into the command, since it reads o.editing.
    const bool save_in_place = in_editor_window && action == FinishAction::Save && o.editing.has_value();
    shell.push(cmd::CaptureDone{Box<CaptureOutput>(std::move(o))});
    if (save_in_place) {
        // The save is only queued: the document counts as saved once the shell reports success.
        saving_doc = doc;
        // A count, because finish can be called again before the shell has reported on the first
        // save.
        ++saves_in_flight;
        return;
    }
    close = true;
}

// Passes the base and the document on separately instead of a flattened picture, so the shapes
// remain shapes.
void Overlay::open_in_editor() {
    if (finish_rx || close || in_editor_window) return;
    auto prepared = prepare_output(*this);
    if (!prepared) return;
    SharedImage base = std::move(prepared->first);
    Doc out = std::move(prepared->second);
    EditorRequest req;
    if (!edit_source) {
        const PxRect r{desktop.x + region->x, desktop.y + region->y, region->w, region->h};
        req.rect = r;
        shell.config().capture.last_region = r;
        shell.mark_settings_changed();
        req.source = capture_source(*region);
        // The scale comes from the monitor under the region's centre, or stays 1 if none holds it.
        // Right and bottom edges are excluded, so a centre at x = 1920 between two monitors
        // meeting there belongs to the right one.
        float scale = 1.0f;
        const int64_t cx = int64_t(region->x) + region->w / 2, cy = int64_t(region->y) + region->h / 2;
        for (const MonitorRect& m : monitors)
            if (cx >= m.x && cx < int64_t(m.x) + m.w && cy >= m.y && cy < int64_t(m.y) + m.h) {
                scale = m.scale;
                break;
            }
        req.source.scale = scale;
        req.mode = "region";
    } else {
        req.source = edit_source->source;
        req.mode = edit_source->mode;
        req.editing = edit_source->editing;
    }
    store_tool_style();
    store_beautify();
    req.base = *base;
    req.doc = std::move(out);
    shell.push(cmd::OpenEditor{Box<EditorRequest>(std::move(req))});
    close = true;
}

void Overlay::poll_finish() {
    if (!finish_rx) return;
    FinishResult msg;
    const RecvStatus status = finish_rx->rx.try_recv(msg);
    if (status == RecvStatus::Empty) {
        // Asks for another frame so the channel is polled again even without input.
        ports.repaint_after(std::chrono::milliseconds(16));
        return;
    }
    // Cleared before the answer is handled, so a failed render leaves the overlay free to finish
    // again.
    PendingFinish pending = std::move(*finish_rx);
    finish_rx.reset();
    if (status == RecvStatus::Value && msg.flattened) {
        emit_capture_output(pending.action, pending.base, std::move(pending.doc), std::move(msg), pending.rect);
        return;
    }
    shell.push(cmd::Notify{std::string(l10n::tr("overlay.error.render_title")), std::string(l10n::tr("overlay.error.render_body")), true});
}

void Overlay::run_pending_finish() {
    if (const auto a = pending_finish) {
        // Cleared first, so a request is tried once even when finish returns early.
        pending_finish.reset();
        finish(*a);
    }
}

}  // namespace qm::overlay
