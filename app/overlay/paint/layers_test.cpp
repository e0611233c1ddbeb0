/*
 * Paints single pieces or a whole live frame onto a Recorder canvas and checks the recorded lines,
 * fills, circles, images and texts. session() and kIdentity make document pixels equal to points,
 * so expected positions can be read straight from the test data. The tests tell kinds of marks
 * apart by exact colour, rounding or stroke width, so changing one of those in the painter also
 * means changing the filters here. Where a texture cache is needed, it gets stub upload and free
 * functions, so no graphics device is involved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/overlay/paint/layers.hpp"
#include "app/overlay/paint/recorder_test_util.hpp"
#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/annotate/render.hpp"

namespace qm::overlay::paint {
namespace {

using Session = overlay::test::Session;
using overlay::test::red;
using test::Recorder;

// Full alpha makes the premultiplied and the plain colour the same, so it can be compared directly
// with what the painter records.
constexpr Color32 kAccent{0, 120, 215, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
const DocView kIdentity{{0, 0}, 1};

// A capture of 400 x 300 with the whole desktop as region: document pixels are points.
std::unique_ptr<Session> session() {
    auto s = Session::capture(400, 300);
    (*s)->set_region(PxRect{0, 0, 400, 300});
    // The region begins at (0, 0), so the document transform that live works out for itself also
    // adds no offset.
    return s;
}

// Counts by exact colour. A dashed outline is recorded as one line per dash, so several tests ask
// only whether the count is above zero.
std::size_t count_lines(const Recorder& r, Color32 c) {
    return std::size_t(std::count_if(r.lines.begin(), r.lines.end(), [&](const Recorder::Line& l) { return l.col == c; }));
}

// ---- Selection decorations ----

TEST(SelectionDecorations, HandlesBendLineAndHotHandles) {
    struct Case {
        const char* name;
        std::optional<PtF> ctrl;
        HandleHit hovered;
        // Only zero or not zero is compared, so the 1 in the table does not stand for an exact
        // number of dashes.
        std::size_t bend_dashes;   // (150, 150, 150, 150) segments
        float end_radius;          // the end handle's radius
    } cases[] = {
        {"straight arrow", std::nullopt, HandleHit{}, 0, 5.5f},
        {"curved arrow", PtF{100, 20}, HandleHit{}, 1, 5.5f},
        {"end handle hovered: grows only", std::nullopt, HandleHit{3, 0}, 0, 7.0f},
        {"a region handle is no shape handle", std::nullopt, HandleHit{6, 3}, 0, 5.5f},
    };
    // Kind 3 reaches the arrow's end handle through HandleGroup. Kind 6 is past the limit of 5, so
    // the last case must leave each handle at its normal size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        // With the control point at (100, 20) the bend line runs from (100, 100) to the curve's
        // middle at (100, 60).
        const uint64_t id = (*s)->doc.push(ShapeKind::Arrow{{20, 100}, {180, 100}, c.ctrl}, red());
        (*s)->select_only(id);
        (*s)->hovered_handle = c.hovered;
        Recorder rec;
        selection_decorations(rec, **s, kIdentity, kAccent);
        // More than four segments shows that the frame is really dashed and not four plain sides.
        EXPECT_GT(count_lines(rec, {190, 190, 190, 190}), 4u);  // dashed bounds
        EXPECT_EQ(count_lines(rec, {150, 150, 150, 150}) > 0, c.bend_dashes > 0);
        // A straight arrow has this handle too, so one diamond is expected in each case.
        EXPECT_EQ(rec.convex.size(), 1u);  // the curve handle, a diamond
        // Start and end handles: shadow, accent disc, white ring each.
        std::vector<Recorder::Circle> discs;
        // Shadows are black, so filtering by the accent leaves one disc per point handle.
        for (const auto& d : rec.circles)
            if (d.col == kAccent) discs.push_back(d);
        ASSERT_EQ(discs.size(), 2u);
        // The start handle is not hovered in these cases and keeps its normal radius.
        EXPECT_EQ(discs[0].radius, 5.5f);
        EXPECT_EQ(discs[1].c, (PtF{180, 100}));
        EXPECT_EQ(discs[1].radius, c.end_radius);
        // The curve handle is drawn as a polygon and adds no ring, so ring 1 belongs to the end
        // handle. It stays white when hot, because point handles do not invert.
        EXPECT_EQ(rec.rings[1].col, kWhite);
    }
}

TEST(SelectionDecorations, HotBoxHandleInverts) {
    auto s = session();
    // A rectangle offers eight handles in group 0, so here the index has to match as well as the
    // group.
    const uint64_t id = (*s)->doc.push(ShapeKind::Rect{{50, 50, 100, 60}}, red());
    (*s)->select_only(id);
    Recorder rec;
    (*s)->hovered_handle = HandleHit{0, 4};
    selection_decorations(rec, **s, kIdentity, kAccent);
    ASSERT_EQ(rec.rings.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const bool hot = i == 4;  // bottom-right
        EXPECT_EQ(rec.rings[i].col, hot ? kWhite : kAccent) << i;
        // The hot radius is 4.5 + 1.5 = 6.
        EXPECT_EQ(rec.rings[i].radius, hot ? 6.0f : 4.5f) << i;
    }
    // The corner of the rectangle: 50 + 100 across and 50 + 60 down.
    EXPECT_EQ(rec.rings[4].c, (PtF{150, 110}));
}

TEST(SelectionDecorations, TwoShapesGetDashedBoxesAndOneAccentBox) {
    auto s = session();
    const uint64_t a = (*s)->doc.push(ShapeKind::Rect{{10, 10, 20, 20}}, red(2));
    const uint64_t b = (*s)->doc.push(ShapeKind::Rect{{100, 50, 20, 20}}, red(2));
    (*s)->selection = {a, b, 999};  // a missing id is passed over
    Recorder rec;
    selection_decorations(rec, **s, kIdentity, kAccent);
    // Handles belong to a single selected shape; with two there must be none.
    EXPECT_TRUE(rec.rings.empty());
    // The dashed boxes are recorded as lines, so the accent frame around both shapes is the one
    // stroked rectangle.
    ASSERT_EQ(rec.rect_strokes.size(), 1u);
    EXPECT_EQ(rec.rect_strokes[0].s.color, kAccent);
    EXPECT_EQ(rec.rect_strokes[0].rounding, 3.f);
    // The expected box is computed from the two real ids, which shows that 999 adds nothing to the
    // union.
    const RectF u = *shapes::union_bounds((*s)->doc.shapes, {a, b}, *(*s)->fonts);
    // Four points of margin on each side move the corner by 4 and add 8 to the size.
    EXPECT_EQ(rec.rect_strokes[0].r, (RectF{u.x - 4, u.y - 4, u.w + 8, u.h + 8}));
}

TEST(SelectionDecorations, TextEditorHidesHandlesNotMarqueeOrGuides) {
    auto s = session();
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{20, 20}, "hi", 20}, red());
    (*s)->select_only(id);
    (*s)->begin_text_edit(id, false, (*s)->doc);
    (*s)->interaction.kind = Interaction::Kind::Marquee;
    (*s)->interaction.a = {10, 10};
    (*s)->interaction.b = {60, 40};
    (*s)->guides = {Guide{100, 50, 50, true}};  // both ends at one point
    // The editor, a marquee and a guide are active together, so one drawing shows which parts the
    // editor switches off.
    Recorder rec;
    selection_decorations(rec, **s, kIdentity, kAccent);
    EXPECT_TRUE(rec.rings.empty());
    EXPECT_EQ(count_lines(rec, {190, 190, 190, 190}), 0u);
    ASSERT_EQ(rec.fills.size(), 1u);
    // The marquee covers the drag from (10, 10) to (60, 40).
    EXPECT_EQ(rec.fills[0].r, (RectF{10, 10, 50, 30}));
    EXPECT_EQ(rec.fills[0].c, kAccent.scaled(0.12f));
    // The marquee's frame is recorded as a rectangle, so the guide is the one accent line.
    ASSERT_EQ(count_lines(rec, kAccent), 1u);
    // Both ends of the guide are at y = 50, and the 6 point overhang turns that into 44 to 56.
    EXPECT_EQ(rec.lines.back().a, (PtF{100, 44}));
    EXPECT_EQ(rec.lines.back().b, (PtF{100, 56}));
    // An end dot is drawn for each end even though they fall on the same point.
    EXPECT_EQ(rec.circles.size(), 2u);
}

// ---- Measure readout ----

TEST(MeasureReadout, Labels) {
    struct Case {
        PtF d;
        std::optional<float> scale;
        const char* label;
    } cases[] = {
        {{0, 0}, std::nullopt, "0 × 0 px · 0 px · 0°"},
        {{-40, 0}, 1.0f, "40 × 0 px · 40 px · 180°"},
        {{0, -12.97f}, 1.005f, "0 × 13 px · 13 px · 90°"},
        {{300, 0}, 1.5f, "300 × 0 px · 300 px · 0°\n200 × 0 · 200 at 150%"},
    };
    // The cases cover a zero distance, a negative offset whose length loses its sign while the
    // angle reads 180°, a scale of 1.005 that is too close to 1 for a second line, and 1.5, where
    // 300 / 1.5 gives the logical 200. An upward offset reads 90° although y grows downward.
    for (const Case& c : cases) EXPECT_EQ(measure_label(c.d, c.scale), c.label);
}

TEST(MeasureReadout, LegsTicksAndAFlippedLabel) {
    auto s = session();
    (*s)->tool = Tool::Measure;
    struct Case {
        PtF a, b;
        bool legs;
        bool flipped;
    } cases[] = {
        {{10, 10}, {110, 10}, false, false},     // horizontal: no legs, vertical ticks
        {{10, 10}, {10, 10}, false, false},      // zero length: ticks (0, ±6)
        {{10, 10}, {390, 290}, true, true},      // near the corner: the label goes up and left
    };
    for (const Case& c : cases) {
        (*s)->measure_line = std::pair{c.a, c.b};
        // A new recorder for each case, because the counts below are totals.
        Recorder rec;
        measure_readout(rec, **s, kIdentity, kAccent, {400, 300});
        // The legs have a colour of their own, so their presence can be read from it; they need an
        // offset of at least one pixel in both directions.
        EXPECT_EQ(count_lines(rec, {170, 170, 170, 170}) > 0, c.legs);
        // The line and two ticks, each twice (dark under accent).
        ASSERT_EQ(count_lines(rec, kAccent), 3u);
        if (c.a.y == c.b.y) {
            // The accent tick at the line's end is painted last, so it is the final recorded line.
            const auto& tick = rec.lines[rec.lines.size() - 1];
            EXPECT_FLOAT_EQ(tick.a.x, tick.b.x);
            // Six points on each side of the end. The zero length case gets the same upright tick
            // from the fallback direction.
            EXPECT_FLOAT_EQ(std::fabs(tick.b.y - tick.a.y), 12);
        }
        // The label's background is the one fill of the readout.
        ASSERT_EQ(rec.fills.size(), 1u);
        const RectF box = rec.fills[0].r;
        // With the end at (390, 290) the label would start at (402, 302), already past the limits
        // of 396 and 296, so both axes flip whatever the text's width is.
        EXPECT_EQ(box.x < c.b.x, c.flipped);
        EXPECT_EQ(box.y < c.b.y, c.flipped);
        if (!c.flipped) {
            EXPECT_EQ((PtF{box.x, box.y}), (PtF{c.b.x + 12, c.b.y + 12}));
        }
    }
}

// ---- Text editor visuals ----

TEST(TextEditorVisuals, HighlightUnderlineCaretAndHalo) {
    struct Case {
        const char* name;
        ShapeKind kind;
        Style style;
        // Byte offsets into the text. The first case selects from 1 to 4 in "ab\ncd", that is b,
        // the line break and c.
        std::size_t anchor, caret;
        std::string preedit;
        float f;                 // points per document pixel
        std::size_t highlights;  // highlight rectangles
        bool underline;
        float caret_width;
        Color32 halo;
    };
    const Style dark_text{{20, 20, 20, 255}, 2, std::nullopt, false};
    const Style light_text{{250, 250, 250, 255}, 2, std::nullopt, false};
    const Case cases[] = {
        {"selection over a line break", ShapeKind::Text{{10, 10}, "ab\ncd", 20}, dark_text, 1, 4, "", 1, 2, false, 1.5f, {170, 170, 170, 170}},
        {"composing underlines", ShapeKind::Text{{10, 10}, "ab", 20}, dark_text, 2, 2, "xy", 1, 0, true, 1.5f, {170, 170, 170, 170}},
        {"large zoom: caret 3 wide, light caret dark halo", ShapeKind::Text{{10, 10}, "ab", 20}, light_text, 2, 2, "", 8, 0, false, 3.0f, {0, 0, 0, 140}},
        {"white text on a dark callout", ShapeKind::Callout{{10, 10, 200, 80}, {0, 0}, "hi", 20},
         Style{{255, 255, 255, 255}, 2, annotate::Color{30, 30, 30, 255}, false}, 2, 2, "", 1, 0, false, 1.5f, {0, 0, 0, 140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        // Caret, anchor and preedit are set after begin_text_edit, because the text_edit they
        // belong to must exist first.
        const uint64_t id = (*s)->doc.push(c.kind, c.style);
        (*s)->begin_text_edit(id, false, (*s)->doc);
        (*s)->text_edit->anchor = c.anchor;
        (*s)->text_edit->caret = c.caret;
        (*s)->text_edit->preedit = c.preedit;
        Recorder rec;
        // Only f changes between the cases; it stands for the zoom and drives the caret's width.
        text_editor_visuals(rec, **s, DocView{{0, 0}, c.f}, kAccent);
        std::vector<RectF> highlights;
        // Selects highlights by their colour, so another fill would not be counted by mistake.
        for (const auto& f : rec.fills)
            if (f.c == kAccent.scaled(0.35f)) highlights.push_back(f.r);
        EXPECT_EQ(highlights.size(), c.highlights);
        if (c.highlights == 2) {
            // The first line's highlight runs 0.3 × size past its last character.
            const float b_end = 10 + (*s)->fonts->text_width("ab", 20, false);
            // 0.3 × 20 = 6 for the selected line break.
            EXPECT_FLOAT_EQ(highlights[0].x + highlights[0].w, b_end + 6);
        }
        // Neither the caret nor its halo uses the accent here, so an accent line can only be the
        // composition's underline.
        EXPECT_EQ(count_lines(rec, kAccent) == 1, c.underline);
        ASSERT_GE(rec.lines.size(), 2u);  // the caret: halo, then the caret
        const auto& halo = rec.lines[rec.lines.size() - 2];
        const auto& caret = rec.lines.back();
        // Size 20 at f = 1 gives 20 / 14 = 1.43, raised to the lower limit of 1.5; at f = 8 the
        // result of 11.4 is cut to 3.
        EXPECT_FLOAT_EQ(caret.width, c.caret_width);
        EXPECT_FLOAT_EQ(halo.width, c.caret_width + 2);
        // The halo is light behind dark text and dark behind light text. The callout's caret
        // colour comes from its dark fill, not from its style colour.
        EXPECT_EQ(halo.col, c.halo);
    }
}

TEST(TextEditorVisuals, CaretBlinksOffAfterHalfASecond) {
    auto s = session();
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{10, 10}, "ab", 20}, red());
    (*s)->begin_text_edit(id, false, (*s)->doc);
    // Moves the fake clock past the first half second, into the part of the blink where the caret
    // is off.
    s->ports.advance(std::chrono::milliseconds(600));
    // Opening the editor may already have asked for repaints, so only the difference is checked.
    const int before = s->ports.repaints;
    Recorder rec;
    text_editor_visuals(rec, **s, kIdentity, kAccent);
    // Neither halo nor caret is painted, and without a preedit there is no underline.
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_EQ(s->ports.repaints, before + 1);  // the next blink is asked for even while hidden
}

// ---- Document layer ----

TEST(DocumentLayer, WhichShapesAreDrawnLive) {
    struct Case {
        const char* name;
        bool current;
        bool hidden;
        bool edited;
        bool recoloured;
        bool live;
    } cases[] = {
        {"shown by the picture", true, false, false, false, false},
        {"picture not current", false, false, false, false, true},
        {"drawn live while moved", true, true, false, false, true},
        {"changed since the picture", true, false, false, true, true},
        {"being edited", false, false, true, false, false},
    };
    // Each case changes one condition that document_shapes tests before it draws a shape itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        const uint64_t id = (*s)->doc.push(ShapeKind::Text{{10, 10}, "hello", 20}, red());
        (*s)->rendered_doc = (*s)->doc;
        (*s)->rendered_tiles = std::vector<TileTexture>{{42, {0, 0, 400, 300}}};
        (*s)->rendered_current = c.current;
        // Changed after rendered_doc was copied, so the two documents differ in style and the
        // picture no longer counts as showing this shape.
        if (c.recoloured) (*s)->doc.shapes[0].style.color = {0, 0, 255, 255};
        if (c.edited) (*s)->begin_text_edit(id, false, (*s)->doc);
        (*s)->hidden_ids.clear();
        if (c.hidden) (*s)->hidden_ids = {id};
        Recorder rec;
        // Each upload would return texture 1, so texture 42 can only be the rendered picture.
        // Nothing is freed for real.
        TextureCache cache([](const Rgba&) { return uint64_t(1); }, [](uint64_t) {});
        live(rec, **s, LiveFrame{}, cache);
        ASSERT_FALSE(rec.images.empty());
        EXPECT_EQ(rec.images[0].texture, 42u);  // the rendered picture first
        // A shape drawn live sends its text to the canvas, while a picture or a sprite arrives as
        // an image; the recorded text therefore shows which route was taken.
        const bool drawn = std::any_of(rec.texts.begin(), rec.texts.end(), [](const auto& t) { return t.s == "hello"; });
        EXPECT_EQ(drawn, c.live);
    }
}

TEST(DocumentLayer, SpritesStandInForTheirShapes) {
    auto s = session();
    const uint64_t id = (*s)->doc.push(ShapeKind::Text{{10, 10}, "moved", 20}, red());
    // The sprites are given this shape's kind and style, so only the id can make one of them fail
    // to match.
    const Shape& sh = (*s)->doc.shapes[0];
    (*s)->pending_sprites = {TextSprite{0, id, sh.kind, sh.style, {}}, TextSprite{77, id, sh.kind, sh.style, {8, 9, 60, 25}}};
    (*s)->pending_sprites[0].id = 999;  // another shape's
    Recorder rec;
    TextureCache cache([](const Rgba&) { return uint64_t(1); }, [](uint64_t) {});
    live(rec, **s, LiveFrame{}, cache);
    // The sprite with id 999 has to be passed over although it comes first in the list and agrees
    // in everything else.
    ASSERT_EQ(rec.images.size(), 1u);
    EXPECT_EQ(rec.images[0].texture, 77u);
    // The region starts at the origin at scale 1, so the sprite's document rectangle comes out
    // unchanged.
    EXPECT_EQ(rec.images[0].r, (RectF{8, 9, 60, 25}));
    // A matching sprite replaces live drawing; a recorded text would mean that the shape was
    // painted twice.
    EXPECT_TRUE(rec.texts.empty());
}

TEST(DocumentLayer, SpotlightDimsTheRegionAroundItsRectangle) {
    Recorder rec;
    // Cut to the region, the lit part is x 60 to 100 and y 0 to 30. That leaves a strip of 100 ×
    // 70 below and one of 60 × 30 to the left; the other two are empty.
    spotlight_dim(rec, {0, 0, 100, 100}, {60, -20, 80, 50}, 0.5f);  // reaches outside the region
    double area = 0;
    for (const auto& f : rec.fills) {
        // 0.5 × 255 is 127.5 and is truncated.
        EXPECT_EQ(f.c, (Color32{0, 0, 0, 127}));
        EXPECT_GE(f.r.x, 0);
        EXPECT_LE(f.r.x + f.r.w, 100);
        area += double(f.r.w) * f.r.h;
    }
    // 7000 + 1800 = 8800 is the region less its lit part. Overlapping strips would make the sum
    // larger.
    EXPECT_DOUBLE_EQ(area, 100.0 * 100 - 40 * 30);
}

TEST(DocumentLayer, DrawingPreviews) {
    struct Case {
        const char* name;
        Tool tool;
        PtF a, b;
        // Shift differing from the box setting gives the highlighter box, which is why both
        // combinations appear in the table.
        bool shift;
        bool box_setting;
        std::size_t fills;       // filled rectangles
        std::size_t dash_lines;  // white dashes
        float dash_height;       // the dashed frame's height (0: not checked)
    } cases[] = {
        {"highlighter box smaller than 2 x 2", Tool::Highlighter, {10, 10}, {11, 30}, true, false, 0, 0, 0},
        {"highlighter box", Tool::Highlighter, {10, 10}, {40, 30}, true, false, 1, 0, 0},
        {"box setting, no Shift", Tool::Highlighter, {10, 10}, {40, 30}, false, true, 1, 0, 0},
        {"text box of 1 pixel height", Tool::Text, {10, 10}, {200, 11}, false, false, 0, 1, 25},
        {"magnifier source", Tool::Magnifier, {10, 10}, {60, 40}, false, false, 0, 1, 30},
        {"redact box", Tool::Redact, {10, 10}, {60, 40}, false, false, 1, 0, 0},
    };
    // The first case is 1 wide and 20 high: one side under 2 is enough to draw nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        (*s)->font_size = 20;
        (*s)->highlighter_box = c.box_setting;
        (*s)->interaction.kind = Interaction::Kind::DrawShape;
        (*s)->interaction.tool = c.tool;
        (*s)->interaction.a = c.a;
        (*s)->interaction.b = c.b;
        Recorder rec;
        // None of these shapes carries a picture, so no texture cache is passed.
        drawing_preview(rec, **s, kIdentity, {0, 0, 400, 300}, c.shift, nullptr);
        EXPECT_EQ(rec.fills.size(), c.fills);
        EXPECT_EQ(count_lines(rec, kWhite) > 0, c.dash_lines > 0);
        if (c.dash_height > 0) {
            // The frame's height is read from the lowest point of its dashes, measured from the
            // top of the drag. The text frame is 1.25 × 20 = 25 high although the drag covers only
            // 1.
            float bottom = 0;
            for (const auto& l : rec.lines) bottom = std::max({bottom, l.a.y, l.b.y});
            EXPECT_FLOAT_EQ(bottom - c.a.y, c.dash_height);
        }
    }
}

TEST(DocumentLayer, MagnifierPlacementAndToolBoxes) {
    auto s = session();
    (*s)->tool = Tool::Magnifier;
    (*s)->magnifier_source = RectF{10, 10, 10, 300};
    (*s)->magnifier_hover = PtF{200, 150};
    LiveFrame fr;
    auto& scan = tools::states(**s).scan.emplace();
    scan.report = ScanReport{};
    // The first code has no width and must be skipped; the second is the one to be outlined.
    scan.report->codes = {codes::ScannedCode{"a", "QR", PxRect{5, 5, 0, 20}}, codes::ScannedCode{"b", "QR", PxRect{50, 50, 20, 20}}};
    Recorder rec;
    TextureCache cache([](const Rgba&) { return uint64_t(1); }, [](uint64_t) {});
    live(rec, **s, fr, cache);
    ASSERT_EQ(rec.ellipses.size(), 1u);
    EXPECT_EQ(rec.ellipses[0], (PtF{24, 24}));  // a 48 x 400 round lens fills the circle of its short side
    std::size_t outlined = 0;
    // Rounding 3 with width 2 picks out the code outlines; the region's outline has square corners
    // and a width of 1.5.
    for (const auto& st : rec.rect_strokes)
        if (st.rounding == 3 && st.s.width == 2.0f) {
            ++outlined;
            // The code at 50 with size 20, grown by 3 on each side.
            EXPECT_EQ(st.r, (RectF{47, 47, 26, 26}));
        }
    EXPECT_EQ(outlined, 1u);  // the zero-width code is not outlined
}

// The placement preview is the lens the click places: for each dragged source the preview's
// circle is where the rendered lens draws its white ring, and nothing of the lens lies beyond.
TEST(DocumentLayer, MagnifierPreviewIsTheLensThatIsPlaced) {
    struct Case {
        const char* name;
        PtF from, to;
    } cases[] = {
        {"wide source", {20, 40}, {148, 66}},   // 128 x 26: a 256 x 52 dest
        {"tall source", {20, 20}, {30, 140}},   // 10 x 120: a 48 x 240 dest
        {"square source", {20, 20}, {50, 50}},  // 30 x 30: a 60 x 60 dest
    };
    const PtF at{200, 150};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        Overlay& ov = **s;
        // This test goes through keys, drags and clicks, so the source and hover come from the
        // session's own handling instead of being set by hand.
        s->key(Key::M);
        s->drag(c.from.x, c.from.y, c.to.x, c.to.y, Mods{.alt = true});
        ASSERT_TRUE(ov.magnifier_source);
        s->move(at.x, at.y, {}, false);
        Recorder rec;
        LiveFrame fr;
        TextureCache cache([](const Rgba&) { return uint64_t(1); }, [](uint64_t) {});
        live(rec, ov, fr, cache);
        ASSERT_EQ(rec.ellipses.size(), 1u);
        // Kept from the frame before the click, to be compared with the lens after it has been
        // placed.
        const PtF radii = rec.ellipses[0];

        s->click(at.x, at.y);
        ASSERT_TRUE(ov.doc.shapes.back().kind.is<ShapeKind::Magnifier>());
        // A flat grey ground also looks the same when magnified, so a change in the rendered
        // picture comes from what the lens draws around its content.
        Rgba base = Rgba::new_(400, 300);
        for (uint32_t y = 0; y < 300; ++y)
            for (uint32_t x = 0; x < 400; ++x) base.set_pixel(x, y, {60, 60, 60, 255});
        const Rgba drawn = annotate::render(base, ov.doc, *ov.fonts);
        const auto white = [&](float x, float y) {
            const auto p = drawn.pixel(uint32_t(std::floor(x)), uint32_t(std::floor(y)));
            return p[0] > 200 && p[1] > 200 && p[2] > 200;
        };
        // A point outside the picture has no pixel to read and counts as untouched.
        const auto untouched = [&](float x, float y) {
            if (x < 0 || y < 0 || x >= 400 || y >= 300) return true;
            const auto p = drawn.pixel(uint32_t(std::floor(x)), uint32_t(std::floor(y)));
            return p[0] == 60 && p[1] == 60 && p[2] == 60;
        };
        // Half a pixel inside the preview's edge falls on the white ring if both radii agree. For
        // the wide source that is 26, half of the dest's shorter side of 52.
        EXPECT_TRUE(white(at.x + radii.x - 0.5f, at.y)) << "right, radius " << radii.x;
        EXPECT_TRUE(white(at.x - radii.x + 0.5f, at.y)) << "left";
        EXPECT_TRUE(white(at.x, at.y + radii.y - 0.5f)) << "bottom, radius " << radii.y;
        EXPECT_TRUE(white(at.x, at.y - radii.y + 0.5f)) << "top";
        // Four pixels beyond the edge must still be plain ground. For wide and tall sources this
        // rules out a lens stretched over its whole dest.
        EXPECT_TRUE(untouched(at.x + radii.x + 4, at.y) && untouched(at.x, at.y + radii.y + 4)) << "the lens reaches past the preview";
    }
}

// ---- Live shapes and the texture cache ----

TEST(LiveShapes, TextPillFamilyAndCalloutTail) {
    Recorder pill;
    shape(pill, View{}, Shape{1, ShapeKind::Text{{100, 50}, "ab", 20, annotate::Color{0, 0, 0, 255}, true}, red()});
    ASSERT_EQ(pill.fills.size(), 1u);
    // Inner size max(0.6 × 20, text) × max(20, text); padding (8, 4); radius min(h / 2, 14).
    const PtF laid = pill.text_size("ab", 20, Family::Semibold, 0);
    // With padding (8, 4) the corner (100, 50) moves to (92, 46), and the height is 20 + 8 = 28,
    // which limits the radius to 14.
    EXPECT_EQ(pill.fills[0].r, (RectF{92, 46, std::max(12.f, laid.x) + 16, 28}));
    EXPECT_EQ(pill.fills[0].rounding, 14.f);
    ASSERT_EQ(pill.texts.size(), 1u);
    EXPECT_EQ(pill.texts[0].family, Family::Semibold);
    // The padding widens the pill only; the text stays at the shape's own position.
    EXPECT_EQ(pill.texts[0].c, (PtF{100, 50}));

    Recorder wrapped;
    shape(wrapped, View{{0, 0}, 0.5f}, Shape{1, ShapeKind::Text{{0, 0}, "x", 20, std::nullopt, false, 300.f}, red()});
    // Wrap width and font size both follow the view's factor of 0.5, so lines break at the same
    // words at each zoom.
    EXPECT_EQ(wrapped.texts[0].wrap, 150.f);
    EXPECT_EQ(wrapped.texts[0].size, 10.f);

    // A tail point below the box needs a triangle to reach it; one at (50, 30) lies inside the 200
    // × 80 box and gets none.
    for (auto [tail, triangles] : {std::pair{PtF{50, 200}, 1u}, std::pair{PtF{50, 30}, 0u}}) {
        Recorder callout;
        shape(callout, View{}, Shape{1, ShapeKind::Callout{{0, 0, 200, 80}, tail, "hi", 20}, red()});
        EXPECT_EQ(callout.triangles.size(), triangles) << tail.y;
    }
}

TEST(LiveShapes, OneCursorTexturePerPicture) {
    std::vector<uint64_t> freed;
    uint64_t uploads = 0;
    // The running count serves as the texture id, so each upload can be told from the others.
    TextureCache cache([&](const Rgba&) { return ++uploads; }, [&](uint64_t t) { freed.push_back(t); });
    {
        const annotate::CursorImage pic = annotate::shared_image(Rgba::new_(4, 4));
        const annotate::CursorImage copy = annotate::shared_image(Rgba::new_(4, 4));  // equal pixels, own allocation
        Recorder rec;
        // The list holds copies of the shared pictures, not new pixels, so drawing pic twice
        // refers to one allocation.
        for (const auto& img : {pic, pic, copy})
            shape(rec, View{}, Shape{1, ShapeKind::Cursor{{0, 0, 8, 8}, img}, red()}, &cache);
        // One upload for pic, drawn twice, and one for copy: pictures are told apart by
        // allocation, not by comparing pixels.
        EXPECT_EQ(uploads, 2u);
        ASSERT_EQ(rec.images.size(), 3u);
        EXPECT_EQ(rec.images[0].texture, rec.images[1].texture);
        EXPECT_NE(rec.images[0].texture, rec.images[2].texture);
        cache.purge();
        EXPECT_TRUE(freed.empty());  // still shown
    }
    // The inner block has ended and with it the last owners of both pictures, so this purge can
    // free their textures.
    cache.purge();
    EXPECT_EQ(freed.size(), 2u);
    EXPECT_EQ(cache.size(), 0u);
}

// ---- The frame ----

TEST(LiveLayer, BackdropFrozenScreensAndEditorCanvas) {
    struct Case {
        const char* name;
        bool editor;
        float zoom;
        // Empty when no fill is expected under the frozen screens.
        std::optional<Color32> backdrop;
        bool frozen;
    } cases[] = {
        {"identity view", false, 1, std::nullopt, true},
        {"zoomed", false, 2, Color32{16, 16, 18, 255}, true},
        {"editor window", true, 1, Color32{1, 2, 3, 255}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session();
        (*s)->in_editor_window = c.editor;
        (*s)->view_scale = c.zoom;
        LiveFrame fr;
        fr.window_bg = {1, 2, 3, 255};
        // A single tile as large as the desktop, with an id of its own so that it can be found
        // among the images.
        fr.frozen_tiles = {{5, {0, 0, 400, 300}}};
        Recorder rec;
        TextureCache cache([](const Rgba&) { return uint64_t(1); }, [](uint64_t) {});
        live(rec, **s, fr, cache);
        // The backdrop measures 400 × 300 in the zoomed case too, because it covers the screen and
        // is not scaled by the view.
        const bool filled_first = !rec.fills.empty() && rec.fills[0].r == RectF{0, 0, 400, 300};
        EXPECT_EQ(filled_first && c.backdrop, c.backdrop.has_value());
        if (c.backdrop) {
            EXPECT_EQ(rec.fills[0].c, *c.backdrop);
        }
        // The editor window must leave out the frozen screens even though the frame supplies them.
        EXPECT_EQ(!rec.images.empty() && rec.images[0].texture == 5, c.frozen);
        // Each clip that live pushes has to be popped again; one left over would cut off whatever
        // is painted after this layer.
        EXPECT_EQ(rec.clip_depth, 0);
    }
}

}  // namespace
}  // namespace qm::overlay::paint
