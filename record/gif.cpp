// GIF export over the video file reader: libimagequant makes the palettes, our own remap maps
// frames onto palettes they reuse, and giflib writes the file.
#include "record/gif.hpp"

#include <fmt/core.h>
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <omp.h>

#include "core/base/thread.hpp"
#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "record/convert.hpp"
#include "record/palette_remap.hpp"
#include "record/reader.hpp"
#include "record/trim.hpp"

namespace qm::gifenc {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 10000000;

void set_single_threaded() { omp_set_num_threads(1); }

// A GIF file being written through an 8192-byte buffer; closed (without the trailer when it is
// abandoned) when dropped.
struct GifWriter {
    std::FILE* file = nullptr;
    GifFileType* gif = nullptr;
    std::vector<char> buffer = std::vector<char>(8192);
    int write_errno = 0;  // why the first write that failed did (a full disk, the file size limit)
    ~GifWriter() {
        if (gif) EGifCloseFile(gif, nullptr);
        if (file) std::fclose(file);
    }
    // A failed write, with the system's reason when there is one.
    Error write_failure() const {
        if (write_errno) return std::move(Error::from_errno(write_errno).context("write GIF frame"));
        return Error("write GIF frame");
    }
};

int write_to_file(GifFileType* gif, const GifByteType* bytes, int len) {
    auto* w = static_cast<GifWriter*>(gif->UserData);
    const size_t n = std::fwrite(bytes, 1, static_cast<size_t>(len), w->file);
    if (n != static_cast<size_t>(len) && !w->write_errno) w->write_errno = errno ? errno : EIO;
    return static_cast<int>(n);
}

Status write_frame(GifFileType* gif, const GifFrame& f) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = f.delay;
    gcb.TransparentColor = f.transparent ? *f.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // The local colour table's size is a power of two: pad with black.
    int colours = static_cast<int>(f.palette.size() / 3), size = 2;
    while (size < colours) size *= 2;
    std::vector<GifColorType> table(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (int i = 0; i < colours; ++i) table[i] = {f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(size, table.data());
    bool ok_all = map && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK &&
                  EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, map) == GIF_OK;
    for (uint32_t y = 0; ok_all && y < f.height; ++y)
        ok_all = EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + size_t(y) * f.width), f.width) == GIF_OK;
    GifFreeMapObject(map);
    if (!ok_all) return Error("write GIF frame");
    return ok();
}

}  // namespace

uint16_t frame_delay(uint64_t i, uint32_t fps) {
    uint64_t a = (fps / 2 + (i + 1) * 100) / fps, b = (fps / 2 + i * 100) / fps;
    return static_cast<uint16_t>(std::max<uint64_t>(a - b, 1));
}

namespace {

// A box's pixels, unchanged ones made transparent.
struct Box {
    std::unique_ptr<uint8_t[]> rgba;  // w x h x 4, every byte written by prepare_box
    uint32_t x = 0, y = 0, w = 0, h = 0;
    bool transparency = false;
};

// `bgra` and the reference hold blue, green, red, alpha; the box comes out red first. The
// change test treats the three colour channels alike, so their order does not matter to it.
Box prepare_box(const uint8_t* bgra, uint32_t row, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                std::vector<uint8_t>* reference, uint32_t threshold) {
    Box box{std::make_unique_for_overwrite<uint8_t[]>(size_t(w) * h * 4), x, y, w, h, false};
    const int t = int(threshold);
    for (uint32_t j = 0; j < h; ++j) {
        const uint8_t* p = bgra + (size_t(y + j) * row + x) * 4;
        uint8_t* r = reference ? reference->data() + (size_t(y + j) * row + x) * 4 : nullptr;
        uint8_t* out = box.rgba.get() + size_t(j) * w * 4;
        for (uint32_t i = 0; i < w; ++i, p += 4, out += 4) {
            if (r) {
                bool same = std::abs(int(p[0]) - r[0]) <= t && std::abs(int(p[1]) - r[1]) <= t && std::abs(int(p[2]) - r[2]) <= t;
                if (same) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    box.transparency = true;
                    r += 4;
                    continue;
                }
                r[0] = p[0], r[1] = p[1], r[2] = p[2], r[3] = 255;
                r += 4;
            }
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
        }
    }
    return box;
}

// A quantiser's palette carried from one frame to later ones of the same lane: remapping a
// box with a palette that still fits skips the palette search, and our own remap of a fixed
// palette skips the rest of the quantiser's work.
struct PaletteCarry {
    liq_attr* attr = nullptr;
    std::optional<PaletteMap> map;
    std::vector<uint8_t> palette;  // RGB triplets as the frame carries them
    double error = 0;  // mean squared error per opaque pixel of the frame that made the palette
    PaletteCarry() = default;
    PaletteCarry(const PaletteCarry&) = delete;
    PaletteCarry& operator=(const PaletteCarry&) = delete;
    ~PaletteCarry() {
        if (attr) liq_attr_destroy(attr);
    }
};

// A reused palette stays while its remap of a box is within this factor (plus a floor for
// palettes that matched their own frame exactly) of the error it had on its own frame.
constexpr double kCarryErrorFactor = 1.25, kCarryErrorFloor = 3.0;

// The remapped box's mean squared error per opaque pixel; none when a transparent pixel did not
// get a transparent entry or an opaque pixel got one.
std::optional<double> remap_error(const Box& box, const uint8_t* indices, const liq_palette& pal) {
    uint64_t sum = 0, opaque = 0;
    const size_t n = size_t(box.w) * box.h;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = box.rgba.get() + k * 4;
        const liq_color& c = pal.entries[indices[k]];
        if (p[3] == 0) {
            if (c.a != 0) return std::nullopt;
            continue;
        }
        if (c.a == 0) return std::nullopt;
        const int dr = int(p[0]) - c.r, dg = int(p[1]) - c.g, db = int(p[2]) - c.b;
        sum += uint64_t(dr * dr + dg * dg + db * db);
        ++opaque;
    }
    return opaque ? double(sum) / double(opaque) : 0.0;
}

// A fresh palette for the box from the quantiser, remapped by it; the palette becomes the carry's.
Status quantize_fresh(const Box& box, uint8_t quality, PaletteCarry& c, uint8_t* indices) {
    if (!c.attr) {
        c.attr = liq_attr_create();
        if (!c.attr) return Error("libimagequant: out of memory");
        liq_set_max_colors(c.attr, 256);
        liq_set_quality(c.attr, 0, std::min<int>(quality, 100));
    }
    liq_image* image = liq_image_create_rgba(c.attr, box.rgba.get(), int(box.w), int(box.h), 0);
    if (!image) return Error("libimagequant: the image could not be set up");
    liq_result* result = nullptr;
    liq_error e = liq_image_quantize(image, c.attr, &result);
    if (e != LIQ_OK) {
        liq_image_destroy(image);
        return Error(fmt::format("libimagequant quantize: error {}", int(e)));
    }
    liq_set_dithering_level(result, 1.0f);
    e = liq_write_remapped_image(result, image, indices, size_t(box.w) * box.h);
    liq_image_destroy(image);
    if (e != LIQ_OK) {
        liq_result_destroy(result);
        c.map.reset();
        return Error(fmt::format("libimagequant remap: error {}", int(e)));
    }
    const liq_palette* pal = liq_get_palette(result);
    std::vector<uint8_t> rgba;
    c.palette.clear();
    for (unsigned i = 0; i < pal->count; ++i) {
        const liq_color& col = pal->entries[i];
        rgba.insert(rgba.end(), {col.r, col.g, col.b, col.a});
        c.palette.insert(c.palette.end(), {col.r, col.g, col.b});
    }
    while (c.palette.size() < 6) c.palette.push_back(0);
    c.error = remap_error(box, indices, *pal).value_or(0.0);
    liq_result_destroy(result);
    c.map.emplace(rgba);
    return ok();
}

// The palette and indices of a prepared box; with a carry, its palette is tried first and
// replaced by a fresh one when it no longer fits.
Result<GifFrame> quantize_box(const Box& box, uint8_t quality, uint16_t delay, PaletteCarry* carry) {
    const uint32_t w = box.w, h = box.h;
    PaletteCarry local;
    PaletteCarry& c = carry ? *carry : local;
    GifFrame frame;
    frame.indices.resize(size_t(w) * h);
    bool carried = false;
    if (c.map && (c.map->transparent() || !box.transparency)) {
        auto err = remap_dithered(box.rgba.get(), w, h, *c.map, frame.indices.data());
        carried = err && *err <= c.error * kCarryErrorFactor + kCarryErrorFloor;
    }
    if (!carried) QM_TRY(quantize_fresh(box, quality, c, frame.indices.data()));
    frame.palette = c.palette;
    if (box.transparency) frame.transparent = c.map->transparent();
    frame.left = uint16_t(box.x), frame.top = uint16_t(box.y), frame.width = uint16_t(w), frame.height = uint16_t(h);
    frame.delay = delay;
    return frame;
}

// Quantises prepared boxes on lanes of its own while the caller decodes the next frames;
// results come back in submission order. Change detection stays on the caller's thread (each
// box depends on the reference the earlier ones left). Box k goes to lane k % kLanes, whose
// thread carries its palette from one box to its next: a fixed number of lanes keeps the output
// the same on every machine.
class QuantizePool {
public:
    static constexpr unsigned kLanes = 2;
    explicit QuantizePool(uint8_t quality) : quality_(quality) {
        for (unsigned i = 0; i < kLanes; ++i)
            lanes_[i].thread = spawn_named(fmt::format("gif-quantize-{}", i), [this, i] { work(lanes_[i]); });
    }
    ~QuantizePool() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        for (auto& l : lanes_) l.cv.notify_all();
        for (auto& l : lanes_) l.thread.join();
    }
    size_t capacity() const { return kLanes * 2; }

    // Queues a box; its slot in the result order is returned.
    size_t submit(Box box) {
        std::lock_guard lock(mu_);
        const size_t slot = next_++;
        Lane& lane = lanes_[slot % kLanes];
        lane.todo.push_back({slot, std::move(box)});
        results_.emplace_back();
        lane.cv.notify_one();
        return slot;
    }
    // Waits for the result of `slot`, the oldest one not taken yet.
    Result<GifFrame> take(size_t slot) {
        std::unique_lock lock(mu_);
        done_cv_.wait(lock, [&] { return results_[slot - taken_].has_value(); });
        Result<GifFrame> r = std::move(*results_[slot - taken_]);
        results_.pop_front();
        ++taken_;
        return r;
    }

private:
    struct Lane {
        std::condition_variable cv;
        std::deque<std::pair<size_t, Box>> todo;
        std::thread thread;
    };

    void work(Lane& lane) {
        // Each box runs single-threaded: the quantiser's own threads would only fight ours.
        set_single_threaded();
        PaletteCarry carry;
        while (true) {
            std::pair<size_t, Box> job;
            {
                std::unique_lock lock(mu_);
                lane.cv.wait(lock, [&] { return stop_ || !lane.todo.empty(); });
                if (lane.todo.empty()) return;
                job = std::move(lane.todo.front());
                lane.todo.pop_front();
            }
            auto r = quantize_box(job.second, quality_, 0, &carry);
            {
                std::lock_guard lock(mu_);
                results_[job.first - taken_].emplace(std::move(r));
            }
            done_cv_.notify_all();
        }
    }

    uint8_t quality_;
    std::mutex mu_;
    std::condition_variable done_cv_;
    Lane lanes_[kLanes];
    std::deque<std::optional<Result<GifFrame>>> results_;
    size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
};

}  // namespace

Result<GifFrame> quantize_frame(const std::vector<uint8_t>& rgba, uint32_t row, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, std::vector<uint8_t>* reference, uint32_t threshold, uint8_t quality,
                                uint16_t delay) {
    // The box is built from blue-first pixels: swap the caller's red-first ones (and reference).
    auto bgr = [](std::vector<uint8_t> v) {
        for (size_t k = 0; k + 3 < v.size(); k += 4) std::swap(v[k], v[k + 2]);
        return v;
    };
    std::vector<uint8_t> pixels = bgr(rgba);
    if (!reference) return quantize_box(prepare_box(pixels.data(), row, x, y, w, h, nullptr, threshold), quality, delay, nullptr);
    std::vector<uint8_t> ref = bgr(*reference);
    auto frame = quantize_box(prepare_box(pixels.data(), row, x, y, w, h, &ref, threshold), quality, delay, nullptr);
    *reference = bgr(std::move(ref));
    return frame;
}

Status export_gif(const fs::path& source, const fs::path& output, const GifOptions& options,
                  const std::function<void(float)>& progress) {
    auto reader = QM_TRY(mfread::open_reader(source, mfread::VideoOutput::Rgb32, false));
    // Source frames between two sample times are dropped unconverted.
    reader->defer_pictures = true;
    if (!reader->has_video) return Error(fmt::format("{} has no video stream", utf8::display(source)));
    const uint32_t fps = std::clamp<uint32_t>(options.fps, 1, 60);
    const uint32_t src_w = reader->width, src_h = reader->height;
    double s = (options.max_width != 0 && options.max_width < src_w) ? std::min(double(options.max_width) / src_w, 1.0) : 1.0;
    auto dim = [](double v) { return static_cast<uint32_t>(std::clamp(std::round(v), 1.0, 4294967295.0)); };
    const uint32_t W = dim(src_w * s), H = dim(src_h * s);
    if (W > 65535 || H > 65535) return Error("GIF dimensions too large");

    const int64_t start100 = options.start.count() / 100;
    int64_t end100 = INT64_MAX;
    bool bounded = true;
    if (options.end)
        end100 = reader->duration >= 1 ? std::min(reader->duration, options.end->count() / 100) : options.end->count() / 100;
    else if (reader->duration > 0)
        end100 = reader->duration;
    else
        bounded = false;
    if (end100 <= start100) return Error("GIF range is empty");
    const uint64_t total = bounded ? uint64_t((__int128(end100 - start100) * fps) / kSecond) : 0;
    const uint32_t threshold = 1 + (100 - std::min<uint32_t>(options.quality, 100)) * 43 / 512;
    const uint8_t quality = static_cast<uint8_t>(std::min<uint32_t>(options.quality, 100));

    const fs::path temp = media::temp_sibling(output, naming::kGifTempSuffix, "out");
    std::error_code ec;
    fs::remove(temp, ec);
    auto writer = std::make_unique<GifWriter>();
    writer->file = std::fopen(temp.c_str(), "wb");
    if (!writer->file)
        return std::move(Error::from_errno(errno).context(fmt::format("cannot create {}", utf8::display(temp))));
    auto fail = [&](Error e) -> Status {
        writer.reset();
        std::error_code rm;
        fs::remove(temp, rm);
        return e;
    };
    std::setvbuf(writer->file, writer->buffer.data(), _IOFBF, writer->buffer.size());
    int gif_err = 0;
    writer->gif = EGifOpen(writer.get(), write_to_file, &gif_err);
    if (!writer->gif) return fail(Error("GIF encoder"));
    EGifSetGifVersion(writer->gif, true);
    GifColorType black[2] = {{0, 0, 0}, {0, 0, 0}};
    ColorMapObject* global = GifMakeMapObject(2, black);
    bool header = global && EGifPutScreenDesc(writer->gif, int(W), int(H), 1, 0, global) == GIF_OK;
    GifFreeMapObject(global);
    if (!header) return fail(Error("GIF encoder"));
    if (options.loop_forever) {
        static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        static const GifByteType repeat[] = {1, 0, 0};
        if (EGifPutExtensionLeader(writer->gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(writer->gif, sizeof app, app) != GIF_OK ||
            EGifPutExtensionBlock(writer->gif, sizeof repeat, repeat) != GIF_OK ||
            EGifPutExtensionTrailer(writer->gif) != GIF_OK)
            return fail(Error("GIF repeat"));
    }

    if (start100 > 0)
        if (auto r = mfread::seek(*reader, start100); !r) return fail(r.error());
    std::optional<mfread::DecodedFrame> current, previous;
    {
        auto first = mfread::read_frame(*reader);
        if (!first) return fail(first.error());
        current = std::move(*first);
    }
    uint64_t reads = 0;
    std::optional<uint64_t> emitted_reads;
    std::optional<std::vector<uint8_t>> reference;
    // Frames on their way to the file, oldest first: the pool slot and the delay, which grows
    // while the frame is the newest one.
    struct Queued {
        size_t slot;
        uint16_t delay;
    };
    std::deque<Queued> queued;
    QuantizePool pool(quality);
    uint64_t written = 0;
    // Writes the oldest queued frame.
    auto write_oldest = [&]() -> Status {
        Queued q = queued.front();
        queued.pop_front();
        auto f = pool.take(q.slot);
        if (!f) return f.error();
        f->delay = q.delay;
        if (auto st = write_frame(writer->gif, *f); !st) return writer->write_errno ? writer->write_failure() : st.error();
        ++written;
        return ok();
    };

    for (uint64_t i = 0; !bounded || i < total; ++i) {
        // Rounded to nearest as the reader rounds frame times, so that at the source's own rate
        // every sample lands on its frame and none is skipped.
        const int64_t t = start100 + int64_t((__int128(i) * kSecond + fps / 2) / fps);
        if (t >= end100) break;
        while (current && !(t < current->time && previous)) {
            if (previous) mfread::recycle(*reader, std::move(previous->bytes));
            previous = std::move(current);
            auto next = mfread::read_frame(*reader);
            if (!next) return fail(next.error());
            current = std::move(*next);
            ++reads;
        }
        if (!current) {
            if (!previous) break;
            if (i > 0 && !bounded && t >= previous->time + std::max<int64_t>(previous->duration, 1)) break;
        }
        const uint16_t delay = frame_delay(i, fps);
        auto add_delay = [&] {
            if (!queued.empty())
                queued.back().delay = uint16_t(std::min<uint32_t>(uint32_t(queued.back().delay) + delay, 65535));
        };
        if (emitted_reads && *emitted_reads == reads) {
            add_delay();
            continue;
        }
        emitted_reads = reads;
        if (auto r = mfread::picture(*reader, *previous); !r) return fail(r.error());
        // Blue-first pixels at W x H; the box turns them red-first.
        std::vector<uint8_t> scaled;
        if (W != src_w || H != src_h)
            scaled = convert::scale_region(previous->bytes.data(), previous->bytes.size(), src_w, src_h, 0, 0, src_w, src_h, W, H);
        const std::vector<uint8_t>& bgra = scaled.empty() ? previous->bytes : scaled;

        std::optional<Box> frame;
        if (!reference) {
            reference = bgra;
            frame = prepare_box(bgra.data(), W, 0, 0, W, H, nullptr, threshold);
        } else {
            uint32_t x0 = W, y0 = H, x1 = 0, y1 = 0;
            const std::vector<uint8_t>& ref = *reference;
            const int th = int(threshold);
            for (uint32_t yy = 0; yy < H; ++yy) {
                const uint8_t* a = bgra.data() + size_t(yy) * W * 4;
                const uint8_t* b = ref.data() + size_t(yy) * W * 4;
                for (uint32_t xx = 0; xx < W; ++xx) {
                    const uint8_t* p = a + xx * 4;
                    const uint8_t* q = b + xx * 4;
                    if (std::abs(int(p[0]) - q[0]) > th || std::abs(int(p[1]) - q[1]) > th || std::abs(int(p[2]) - q[2]) > th) {
                        x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx), y1 = std::max(y1, yy);
                    }
                }
            }
            if (x0 > x1) {
                add_delay();
            } else {
                frame = prepare_box(bgra.data(), W, x0, y0, x1 - x0 + 1, y1 - y0 + 1, &*reference, threshold);
            }
        }
        if (frame) {
            // The newest frame's delay can still grow; older ones are written once the pool has
            // them, keeping a few in flight.
            queued.push_back({pool.submit(std::move(*frame)), delay});
            while (queued.size() > pool.capacity())
                if (auto w = write_oldest(); !w) return fail(w.error());
        }
        if (progress) {
            const uint64_t c = i + 1;
            if (bounded && c % 4 == 0)
                progress(std::min(float(c) / float(total), 1.0f) * 0.99f);
            else if (!bounded)
                progress(std::min(std::max(float(double(i) / fps / 600.0), 0.0f), 0.99f));
        }
    }
    while (!queued.empty())
        if (auto w = write_oldest(); !w) return fail(w.error());
    if (written == 0) return fail(Error("no frames in the selected range"));
    int close_err = 0;
    int closed = EGifCloseFile(writer->gif, &close_err);
    writer->gif = nullptr;
    bool flushed = std::fflush(writer->file) == 0;
    if (!flushed && !writer->write_errno) writer->write_errno = errno;
    bool file_closed = std::fclose(writer->file) == 0;
    if (!file_closed && !writer->write_errno) writer->write_errno = errno;
    writer->file = nullptr;
    if (closed != GIF_OK || !flushed || !file_closed) return fail(writer->write_failure());
    fs::remove(output, ec);
    fs::rename(temp, output, ec);
    if (ec) return std::move(Error::from_code(ec).context(fmt::format("cannot write {}", utf8::display(output))));
    if (progress) progress(1.0f);
    return ok();
}

}  // namespace qm::gifenc
