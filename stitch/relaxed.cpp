// The relaxed overlap search: the second chance when the page changed while it scrolled (lazy
// content replacing placeholder blocks, a header that grew over the first content rows). A step
// is accepted although some overlap rows differ, as long as the differing rows can be explained:
// at the top of the body as header growth, elsewhere as rows that were flat or placeholders in
// the previous frame (stale rows, which the new frame's version later overwrites in the canvas).
#include <algorithm>

#include "stitch/search.hpp"

namespace qm::stitch {

namespace {

struct Candidate {
    uint64_t step = 0;
    uint64_t extra_header = 0;
    uint64_t matched = 0;
};

// The steps worth evaluating: from textured rows that are unique in the new frame and rare in
// the previous one, plus the neighbourhood of the last step.
std::vector<uint64_t> relaxed_candidates(FramePair& pair, uint64_t header, uint64_t body, uint64_t probe) {
    const HashIndex index(pair, header, body);
    const NewRowHashes hashes(pair, header, body);

    std::vector<uint64_t> anchors;
    for (uint64_t j = 0; j + 1 < body; ++j) {
        if (hashes.occurrences(hashes[j]) != 1) continue;
        const std::size_t found = index.rows_with(hashes[j]).size();
        if (found < 1 || found > 8) continue;
        if (pair.next_runs(header + j) < kTexturedRuns) continue;
        anchors.push_back(j);
    }
    const uint64_t every = std::max<uint64_t>(anchors.size() / 48, 1);
    const uint64_t max_step = body - probe;
    std::vector<uint64_t> steps;
    for (std::size_t a = 0; a < anchors.size(); a += every) {
        const uint64_t j = anchors[a];
        for (const auto& [hash, i] : index.rows_with(hashes[j])) {
            if (i > j && i - j <= max_step) steps.push_back(i - j);
        }
    }
    if (auto t = pair.last_step()) {
        for (int64_t s = std::max<int64_t>(int64_t(*t) - 8, 1); s <= int64_t(*t) + 8; ++s) {
            if (uint64_t(s) <= max_step) steps.push_back(uint64_t(s));
        }
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    if (steps.size() > 192) {
        std::vector<uint64_t> kept;
        for (uint64_t k = 0; k < 192; ++k) kept.push_back(steps[k * steps.size() / 192]);
        steps = std::move(kept);
    }
    return steps;
}

}  // namespace

std::optional<RelaxedMatch> find_overlap_fallback(FramePair& pair, uint64_t header, uint64_t footer) {
    const CompareWindow& window = pair.window();
    const uint64_t height = pair.height();
    if (height < header + footer + 4) return std::nullopt;
    const uint64_t body = height - header - footer;
    const uint64_t probe = probe_rows(body);
    if (2 * probe >= body) return std::nullopt;
    const uint64_t third = body / 3;

    // Rows in the top third of the body that now show the header's colour: a header that grew.
    std::vector<uint8_t> header_colored(third, 0);
    if (header > 0) {
        const Rgb header_color = dominant_color(window.compared_span(pair.next(), 0));
        for (uint64_t i = 0; i < third; ++i) {
            header_colored[i] = near(dominant_color(window.compared_span(pair.next(), header + i)), header_color, 8);
        }
    }

    const std::vector<uint64_t> steps = relaxed_candidates(pair, header, body, probe);
    if (steps.empty()) return std::nullopt;
    pair.classify();

    std::optional<Candidate> best;
    for (const uint64_t n : steps) {
        const uint64_t overlap = body - n;
        // Leading mismatches: rows at the top of the overlap that fail before the first match.
        const uint64_t lead_limit = std::min(overlap, third);
        uint64_t m = 0;
        while (m < lead_limit && !pair.match(header + m, header + n + m)) ++m;
        if (m >= third || m >= overlap) continue;

        uint64_t e = 0;
        if (m > 0) {
            uint64_t complex = 0, colored = 0;
            for (uint64_t r = 0; r < m; ++r) {
                if (pair.prev_runs(header + n + r) >= kComplexRuns) ++complex;
                if (header_colored[r]) ++colored;
            }
            if (2 * complex >= m || 2 * colored >= m) e = m;
        }
        const uint64_t o = overlap - e;
        if (o < probe) continue;
        const uint64_t need = std::max(probe, o / 3);
        const uint64_t stale_limit = o - need;
        uint64_t stale = m - e;
        if (stale > stale_limit) continue;
        const uint64_t allowed = std::max<uint64_t>(3 * o / 100, 1);
        uint64_t content = 0;
        if (e == 0) {
            for (uint64_t r = 0; r < m; ++r) {
                if (!pair.prev_replaceable(header + n + r)) ++content;
            }
            if (content > allowed) continue;
        }

        uint64_t matched = 0, textured_matched = 0;
        bool rejected = false;
        for (uint64_t r = m; r < overlap; ++r) {
            if (pair.match(header + r, header + n + r)) {
                ++matched;
                if (window.columns() >= 2 && pair.next_runs(header + r) >= kTexturedRuns) ++textured_matched;
                continue;
            }
            ++stale;
            if (!pair.prev_replaceable(header + n + r)) ++content;
            if (stale > stale_limit || content > allowed) {
                rejected = true;
                break;
            }
        }
        if (rejected || (stale == 0 && e == 0) || matched < need || textured_matched < 8) continue;

        bool replace = !best || matched > best->matched;
        if (best && matched == best->matched) {
            const auto t = pair.last_step();
            replace = t && step_distance(*t, n) < step_distance(*t, best->step);
        }
        if (replace) best = Candidate{n, e, matched};
    }
    if (!best) return std::nullopt;

    RelaxedMatch result;
    result.extra_header = best->extra_header;
    result.step = best->step;
    for (uint64_t r = best->extra_header; r < body - best->step; ++r) {
        if (!pair.match(header + r, header + best->step + r) && pair.prev_replaceable(header + best->step + r)) {
            result.stale_rows.push_back(header + r);
        }
    }
    return result;
}

}  // namespace qm::stitch
