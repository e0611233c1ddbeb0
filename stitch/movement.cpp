// How a push tells whether a frame moved and by how many rows: the searches in their order, the
// test of a step against no movement at all, and the search in the columns beside the compared
// ones when those say that nothing moved.
#include <algorithm>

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

}  // namespace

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
