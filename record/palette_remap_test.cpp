// The fixed-palette remap of the GIF export: the nearest-colour search against a plain scan of
// the palette, exact colours, transparency, and dithering of smooth areas.
#include "record/palette_remap.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qm::gifenc {
namespace {

std::vector<uint8_t> opaque_palette(const std::vector<std::array<uint8_t, 3>>& colours) {
    std::vector<uint8_t> rgba;
    for (const auto& c : colours) rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    return rgba;
}

// The lowest-index opaque entry at the smallest squared distance, by scanning every entry.
uint8_t scan_nearest(const std::vector<uint8_t>& rgba, int r, int g, int b) {
    int best = -1, best_d = 0;
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        const uint8_t* c = &rgba[i * 4];
        if (c[3] == 0) continue;
        const int d = (r - c[0]) * (r - c[0]) + (g - c[1]) * (g - c[1]) + (b - c[2]) * (b - c[2]);
        if (best < 0 || d < best_d) best = int(i), best_d = d;
    }
    return uint8_t(best);
}

TEST(PaletteMap, NearestMatchesAScanOfThePalette) {
    std::mt19937 rng(7);
    auto byte = [&] { return uint8_t(rng() & 255); };
    struct Case {
        const char* name;
        std::vector<uint8_t> rgba;
    };
    std::vector<Case> cases;
    {
        std::vector<std::array<uint8_t, 3>> c(256);
        for (auto& e : c) e = {byte(), byte(), byte()};
        cases.push_back({"256 random colours", opaque_palette(c)});
    }
    {
        // Colours packed into one corner: far cells have many candidates, all at similar distances.
        std::vector<std::array<uint8_t, 3>> c(256);
        for (auto& e : c) e = {uint8_t(byte() % 12), uint8_t(byte() % 12), uint8_t(byte() % 12)};
        cases.push_back({"clustered, with repeats", opaque_palette(c)});
    }
    cases.push_back({"one colour 256 times", opaque_palette(std::vector<std::array<uint8_t, 3>>(256, {90, 90, 90}))});
    cases.push_back({"two colours", opaque_palette({{0, 0, 0}, {255, 255, 255}})});
    {
        // Equal distances: the lowest index wins.
        auto rgba = opaque_palette({{10, 0, 0}, {0, 0, 0}, {20, 0, 0}, {0, 0, 0}});
        rgba[3 * 4 + 3] = 0;
        cases.push_back({"ties and a transparent entry", rgba});
    }
    for (const auto& c : cases) {
        PaletteMap map(c.rgba);
        for (int k = 0; k < 200000; ++k) {
            const int r = byte(), g = byte(), b = byte();
            ASSERT_EQ(map.nearest(r, g, b), scan_nearest(c.rgba, r, g, b)) << c.name << " at " << r << "," << g << "," << b;
        }
        for (int v = 0; v < 256; ++v) ASSERT_EQ(map.nearest(v, v, v), scan_nearest(c.rgba, v, v, v)) << c.name;
    }
}

// A w x h block from a function of (x, y) giving RGBA.
template <class F>
std::vector<uint8_t> block(uint32_t w, uint32_t h, F pixel) {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            rgba.insert(rgba.end(), p.begin(), p.end());
        }
    return rgba;
}

double mean_squared_error(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& indices, PaletteMap& map) {
    double sum = 0;
    size_t opaque = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
        if (rgba[k * 4 + 3] == 0) continue;
        const uint8_t* c = map.colour(indices[k]);
        for (int ch = 0; ch < 3; ++ch) sum += (rgba[k * 4 + ch] - c[ch]) * (rgba[k * 4 + ch] - c[ch]);
        ++opaque;
    }
    return opaque ? sum / double(opaque) : 0.0;
}

TEST(RemapDithered, ColoursOfThePaletteStayExactBesideAGradient) {
    // Grey entries 0, 32, ..., 224, and red, green, blue.
    std::vector<std::array<uint8_t, 3>> colours;
    for (int v = 0; v < 256; v += 32) colours.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    colours.insert(colours.end(), {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    const auto rgba_palette = opaque_palette(colours);
    PaletteMap map(rgba_palette);
    // The left half a grey ramp between entries, the right half stripes of palette colours: the
    // error the ramp spreads must not reach them.
    const uint32_t w = 128, h = 40;
    auto pixels = block(w, h, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        if (x < 64) {
            const uint8_t v = uint8_t(x * 3 + 7);
            return {v, v, v, 255};
        }
        const auto& c = colours[(x / 4 + y / 8) % colours.size()];
        return {c[0], c[1], c[2], 255};
    });
    std::vector<uint8_t> indices(size_t(w) * h);
    auto error = remap_dithered(pixels.data(), w, h, map, indices.data());
    ASSERT_TRUE(error);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 64; x < w; ++x) {
            const size_t k = size_t(y) * w + x;
            ASSERT_EQ(indices[k], scan_nearest(rgba_palette, pixels[k * 4], pixels[k * 4 + 1], pixels[k * 4 + 2]))
                << x << "," << y;
        }
    // The error it reports is that of the indices it wrote (the export judges palettes by it).
    EXPECT_NEAR(*error, mean_squared_error(pixels, indices, map), 1e-9);

    // A block of palette colours alone remaps without any error.
    auto exact = block(64, 16, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        const auto& c = colours[(x + 3 * y) % colours.size()];
        return {c[0], c[1], c[2], 255};
    });
    std::vector<uint8_t> exact_indices(64 * 16);
    EXPECT_EQ(remap_dithered(exact.data(), 64, 16, map, exact_indices.data()), 0.0);
}

TEST(RemapDithered, SmoothAreasAreDitheredToTheirMeanColour) {
    // A horizontal grey ramp over a palette of five greys: undithered, each column would show
    // the nearest grey (up to 32 levels off); dithered, the columns' means follow the ramp to
    // within a few levels.
    const auto rgba_palette = opaque_palette({{0, 0, 0}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {255, 255, 255}});
    PaletteMap map(rgba_palette);
    const uint32_t w = 256, h = 64;
    auto ramp = block(w, h, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        return {uint8_t(x), uint8_t(x), uint8_t(x), 255};
    });
    std::vector<uint8_t> indices(size_t(w) * h);
    ASSERT_TRUE(remap_dithered(ramp.data(), w, h, map, indices.data()));
    double worst = 0;
    // Means over 8-column bands, so that the diffusion has room to even out.
    for (uint32_t x0 = 0; x0 < w; x0 += 8) {
        double sum = 0, want = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = x0; x < x0 + 8; ++x) sum += map.colour(indices[size_t(y) * w + x])[0], want += x;
        worst = std::max(worst, std::abs(sum - want) / (8.0 * h));
    }
    // Undithered, bands beside the midpoints between entries would be off by about 28 levels.
    EXPECT_LT(worst, 6.0);
}

TEST(RemapDithered, TransparentPixelsTakeTheTransparentEntryAndNoOther) {
    // Entry 1 is transparent black, entry 3 a second transparent one; entry 2 opaque black.
    const std::vector<uint8_t> palette = {200, 10, 10, 255, 0, 0, 0, 0, 0, 0, 0, 255, 7, 7, 7, 0, 40, 200, 40, 255};
    PaletteMap map(palette);
    ASSERT_EQ(map.transparent(), std::optional<uint8_t>(1));
    // Transparent holes in a field of black, dark red and noise-free green.
    const uint32_t w = 48, h = 24;
    auto pixels = block(w, h, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        if ((x / 3 + y / 2) % 4 == 0) return {0, 0, 0, 0};
        if (x < 16) return {0, 0, 0, 255};
        if (x < 32) return {uint8_t(90 + x), 5, 5, 255};
        return {40, 200, 40, 255};
    });
    std::vector<uint8_t> indices(size_t(w) * h);
    ASSERT_TRUE(remap_dithered(pixels.data(), w, h, map, indices.data()));
    for (size_t k = 0; k < indices.size(); ++k) {
        if (pixels[k * 4 + 3] == 0)
            ASSERT_EQ(indices[k], 1) << k;
        else
            ASSERT_TRUE(indices[k] == 0 || indices[k] == 2 || indices[k] == 4) << k << " got " << int(indices[k]);
    }

    // A palette that cannot show the block gives no remap.
    const std::vector<uint8_t> opaque_only = {0, 0, 0, 255, 255, 255, 255, 255};
    PaletteMap no_hole(opaque_only);
    EXPECT_FALSE(remap_dithered(pixels.data(), w, h, no_hole, indices.data()));
    const std::vector<uint8_t> transparent_only = {0, 0, 0, 0};
    PaletteMap no_colour(transparent_only);
    EXPECT_FALSE(remap_dithered(pixels.data(), w, h, no_colour, indices.data()));
    // All transparent: fine with only a transparent entry, and nothing is off.
    std::vector<uint8_t> holes(size_t(8) * 8 * 4, 0), hole_indices(64, 9);
    EXPECT_EQ(remap_dithered(holes.data(), 8, 8, no_colour, hole_indices.data()), 0.0);
    EXPECT_EQ(hole_indices, std::vector<uint8_t>(64, 0));
}

TEST(RemapDithered, TheSearchCacheDoesNotChangeTheResult) {
    // A map carried over many frames fills its search grid as colours come; a later frame must
    // come out the same as it would on a fresh map.
    std::mt19937 rng(11);
    std::vector<uint8_t> palette;
    for (int i = 0; i < 200; ++i) palette.insert(palette.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
    const uint32_t w = 96, h = 64;
    auto frame = [&](int seed) {
        return block(w, h, [seed](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
            return {uint8_t(x * 2 + seed), uint8_t(y * 3 + seed * 5), uint8_t((x + y) ^ seed), 255};
        });
    };
    PaletteMap used(palette);
    std::vector<uint8_t> scratch(size_t(w) * h);
    for (int seed = 0; seed < 5; ++seed) {
        auto f = frame(seed * 37);
        ASSERT_TRUE(remap_dithered(f.data(), w, h, used, scratch.data()));
    }
    auto last = frame(99);
    PaletteMap fresh(palette);
    std::vector<uint8_t> a(size_t(w) * h), b(size_t(w) * h);
    auto ea = remap_dithered(last.data(), w, h, used, a.data());
    auto eb = remap_dithered(last.data(), w, h, fresh, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(ea, eb);
}

}  // namespace
}  // namespace qm::gifenc
