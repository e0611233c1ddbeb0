// Nearest-colour search and dithered remapping onto a fixed palette, in integer arithmetic so
// that every machine writes the same indices.
#include "record/palette_remap.hpp"

#include <algorithm>
#include <cstdlib>

namespace qm::gifenc {

PaletteMap::PaletteMap(std::span<const uint8_t> rgba)
    : cells_(size_t(1) << (3 * kCellBits), 0), coarse_(size_t(1) << (3 * kCoarseBits), 0) {
    const size_t count = std::min<size_t>(rgba.size() / 4, 256);
    colours_.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* c = &rgba[i * 4];
        colours_.insert(colours_.end(), {c[0], c[1], c[2]});
        if (c[3] == 0) {
            if (!transparent_) transparent_ = uint8_t(i);
            continue;
        }
        // A repeated colour never wins over its first entry: the search leaves it out.
        const bool repeated = std::any_of(opaque_.begin(), opaque_.end(), [&](uint8_t j) {
            return std::equal(c, c + 3, &colours_[size_t(j) * 3]);
        });
        if (!repeated) opaque_.push_back(uint8_t(i));
    }
}

// Of the entries `from`, those that can be nearest to some colour of the cube of `side` levels
// from `lo`: an entry whose distance to the cube is above the smallest farthest-corner distance
// of any entry never wins there. Appended to the candidates; gives the cell's table entry.
uint32_t PaletteMap::select(std::span<const uint8_t> from, const int lo[3], int side) {
    uint32_t near[256];
    uint32_t best = UINT32_MAX;
    for (size_t i = 0; i < from.size(); ++i) {
        const uint8_t* c = colour(from[i]);
        uint32_t dmin = 0, dmax = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int v = c[ch], a = lo[ch], b = lo[ch] + side - 1;
            const int in = v < a ? a - v : v > b ? v - b : 0;
            const int out = std::max(v - a, b - v);
            dmin += uint32_t(in * in), dmax += uint32_t(out * out);
        }
        near[i] = dmin;
        best = std::min(best, dmax);
    }
    const uint32_t offset = uint32_t(candidates_.size());
    for (size_t i = 0; i < from.size(); ++i)
        if (near[i] <= best) candidates_.push_back(from[i]);
    return ((offset + 1) << 8) | (uint32_t(candidates_.size()) - offset - 1);
}

// A cell's candidates come from those of the coarse cell around it, which come from all opaque
// entries: most entries are ruled out once per coarse cell rather than once per cell.
uint32_t PaletteMap::build_cell(uint32_t cell) {
    constexpr uint32_t kMask = (1u << kCellBits) - 1, kDown = kCellBits - kCoarseBits;
    const uint32_t r = cell >> (2 * kCellBits), g = (cell >> kCellBits) & kMask, b = cell & kMask;
    const uint32_t coarse = ((r >> kDown) << (2 * kCoarseBits)) | ((g >> kDown) << kCoarseBits) | (b >> kDown);
    if (!coarse_[coarse]) {
        const int lo[3] = {int(r >> kDown) << (8 - kCoarseBits), int(g >> kDown) << (8 - kCoarseBits),
                           int(b >> kDown) << (8 - kCoarseBits)};
        coarse_[coarse] = select(opaque_, lo, 1 << (8 - kCoarseBits));
    }
    uint8_t from[256];
    const uint32_t count = (coarse_[coarse] & 255) + 1;
    std::copy_n(candidates_.data() + (coarse_[coarse] >> 8) - 1, count, from);
    const int lo[3] = {int(r) << kCellShift, int(g) << kCellShift, int(b) << kCellShift};
    return cells_[cell] = select({from, count}, lo, 1 << kCellShift);
}

uint8_t PaletteMap::nearest(int r, int g, int b) {
    const uint32_t cell = (uint32_t(r >> kCellShift) << (2 * kCellBits)) | (uint32_t(g >> kCellShift) << kCellBits) |
                          uint32_t(b >> kCellShift);
    uint32_t entry = cells_[cell];
    if (!entry) entry = build_cell(cell);
    const uint8_t* cand = candidates_.data() + (entry >> 8) - 1;
    const uint32_t count = (entry & 255) + 1;
    uint8_t best = cand[0];
    if (count == 1) return best;
    const uint8_t* c = colour(best);
    int best_d = (r - c[0]) * (r - c[0]) + (g - c[1]) * (g - c[1]) + (b - c[2]) * (b - c[2]);
    for (uint32_t i = 1; i < count; ++i) {
        c = colour(cand[i]);
        const int d = (r - c[0]) * (r - c[0]) + (g - c[1]) * (g - c[1]) + (b - c[2]) * (b - c[2]);
        if (d < best_d) best_d = d, best = cand[i];
    }
    return best;
}

namespace {

int squared(int r, int g, int b) { return r * r + g * g + b * b; }

// How strongly each pixel takes the diffused error, 0 to 240 (of 256), from the undithered
// remap in `plain`. A pixel that the palette shows exactly takes none, so flat areas in palette
// colours stay clean and the error of a neighbouring gradient stops at them. Elsewhere two
// things lower it: contrast with the neighbours (dithering an edge only frays it), and short
// runs of one index with few equal neighbours above and below (a busy area hides the palette's
// steps by itself); a long flat run, where the undithered remap would show bands, takes the
// most.
void dither_strength(const uint8_t* rgba, uint32_t w, uint32_t h, const PaletteMap& map, const uint8_t* plain,
                     uint8_t* strength) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* u = plain + size_t(y) * w;
        const uint8_t* up = y > 0 ? u - w : nullptr;
        const uint8_t* down = y + 1 < h ? u + w : nullptr;
        const uint8_t* row = rgba + size_t(y) * w * 4;
        const ptrdiff_t above = y > 0 ? -ptrdiff_t(w) * 4 : 0, below = y + 1 < h ? ptrdiff_t(w) * 4 : 0;
        for (uint32_t x = 0; x < w;) {
            uint32_t end = x + 1;
            while (end < w && u[end] == u[x]) ++end;
            uint32_t neighbours = 10 * (end - x);
            for (uint32_t i = x; i < end; ++i) {
                if (up && up[i] == u[x]) neighbours += 15;
                if (down && down[i] == u[x]) neighbours += 15;
            }
            // The run's share, neighbours / (20 + neighbours), in 256ths.
            const uint32_t run = 256 * neighbours / (20 + neighbours);
            for (uint32_t i = x; i < end; ++i) {
                const uint8_t* p = row + size_t(i) * 4;
                uint8_t& s = strength[size_t(y) * w + i];
                const uint8_t* c = map.colour(u[i]);
                if (p[3] == 0 || (p[0] == c[0] && p[1] == c[1] && p[2] == c[2])) {
                    s = 0;
                    continue;
                }
                const uint8_t* l = i > 0 ? p - 4 : p;
                const uint8_t* r = i + 1 < w ? p + 4 : p;
                const uint8_t* a = p + above;
                const uint8_t* b = p + below;
                int edge = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    edge = std::max(edge, std::abs(l[ch] + r[ch] - 2 * p[ch]));
                    edge = std::max(edge, std::abs(a[ch] + b[ch] - 2 * p[ch]));
                }
                const uint32_t flat = uint32_t(std::max(0, 255 - edge)) + 128;  // 128 .. 383
                // flat / 383 x run / 256 x 240 (15/16 of full strength keeps errors from piling up).
                s = uint8_t(flat * run * 240 / (383 * 256));
            }
            x = end;
        }
    }
}

}  // namespace

std::optional<double> remap_dithered(const uint8_t* rgba, uint32_t w, uint32_t h, PaletteMap& map, uint8_t* indices) {
    const size_t n = size_t(w) * h;
    // The undithered remap first: it shows where dithering pays and bounds the error spread.
    uint64_t plain_error = 0, opaque = 0;
    {
        uint32_t last = UINT32_MAX;
        uint8_t last_index = 0;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* p = rgba + k * 4;
            if (p[3] == 0) {
                if (!map.transparent()) return std::nullopt;
                indices[k] = *map.transparent();
                continue;
            }
            if (!map.has_opaque()) return std::nullopt;
            const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (key != last) last = key, last_index = map.nearest(p[0], p[1], p[2]);
            indices[k] = last_index;
            const uint8_t* c = map.colour(last_index);
            plain_error += uint64_t(squared(p[0] - c[0], p[1] - c[1], p[2] - c[2]));
            ++opaque;
        }
    }
    if (opaque == 0) return 0.0;
    std::vector<uint8_t> strength(n);
    dither_strength(rgba, w, h, map, indices, strength.data());

    // Serpentine Floyd-Steinberg over the strengths. Errors are kept in sixteenths of a level;
    // one well above the undithered remap's typical error (a colour the palette lacks) is spread
    // only in part, so that it does not throw stray pixels far from where it arose.
    const int max_error = int(std::clamp<uint64_t>(plain_error * 24 / (10 * opaque), 16, 3 * 255 * 255));
    std::vector<int32_t> errors(size_t(w + 2) * 6, 0);
    int32_t* cur = errors.data();
    int32_t* next = cur + size_t(w + 2) * 3;
    uint64_t total = 0;
    for (uint32_t y = 0; y < h; ++y) {
        std::fill_n(next, size_t(w + 2) * 3, 0);
        const int dir = (y & 1) ? -1 : 1;
        for (uint32_t step = 0; step < w; ++step) {
            const uint32_t x = dir > 0 ? step : w - 1 - step;
            const size_t k = size_t(y) * w + x;
            const uint8_t* p = rgba + k * 4;
            if (p[3] == 0) continue;
            int t[3] = {p[0], p[1], p[2]};
            uint8_t out = indices[k];
            if (const int s = strength[k]) {
                const int32_t* e = cur + size_t(x + 1) * 3;
                int d[3] = {e[0] * s / 4096, e[1] * s / 4096, e[2] * s / 4096};
                const int spread = squared(d[0], d[1], d[2]);
                if (spread >= 2) {
                    if (spread > max_error)
                        for (int& v : d) v = v * 4 / 5;
                    for (int ch = 0; ch < 3; ++ch) t[ch] = std::clamp(t[ch] + d[ch], 0, 255);
                    out = map.nearest(t[0], t[1], t[2]);
                    indices[k] = out;
                }
            }
            const uint8_t* c = map.colour(out);
            int err[3] = {t[0] - c[0], t[1] - c[1], t[2] - c[2]};
            if (squared(err[0], err[1], err[2]) > max_error)
                for (int& v : err) v = v * 3 / 4;
            const size_t ahead = size_t(int(x) + 1 + dir) * 3, here = size_t(x + 1) * 3, behind = size_t(int(x) + 1 - dir) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                cur[ahead + ch] += err[ch] * 7;
                next[behind + ch] += err[ch] * 3;
                next[here + ch] += err[ch] * 5;
                next[ahead + ch] += err[ch];
            }
            total += uint64_t(squared(p[0] - c[0], p[1] - c[1], p[2] - c[2]));
        }
        std::swap(cur, next);
    }
    return double(total) / double(opaque);
}

}  // namespace qm::gifenc
