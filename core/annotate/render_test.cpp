// Tests of the rendering pipeline: the order of region effects, spotlights and shapes, the
// covering rule, the exact colours of dimming, highlighting, shadows and labels, patch renders
// against the full render, sprites, and tall images beyond the rasteriser's tile size.
#include <gtest/gtest.h>

#include <random>

#include "core/annotate/draw.hpp"
#include "core/annotate/render.hpp"
#include "core/annotate/render_test_util.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;
using test::checker;
using test::pinned_fonts;
using test::solid;
using Px = Rgba::Pixel;

const Style kPlain{{0, 0, 0, 255}, 0, std::nullopt, false};

Style colour(Color c, float width = 2, bool shadow = false, std::optional<Color> fill = std::nullopt) {
    return Style{c, width, fill, shadow};
}

Doc doc_of(uint32_t w, uint32_t h, std::vector<std::pair<K, Style>> shapes) {
    Doc d;
    d.base_width = w;
    d.base_height = h;
    for (auto& [k, s] : shapes) d.push(std::move(k), s);
    return d;
}

// Every pixel of `img` in `r` for which `pred` holds.
template <class P>
int count_pixels(const Rgba& img, PxRect r, P pred) {
    int n = 0;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) n += pred(img.pixel(uint32_t(x), uint32_t(y))) ? 1 : 0;
    return n;
}

TEST(Render, EmptyDocumentCopiesTheBase) {
    const Rgba base = checker(40, 30);
    EXPECT_EQ(render(base, doc_of(40, 30, {}), pinned_fonts()), base);
    EXPECT_EQ(render(Rgba(), doc_of(0, 0, {{K::Rect{{0, 0, 5, 5}}, colour({255, 0, 0, 255})}}), pinned_fonts()), Rgba());
}

TEST(Render, SpotlightsDimTheOutsideOnceWithTheStrongestDim) {
    const Doc d = doc_of(60, 40, {{K::Spotlight{{5, 5, 20, 20}, 0.4f}, kPlain},
                                  {K::Spotlight{{15, 10, 30, 20}, 0.6f}, kPlain}});
    const Rgba out = render(solid(60, 40, {255, 255, 255, 255}), d, pinned_fonts());
    EXPECT_EQ(out.pixel(55, 35), (Px{102, 102, 102, 255}));  // 255 under black at alpha 153
    EXPECT_EQ(out.pixel(12, 12), (Px{255, 255, 255, 255}));  // inside the first hole
    EXPECT_EQ(out.pixel(30, 20), (Px{255, 255, 255, 255}));  // inside the second, where they overlap
    EXPECT_EQ(out.pixel(20, 15), (Px{255, 255, 255, 255}));

    // A dim of 0 and a spotlight thinner than a pixel change nothing.
    const Rgba base = checker(60, 40);
    EXPECT_EQ(render(base, doc_of(60, 40, {{K::Spotlight{{5, 5, 20, 20}, 0}, kPlain}}), pinned_fonts()), base);
    EXPECT_EQ(render(base, doc_of(60, 40, {{K::Spotlight{{5, 5, 0.5f, 20}, 1}, kPlain}}), pinned_fonts()), base);
}

TEST(Render, HighlighterAndHighlightBoxPaintAtFortyPercent) {
    const Doc d = doc_of(60, 40, {{K::Highlighter{{{5, 20}, {55, 20}}}, colour({0, 0, 255, 255}, 12)},
                                  {K::HighlightBox{{10, 32, 20, 6}}, colour({255, 0, 0, 255})}});
    const Rgba out = render(Rgba::new_(60, 40), d, pinned_fonts());
    EXPECT_EQ(out.pixel(30, 20)[3], 102);
    EXPECT_EQ(out.pixel(30, 20)[2], 255);
    EXPECT_EQ(out.pixel(20, 35), (Px{255, 0, 0, 102}));
    // Alpha 0 paints nothing.
    const Doc none = doc_of(60, 40, {{K::Highlighter{{{5, 20}, {55, 20}}}, colour({0, 0, 255, 0}, 12)}});
    EXPECT_EQ(render(checker(60, 40), none, pinned_fonts()), checker(60, 40));
}

TEST(Render, ShadowsAreTranslucentBlackBelowTheShape) {
    // A filled rect without outline: the shadow of the fill (1 px down), the fill, no outline.
    const Doc d = doc_of(40, 40, {{K::Rect{{10, 10, 20, 20}}, colour({0, 200, 0, 255}, 0, true, Color{0, 200, 0, 255})}});
    const Rgba out = render(Rgba::new_(40, 40), d, pinned_fonts());
    EXPECT_EQ(out.pixel(20, 30), (Px{0, 0, 0, 96}));
    EXPECT_EQ(out.pixel(20, 20), (Px{0, 200, 0, 255}));
    EXPECT_EQ(out.pixel(20, 31), (Px{0, 0, 0, 0}));
    // Without a fill and with width 0 nothing is drawn at all.
    const Doc empty = doc_of(40, 40, {{K::Rect{{10, 10, 20, 20}}, colour({0, 200, 0, 255}, 0, true)}});
    EXPECT_EQ(render(Rgba::new_(40, 40), empty, pinned_fonts()), Rgba::new_(40, 40));
}

TEST(Render, StepBadgeIsOpaqueWithAContrastingLabel) {
    const auto label_pixels = [](const Rgba& img, Px want) {
        return count_pixels(img, PxRect{20, 20, 40, 40}, [&](Px p) { return p == want; });
    };
    const Doc white = doc_of(80, 80, {{K::Step{{40, 40}, 7, 20}, colour({255, 255, 255, 128})}});
    const Rgba w = render(solid(80, 80, {0, 0, 0, 255}), white, pinned_fonts());
    EXPECT_GT(label_pixels(w, {20, 20, 22, 255}), 10);
    EXPECT_EQ(w.pixel(40, 24), (Px{255, 255, 255, 255}));  // inside the badge, above the digit: opaque white
    const Doc blue = doc_of(80, 80, {{K::Step{{40, 40}, 7, 20}, colour({0, 0, 120, 255})}});
    const Rgba b = render(solid(80, 80, {0, 0, 0, 255}), blue, pinned_fonts());
    EXPECT_GT(label_pixels(b, {255, 255, 255, 255}), 10);
    // The ring, white at alpha 235, lies over the badge's rim.
    const Rgba red = render(solid(80, 80, {0, 0, 0, 255}), doc_of(80, 80, {{K::Step{{40, 40}, 7, 20}, colour({255, 0, 0, 255})}}),
                            pinned_fonts());
    EXPECT_EQ(red.pixel(40, 21), (Px{255, 235, 235, 255}));
}

TEST(Render, TextShadowContrastsWithTheText) {
    auto render_text = [](Color c) {
        return render(Rgba::new_(200, 80), doc_of(200, 80, {{K::Text{{4, 4}, "Shadow", 50}, colour(c, 2, true)}}),
                      pinned_fonts());
    };
    const PxRect all{0, 0, 200, 80};
    EXPECT_GT(count_pixels(render_text({0, 0, 0, 255}), all, [](Px p) { return p == Px{255, 255, 255, 150}; }), 5);
    EXPECT_GT(count_pixels(render_text({255, 255, 255, 255}), all, [](Px p) { return p == Px{0, 0, 0, 120}; }), 5);
    // A text colour of alpha 0 still casts its shadow, and nothing else.
    const Rgba ghost = render_text({0, 0, 0, 0});
    EXPECT_GT(count_pixels(ghost, all, [](Px p) { return p == Px{255, 255, 255, 150}; }), 5);
    EXPECT_EQ(count_pixels(ghost, all, [](Px p) { return p[3] != 0 && p[0] != 255; }), 0);
}

TEST(Render, RedactIsOpaqueAndHidesOnlyEarlierShapes) {
    const Style text{{255, 0, 0, 255}, 2, std::nullopt, false};
    const Style box{{10, 20, 30, 60}, 0, std::nullopt, false};
    const K words = K::Text{{2, 0}, "Secret", 24};
    const K redact = K::Redact{{0, 0, 80, 30}};
    const Rgba hidden = render(checker(80, 30), doc_of(80, 30, {{words, text}, {redact, box}}), pinned_fonts());
    EXPECT_EQ(hidden, solid(80, 30, {10, 20, 30, 255}));
    const Rgba shown = render(checker(80, 30), doc_of(80, 30, {{redact, box}, {words, text}}), pinned_fonts());
    EXPECT_GT(count_pixels(shown, PxRect{0, 0, 80, 30}, [](Px p) { return p == Px{255, 0, 0, 255}; }), 10);

    // A redaction listed in the baked list is not applied by the region pass, but the shape loop
    // still paints it over earlier shapes.
    Doc d = doc_of(80, 30, {{words, text}, {redact, box}});
    d.baked = {d.shapes[1]};
    EXPECT_EQ(apply_regions(checker(80, 30), d), checker(80, 30));
    EXPECT_EQ(render(checker(80, 30), d, pinned_fonts()), hidden);
}

TEST(Render, ABlurAfterAShapeBlursItAgainABlurBeforeItDoesNot) {
    const K arrow = K::Arrow{{5, 20}, {75, 20}};
    const Style red{{255, 0, 0, 255}, 4, std::nullopt, false};
    const K blur = K::Blur{{0, 0, 80, 40}, 8};
    const Rgba after = render(checker(80, 40), doc_of(80, 40, {{arrow, red}, {blur, kPlain}}), pinned_fonts());
    const Rgba before = render(checker(80, 40), doc_of(80, 40, {{blur, kPlain}, {arrow, red}}), pinned_fonts());
    EXPECT_EQ(before.pixel(30, 20), (Px{255, 0, 0, 255}));
    EXPECT_NE(after.pixel(30, 20), (Px{255, 0, 0, 255}));
    EXPECT_GT(after.pixel(30, 20)[0], 200);  // still reddish: the arrow is smeared, not gone
}

TEST(Render, CoveringRuleUsesBoundsGrownByWidthPlusEight) {
    // A line of width 1 whose bounds end at x = 20.5.
    const Shape line{1, K::Line{{10, 10}, {20, 10}}, colour({0, 0, 0, 255}, 1)};
    for (auto [gap, covers] : {std::pair{7.0f, true}, std::pair{10.0f, false}}) {
        const Shape blur{2, K::Blur{{20.5f + gap, 0, 30, 30}, 4}, kPlain};
        const Shape* list[] = {&line, &blur};
        EXPECT_EQ(region_covers_earlier(list, 1, pinned_fonts()), covers) << gap;
        EXPECT_FALSE(region_covers_earlier(list, 0, pinned_fonts()));
    }
    // Spotlights and other regions never count as covered.
    const Shape spot{1, K::Spotlight{{0, 0, 50, 50}, 0.5f}, kPlain};
    const Shape pix{2, K::Pixelate{{0, 0, 50, 50}, 4}, kPlain};
    const Shape blur{3, K::Blur{{0, 0, 50, 50}, 4}, kPlain};
    const Shape* list[] = {&spot, &pix, &blur};
    EXPECT_FALSE(region_covers_earlier(list, 2, pinned_fonts()));
}

TEST(Render, MagnifierShowsTheRegionedBaseOnly) {
    // The source area holds a drawn rectangle and lies in the dimmed outside of a spotlight; the
    // lens still shows the plain base.
    const Doc d = doc_of(100, 60, {{K::Rect{{0, 0, 20, 20}}, colour({255, 0, 0, 255}, 0, false, Color{255, 0, 0, 255})},
                                   {K::Spotlight{{60, 10, 38, 38}, 0.8f}, kPlain},
                                   {K::Magnifier{{0, 0, 20, 20}, {60, 10, 38, 38}, false}, colour({0, 0, 0, 255}, 2)}});
    const Rgba out = render(solid(100, 60, {0, 90, 0, 255}), d, pinned_fonts());
    EXPECT_EQ(out.pixel(79, 29), (Px{0, 90, 0, 255}));
    // Without a source picture a magnifier draws nothing.
    Canvas c = Canvas::from_rgba(checker(100, 60));
    draw_shape(c, d.shapes[2], pinned_fonts(), nullptr);
    EXPECT_EQ(c.to_rgba(), checker(100, 60));
}

TEST(Render, PatchesOutsideTheImage) {
    const Doc d = doc_of(50, 40, {{K::Rect{{5, 5, 40, 30}}, colour({255, 0, 0, 255}, 3)}});
    const Rgba base = checker(50, 40);
    const Rgba full = render(base, d, pinned_fonts());
    const Rgba part = render_rect(base, d, pinned_fonts(), PxRect{30, 20, 40, 40});
    EXPECT_EQ(part, full.crop(PxRect{30, 20, 20, 20}));
    EXPECT_EQ(render_rect(base, d, pinned_fonts(), PxRect{60, 0, 10, 10}), Rgba());
}

TEST(Render, SpritesPadTheBoundsAndRefuseRegionsAndGiants) {
    const Shape rect{1, K::Rect{{10, 10, 100, 40}}, colour({255, 0, 0, 255}, 4)};
    const auto sprite = render_shape_sprite(rect, pinned_fonts());
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->rect, (PxRect{-2, -2, 124, 64}));
    EXPECT_EQ(sprite->image.width(), 124u);
    // Placed over the base, the sprite gives the full render.
    const Rgba base = solid(140, 80, {255, 255, 255, 255});
    Doc d = doc_of(140, 80, {{rect.kind, rect.style}});
    const Rgba full = render(base, d, pinned_fonts());
    EXPECT_EQ(sprite->image.pixel(10 + 2, 30 + 2), (Px{255, 0, 0, 255}));
    EXPECT_EQ(full.pixel(10, 30), (Px{255, 0, 0, 255}));
    EXPECT_EQ(sprite->image.pixel(50, 30)[3], 0);

    for (const K& k : {K(K::Blur{{0, 0, 9, 9}, 4}), K(K::Pixelate{{0, 0, 9, 9}, 4}), K(K::Redact{{0, 0, 9, 9}}),
                       K(K::Spotlight{{0, 0, 9, 9}, 0.5f}), K(K::Magnifier{{0, 0, 9, 9}, {10, 10, 9, 9}, false}),
                       K(K::Rect{{0, 0, 10000, 7000}})})
        EXPECT_FALSE(render_shape_sprite(Shape{1, k, colour({0, 0, 0, 255})}, pinned_fonts()));
}

// A random document over a 160 x 120 base: every kind, mostly inside the image, some reaching
// past its edges.
Doc random_doc(std::mt19937& rng) {
    std::uniform_real_distribution<float> X(-20, 180), Y(-20, 140), S(2, 60), W(0, 8);
    std::uniform_int_distribution<int> kind(0, 16), byte(0, 255), coin(0, 1);
    auto pt = [&] { return PtF{X(rng), Y(rng)}; };
    auto rc = [&] { return RectF{X(rng), Y(rng), S(rng) * (coin(rng) ? 1 : -1), S(rng)}; };
    auto col = [&] { return Color{uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng) | 64)}; };
    Rgba pic = Rgba::new_(5, 3);
    for (auto& b : pic.data()) b = uint8_t(byte(rng));
    const CursorImage image = shared_image(pic);
    Doc d;
    d.base_width = 160;
    d.base_height = 120;
    const int n = 3 + int(rng() % 8);
    for (int i = 0; i < n; ++i) {
        Style s{col(), W(rng), coin(rng) ? std::optional<Color>(col()) : std::nullopt, coin(rng) == 1};
        K k;
        switch (kind(rng)) {
            case 0: k = K::Arrow{pt(), pt(), coin(rng) ? std::optional<PtF>(pt()) : std::nullopt, coin(rng) == 1,
                                 ArrowHead(rng() % 3)}; break;
            case 1: k = K::Line{pt(), pt()}; break;
            case 2: k = K::Rect{rc(), W(rng) * 3}; break;
            case 3: k = K::Ellipse{rc()}; break;
            case 4: k = K::Pen{{pt(), pt(), pt(), pt()}}; break;
            case 5: k = K::Highlighter{{pt(), pt(), pt()}}; break;
            case 6: k = K::HighlightBox{rc()}; break;
            case 7: k = K::Text{pt(), coin(rng) ? "Hello world\nagain" : "Wrap me please", 8 + W(rng) * 3,
                                coin(rng) ? std::optional<Color>(col()) : std::nullopt, coin(rng) == 1,
                                coin(rng) ? std::optional<float>(40) : std::nullopt}; break;
            case 8: k = K::Step{pt(), uint32_t(rng() % 120), 6 + W(rng) * 2}; break;
            case 9: k = K::Blur{rc(), 2 + W(rng)}; break;
            case 10: k = K::Pixelate{rc(), uint32_t(2 + rng() % 10)}; break;
            case 11: k = K::Redact{rc()}; break;
            case 12: k = K::Magnifier{rc(), rc(), coin(rng) == 1}; break;
            case 13: k = K::Callout{rc(), pt(), "Note this", 8 + W(rng)}; break;
            case 14: k = K::Spotlight{rc(), W(rng) / 8}; break;
            case 15: k = K::Cursor{rc(), image}; break;
            default: k = K::Image{RectF{float(int(X(rng))), float(int(Y(rng))), 5, 3}, image}; break;
        }
        d.push(std::move(k), s);
    }
    return d;
}

TEST(Render, EveryPatchEqualsTheSameCropOfTheFullRender) {
    std::mt19937 rng(20261216);
    const Rgba base = checker(160, 120);
    for (int round = 0; round < 200; ++round) {
        const Doc d = random_doc(rng);
        const Rgba full = render(base, d, pinned_fonts());
        const Rgba regioned = apply_regions(base, d);
        for (int p = 0; p < 6; ++p) {
            const PxRect patch{int32_t(rng() % 170) - 5, int32_t(rng() % 130) - 5, 1 + int32_t(rng() % 70),
                               1 + int32_t(rng() % 60)};
            const Rgba part = render_rect(regioned, d, pinned_fonts(), patch);
            const auto clipped = patch.intersect(PxRect{0, 0, 160, 120});
            ASSERT_EQ(part, clipped ? full.crop(*clipped) : Rgba())
                << "round " << round << " patch " << patch.x << "," << patch.y << "," << patch.w << "," << patch.h;
        }
        ASSERT_EQ(render_rect(regioned, d, pinned_fonts(), PxRect{0, 0, 160, 120}), full) << round;
    }
}

TEST(Render, TallImagesRenderShapesNearTheBottom) {
    // 40,000 rows pass the rasteriser's surface limit of 32,767; the shapes near the bottom must
    // come out as they do on a small image holding the same neighbourhood. The offset is a
    // multiple of the rasteriser's 1024-pixel blocks, so the vector shapes must match exactly;
    // glyph positions carry the rounding of larger coordinates and may differ slightly. (Region
    // effects are left out: their noise depends on the position in the image.)
    auto shapes = [](float dy) {
        return std::vector<std::pair<K, Style>>{
            {K::Rect{{20, 60 + dy, 150, 80}, 12}, colour({200, 0, 0, 255}, 5, true, Color{255, 240, 0, 255})},
            {K::Arrow{{10, 30 + dy}, {190, 190 + dy}}, colour({0, 0, 255, 255}, 6, true)},
            {K::Text{{30, 150 + dy}, "Bottom", 30}, colour({0, 0, 0, 255})},
        };
    };
    const float dy = 38 * 1024;
    const Rgba tall_base = solid(200, 40000, {240, 240, 240, 255});
    const Doc tall = doc_of(200, 40000, shapes(dy));
    const Rgba small_out = render(solid(200, 200, {240, 240, 240, 255}), doc_of(200, 200, shapes(0)), pinned_fonts());
    const Rgba tall_out = render(tall_base, tall, pinned_fonts());
    const PxRect text_box{25, 145, 150, 50};
    auto compare = [&](const Rgba& got, PxRect where) {
        int worst_text = 0;
        for (int32_t y = 0; y < where.h; ++y)
            for (int32_t x = 0; x < where.w; ++x) {
                const Px a = got.pixel(uint32_t(x), uint32_t(y)), b = small_out.pixel(uint32_t(where.x + x), uint32_t(where.y + y));
                const bool in_text = text_box.intersect(PxRect{where.x + x, where.y + y, 1, 1}).has_value();
                for (int c = 0; c < 4; ++c) {
                    const int d = std::abs(int(a[c]) - int(b[c]));
                    if (in_text)
                        worst_text = std::max(worst_text, d);
                    else
                        ASSERT_EQ(d, 0) << "at " << where.x + x << "," << where.y + y;
                }
            }
        EXPECT_LE(worst_text, 24);
    };
    compare(tall_out.crop(PxRect{0, int32_t(dy), 200, 200}), PxRect{0, 0, 200, 200});
    EXPECT_EQ(tall_out.pixel(100, 39990), (Px{240, 240, 240, 255}));
    EXPECT_NE(tall_out.pixel(95, int32_t(dy) + 100), (Px{240, 240, 240, 255}));  // the yellow fill
    const Rgba patch = render_rect(apply_regions(tall_base, tall), tall, pinned_fonts(), PxRect{0, int32_t(dy) + 50, 200, 100});
    EXPECT_EQ(patch, tall_out.crop(PxRect{0, int32_t(dy) + 50, 200, 100}));
}

}  // namespace
}  // namespace qm::annotate
