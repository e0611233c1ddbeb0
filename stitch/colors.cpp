// Page colours and placeholder rows: flat colour runs along a row, the background colours of a
// page, and the test that tells a loading placeholder (grey bars on the page background) from
// loaded content.
#include <algorithm>

#include "core/base/log.hpp"
#include "stitch/stitch.hpp"

namespace qm::stitch {

// Each pixel is compared with the first pixel of its run, not with its neighbour, so a slow
// gradient splits into several runs. Nothing is returned as soon as one run more than max_runs
// would open, and specks count towards that limit because they are removed afterwards.
std::optional<std::vector<ColorRun>> color_runs(std::span<const uint8_t> pixels, std::size_t max_runs) {
    std::vector<ColorRun> runs;
    const std::size_t n = pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        const Rgb c = rgb_at(pixels.data() + i * 4);
        if (runs.empty() || !near(c, runs.back().rgb, 10)) {
            if (runs.size() == max_runs) return std::nullopt;
            runs.push_back({c, 1});
        } else {
            ++runs.back().len;
        }
    }
    // Runs shorter than a tenth of the span are specks (anti-aliasing, a cursor) and say nothing
    // about the row's colours.
    const uint64_t min_len = std::max<uint64_t>(pixels.size() / 40, 1);
    // Four bytes a pixel make size / 40 a tenth of the pixels: 200 pixels are 800 bytes, so runs
    // under 20 go. The neighbours of a removed run are not joined: white 100, black 5, white 95
    // leaves two white runs.
    std::erase_if(runs, [&](const ColorRun& r) { return r.len < min_len; });
    return runs;
}

// Rows of practically one colour vote for it, one vote a row. Other rows add their run lengths to
// a second table, used when no plain colour qualifies. Rows of more than 32 runs count for
// neither.
std::vector<Rgb> derive_page_colors(const CompareWindow& window, const uint8_t* frame, uint64_t height) {
    struct Entry {
        Rgb rgb;
        uint64_t count;
    };
    // Adds `amount` to the first entry within 10 of rgb, or appends a new entry.
    auto add = [](std::vector<Entry>& table, Rgb rgb, uint64_t amount) {
        auto it = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return near(e.rgb, rgb, 10); });
        if (it != table.end()) {
            it->count += amount;
        } else {
            table.push_back({rgb, amount});
        }
    };
    std::vector<Entry> uniform, runs_table;
    const uint64_t columns = window.columns();
    for (uint64_t y = 0; y < height; ++y) {
        auto runs = color_runs(window.compared_span(frame, y), 32);
        if (!runs) continue;
        // With 180 compared columns the run must be at least 177 long.
        if (runs->size() == 1 && (*runs)[0].len * 100 >= 98 * columns) {
            add(uniform, (*runs)[0].rgb, 1);
        } else {
            for (const ColorRun& r : *runs) add(runs_table, r.rgb, r.len);
        }
    }
    // The stable sort keeps equal counts in order of first appearance from the top.
    std::stable_sort(uniform.begin(), uniform.end(), [](const Entry& a, const Entry& b) { return a.count > b.count; });
    std::vector<Rgb> colors;
    for (const Entry& e : uniform) {
        if (colors.size() == 8) break;
        // At 1000 rows a colour needs 10 plain rows; for short frames the minimum of 2 decides.
        if (e.count >= 2 && e.count * 100 >= height) colors.push_back(e.rgb);
    }
    if (colors.empty() && !runs_table.empty()) {
        auto best = runs_table.begin();
        for (auto it = runs_table.begin(); it != runs_table.end(); ++it) {
            if (it->count >= best->count) best = it;
        }
        colors.push_back(best->rgb);
    }
    return colors;
}

// Text breaks into more than 6 runs and is rejected first. While no page colours are known, a flat
// row passes whatever its colour, even one that is plain page background.
bool is_placeholder_row(std::span<const uint8_t> row, std::span<const Rgb> page_colors) {
    auto runs = color_runs(row, 6);
    if (!runs || runs->empty()) return false;
    if (page_colors.empty()) return true;
    return std::any_of(runs->begin(), runs->end(), [&](const ColorRun& r) {
        return std::none_of(page_colors.begin(), page_colors.end(), [&](Rgb c) { return near(r.rgb, c, 12); });
    });
}

void Stitcher::learn_page_colors(const Rgba& frame) {
    if (frame.width() == 0 || !frame_fits(frame)) return;
    if (frames_ > 0 && (frame.width() != width_ || frame.height() != height_)) return;
    const CompareWindow window = CompareWindow::make(frame.width(), frame.height(), tolerance_);
    // Once a frame has been taken, the fixed header and footer are left out. Signed arithmetic
    // makes the range empty, rather than wrapping round, should the two exceed the height.
    const int64_t first = frames_ > 0 ? int64_t(header_rows_) : 0;
    const int64_t end = frames_ > 0 ? int64_t(frame.height()) - int64_t(footer_rows_) : int64_t(frame.height());
    std::vector<Rgb> collected;
    // Checks the colours found in this call too, so that one call does not add near duplicates.
    const auto known = [&](Rgb c) {
        auto within = [&](Rgb k) { return near(c, k, 12); };
        return std::any_of(page_colors_.begin(), page_colors_.end(), within) ||
               std::any_of(collected.begin(), collected.end(), within);
    };
    for (int64_t y = first; y < end && collected.size() < 8; ++y) {
        auto runs = color_runs(window.compared_span(frame.data().data(), uint64_t(y)), 6);
        if (!runs) continue;
        for (const ColorRun& r : *runs) {
            if (collected.size() < 8 && !known(r.rgb)) collected.push_back(r.rgb);
        }
    }
    if (collected.empty()) return;
    log::debug(kLogTarget, "stitch: accepting {} page colors after a timeout", collected.size());
    // Appends, so the colours already known stay; one call adds at most eight.
    page_colors_.insert(page_colors_.end(), collected.begin(), collected.end());
}

}  // namespace qm::stitch
