// Row comparison: the compared columns, the row match rule, row hashes, run counts, and the
// FramePair that caches what the searches learn about the rows of two frames.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include <fmt/core.h>

#include "stitch/search.hpp"
#include "stitch/stitch.hpp"

namespace qm::stitch {

// Leaves out a twentieth of the width on each side, rounded down, and x1 is exclusive. A width of
// 1920 gives a margin of 96 and columns 96 to 1823, 1728 in all; a width below 20 has margin 0 and
// compares every column.
CompareWindow CompareWindow::make(uint64_t width, uint64_t height, uint8_t tolerance) {
    CompareWindow w;
    w.width = width;
    w.height = height;
    const uint64_t margin = width / 20;
    w.x0 = 2 * margin + 1 < width ? margin : 0;
    w.x1 = width - w.x0;
    w.tolerance = tolerance;
    return w;
}

namespace {

// Counts differing pixels of two compared spans up to (and one past) the limit. Blocks of pixels
// that are the same byte for byte are skipped whole: rows that differ in a few glyphs only (a
// line number, a digit) are mostly such blocks, and a full-width row holds nearly two thousand.
bool few_pixels_differ(const CompareWindow& window, const uint8_t* a, const uint8_t* b) {
    constexpr uint64_t kBlock = 16;
    const uint64_t limit = window.max_failing_pixels();
    uint64_t failing = 0;
    for (uint64_t i = 0, n = window.columns(); i < n; i += kBlock) {
        // The last block may be shorter: 180 columns make 11 full blocks and one of 4.
        const uint64_t block_end = std::min(i + kBlock, n);
        // A differing block is not yet a failure: its pixels may differ within the tolerance, so
        // they are judged one by one below.
        if (std::memcmp(a + i * 4, b + i * 4, (block_end - i) * 4) == 0) continue;
        for (uint64_t k = i; k < block_end; ++k) {
            // The counter moves only for a pixel that fails, and the row is lost at the first one
            // past the limit. With a limit of 17 the eighteenth ends the search.
            if (!pixels_equal(a + k * 4, b + k * 4, window.tolerance) && ++failing > limit) return false;
        }
    }
    return true;
}

}  // namespace

// The whole-row byte comparison is a short cut and adds no rule of its own: identical rows have no
// failing pixels and would match anyway.
bool rows_match(const CompareWindow& window, const uint8_t* row_a, const uint8_t* row_b) {
    const uint8_t* a = row_a + window.x0 * 4;
    const uint8_t* b = row_b + window.x0 * 4;
    if (std::memcmp(a, b, window.columns() * 4) == 0) return true;
    return few_pixels_differ(window, a, b);
}

bool same_row(const CompareWindow& window, const uint8_t* a, const uint8_t* b, uint64_t y) {
    return rows_match(window, a + y * window.stride(), b + y * window.stride());
}

// The limit here counts rows, while the pixel limit inside each row still applies through
// same_row. The range excludes end; an empty or reversed range counts as unchanged.
bool rows_unchanged(const CompareWindow& window, const uint8_t* a, const uint8_t* b, uint64_t start,
                    uint64_t end, uint64_t max_failing) {
    uint64_t failing = 0;
    for (uint64_t y = start; y < end; ++y) {
        if (!same_row(window, a, b, y) && ++failing > max_failing) return false;
    }
    return true;
}

// Hashes the three colour bytes of each pixel and leaves out alpha. There is no tolerance: rows
// that rows_match accepts may hash differently, so a hash can suggest identical rows but cannot
// rule out a match.
uint64_t row_hash(std::span<const uint8_t> pixels) {
    uint64_t h = 0xcbf29ce484222325ull;
    const uint8_t* p = pixels.data();
    for (std::size_t i = 0, n = pixels.size() / 4; i < n; ++i, p += 4) {
        const uint64_t v = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16;
        // The rotation makes the order of pixels count. Each step can be reversed for a given
        // pixel, so two rows that differ in the colour of exactly one pixel always get different
        // hashes.
        h = (std::rotl(h, 5) ^ v) * 0x517cc1b727220a95ull;
    }
    return h;
}

uint64_t row_hash(const CompareWindow& window, const uint8_t* frame, uint64_t y) {
    return row_hash(window.compared_span(frame, y));
}

// Unlike color_runs this keeps short runs, so specks add to the count. Counting stops at cap, and
// a result equal to cap therefore means that many or more. An empty window gives 0 before any
// pixel is read.
uint32_t run_count(const CompareWindow& window, const uint8_t* frame, uint64_t y, uint32_t cap) {
    const uint8_t* p = window.compared(frame, y);
    const uint64_t n = window.columns();
    if (n == 0) return 0;
    uint32_t runs = 1;
    Rgb first = rgb_at(p);
    for (uint64_t i = 1; i < n && runs < cap; ++i) {
        const Rgb c = rgb_at(p + i * 4);
        if (!near(c, first, 10)) {
            ++runs;
            first = c;
        }
    }
    return runs;
}

Rgb dominant_color(std::span<const uint8_t> pixels) {
    // A small histogram in order of first appearance; colours that show up once 64 keys are
    // known are ignored. A table from each 15-bit key to its entry (0 for none) keeps the cost at
    // one look-up per pixel even for noisy rows; it is cleared again before returning.
    struct Entry {
        uint16_t key;
        uint64_t count;
    };
    // Kept for each thread so that the 32768 bytes are not cleared on every call. The code relies
    // on finding it all zero on entry.
    thread_local std::array<uint8_t, 32768> slot_of{};
    Entry entries[64];
    std::size_t used = 0;
    for (std::size_t i = 0, n = pixels.size() / 4; i < n; ++i) {
        const uint8_t* p = pixels.data() + i * 4;
        // Keeps the top five bits of each channel, so (8,8,8) and (15,15,15) share a key while
        // (16,16,16) gets another.
        const uint16_t key = uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
        if (const uint8_t slot = slot_of[key]) {
            ++entries[slot - 1].count;
        } else if (used < 64) {
            entries[used] = Entry{key, 1};
            // Stores the index plus one, which leaves 0 free to mean no entry; the largest value
            // is 64.
            slot_of[key] = uint8_t(++used);
        }
    }
    // Clears just the keys that were used, at most 64 writes. A key left behind would make the
    // next call count into a wrong entry.
    for (std::size_t k = 0; k < used; ++k) slot_of[entries[k].key] = 0;
    if (used == 0) return Rgb{};
    std::size_t best = 0;
    for (std::size_t k = 1; k < used; ++k) {
        // On equal counts the entry that appeared later wins.
        if (entries[k].count >= entries[best].count) best = k;
    }
    const uint16_t key = entries[best].key;
    // Returns the lower edge of the key's range, not a colour from the row: 255 becomes 31 and
    // comes back as 248.
    return Rgb{uint8_t(((key >> 10) & 31) << 3), uint8_t(((key >> 5) & 31) << 3), uint8_t((key & 31) << 3)};
}

std::string to_string(const PushOutcome& outcome) {
    switch (outcome.kind) {
        case PushOutcome::Kind::Added: return fmt::format("Added {}", outcome.rows);
        case PushOutcome::Kind::Unchanged: return "Unchanged";
        case PushOutcome::Kind::Done: return "Done";
        case PushOutcome::Kind::NoOverlap: return "NoOverlap";
    }
    // Reached only when kind holds none of the four values above.
    return "NoOverlap";
}

// Does no comparing itself; hashes, classes and run counts are worked out when first needed. The
// frames are held by pointer and must outlive the pair.
FramePair::FramePair(const CompareWindow& window, const uint8_t* prev, const uint8_t* next,
                     std::optional<uint64_t> last_step, std::span<const Rgb> page_colors,
                     RowHashes* prev_hashes)
    : window_(window),
      prev_(prev),
      next_(next),
      last_step_(last_step),
      page_colors_(page_colors),
      prev_hashes_(prev_hashes),
      next_hashes_(window.height) {
    // The caller's table is used only when it has one entry for each row of this window. Otherwise
    // the pair falls back to an empty table of its own, so hashes are never looked up in a table
    // of the wrong size.
    if (!prev_hashes_ || prev_hashes_->rows() != window.height) {
        own_prev_hashes_ = RowHashes(window.height);
        prev_hashes_ = &own_prev_hashes_;
    }
}

bool FramePair::count_match(uint64_t next_row, uint64_t prev_row) const {
    return few_pixels_differ(window_, window_.compared(next_, next_row), window_.compared(prev_, prev_row));
}

// Gives the same answer before and after classify, which changes only the cost. The row of the
// next frame comes first in the arguments.
bool FramePair::match(uint64_t next_row, uint64_t prev_row) {
    if (!next_class_.empty()) {
        // Rows of one class are byte-identical; rows of different classes differ somewhere, so
        // only the pixel count can still make them match.
        if (next_class_[next_row] == prev_class_[prev_row]) return true;
        return count_match(next_row, prev_row);
    }
    return rows_match(window_, next_ + next_row * window_.stride(), prev_ + prev_row * window_.stride());
}

// Stricter than match: no tolerance and no allowance for failing pixels, and alpha bytes count
// too.
bool FramePair::identical(uint64_t next_row, uint64_t prev_row) {
    if (!next_class_.empty()) return next_class_[next_row] == prev_class_[prev_row];
    return std::memcmp(window_.compared(next_, next_row), window_.compared(prev_, prev_row), window_.columns() * 4) == 0;
}

// Gives the rows of both frames class numbers from one series, so that comparing two numbers
// replaces comparing two rows. It sorts all 2 * height rows by hash, then splits each group of
// equal hashes by its bytes. If prev holds rows A, B and next holds B, C, there are three classes,
// and both B rows carry the same number. Later calls return at once.
void FramePair::classify() {
    if (!next_class_.empty()) return;
    const uint64_t h = window_.height;
    struct Entry {
        uint64_t hash;
        uint32_t row;
        bool next;
    };
    std::vector<Entry> entries;
    entries.reserve(2 * h);
    for (uint64_t y = 0; y < h; ++y) entries.push_back({prev_hash(y), uint32_t(y), false});
    for (uint64_t y = 0; y < h; ++y) entries.push_back({next_hash(y), uint32_t(y), true});
    // The order among equal hashes does not matter, since class numbers are only tested for
    // equality.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });

    std::vector<uint32_t> prev_class(h), next_class(h);
    const std::size_t bytes = window_.columns() * 4;
    uint32_t classes = 0;
    struct Rep {
        const uint8_t* row;
        uint32_t id;
    };
    std::vector<Rep> reps;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i;
        while (j < entries.size() && entries[j].hash == entries[i].hash) ++j;
        // Equal hashes almost always mean equal rows; the bytes decide.
        reps.clear();
        // Each row is compared with one representative of each class found so far in this group.
        // Rows that differ in alpha alone share a hash and are separated here.
        for (std::size_t k = i; k < j; ++k) {
            const Entry& e = entries[k];
            const uint8_t* row = window_.compared(e.next ? next_ : prev_, e.row);
            uint32_t id = 0;
            auto rep = std::find_if(reps.begin(), reps.end(),
                                    [&](const Rep& r) { return std::memcmp(r.row, row, bytes) == 0; });
            if (rep != reps.end()) {
                id = rep->id;
            } else {
                id = classes++;
                reps.push_back({row, id});
            }
            (e.next ? next_class : prev_class)[e.row] = id;
        }
        i = j;
    }
    prev_class_ = std::move(prev_class);
    // A filled next_class_ is the sign for match and identical to use the classes, so both tables
    // must be set together.
    next_class_ = std::move(next_class);
}

// Counts a row on its first request and remembers it; -1 marks a row not yet counted. The int8_t
// cell requires kComplexRuns to stay at 127 or below.
uint32_t FramePair::next_runs(uint64_t y) {
    if (next_runs_.empty()) next_runs_.assign(window_.height, -1);
    if (next_runs_[y] < 0) next_runs_[y] = int8_t(run_count(window_, next_, y, kComplexRuns));
    return uint32_t(next_runs_[y]);
}

uint32_t FramePair::prev_runs(uint64_t y) {
    if (prev_runs_.empty()) prev_runs_.assign(window_.height, -1);
    if (prev_runs_[y] < 0) prev_runs_[y] = int8_t(run_count(window_, prev_, y, kComplexRuns));
    return uint32_t(prev_runs_[y]);
}

// True for a previous row that carries little content: at most 3 colour runs, or a loading
// placeholder by the page colours. The run count comes first because it is cached and cheaper. The
// comparison with 3 needs kComplexRuns to be above 3, as prev_runs stops counting there.
bool FramePair::prev_replaceable(uint64_t y) {
    if (prev_replaceable_.empty()) prev_replaceable_.assign(window_.height, -1);
    if (prev_replaceable_[y] < 0) {
        const bool flat = window_.columns() <= 1 || prev_runs(y) <= 3 ||
                          is_placeholder_row(window_.compared_span(prev_, y), page_colors_);
        prev_replaceable_[y] = flat ? 1 : 0;
    }
    return prev_replaceable_[y] == 1;
}

}  // namespace qm::stitch
