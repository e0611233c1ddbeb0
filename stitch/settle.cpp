// Frame difference, settle outcome and the scrollbar strip.
#include "stitch/settle.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stitch/stitch.hpp"

namespace qm::settle {

using stitch::near;
using stitch::Rgb;
using stitch::rgb_at;

std::optional<FrameDiff> frame_diff(const Rgba& a, const Rgba& b, uint8_t tolerance) {
    if (a.width() != b.width() || a.height() != b.height() || a.data().size() != b.data().size()) {
        return std::nullopt;
    }
    const uint64_t w = a.width(), h = a.height();
    // The buffer lengths are already known to be equal, so checking a's length against the image
    // size covers b too.
    if (a.data().size() != w * h * 4) return std::nullopt;
    FrameDiff diff;
    // An image without columns has nothing to compare, so it counts as unchanged before any row
    // pointer is taken.
    if (w == 0) return diff;
    // The box starts inside out, so the first changed pixel sets all four edges. It is copied to
    // bbox only when something changed, so these start values don't reach the caller.
    DiffBox box{UINT32_MAX, UINT32_MAX, 0, 0};
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* ra = a.row(uint32_t(y));
        const uint8_t* rb = b.row(uint32_t(y));
        // Identical rows are skipped as a whole. A row that differs only in alpha gets past this
        // test, but the pixel loop then counts nothing, because pixels_equal ignores alpha.
        if (std::memcmp(ra, rb, w * 4) == 0) continue;
        for (uint64_t x = 0; x < w; ++x) {
            if (stitch::pixels_equal(ra + x * 4, rb + x * 4, tolerance)) continue;
            ++diff.changed;
            box.x0 = std::min(box.x0, uint32_t(x));
            box.y0 = std::min(box.y0, uint32_t(y));
            box.x1 = std::max(box.x1, uint32_t(x + 1));
            box.y1 = std::max(box.y1, uint32_t(y + 1));
        }
    }
    if (diff.changed > 0) diff.bbox = box;
    return diff;
}

std::string to_string(const SettleOutcome& outcome) {
    if (outcome.kind == SettleOutcome::Kind::Stable) return "Stable";
    return outcome.small ? "Timeout { small: true }" : "Timeout { small: false }";
}

namespace {

// Rows first to last, both inclusive, in frame coordinates.
struct Span {
    uint64_t first;
    uint64_t last;
};

// What the column scan learns about one column, counted from the right edge.
struct Column {
    bool accepted = false;
    std::vector<Span> spans;
};

// Each pixel is compared with the first one of its run, not with its neighbour, so a slow gradient
// still opens a new run once it has drifted more than 10.
uint32_t column_runs(std::span<const uint8_t> px, uint64_t width, uint64_t x, uint64_t from, uint64_t to) {
    uint32_t runs = 0;
    Rgb first{};
    for (uint64_t y = from; y < to; ++y) {
        const Rgb c = rgb_at(px.data() + (y * width + x) * 4);
        if (runs == 0 || !near(c, first, 10)) {
            ++runs;
            first = c;
        }
    }
    return runs;
}

Column scan_column(std::span<const uint8_t> a, std::span<const uint8_t> b, uint64_t width, uint64_t x,
                   uint64_t header, uint64_t end) {
    Column col;
    for (uint64_t y = header; y < end; ++y) {
        const uint64_t at = (y * width + x) * 4;
        if (near(rgb_at(a.data() + at), rgb_at(b.data() + at), 6)) continue;
        // A single matching row inside a changed stretch does not split it: changed rows 10 and 12
        // give one span 10-12, while 10 and 13 give two. The bridged row counts as covered below.
        if (!col.spans.empty() && y <= col.spans.back().last + 2) {
            col.spans.back().last = y;
        } else {
            col.spans.push_back({y, y});
        }
    }
    // A column with more than 7 runs in either frame is too busy for a track with a thumb on it,
    // and is returned with accepted still false.
    if (column_runs(a, width, x, header, end) > 7 || column_runs(b, width, x, header, end) > 7) return col;
    uint64_t covered = 0;
    for (const Span& s : col.spans) covered += s.last - s.first + 1;
    // A moved thumb changes the rows it left and the rows it reached, hence at most two spans,
    // covering at most 60 % of the rows. Of 100 rows, 60 pass (600 <= 600) and 61 fail.
    col.accepted = col.spans.empty() || (col.spans.size() <= 2 && covered * 10 <= (end - header) * 6);
    return col;
}

// Spans are paired in row order, and both ends may be up to 3 rows apart, so thumb columns still
// agree where the thumb's ends are slightly rounded.
bool spans_alike(const std::vector<Span>& a, const std::vector<Span>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto d = [](uint64_t x, uint64_t y) { return x > y ? x - y : y - x; };
        if (d(a[i].first, b[i].first) > 3 || d(a[i].last, b[i].last) > 3) return false;
    }
    return true;
}

}  // namespace

uint64_t scrollbar_strip(std::span<const uint8_t> first, std::span<const uint8_t> last, uint64_t width,
                         uint64_t height, uint64_t header, uint64_t footer) {
    // The subtraction is signed because a footer taller than the frame would wrap around in
    // unsigned arithmetic. Such a footer gives end 0, which the next test turns into 0.
    const int64_t end_signed = int64_t(height) - int64_t(footer);
    const uint64_t end = end_signed > 0 ? uint64_t(end_signed) : 0;
    if (width < kScrollbarColumns || first.size() != last.size() || first.size() != width * height * 4 || end <= header + 32) {
        return 0;
    }
    // Columns from the right edge inwards, up to the first one that is not a calm, flat column.
    std::vector<Column> cols;
    // At most 32 columns are scanned, and the width is at least kScrollbarColumns here, so width -
    // 1 - c cannot wrap.
    for (uint64_t c = 0; c < 32; ++c) {
        Column col = scan_column(first, last, width, width - 1 - c, header, end);
        if (!col.accepted) break;
        cols.push_back(std::move(col));
    }
    // The thumb's track: the first column where something moved.
    std::size_t k = 0;
    while (k < cols.size() && cols[k].spans.empty()) ++k;
    // Either the rightmost column was already rejected or no accepted column changed, so there is
    // no moved thumb to go by.
    if (k == cols.size()) return 0;
    // Columns k to l carry the thumb. Each is compared with column k rather than with its
    // neighbour, so small differences cannot add up across the thumb.
    std::size_t l = k;
    while (l + 1 < cols.size() && spans_alike(cols[l + 1].spans, cols[k].spans)) ++l;

    // The track colour: the most common colour of the track column in the last frame.
    struct Group {
        Rgb first;
        uint64_t count;
    };
    // A colour joins the first group whose founding colour is within 4 per channel. More than 32
    // rows are left here, so there is at least one group.
    std::vector<Group> groups;
    const uint64_t xk = width - 1 - k;
    for (uint64_t y = header; y < end; ++y) {
        const Rgb c = rgb_at(last.data() + (y * width + xk) * 4);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return near(g.first, c, 4); });
        if (g != groups.end()) {
            ++g->count;
        } else {
            groups.push_back({c, 1});
        }
    }
    Rgb track = groups.front().first;
    uint64_t most = 0;
    for (const Group& g : groups) {
        // On a tie the group that was opened later, further down the column, wins.
        if (g.count >= most) {
            most = g.count;
            track = g.first;
        }
    }

    // Plain track columns beside the thumb belong to the strip as well.
    std::size_t w = l;
    // Unchanged columns left of the thumb join while at least 90 % of their rows are within 4 of
    // the track colour. This keeps a flat page margin of another colour out of the strip.
    while (w + 1 < cols.size() && cols[w + 1].spans.empty()) {
        const uint64_t x = width - 1 - (w + 1);
        uint64_t alike = 0;
        for (uint64_t y = header; y < end; ++y) {
            if (near(rgb_at(last.data() + (y * width + x) * 4), track, 4)) ++alike;
        }
        if (alike * 10 < (end - header) * 9) break;
        ++w;
    }
    // w is an index from the right edge, so the width is w + 1, including any unchanged columns
    // right of the thumb. A thumb on the outer 6 of 10 track columns gives k = 0, l = 5, w = 9 and
    // the result 10.
    return w >= 1 && w <= 23 && l - k < 24 ? w + 1 : 0;
}

}  // namespace qm::settle
