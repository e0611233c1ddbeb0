// The render worker: the body of the "overlay-render" thread. It renders each document the frame
// loop sends onto the session's base image (only the changed rectangle when it can), cuts the
// result into premultiplied tiles, and keeps the last complete flattened picture in the
// session's RenderSlot for finishing and previews.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/overlay/session/render_messages.hpp"
#include "core/annotate/doc.hpp"
#include "core/base/channel.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay::render {

using overlay::RenderJob;

// The two renderers the worker calls; tests replace them to make a render fail.
struct Renderers {
    std::function<Rgba(const Rgba& base, const annotate::Doc& regions)> apply_regions;
    std::function<Rgba(const Rgba& regioned, const annotate::Doc&, const fonts::Fonts&, PxRect)> render_rect;
    static Renderers standard();
};

// Runs until the job queue is closed and empty or the result receiver is gone. `repaint` asks
// the GUI context for a frame after each result.
void worker(Receiver<RenderJob> jobs, Sender<RenderResult> results, std::shared_ptr<RenderSlot> slot,
            std::function<void()> repaint, Renderers renderers = Renderers::standard());

// A copy of the slot's picture when it shows exactly `doc`.
std::optional<Rgba> take_result(RenderSlot& slot, const annotate::Doc& doc);

// The flattened picture of doc over base; none (logged) when the renderer threw.
std::optional<Rgba> render_sync(const Rgba& base, const annotate::Doc& doc, const fonts::Fonts& fonts);

}  // namespace qm::overlay::render
