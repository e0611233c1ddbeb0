#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"

namespace qm::overlay {
namespace {

using test::Session;
using K = Interaction::Kind;

Doc three_rects() {
    Doc d;
    d.base_width = 100;
    d.base_height = 80;
    for (int i = 0; i < 3; ++i) d.push(ShapeKind::Rect{RectF{float(10 * i), 5, 8, 8}}, test::red());
    return d;
}

std::vector<uint64_t> ids_of(const Doc& d) {
    std::vector<uint64_t> out;
    for (const Shape& s : d.shapes) out.push_back(s.id);
    return out;
}

// A capture with a region, a document of three shapes and a rendered picture of one tile.
std::unique_ptr<Session> rendered_session() {
    auto s = Session::capture(200, 200);
    (*s)->set_region(PxRect{10, 10, 100, 80});
    (*s)->doc = three_rects();
    (*s)->rendered_tiles = std::vector<TileTexture>{{s->ports.upload_texture("ov-rendered", Rgba::new_(4, 4)), {0, 0, 4, 4}}};
    (*s)->rendered_doc = (*s)->doc;
    return s;
}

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
        auto s = rendered_session();
        cs.set(**s);
        const std::optional<Doc> job = (*s)->next_render_job();
        ASSERT_EQ(job.has_value(), cs.job.has_value());
        if (job) {
            EXPECT_EQ(ids_of(*job), *cs.job);
            EXPECT_EQ((*s)->last_job_doc, job);
        }
        EXPECT_EQ((*s)->rendered_tiles.has_value(), cs.picture_kept);
        EXPECT_EQ((*s)->rendered_doc.has_value(), cs.picture_kept);
        EXPECT_EQ(s->ports.textures.size(), cs.picture_kept ? 1u : 0u);  // a dropped picture frees its texture
        if (!cs.picture_kept) {
            EXPECT_FALSE((*s)->last_job_doc);
        }
    }
}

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
    EXPECT_TRUE((*s)->hidden_ids.empty());
    EXPECT_FALSE((*s)->full_render);
    (*s)->doc = before;
    EXPECT_TRUE((*s)->next_render_job());
}

}  // namespace
}  // namespace qm::overlay

namespace qm::overlay {
namespace {

using test::Session;

TEST(TextSprites, TheEditorsPictureIsRedrawnOnlyWhenTheShapeChanges) {
    auto s = Session::capture(400, 300);
    (*s)->set_region(PxRect{0, 0, 400, 300});
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{20, 20}, "hello", 24}, test::red());
    (*s)->begin_text_edit(id, false, (*s)->doc);
    s->frame(FrameInput{});
    ASSERT_TRUE((*s)->text_edit->sprite);
    const TextSprite first = *(*s)->text_edit->sprite;
    EXPECT_NE(first.texture, 0u);
    EXPECT_GT(first.rect.w, 0);
    s->frame(FrameInput{});
    EXPECT_EQ((*s)->text_edit->sprite->texture, first.texture);  // same shape: kept
    EXPECT_EQ(s->ports.textures.size(), 1u);

    (*s)->doc.shapes[0].style.color = {0, 0, 255, 255};
    s->frame(FrameInput{});
    EXPECT_NE((*s)->text_edit->sprite->texture, first.texture);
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
    const uint64_t composing = (*s)->text_edit->sprite->texture;
    (*s)->commit_text_edit();
    EXPECT_FALSE((*s)->text_sprite);
    EXPECT_EQ(s->ports.textures.count(composing), 0u);
}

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
    EXPECT_EQ(sp.kind, (*s)->doc.shapes[0].kind);  // it still stands for the moved shape
}

}  // namespace
}  // namespace qm::overlay
