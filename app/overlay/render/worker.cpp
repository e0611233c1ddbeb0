/*
 * Turns queued documents into premultiplied tiles, choosing for a job between a full render, a
 * patch of the changed rectangle and an empty patch when nothing visible changed. The loop in
 * worker drains the queue to the newest job and gives it to render_job, which first refreshes the
 * cached region base and then compares the document with the last one rendered. The slot is
 * updated before the result is sent, so whoever receives the result can already ask for the
 * matching picture. WorkerState stays local to the worker, while the slot is shared and is written
 * here only through with_lock.
 */
#include "app/overlay/render/worker.hpp"

#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "app/overlay/render/dirty_patch.hpp"
#include "app/overlay/render/tiles.hpp"
#include "core/annotate/render.hpp"
#include "core/base/log.hpp"

namespace qm::overlay::render {

using annotate::Doc;
using annotate::Shape;

namespace {

constexpr std::string_view kTarget = "quillmark::overlay::render";

// region_base is last_base with last_regions applied, so these three change together. last_doc is
// the document the next dirty rectangle is measured from; while it is empty the next job renders
// in full.
struct WorkerState {
    std::shared_ptr<const Rgba> last_base;
    std::vector<Shape> last_regions;
    std::optional<Rgba> region_base;
    std::optional<Doc> last_doc;
};

// Document order is kept, so swapping two region shapes also counts as a change when render_job
// compares the lists.
std::vector<Shape> region_shapes(const Doc& doc) {
    std::vector<Shape> out;
    for (const Shape& s : doc.shapes)
        if (s.kind.is_region()) out.push_back(s);
    return out;
}

TileList tiles_of(const Rgba& piece) {
    TileList out;
    for (const PxRect& r : tile_rects(piece.width(), piece.height())) out.emplace_back(r, premultiply(piece, r));
    return out;
}

RenderOutput render_full(WorkerState& st, const RenderJob& job, RenderSlot& slot, const Renderers& rr) {
    Rgba piece = rr.render_rect(*st.region_base, job.doc, *job.fonts,
                                PxRect{0, 0, int32_t(job.base->width()), int32_t(job.base->height())});
    TileList tiles = tiles_of(piece);
    // The tiles are cut before this line because the piece is moved into the slot. Whether the
    // slot kept it is not checked, so the Full result goes out either way.
    slot.with_lock([&](RenderSlot::Content& c) { c.emplace(job.doc, std::move(piece)); });
    st.last_doc = job.doc;
    return RenderOutput{RenderOutput::Full{std::move(tiles)}};
}

RenderOutput render_patch(WorkerState& st, const RenderJob& job, RenderSlot& slot, const Renderers& rr, PxRect p) {
    Rgba piece = rr.render_rect(*st.region_base, job.doc, *job.fonts, p);
    bool stored = false;
    slot.with_lock([&](RenderSlot::Content& c) {
        if (!c) return;
        Rgba& img = c->second;
        const std::size_t bytes = std::size_t(piece.width()) * 4;
        // Row r of the piece lands on image row p.y + r, at 4 bytes per pixel: with p.y = 10, row
        // 3 goes to row 13.
        for (uint32_t r = 0; r < piece.height() && uint32_t(p.y) + r < img.height(); ++r)
            std::memcpy(img.row(uint32_t(p.y) + r) + std::size_t(p.x) * 4, piece.row(r), bytes);
        c->first = job.doc;
        stored = true;
    });
    // last_doc stays as it was, so the next patch is still measured from the last document that
    // was stored.
    if (!stored) return RenderOutput{RenderOutput::Failed{}};
    st.last_doc = job.doc;
    std::vector<TilePatch> pieces;
    const std::vector<PxRect> tiles = tile_rects(job.base->width(), job.base->height());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // The overlap is expressed twice, relative to the tile and relative to the piece. With a
        // tile starting at x 2048 and p at 2028, the tile offset is 0 and the piece is read from x
        // 20.
        const std::optional<PxRect> o = tiles[i].intersect(p);
        if (!o) continue;
        pieces.push_back(TilePatch{std::size_t(o->x - tiles[i].x), std::size_t(o->y - tiles[i].y), i,
                                   premultiply(piece, PxRect{o->x - p.x, o->y - p.y, o->w, o->h})});
    }
    return RenderOutput{RenderOutput::Patch{std::move(pieces)}};
}

RenderOutput render_job(WorkerState& st, const RenderJob& job, RenderSlot& slot, const Renderers& rr) {
    std::vector<Shape> regions = region_shapes(job.doc);
    // The base is compared by pointer, so an equal copy at another address rebuilds the region
    // base too.
    if (!(st.last_base == job.base && st.region_base && regions == st.last_regions)) {
        Doc region_doc{job.doc.version, job.doc.base_width, job.doc.base_height, regions, job.doc.next_id,
                       job.doc.baked};
        // region_doc holds its own copy of regions, which leaves the original free to be moved
        // below. The keys are set only after this call returns; if it throws, they still describe
        // the old region_base.
        st.region_base = rr.apply_regions(*job.base, region_doc);
        st.last_regions = std::move(regions);
        st.last_base = job.base;
        st.last_doc.reset();
    }
    if (!st.last_doc || job.full) return render_full(st, job, slot, rr);
    const std::optional<PxRect> p = dirty_patch(*st.last_doc, job.doc, *job.fonts, job.base->width(),
                                                job.base->height());
    if (!p) return render_full(st, job, slot, rr);
    if (!p->empty()) return render_patch(st, job, slot, rr, *p);
    // The pixels stay, but the stored document must follow, or take_result would refuse the new
    // one.
    slot.with_lock([&](RenderSlot::Content& c) {
        if (c) c->first = job.doc;
    });
    st.last_doc = job.doc;
    return RenderOutput{RenderOutput::Patch{}};
}

const char* outcome_word(const RenderOutput& out) {
    switch (out.v.index()) {
        case 0: return "full";
        case 1: return "patch";
        default: return "failed";
    }
}

}  // namespace

Renderers Renderers::standard() {
    return Renderers{
        [](const Rgba& base, const Doc& regions) { return annotate::apply_regions(base, regions); },
        [](const Rgba& regioned, const Doc& doc, const fonts::Fonts& fonts, PxRect rect) {
            return annotate::render_rect(regioned, doc, fonts, rect);
        }};
}

void worker(Receiver<RenderJob> jobs, Sender<RenderResult> results, std::shared_ptr<RenderSlot> slot,
            std::function<void()> repaint, Renderers renderers) {
    WorkerState st;
    for (;;) {
        RenderJob job;
        if (jobs.recv(job) != RecvStatus::Value) return;
        bool full = job.full;
        // Only the newest job is rendered. The flags are joined because a skipped job may be the
        // one that asked for a full render.
        for (RenderJob newer; jobs.try_recv(newer) == RecvStatus::Value;) {
            full = full || newer.full;
            job = std::move(newer);
        }
        job.full = full;

        const auto start = std::chrono::steady_clock::now();
        RenderOutput out;
        try {
            out = render_job(st, job, *slot, renderers);
        } catch (const std::exception&) {
            log::error(kTarget, "overlay: annotate render panicked");
            // The slot and last_doc may disagree after a throw, so the next job has to render in
            // full.
            st.last_doc.reset();
            out = RenderOutput{RenderOutput::Failed{}};
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        log::debug(kTarget, "overlay render: {} in {:.1f} ms", outcome_word(out), ms);

        // A Failed outcome is sent as well. This moves out, job.doc and job.base, so the log line
        // has to come first.
        if (!results.send(RenderResult{std::move(out), std::move(job.doc), std::move(job.base)})) return;
        if (repaint) repaint();
    }
}

std::optional<Rgba> take_result(RenderSlot& slot, const Doc& doc) { return slot.take(doc); }

std::optional<Rgba> render_sync(const Rgba& base, const Doc& doc, const fonts::Fonts& fonts) {
    try {
        return annotate::render(base, doc, fonts);
    } catch (const std::exception&) {
        log::error(kTarget, "overlay: annotate::render panicked");
        return std::nullopt;
    }
}

}  // namespace qm::overlay::render
