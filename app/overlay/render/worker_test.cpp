/*
 * Checks which outcome the render worker gives for a job, what the slot holds afterwards, and that
 * patches applied in order rebuild the tiles of a full render. Tests that need a live thread use
 * Running, whose render call waits for the result before the next job can be sent. The queue test
 * instead calls worker on its own thread with the jobs already waiting, which makes the draining
 * repeatable. Textures plays the receiving side, and expected_tiles supplies the reference without
 * going through the worker.
 */
#include "app/overlay/render/worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "app/overlay/render/tiles.hpp"
#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::overlay::render {
namespace {

using annotate::Doc;
using annotate::Shape;
using annotate::ShapeKind;
using annotate::Style;

// Built on first use and then shared by the jobs and the reference renders, so both draw text with
// the same fonts.
std::shared_ptr<const fonts::Fonts> shared_fonts() {
    static const auto f = std::make_shared<const fonts::Fonts>(annotate::test::pinned_fonts());
    return f;
}

std::shared_ptr<const Rgba> base_of(uint32_t w, uint32_t h) {
    return std::make_shared<const Rgba>(annotate::test::checker(w, h));
}

Style red(float w = 3) { return Style{{220, 30, 30, 255}, w, std::nullopt, false}; }

Doc doc_for(const Rgba& base) {
    Doc d;
    d.base_width = base.width();
    d.base_height = base.height();
    return d;
}

// Runs the worker on its own thread; each result waits in `results` for the test.
struct Running {
    Sender<RenderJob> jobs;
    Receiver<RenderResult> results;
    std::shared_ptr<RenderSlot> slot = std::make_shared<RenderSlot>();
    std::thread thread;

    // The worker's ends of both channels move into the thread. The test keeps only the job sender
    // and the result receiver, so dropping that sender is enough to close the queue.
    explicit Running(Renderers rr = Renderers::standard()) {
        auto [jtx, jrx] = channel<RenderJob>();
        auto [rtx, rrx] = channel<RenderResult>();
        jobs = std::move(jtx);
        results = std::move(rrx);
        // std::thread copies the shared_ptr, so the test and the worker look at the same slot. The
        // empty repaint function is skipped by the worker's check before the call.
        thread = std::thread(worker, std::move(jrx), std::move(rtx), slot, std::function<void()>{}, std::move(rr));
    }
    ~Running() {
        // Replacing the sender closes the queue, which makes recv fail and the worker return.
        // Joining first would wait forever, as the worker would still be waiting for a job.
        jobs = Sender<RenderJob>{};
        thread.join();
    }
    RenderResult next() {
        RenderResult r;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_EQ(results.recv(r), RecvStatus::Value);
        return r;
    }
    // Waiting here keeps a single job in flight, so the worker finds nothing to drain and every
    // document gets its own result.
    RenderResult render(const Doc& doc, std::shared_ptr<const Rgba> base, bool full = false) {
        jobs.send(RenderJob{doc, std::move(base), shared_fonts(), full});
        return next();
    }
};

// 0 is Full, 1 is Patch and 2 is Failed.
std::size_t kind(const RenderResult& r) { return r.output.v.index(); }
// std::get throws when the result holds another alternative, so the tests assert kind before
// reading tiles or pieces.
const TileList& full_tiles(const RenderResult& r) { return std::get<RenderOutput::Full>(r.output.v).tiles; }
const std::vector<TilePatch>& pieces(const RenderResult& r) { return std::get<RenderOutput::Patch>(r.output.v).pieces; }

// The frame loop's textures in miniature: a Full replaces them, patches write into them.
struct Textures {
    std::vector<Rgba> tiles;
    // Returns false for a Failed result, for a patch that arrives before any tiles exist, and for
    // a piece that does not fit its tile. Pieces are checked one by one, so those before a bad one
    // are already written.
    bool apply(const RenderResult& r) {
        if (const auto* f = std::get_if<RenderOutput::Full>(&r.output.v)) {
            tiles.clear();
            for (const auto& [rect, img] : f->tiles) tiles.push_back(img);
            return true;
        }
        const auto* p = std::get_if<RenderOutput::Patch>(&r.output.v);
        if (!p || tiles.empty()) return false;
        for (const TilePatch& piece : p->pieces) {
            if (piece.tile >= tiles.size()) return false;
            Rgba& t = tiles[piece.tile];
            if (piece.x + piece.image.width() > t.width() || piece.y + piece.image.height() > t.height()) return false;
            // The rows are copied, not blended: a piece holds finished premultiplied pixels that
            // replace the old ones.
            for (uint32_t y = 0; y < piece.image.height(); ++y)
                std::copy_n(piece.image.row(y), piece.image.width() * 4, t.row(uint32_t(piece.y) + y) + piece.x * 4);
        }
        return true;
    }
};

// Renders the whole document from nothing and cuts it up, so no state from earlier edits can reach
// the expected pixels.
std::vector<Rgba> expected_tiles(const Rgba& base, const Doc& doc) {
    std::vector<Rgba> out;
    for (auto& [rect, img] : convert_parallel(annotate::render(base, doc, *shared_fonts()), false, 1))
        out.push_back(std::move(img));
    return out;
}

// One worker serves the whole test, so each expected outcome depends on the document, regions and
// base left by the job before it.
TEST(RenderWorker, OutcomesInOrder) {
    auto base = base_of(400, 300);
    Running w;
    Doc d = doc_for(*base);
    d.push(ShapeKind::Rect{{20, 20, 60, 40}, 0}, red());

    // The first job renders in full whatever its flag, and fills the slot.
    RenderResult r = w.render(d, base);
    ASSERT_EQ(kind(r), 0u);
    EXPECT_EQ(r.doc, d);
    ASSERT_EQ(full_tiles(r).size(), 1u);
    // The slot must hold the flattened picture itself, equal to a direct render, and not the
    // premultiplied tiles.
    EXPECT_EQ(take_result(*w.slot, d), annotate::render(*base, d, *shared_fonts()));

    // The same document: an empty patch that still hands the slot the job's document.
    Doc same = d;
    same.next_id = 77;  // differs, yet draws the same
    r = w.render(same, base);
    ASSERT_EQ(kind(r), 1u);
    EXPECT_TRUE(pieces(r).empty());
    EXPECT_TRUE(take_result(*w.slot, same));
    // The slot keeps one document with its picture. next_id takes part in the comparison, so the
    // earlier document no longer matches although it would draw the same.
    EXPECT_FALSE(take_result(*w.slot, d));

    // A small change: a patch; its full flag forces a whole render.
    d.push(ShapeKind::Line{{200, 200}, {220, 210}}, red());
    EXPECT_EQ(kind(w.render(d, base)), 1u);
    d.push(ShapeKind::Line{{250, 200}, {260, 210}}, red());
    EXPECT_EQ(kind(w.render(d, base, true)), 0u);

    // A new region shape or another base allocation (equal pixels) rebuilds the region base.
    d.push(ShapeKind::Blur{{10, 200, 30, 30}, 4}, red(0));
    // Blur is a region shape: the region lists now differ, render_job drops last_doc, and a patch
    // is no longer possible.
    EXPECT_EQ(kind(w.render(d, base)), 0u);
    auto twin = std::make_shared<const Rgba>(*base);
    EXPECT_EQ(kind(w.render(d, twin)), 0u);

    // An empty base: Full with no tiles.
    Doc empty;
    empty.push(ShapeKind::Rect{{0, 0, 5, 5}, 0}, red());
    // The new base pointer forces the full path, and a picture of no size is cut into no tiles.
    r = w.render(empty, std::make_shared<const Rgba>());
    ASSERT_EQ(kind(r), 0u);
    EXPECT_TRUE(full_tiles(r).empty());
}

TEST(RenderWorker, QueuedJobsRenderOnceWithFullOred) {
    auto base = base_of(300, 200);
    std::vector<Doc> docs;
    for (int i = 0; i < 4; ++i) {
        Doc d = doc_for(*base);
        // The rectangles start at x 10, 11, 12 and 13, so the four documents differ and the result
        // shows which one was rendered.
        d.push(ShapeKind::Rect{{10.f + i, 10, 40, 40}, 0}, red());
        docs.push_back(d);
    }
    // The first job is taken, the three behind it drained; only the last is rendered, and its
    // flag carries the second job's `full`.
    auto [jtx, jrx] = channel<RenderJob>();
    auto [rtx, rrx] = channel<RenderResult>();
    auto slot = std::make_shared<RenderSlot>();
    int repaints = 0;
    for (int i = 0; i < 4; ++i) jtx.send(RenderJob{docs[i], base, shared_fonts(), i == 1});
    // The worker runs on this thread, so the queue must be closed beforehand; otherwise its second
    // recv would wait forever.
    jtx = Sender<RenderJob>{};
    worker(std::move(jrx), std::move(rtx), slot, [&] { ++repaints; });
    RenderResult r;
    ASSERT_EQ(rrx.try_recv(r), RecvStatus::Value);
    EXPECT_EQ(kind(r), 0u);
    EXPECT_EQ(r.doc, docs[3]);
    // The worker owned the result sender, which is gone once it has returned. Disconnected
    // therefore proves that exactly one result was sent.
    EXPECT_EQ(rrx.try_recv(r), RecvStatus::Disconnected);
    EXPECT_EQ(repaints, 1);
}

TEST(RenderWorker, FailureAndBrokenSlot) {
    auto base = base_of(200, 150);
    bool fail = false;
    Renderers rr = Renderers::standard();
    // The standard renderer is copied out before render_rect is replaced. The new function calls
    // this copy, since calling rr.render_rect would call itself.
    auto real = rr.render_rect;
    rr.render_rect = [&, real](const Rgba& b, const Doc& d, const fonts::Fonts& f, PxRect p) {
        if (fail) throw std::runtime_error("boom");
        return real(b, d, f, p);
    };
    Running w(rr);
    Doc d = doc_for(*base);
    d.push(ShapeKind::Rect{{20, 20, 30, 30}, 0}, red());
    EXPECT_EQ(kind(w.render(d, base)), 0u);

    // A throwing render: Failed, and the next job renders in full though its flag is clear.
    fail = true;
    d.push(ShapeKind::Line{{100, 100}, {110, 110}}, red());
    RenderResult r = w.render(d, base);
    // The Failed result still carries its document, so the receiver can tell which one was not
    // drawn.
    EXPECT_EQ(kind(r), 2u);
    EXPECT_EQ(r.doc, d);
    fail = false;
    d.push(ShapeKind::Line{{120, 100}, {130, 110}}, red());
    EXPECT_EQ(kind(w.render(d, base)), 0u);
    EXPECT_TRUE(take_result(*w.slot, d));

    // Break the slot: full renders are still sent but not kept, patches fail, nobody reads it.
    EXPECT_THROW(w.slot->with_lock([](RenderSlot::Content&) { throw std::runtime_error("in the lock"); }),
                 std::runtime_error);
    EXPECT_TRUE(w.slot->broken());
    EXPECT_FALSE(take_result(*w.slot, d));
    d.push(ShapeKind::Line{{140, 100}, {150, 110}}, red());
    // A small line would normally give a patch, but the callback in render_patch never stores into
    // a broken slot, so the outcome is Failed.
    EXPECT_EQ(kind(w.render(d, base)), 2u);
    d.push(ShapeKind::Line{{160, 100}, {170, 110}}, red());
    // The full flag takes the path that does not ask whether the slot kept the picture.
    EXPECT_EQ(kind(w.render(d, base, true)), 0u);
    EXPECT_FALSE(take_result(*w.slot, d));
}

TEST(RenderWorker, TakeResultAndRenderSync) {
    RenderSlot slot;
    Doc d;
    EXPECT_FALSE(take_result(slot, d));  // empty slot
    // The 2 by 2 picture has nothing to do with the document: take_result matches on the document
    // alone.
    slot.with_lock([&](RenderSlot::Content& c) { c.emplace(d, Rgba::new_(2, 2)); });
    EXPECT_TRUE(take_result(slot, d));
    Doc other = d;
    other.push(ShapeKind::Rect{{0, 0, 1, 1}, 0}, red());
    EXPECT_FALSE(take_result(slot, other));
    EXPECT_TRUE(take_result(slot, d));  // asking never empties it

    const Rgba base = annotate::test::checker(50, 40);
    EXPECT_EQ(render_sync(base, other, *shared_fonts()), annotate::render(base, other, *shared_fonts()));
}

TEST(RenderWorker, PatchAcrossATileBorder) {
    // A width of 2100 gives two tiles, 2048 and 52 pixels wide. The rectangle added second runs
    // from x 2030 to 2060 and so crosses the border.
    auto base = base_of(2100, 60);
    Running w;
    Doc d = doc_for(*base);
    d.push(ShapeKind::Rect{{10, 10, 20, 20}, 0}, red());
    Textures tex;
    // The first result is Full and fills the textures; a patch could not be applied without it.
    ASSERT_TRUE(tex.apply(w.render(d, base)));
    d.push(ShapeKind::Rect{{2030, 20, 30, 20}, 0}, red(2));
    const RenderResult r = w.render(d, base);
    ASSERT_EQ(kind(r), 1u);
    ASSERT_EQ(pieces(r).size(), 2u);
    EXPECT_EQ(pieces(r)[0].tile, 0u);
    EXPECT_EQ(pieces(r)[1].tile, 1u);
    EXPECT_EQ(pieces(r)[1].x, 0u);  // relative to its own tile
    // The first piece ends exactly at the border, so together with the second one starting at 0
    // there is no gap and no overlap.
    EXPECT_EQ(pieces(r)[0].x + pieces(r)[0].image.width(), 2048u);
    ASSERT_TRUE(tex.apply(r));
    EXPECT_EQ(tex.tiles, expected_tiles(*base, d));
}

// For random documents and edits, the textures kept up to date by patches hold exactly the
// tiles of a full render.
TEST(RenderWorker, PatchedTilesEqualAFullRender) {
    // Wider than one tile, so random shapes can fall on either side of the border or across it.
    auto base = base_of(2200, 160);
    // The fixed seed repeats the same sequence of edits on each run with the same standard
    // library, so a failing step can be reached again.
    std::mt19937 rng(31);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_shape = [&]() -> ShapeKind {
        // The start may lie up to 40 pixels left of the picture or 30 above it, and sizes may run
        // past the far edges, which also tests clipping of the dirty rectangle.
        const float x = float(rnd(-40, 2200)), y = float(rnd(-30, 160)), w = float(rnd(4, 300)), h = float(rnd(4, 90));
        switch (rnd(0, 7)) {
            case 0: return ShapeKind::Rect{{x, y, w, h}, float(rnd(0, 8))};
            case 1: return ShapeKind::Ellipse{{x, y, w, h}};
            case 2: return ShapeKind::Arrow{{x, y}, {x + w, y + h}};
            case 3: return ShapeKind::Line{{x, y}, {x - w, y + h}};
            case 4: return ShapeKind::Blur{{x, y, w, h}, float(rnd(1, 8))};
            case 5: return ShapeKind::Pixelate{{x, y, w, h}, uint32_t(rnd(2, 12))};
            case 6: return ShapeKind::Redact{{x, y, w, h}};
            default: return ShapeKind::Text{{x, y}, "Ab", float(rnd(10, 40))};
        }
    };
    auto random_style = [&] {
        // Alpha runs from 60 to 255, so shapes are often translucent and a patch must also redraw
        // what lies beneath them.
        return Style{{uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255)), uint8_t(rnd(0, 255)), uint8_t(rnd(60, 255))},
                     float(rnd(1, 9)), std::nullopt, rnd(0, 3) == 0};
    };

    Running w;
    Doc d = doc_for(*base);
    Textures tex;
    int patches = 0;
    for (int step = 0; step < 200; ++step) {
        // An empty document can only grow. Edits below need at least three shapes, so the index
        // range given to rnd is never empty.
        const int op = d.shapes.empty() ? 0 : rnd(0, 5);
        if (op <= 1 || d.shapes.size() < 3) {
            d.push(random_shape(), random_style());
        } else {
            Shape& s = d.shapes[std::size_t(rnd(0, int(d.shapes.size()) - 1))];
            if (op == 2) s.kind.translate(float(rnd(-30, 30)), float(rnd(-20, 20)));
            else if (op == 3) s.style = random_style();
            else if (op == 4) d.shapes.erase(d.shapes.begin() + rnd(0, int(d.shapes.size()) - 1));
            else std::swap(d.shapes.front(), d.shapes.back());
        }
        // Keeps at most 12 shapes by dropping the lowest one. In such a step the patch has to
        // cover both the new shape and the removed one.
        if (d.shapes.size() > 12) d.shapes.erase(d.shapes.begin());
        const RenderResult r = w.render(d, base);
        ASSERT_NE(kind(r), 2u) << step;
        patches += kind(r) == 1;
        ASSERT_TRUE(tex.apply(r)) << step;
        // Comparing after every step names the edit that went wrong, before a later full render
        // can replace the bad pixels.
        ASSERT_EQ(tex.tiles, expected_tiles(*base, d)) << "step " << step;
    }
    EXPECT_GT(patches, 50);  // the patch path was exercised, not only full renders
}

}  // namespace
}  // namespace qm::overlay::render
