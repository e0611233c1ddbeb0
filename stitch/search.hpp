// The overlap searches: the exact search by row hashes, the relaxed search that tolerates stale
// placeholder rows and a growing header, and the re-match after the static bands changed.
// Each search compares a new frame with the previous accepted one through a FramePair, which
// remembers row hashes, run counts and row classes so that the searches a push runs one after
// another never compute them twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stitch/stitch.hpp"

namespace qm::stitch {

// The row hashes of one frame over a CompareWindow, each computed on first use.
class RowHashes {
public:
    RowHashes() = default;
    explicit RowHashes(uint64_t rows) : hashes_(rows), known_(rows, 0) {}
    uint64_t get(const CompareWindow& window, const uint8_t* frame, uint64_t y) {
        if (!known_[y]) {
            hashes_[y] = row_hash(window, frame, y);
            known_[y] = 1;
        }
        return hashes_[y];
    }
    uint64_t rows() const { return hashes_.size(); }

private:
    std::vector<uint64_t> hashes_;
    std::vector<uint8_t> known_;
};

// The previous accepted frame and a new frame of the same size, with what the searches learn
// about their rows. Row indexes are frame rows (0 .. height - 1).
class FramePair {
public:
    // prev_hashes, when given, is a cache of the previous frame's hashes that outlives the pair.
    FramePair(const CompareWindow& window, const uint8_t* prev, const uint8_t* next,
              std::optional<uint64_t> last_step, std::span<const Rgb> page_colors,
              RowHashes* prev_hashes = nullptr);

    const CompareWindow& window() const { return window_; }
    uint64_t height() const { return window_.height; }
    const uint8_t* prev() const { return prev_; }
    const uint8_t* next() const { return next_; }
    std::optional<uint64_t> last_step() const { return last_step_; }
    std::span<const Rgb> page_colors() const { return page_colors_; }
    // How far the caller expects the content to have moved (the wheel distance it sent), the
    // last word between steps that match alike; none when it cannot tell.
    std::optional<uint64_t> expected_step() const { return expected_step_; }
    void set_expected_step(std::optional<uint64_t> step) { expected_step_ = step; }

    uint64_t prev_hash(uint64_t y) { return prev_hashes_->get(window_, prev_, y); }
    uint64_t next_hash(uint64_t y) { return next_hashes_.get(window_, next_, y); }

    // Row next_row of the new frame matches row prev_row of the previous frame.
    bool match(uint64_t next_row, uint64_t prev_row);
    // The compared pixels of the two rows are byte for byte the same (no tolerance).
    bool identical(uint64_t next_row, uint64_t prev_row);
    // Sorts every row of both frames into classes of byte-identical compared pixels, after which
    // `match` decides equal rows by their class alone. Worth it only where many row pairs will be
    // compared (the exhaustive and the relaxed searches).
    void classify();

    // Run counts capped at kComplexRuns.
    uint32_t next_runs(uint64_t y);
    uint32_t prev_runs(uint64_t y);
    // A previous-frame row that a changed row may overwrite: at most one compared pixel, at most
    // three runs, or a placeholder row.
    bool prev_replaceable(uint64_t y);

    // Hands the new frame's hashes over (they become the previous frame's on acceptance).
    RowHashes take_next_hashes() { return std::move(next_hashes_); }

private:
    bool count_match(uint64_t next_row, uint64_t prev_row) const;

    CompareWindow window_;
    const uint8_t* prev_;
    const uint8_t* next_;
    std::optional<uint64_t> last_step_;
    std::optional<uint64_t> expected_step_;
    std::span<const Rgb> page_colors_;
    RowHashes own_prev_hashes_;
    RowHashes* prev_hashes_;
    RowHashes next_hashes_;
    std::vector<uint32_t> prev_class_;
    std::vector<uint32_t> next_class_;
    std::vector<int8_t> next_runs_;
    std::vector<int8_t> prev_runs_;
    std::vector<int8_t> prev_replaceable_;
};

// How far apart two steps are, for the tie-breaks that prefer the step nearest the last one.
inline int64_t step_distance(uint64_t a, uint64_t b) { return a > b ? int64_t(a - b) : int64_t(b - a); }

// Probe length of a body: a tenth of it, at least 5 rows, else 4.
inline uint64_t probe_rows(uint64_t body) { return body / 10 >= 5 ? body / 10 : 4; }

// The previous frame's body rows by hash: (hash, body row) sorted by hash, then row.
class HashIndex {
public:
    HashIndex(FramePair& pair, uint64_t header, uint64_t body);
    using Entry = std::pair<uint64_t, uint32_t>;
    // The entries with this hash, in ascending row order.
    std::span<const Entry> rows_with(uint64_t hash) const;

private:
    std::vector<Entry> entries_;
};

// The new frame's hashes of rows header .. header + count - 1, in row order, with a sorted copy
// that tells how often a hash occurs among them.
class NewRowHashes {
public:
    NewRowHashes(FramePair& pair, uint64_t header, uint64_t count);
    uint64_t operator[](uint64_t j) const { return in_order_[j]; }
    std::size_t occurrences(uint64_t hash) const;

private:
    std::vector<uint64_t> in_order_;
    std::vector<uint64_t> sorted_;
};

// What the exact search found. When steps other than `step` matched just as well and neither
// the byte-exact comparison of their overlaps nor the expected step told them apart, `rival`
// names one of them: `step` is then only the tie-break's pick, and a push must not take it.
// by_wheel: only the expected step told `step` from others that matched as well; shorter_alike:
// one of those was shorter, which is the right one where the page ended before the scroll did.
struct Overlap {
    uint64_t step = 0;
    std::optional<uint64_t> rival;
    bool shorter_alike = false;
    bool by_wheel = false;
    friend bool operator==(const Overlap&, const Overlap&) = default;
};

// The exact search: how many rows the body (the rows between the two bands) moved up.
std::optional<Overlap> search_overlap(FramePair& pair, uint64_t header, uint64_t footer);
// The same, the step alone (the tie-break's pick where steps matched alike).
std::optional<uint64_t> find_overlap(FramePair& pair, uint64_t header, uint64_t footer);

// Overlap rows of step s (body rows 0 .. body - s - 1 of the new frame against the previous
// frame's rows s further down) whose compared pixels are not byte for byte the same, counted up
// to one past `limit`.
uint64_t exact_failing_rows(FramePair& pair, uint64_t header, uint64_t body, uint64_t s, uint64_t limit);

// The static bands of two frames: the rows at each end that match by the tolerant rule
// (detect_bands), less any rows among them that are content that moved, as lines that differ
// only in a few pixels are at a scroll that happens to line them up.
Bands static_bands(FramePair& pair);

// The relaxed search: accepts a step although some overlap rows differ, when those rows are a
// grown header or were flat (placeholder) rows in the previous frame.
std::optional<RelaxedMatch> find_overlap_fallback(FramePair& pair, uint64_t header, uint64_t footer);

// The search after a known layout stopped matching: re-detected bands first, then the relaxed
// search with the old bands.
std::optional<Rematch> rematch(FramePair& pair, uint64_t header, uint64_t footer);

// A step with the bands it was found with, as the searches of a push answer: the same record as
// a re-match's (stale rows of a relaxed match, and rival, shorter_alike and by_wheel as in
// Overlap).
using Found = Rematch;

// The searches a push runs in turn: with the known bands, then the re-match; or, while the
// layout is undecided (no bands given), with the static bands of the two frames, then with none,
// then the relaxed search.
std::optional<Found> find_step(FramePair& pair, std::optional<Bands> layout);

// Rows start .. end - 1 that are not the same byte for byte in the two frames at no movement.
uint64_t unmoved_failing(FramePair& pair, uint64_t start, uint64_t end);

// The step explains the two frames clearly better than no movement does: the share of its
// overlap rows that differ byte for byte is less than half the share of rows start .. end - 1
// (unmoved_failing of them) that differ where they stand. A blinking caret or a ticking clock
// costs a page that stood still a few rows; a step whose rows only look alike fails on most.
bool moved_clearly(FramePair& pair, const Found& found, uint64_t unmoved_failing, uint64_t start, uint64_t end);

// The columns left and right of the compared ones changed between the two frames over rows
// start .. end - 1: more than max_failing rows fail the row rule within those columns.
bool beside_changed(const FramePair& pair, uint64_t start, uint64_t end, uint64_t max_failing);

// The compared columns leave out 5 % of the width at each side, where scrollbars and window
// edges sit; a page whose changing text lies there (a terminal's numbers against its border)
// looks unmoved through them, and one that they see only a sliver of matches at many steps
// alike. search_beside looks for the step in the middle columns where their rows differ byte for
// byte (unless middle_searched says the caller looked there already), then across the full
// width, then in the changed columns at either side alone (past a scrollbar's thumb at the
// other). It takes the first step that explains the frames clearly better than no movement, with
// which the middle columns agree, and that a tie-break did not pick among steps that match
// alike; a step that only the wheel's distance chose counts where no window tells by its pixels.
// Undecided: some window moved clearly, but only by steps that match alike.
struct Beside {
    enum class Kind : uint8_t { Still, Moved, Undecided } kind = Kind::Still;
    Found found;  // Moved: the step and its bands
};
Beside search_beside(FramePair& middle, std::optional<Bands> layout, uint64_t start, uint64_t end,
                     uint64_t max_failing, bool middle_searched);

// A band at the bottom of the frames that changed while the rows above it moved by the found
// step, as a pager's status line telling the lines in view does: the rows of the step's overlap
// that fail to match lie within a quarter of it at its end (the previous frame's bottom rows,
// which showed the band over content that the new frame now shows), or at its start (the new
// frame's top rows, where a header may have changed: rows there are never appended after the
// first frame), and some at the end are no stale rows. The rows are compared in `pair`'s
// columns, the middle ones: beside them a scrollbar's thumb fails to fit every step as well.
// `found` takes the band into its footer, stale rows within it are dropped, and the result is
// how many rows the footer grew by.
uint64_t fit_changing_footer(FramePair& pair, Found& found);

// The searches fail where such a band changed more rows than a step's overlap may fail. Tried
// when they did: the exact search with the bands (the known ones, or the static bands of the two
// frames) a few rows taller at both ends, in the middle columns, across the full width and in
// the columns at either side alone (as search_beside looks there, with their own static bands),
// taking the first step that matches byte for byte in columns other than the middle ones and at
// which the middle columns match but for a changing footer; the step comes with the bands before
// they grew.
std::optional<Found> find_step_past_bands(FramePair& middle, std::optional<Bands> layout);

}  // namespace qm::stitch
