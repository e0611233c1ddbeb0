// Row outcomes and highlighted text layout.
#include "app/settings_search/settings_search.hpp"

namespace qm::settings_search {

namespace {
RowMatcher& thread_matcher() {
    thread_local RowMatcher matcher;
    return matcher;
}
}  // namespace

RowMatch match_row(std::string_view label, std::string_view description) {
    const RowMatcher& m = thread_matcher();
    return m ? m(label, description) : RowMatch(NoSearch{});
}

void set_row_matcher(RowMatcher matcher) { thread_matcher() = std::move(matcher); }

gui::LayoutJob highlight_job(std::string_view text, const Ranges& ranges, gui::Color32 color,
                             gui::Color32 highlight_text, gui::Color32 highlight_bg) {
    gui::LayoutJob job;
    job.text.assign(text);
    std::size_t at = 0;
    for (const auto& [start, end] : ranges) {
        if (start >= end || end > text.size() || start < at) continue;
        if (start > at) job.sections.push_back({at, start, color, {}});
        job.sections.push_back({start, end, highlight_text, highlight_bg});
        at = end;
    }
    if (at < text.size() || job.sections.empty()) job.sections.push_back({at, text.size(), color, {}});
    return job;
}

}  // namespace qm::settings_search
