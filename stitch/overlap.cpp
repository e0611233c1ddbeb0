// The exact overlap search by row hashes, static band detection and the re-match after the
// bands changed size.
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
    if (ctx.best.found && failing == ctx.best.failing) {
        const auto hint = ctx.pair.last_step();
        const bool better = hint ? step_distance(*hint, s) < step_distance(*hint, ctx.best.step) : s > ctx.best.step;
        if (!better) return;
    }
    ctx.best = Best{true, failing, s};
}

}  // namespace

std::optional<uint64_t> find_overlap(FramePair& pair, uint64_t header, uint64_t footer) {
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

    Search ctx{pair, header, body, {}};
    for (uint64_t s : candidates) score_offset(ctx, s);
    if (!ctx.best.found) {
        // Nothing distinctive matched (a plain page, or content that changed): try every step.
        // Many row pairs get compared here, so identical rows are recognised by class first.
        pair.classify();
        for (uint64_t s = max_step; s >= 1; --s) score_offset(ctx, s);
    }
    if (!ctx.best.found) return std::nullopt;
    return ctx.best.step;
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

std::optional<Rematch> rematch(FramePair& pair, uint64_t header, uint64_t footer) {
    const Bands found = detect_bands(pair.window(), pair.prev(), pair.next());
    const uint64_t h1 = found.header, f1 = found.footer;
    std::vector<Bands> tries;
    if (found != Bands{header, footer}) tries.push_back(found);
    if (h1 > header || f1 > footer) tries.push_back({std::max(h1, header), std::max(f1, footer)});
    if (f1 > footer) tries.push_back({header, f1});
    for (std::size_t i = 0; i < tries.size(); ++i) {
        const Bands t = tries[i];
        // A try with the bands of an earlier one would give the same answer.
        if (std::find(tries.begin(), tries.begin() + i, t) != tries.begin() + i) continue;
        if (auto s = find_overlap(pair, t.header, t.footer)) {
            log::debug(kLogTarget, "stitch: layout {}/{} -> {}/{} rows", header, footer, t.header, t.footer);
            return Rematch{t.header, t.footer, *s, {}};
        }
    }
    auto relaxed = find_overlap_fallback(pair, header, footer);
    if (!relaxed) return std::nullopt;
    log::debug(kLogTarget, "stitch: relaxed match, header +{}, {} stale rows, step {}", relaxed->extra_header,
               relaxed->stale_rows.size(), relaxed->step);
    return Rematch{header + relaxed->extra_header, footer, relaxed->step, std::move(relaxed->stale_rows)};
}

}  // namespace qm::stitch
