// The Settings window's search, as the settings rows see it: whether a row is hidden, shown
// plainly or shown with highlighted matches, and the text layout that highlights them. The
// matching itself arrives with the Settings window; until then no search is ever active.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/gui/ui.hpp"

namespace qm::settings_search {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

struct NoSearch {};
struct Hidden {};
struct Match {
    Ranges label;
    Ranges description;
    int score = 0;
};
using RowMatch = std::variant<NoSearch, Hidden, Match>;

// The row's outcome for the search state of this UI thread: no search until the Settings window
// installs its matcher for the thread.
RowMatch match_row(std::string_view label, std::string_view description);

// The search of this UI thread: answers every row while installed (empty: no search).
using RowMatcher = std::function<RowMatch(std::string_view label, std::string_view description)>;
void set_row_matcher(RowMatcher matcher);

// A layout job over the whole text: every non-empty range inside the text that starts at or
// after the end of the previous highlighted range is drawn in `highlight_text` on
// `highlight_bg`; the rest in `color` with no background.
gui::LayoutJob highlight_job(std::string_view text, const Ranges& ranges, gui::Color32 color,
                             gui::Color32 highlight_text, gui::Color32 highlight_bg);

}  // namespace qm::settings_search
