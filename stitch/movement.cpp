// How a push tells whether a frame moved and by how many rows: the searches in their order, the
// test of a step against no movement at all, and the search in the columns beside the compared
// ones when those say that nothing moved.
#include <algorithm>

#include "core/base/log.hpp"
#include "stitch/search.hpp"

namespace qm::stitch {

namespace {

CompareWindow columns_of(const CompareWindow& window, uint64_t x0, uint64_t x1) {
    CompareWindow w = window;
    w.x0 = x0;
    w.x1 = x1;
    return w;
}

Found found_at(uint64_t header, uint64_t footer, const Overlap& overlap) {
    return Found{header, footer, overlap.step, {}, overlap.rival, overlap.shorter_alike, overlap.by_wheel};
}

// The rows of `pair`'s columns match at the step over its overlap, as the exact search scores a
// step (the stale rows of a relaxed match left out), by the row rule or byte for byte.
bool fits(FramePair& pair, const Found& found, bool byte_for_byte) {
    const uint64_t height = pair.height();
    if (height < found.header + found.footer + found.step) return false;
    const uint64_t n = height - found.header - found.footer - found.step;
    const uint64_t allowed = 3 * n / 100;
    uint64_t failing = 0;
    for (uint64_t r = 0; r < n; ++r) {
        const uint64_t y = found.header + r;
        if (std::binary_search(found.stale_rows.begin(), found.stale_rows.end(), y)) continue;
        const bool same = byte_for_byte ? pair.identical(y, y + found.step) : pair.match(y, y + found.step);
        if (!same && ++failing > allowed) return false;
    }
    return true;
}

// Where the rows of the step's overlap that fail to match lie: none but in its first and its
// last quarter, or nullopt. `header` counts the rows from the overlap's start to the last that
// fails in the first quarter (the new frame's top rows, where a header the bands left out may
// stand or have changed: rows there are never appended after the first frame); `footer` those
// from the first that fails in the last quarter to the overlap's end (the previous frame's
// bottom rows, which showed a changing band over content that the new frame now shows), or 0
// where all of those are stale rows of a relaxed match (content that was still loading, whose
// settled version overwrites the canvas row in any case).
std::optional<Bands> edge_failures(FramePair& pair, const Found& found) {
    const uint64_t height = pair.height();
    if (height <= found.header + found.footer + found.step) return std::nullopt;
    const uint64_t h = found.header, s = found.step;
    const uint64_t n = height - found.header - found.footer - s;
    const uint64_t zone = n / 4;
    Bands edges;
    bool changed = false;
    for (uint64_t r = 0; r < n; ++r) {
        if (pair.match(h + r, h + s + r)) continue;
        if (r < zone) {
            edges.header = r + 1;
        } else if (r + zone >= n) {
            edges.footer = std::max(edges.footer, n - r);
            changed |= !std::binary_search(found.stale_rows.begin(), found.stale_rows.end(), h + r);
        } else {
            return std::nullopt;
        }
    }
    if (!changed) edges.footer = 0;
    return edges;
}

}  // namespace

uint64_t fit_changing_footer(FramePair& pair, Found& found) {
    const uint64_t height = pair.height();
    if (height > found.header + found.footer + found.step) {
        // Nothing fails in the last quarter of most overlaps: their push needs no more.
        const uint64_t n = height - found.header - found.footer - found.step;
        bool failing = false;
        for (uint64_t r = n - n / 4; r < n && !failing; ++r)
            failing = !pair.match(found.header + r, found.header + found.step + r);
        if (!failing) return 0;
    }
    const auto edges = edge_failures(pair, found);
    if (!edges || edges->footer == 0) return 0;
    found.footer += edges->footer;
    std::erase_if(found.stale_rows, [&](uint64_t r) { return r + found.footer >= height; });
    log::debug(kLogTarget, "stitch: {} rows above the footer changed as the page moved by {}; they join the footer",
               edges->footer, found.step);
    return edges->footer;
}

std::optional<Found> find_step_past_bands(FramePair& middle, std::optional<Bands> layout) {
    const CompareWindow& mid = middle.window();
    std::vector<CompareWindow> windows{mid};
    if (mid.x0 > 0 || mid.x1 < mid.width) {
        windows.push_back(columns_of(mid, 0, mid.width));
        windows.push_back(columns_of(mid, 0, mid.x0));
        windows.push_back(columns_of(mid, mid.x1, mid.width));
    }
    const uint64_t height = middle.height();
    for (const CompareWindow& w : windows) {
        if (w.columns() == 0) continue;
        std::optional<FramePair> own;
        if (w.x0 != mid.x0 || w.x1 != mid.x1) {
            own.emplace(w, middle.prev(), middle.next(), middle.last_step(), middle.page_colors());
            own->set_expected_step(middle.expected_step());
        }
        FramePair& pair = own ? *own : middle;
        // Where the bands are undecided, the static bands of these columns, then none (the
        // searches of a push try both): lines that differ only in a digit stand alike at no
        // movement and pass for a header as tall as a third of the frame.
        std::vector<Bands> bases{layout ? *layout : static_bands(pair)};
        if (!layout && bases.front() != Bands{}) bases.push_back(Bands{});
        for (const Bands& base : bases) {
            // Bands k rows taller at both ends, k doubling while half the frame is left between
            // them: any k at least as tall as the changing bands lets the search see the rows
            // between alone. Where the rows between match at several steps alike, taller bands
            // only leave fewer rows to tell them apart.
            for (uint64_t k = 8; 2 * (base.header + base.footer + 2 * k) <= height; k *= 2) {
                const auto overlap = search_overlap(pair, base.header + k, base.footer + k);
                if (!overlap) continue;
                if (overlap->rival) break;
                const Found within = found_at(base.header + k, base.footer + k, *overlap);
                if (own && !fits(pair, within, true)) break;
                // The middle columns match at the step but for rows at its ends: a changing
                // footer, which the push then takes into the footer, and a header these bands
                // left out, which joins the header here.
                Found found = found_at(base.header, base.footer, *overlap);
                const auto edges = edge_failures(middle, found);
                if (!edges) break;
                found.header += edges->header;
                log::debug(kLogTarget, "stitch: step {} found past bands {} rows taller in columns {} to {}", found.step,
                           k, w.x0, w.x1);
                return found;
            }
        }
    }
    return std::nullopt;
}

std::optional<Found> find_step(FramePair& pair, std::optional<Bands> layout) {
    if (layout) {
        if (auto found = search_overlap(pair, layout->header, layout->footer))
            return found_at(layout->header, layout->footer, *found);
        return rematch(pair, layout->header, layout->footer);
    }
    const Bands bands = static_bands(pair);
    if (auto found = search_overlap(pair, bands.header, bands.footer)) return found_at(bands.header, bands.footer, *found);
    if (bands != Bands{}) {
        if (auto plain = search_overlap(pair, 0, 0)) return found_at(0, 0, *plain);
    }
    if (auto relaxed = find_overlap_fallback(pair, bands.header, bands.footer))
        return Found{bands.header + relaxed->extra_header, bands.footer, relaxed->step, std::move(relaxed->stale_rows),
                     std::nullopt, false, false};
    return std::nullopt;
}

uint64_t unmoved_failing(FramePair& pair, uint64_t start, uint64_t end) {
    uint64_t failing = 0;
    for (uint64_t y = start; y < end; ++y) failing += !pair.identical(y, y);
    return failing;
}

bool moved_clearly(FramePair& pair, const Found& found, uint64_t unmoved, uint64_t start, uint64_t end) {
    const uint64_t height = pair.height();
    if (height < found.header + found.footer) return false;
    const uint64_t body = height - found.header - found.footer;
    if (body <= found.step) return false;
    const uint64_t n = body - found.step;
    const uint64_t failing = exact_failing_rows(pair, found.header, body, found.step, n);
    return 2 * failing * (end - start) < unmoved * n;
}

bool beside_changed(const FramePair& pair, uint64_t start, uint64_t end, uint64_t max_failing) {
    const CompareWindow& w = pair.window();
    if (w.x0 == 0 && w.x1 == w.width) return false;
    return !rows_unchanged(columns_of(w, 0, w.x0), pair.prev(), pair.next(), start, end, max_failing) ||
           !rows_unchanged(columns_of(w, w.x1, w.width), pair.prev(), pair.next(), start, end, max_failing);
}

Beside search_beside(FramePair& middle, std::optional<Bands> layout, uint64_t start, uint64_t end,
                     uint64_t max_failing, bool middle_searched) {
    const CompareWindow& mid = middle.window();
    // The middle columns first, where they differ byte for byte: lines that differ in a digit
    // there look unmoved to the row rule while a scrollbar beside them changed.
    const bool middle_differs = !middle_searched && unmoved_failing(middle, start, end) > max_failing;
    std::vector<CompareWindow> windows;
    if (mid.x0 > 0 || mid.x1 < mid.width) {
        windows.push_back(columns_of(mid, 0, mid.width));
        for (const CompareWindow side : {columns_of(mid, 0, mid.x0), columns_of(mid, mid.x1, mid.width)}) {
            if (side.columns() > 0 && !rows_unchanged(side, middle.prev(), middle.next(), start, end, max_failing))
                windows.push_back(side);
        }
    }
    bool undecided = false;
    std::optional<Found> decided;
    // A step that only the wheel's distance chose, taken where no window tells by its pixels.
    std::optional<Found> by_wheel;
    // Whether the window of `pair` tells the step by its pixels; the step is then in `decided`.
    auto tells = [&](FramePair& pair) {
        auto found = find_step(pair, layout);
        if (!found || !moved_clearly(pair, *found, unmoved_failing(pair, start, end), start, end)) return false;
        // A window beside the middle columns tells the step by its pixels only where they are
        // the same byte for byte at it: the numbers against a terminal's edge differ in a few
        // pixels of a digit from those twenty lines on, which the row rule lets pass in a
        // window whose true step a scrollbar's thumb spoils. And the middle columns agree.
        if (&pair != &middle && (!fits(pair, *found, true) || !fits(middle, *found, false))) return false;
        if (found->rival) {
            undecided = true;
        } else if (found->by_wheel) {
            if (!by_wheel) by_wheel = std::move(found);
        } else {
            decided = std::move(found);
            return true;
        }
        return false;
    };
    if (middle_differs && tells(middle)) return Beside{Beside::Kind::Moved, std::move(*decided)};
    for (const CompareWindow& w : windows) {
        FramePair pair(w, middle.prev(), middle.next(), middle.last_step(), middle.page_colors());
        pair.set_expected_step(middle.expected_step());
        if (tells(pair)) return Beside{Beside::Kind::Moved, std::move(*decided)};
    }
    if (by_wheel) return Beside{Beside::Kind::Moved, std::move(*by_wheel)};
    return Beside{undecided ? Beside::Kind::Undecided : Beside::Kind::Still, {}};
}

}  // namespace qm::stitch
