// The Settings window's search: the query words, case folding with a way back to the shown
// text, matching and scoring of a row, the per-page context rows consult while the search view
// draws a page, and the text layout that highlights matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
    std::uint32_t score = 0;
};
using RowMatch = std::variant<NoSearch, Hidden, Match>;

// Query words: the text split at White_Space, each piece folded, sorted byte-wise, duplicates
// dropped. A search is active when there is at least one word.
std::vector<std::string> parse_query(std::string_view text);

// A text folded to lower case, and for every folded byte the byte range of the character of the
// original text that produced it.
struct FoldedText {
    std::string folded;
    std::vector<std::pair<std::size_t, std::size_t>> source;
};
FoldedText fold_text(std::string_view text);

// Occurrences of a folded word, left to right without overlap, as whole-character ranges of the
// original text. An empty word has none.
Ranges find_matches(const FoldedText& text, std::string_view word);
// Sorted by start (stable), overlapping or touching ranges joined.
Ranges merge_ranges(Ranges ranges);
Ranges highlight_ranges(const std::vector<std::string>& words, const FoldedText& text);

// Every word must match the label, the description, the page title or start a page keyword;
// the score adds 6/5/3 (label start, label word start, inside the label), 2/1 (description word
// start, inside it) or 1 (title, keyword). No words: no match.
std::optional<Match> match_text(const std::vector<std::string>& words, std::string_view label,
                                std::string_view description, std::string_view title,
                                std::string_view keywords);

// What rows consult while the search view draws one page.
struct SearchContext {
    std::vector<std::string> words;
    std::string title;
    std::string keywords;
    std::uint64_t matched = 0;
    std::uint32_t best = 0;
};
// Puts a context in this UI thread's slot for the lifetime of the scope and hands it back.
class ContextScope {
public:
    explicit ContextScope(SearchContext context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    const SearchContext& context() const;
};
// Whether a search context is in this thread's slot.
bool search_active();

// Like match_row, but neither counts the row nor raises the best score: for extra content of a
// row already tested.
bool match_row_history(std::string_view label, std::string_view description);

// Pages by score, highest first; pages without a score count 0 and ties keep the given order.
template <typename Page>
std::vector<Page> page_order(const std::vector<Page>& pages,
                             const std::vector<std::pair<Page, std::uint32_t>>& scores) {
    const auto score_of = [&](Page p) -> std::uint32_t {
        for (const auto& [q, s] : scores)
            if (q == p) return s;
        return 0;
    };
    std::vector<Page> out;
    for (Page p : pages) {
        auto at = out.end();
        while (at != out.begin() && score_of(*(at - 1)) < score_of(p)) --at;
        out.insert(at, p);
    }
    return out;
}

// The row's outcome for the search state of this UI thread: the context in the slot (counting
// the row and raising the best score on a match), else the installed matcher, else no search.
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
