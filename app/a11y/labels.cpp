// Descriptions of history tiles and the hint text of search boxes.
#include <algorithm>

#include "app/a11y/a11y.hpp"
#include "app/l10n/l10n.hpp"
#include "core/naming/utf8.hpp"
#include "history/store.hpp"

namespace qm::a11y {

namespace {
// True when the text holds a character other than white space (Unicode white space among the
// ASCII and Latin-1 characters, and the spaces of U+2000 ... U+3000).
bool has_content(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = gui::next_utf8(s, i);
        const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                           c == 0x205F || c == 0x3000;
        if (!space) return true;
    }
    return false;
}
}  // namespace

Description history_item_label(gui::Role role, const gui::Response& response, const history::HistoryItem& item,
                               bool selected, std::string_view date) {
    std::string source;
    if (has_content(item.window_title))
        source = item.window_title;
    else if (has_content(item.app))
        source = item.app;
    else
        source = utf8::to_lossy(item.path.filename().native());
    Description d;
    d.role = role;
    d.enabled = response.enabled;
    d.label = l10n::fill_placeholders(l10n::tr("shell.a11y.item"),
                                      {{"source", source}, {"w", item.width}, {"h", item.height}, {"date", date}});
    d.selected = selected;
    return d;
}

void copy_node_text(gui::Context& ctx, gui::Id id) {
    gui::A11yNode* node = ctx.a11y_node(id);
    if (!node || !node->label.empty()) return;
    if (!node->placeholder.empty()) node->label = node->placeholder;
}

}  // namespace qm::a11y
