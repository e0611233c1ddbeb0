/*
 * Drives whole overlay sessions through fake ports and checks which pictures are made, kept and
 * freed. The render tests either call the job function directly or run frames with the test
 * holding the worker's ends of both channels, so nothing is drawn in the background and each
 * result arrives when the test sends it. The sprite and preview tests compare texture numbers
 * between frames: the same number means the picture was kept, a new one that it was redrawn. The
 * ports' texture map shows what is still alive, which is how leaks are caught.
 */
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::Session;
using K = Interaction::Kind;

// The rectangles start at x = 0, 10 and 20 and are 8 wide, so they never overlap. Tests take ids
// from one call and use them on a session built by another, which relies on `push` numbering each
// fresh document the same way.
Doc three_rects() {
    Doc d;
    d.base_width = 100;
    d.base_height = 80;
    for (int i = 0; i < 3; ++i) d.push(ShapeKind::Rect{RectF{float(10 * i), 5, 8, 8}}, test::red());
    return d;
}

// Ids come out in document order, so comparing two lists also checks that filtering kept the
// stacking order.
std::vector<uint64_t> ids_of(const Doc& d) {
    std::vector<uint64_t> out;
    for (const Shape& s : d.shapes) out.push_back(s.id);
    return out;
}

// A capture with a region, a document of three shapes and a rendered picture of one tile.
std::unique_ptr<Session> rendered_session() {
    // `last_job_doc` is left unset, so the first call for a job is not taken for a repeat although
    // the picture already shows this document. The one uploaded texture is what the tests count
    // afterwards.
    auto s = Session::capture(200, 200);
    (*s)->set_region(PxRect{10, 10, 100, 80});
    (*s)->doc = three_rects();
    (*s)->rendered_tiles = std::vector<TileTexture>{{s->ports.upload_texture("ov-rendered", Rgba::new_(4, 4)), {0, 0, 4, 4}}};
    (*s)->rendered_doc = (*s)->doc;
    return s;
}

// Each case changes one thing in a rendered session and asks once for a job. No job can mean two
// things, which `picture_kept` tells apart: nothing new to draw, where the old picture stays, or
// nothing the old picture could rightly show, where it goes.
TEST(RenderJob, WhatIsSentAndWhatIsDropped) {
    struct Case {
        const char* name;
        std::function<void(Overlay&)> set;
        std::optional<std::vector<uint64_t>> job;  // ids of the job's shapes; none: no job
        bool picture_kept;
    };
    const Doc d = three_rects();
    const uint64_t a = d.shapes[0].id, b = d.shapes[1].id, c = d.shapes[2].id;
    const Case cases[] = {
        {"first job", [](Overlay&) {}, std::vector{a, b, c}, true},
        {"shapes drawn live stay out", [&](Overlay& ov) { ov.hidden_ids = {b}; }, std::vector{a, c}, true},
        {"a full render takes them in", [&](Overlay& ov) { ov.hidden_ids = {b}; ov.full_render = true; }, std::vector{a, b, c}, true},
        {"every shape live: nothing to render", [&](Overlay& ov) { ov.hidden_ids = {a, b, c}; }, std::nullopt, false},
        {"no shapes", [](Overlay& ov) { ov.doc.shapes.clear(); }, std::nullopt, false},
        {"the region moving", [](Overlay& ov) { ov.interaction.kind = K::RegionMove; }, std::nullopt, false},
        {"the region resized", [](Overlay& ov) { ov.interaction.kind = K::RegionResize; }, std::nullopt, false},
        {"shapes moving", [](Overlay& ov) { ov.interaction.kind = K::MoveShapes; }, std::vector{a, b, c}, true},
        {"the same job again", [&](Overlay& ov) { ov.last_job_doc = ov.doc; }, std::nullopt, true},
        {"outside capture and edit", [](Overlay& ov) { ov.mode = OverlayMode::OcrRegion; }, std::nullopt, true},
        {"before a region", [](Overlay& ov) { ov.region.reset(); }, std::nullopt, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A new session for each case, since asking for a job changes `last_job_doc` and may drop
        // the picture.
        auto s = rendered_session();
        cs.set(**s);
        const std::optional<Doc> job = (*s)->next_render_job();
        // This stops the test on a mismatch, because the lines below read `cs.job` whenever a job
        // came back.
        ASSERT_EQ(job.has_value(), cs.job.has_value());
        if (job) {
            EXPECT_EQ(ids_of(*job), *cs.job);
            EXPECT_EQ((*s)->last_job_doc, job);
        }
        EXPECT_EQ((*s)->rendered_tiles.has_value(), cs.picture_kept);
        EXPECT_EQ((*s)->rendered_doc.has_value(), cs.picture_kept);
        EXPECT_EQ(s->ports.textures.size(), cs.picture_kept ? 1u : 0u);  // a dropped picture frees its texture
        // Checked only for dropped pictures: where the picture is kept, the last job may rightly
        // be set, as in the repeated job.
        if (!cs.picture_kept) {
            EXPECT_FALSE((*s)->last_job_doc);
        }
    }
}

// Follows one session through a first job, a repeat, a colour change, an emptied document and the
// return of its shapes. The restored document equals the last job sent, so the final call gives a
// job only if emptying the document forgot that job.
TEST(RenderJob, OnePerChangedDocument) {
    auto s = rendered_session();
    EXPECT_TRUE((*s)->next_render_job());
    EXPECT_FALSE((*s)->next_render_job());  // two frames, one job
    (*s)->doc.shapes[0].style.color = {0, 0, 255, 255};
    EXPECT_TRUE((*s)->next_render_job());
    // Deleting the last shape forgets the last job, so the same shape added again is sent.
    const Doc before = (*s)->doc;
    (*s)->doc.shapes.clear();
    (*s)->hidden_ids = {1};
    (*s)->full_render = true;
    EXPECT_FALSE((*s)->next_render_job());
    // With no shapes left there is nothing to hide or to render in full, so both settings are
    // cleared along with the picture and cannot affect shapes added later.
    EXPECT_TRUE((*s)->hidden_ids.empty());
    EXPECT_FALSE((*s)->full_render);
    (*s)->doc = before;
    EXPECT_TRUE((*s)->next_render_job());
}

// A session whose render handle keeps the job queue's far end, as the worker would.
struct Fed {
    // Built by its initializer, before the constructor body runs, because the body puts the render
    // handle into it.
    std::unique_ptr<Session> s = rendered_session();
    Receiver<RenderJob> worker;
    Sender<RenderResult> results;
    // Each channel is split between the two sides: the session gets the job sender and the result
    // receiver, the fixture the job receiver and the result sender. The slot starts empty, as if
    // no picture had been finished yet.
    Fed() {
        auto [jtx, jrx] = channel<RenderJob>();
        auto [rtx, rrx] = channel<RenderResult>();
        worker = std::move(jrx);
        results = std::move(rtx);
        (*s)->render = RenderHandle{std::move(rrx), std::make_shared<RenderSlot>(), std::move(jtx)};
    }
    // Takes what is queued without waiting and leaves the queue empty, so a second call reports
    // only jobs sent since the first. `j` is moved from and then filled again by the next receive.
    std::vector<RenderJob> jobs() {
        std::vector<RenderJob> out;
        for (RenderJob j; worker.try_recv(j) == RecvStatus::Value;) out.push_back(std::move(j));
        return out;
    }
};

TEST(RenderJob, TheFrameSendsItBeforeThePendingFinishAndNeverWhileFinishing) {
    Fed f;
    Overlay& ov = **f.s;
    f.s->frame(FrameInput{});
    std::vector<RenderJob> jobs = f.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].doc, ov.doc);
    // Compares the pointers, not the pixels: the job must carry the very picture the session
    // holds, since that is how a late result is matched to its base.
    EXPECT_EQ(jobs[0].base, ov.composed_cache);
    EXPECT_FALSE(jobs[0].full) << "the session holds tiles";

    // While a finish is in flight, nothing is sent.
    auto [tx, rx] = channel<FinishResult>();
    // `tx` stays in scope and sends nothing, so the finish is still pending when the next frame
    // runs. The colour change after it would otherwise be enough for a job.
    ov.finish_rx = PendingFinish{std::move(rx), ov.doc, ov.composed_base(), *ov.region, FinishAction::Copy};
    ov.doc.shapes[0].style.color = {0, 255, 0, 255};
    f.s->frame(FrameInput{});
    EXPECT_TRUE(f.jobs().empty());

    // A finish asked for during the input phases ends the session in that frame (its picture
    // is ready): the changed document went out before it.
    Fed g;
    Overlay& ov2 = **g.s;
    ov2.doc.shapes[0].style.color = {0, 0, 255, 255};
    // The slot holds a picture for exactly this document, so the finish need not wait for the
    // worker. The colour was changed first; a later change would make the slot's document differ.
    ov2.render->slot->with_lock([&](RenderSlot::Content& c) { c.emplace(ov2.doc, Rgba::new_(100, 80)); });
    ov2.pending_finish = FinishAction::Copy;
    g.s->frame(FrameInput{});
    EXPECT_TRUE(ov2.close);
    EXPECT_EQ(g.jobs().size(), 1u);
}

// Changes the area under a finished picture and expects the tiles, their document and the last job
// to be gone at once, before another frame runs. The shapes are not touched by the test, so the
// changed area alone has to cause it.
TEST(RenderJob, AChangedRegionOrCropDropsTheRenderedPicture) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Session>()> make;
        std::function<void(Overlay&)> change;
    };
    // The edit counterpart of `rendered_session`: an opened image with one shape, one uploaded
    // tile and a last job equal to the document.
    const auto edit = [] {
        auto s = Session::edit(400, 300);
        (*s)->doc.push(ShapeKind::Rect{RectF{10, 5, 8, 8}}, test::red());
        (*s)->rendered_tiles = std::vector<TileTexture>{{s->ports.upload_texture("ov-rendered", Rgba::new_(4, 4)), {0, 0, 4, 4}}};
        (*s)->rendered_doc = (*s)->doc;
        (*s)->last_job_doc = (*s)->doc;
        return s;
    };
    // Each kind of area is tried both ways. The nudged region keeps its 100 x 80 size and moves by
    // one pixel, while the grown one keeps its corner and gains one column, so neither a size
    // check nor a position check alone would pass.
    const Case cases[] = {
        {"region nudged", rendered_session, [](Overlay& ov) { ov.set_region(PxRect{11, 10, 100, 80}); }},
        {"region grown", rendered_session, [](Overlay& ov) { ov.set_region(PxRect{10, 10, 101, 80}); }},
        {"crop nudged", edit, [](Overlay& ov) { ov.set_view_rect(PxRect{1, 0, 399, 300}); }},
        {"crop narrowed", edit, [](Overlay& ov) { ov.set_view_rect(PxRect{0, 0, 300, 300}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.make();
        (*s)->last_job_doc = (*s)->doc;
        c.change(**s);
        EXPECT_FALSE((*s)->rendered_tiles);
        EXPECT_FALSE((*s)->rendered_doc);
        EXPECT_FALSE((*s)->last_job_doc) << "the next frame renders again";
        EXPECT_TRUE(s->ports.textures.empty());
    }
    // An unchanged region keeps it.
    auto s = rendered_session();
    (*s)->set_region(PxRect{10, 10, 100, 80});
    // Setting the same rectangle again must not cost a render, so the picture is dropped for a
    // real change, not for each call.
    EXPECT_TRUE((*s)->rendered_tiles);
}

// Plays a slow worker: a job goes out, the region moves, and the answer to the first job arrives
// after the second was sent. The late answer must be ignored and the second one shown.
TEST(RenderJob, APictureDrawnOnTheOldRegionNeverComesBack) {
    Fed f;
    Overlay& ov = **f.s;
    f.s->frame(FrameInput{});
    // The copied job keeps the old base picture alive. Bases are told apart by address, so if the
    // old one were freed, the new one could be allocated in the same place and look equal.
    const RenderJob before = f.jobs().at(0);
    // Nudged right: the job for the old region is still being drawn.
    ov.set_region(PxRect{11, 10, 100, 80});
    f.s->frame(FrameInput{});
    const RenderJob after = f.jobs().at(0);
    EXPECT_NE(after.base, before.base);
    // Moving the region dropped the tiles, so the job asks for a whole picture; a patch would have
    // nothing to go onto.
    EXPECT_TRUE(after.full);
    RenderOutput::Full old;
    old.tiles.emplace_back(PxRect{0, 0, 100, 80}, Rgba::new_(100, 80));
    // This result has tiles of the right size and is stale only by its base, so a check of the
    // size alone would let it through.
    f.results.send(RenderResult{RenderOutput{std::move(old)}, before.doc, before.base});
    f.s->frame(FrameInput{});
    EXPECT_FALSE(ov.rendered_tiles) << "the old region's picture is not shown";
    RenderOutput::Full fresh;
    fresh.tiles.emplace_back(PxRect{0, 0, 100, 80}, Rgba::new_(100, 80));
    f.results.send(RenderResult{RenderOutput{std::move(fresh)}, after.doc, after.base});
    f.s->frame(FrameInput{});
    EXPECT_TRUE(ov.rendered_tiles);
    EXPECT_EQ(ov.rendered_doc, after.doc);
}

TEST(RenderJob, TheEyedropperReadsAPastedImage) {
    auto s = Session::capture(400, 300);
    Overlay& ov = **s;
    ov.commit_region(PxRect{100, 100, 200, 150}, false);
    Rgba pasted = Rgba::new_(50, 40);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 50; ++x) pasted.set_pixel(x, y, {12, 200, 34, 255});
    ov.add_image_shape(std::move(pasted));
    const RectF at = ov.doc.shapes.at(0).kind.get_if<ShapeKind::Image>()->rect;
    // Shapes are placed relative to the region, whose corner is at (100, 100), while the pointer
    // uses desktop coordinates, hence the added 100. The middle of the image is taken so that its
    // edges play no part.
    const PtF p{100 + at.x + at.w / 2, 100 + at.y + at.h / 2};
    ov.eyedropper = true;
    s->frame(FrameInput{}, p);
    EXPECT_EQ(ov.pixel_at(p.x, p.y), (std::array<uint8_t, 3>{12, 200, 34})) << "the pasted colour, not the desktop's";
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

using test::Session;

// Follows the sprite of an edited text through its life: drawn on the first frame, kept while the
// shape is equal, replaced after a colour change, and passed to `text_sprite` when the edit ends.
// With text still being composed, it is freed instead.
TEST(TextSprites, TheEditorsPictureIsRedrawnOnlyWhenTheShapeChanges) {
    auto s = Session::capture(400, 300);
    (*s)->set_region(PxRect{0, 0, 400, 300});
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{20, 20}, "hello", 24}, test::red());
    (*s)->begin_text_edit(id, false, (*s)->doc);
    s->frame(FrameInput{});
    ASSERT_TRUE((*s)->text_edit->sprite);
    // A copy, because the frame after the colour change replaces the sprite inside the session.
    const TextSprite first = *(*s)->text_edit->sprite;
    EXPECT_NE(first.texture, 0u);
    EXPECT_GT(first.rect.w, 0);
    s->frame(FrameInput{});
    EXPECT_EQ((*s)->text_edit->sprite->texture, first.texture);  // same shape: kept
    EXPECT_EQ(s->ports.textures.size(), 1u);

    (*s)->doc.shapes[0].style.color = {0, 0, 255, 255};
    s->frame(FrameInput{});
    EXPECT_NE((*s)->text_edit->sprite->texture, first.texture);
    // The whole list is compared, so the old texture must have been freed exactly once and nothing
    // else with it.
    EXPECT_EQ(s->ports.freed, std::vector<uint64_t>{first.texture});

    // Ending the edit hands the picture on until the document is rendered with the text.
    const uint64_t shown = (*s)->text_edit->sprite->texture;
    (*s)->commit_text_edit();
    ASSERT_TRUE((*s)->text_sprite);
    EXPECT_EQ((*s)->text_sprite->texture, shown);

    // An edit ended while an input method composes leaves no picture behind.
    (*s)->begin_text_edit(id, false, (*s)->doc);
    s->frame(FrameInput{});
    (*s)->text_edit->preedit = "ni";
    // Read before the commit, which ends the edit; afterwards the number is needed to check that
    // the texture is gone.
    const uint64_t composing = (*s)->text_edit->sprite->texture;
    (*s)->commit_text_edit();
    EXPECT_FALSE((*s)->text_sprite);
    EXPECT_EQ(s->ports.textures.count(composing), 0u);
}

// The sprite stores where it was drawn, so after the document shifts by -5 it would lie in the
// wrong place. It has to go at once, together with its texture, without waiting for a frame to
// notice.
TEST(TextSprites, TheEditorsPictureIsDroppedWhenTheDocumentShifts) {
    auto s = Session::capture(400, 300);
    (*s)->commit_region(PxRect{0, 0, 400, 300}, false);
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{20, 20}, "hello", 24}, test::red());
    (*s)->begin_text_edit(id, false, (*s)->doc);
    s->frame(FrameInput{});
    ASSERT_TRUE((*s)->text_edit->sprite);
    const uint64_t texture = (*s)->text_edit->sprite->texture;
    (*s)->shift_document(-5, 0);
    EXPECT_FALSE((*s)->text_edit->sprite);
    EXPECT_EQ(s->ports.textures.count(texture), 0u);
}

// Checks which shapes get a sprite, then that a real drag carries the sprite along. The pointer
// goes from (40, 30) to (90, 60), so the sprite's rectangle must move by 50 and 30.
TEST(TextSprites, MovedTextShapesAreShownByTheirSprites) {
    auto s = Session::capture(400, 300);
    (*s)->set_region(PxRect{0, 0, 400, 300});
    const uint64_t text = (*s)->doc.push(ShapeKind::Text{{20, 20}, "move me", 24}, test::red());
    (*s)->doc.push(ShapeKind::Rect{{200, 200, 40, 40}}, test::red());
    (*s)->select_only(text);
    (*s)->text_move_preview({text, 2, 999});  // a rectangle and an unknown id get none
    ASSERT_EQ((*s)->pending_sprites.size(), 1u);
    const RectF before = (*s)->pending_sprites[0].rect;

    s->drag(40, 30, 90, 60);
    ASSERT_EQ((*s)->pending_sprites.size(), 1u);
    const TextSprite& sp = (*s)->pending_sprites[0];
    EXPECT_FLOAT_EQ(sp.rect.x - before.x, 50);
    EXPECT_FLOAT_EQ(sp.rect.y - before.y, 30);
    // The stored kind has to follow the move as well, because it is what ties the sprite to the
    // shape as it now stands.
    EXPECT_EQ(sp.kind, (*s)->doc.shapes[0].kind);  // it still stands for the moved shape
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

using test::Session;

// The preview is small, but what is dropped depends on the full-size result. At scale 0.05 a
// padding of 64 becomes 3.2, cut to 3, and a corner radius of 12 becomes 0.6. Padding of 4096
// around 6000 x 4000 would give 14192 x 12192, so padding, shadow and aspect all go. In the
// portrait case the padded 9128 x 8128 is still accepted, so only the aspect is lost.
TEST(BeautifyPreview, OptionsTrimmedLikeTheFullSizeFrame) {
    struct Case {
        uint32_t padding;
        config::BeautifyAspect aspect;
        uint32_t w, h;
        uint32_t want_padding;
        bool shadow;
        config::BeautifyAspect want_aspect;
    } cases[] = {
        {4096, config::BeautifyAspect::Square, 6000, 4000, 0, false, config::BeautifyAspect::Free},
        {64, config::BeautifyAspect::Square, 6000, 4000, 3, true, config::BeautifyAspect::Square},  // 6128 x 6128 fits
        {64, config::BeautifyAspect::Portrait, 9000, 8000, 3, true, config::BeautifyAspect::Free},  // 9128 x 11410 does not
        {64, config::BeautifyAspect::Wide, 400, 300, 3, true, config::BeautifyAspect::Wide},
    };
    for (const Case& c : cases) {
        config::Beautify b;
        b.padding = c.padding;
        b.aspect = c.aspect;
        b.corner_radius = 12;
        const config::Beautify o = frame::beautify_preview_options(b, 0.05f, c.w, c.h);
        EXPECT_EQ(o.padding, c.want_padding) << c.w;
        EXPECT_EQ(o.shadow, c.shadow) << c.w;
        EXPECT_EQ(o.aspect, c.want_aspect) << c.w;
        EXPECT_FLOAT_EQ(o.corner_radius, 0.6f);
    }
}

// Follows one preview through a pointer move, an option change and a new shape, comparing texture
// numbers to see when it was remade. Closing the panel must free the last texture.
TEST(BeautifyPreview, RemadeOnlyWhenItsSourceOrOptionsChange) {
    auto s = Session::capture(800, 600);
    (*s)->set_region(PxRect{0, 0, 600, 300});
    (*s)->toggle_beautify();
    ASSERT_TRUE((*s)->beautify_panel_open);
    s->frame(FrameInput{});
    ASSERT_TRUE((*s)->beautify_preview);
    const auto& p = *(*s)->beautify_preview;
    EXPECT_EQ(p.small.width(), 296u);   // 600 x 300 fitted into 296 x 170
    EXPECT_EQ(p.source_width, 600u);
    // Without shapes the source is the bare region, so there is no document the preview has to
    // match.
    EXPECT_FALSE(p.doc);
    const uint64_t first = p.texture;
    EXPECT_NE(first, 0u);
    s->frame(FrameInput{}, PtF{10, 10});  // the pointer moved: nothing to remake
    EXPECT_EQ((*s)->beautify_preview->texture, first);

    (*s)->beautify.padding = 10;
    s->frame(FrameInput{});
    EXPECT_NE((*s)->beautify_preview->texture, first);
    EXPECT_EQ(s->ports.textures.count(first), 0u);

    // A shape and no rendering of it yet: the old preview stays until one arrives.
    (*s)->doc.push(ShapeKind::Rect{{10, 10, 50, 50}}, test::red());
    // `tx` is never used and the slot is empty, so this looks like a worker that has not finished
    // anything yet.
    auto [tx, rx] = channel<RenderResult>();
    (*s)->render = RenderHandle{std::move(rx), std::make_shared<RenderSlot>(), {}};
    const uint64_t shown = (*s)->beautify_preview->texture;
    s->frame(FrameInput{});
    EXPECT_EQ((*s)->beautify_preview->texture, shown);
    EXPECT_FALSE((*s)->beautify_preview->doc);
    (*s)->render->slot->with_lock([&](RenderSlot::Content& c) { c.emplace((*s)->doc, Rgba::new_(600, 300)); });
    s->frame(FrameInput{});
    EXPECT_EQ((*s)->beautify_preview->doc, (*s)->doc);

    (*s)->close_beautify();
    EXPECT_FALSE((*s)->beautify_preview);
    EXPECT_TRUE(s->ports.textures.empty());
}

TEST(BeautifyPreview, FramedPictureFitsTheBoxAndIsNeverEnlarged) {
    auto s = Session::capture(800, 600);
    (*s)->set_region(PxRect{100, 100, 200, 150});
    (*s)->toggle_beautify();
    s->frame(FrameInput{});
    ASSERT_TRUE((*s)->beautify_preview);
    // Looks the texture up on each call, since a remade preview has a new number.
    const auto size = [&] {
        const Rgba& t = s->ports.textures.at((*s)->beautify_preview->texture);
        return std::pair(t.width(), t.height());
    };
    // 200 x 150 framed with the default padding of 64 is 328 x 278, shrunk to fit 296 x 170.
    EXPECT_EQ((*s)->beautify.padding, 64u);
    // The height is the tighter limit: 170 / 278 is about 0.61, and 328 times that is 200.6,
    // rounded to 201.
    EXPECT_EQ(size(), std::pair(201u, 170u));
    EXPECT_EQ((*s)->beautify_preview->source_width, 200u);
    EXPECT_EQ((*s)->beautify_preview->source_height, 150u);
    (*s)->beautify.padding = 0;
    s->frame(FrameInput{});
    // Without padding the picture stays 200 x 150. Filling the box would need a factor of about
    // 1.13, so the scale must stop at 1.
    EXPECT_EQ(size(), std::pair(200u, 150u)) << "a picture smaller than the box keeps its size";
}

}  // namespace
}  // namespace qm::overlay
