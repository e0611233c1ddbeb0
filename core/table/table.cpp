#include "core/table/table.hpp"

#include <algorithm>
#include <cmath>

#include "core/naming/utf8.hpp"

namespace qm::table {
namespace {

struct Row {
    int32_t top = 0;
    int32_t height = 0;
    std::vector<const OcrWord*> words;
};

// The element at n / 2 of the sorted values: the upper middle for an even count.
int64_t median(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool fits(const Row& row, const PxRect& r) {
    const int64_t y = r.y, h = r.h;
    const int64_t centre = y + h / 2;
    const int64_t middle = int64_t(row.top) + row.height / 2;
    return y + h >= middle && centre >= row.top && centre <= int64_t(row.top) + row.height && y <= middle;
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void update_band(Row& row) {
    std::vector<int64_t> tops, bottoms;
    for (const OcrWord* w : row.words) {
        tops.push_back(w->rect.y);
        bottoms.push_back(w->rect.bottom());
    }
    const int64_t top = median(tops);
    row.top = clamp32(top);
    row.height = clamp32(std::max<int64_t>(median(bottoms) - top, 1));
}

std::vector<TableCell> cells_of(const Row& row) {
    std::vector<int64_t> heights;
    for (const OcrWord* w : row.words) heights.push_back(w->rect.h);
    const float threshold = static_cast<float>(std::max<int64_t>(median(heights), 1)) * 1.1f;
    std::vector<TableCell> cells;
    for (const OcrWord* w : row.words) {
        const std::string_view text = utf8::trim(w->text);
        const int32_t right = clamp32(w->rect.right());
        if (!cells.empty()) {
            TableCell& open = cells.back();
            const int64_t gap = int64_t(w->rect.x) - open.right;
            if (static_cast<float>(gap) < threshold) {
                open.right = std::max(open.right, right);
                open.text += ' ';
                open.text += text;
                continue;
            }
        }
        cells.push_back({std::string(text), w->rect.x, right});
    }
    return cells;
}

}  // namespace

std::optional<TextTable> detect_table(const std::vector<std::vector<OcrWord>>& lines) {
    std::vector<OcrWord> words;
    for (const auto& line : lines) words.insert(words.end(), line.begin(), line.end());
    return build_rows(words);
}

std::optional<TextTable> build_rows(const std::vector<OcrWord>& words) {
    // 1, 2: candidates in reading order.
    std::vector<const OcrWord*> cand;
    for (const OcrWord& w : words)
        if (!utf8::trim(w.text).empty() && w.rect.w > 0 && w.rect.h > 0) cand.push_back(&w);
    std::stable_sort(cand.begin(), cand.end(), [](const OcrWord* a, const OcrWord* b) {
        const int64_t ka = 2 * int64_t(a->rect.y) + a->rect.h, kb = 2 * int64_t(b->rect.y) + b->rect.h;
        return ka != kb ? ka < kb : a->rect.x < b->rect.x;
    });
    // 3, 4: rows; a word may join one of the three newest rows.
    std::vector<Row> rows;
    for (const OcrWord* w : cand) {
        Row* joined = nullptr;
        for (std::size_t k = 0; k < 3 && k < rows.size(); ++k) {
            Row& r = rows[rows.size() - 1 - k];
            if (fits(r, w->rect)) {
                joined = &r;
                break;
            }
        }
        if (joined) {
            joined->words.push_back(w);
            update_band(*joined);
        } else {
            rows.push_back({w->rect.y, w->rect.h, {w}});
        }
    }
    // 5, 6: cells.
    std::vector<std::vector<TableCell>> row_cells;
    for (Row& r : rows) {
        std::stable_sort(r.words.begin(), r.words.end(),
                         [](const OcrWord* a, const OcrWord* b) { return a->rect.x < b->rect.x; });
        row_cells.push_back(cells_of(r));
    }
    if (rows.size() < 2) return std::nullopt;
    // 8: column tolerance from every word handed in.
    std::vector<int64_t> heights;
    for (const OcrWord& w : words) heights.push_back(w.rect.h);
    const float scaled = static_cast<float>(std::max<int64_t>(median(heights), 1)) * 0.6f;
    const int64_t tolerance = std::max<int64_t>(static_cast<int64_t>(std::round(scaled)), 2);
    // 9, 10: coverage of the multi-cell rows.
    std::size_t multi = 0;
    int64_t c = INT64_MAX, d = INT64_MIN;
    for (const auto& cells : row_cells) {
        if (cells.size() < 2) continue;
        ++multi;
        for (const TableCell& cell : cells) {
            c = std::min<int64_t>(c, cell.left);
            d = std::max<int64_t>(d, cell.right);
        }
    }
    if (multi == 0) return std::nullopt;
    const int64_t width = std::max<int64_t>(d - c, 1);
    std::vector<uint32_t> counters(static_cast<std::size_t>(width), 0);
    for (const auto& cells : row_cells) {
        if (cells.size() < 2) continue;
        for (const TableCell& cell : cells) {
            const int64_t from = std::max<int64_t>(cell.left - c, 0);
            const int64_t to = std::min<int64_t>(cell.right - c, width);
            for (int64_t p = from; p < to; ++p) ++counters[static_cast<std::size_t>(p)];
        }
    }
    // 11: column spans; short uncovered runs are bridged.
    const uint32_t need = static_cast<uint32_t>(multi / 10);
    std::vector<ColumnSpan> spans;
    int64_t first = -1, last = -1;
    for (int64_t p = 0; p < width; ++p) {
        if (counters[static_cast<std::size_t>(p)] <= need) continue;
        if (first < 0) {
            first = last = p;
        } else if (p - last - 1 >= tolerance) {
            spans.push_back({clamp32(c + first), clamp32(c + last + 1)});
            first = last = p;
        } else {
            last = p;
        }
    }
    if (first >= 0) spans.push_back({clamp32(c + first), clamp32(c + last + 1)});
    if (spans.size() < 2) return std::nullopt;
    // 12-14: assignment, fit, acceptance.
    TextTable table;
    table.columns = spans.size();
    std::size_t fitting = 0;
    for (const auto& cells : row_cells) {
        std::vector<std::string> out(spans.size());
        for (const TableCell& cell : cells) {
            std::size_t col = spans.size();
            for (std::size_t s = 0; s < spans.size() && col == spans.size(); ++s)
                if (cell.left < spans[s].end && spans[s].start < cell.right) col = s;
            if (col == spans.size()) {
                const int64_t centre = (int64_t(cell.left) + cell.right) / 2;
                int64_t best = INT64_MAX;
                for (std::size_t s = 0; s < spans.size(); ++s) {
                    const int64_t dist = centre < spans[s].start ? spans[s].start - centre
                                         : centre > spans[s].end ? centre - spans[s].end
                                                                 : 0;
                    if (dist < best) best = dist, col = s;
                }
            }
            if (!out[col].empty()) out[col] += ' ';
            out[col] += cell.text;
        }
        fitting += std::count_if(out.begin(), out.end(), [](const std::string& s) { return !s.empty(); }) >= 2;
        table.rows.push_back(std::move(out));
    }
    if (fitting >= 2 && 2 * fitting >= table.rows.size()) return table;
    return std::nullopt;
}

std::string to_tsv(const TextTable& table) {
    std::string out;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (r > 0) out += '\n';
        for (std::size_t k = 0; k < table.rows[r].size(); ++k) {
            if (k > 0) out += '\t';
            for (char ch : table.rows[r][k]) out += (ch == '\t' || ch == '\n' || ch == '\r') ? ' ' : ch;
        }
    }
    return out;
}

}  // namespace qm::table
