/*
 * Turns the settings into the texts of one tour page and lays them out. page_content() is the
 * entry: it asks page_texts() for the page, prints title and body, and hands the rows to
 * item_card(), which measures one label column for all of them and draws each through item_row()
 * and item_label(). The texts are built anew on each call, so changed settings show the next time
 * the page is drawn.
 */
#include <algorithm>

#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys/labels.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/widgets.hpp"
#include "app/tour/tour.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"

namespace qm::tour {

namespace {
std::string tr(std::string_view key) { return std::string(l10n::tr(key)); }
std::string action(hotkeys::HotkeyAction a) { return std::string(hotkeys::action_label_key(a)); }
// The chord's display text; "Not Set" when it is empty or not a chord.
std::string chord_label(const std::string& chord) {
    // The parse serves only as a test; the label is made from the stored chord. An empty string
    // and an unreadable one therefore end in the same "not set" text.
    if (!hotkeys::parse_chord(utf8::trim(chord))) return tr("shell.hotkey.not_set");
    return l10n::hotkey_label(chord);
}
TourItem pair(std::string_view a, std::string_view b) {
    auto [l, d] = l10n::tr_pair(a, b);
    return {std::move(l), std::move(d)};
}
}  // namespace

Page page_texts(uint32_t page, const config::Config& c, const config::Hotkeys& k) {
    using hotkeys::HotkeyAction;
    Page out;
    switch (std::min<uint32_t>(page, 2)) {
        case 0: {
            out.title = tr("shell.tour.hotkeys.title");
            const std::string key = hotkeys::parse_hotkey(utf8::trim(k.region));
            // The same parse_chord test as in chord_label() decides here, so the body cannot name
            // a key while the first row says that none is set.
            out.body = key.empty() || !hotkeys::parse_chord(utf8::trim(k.region))
                           ? tr("shell.tour.hotkeys.body_unset")
                           : l10n::fill_placeholders(l10n::tr("shell.tour.hotkeys.body"), {{"key", key}});
            out.rows = {{chord_label(k.region), action(HotkeyAction::region)},
                        {chord_label(k.window), action(HotkeyAction::window)},
                        {chord_label(k.fullscreen), action(HotkeyAction::fullscreen)},
                        {chord_label(k.record_mp4), action(HotkeyAction::record_mp4)},
                        {tr("shell.tour.tray.dbl"), tr("settings.help.tray.dbl.what")},
                        {tr("shell.tour.tray.right"), tr("settings.help.tray.right.what")}};
            break;
        }
        case 1:
            out.title = tr("shell.tour.privacy.title");
            out.body = tr("shell.tour.privacy.body");
            out.rows = {{tr("shell.tour.privacy.captures"), utf8::display(config::save_root(c))},
                        pair("shell.tour.privacy.ocr", "shell.tour.privacy.ocr.what"),
                        pair("shell.tour.privacy.accounts", "shell.tour.privacy.accounts.what"),
                        pair("shell.tour.privacy.updates", "shell.tour.privacy.updates.what")};
            break;
        default:
            out.title = tr("shell.tour.try.title");
            out.body = tr("shell.tour.try.body");
            out.rows = {{tr("shell.tour.try.wheel"), tr("shell.tour.try.pick")},
                        {chord_label(k.scrolling), tr("shell.tour.try.scroll")},
                        {"Ctrl+R", tr("shell.tour.try.sensitive")},
                        {k.open_history.empty() ? tr("shell.tour.tray.dbl") : chord_label(k.open_history),
                         tr("shell.tour.try.history")}};
            break;
    }
    return out;
}

// A widest label of 100 gives 162, 200 gives 212 and 300 gives 252. The cap does not cut a longer
// label: item_row() and item_label() widen that one row, whose detail then starts further right
// than the others.
float label_column(float widest) { return std::min(std::max(150.0f, widest), 240.0f) + 12.0f; }

void item_label(gui::Ui& ui, std::string_view label, float label_width, const theme::Palette& pal) {
    const PtF at = ui.cursor();
    const auto t = ui.layout_text(label, theme::kSemiboldFamily, 13);
    const float w = std::max(t.size.x, label_width);
    const RectF cell = ui.allocate_space({w, 20});
    gui::Ui inner = ui.child({at.x, cell.y, w, 20}, gui::Layout::left_to_right(gui::Align::Center));
    inner.label(t, pal.text);
}

void item_row(gui::Ui& ui, const TourItem& row, float label_width, const theme::Palette& pal) {
    const RectF room = ui.max_rect();
    const PtF at = ui.cursor();
    const float min_h = std::max(ui.spacing().interact_size.y, 20.0f);
    if (row.detail.empty()) {
        const auto t = ui.layout_text(row.label, gui::kProportional, 13);
        const float h = std::max(min_h, t.size.y);
        ui.allocate_space({room.w, h});
        gui::Ui cell = ui.child({room.x, at.y, room.w, h}, gui::Layout::left_to_right(gui::Align::Center));
        cell.label(t, pal.text);
        return;
    }
    // Measured with the same font and size as in item_label(), so the width left for wrapping the
    // detail matches the room the label really takes. The floor of 1 keeps that width positive
    // when the label fills the row.
    const float label_w = std::max(ui.layout_text(row.label, theme::kSemiboldFamily, 13).size.x, label_width);
    const float detail_w = std::max(1.0f, room.w - label_w);
    const auto detail = ui.layout_text(row.detail, gui::kProportional, 13, detail_w);
    const float h = std::max(min_h, detail.size.y);
    ui.allocate_space({room.w, h});
    gui::Ui r = ui.child({room.x, at.y, room.w, h}, gui::Layout::left_to_right(gui::Align::Center));
    // detail_w is the row minus the label with no gap counted, so spacing between the two would
    // push the detail past the right edge.
    r.spacing().item_spacing.x = 0;
    item_label(r, row.label, label_width, pal);
    r.label(detail, pal.text_secondary);
}

void item_card(gui::Ui& ui, const std::vector<TourItem>& rows, const theme::Palette& pal) {
    float widest = 0;
    for (const auto& r : rows) widest = std::max(widest, ui.layout_text(r.label, theme::kSemiboldFamily, 13).size.x);
    const float W = label_column(widest);
    // The spacing belongs to the caller's Ui, so it is put back once the rows are drawn.
    const float saved = ui.spacing().item_spacing.y;
    ui.spacing().item_spacing.y = 4;
    for (const auto& r : rows) item_row(ui, r, W, pal);
    ui.spacing().item_spacing.y = saved;
}

void page_content(gui::Ui& ui, uint32_t page, const theme::Palette& pal, WindowHost& host) {
    const Page pg = page_texts(page, host.settings(), host.shown_hotkeys());
    // This spacing is not restored: it stays on the caller's Ui after the page is drawn.
    ui.spacing().item_spacing.y = 8;
    const float w = ui.max_rect().w;
    ui.label(ui.layout_text(pg.title, theme::kSemiboldFamily, 22, w), pal.text);
    ui.label(ui.layout_text(pg.body, gui::kProportional, 14, w), pal.text_secondary);
    if (pg.rows.empty()) return;
    ui.add_space(4);
    gui::FrameStyle st;
    st.fill = pal.surface;
    st.stroke = {1, pal.divider, gui::StrokeKind::Inside};
    st.rounding = 8;
    st.left = st.right = 16;
    st.top = st.bottom = 10;
    gui::frame(ui, st, [&](gui::Ui& inner) { item_card(inner, pg.rows, pal); });
}

}  // namespace qm::tour
