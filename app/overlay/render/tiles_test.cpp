/*
 * Checks the conversions pixel by pixel, then the tile layout, the division of tiles among
 * workers, the agreement of serial and threaded results, and finally when a prepared conversion is
 * used.
 */
#include "app/overlay/render/tiles.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/image/test_util.hpp"

namespace qm::overlay::render {
namespace {

Rgba one_pixel(Rgba::Pixel p) { return image::test::filled(1, 1, p); }

TEST(Tiles, PixelConversionTable) {
    struct Case {
        Rgba::Pixel in, premultiplied, opaque;
    } cases[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}, {200, 100, 50, 255}},
        {{255, 255, 255, 128}, {128, 128, 128, 128}, {255, 255, 255, 255}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}, {10, 20, 30, 255}},
        {{17, 99, 201, 255}, {17, 99, 201, 255}, {17, 99, 201, 255}},
        {{255, 1, 0, 1}, {1, 0, 0, 1}, {255, 1, 0, 255}},
    };
    for (const Case& c : cases) {
        const Rgba img = one_pixel(c.in);
        EXPECT_EQ(premultiply(img, {0, 0, 1, 1}).pixel(0, 0), c.premultiplied);
        EXPECT_EQ(cast_pixels(img, {0, 0, 1, 1}).pixel(0, 0), c.opaque);
    }
    // Premultiplication is c*a/255 rounded, halves up, for every pair.
    for (uint32_t a = 1; a < 255; ++a)
        for (uint32_t c = 0; c < 256; ++c) {
            // Red alone is enough, as the three colour channels go through the same arithmetic.
            // The expected value is the integer form of c x a / 255 + 1/2: for c = 1 and a = 128
            // it is 511 / 510 = 1.
            const Rgba out = premultiply(one_pixel({uint8_t(c), 0, 0, uint8_t(a)}), {0, 0, 1, 1});
            ASSERT_EQ(out.pixel(0, 0)[0], (c * a * 2 + 255) / 510) << c << "," << a;
        }
}

TEST(Tiles, TileOrderTable) {
    using V = std::vector<PxRect>;
    EXPECT_EQ(tile_rects(2048, 2048), (V{{0, 0, 2048, 2048}}));
    EXPECT_EQ(tile_rects(2049, 1), (V{{0, 0, 2048, 1}, {2048, 0, 1, 1}}));
    // Three columns by two rows; the right column is 5000 - 4096 = 904 wide and the lower row 3000
    // - 2048 = 952 high.
    EXPECT_EQ(tile_rects(5000, 3000), (V{{0, 0, 2048, 2048},
                                         {2048, 0, 2048, 2048},
                                         {4096, 0, 904, 2048},
                                         {0, 2048, 2048, 952},
                                         {2048, 2048, 2048, 952},
                                         {4096, 2048, 904, 952}}));
    EXPECT_TRUE(tile_rects(0, 0).empty());
    EXPECT_TRUE(tile_rects(0, 7).empty());
    // An empty picture has no tiles, so the serial path returns an empty list without starting a
    // thread.
    EXPECT_TRUE(convert_parallel(Rgba{}, true).empty());
}

TEST(Tiles, WorkersShareTilesRoundRobin) {
    EXPECT_EQ(worker_count(8, 6), 4u);
    // Zero processors is what the standard library reports when the number is unknown.
    EXPECT_EQ(worker_count(0, 6), 1u);
    EXPECT_EQ(worker_count(1, 6), 1u);
    EXPECT_EQ(worker_count(8, 1), 1u);
    EXPECT_EQ(worker_count(3, 6), 3u);
    const std::vector<PxRect> rects = tile_rects(5000, 3000);
    const Rgba img = Rgba::new_(5000, 3000);
    std::vector<std::vector<std::size_t>> got;
    for (std::size_t k = 0; k < 4; ++k) {
        std::vector<std::size_t> ids;
        for (auto& [i, tile] : convert_chunk(rects, true, img, k, 4)) {
            ids.push_back(i);
            EXPECT_EQ(tile.width(), uint32_t(rects[i].w));
        }
        got.push_back(ids);
    }
    // Six tiles do not divide evenly by four, so the first two workers get a second tile.
    EXPECT_EQ(got, (std::vector<std::vector<std::size_t>>{{0, 4}, {1, 5}, {2}, {3}}));
}

// Every path gives the same tiles, in tile order, holding the right pixels.
TEST(Tiles, ParallelConversionMatchesSerial) {
    // This size gives six tiles, the last only 404 x 52, so partial tiles are covered in both
    // directions.
    Rgba img = Rgba::new_(4500, 2100);
    for (uint32_t y = 0; y < img.height(); y += 7)
        for (uint32_t x = 0; x < img.width(); x += 13)
            img.set_pixel(x, y, {uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t((x + y) % 256)});
    for (bool opaque : {true, false}) {
        const TileList serial = convert_parallel(img, opaque, 1);
        // Eight processors are capped at four workers, while the call above with one stays on this
        // thread.
        const TileList parallel = convert_parallel(img, opaque, 8);
        ASSERT_EQ(serial.size(), 6u);
        ASSERT_EQ(serial, parallel);
        for (const auto& [rect, tile] : serial) {
            const Rgba expect = opaque ? cast_pixels(img, rect) : premultiply(img, rect);
            EXPECT_EQ(tile, expect);
        }
        // Reads the last tile's first pixel straight from its place in the picture, which would
        // expose a tile stored under the wrong position.
        EXPECT_EQ(serial[5].second.pixel(0, 0), (opaque ? cast_pixels(img, {4096, 2048, 1, 1})
                                                        : premultiply(img, {4096, 2048, 1, 1}))
                                                     .pixel(0, 0));
    }
}

TEST(Tiles, PreparationIsUsedOnlyForItsOwnImage) {
    // Alpha 0 makes the flags tell apart: opaque keeps the colour with alpha 255, and
    // premultiplied gives all zeros.
    auto img = std::make_shared<const Rgba>(image::test::filled(30, 20, {9, 8, 7, 0}));
    TileList tiles = join_prepared(spawn_tile_prep(img, true), *img, true);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0].second.pixel(3, 3), (Rgba::Pixel{9, 8, 7, 255}));

    // Another allocation with equal pixels: converted here, with this call's flag.
    const Rgba twin = *img;
    // Had the prepared tiles been used here, the pixel would be 9, 8, 7, 255.
    TileList other = join_prepared(spawn_tile_prep(img, true), twin, false);
    EXPECT_EQ(other[0].second.pixel(3, 3), (Rgba::Pixel{0, 0, 0, 0}));
    // No preparation, or one without a thread.
    EXPECT_EQ(join_prepared(std::nullopt, *img, true), tiles);
    // A default-constructed future is not valid, which is the state left behind when the thread
    // could not be started.
    EXPECT_EQ(join_prepared(PreparedTiles{img, {}}, *img, true), tiles);
}

}  // namespace
}  // namespace qm::overlay::render
