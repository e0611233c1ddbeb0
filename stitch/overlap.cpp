// The exact overlap search by row hashes, static band detection and the re-match after the
// bands changed size. The searches compare rows by the tolerant row rule; where that rule scores
// several steps alike, the byte-exact comparison and the caller's expected step decide, or the
// result says that nothing did.
#include <algorithm>

#include "core/base/log.hpp"
#include "stitch/search.hpp"

namespace qm::stitch {

HashIndex::HashIndex(FramePair& pair, uint64_t header, uint64_t body) : entries_(body) {
    for (uint64_t i = 0; i < body; ++i) entries_[i] = {pair.prev_hash(header + i), uint32_t(i)};
    std::sort(entries_.begin(), entries_.end());
}

std::span<const HashIndex::Entry> HashIndex::rows_with(uint64_t hash) const {
    auto lo = std::lower_bound(entries_.begin(), entries_.end(), Entry{hash, 0});
    auto hi = std::upper_bound(lo, entries_.end(), Entry{hash, UINT32_MAX});
    return {lo, hi};
}

NewRowHashes::NewRowHashes(FramePair& pair, uint64_t header, uint64_t count) : in_order_(count) {
    for (uint64_t j = 0; j < count; ++j) in_order_[j] = pair.next_hash(header + j);
    sorted_ = in_order_;
    std::sort(sorted_.begin(), sorted_.end());
}

std::size_t NewRowHashes::occurrences(uint64_t hash) const {
    auto [lo, hi] = std::equal_range(sorted_.begin(), sorted_.end(), hash);
    return std::size_t(hi - lo);
}

namespace {

struct Best {
    bool found = false;
    uint64_t failing = 0;
    uint64_t step = 0;
};

// The search context of one find_overlap call.
struct Search {
    FramePair& pair;
    uint64_t header;
    uint64_t body;
    Best best;
    // Every step that passed, with its failing rows: the ones that end up with the best's count
    // matched alike, and the tie-break alone must not choose between them.
    std::vector<std::pair<uint64_t, uint64_t>> passed;
};

// Scores one candidate step and keeps it when it beats the best so far.
void score_offset(Search& ctx, uint64_t s) {
    const uint64_t n = ctx.body - s;
    uint64_t allowed = 3 * n / 100;
    if (ctx.best.found && ctx.best.failing < allowed) allowed = ctx.best.failing;
    uint64_t failing = 0;
    for (uint64_t r = 0; r < n; ++r) {
        if (!ctx.pair.match(ctx.header + r, ctx.header + s + r) && ++failing > allowed) return;
    }
    ctx.passed.emplace_back(s, failing);
    if (ctx.best.found && failing == ctx.best.failing) {
        const auto hint = ctx.pair.last_step();
        const bool better = hint ? step_distance(*hint, s) < step_distance(*hint, ctx.best.step) : s > ctx.best.step;
        if (!better) return;
    }
    ctx.best = Best{true, failing, s};
}

// Chooses among steps that the tolerant rule scored alike. Lines of text that differ in a digit
// or two match each other within the row rule's pixel allowance, so a scroll by the true step
// and one by that step plus a few lines can score the same; their overlaps compared byte for
// byte cannot, unless the page really repeats itself. A step whose overlap has less than half
// the share of byte-exact failing rows of every other wins (a blinking caret or a ticking clock
// costs the true step a few rows, a wrong one fails on every line); otherwise the step the
// caller expects decides, when exactly one of the steps that are not clearly worse lies near it.
// None when that still leaves more than one.
struct Decision {
    uint64_t step;
    bool shorter_alike;  // the expected step decided, and a shorter step matched as well
    bool by_wheel;       // the expected step decided
};

std::optional<Decision> decide(Search& ctx, const std::vector<uint64_t>& alike) {
    ctx.pair.classify();
    struct Exact {
        uint64_t step, failing, rows;
        // This step's share of failing rows is less than half of the other's.
        bool clearly_better(const Exact& o) const { return 2 * failing * o.rows < o.failing * rows; }
    };
    std::vector<Exact> exact;
    for (uint64_t s : alike) {
        const uint64_t n = ctx.body - s;
        exact.push_back({s, exact_failing_rows(ctx.pair, ctx.header, ctx.body, s, n), n});
    }
    const Exact best = *std::min_element(exact.begin(), exact.end(), [](const Exact& a, const Exact& b) {
        return a.failing * b.rows < b.failing * a.rows;
    });
    std::vector<uint64_t> left;
    for (const Exact& e : exact)
        if (!best.clearly_better(e)) left.push_back(e.step);
    if (left.size() == 1) return Decision{left.front(), false, false};
    if (const auto expected = ctx.pair.expected_step()) {
        // Wheel distances vary a little from notch to notch; a quarter of the distance, at least
        // two rows, still keeps a page that repeats every few lines from being decided by it.
        const int64_t near = std::max<int64_t>(int64_t(*expected / 4), 2);
        std::optional<uint64_t> found;
        int within = 0;
        for (uint64_t s : left) {
            if (step_distance(s, *expected) <= near) {
                found = s;
                ++within;
            }
        }
        if (within == 1) {
            const bool shorter = std::any_of(left.begin(), left.end(), [&](uint64_t s) { return s < *found; });
            return Decision{*found, shorter, true};
        }
    }
    return std::nullopt;
}

}  // namespace

uint64_t exact_failing_rows(FramePair& pair, uint64_t header, uint64_t body, uint64_t s, uint64_t limit) {
    uint64_t failing = 0;
    for (uint64_t r = 0; r + s < body; ++r) {
        if (!pair.identical(header + r, header + s + r) && ++failing > limit) break;
    }
    return failing;
}

std::optional<Overlap> search_overlap(FramePair& pair, uint64_t header, uint64_t footer) {
    const uint64_t height = pair.height();
    if (height < header + footer + 4) return std::nullopt;
    const uint64_t body = height - header - footer;
    const uint64_t probe = probe_rows(body);
    if (probe >= body) return std::nullopt;

    const HashIndex index(pair, header, body);
    const NewRowHashes probe_hashes(pair, header, probe);

    // Anchors: probe rows that are distinctive in the new frame and rare in the previous one.
    std::vector<uint64_t> anchors;
    for (uint64_t j = 0; j < probe; ++j) {
        if (probe_hashes.occurrences(probe_hashes[j]) == 1 && index.rows_with(probe_hashes[j]).size() <= 8) {
            anchors.push_back(j);
        }
    }
    if (anchors.size() > 16) {
        std::vector<uint64_t> kept;
        for (uint64_t k = 0; k < 16; ++k) kept.push_back(anchors[k * anchors.size() / 16]);
        anchors = std::move(kept);
    }

    const uint64_t max_step = body - probe;
    std::vector<uint64_t> candidates;
    for (uint64_t j : anchors) {
        for (const auto& [hash, i] : index.rows_with(probe_hashes[j])) {
            if (i > j && i - j <= max_step) candidates.push_back(i - j);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.size() > 96) candidates.resize(96);

    Search ctx{pair, header, body, {}, {}};
    for (uint64_t s : candidates) score_offset(ctx, s);
    if (!ctx.best.found) {
        // Nothing distinctive matched (a plain page, or content that changed): try every step.
        // Many row pairs get compared here, so identical rows are recognised by class first.
        pair.classify();
        for (uint64_t s = max_step; s >= 1; --s) score_offset(ctx, s);
    }
    if (!ctx.best.found) return std::nullopt;

    std::vector<uint64_t> alike;
    for (const auto& [s, failing] : ctx.passed)
        if (failing == ctx.best.failing) alike.push_back(s);
    if (alike.size() == 1) return Overlap{ctx.best.step, std::nullopt, false, false};
    if (const auto decided = decide(ctx, alike))
        return Overlap{decided->step, std::nullopt, decided->shorter_alike, decided->by_wheel};
    const uint64_t rival = alike.front() != ctx.best.step ? alike.front() : alike.back();
    return Overlap{ctx.best.step, rival, false, false};
}

std::optional<uint64_t> find_overlap(FramePair& pair, uint64_t header, uint64_t footer) {
    if (auto found = search_overlap(pair, header, footer)) return found->step;
    return std::nullopt;
}

Bands detect_bands(const CompareWindow& window, const uint8_t* prev, const uint8_t* next) {
    const uint64_t height = window.height;
    if (height < 3) return {};
    const uint64_t limit = height / 3;
    Bands bands;
    while (bands.header < limit && same_row(window, prev, next, bands.header)) ++bands.header;
    while (bands.footer < limit && same_row(window, prev, next, height - 1 - bands.footer)) ++bands.footer;
    return bands;
}

namespace {

// Ends the bands above (below) their first row that is not the same byte for byte at no
// movement but is at the step that the rows which surely are content show: such a row is
// content that moved. Bands whose rows all stand the same stay.
void cut_moved_rows(FramePair& pair, Bands& bands) {
    const uint64_t height = pair.height();
    uint64_t header = 0, footer = 0;  // the rows at each end that are byte for byte the same
    while (header < bands.header && pair.identical(header, header)) ++header;
    while (footer < bands.footer && pair.identical(height - 1 - footer, height - 1 - footer)) ++footer;
    if (header == bands.header && footer == bands.footer) return;
    const auto moved = search_overlap(pair, header, footer);
    if (!moved || moved->rival) return;
    const uint64_t s = moved->step;
    for (uint64_t y = header; y < bands.header; ++y) {
        if (!pair.identical(y, y) && y + s < height && pair.identical(y, y + s)) {
            bands.header = y;
            break;
        }
    }
    for (uint64_t k = footer; k < bands.footer; ++k) {
        const uint64_t y = height - 1 - k;
        if (!pair.identical(y, y) && y >= s && pair.identical(y - s, y)) {
            bands.footer = k;
            break;
        }
    }
}

}  // namespace

Bands static_bands(FramePair& pair) {
    Bands bands = detect_bands(pair.window(), pair.prev(), pair.next());
    // Some band rows match only within the tolerance: a clock, a caret, or content that moved
    // by a step that lines up look-alike rows.
    cut_moved_rows(pair, bands);
    // Band rows are compared in the middle columns only, so that a scrollbar's thumb moving
    // beside a sticky header leaves the header a band; but the text of a row may lie beside them
    // (the line numbers in an editor's margin, a terminal's numbers against its border), and a
    // row whose middle is blank or alike in both frames is content all the same where the full
    // width shows it moved. A thumb never moves with the content, so it never cuts a band.
    const CompareWindow& w = pair.window();
    if (w.x0 > 0 || w.x1 < w.width) {
        CompareWindow full = w;
        full.x0 = 0, full.x1 = w.width;
        FramePair wide(full, pair.prev(), pair.next(), pair.last_step(), pair.page_colors());
        wide.set_expected_step(pair.expected_step());
        cut_moved_rows(wide, bands);
    }
    return bands;
}

std::optional<Rematch> rematch(FramePair& pair, uint64_t header, uint64_t footer) {
    const Bands found = static_bands(pair);
    const uint64_t h1 = found.header, f1 = found.footer;
    std::vector<Bands> tries;
    if (found != Bands{header, footer}) tries.push_back(found);
    if (h1 > header || f1 > footer) tries.push_back({std::max(h1, header), std::max(f1, footer)});
    if (f1 > footer) tries.push_back({header, f1});
    for (std::size_t i = 0; i < tries.size(); ++i) {
        const Bands t = tries[i];
        // A try with the bands of an earlier one would give the same answer.
        if (std::find(tries.begin(), tries.begin() + i, t) != tries.begin() + i) continue;
        if (auto s = search_overlap(pair, t.header, t.footer)) {
            log::debug(kLogTarget, "stitch: layout {}/{} -> {}/{} rows", header, footer, t.header, t.footer);
            return Rematch{t.header, t.footer, s->step, {}, s->rival, s->shorter_alike, s->by_wheel};
        }
    }
    auto relaxed = find_overlap_fallback(pair, header, footer);
    if (!relaxed) return std::nullopt;
    log::debug(kLogTarget, "stitch: relaxed match, header +{}, {} stale rows, step {}", relaxed->extra_header,
               relaxed->stale_rows.size(), relaxed->step);
    return Rematch{header + relaxed->extra_header, footer, relaxed->step, std::move(relaxed->stale_rows), std::nullopt, false,
                   false};
}

}  // namespace qm::stitch
