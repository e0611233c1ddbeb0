// Preparing images for the engine and mapping its answer back.
#include "platform/ocr/prepare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "core/base/num.hpp"
#include "core/image/codec.hpp"
#include "core/image/rows.hpp"
#include "core/base/thread.hpp"

namespace qm::ocr {
// The filters of the resampling; a named namespace, as the resampler's state holds them.
namespace filters {

uint32_t round_side(double v) { return std::max<uint32_t>(1, saturating_cast<uint32_t>(std::round(v))); }

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) >= 3.0 ? 0.0 : sinc(x) * sinc(x / 3.0); }

// The cubic with B = 0, C = 0.5.
double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
    if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
    return 0.0;
}

// The weights of one axis: output index i reads source indices first[i] ... first[i] + n - 1.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    uint32_t stride = 0;
};

Taps make_taps(uint32_t src, uint32_t dst, bool lanczos) {
    Taps t;
    const double ratio = double(src) / double(dst);
    const double widen = std::max(ratio, 1.0);  // a shrinking pass widens the filter
    const double support = (lanczos ? 3.0 : 2.0) * widen;
    t.stride = uint32_t(std::ceil(support)) * 2 + 3;
    t.first.resize(dst);
    t.count.resize(dst);
    t.weights.assign(std::size_t(dst) * t.stride, 0.0f);
    for (uint32_t i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * ratio;
        const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
        const int64_t hi = std::min<int64_t>(int64_t(src), int64_t(std::ceil(centre + support)));
        double sum = 0;
        std::vector<double> w;
        for (int64_t j = lo; j < hi && w.size() < t.stride; ++j) {
            const double x = (double(j) + 0.5 - centre) / widen;
            w.push_back(lanczos ? lanczos3(x) : catmull_rom(x));
            sum += w.back();
        }
        t.first[i] = uint32_t(lo);
        t.count[i] = uint32_t(w.size());
        for (std::size_t k = 0; k < w.size(); ++k)
            t.weights[std::size_t(i) * t.stride + k] = float(sum != 0 ? w[k] / sum : 0);
    }
    return t;
}

// v rounded half away from zero and clamped to 0 ... 255 (not-a-number gives 0), without a
// library call: v + 0.5 is exact in double precision, so truncation rounds as lround does.
uint8_t clamp_byte(float v) {
    const double r = double(v) + 0.5;
    if (!(r >= 1.0)) return 0;
    return r >= 255.0 ? 255 : uint8_t(r);
}

uint8_t over_white(uint32_t c, uint32_t a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

}  // namespace filters

using namespace filters;

Plan make_plan(uint32_t width, uint32_t height, uint32_t max_dimension) {
    const uint32_t d = std::max<uint32_t>(max_dimension, 256);
    float s = std::max(width, height) < 1600 ? 2.0f : 1.0f;
    if (double(s) * width > d) s = float(d) / float(width);  // only the width is fitted
    s = std::max(s, 0.0625f);
    Plan p;
    p.scale = s;
    p.width = round_side(double(s) * width);
    p.height = round_side(double(s) * height);
    const uint32_t limit = std::min<uint32_t>(d, 3000);
    if (p.height <= limit) {
        p.bands.push_back({0, p.height});
        return p;
    }
    const uint32_t step = std::max<uint32_t>(limit < kBandOverlap ? 0 : limit - kBandOverlap, 1);
    for (uint32_t y = 0;; y += step) {
        const uint32_t h = std::min(limit, p.height - y);
        p.bands.push_back({y, h});
        if (uint64_t(y) + h >= p.height) break;
    }
    return p;
}

// Output rows are made in blocks shared out among a few threads; every output row is computed
// alone (its vertical pass, then its horizontal pass), so the result depends neither on how the
// rows are shared nor on whether the source is whole or still arriving.
struct Resampler::State {
    uint32_t sw = 0, sh = 0, dw = 0, dh = 0;
    Taps v, h;
    // The output: whole, or with a sink only the rows of the batch being made (from row
    // `dst_first`), handed to the sink in order once the batch is done.
    std::vector<uint8_t> dst;
    uint32_t dst_first = 0;
    std::function<Status(const uint8_t*)> sink;
    Status sunk = ok();
    uint32_t done = 0;  // output rows made
    // Rows pushed so far and the window of them still needed: window row 0 is source row `low`.
    uint32_t pushed = 0;
    uint32_t low = 0;
    std::vector<uint8_t> window;

    static constexpr uint32_t kRowsPerJob = 64;

    // Makes output rows [done, end), reading source row r through row(r).
    template <class Row>
    void make(uint32_t end, const Row& row) {
        const uint32_t first = done;
        if (sink) {
            dst.resize(std::size_t(end - first) * dw * 4);
            dst_first = first;
        }
        const std::size_t jobs = (end - first + kRowsPerJob - 1) / kRowsPerJob;
        run_jobs(jobs, worker_count(4), "ocr-resample", [&](std::size_t job) {
            std::vector<float> acc(std::size_t(sw) * 4);
            std::vector<uint8_t> mid(std::size_t(sw) * 4);
            const uint32_t from = first + uint32_t(job) * kRowsPerJob;
            const uint32_t to = std::min<uint32_t>(end, from + kRowsPerJob);
            for (uint32_t y = from; y < to; ++y) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                for (uint32_t k = 0; k < v.count[y]; ++k) {
                    const float w = v.weights[std::size_t(y) * v.stride + k];
                    const uint8_t* in = row(v.first[y] + k);
                    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w * in[i];
                }
                for (std::size_t i = 0; i < acc.size(); ++i) mid[i] = clamp_byte(acc[i]);
                uint8_t* out = dst.data() + std::size_t(y - dst_first) * dw * 4;
                for (uint32_t x = 0; x < dw; ++x) {
                    float c[4] = {0, 0, 0, 0};
                    for (uint32_t k = 0; k < h.count[x]; ++k) {
                        const float w = h.weights[std::size_t(x) * h.stride + k];
                        const uint8_t* p = mid.data() + std::size_t(h.first[x] + k) * 4;
                        for (int ch = 0; ch < 4; ++ch) c[ch] += w * p[ch];
                    }
                    for (int ch = 0; ch < 4; ++ch) out[x * 4 + ch] = clamp_byte(c[ch]);
                }
            }
        });
        done = end;
        if (!sink) return;
        for (uint32_t y = first; y < end && sunk.ok(); ++y) sunk = sink(dst.data() + std::size_t(y - first) * dw * 4);
    }

    const uint8_t* window_row(uint32_t r) const { return window.data() + std::size_t(r - low) * sw * 4; }
};

Resampler::Resampler(uint32_t src_width, uint32_t src_height, uint32_t width, uint32_t height,
                     std::function<Status(const uint8_t*)> sink)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.sw = src_width;
    s.sh = src_height;
    s.dw = width;
    s.dh = height;
    const bool lanczos = width < src_width;
    s.v = make_taps(src_height, height, lanczos);
    s.h = make_taps(src_width, width, lanczos);
    s.sink = std::move(sink);
    if (!s.sink) s.dst.resize(std::size_t(width) * height * 4);
}

Resampler::~Resampler() = default;

Status Resampler::push(const uint8_t* row) {
    State& s = *s_;
    if (s.pushed >= s.sh || !s.sunk.ok()) return s.sunk;
    const std::size_t n = std::size_t(s.sw) * 4;
    s.window.insert(s.window.end(), row, row + n);
    ++s.pushed;
    // The output rows whose source rows have all come, in blocks worth sharing out (all of
    // them at the last row).
    uint32_t ready = s.done;
    while (ready < s.dh && s.v.first[ready] + s.v.count[ready] <= s.pushed) ++ready;
    const uint32_t block = State::kRowsPerJob * worker_count(4);
    if (ready == s.done || (ready - s.done < block && s.pushed < s.sh)) return ok();
    s.make(ready, [&](uint32_t r) { return s.window_row(r); });
    // Source rows below the next output row's first tap are not read again.
    const uint32_t keep_from = s.done < s.dh ? std::min(s.v.first[s.done], s.pushed) : s.pushed;
    if (keep_from > s.low) {
        s.window.erase(s.window.begin(), s.window.begin() + std::ptrdiff_t(std::size_t(keep_from - s.low) * n));
        s.low = keep_from;
    }
    return s.sunk;
}

Rgba Resampler::finish() {
    State& s = *s_;
    if (s.sink) return Rgba();
    return Rgba::from_raw(s.dw, s.dh, std::move(s.dst));
}

Rgba resample(const Rgba& src, uint32_t width, uint32_t height) {
    Resampler r(src.width(), src.height(), width, height);
    r.s_->make(height, [&](uint32_t y) { return src.row(y); });
    return r.finish();
}

BandImage prepare_band(const Rgba& band) {
    BandImage out;
    out.width = std::max(band.width(), kMinBandSide);
    out.height = std::max(band.height(), kMinBandSide);
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    const Rgba::Pixel fill = band.empty() ? Rgba::Pixel{255, 255, 255, 255} : band.pixel(0, 0);
    for (uint32_t y = 0; y < out.height; ++y) {
        uint8_t* dst = out.rgb.data() + std::size_t(y) * out.width * 3;
        for (uint32_t x = 0; x < out.width; ++x, dst += 3) {
            const bool inside = x < band.width() && y < band.height();
            const uint8_t* p = inside ? band.row(y) + std::size_t(x) * 4 : fill.data();
            for (int ch = 0; ch < 3; ++ch) dst[ch] = over_white(p[ch], p[3]);
        }
    }
    return out;
}

bool invert_if_dark(BandImage& band) {
    const std::size_t pixels = band.rgb.size() / 3;
    std::size_t dark = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = band.rgb.data() + i * 3;
        dark += (77u * p[0] + 150u * p[1] + 29u * p[2]) < 128u * 256u;
    }
    if (dark * 2 <= pixels) return false;
    for (uint8_t& v : band.rgb) v = uint8_t(255 - v);
    return true;
}

PxRect map_back(float x0, float y0, float x1, float y1, uint32_t band_y, float scale, uint32_t width,
                uint32_t height) {
    const int32_t left = saturating_cast<int32_t>(std::floor(double(x0) / scale));
    const int32_t top = saturating_cast<int32_t>(std::floor((double(y0) + band_y) / scale));
    const int32_t right = saturating_cast<int32_t>(std::ceil(double(x1) / scale));
    const int32_t bottom = saturating_cast<int32_t>(std::ceil((double(y1) + band_y) / scale));
    const int64_t x = std::max<int64_t>(left, 0), y = std::max<int64_t>(top, 0);
    const int64_t w = std::max<int64_t>(int64_t(right) - left, 0), h = std::max<int64_t>(int64_t(bottom) - top, 0);
    const int64_t r = std::min<int64_t>(width, x + w), b = std::min<int64_t>(height, y + h);
    if (r - x <= 0 || b - y <= 0) return {0, 0, 0, 0};
    return {int32_t(x), int32_t(y), int32_t(r - x), int32_t(b - y)};
}

WorkImage work_image(const Rgba& image, uint32_t max_dimension) {
    WorkImage out;
    out.max_dimension = max_dimension;
    if (image.empty()) return out;
    out.plan = make_plan(image.width(), image.height(), max_dimension);
    if (out.plan.width != image.width() || out.plan.height != image.height())
        out.resized = resample(image, out.plan.width, out.plan.height);
    return out;
}

namespace {

// Reads band k of `plan`, the working image's rows of that band in `band_rows`, and appends the
// lines it keeps, mapped back into the caller's `width` x `height` pixels. `prepared_band` is
// called once the band is prepared, before the engine reads it: pixels no longer needed go then.
Status read_band(const Plan& plan, std::size_t k, const Rgba& band_rows, uint32_t width, uint32_t height,
                 BandEngine& engine, OcrOutput& out, const std::function<void()>& prepared_band = {}) {
    const Band band = plan.bands[k];
    BandImage prepared = prepare_band(band_rows);
    if (prepared_band) prepared_band();
    prepared.scale = plan.scale;
    if (engine.prefers_dark_text()) invert_if_dark(prepared);
    auto lines = QM_TRY(engine.read_band(prepared));
    // Lines of an overlap are taken from exactly one band: the cut lies halfway into it.
    const double lower = k == 0 ? -std::numeric_limits<double>::infinity() : double(band.y) + kBandOverlap / 2;
    const double upper = k + 1 == plan.bands.size() ? std::numeric_limits<double>::infinity()
                                                     : double(band.y) + band.h - kBandOverlap / 2;
    for (auto& line : lines) {
        if (line.words.empty()) continue;
        float x0 = line.words[0].x0, y0 = line.words[0].y0, x1 = line.words[0].x1, y1 = line.words[0].y1;
        for (const auto& w : line.words) {
            x0 = std::min(x0, w.x0), y0 = std::min(y0, w.y0);
            x1 = std::max(x1, w.x1), y1 = std::max(y1, w.y1);
        }
        const double centre = (double(y0) + y1) / 2 + band.y;
        if (!(lower <= centre && centre < upper)) continue;
        RecognizedLine kept;
        kept.text = std::move(line.text);
        kept.rect = map_back(x0, y0, x1, y1, band.y, plan.scale, width, height);
        for (auto& w : line.words)
            kept.words.push_back({std::move(w.text), map_back(w.x0, w.y0, w.x1, w.y1, band.y, plan.scale, width, height)});
        out.lines.push_back(std::move(kept));
    }
    return ok();
}

void join_text(OcrOutput& out) {
    for (std::size_t i = 0; i < out.lines.size(); ++i) {
        if (i) out.text += '\n';
        out.text += out.lines[i].text;
    }
}

// Reads the bands of `plan` from `work`, the image at its working size, and maps the lines back
// into the caller's `width` x `height` pixels. With `release`, the pixels it points at (`work`
// itself or the image it was made from) are let go once the last band is prepared.
Result<OcrOutput> read_bands(const Plan& plan, const Rgba& work, uint32_t width, uint32_t height, BandEngine& engine,
                             Rgba* release) {
    OcrOutput out;
    for (std::size_t k = 0; k < plan.bands.size(); ++k) {
        const Band band = plan.bands[k];
        const bool last = k + 1 == plan.bands.size();
        auto let_go = [&] {
            if (release && last) *release = Rgba();
        };
        if (plan.bands.size() == 1) {
            QM_TRY(read_band(plan, k, work, width, height, engine, out, let_go));
        } else {
            QM_TRY(read_band(plan, k, work.crop({0, int32_t(band.y), int32_t(plan.width), int32_t(band.h)}), width,
                             height, engine, out, let_go));
        }
    }
    join_text(out);
    return out;
}

// The working image's rows as they come, each band read as soon as its last row is there: only
// the band being gathered is held, with the rows it shares with the next one.
class BandFeeder {
public:
    BandFeeder(const Plan& plan, uint32_t width, uint32_t height, BandEngine& engine)
        : plan_(plan), width_(width), height_(height), engine_(engine) {}

    Status push(const uint8_t* row) {
        const std::size_t n = std::size_t(plan_.width) * 4;
        rows_.insert(rows_.end(), row, row + n);
        ++next_;
        while (k_ < plan_.bands.size() && next_ >= plan_.bands[k_].y + plan_.bands[k_].h) {
            const Band band = plan_.bands[k_];
            // The rows the next band shares with this one stay for it.
            std::vector<uint8_t> shared;
            if (k_ + 1 < plan_.bands.size()) {
                const uint32_t from = plan_.bands[k_ + 1].y;
                shared.assign(rows_.begin() + std::ptrdiff_t(std::size_t(from - band.y) * n), rows_.end());
            }
            rows_.resize(std::size_t(band.h) * n);
            Rgba band_rows = Rgba::from_raw(plan_.width, band.h, std::move(rows_));
            rows_ = std::move(shared);
            QM_TRY(read_band(plan_, k_, band_rows, width_, height_, engine_, out_, [&] { band_rows = Rgba(); }));
            ++k_;
        }
        return ok();
    }

    OcrOutput finish() {
        join_text(out_);
        return std::move(out_);
    }

private:
    const Plan& plan_;
    uint32_t width_, height_;
    BandEngine& engine_;
    std::vector<uint8_t> rows_;  // the working rows of band k_ come so far
    uint32_t next_ = 0;          // working rows pushed
    std::size_t k_ = 0;
    OcrOutput out_;
};

}  // namespace

Result<OcrOutput> recognize_bands(const Rgba& image, BandEngine& engine) {
    return recognize_bands(image, work_image(image, engine.max_dimension()), engine);
}

Result<OcrOutput> recognize_bands(Rgba&& image, BandEngine& engine) {
    if (image.empty()) return OcrOutput{};
    const uint32_t width = image.width(), height = image.height();
    WorkImage work = work_image(image, engine.max_dimension());
    if (work.resized.empty()) return read_bands(work.plan, image, width, height, engine, &image);
    image = Rgba();
    return read_bands(work.plan, work.resized, width, height, engine, &work.resized);
}

Result<OcrOutput> recognize_bands(const Rgba& image, const WorkImage& ahead, BandEngine& engine) {
    if (image.empty()) return OcrOutput{};
    if (ahead.max_dimension != engine.max_dimension()) return recognize_bands(image, engine);
    return read_bands(ahead.plan, ahead.resized.empty() ? image : ahead.resized, image.width(), image.height(), engine,
                      nullptr);
}

Result<OcrOutput> recognize_file(const std::filesystem::path& path, BandEngine& engine, bool* unreadable) {
    if (unreadable) *unreadable = false;
    const auto cannot_read = [&](Error e) {
        if (unreadable) *unreadable = true;
        return e;
    };
    auto bytes = image::read_file(path);
    if (!bytes) return cannot_read(std::move(bytes).error());
    const std::string decoding = fmt::format("decoding {}", path.string());
    auto opened = image::RowReader::open(std::move(*bytes));
    if (!opened) return cannot_read(std::move(opened).error().context(decoding));
    image::RowReader& reader = *opened;
    const uint32_t width = reader.width(), height = reader.height();
    try {
        const Plan plan = make_plan(width, height, engine.max_dimension());
        BandFeeder bands(plan, width, height, engine);
        const bool resize = plan.width != width || plan.height != height;
        std::optional<Resampler> resampler;
        if (resize) resampler.emplace(width, height, plan.width, plan.height, [&](const uint8_t* row) { return bands.push(row); });
        for (uint32_t y = 0; y < height; ++y) {
            auto row = reader.next_row();
            if (!row) return cannot_read(std::move(row).error().context(decoding));
            QM_TRY(resize ? resampler->push(row->data()) : bands.push(row->data()));
        }
        return bands.finish();
    } catch (const std::bad_alloc&) {
        return cannot_read(Error("out of memory while decoding").context("image decode failed").context(decoding));
    }
}

Result<OcrOutput> OcrBackend::recognize_file(const std::filesystem::path& path, bool background, bool* unreadable) {
    if (unreadable) *unreadable = false;
    auto image = image::load_file(path);
    if (!image) {
        if (unreadable) *unreadable = true;
        return std::move(image).error();
    }
    return background ? recognize_in_background(std::move(*image)) : recognize(*image);
}

}  // namespace qm::ocr
