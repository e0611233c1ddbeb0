/*
 * Plays the render worker by sending `RenderResult` messages down a real channel, then runs one
 * session frame and inspects what the overlay kept. `Rendered` owns the session and the sending
 * end, and `doc_with` builds documents that differ in their number of shapes, so a test can tell
 * which message's document was taken over. The fake ports record textures by handle along with the
 * handles patched and freed, which lets the tests check pixels as well as texture ownership. A
 * message has no effect until `frame()` runs, so the tests send first and look afterwards.
 */
#include <gtest/gtest.h>

#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/tools/tools.hpp"

namespace qm::overlay {
namespace {

using test::Session;

Rgba filled(uint32_t w, uint32_t h, Rgba::Pixel p) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, p);
    return img;
}

// Two calls with the same n give documents that compare equal, which the tests rely on when they
// match `rendered_doc` against a freshly built one.
Doc doc_with(uint32_t n) {
    Doc d;
    d.base_width = 8;
    d.base_height = 4;
    for (uint32_t i = 0; i < n; ++i) d.push(ShapeKind::Rect{RectF{1, 1, 2, 2}}, test::red());
    return d;
}

// A session with the render channel in place; the sender plays the render worker.
struct Rendered {
    std::unique_ptr<Session> s = Session::capture(100, 100);
    // Held as a member so that the sending end stays open across several frames of one test.
    Sender<RenderResult> worker;

    // Installing the handle is what makes the frame step look for render results, since it skips
    // that work when `render` is unset.
    Rendered() {
        auto [tx, rx] = channel<RenderResult>();
        worker = std::move(tx);
        (*s)->render = RenderHandle{std::move(rx), std::make_shared<RenderSlot>()};
    }
    // Two 4 × 4 tiles side by side, white.
    void full(Doc d) {
        RenderOutput::Full f;
        f.tiles.emplace_back(PxRect{0, 0, 4, 4}, filled(4, 4, {255, 255, 255, 255}));
        f.tiles.emplace_back(PxRect{4, 0, 4, 4}, filled(4, 4, {255, 255, 255, 255}));
        // No base picture is given, so the frame does not skip the result as drawn on an outdated
        // picture.
        worker.send(RenderResult{RenderOutput{std::move(f)}, std::move(d)});
    }
    void patch(Doc d, std::vector<TilePatch> pieces) {
        worker.send(RenderResult{RenderOutput{RenderOutput::Patch{std::move(pieces)}}, std::move(d)});
    }
    void frame() { s->frame(FrameInput{}); }
    Overlay& ov() { return **s; }
};

// Both messages are waiting when the frame runs, so this also checks order: the patch must land on
// the tiles that the full result has just uploaded.
TEST(RenderIntake, FullThenPatchInOneFrameLeavesThePatchedPicture) {
    Rendered r;
    r.full(doc_with(1));
    // The fields are x, y and tile index, so this 2 × 1 piece covers pixels (1, 2) and (2, 2) of
    // the second tile. Its position counts from that tile's corner, not from the whole picture's.
    r.patch(doc_with(2), {TilePatch{1, 2, 1, filled(2, 1, {255, 0, 0, 255})}});
    r.frame();
    ASSERT_TRUE(r.ov().rendered_tiles);
    ASSERT_EQ(r.ov().rendered_tiles->size(), 2u);
    EXPECT_EQ((*r.ov().rendered_tiles)[1].rect, (PxRect{4, 0, 4, 4}));
    EXPECT_EQ(r.s->ports.texture_names.at((*r.ov().rendered_tiles)[0].texture), "ov-rendered-0");
    EXPECT_EQ(r.s->ports.texture_names.at((*r.ov().rendered_tiles)[1].texture), "ov-rendered-1");
    const Rgba& tile = r.s->ports.textures.at((*r.ov().rendered_tiles)[1].texture);
    EXPECT_EQ(tile.pixel(1, 2), (Rgba::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(tile.pixel(2, 2), (Rgba::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(tile.pixel(3, 2), (Rgba::Pixel{255, 255, 255, 255}));
    EXPECT_EQ(r.ov().rendered_doc, doc_with(2));
    EXPECT_TRUE(r.ov().rendered_current);

    // A second Full frees the old tiles.
    r.full(doc_with(3));
    r.frame();
    // The two old handles are freed and two new ones take their place, so repeated full renders do
    // not pile up textures.
    EXPECT_EQ(r.s->ports.freed.size(), 2u);
    EXPECT_EQ(r.s->ports.textures.size(), 2u);
}

// A piece fits when its tile exists and x + width and y + height stay within that tile. On 4 × 4
// tiles, 2 + 3 = 5 columns or 1 + 4 = 5 rows is too much, while 2 + 2 = 4 just fits. One bad piece
// makes the overlay forget the tiles, the rendered document and the last job's document together.
TEST(RenderIntake, PatchThatDoesNotFitForgetsThePicture) {
    struct Case {
        const char* name;
        bool tiles;
        TilePatch piece;
        bool fits;
    };
    const Case cases[] = {
        {"without tiles", false, TilePatch{0, 0, 0, Rgba::new_(1, 1)}, false},
        {"tile index equal to the count", true, TilePatch{0, 0, 2, Rgba::new_(1, 1)}, false},
        {"one column past the tile", true, TilePatch{2, 0, 1, Rgba::new_(3, 1)}, false},
        {"one row past the tile", true, TilePatch{0, 1, 0, Rgba::new_(1, 4)}, false},
        {"exactly to the tile's corner", true, TilePatch{2, 2, 1, Rgba::new_(2, 2)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r;
        if (c.tiles) {
            r.full(doc_with(1));
            r.frame();
        }
        // Set beforehand so that the check can tell a cleared job document from one that was never
        // there. Clearing it is part of forgetting the picture.
        r.ov().last_job_doc = doc_with(2);
        // Starts as false so that a fitting patch has to turn it on.
        r.ov().rendered_current = false;
        // A fitting piece before the bad one stays applied.
        std::vector<TilePatch> pieces;
        if (c.tiles) pieces.push_back(TilePatch{0, 0, 0, filled(1, 1, {0, 0, 255, 255})});
        pieces.push_back(c.piece);
        r.patch(doc_with(2), std::move(pieces));
        r.frame();
        if (c.fits) {
            EXPECT_TRUE(r.ov().rendered_tiles);
            EXPECT_EQ(r.ov().rendered_doc, doc_with(2));
            EXPECT_TRUE(r.ov().rendered_current);
            EXPECT_TRUE(r.ov().last_job_doc);
        } else {
            EXPECT_FALSE(r.ov().rendered_tiles);
            EXPECT_FALSE(r.ov().rendered_doc);
            EXPECT_FALSE(r.ov().last_job_doc);
            EXPECT_FALSE(r.ov().rendered_current);  // keeps its value
            if (c.tiles) {
                // One upload is the good first piece; the bad one is turned away before it reaches
                // the ports. Both tiles are then freed, including the one that was not patched.
                EXPECT_EQ(r.s->ports.patched.size(), 1u);
                EXPECT_EQ(r.s->ports.freed.size(), 2u);
            }
        }
    }
}

// Unlike a patch that does not fit, a failed render still records its document in `rendered_doc`;
// the picture is marked as not current instead.
TEST(RenderIntake, FailedDropsTheTilesAndKeepsTheJobDocument) {
    Rendered r;
    r.full(doc_with(1));
    r.frame();
    r.ov().last_job_doc = doc_with(2);
    r.worker.send(RenderResult{RenderOutput{RenderOutput::Failed{}}, doc_with(2)});
    r.frame();
    EXPECT_FALSE(r.ov().rendered_tiles);
    EXPECT_EQ(r.s->ports.freed.size(), 2u);
    EXPECT_EQ(r.ov().rendered_doc, doc_with(2));
    EXPECT_FALSE(r.ov().rendered_current);
    // The failed document stays the last job's, so it is not sent again while unchanged.
    EXPECT_EQ(r.ov().last_job_doc, doc_with(2));
}

// Hidden ids are cleared when two things hold at once: a full render was asked for, and the
// rendered document equals the present one. Each of the last two cases breaks one of these
// conditions.
TEST(RenderIntake, HiddenIdsEmptyOnlyAfterAFullRenderOfTheCurrentDocument) {
    struct Case {
        const char* name;
        bool full_render;
        bool rendered_is_current;
        bool emptied;
    };
    const Case cases[] = {
        {"full render of the current document", true, true, true},
        {"full render of an older document", true, false, false},
        {"no full render asked", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r;
        r.ov().doc = doc_with(2);
        r.ov().hidden_ids = {1, 2};
        r.ov().full_render = c.full_render;
        // An older document has one shape against the session's two, so the comparison fails and
        // the ids stay hidden.
        r.full(c.rendered_is_current ? doc_with(2) : doc_with(1));
        r.frame();
        EXPECT_EQ(r.ov().hidden_ids.empty(), c.emptied);
        // The request is used up together with the ids; if they stay, it stays set for a later
        // result.
        EXPECT_EQ(r.ov().full_render, c.full_render && !c.emptied);
    }
}

// A sprite stands in for a text shape until the rendered picture shows that shape with the same
// kind and style. It is also released once the document no longer holds the shape as drawn, even
// with no picture at all. The current sprite and the pending ones follow the same rule, so each
// case checks both.
TEST(RenderIntake, TextSpritesAreReleasedOnceThePictureCatchesUp) {
    const auto text_doc = [](Color colour) {
        Doc d;
        d.base_width = 8;
        d.base_height = 4;
        d.push(ShapeKind::Text{}, Style{colour, 2, std::nullopt, false});
        return d;
    };
    const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        const char* name;
        std::optional<Color> now;       // the document's shape; none: deleted
        std::optional<Color> rendered;  // the rendered picture's; none: no picture
        bool kept;
    };
    const Case cases[] = {
        {"picture not there yet", red, std::nullopt, true},
        {"picture shows the shape as drawn", red, red, false},
        {"picture shows it otherwise", red, blue, true},
        {"shape recoloured", blue, std::nullopt, false},
        {"shape deleted", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rendered r;
        const Doc drawn = text_doc(red);
        r.ov().doc = c.now ? text_doc(*c.now) : Doc{};
        // Texture 7 with shape id 1, the id of the first shape pushed into a document. The style
        // is always the red one, so a blue shape under the same id counts as drawn otherwise.
        r.ov().text_sprite = TextSprite{7, 1, drawn.shapes[0].kind, drawn.shapes[0].style};
        // Texture 8 is a real handle, while 0 means the sprite has no texture; both sprites must
        // leave the list, but just one handle may be freed.
        r.ov().pending_sprites = {TextSprite{8, 1, drawn.shapes[0].kind, drawn.shapes[0].style}, TextSprite{0, 1, drawn.shapes[0].kind, drawn.shapes[0].style}};
        if (c.rendered) {
            r.full(text_doc(*c.rendered));
            r.frame();
        } else {
            r.frame();
        }
        EXPECT_EQ(r.ov().text_sprite.has_value(), c.kept);
        EXPECT_EQ(r.ov().pending_sprites.size(), c.kept ? 2u : 0u);
        const auto& freed = r.s->ports.freed;
        // Counting exactly one catches a double free as well as a leak.
        EXPECT_EQ(std::count(freed.begin(), freed.end(), 7u), c.kept ? 0 : 1);
        EXPECT_EQ(std::count(freed.begin(), freed.end(), 8u), c.kept ? 0 : 1);
        EXPECT_EQ(std::count(freed.begin(), freed.end(), 0u), 0);  // no texture, nothing freed
    }
}

}  // namespace
}  // namespace qm::overlay
