// Where the selected text of another program is: the rectangles of each selected range, or of
// the whole paragraphs the selection touches, of one element with text.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/base/num.hpp"
#include "platform/uia/uia.hpp"

namespace qm::text_selection {

namespace {
int32_t clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

std::vector<PxRect> rects_from_doubles(const std::vector<double>& v) {
    std::vector<PxRect> out;
    for (std::size_t i = 0; i + 4 <= v.size(); i += 4) {
        const double x = v[i], y = v[i + 1], w = v[i + 2], h = v[i + 3];
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
            continue;
        const int32_t left = saturating_cast<int32_t>(std::floor(x));
        const int32_t top = saturating_cast<int32_t>(std::floor(y));
        const int32_t right = saturating_cast<int32_t>(std::ceil(x + w));
        const int32_t bottom = saturating_cast<int32_t>(std::ceil(y + h));
        out.push_back({left, top, clamp32(int64_t(right) - left), clamp32(int64_t(bottom) - top)});
    }
    return out;
}

}  // namespace qm::text_selection

namespace qm::uia {

namespace {
constexpr std::size_t kMaxValuesPerRange = 16000;
constexpr std::size_t kEnoughRects = 3999;
}  // namespace

std::optional<SelectionRects> selection_rects_of(TextSource& text, bool paragraph) {
    std::vector<PxRect> rects;
    auto measure = [&](int start, int end) {
        std::vector<double> values = text.range_rects(start, end);
        if (values.size() > kMaxValuesPerRange) values.resize(kMaxValuesPerRange);
        const auto got = text_selection::rects_from_doubles(values);
        rects.insert(rects.end(), got.begin(), got.end());
    };
    for (const auto& [start, end] : text.selections()) {
        const bool empty = start == end;
        if (!paragraph) {
            if (!empty) measure(start, end);
        } else if (auto first = text.paragraph_at(start)) {
            if (empty) {
                measure(first->first, first->second);  // the paragraph around the caret
            } else if (auto last = text.paragraph_at(end)) {
                if (end == last->first) {
                    // The selection ends where its last paragraph begins: that paragraph is only
                    // touched, not selected.
                    measure(first->first, end);
                } else {
                    measure(first->first, last->second);
                }
            }
        }
        if (rects.size() > kEnoughRects) break;
    }
    if (rects.empty()) return std::nullopt;
    return SelectionRects{std::move(rects), text.bounds().value_or(PxRect{})};
}

}  // namespace qm::uia
