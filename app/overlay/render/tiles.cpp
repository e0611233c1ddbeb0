/*
 * Cuts a picture into tiles and converts each one, either premultiplied or forced opaque, sharing
 * the work among a few threads. Workers take tiles by a fixed stride and keep the tile numbers,
 * from which the results are put back into tile order. A conversion can also be started early on a
 * detached thread and collected later through a future; when that yields nothing usable, the
 * picture is converted on demand.
 */
#include "app/overlay/render/tiles.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"

namespace qm::overlay::render {

namespace {

constexpr std::size_t kMaxWorkers = 4;

Rgba convert(const Rgba& image, PxRect rect, bool opaque) {
    return opaque ? cast_pixels(image, rect) : premultiply(image, rect);
}

}  // namespace

std::vector<PxRect> tile_rects(uint32_t width, uint32_t height) {
    std::vector<PxRect> out;
    if (width == 0 || height == 0) return out;
    // The counters are 64-bit so that stepping past a width near the 32-bit limit cannot wrap. A
    // width of 5000 gives columns of 2048, 2048 and 904.
    for (int64_t y = 0; y < height; y += kTileSize)
        for (int64_t x = 0; x < width; x += kTileSize)
            out.push_back(PxRect{int32_t(x), int32_t(y), int32_t(std::min<int64_t>(kTileSize, width - x)),
                                 int32_t(std::min<int64_t>(kTileSize, height - y))});
    return out;
}

Rgba premultiply(const Rgba& image, PxRect rect) {
    Rgba out = Rgba::new_(uint32_t(rect.w), uint32_t(rect.h));
    for (int32_t r = 0; r < rect.h; ++r) {
        const uint8_t* src = image.row(uint32_t(rect.y + r)) + std::size_t(rect.x) * 4;
        uint8_t* dst = out.row(uint32_t(r));
        for (int32_t i = 0; i < rect.w; ++i, src += 4, dst += 4) {
            const uint32_t a = src[3];
            if (a == 0) continue;  // the new image is already all zero
            if (a == 255) {
                std::memcpy(dst, src, 4);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const uint32_t t = uint32_t(src[c]) * a + 128;
                // Divides by 255 with rounding, using only shifts: for colour 200 and alpha 128, t
                // is 25728, and (25728 + 100) >> 8 gives 100.
                dst[c] = uint8_t((t + (t >> 8)) >> 8);
            }
            dst[3] = uint8_t(a);
        }
    }
    return out;
}

Rgba cast_pixels(const Rgba& image, PxRect rect) {
    Rgba out = Rgba::new_(uint32_t(rect.w), uint32_t(rect.h));
    const std::size_t row_bytes = std::size_t(rect.w) * 4;
    for (int32_t r = 0; r < rect.h; ++r) {
        uint8_t* dst = out.row(uint32_t(r));
        std::memcpy(dst, image.row(uint32_t(rect.y + r)) + std::size_t(rect.x) * 4, row_bytes);
        // Starts at byte 3, the alpha of the first pixel, and steps by one pixel.
        for (std::size_t i = 3; i < row_bytes; i += 4) dst[i] = 255;
    }
    return out;
}

// No tiles means no workers, and `convert_parallel` then takes its serial path.
std::size_t worker_count(std::size_t processors, std::size_t tiles) {
    return std::min({std::max<std::size_t>(processors, 1), kMaxWorkers, tiles});
}

std::vector<std::pair<std::size_t, Rgba>> convert_chunk(const std::vector<PxRect>& rects, bool opaque,
                                                        const Rgba& image, std::size_t k, std::size_t n) {
    std::vector<std::pair<std::size_t, Rgba>> out;
    for (std::size_t i = k; i < rects.size(); i += n) out.emplace_back(i, convert(image, rects[i], opaque));
    return out;
}

TileList convert_parallel(const Rgba& image, bool opaque, std::optional<std::size_t> processors) {
    const std::vector<PxRect> rects = tile_rects(image.width(), image.height());
    const std::size_t n = worker_count(processors.value_or(std::thread::hardware_concurrency()), rects.size());
    TileList out;
    out.reserve(rects.size());
    if (n < 2) {
        for (const PxRect& r : rects) out.emplace_back(r, convert(image, r, opaque));
        return out;
    }
    // Worker 0 runs on the calling thread; a worker that cannot be started leaves its tiles to
    // the calling thread too, so every tile comes back whatever happens.
    std::vector<std::vector<std::pair<std::size_t, Rgba>>> chunks(n);
    // Each worker writes only its own slot in `chunks` and `errors`, and neither vector is resized
    // while threads run, so no lock is needed.
    std::vector<std::exception_ptr> errors(n);
    std::vector<std::thread> threads;
    std::vector<std::size_t> inline_chunks{0};
    for (std::size_t k = 1; k < n; ++k) {
        try {
            // `k` is captured by value because the loop goes on changing it. Exceptions are
            // stored, since one leaving a thread function would end the process.
            threads.emplace_back([&, k] {
                try {
                    chunks[k] = convert_chunk(rects, opaque, image, k, n);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            inline_chunks.push_back(k);
        }
    }
    for (std::size_t k : inline_chunks) {
        try {
            chunks[k] = convert_chunk(rects, opaque, image, k, n);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    }
    // Joining comes before any rethrow: the workers refer to local variables here, and destroying
    // a joinable thread terminates the program.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    std::vector<std::pair<std::size_t, Rgba>> all;
    for (auto& c : chunks)
        for (auto& p : c) all.push_back(std::move(p));
    // With six tiles and four workers the joined chunks run 0, 4, 1, 5, 2, 3; after sorting,
    // position i holds tile i again, which the pairing with `rects` relies on.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < all.size(); ++i) out.emplace_back(rects[i], std::move(all[i].second));
    return out;
}

PreparedTiles spawn_tile_prep(std::shared_ptr<const Rgba> image, bool opaque) {
    PreparedTiles prep{image, {}};
    auto promise = std::make_shared<std::promise<TileList>>();
    std::future<TileList> future = promise->get_future();
    try {
        // The thread holds its own references to the image and the promise, so both outlive a
        // caller that drops the result. A future obtained from a promise does not block when
        // destroyed.
        std::thread t = spawn_named("overlay-tiles", [image, opaque, promise] {
            try {
                promise->set_value(convert_parallel(*image, opaque));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        t.detach();
        prep.thread = std::move(future);
    } catch (const std::system_error& e) {
        log::warn("quillmark::overlay::render", "tile preparation thread: {}", e.what());
    }
    return prep;
}

TileList join_prepared(std::optional<PreparedTiles> prepared, const Rgba& image, bool opaque) {
    // Compares addresses, not pixels. `opaque` is not compared: prepared tiles carry the flag
    // given when they were started, so callers pass the same one to both calls.
    if (prepared && prepared->image.get() == &image && prepared->thread.valid()) {
        try {
            // Blocks until the thread has delivered, and rethrows its exception if the conversion
            // failed.
            return prepared->thread.get();
        } catch (...) {
            // converted again below
        }
    }
    return convert_parallel(image, opaque);
}

}  // namespace qm::overlay::render
