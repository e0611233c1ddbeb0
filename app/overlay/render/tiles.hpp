// Pictures as texture-ready tiles of at most 2048 x 2048: the tile order shared with the render
// worker, the premultiplied and the opaque conversion, the conversion spread over up to four
// threads, and the preparation of a picture on the "overlay-tiles" thread while the overlay
// window is still being created.
#pragma once

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/overlay/session/render_messages.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay::render {

inline constexpr int32_t kTileSize = 2048;

// The tiles of a width x height image in tile order: rows from the top, left to right.
std::vector<PxRect> tile_rects(uint32_t width, uint32_t height);

// The pixels of `rect` (inside the image) premultiplied by alpha.
Rgba premultiply(const Rgba& image, PxRect rect);
// The pixels of `rect` as they are, every alpha byte set to 255 (screen grabs leave it undefined).
Rgba cast_pixels(const Rgba& image, PxRect rect);

// How many conversion workers serve `tiles` tiles on `processors` processors (0 read as 1).
std::size_t worker_count(std::size_t processors, std::size_t tiles);
// Worker k of n: tiles k, k + n, k + 2n ... as (tile number, converted tile).
std::vector<std::pair<std::size_t, Rgba>> convert_chunk(const std::vector<PxRect>& rects, bool opaque,
                                                        const Rgba& image, std::size_t k, std::size_t n);
// Every tile of the image, converted on up to four threads (none for a single worker), in tile
// order. `processors` defaults to the machine's.
TileList convert_parallel(const Rgba& image, bool opaque, std::optional<std::size_t> processors = std::nullopt);

// A conversion started ahead of time for one picture.
struct PreparedTiles {
    std::shared_ptr<const Rgba> image;
    // The "overlay-tiles" thread's tile list; invalid when the thread could not be started.
    std::future<TileList> thread;
};

// Starts converting `image` on the "overlay-tiles" thread and returns at once.
PreparedTiles spawn_tile_prep(std::shared_ptr<const Rgba> image, bool opaque);
// The tiles of `image`: the preparation's when it was started for this very image (same
// allocation) and its thread delivered, else converted now on the calling thread. A
// preparation for another picture is dropped without waiting for it.
TileList join_prepared(std::optional<PreparedTiles> prepared, const Rgba& image, bool opaque);

}  // namespace qm::overlay::render
