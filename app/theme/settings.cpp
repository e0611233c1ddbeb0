// Setting rows, cards, headings, label/value cards and note lines.
#include "app/theme/settings.hpp"

#include <cmath>

#include "app/gui/rect.hpp"
#include "app/theme/widgets.hpp"

namespace qm::theme {

namespace {
// A non-null `ranges` goes through a highlight job even when it is empty; null draws a plain
// label. Both wrap at the width still available.
gui::Response text_block(gui::Ui& ui, std::string_view text, const settings_search::Ranges* ranges, float size,
                         Color color, HighlightColours hl) {
    if (ranges) {
        const gui::LayoutJob job = settings_search::highlight_job(text, *ranges, color, hl.text, hl.background);
        return ui.label_job(job, gui::kProportional, size, ui.available_width());
    }
    return ui.label(ui.layout_text(text, gui::kProportional, size, ui.available_width()), color);
}
}  // namespace

// Draws label, description and note below each other and returns the label's id, which setting_row
// hands to the content for the labelled-by relation.
gui::Id row_label_block(gui::Ui& ui, float max_width, std::string_view label, std::string_view description,
                        const std::optional<std::string>& note, bool stacked, float s,
                        const settings_search::Match* match, const Palette& pal, HighlightColours hl) {
    ui.set_max_width(max_width);
    ui.spacing().item_spacing.y = 3;
    // Only a label that stands alone beside its controls is moved down to their middle. With a
    // second line, or with the controls underneath, the text starts at the top.
    if (description.empty() && !note && !stacked) {
        // Measured on a fixed sample, so the offset does not depend on the letters or the wrapping
        // of the label itself.
        const float h = ui.layout_text("Ag", gui::kProportional, 14 * s).size.y;
        const float pad = (ui.spacing().interact_size.y - h) * 0.5f;
        // Rounded to 1/32 px. Text taller than the control line gives a negative pad and is left
        // at the top.
        if (pad > 0) ui.add_space(std::round(pad * 32) / 32);
    }
    // The texts of a row whose controls are disabled are drawn as disabled text.
    const bool enabled = ui.enabled();
    const gui::Response label_resp = text_block(ui, label, match ? &match->label : nullptr, 14 * s,
                                                enabled ? pal.text : pal.text_tertiary, hl);
    if (!description.empty())
        text_block(ui, description, match ? &match->description : nullptr, 12 * s,
                   enabled ? pal.text_tertiary : pal.text_tertiary.scaled(0.55f), hl);
    if (note) ui.label(ui.layout_text(*note, gui::kProportional, 12 * s, ui.available_width()), pal.error);
    return label_resp.id;
}

// The label needs to know the content's width before the content is drawn, so the row uses the
// width measured in an earlier frame, stores a new one when it changes and asks for another frame.
// A new row therefore settles on its second frame.
void setting_row(gui::Ui& ui, std::string_view label, std::string_view description,
                 const std::optional<std::string>& note, const settings_search::Match* match, const Palette& pal,
                 HighlightColours hl, RowContent content) {
    gui::Context& ctx = ui.ctx();
    const float avail = ui.available_width();
    ui.set_width(avail);
    const gui::Id key = ui.make_id("setting_row", label);
    // 0 until the row has been drawn once, so a first frame stacks only when less than 216 is
    // available.
    const float c = ctx.memory().get_or(key, 0.0f);
    // What is left for the label after the content and a gap of 16. With 400 available, content of
    // 150 leaves 234 and stays beside the label; content of 190 leaves 194 and is stacked.
    const float room = avail - c - 16;
    const bool stacked = room < 200;
    const float s = text_scale(ctx);
    const float interact = ui.spacing().interact_size.y;
    float w = 0;
    if (!stacked) {
        const bool rtl = ui.layout().prefers_right();
        gui::Ui row = ui.child({ui.max_rect().x, ui.cursor().y, avail, interact},
                               rtl ? gui::Layout::right_to_left() : gui::Layout::left_to_right());
        // The label column stays at the top of the row; the content is centred on the row's
        // height once the column's height is known.
        gui::Ui column = row.child_at_cursor(gui::Layout::top_down(), 1e9f);
        column.set_width(std::min(room, column.max_rect().w));
        // In a right-to-left layout the column is placed explicitly against the row's right edge,
        // with its width kept from going negative.
        if (rtl) column = row.child({gui::right(row.max_rect()) - std::max(room, 0.0f), row.max_rect().y, std::max(room, 0.0f), 1e9f}, gui::Layout::top_down());
        const gui::Id label_id = row_label_block(column, room, label, description, note, false, s, match, pal, hl);
        // The column was given practically unlimited height so its text can wrap; the height it
        // really used is read back here, and the row is never lower than one control line.
        const float height = std::max(interact, column.placed_anything() ? gui::bottom(column.min_rect()) - row.max_rect().y : 0.0f);
        // Has to come before the content region is made, since that region starts at the row's
        // cursor, past the label column.
        row.absorb(column);
        row.set_height(height);
        gui::Ui rest = row.child_at_cursor(gui::Layout::right_to_left(), height);
        // In a left-to-right row the region is rebuilt to span from the cursor to the row's right
        // edge. Laid out from right to left, the content then hugs that edge.
        if (!rtl) rest = row.child({row.cursor().x, row.max_rect().y, std::max(0.0f, gui::right(row.max_rect()) - row.cursor().x), height},
                                   gui::Layout::right_to_left());
        content(rest, label_id);
        // Content that places nothing counts as 0, so the label gets its room back in the next
        // frame.
        w = rest.placed_anything() ? rest.min_rect().w : 0;
        row.absorb(rest);
        // The row takes its full height even when both sides are shorter.
        ui.absorb(row);
        const float row_bottom = row.max_rect().y + height;
        // Tops the cursor up to the row's bottom plus one item spacing, and leaves it alone if it
        // is already there or further down.
        if (ui.cursor().y < row_bottom + ui.spacing().item_spacing.y)
            ui.add_space(row_bottom + ui.spacing().item_spacing.y - ui.cursor().y);
    } else {
        gui::Ui column = ui.child_at_cursor(gui::Layout::top_down(gui::Align::Min), 1e9f);
        const gui::Id label_id = row_label_block(column, avail, label, description, note, true, s, match, pal, hl);
        ui.absorb(column);
        ui.add_space(6);
        // Stacked, the content gets a line of its own across the full width, one control line
        // high, still filled from the right.
        const RectF slot = ui.allocate_space({avail, interact});
        gui::Ui rest = ui.child(slot, gui::Layout::right_to_left());
        content(rest, label_id);
        w = rest.placed_anything() ? rest.min_rect().w : 0;
    }
    // Compared with the stored width, not with that of the previous frame. Changes of up to half a
    // pixel cause no repaint, yet a slow drift is still caught: 120 to 120.4 is ignored, and 120.8
    // after that is stored.
    if (std::fabs(w - c) > 0.5f) {
        ctx.memory().insert(key, w);
        ctx.request_repaint(gui::RepaintCause::here("setting row"));
    }
}

void card(gui::Ui& ui, std::string_view label, std::string_view description, const std::optional<std::string>& note,
          RowContent content) {
    const settings_search::RowMatch m = settings_search::match_row(label, description);
    // Returns before anything is allocated, so a row hidden by the search takes up neither height
    // nor spacing.
    if (std::holds_alternative<settings_search::Hidden>(m)) return;
    // Points into `m`, which therefore has to live until the frame below has been drawn. Null
    // means the row is drawn without highlights.
    const settings_search::Match* match = std::get_if<settings_search::Match>(&m);
    const auto [dark, accent] = current(ui.ctx());
    const Palette& pal = palette(dark);
    const HighlightColours hl{pal.on_accent, accent};
    const Color outline = note ? pal.error.scaled(0.6f) : pal.divider;
    gui::frame(ui, {pal.surface, {1.0f, outline}, 8, 18, 18, 14, 14}, [&](gui::Ui& inner) {
        setting_row(inner, label, description, note, match, pal, hl, content);
    });
}

void section_heading(gui::Ui& ui, bool dark, std::string_view title, std::string_view subtitle) {
    const Palette& pal = palette(dark);
    ui.add_space(14);
    ui.label(ui.layout_text(title, kSemiboldFamily, 14, ui.available_width()), pal.text);
    if (!subtitle.empty())
        ui.label(ui.layout_text(subtitle, gui::kProportional, 12, ui.available_width()), pal.text_tertiary);
    ui.add_space(2);
}

void label_value_card(gui::Ui& ui, bool dark, std::span<const LabelValueItem> items) {
    const Palette& pal = palette(dark);
    // The labels are measured before anything is drawn so that all rows share one column width.
    // With no items it stays empty and the column gets its default.
    std::optional<float> widest;
    for (const auto& it : items) widest = std::max(widest.value_or(0.0f), ui.layout_text(it.label, kSemiboldFamily, 13).size.x);
    const float column = label_column_width(widest);
    gui::frame(ui, {pal.surface, {1.0f, pal.divider}, 8, 18, 18, 12, 12}, [&](gui::Ui& inner) {
        // Set ahead of the check for an empty list, so a card without items still spans the full
        // width.
        inner.set_width(inner.available_width());
        inner.spacing().item_spacing.y = 2;
        inner.spacing().interact_size.y = 18;
        if (items.empty()) return;
        // Stacks as soon as the values would have less than 220 beside the label column; the
        // choice holds for the whole card.
        const bool stacked = inner.available_width() - column < 220;
        const bool rtl = inner.layout().prefers_right();
        for (const auto& it : items) {
            if (stacked) {
                text_label(inner, semibold_text(pal, it.label), true);
                gui::Ui row = inner.child({inner.max_rect().x, inner.cursor().y, inner.available_width(), 18},
                                          rtl ? gui::Layout::right_to_left() : gui::Layout::left_to_right());
                row.add_space(12);
                row.label(row.layout_text(it.value, gui::kProportional, 13, row.available_width()), pal.text_secondary);
                inner.absorb(row);
                // Sets one label and value pair apart from the next, on top of the item spacing of
                // 2.
                inner.add_space(4);
            } else {
                gui::Ui row = inner.child({inner.max_rect().x, inner.cursor().y, inner.available_width(), 18},
                                          rtl ? gui::Layout::right_to_left() : gui::Layout::left_to_right());
                // Reserves the full column width however short the label is, which makes the
                // values line up.
                const RectF cell_rect = row.allocate_space({column, 18});
                gui::Ui cell = row.child(cell_rect, gui::Layout{gui::Direction::LeftToRight, gui::Align::Min});
                text_label(cell, semibold_text(pal, it.label), true);
                row.label(row.layout_text(it.value, gui::kProportional, 13, row.available_width()), pal.text_secondary);
                inner.absorb(row);
            }
        }
    });
}

// The minimum holds up to a label width of 134; a label of 135 gives 151.
float label_column_width(std::optional<float> widest) { return widest ? std::max(16 + *widest, 150.0f) : 150.0f; }

void note_lines(gui::Ui& ui, std::vector<NoteLine> notes) {
    // The space runs along the direction of the caller's layout: in a left-to-right row it indents
    // the block, in a top-down one it would push it down. The lines then get a column of their
    // own, so they stack either way.
    ui.add_space(19);
    gui::Ui column = ui.child_at_cursor(gui::Layout::top_down(), 1e9f);
    column.spacing().item_spacing.y = 2;
    for (const auto& n : notes) column.label(column.layout_text(n.text, gui::kProportional, 12, column.available_width()), n.color);
    ui.absorb(column);
}

}  // namespace qm::theme
