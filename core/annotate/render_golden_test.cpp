// Golden images of every drawn shape kind, rendered with the pinned Noto Sans faces onto a small
// checkered base. QM_UPDATE_GOLDENS=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"
#include "core/image/codec.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;
using test::checker;
using test::pinned_fonts;

// Renders small named scenes and compares them pixel for pixel with stored PNG files. cases()
// supplies the scenes, and the test turns each into a 96 x 64 document, renders it, then either
// writes the result to this directory or compares it with the file there. The directory lies in
// the source tree, so an update changes the stored goldens themselves. When comparing, the four
// quarters are also rendered as patches and checked against the fresh render, not against the
// golden.
std::filesystem::path golden_dir() { return qm::testing::source_dir() / "core/annotate/testdata/render"; }

// A tiny picture with a different colour in every pixel, so a flipped or shifted drawing shows up.
// The last column has alpha 128, which brings blending with the base into the cursor and image
// goldens.
Rgba picture() {
    Rgba p = Rgba::new_(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            p.set_pixel(x, y, {uint8_t(x * 80), uint8_t(y * 80), 200, uint8_t(x == 3 ? 128 : 255)});
    return p;
}

// The name serves as both the trace label and the file name without its extension, so it must be
// unique, and renaming a case means renaming its golden.
struct Case {
    const char* name;
    std::vector<Shape> shapes;
};

// The fixed id 1 may repeat within a case because the test hands only kind and style to the
// document.
Shape shape(K kind, Style style) { return Shape{1, std::move(kind), style}; }

// List order is part of what is tested. The blur and the redaction come after the shape they
// overlap, so they must hide it; the blur ends at x = 44 while its rectangle runs to 50, leaving a
// sharp strip beside the smeared part. The cursor picture appears at its own 4 x 4 size and
// enlarged four times, and the image starts at x = 20.5 to cover a fractional position.
std::vector<Case> cases() {
    const Style red{{220, 30, 30, 255}, 4, std::nullopt, true};
    const Style blue_fill{{20, 60, 200, 255}, 3, Color{255, 220, 0, 200}, true};
    const Style thin{{10, 120, 40, 255}, 2, std::nullopt, false};
    return {
        {"arrow", {shape(K::Arrow{{8, 52}, {88, 12}}, red),
                   shape(K::Arrow{{8, 12}, {60, 30}, PtF{30, 0}, true, ArrowHead::Triangle}, thin),
                   shape(K::Arrow{{50, 58}, {90, 44}, std::nullopt, false, ArrowHead::Open}, thin)}},
        {"line", {shape(K::Line{{6, 10}, {90, 54}}, red), shape(K::Line{{6, 54}, {90, 30}}, thin)}},
        {"rect", {shape(K::Rect{{8, 8, 36, 24}, 0}, red), shape(K::Rect{{52, 20, 36, 36}, 10}, blue_fill)}},
        {"ellipse", {shape(K::Ellipse{{8, 8, 50, 30}}, red), shape(K::Ellipse{{40, 24, 50, 34}}, blue_fill)}},
        {"pen", {shape(K::Pen{{{8, 40}, {20, 10}, {35, 50}, {50, 12}, {70, 44}, {88, 20}}}, red),
                 shape(K::Pen{{{80, 56}}}, thin)}},
        {"highlighter", {shape(K::Highlighter{{{6, 30}, {40, 34}, {90, 28}}}, Style{{255, 230, 0, 255}, 14, std::nullopt, true})}},
        {"highlight_box", {shape(K::HighlightBox{{10, 14, 70, 20}}, Style{{0, 200, 255, 255}, 0, std::nullopt, false})}},
        {"text", {shape(K::Text{{4, 4}, "Hi Ag", 20}, red),
                  shape(K::Text{{4, 34}, "Bold box", 14, Color{30, 30, 30, 255}, true}, Style{{255, 255, 255, 255}, 0, std::nullopt, true})}},
        {"step", {shape(K::Step{{24, 32}, 7, 18}, red), shape(K::Step{{70, 32}, 12, 14}, Style{{255, 255, 255, 255}, 2, std::nullopt, false})}},
        {"magnifier", {shape(K::Rect{{4, 4, 10, 10}, 0}, thin),
                       shape(K::Magnifier{{0, 0, 16, 16}, {40, 8, 48, 48}, true}, Style{{0, 0, 0, 255}, 2, std::nullopt, true})}},
        {"callout", {shape(K::Callout{{6, 6, 70, 34}, {88, 58}, "Look here", 11}, Style{{30, 90, 200, 255}, 2, std::nullopt, true})}},
        {"spotlight", {shape(K::Spotlight{{20, 14, 40, 30}, 0.6f}, thin)}},
        {"blur", {shape(K::Rect{{10, 10, 40, 30}, 0}, red), shape(K::Blur{{4, 4, 40, 40}, 6}, thin)}},
        {"pixelate", {shape(K::Pixelate{{20, 8, 60, 44}, 6}, thin)}},
        {"redact", {shape(K::Text{{4, 20}, "Hidden", 16}, red), shape(K::Redact{{30, 14, 40, 30}}, Style{{20, 20, 40, 255}, 0, std::nullopt, false})}},
        {"cursor", {shape(K::Cursor{{4, 4, 4, 4}, shared_image(picture())}, thin),
                    shape(K::Cursor{{40, 20, 16, 16}, shared_image(picture())}, thin)}},
        {"image", {shape(K::Image{{20.5f, 10, 60, 40}, shared_image(picture())}, thin)}},
    };
}

TEST(RenderGolden, EveryKindMatchesItsGolden) {
    // Only the variable's presence counts: even QM_UPDATE_GOLDENS=0 rewrites the files.
    const bool update = std::getenv("QM_UPDATE_GOLDENS") != nullptr;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Doc doc;
        doc.base_width = 96;
        doc.base_height = 64;
        // Shapes are pushed in case order, which decides what a region covers.
        for (const Shape& s : c.shapes) doc.push(s.kind, s.style);
        const Rgba out = render(checker(96, 64), doc, pinned_fonts());
        const auto path = golden_dir() / (std::string(c.name) + ".png");
        if (update) {
            // PNG is lossless, so a saved render can be compared exactly later.
            ASSERT_TRUE(image::save_file(out, path, ImageFormat::Png, 90).ok());
            // An update run skips the patch checks too, so run the test again without the variable
            // afterwards.
            continue;
        }
        auto golden = image::load_file(path);
        // A golden that cannot be loaded ends the whole test, leaving later cases unchecked,
        // whereas a pixel difference below is recorded and the loop goes on.
        ASSERT_TRUE(golden.ok()) << golden.error().to_string();
        EXPECT_TRUE(*golden == out) << "rendered image differs from " << path;
        // The patch renders of each quarter agree with the full render.
        for (PxRect q : {PxRect{0, 0, 48, 32}, PxRect{48, 0, 48, 32}, PxRect{0, 32, 48, 32}, PxRect{48, 32, 48, 32}})
            EXPECT_TRUE(render_rect(apply_regions(checker(96, 64), doc), doc, pinned_fonts(), q) == out.crop(q));
    }
}

}  // namespace
}  // namespace qm::annotate
