// NV12 conversion: the scalar converter, the dispatch between the vector variants, the band
// pool and the 4-byte scaler.
#include "record/convert.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/channel.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"

namespace qm::convert {
namespace detail {

// Turns BGRA pixels into NV12 two rows at a time, and crops or scales 4-byte pictures.
// bgra_to_nv12 checks its buffers, splits a large picture into bands of whole row pairs, offers
// all but the last to worker threads and waits on a shared latch. Each band, like the rectangle of
// convert_rect, ends in convert_rows, which calls the row pair function picked for the processor
// or forced through force_row_pair. Bands start on even rows, so no two write the same chroma row.
// scale_region uses none of this state and fills a new vector.
void row_pair_scalar(const uint8_t* a, const uint8_t* b, uint32_t width, uint8_t* ya, uint8_t* yb, uint8_t* uv) {
    // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, and
    // black gives 16. The sum peaks at 56228, which still fits the unsigned 16-bit lanes of the
    // AVX2 variant.
    auto luma = [](const uint8_t* p) {
        return uint8_t(((16u * p[0] + 157u * p[1] + 47u * p[2] + 128u) >> 8) + 16u);
    };
    // Signed and still without the 128 offset. The shift rounds towards minus infinity: white
    // gives (-255 + 128) >> 8 = -1, not 0. A variant that divided instead would no longer give
    // identical bytes.
    auto cb = [](const uint8_t* p) { return (112 * int32_t(p[0]) - 87 * int32_t(p[1]) - 26 * int32_t(p[2]) + 128) >> 8; };
    auto cr = [](const uint8_t* p) { return (112 * int32_t(p[2]) - 102 * int32_t(p[1]) - 10 * int32_t(p[0]) + 128) >> 8; };
    for (uint32_t x = 0; x < width; x += 2) {
        const uint8_t* a0 = a + std::size_t(x) * 4;
        const uint8_t* b0 = b + std::size_t(x) * 4;
        ya[x] = luma(a0);
        yb[x] = luma(b0);
        // With an odd width the last column gets luma only, since a chroma pair needs two columns.
        if (x + 1 < width) {
            ya[x + 1] = luma(a0 + 4);
            yb[x + 1] = luma(b0 + 4);
            // 514 is 4 * 128 + 2: the chroma offset for four pixels plus half the divisor for
            // rounding. Four black pixels give 514 >> 2 = 128, four white ones (-4 + 514) >> 2 =
            // 127.
            const int32_t u = (cb(a0) + cb(a0 + 4) + cb(b0) + cb(b0 + 4) + 514) >> 2;
            const int32_t v = (cr(a0) + cr(a0 + 4) + cr(b0) + cr(b0 + 4) + 514) >> 2;
            uv[x] = uint8_t(u);
            uv[x + 1] = uint8_t(v);
        }
    }
}

namespace {
// Null means the automatic choice, which is cached separately and so survives forcing and
// restoring.
std::atomic<RowPairFn> g_forced{nullptr};
std::atomic<bool> g_force_inline{false};

RowPairFn auto_row_pair() {
    static const RowPairFn fn = cpu_has_avx2() ? row_pair_avx2 : row_pair_sse2;
    return fn;
}
RowPairFn row_pair() {
    RowPairFn f = g_forced.load(std::memory_order_relaxed);
    return f ? f : auto_row_pair();
}
}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

void force_row_pair(RowPairFn fn) { g_forced.store(fn); }
void force_inline(bool on) { g_force_inline.store(on); }

BandPlan plan_bands(uint32_t height, uint32_t parts) {
    if (parts == 0) parts = 1;
    // Counting in row pairs and rounding up keeps every band start even: 1080 rows in 4 parts are
    // 540 pairs, 135 per band, so 4 bands of 270 rows. Rounding can also leave fewer bands than
    // parts: 10 rows in 4 parts give bands of 4, 4 and 2. The minimum of 2 keeps the division
    // below from dividing by zero.
    const uint32_t half = height / 2;
    const uint32_t band = std::max<uint32_t>(2, 2 * ((half + parts - 1) / parts));
    return BandPlan{band, (height + band - 1) / band};
}

uint32_t plan_parts(uint64_t luma_pixels, uint32_t processors, uint32_t workers) {
    if (luma_pixels < 230400 || processors <= 1) return 1;
    // The extra one is the calling thread, which converts a band itself; without workers the
    // result is 1.
    return std::min<uint32_t>({4u, processors, workers + 1});
}

}  // namespace detail

void convert_rows(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t width, uint32_t rows,
                  uint8_t* luma, std::size_t luma_len, uint8_t* chroma, std::size_t chroma_len, std::size_t dst_stride) {
    if (rows < 2 || width == 0) return;
    const detail::RowPairFn fn = detail::row_pair();
    const std::size_t row_bytes = std::size_t(width) * 4;
    // Only whole pairs are converted, so an odd last row is left out. The lengths are checked for
    // the bytes a pair really touches, so the last source row needs no padding up to the stride.
    for (uint32_t i = 0; i + 1 < rows; i += 2) {
        const std::size_t sa = std::size_t(i) * src_stride, sb = sa + src_stride;
        const std::size_t la = std::size_t(i) * dst_stride, lb = la + dst_stride;
        const std::size_t c = std::size_t(i / 2) * dst_stride;
        // Callers size their buffers; a short one ends the conversion instead of overrunning.
        if (sb + row_bytes > src_len || lb + width > luma_len || c + width > chroma_len) return;
        fn(src + sa, src + sb, width, luma + la, luma + lb, chroma + c);
    }
}

void convert_rect(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t x, uint32_t y, uint32_t w,
                  uint32_t h, uint8_t* dst, std::size_t dst_len, uint32_t frame_w, uint32_t frame_h) {
    if (w == 0 || h == 0) return;
    const std::size_t luma_total = std::size_t(frame_w) * frame_h;
    if (dst_len < nv12_size(frame_w, frame_h) || x + w > frame_w || y + h > frame_h) return;
    const std::size_t luma_off = x + std::size_t(frame_w) * y;
    // A chroma row serves two luma rows but is just as many bytes wide, so y is halved and x is
    // not. For x = 10, y = 4 in a 1920 wide frame the luma offset is 7690 and the chroma offset
    // 3850. An odd x would swap U and V.
    const std::size_t chroma_off = x + std::size_t(frame_w) * (y / 2);
    convert_rows(src, src_len, src_stride, w, h, dst + luma_off, luma_total - luma_off, dst + luma_total + chroma_off,
                 luma_total / 2 - chroma_off, frame_w);
}

namespace {

// Counts the bands the calling thread has yet to hear about. A failure sticks, so one failed band
// fails the picture even if later ones succeed.
struct BandLatch {
    std::mutex mu;
    std::condition_variable cv;
    uint32_t remaining = 0;
    bool failed = false;

    void done(bool crashed) {
        std::lock_guard lock(mu);
        failed |= crashed;
        if (--remaining == 0) cv.notify_all();
    }
};

struct BandJob {
    // Shared, because the caller may wake and return while the worker is still unlocking the mutex
    // in done(). The pixel pointers are only borrowed: they stay valid because the caller waits
    // for the count to reach zero.
    std::shared_ptr<BandLatch> latch;
    const uint8_t* src;
    std::size_t src_len;
    std::size_t src_stride;
    uint32_t width;
    uint32_t rows;
    uint8_t* luma;
    uint8_t* chroma;
};

void run_band(const BandJob& j) {
    const std::size_t luma_len = std::size_t(j.rows) * j.width, chroma_len = std::size_t(j.rows / 2) * j.width;
    convert_rows(j.src, j.src_len, j.src_stride, j.width, j.rows, j.luma, luma_len, j.chroma, chroma_len, j.width);
}

void worker_thread(Receiver<BandJob> jobs) {
    for (;;) {
        BandJob job;
        if (jobs.recv(job) != RecvStatus::Value) return;
        bool crashed = false;
        // An exception must still reach done(): otherwise the caller would wait forever, and an
        // exception leaving the thread would end the process.
        try {
            run_band(job);
        } catch (...) {
            crashed = true;
        }
        job.latch->done(crashed);
    }
}

struct Pool {
    std::vector<Sender<BandJob>> senders;
};

Pool& pool() {
    static Pool* p = [] {
        auto* pl = new Pool();  // never torn down: the workers serve every later recording
        for (int i = 0; i < 3; ++i) {
            auto [tx, rx] = channel<BandJob>();
            try {
                std::thread t = spawn_named("nv12-convert-" + std::to_string(i),
                                            [rx = std::make_shared<Receiver<BandJob>>(std::move(rx))]() mutable {
                                                worker_thread(std::move(*rx));
                                            });
                t.detach();
            } catch (const std::exception& e) {
                log::warn("quillmark_record::convert", "NV12 conversion thread: {}", e.what());
                // The workers started so far stay in use. A sender is stored only after its thread
                // runs, so the number of senders is the number of workers.
                break;
            }
            pl->senders.push_back(std::move(tx));
        }
        return pl;
    }();
    return *p;
}

}  // namespace

uint32_t detail::pool_workers() { return uint32_t(pool().senders.size()); }

Status bgra_to_nv12(const uint8_t* src, std::size_t src_len, std::size_t src_stride, uint32_t width, uint32_t height,
                    uint8_t* dst, std::size_t dst_len) {
    const std::size_t luma_total = std::size_t(width) * height;
    if (dst_len < nv12_size(width, height)) return Error("NV12 destination too small");
    if (height > 0 && (src_stride < std::size_t(width) * 4 || src_len < (height - 1) * src_stride + std::size_t(width) * 4))
        return Error("BGRA source too small");
    uint8_t* luma = dst;
    uint8_t* chroma = dst + luma_total;

    const uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    // Planned first as if all 3 workers existed, so that a small picture or a forced inline run
    // never starts the pool. The second plan uses the real count: with a single worker, 1080 rows
    // become 2 bands of 540.
    uint32_t parts = detail::plan_parts(luma_total, processors, 3);
    if (parts > 1 && !detail::g_force_inline.load()) parts = detail::plan_parts(luma_total, processors, detail::pool_workers());
    else parts = 1;
    const auto plan = detail::plan_bands(height, parts);
    if (parts <= 1 || plan.bands < 2) {
        convert_rows(src, src_len, src_stride, width, height, luma, luma_total, chroma, luma_total / 2, width);
        return {};
    }

    auto latch = std::make_shared<BandLatch>();
    // Set before the first send, as a worker may finish before the loop ends. The last band is not
    // counted because the caller runs it itself.
    latch->remaining = plan.bands - 1;
    auto& workers = pool().senders;
    uint32_t start = 0;
    for (uint32_t k = 0; k < plan.bands; ++k) {
        const uint32_t rows = std::min(plan.band_rows, height - start);
        BandJob job{latch,  src + std::size_t(start) * src_stride, src_len - std::size_t(start) * src_stride,
                    src_stride, width, rows, luma + std::size_t(start) * width,
                    chroma + std::size_t(start / 2) * width};
        start += rows;
        if (k + 1 == plan.bands) {
            run_band(job);
        } else if (k >= workers.size() || !workers[k].send(job)) {
            // The worker is gone: only parallelism is lost.
            run_band(job);
            latch->done(false);
        }
    }
    // Waiting comes before any return, even after a failure, since workers still use the caller's
    // buffers until the count is zero.
    std::unique_lock lock(latch->mu);
    latch->cv.wait(lock, [&] { return latch->remaining == 0; });
    if (latch->failed) return Error("NV12 conversion worker panicked");
    return {};
}

std::vector<uint8_t> scale_region(const uint8_t* src, std::size_t src_len, uint32_t src_w, uint32_t src_h, uint32_t x,
                                  uint32_t y, uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h) {
    std::vector<uint8_t> out(std::size_t(out_w) * out_h * 4, 0);
    if (w == 0 || h == 0 || out_w == 0 || out_h == 0) return out;
    if (src_len < std::size_t(src_w) * 4 * src_h || uint64_t(x) + w > src_w || uint64_t(y) + h > src_h) return out;
    const std::size_t stride = std::size_t(src_w) * 4;
    auto px = [&](uint32_t px_x, uint32_t px_y) { return src + std::size_t(px_y) * stride + std::size_t(px_x) * 4; };
    if (out_w == w && out_h == h) {
        for (uint32_t r = 0; r < h; ++r) std::memcpy(&out[std::size_t(r) * w * 4], px(x, y + r), std::size_t(w) * 4);
        return out;
    }
    const float sx = float(w) / float(out_w), sy = float(h) / float(out_h);
    if (sx > 1.0f || sy > 1.0f) {
        // Whole source pixels touched by an output pixel, end exclusive. Shrinking 5 to 2 gives s
        // = 2.5 and the spans 0 to 3 and 2 to 5: the shared middle pixel counts fully in both.
        auto span = [](uint32_t o, float s, uint32_t origin, uint32_t len) {
            int64_t start = int64_t(origin) + int64_t(std::floor(float(o) * s));
            int64_t end = int64_t(origin) + int64_t(std::ceil(float(o + 1) * s));
            end = std::clamp<int64_t>(end, start + 1, int64_t(origin) + len);
            if (start > end - 1) start = end - 1;
            return std::pair<uint32_t, uint32_t>(uint32_t(start), uint32_t(end));
        };
        // Every output column averages the same source columns on every row: worked out once.
        std::vector<std::pair<uint32_t, uint32_t>> cols(out_w);
        // Their product bounds the pixel count of every block, and so sizes the reciprocal table
        // and decides the sum type.
        uint64_t widest = 1, tallest = 1;
        for (uint32_t ox = 0; ox < out_w; ++ox) {
            cols[ox] = span(ox, sx, x, w);
            widest = std::max<uint64_t>(widest, cols[ox].second - cols[ox].first);
        }
        for (uint32_t oy = 0; oy < out_h; ++oy) {
            const auto [y0, y1] = span(oy, sy, y, h);
            tallest = std::max<uint64_t>(tallest, y1 - y0);
        }
        // Blocks of up to 4096 pixels divide by multiplying with ceil(2^32 / count): for a
        // numerator n below 256 x count, n x (count - 1) stays below 2^32, which makes the
        // product's top half exactly n / count rounded down.
        constexpr uint64_t kMaxReciprocal = 4096;
        std::vector<uint64_t> reciprocal;
        if (widest * tallest <= kMaxReciprocal) {
            reciprocal.resize(widest * tallest + 1);
            // Entry 1 is 2^32 itself, hence 64-bit entries. For 3 pixels with sum 61, (61 + 1) *
            // 1431655766 >> 32 gives 20, the same as 62 / 3 rounded down.
            for (uint64_t d = 1; d < reciprocal.size(); ++d) reciprocal[d] = ((uint64_t(1) << 32) + d - 1) / d;
        }
        // The argument's value is ignored; its type picks the width of the sums. Both branches add
        // count / 2 first, so they round alike.
        auto average = [&]<typename Sum>(Sum) {
            for (uint32_t oy = 0; oy < out_h; ++oy) {
                const auto [y0, y1] = span(oy, sy, y, h);
                uint8_t* o = &out[std::size_t(oy) * out_w * 4];
                for (uint32_t ox = 0; ox < out_w; ++ox, o += 4) {
                    const auto [x0, x1] = cols[ox];
                    Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                    for (uint32_t yy = y0; yy < y1; ++yy) {
                        const uint8_t* p = px(x0, yy);
                        for (uint32_t xx = x0; xx < x1; ++xx, p += 4) s0 += p[0], s1 += p[1], s2 += p[2], s3 += p[3];
                    }
                    const Sum sum[4] = {s0, s1, s2, s3};
                    const Sum count = Sum(y1 - y0) * (x1 - x0);
                    if (reciprocal.empty()) {
                        for (int c = 0; c < 4; ++c) o[c] = uint8_t((sum[c] + count / 2) / count);
                    } else {
                        const uint64_t m = reciprocal[count];
                        for (int c = 0; c < 4; ++c) o[c] = uint8_t((uint64_t(sum[c] + count / 2) * m) >> 32);
                    }
                }
            }
        };
        // 32-bit sums whenever the largest block cannot overflow them.
        if (widest * tallest * 255 + widest * tallest < (uint64_t(1) << 32))
            average(uint32_t{});
        else
            average(uint64_t{});
        return out;
    }
    auto axis = [](uint32_t o, float s, uint32_t origin, uint32_t len, uint32_t& i0, uint32_t& i1, float& t) {
        // Maps pixel centres onto each other. Enlarging 2 to 4 samples at -0.25, 0.25, 0.75 and
        // 1.25, and the clamp makes the ends 0 and 1, so pixels outside the rectangle never blend
        // in.
        float f = (float(o) + 0.5f) * s + float(origin) - 0.5f;
        f = std::clamp(f, float(origin), float(origin + len - 1));
        i0 = uint32_t(std::floor(f));
        i1 = std::min(i0 + 1, origin + len - 1);
        t = f - float(i0);
    };
    for (uint32_t oy = 0; oy < out_h; ++oy) {
        uint32_t y0, y1;
        float ty;
        axis(oy, sy, y, h, y0, y1, ty);
        for (uint32_t ox = 0; ox < out_w; ++ox) {
            uint32_t x0, x1;
            float tx;
            axis(ox, sx, x, w, x0, x1, tx);
            uint8_t* o = &out[(std::size_t(oy) * out_w + ox) * 4];
            for (int c = 0; c < 4; ++c) {
                const float v = ((float(px(x1, y1)[c]) * tx + float(px(x0, y1)[c]) * (1 - tx)) * ty +
                                 (float(px(x1, y0)[c]) * tx + float(px(x0, y0)[c]) * (1 - tx)) * (1 - ty)) +
                                0.5f;
                // The 0.5 added above makes this truncating cast round to nearest; 255.5 is
                // clamped to 255 first.
                o[c] = uint8_t(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
    return out;
}

}  // namespace qm::convert
