// The second half of the body pass: the count line, the notes, the grid of tiles with the
// selected-item bar, or an empty state; and the tiles themselves.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/a11y/a11y.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/logo_anim/logo_anim_gui.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widget_info.hpp"
#include "app/theme/widgets.hpp"
#include "core/naming/utf8.hpp"
#include "core/text/unicode.hpp"

namespace qm::history_ui {
namespace {

// One row takes 220 units: a 204 tile plus the 16 gap, so kPitch must stay kTileH + kGap. The
// preview box fills the top 150 of a tile, which leaves 54 for the title and the second text line.
constexpr float kPitch = 220, kTileH = 204, kBoxH = 150, kGap = 16;

Color times(Color c, float k) { return c.scaled(k); }

// Alphanumeric runs of `s` as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> words(std::string_view s) {
    // For "foo-bar 9" the result is (0,3), (4,7) and (8,9). The ranges ascend and do not overlap,
    // and they index the bytes of `s`, so they hold only for the same string.
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        // decode moves `i` past the character, so its first byte is kept here; a run then ends
        // exactly where the first non-alphanumeric character begins.
        const std::size_t at = i;
        char32_t c = 0;
        utf8::decode(s, i, c);
        const bool an = text::is_alphanumeric(c);
        if (an && start == std::string_view::npos) start = at;
        if (!an && start != std::string_view::npos) {
            out.emplace_back(start, at);
            start = std::string_view::npos;
        }
    }
    // A run that reaches the end of the text has no character after it to close it, so it is
    // closed here.
    if (start != std::string_view::npos) out.emplace_back(start, s.size());
    return out;
}

// Counts decoded characters rather than bytes, so that the length limit in ocr_snippet treats
// accented or non-Latin text like ASCII.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0, i = 0;
    char32_t c = 0;
    while (i < s.size()) {
        utf8::decode(s, i, c);
        ++n;
    }
    return n;
}

}  // namespace

GridGeometry grid_geometry(float width, std::size_t items) {
    GridGeometry g;
    // n tiles have n - 1 gaps between them, so adding one gap to the width lets each column count
    // as 266, that is 250 of tile and 16 of gap. Width 800 gives 816 / 266, so 3 columns, and the
    // next line makes each tile (800 - 32) / 3 = 256 wide. A width too small for one such column
    // still gives one column, which also keeps the divisions below from dividing by zero.
    g.columns = uint64_t(std::max(1.0f, std::floor((width + kGap) / 266)));
    g.tile_width = std::max(1.0f, (width - float(g.columns - 1) * kGap) / float(g.columns));
    // Division rounded up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows. No items give 0 rows
    // and a height of 0.
    g.rows = (items + g.columns - 1) / g.columns;
    g.height = float(g.rows) * kPitch;
    return g;
}

// Turns a scroll span into a half-open row range with one spare row on each side. With top 500,
// bottom 1100 and 10 rows, floor(2.27) - 1 = 1 and ceil(5) + 1 = 6, so rows 1 to 5 are built. The
// arithmetic is signed because the subtraction can go below zero before it is clamped.
std::pair<uint64_t, uint64_t> visible_rows(float top, float bottom, uint64_t rows) {
    const int64_t first = std::max<int64_t>(int64_t(std::floor(top / kPitch)) - 1, 0);
    const int64_t end = std::min<int64_t>(int64_t(std::ceil(bottom / kPitch)) + 1, int64_t(rows));
    // When the view lies past the last row, `end` falls below `first`; with top 1000 and 2 rows
    // they are 2 and 3. Raising it to `first` returns an empty range, not a reversed one.
    return {uint64_t(first), uint64_t(std::max(end, first))};
}

// Gives the texture part {u0, v0, u1, v1} that fills the box without distortion. A texture wider
// than the box loses equal strips left and right: box 256x150 and texture 1920x1080 give a / t =
// 0.96, so u runs from 0.02 to 0.98. A taller one keeps its top and loses the bottom: 1080x1920 in
// the same box shows v from 0 to about 0.33.
std::array<float, 4> cover_uv(float box_w, float box_h, uint32_t tex_w, uint32_t tex_h) {
    // Without a usable size there is no ratio to compute, so the whole texture is returned and the
    // divisions below are not reached.
    if (box_w <= 0 || box_h <= 0 || tex_w == 0 || tex_h == 0) return {0, 0, 1, 1};
    const float a = box_w / box_h, t = float(tex_w) / float(tex_h);
    if (a < t) {
        const float u0 = (1 - a / t) / 2;
        return {u0, 0, u0 + a / t, 1};
    }
    return {0, 0, 1, t / a};
}

// Cuts a short excerpt from the recognised text around the first word that matches the search,
// with the byte ranges of the matched words. Returns nothing when there is no search or no word
// matches, and tile_grid then shows the item's subtitle instead.
std::optional<Snippet> ocr_snippet(std::string_view search, std::string_view ocr) {
    const std::string_view q = utf8::trim(search);
    if (q.empty()) return std::nullopt;
    std::vector<std::string> terms;
    for (auto [a, b] : words(q)) terms.push_back(text::to_lower(q.substr(a, b - a)));
    // A search made of punctuation alone is not empty but has no words. Leaving here also
    // guarantees that terms.back() in `matches` has an element.
    if (terms.empty()) return std::nullopt;
    const auto ws = words(ocr);
    auto matches = [&](std::size_t k) {
        const std::string w = text::to_lower(ocr.substr(ws[k].first, ws[k].second - ws[k].first));
        for (const auto& t : terms)
            if (w == t) return true;
        // The last term also matches as a prefix, since it may still be half typed. For the search
        // "inv tot" the word "total" matches but "invoice" does not, because "inv" is not the last
        // term.
        return w.rfind(terms.back(), 0) == 0;
    };
    std::size_t k = 0;
    while (k < ws.size() && !matches(k)) ++k;
    if (k == ws.size()) return std::nullopt;
    Snippet s;
    // Up to three words of context come before the match. A match at word 5 starts the excerpt at
    // word 2 with a leading "…"; a match at word 2 starts at word 0 without one.
    const std::size_t start = k >= 3 ? k - 3 : 0;
    if (start > 0) s.text = "…";
    // `chars` counts characters, so the leading "…" is 1 here although it takes three bytes in
    // UTF-8. The highlight ranges are byte offsets; the two measures must not be mixed.
    std::size_t chars = start > 0 ? 1 : 0;
    for (std::size_t i = start; i < ws.size(); ++i) {
        // The limit is tested between words, so a word is never cut and the excerpt may run past
        // 140 characters by one gap and one word. The closing "…" is added only while words
        // remain.
        if (chars > 139) {
            s.text += "…";
            break;
        }
        if (i > start) {
            // The text between two words is copied with its punctuation, but each run of white
            // space becomes one space, so line breaks in the recognised text do not reach the
            // single-line tile.
            const std::string_view gap = ocr.substr(ws[i - 1].second, ws[i].first - ws[i - 1].second);
            std::size_t j = 0;
            bool in_space = false;
            while (j < gap.size()) {
                const std::size_t at = j;
                char32_t c = 0;
                utf8::decode(gap, j, c);
                if (utf8::is_white_space(c)) {
                    if (!in_space) s.text += ' ', ++chars;
                    in_space = true;
                } else {
                    s.text.append(gap.substr(at, j - at));
                    ++chars;
                    in_space = false;
                }
            }
        }
        const std::string_view word = ocr.substr(ws[i].first, ws[i].second - ws[i].first);
        // The offset is taken after the gap has been appended, so the highlight covers the word
        // and not the space before it. Words are appended in order, which keeps the highlights
        // ascending as the painting loop in tile_grid requires.
        const std::size_t from = s.text.size();
        s.text.append(word);
        chars += char_count(word);
        if (matches(i)) s.highlights.emplace_back(from, s.text.size());
    }
    return s;
}

// `top` and `bottom` are scroll offsets within the grid's content, while the tiles are placed in
// screen coordinates from the cursor. Results go out through `out`: clicks, actions, thumbnail
// requests and the wish for another page. The items themselves are not changed here.
void tile_grid(gui::Ui& ui, float top, float bottom, HistoryWindow& w, FrameInputs& in, FrameOutputs& out) {
    gui::Context& ctx = ui.ctx();
    const theme::Palette& pal = *in.palette;
    const float W = ui.available_width();
    const GridGeometry g = grid_geometry(W, w.items.size());
    out.columns = g.columns;
    // The cursor is read before space is allocated, because allocating moves it. The full height
    // of all rows is reserved so that the scroll bar is right even though only the rows near the
    // view are built.
    const PtF O = ui.cursor();
    ui.allocate_space({W, g.height});

    if (in.scroll_to) {
        for (std::size_t i = 0; i < w.items.size(); ++i) {
            if (w.items[i].id != *in.scroll_to) continue;
            // Scrolls by the least amount that brings the tile into view with a margin of 8. With
            // a view from 0 to 500, a tile at 660 ends at 864, so the scroll becomes 872 - 500 =
            // 372. ImGui applies it on the next frame; the rows below still use the old `top`. An
            // id that is not in the list scrolls nothing.
            const float ty = float(i / g.columns) * kPitch;
            const float view = bottom - top;
            if (ty - 8 < top) ImGui::SetScrollY(std::max(0.0f, ty - 8));
            else if (ty + kTileH + 8 > bottom) ImGui::SetScrollY(ty + kTileH + 8 - view);
            break;
        }
    }
    const auto [first, end] = visible_rows(top, bottom, g.rows);
    // Another page is requested once the built range comes within one row of the end, before the
    // user reaches it. This also holds when the loaded items do not fill the view, so short pages
    // keep loading while has_more is set.
    if (end + 1 >= g.rows && w.has_more) out.requests.next_page = true;

    // Widget ids come from the item's id and not from its position, so a tile keeps its identity
    // when items are added or removed before it.
    const gui::Id grid_id = ui.make_id("hist_tiles");
    for (uint64_t row = first; row < end; ++row) {
        for (uint64_t col = 0; col < g.columns; ++col) {
            const std::size_t idx = std::size_t(row * g.columns + col);
            // The last row may be only partly filled.
            if (idx >= w.items.size()) break;
            const HistoryItem& item = w.items[idx];
            const RectF tile{O.x + float(col) * (g.tile_width + kGap), O.y + float(row) * kPitch, g.tile_width, kTileH};
            // Drops the spare rows of visible_rows that are off screen. Because this comes before
            // the thumbnail lookup, such tiles use up none of the request budget.
            if (!ui.is_visible(tile)) continue;
            const ThumbKey key = thumb_key(item);
            const gui::Texture* tex = w.thumbs.use(key);
            // A thumbnail is asked for only if it is neither requested, failed nor cached. The
            // budget is counted down in `in` itself, which caps the requests of one pass. The key
            // is not added to thumbs_requested here.
            if (!tex && !w.thumbs_requested.count(key) && !w.thumbs_failed.count(key) && in.thumb_budget > 0) {
                out.thumb_requests.push_back(key);
                --in.thumb_budget;
            }
            const bool selected = w.selected == item.id;
            // Hover is worked out from geometry because it decides which buttons exist, and they
            // must be registered before the tile has a response of its own. It also stays true
            // while the pointer is over one of those buttons, so they do not vanish under it.
            const bool hovered = ImGui::IsMouseHoveringRect(ImVec2(tile.x, tile.y), ImVec2(tile.x + tile.w, tile.y + tile.h)) &&
                                 ImGui::IsWindowHovered() && ui.is_visible(tile);
            const std::string id_text = std::to_string(item.id);
            // The tile's buttons take the pointer before the tile does.
            bool button_used = false;
            // Both buttons are 30 square and centred 24 below the tile's top. Their centres lie 24
            // and 60 in from the right edge, which leaves 6 between them.
            const RectF star{tile.x + tile.w - 24 - 15, tile.y + 24 - 15, 30, 30};
            const RectF del{tile.x + tile.w - 60 - 15, tile.y + 24 - 15, 30, 30};
            gui::Response star_r, del_r;
            // A starred item shows its star even without hover, and it gets no delete button on
            // the tile.
            const bool show_star = item.starred || hovered, show_del = hovered && !item.starred;
            if (show_star) {
                star_r = ui.interact(star, gui::make_id(grid_id, "star" + id_text), gui::Sense::Click);
                if (star_r.clicked) {
                    out.action = ChosenAction{ItemAction::Star, item.id};
                    out.clicked = item.id;
                    button_used = true;
                }
            }
            if (show_del && !button_used) {
                del_r = ui.interact(del, gui::make_id(grid_id, "del" + id_text), gui::Sense::Click);
                if (del_r.clicked) {
                    out.action = ChosenAction{ItemAction::Delete, item.id};
                    out.clicked = item.id;
                    button_used = true;
                }
            }
            gui::Response r = ui.interact(tile, gui::make_id(grid_id, id_text), gui::Sense::Click);

            // Painting.
            gui::Painter p = ui.painter();
            p.rect_filled(tile, 8, pal.surface);
            const RectF box{tile.x, tile.y, tile.w, kBoxH};
            // Only the top corners are rounded, with the tile's own radius, so the preview follows
            // the tile's outline and meets the text area in a straight edge.
            p.list()->AddRectFilled(ImVec2(box.x, box.y), ImVec2(box.x + box.w, box.y + box.h), pal.window_bg.to_imgui(), 8,
                                    ImDrawFlags_RoundCornersTop);
            const float cx = box.x + box.w / 2, cy = box.y + box.h / 2;
            const bool rec = is_recording(item);
            const char* kind_text = item.kind == ItemKind::Video ? "MP4" : "GIF";
            // The preview has three states: the texture, a placeholder with icon and caption after
            // a failure, or two grey bars while the thumbnail is still to come.
            if (tex) {
                const auto uv = cover_uv(box.w, box.h, tex->width(), tex->height());
                p.image_rounded(*tex, box, {uv[0], uv[1]}, {uv[2], uv[3]}, 8, ImDrawFlags_RoundCornersTop);
            } else if (w.thumbs_failed.count(key)) {
                theme::paint_icon(p, {cx - 14, cy - 8 - 14, 28, 28}, rec ? theme::Icon::Play : theme::Icon::Search,
                                  pal.text_tertiary);
                const gui::TextLayout t = ui.layout_text(rec ? std::string_view(kind_text) : l10n::tr("history.thumb.unavailable"),
                                                         gui::kProportional, 12);
                gui::paint_text(p, {cx - t.size.x / 2, cy + 22 - t.size.y / 2}, t, pal.text_tertiary);
            } else {
                p.rect_filled({tile.x + 18, tile.y + 22, 0.6f * tile.w, 8}, 3, times(pal.text, 22 / 255.0f));
                p.rect_filled({tile.x + 18, tile.y + 38, 0.4f * tile.w, 8}, 3, times(pal.text, 14 / 255.0f));
            }
            if (rec) {
                p.circle_filled({cx, cy}, 20, theme::black_alpha(150));
                theme::paint_icon(p, {cx - 9, cy - 9, 18, 18}, theme::Icon::Play, theme::kWhite);
                const gui::TextLayout t = ui.layout_text(kind_text, gui::kProportional, 11);
                // The badge is sized from the measured text, with 5 of padding at the sides and 3
                // above and below, and its lower edge stays 8 above the bottom of the preview.
                const RectF badge{tile.x + 8, box.y + box.h - 8 - (t.size.y + 6), t.size.x + 10, t.size.y + 6};
                p.rect_filled(badge, 4, theme::black_alpha(160));
                gui::paint_text(p, {badge.x + 5, badge.y + 3}, t, theme::kWhite);
            }
            const float wrap = std::max(1.0f, tile.w - 24);
            const gui::TextLayout title = ui.layout_text_elided(item_title(item), gui::kProportional, 13, wrap);
            gui::paint_text(p, {tile.x + 12, box.y + box.h + 10}, title, pal.text);
            std::optional<Snippet> snip;
            if (item.ocr_text) snip = ocr_snippet(w.search_text, *item.ocr_text);
            const PtF second{tile.x + 12, box.y + box.h + 29};
            if (snip) {
                // The snippet in sections: matched words semibold in the primary colour, cut with
                // "…" where the line ends.
                float x = second.x;
                const float limit = second.x + wrap;
                bool full = false;
                // Paints one section of the snippet at `x` and moves `x` on. The first section
                // that does not fit is shortened to the space left and sets `full`, after which
                // later sections paint nothing. Empty ranges, such as the one before a highlight
                // at the very start, are skipped.
                auto run = [&](std::size_t a, std::size_t b, bool bold) {
                    if (a >= b || full) return;
                    const std::string_view part = std::string_view(snip->text).substr(a, b - a);
                    const std::string_view family = bold ? theme::kSemiboldFamily : gui::kProportional;
                    gui::TextLayout t = ui.layout_text(part, family, 12);
                    if (x + t.size.x > limit) {
                        t = ui.layout_text_elided(part, family, 12, std::max(1.0f, limit - x));
                        full = true;
                    }
                    gui::paint_text(p, {x, second.y}, t, bold ? pal.text : pal.text_tertiary);
                    x += t.size.x;
                };
                // `at` marks the end of what has been painted. For "pay total now" with the
                // highlight (4,9) the sections are "pay " plain, "total" bold and " now" plain.
                std::size_t at = 0;
                for (auto [a, b] : snip->highlights) {
                    run(at, a, false);
                    run(a, b, true);
                    at = b;
                }
                run(at, snip->text.size(), false);
            } else {
                const std::string sub = item_subtitle(item, in.now);
                gui::paint_text(p, second, ui.layout_text_elided(sub, gui::kProportional, 12, wrap), pal.text_tertiary);
            }
            // One outline is drawn, and selection wins over hover. It comes after the preview so
            // that the image does not cover it.
            if (selected) p.rect_stroke(tile, 8, gui::Stroke{2, in.accent});
            else if (hovered) p.rect_stroke(tile, 8, gui::Stroke{1, times(pal.text, 0.22f)});
            else p.rect_stroke(tile, 8, gui::Stroke{1, pal.divider});
            // The description, and the focus ring over the painted tile.
            const std::string date = format_item_time(item.created, in.now);
            a11y::widget_info(ctx, r, a11y::history_item_label(gui::Role::ListItem, r, item, selected, date));
            // The buttons were registered before the tile but are painted here at the end, since
            // anything drawn earlier would lie under the thumbnail.
            if (show_star) {
                p.circle_filled({star.x + 15, star.y + 15}, 15, theme::black_alpha(star_r.hovered ? 235 : 205));
                const Color c = item.starred ? Color::opaque(0xFF, 0xD1, 0x66)
                                             : (star_r.hovered ? theme::kWhite : theme::white_alpha(215));
                theme::paint_icon(p, {star.x + 6, star.y + 6, 18, 18}, item.starred ? theme::Icon::StarFilled : theme::Icon::Star, c);
                gui::on_hover_text(star_r, l10n::tr(item.starred ? "history.act.unstar" : "history.act.star"));
                a11y::describe(ctx, star_r, gui::Role::Button, l10n::tr(item.starred ? "history.act.unstar" : "history.act.star"),
                               std::nullopt);
            }
            if (show_del) {
                p.circle_filled({del.x + 15, del.y + 15}, 15, theme::black_alpha(del_r.hovered ? 235 : 205));
                theme::paint_icon(p, {del.x + 6, del.y + 6, 18, 18}, theme::Icon::Delete,
                                  del_r.hovered ? theme::kWhite : theme::white_alpha(215));
                gui::on_hover_text(del_r, l10n::tr("history.act.delete"));
                a11y::describe(ctx, del_r, gui::Role::Button, l10n::tr("history.act.delete"), std::nullopt);
            }
            // A click on a button has already reported its item and action, so it must not also
            // run the tile's own click handling.
            if (button_used) continue;
            // Clicks on the tile itself.
            const std::string menu_id = "hist_menu_" + id_text;
            // A single click only reports the item. A double click adds an action: a recording is
            // opened, anything else goes to the editor.
            if (r.clicked) {
                out.clicked = item.id;
                if (r.double_clicked) out.action = ChosenAction{rec ? ItemAction::Open : ItemAction::Edit, item.id};
            } else if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                // A right click reports the item as clicked too, just as a left click does, and
                // then opens its menu. The popup name contains the item's id, so only this tile's
                // menu opens.
                out.clicked = item.id;
                ImGui::OpenPopup(menu_id.c_str());
            }
            // The grid runs with zero window padding pushed by `results`, which the popup would
            // otherwise inherit. ImGui reads the padding when the popup begins, so it can be
            // popped before the menu is filled.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
            const bool menu = ImGui::BeginPopup(menu_id.c_str());
            ImGui::PopStyleVar();
            if (menu) {
                item_menu(item, in.ocr, out);
                ImGui::EndPopup();
            }
        }
    }
}

void results(gui::Ui& ui, RectF body, HistoryWindow& w, FrameInputs& in, FrameOutputs& out) {
    const theme::Palette& pal = *in.palette;
    gui::Context& ctx = ui.ctx();
    gui::Painter p = ui.painter();
    const float x0 = body.x, y0 = body.y, x1 = body.x + body.w, y1 = body.y + body.h;
    const float L = x0 + 262, R = x1 - 22;
    // `Y` is the running top edge: each part that is drawn moves it down, and parts that are left
    // out take no space, so the grid starts right below the last one shown.
    float Y = y0 + 76;
    // Until the first load is in, neither a count nor an empty state: the list is not known yet.
    if (!in.loaded) return;

    // 1. Count line.
    if (!in.library_empty) {
        std::string n = ui_common::format_count(w.items.size());
        if (w.has_more) n += "+";
        // While more pages exist the total is unknown, so the loaded count gets a "+" and the
        // plural form is used even for a single loaded item: "1+" is not one result.
        const bool plural = w.has_more || w.items.size() != 1;
        // The search is trimmed as in ocr_snippet, so one made of spaces counts as no search.
        const std::string q(utf8::trim(w.search_text));
        std::string text;
        if (!q.empty() && plural)
            text = l10n::fill_placeholders(l10n::tr("history.results.match_many"), {{"n", n}, {"q", q}});
        else if (!q.empty())
            text = l10n::fill_placeholders(l10n::tr("history.results.match_one"), {{"q", q}});
        else if (plural)
            text = l10n::fill_placeholders(l10n::tr("history.results.many"), {{"n", n}});
        else
            text = std::string(l10n::tr("history.results.one"));
        gui::paint_text(p, {L, Y}, ui.layout_text(text, gui::kProportional, 13), pal.text_secondary);
        Y += 24;
    }
    // 2-3. Notes.
    auto note = [&](const std::string& text, Color text_color, Color fill, bool outline) {
        // The text wraps within 14 of padding on each side and the box takes its height from the
        // result, so a longer translation makes the note taller and pushes everything below it
        // down.
        const gui::TextLayout t = ui.layout_text(text, gui::kProportional, 12, std::max(1.0f, (R - L) - 28));
        const RectF box{L, Y, R - L, t.size.y + 20};
        p.rect_filled(box, 8, fill);
        if (outline) p.rect_stroke(box, 8, gui::Stroke{1, pal.divider});
        gui::paint_text(p, {L + 14, Y + 10}, t, text_color);
        Y = box.y + box.h + 12;
    };
    if (!in.ocr)
        note(l10n::fill_placeholders(l10n::tr("history.no_ocr"), {{"help", l10n::tr("shell.ocr.none.body")}}),
             pal.text_secondary, pal.surface, true);
    // A load error does not end the pass; the items already loaded are still shown below the note.
    if (w.load_error) note(*w.load_error, pal.error, pal.error.scaled(28 / 255.0f), false);

    // 4. Bottom of the list.
    const float Bt = y1 - 18;
    // Points into w.items and stays null when the selected item is not in the loaded list, in
    // which case there is no bar. The bar is drawn after tile_grid, so the list must not be
    // changed in between.
    const HistoryItem* sel = nullptr;
    if (w.selected)
        for (const auto& it : w.items)
            if (it.id == *w.selected) sel = &it;
    // `G` is the bottom of the grid and `V` the top of the bar. With Bt at 782 and a selection, V
    // is 726 and G is 714, so the grid gives up 68 for the bar and the gap above it.
    float G = Bt, V = 0;
    if (sel) {
        V = Bt - 56;
        G = V - 12;
    }
    // Keeps at least 40 of height for the grid in a low window. A zero or negative size would also
    // mean something else to BeginChild, which then measures from the space remaining in the
    // parent.
    G = std::max(G, Y + 40);

    if (!w.items.empty()) {
        // 5. Grid.
        ImGui::SetCursorScreenPos(ImVec2(L, Y));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        if (ImGui::BeginChild("hist_grid", ImVec2(R - L, G - Y), false, 0)) {
            // This comes before tile_grid, so a scroll_to that has to move the view replaces the
            // jump to the top when both are set.
            if (in.scroll_top) ImGui::SetScrollY(0);
            gui::Ui grid = gui::Ui::window_content(ctx);
            const float top = ImGui::GetScrollY();
            tile_grid(grid, top, top + ImGui::GetWindowHeight(), w, in, out);
        }
        // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
        // condition, and the two pops must follow it in any case.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        // 6. Selected-item bar.
        if (sel) {
            const RectF bar{L, V, R - L, 56};
            p.rect_filled(bar, 8, pal.surface);
            p.rect_stroke(bar, 8, gui::Stroke{1, pal.divider});
            // The title gets what is left after 446 for the actions and margins, but at least 80.
            // With 800 between L and R it is 354 wide, and the action strip starts at L + 376 with
            // 414 of width.
            const float Wt = std::max((R - L) - 446, 80.0f);
            gui::paint_text(p, {L + 14, V + 10}, ui.layout_text_elided(item_title(*sel), gui::kProportional, 13, Wt), pal.text);
            const std::string second = item_subtitle(*sel, in.now) + " · " + ui_common::format_bytes(sel->bytes);
            gui::paint_text(p, {L + 14, V + 31}, ui.layout_text(second, gui::kProportional, 12), pal.text_tertiary);
            gui::Ui strip = ui.child({L + 22 + Wt, V, (R - 10) - (L + 22 + Wt), 56}, gui::Layout::right_to_left());
            selection_actions(strip, *sel, in.ocr, out);
        }
        return;
    }
    // 7. Empty states.
    const float bw = std::min(R - L, 460.0f), cx = (L + R) / 2, Z = (Y + G) / 2 - 110;
    // Separates a library with nothing in it from filters that match nothing. The picture, the
    // texts and the button below all depend on it.
    const bool first_run = in.library_empty;
    // The first run shows the animated logo once a frame of it exists; the marker stands in.
    gui::Texture logo;
    if (first_run) logo = logo_anim::current_texture(ui.ctx(), ui.ctx().input().time / 12 + 0.0625);
    if (logo) {
        p.image(logo, {cx - 46, Z + 14 - 46, 92, 92}, {0, 0}, {1, 1}, theme::kWhite);
        // Each painted frame asks for the next about 33 ms later, roughly 30 frames a second. With
        // animations off no repaint is requested here and the logo stands still.
        if (logo_anim::animations_enabled())
            ui.ctx().request_repaint_after(std::chrono::milliseconds(33), gui::RepaintCause::here("history logo"));
    } else {
        p.circle_filled({cx, Z + 20}, 34, in.dark ? theme::white_alpha(15) : theme::black_alpha(11));
        theme::paint_icon(p, {cx - 18, Z + 2, 36, 36}, first_run ? theme::Icon::History : theme::Icon::Search, pal.text_secondary);
    }
    const gui::TextLayout title = ui.layout_text(l10n::tr(first_run ? "history.empty.title" : "history.nomatch.title"),
                                                 theme::kSemiboldFamily, 20);
    gui::paint_text(p, {cx - title.size.x / 2, Z + 70}, title, pal.text);
    std::string body_text;
    if (!first_run) body_text = std::string(l10n::tr("history.nomatch.body"));
    else if (in.hotkey_label.empty() || in.hotkey_label == in.hotkey_unset_label)
        body_text = std::string(l10n::tr("history.empty.hint_tray"));
    else
        body_text = l10n::fill_placeholders(l10n::tr("history.empty.hint_key"), {{"key", in.hotkey_label}});
    // This layout is not painted. It supplies the font and the wrapped height, from which the
    // button's position follows, so its wrap width must match the one used in the loop below.
    const gui::TextLayout bt = ui.layout_text(body_text, gui::kProportional, 13, std::min(bw, 400.0f));
    // Lines centred: each line laid out on its own.
    float ly = Z + 102;
    {
        const gui::TextLayout probe = ui.layout_text("Ag", gui::kProportional, 13);
        const float lh = probe.size.y;
        // Split the wrapped text by ImGui's own word wrapping.
        ImFont* font = bt.font;
        const char* s = body_text.c_str();
        const char* e = s + body_text.size();
        while (s < e && font) {
            // The function takes a scale and not a size, hence the division by the font's base
            // size.
            const char* brk = font->CalcWordWrapPositionA(bt.font_size / font->FontSize, s, e, std::min(bw, 400.0f));
            // If not even one character fits, the break position equals the start; without this
            // step the loop would never end.
            if (brk == s) brk = s + 1;
            const std::string line(s, brk);
            const gui::TextLayout l = ui.layout_text(line, gui::kProportional, 13);
            gui::paint_text(p, {cx - l.size.x / 2, ly}, l, pal.text_secondary);
            ly += lh;
            // The blanks at the break are skipped, as a line that began with them would look off
            // centre.
            s = brk;
            while (s < e && (*s == ' ' || *s == '\n')) ++s;
        }
    }
    // The button's centre lies 36 below the measured text, so it moves down as the text takes more
    // lines. With a text height of 32 the text ends at Z + 134 and the button runs from Z + 153 to
    // Z + 187.
    const RectF button{cx - 90, Z + 102 + bt.size.y + 36 - 17, 180, 34};
    if (first_run) {
        if (ui_common::action_button(ui, "empty_capture", button, l10n::tr("history.empty.capture"),
                                     ui_common::ActionLook::accent, true, pal, in.accent)
                .clicked)
            out.requests.capture_region = true;
    } else if (ui_common::action_button(ui, "empty_clear", button, l10n::tr("history.clear_filters"),
                                        ui_common::ActionLook::plain, true, pal, in.accent)
                   .clicked) {
        out.requests.clear_filters = true;
    }
}

}  // namespace qm::history_ui
