#include "app/toast/text_fit.hpp"

#include <string>
#include <vector>

namespace qm::toast {

gui::TextLayout fit_rows(const gui::Ui& ui, std::string_view text, std::string_view family, float size, float wrap,
                         uint32_t rows, bool anywhere) {
    const float row_height = ui.layout_text("Ag", family, size).size.y;
    const float limit = row_height * float(rows) + row_height * 0.5f;
    auto full = ui.layout_text(text, family, size, wrap);
    if (full.size.y <= limit) return full;
    if (anywhere || rows <= 1) {
        // One row: the text on one line (a name in it may hold a line feed), cut with an
        // ellipsis.
        std::string line = gui::one_line(text);
        if (rows <= 1 && !anywhere) {
            // Between words: the longest run of whole words that fits with the ellipsis.
            std::vector<std::size_t> cuts;
            for (std::size_t i = 1; i < line.size(); ++i)
                if (line[i] == ' ' && line[i - 1] != ' ') cuts.push_back(i);
            for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
                auto t = ui.layout_text(line.substr(0, *it) + "…", family, size);
                if (t.size.x <= wrap) return t;
            }
        }
        return ui.layout_text_elided(line, family, size, wrap);
    }
    // Several rows: the longest prefix ending before a blank that fits with the ellipsis.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((text[i] == ' ' || text[i] == '\n' || text[i] == '\r') && text[i - 1] != ' ' && text[i - 1] != '\n' &&
            text[i - 1] != '\r')
            cuts.push_back(i);
    std::size_t lo = 0, hi = cuts.size();  // answer in [0, hi): cuts[k - 1]
    gui::TextLayout best = ui.layout_text("…", family, size, wrap);
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        auto t = ui.layout_text(std::string(text.substr(0, cuts[mid - 1])) + "…", family, size, wrap);
        if (t.size.y <= limit) {
            best = std::move(t);
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

}  // namespace qm::toast
