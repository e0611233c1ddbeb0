/*
 * Builds the text of the shortcut sheet; nothing here binds a key, so a changed binding needs its
 * row changed as well. shortcut_rows fills one list of rows per topic, then picks and orders the
 * lists by layout, returning early for the short purpose sheet. Literal key names such as "Ctrl+Z"
 * are used as they stand, while gestures and descriptions go through the translation. The tools
 * group, tool_label and tool_key share two parallel tables indexed by tool number. No result is
 * kept between calls, so a later call picks up the language then in use.
 */
#include "app/overlay/shortcuts/shortcuts.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/l10n/l10n.hpp"

namespace qm::overlay {

namespace {

std::string T(std::string_view key) { return std::string(l10n::tr(key)); }

// Indexed by tool number, in step with kToolKeys: 9 is "blur" with key "B". Each name is also the
// end of a translation key. The count 17 is repeated in the loop and the range checks below, so a
// new tool means changing all of them; a missing entry would compile and leave an empty string at
// the end.
constexpr std::array<std::string_view, 17> kToolNames = {
    "select", "arrow", "line", "rect", "ellipse", "pen", "highlighter", "text", "step",
    "blur", "pixelate", "redact", "magnifier", "callout", "spotlight", "measure", "select_text"};
constexpr std::array<std::string_view, 17> kToolKeys = {"V", "A", "L", "R", "E", "P", "H", "T", "N",
                                                        "B", "X", "K", "M", "O", "S", "U", "W"};

// The first argument is the finished text to show, the second a key still to be translated.
// Gesture names therefore pass through k() before they get here.
ShortcutRow row(std::string keys, std::string_view desc_key) { return {std::move(keys), T(desc_key)}; }
// The translation itself places a and b, so the joining word and the order can differ between
// languages.
std::string either(std::string_view a, std::string_view b) {
    return l10n::fill_placeholders(l10n::tr("overlay.keys.k.either"), {{"a", a}, {"b", b}});
}

}  // namespace

std::vector<ShortcutGroup> shortcut_rows(uint8_t layout) {
    const auto k = [](std::string_view key) { return T(key); };
    // The base for layouts 0 and 1. Layout 2 leaves this group out and lists its own crop rows
    // instead.
    std::vector<ShortcutRow> select = {
        row(k("overlay.keys.k.drag"), "overlay.keys.select_region"),
        row(k("overlay.keys.k.click"), "overlay.keys.window_or_element"),
        row(k("overlay.keys.k.wheel"), "overlay.keys.parent_child_scroll"),
        row(k("overlay.keys.k.shift_wheel"), "overlay.keys.scroll_sideways"),
        row("Enter", "overlay.keys.select_highlight"),
        row(k("overlay.keys.k.shift_drag"), "overlay.keys.square_or_ratio"),
        row(k("overlay.keys.k.space_drag"), "overlay.keys.pan_or_move"),
        row(k("overlay.keys.k.arrows"), "overlay.keys.start_or_move"),
        row(k("overlay.keys.k.shift_arrows"), "overlay.keys.resize_selection"),
        row(k("overlay.keys.k.ctrl_arrows"), "overlay.keys.ten_px_steps"),
        row("C", "overlay.keys.copy_color"),
    };
    const std::string help = either("F1", "?");
    const auto group = [](std::string_view key, std::vector<ShortcutRow> rows) { return ShortcutGroup{T(key), std::move(rows)}; };
    if (layout == 0) {
        return {group("overlay.keys.group.select", std::move(select)),
                group("overlay.keys.group.finish", {row("Enter", "overlay.keys.use_region"), row("Esc", "overlay.keys.cancel"),
                                                    row(help, "overlay.keys.toggle_help")})};
    }
    // Added after the return for layout 0, so purpose overlays do not offer a second region or
    // free resizing.
    select.push_back(row(k("overlay.keys.k.shift_drag_outside"), "overlay.keys.add_region"));
    select.push_back(row(k("overlay.keys.k.alt_drag"), "overlay.keys.free_resize"));
    std::vector<ShortcutRow> tools;
    // Built without row(), because tool_label returns translated text and row() would look that up
    // as a key again.
    for (uint8_t t = 0; t < 17; ++t) tools.push_back({std::string(kToolKeys[t]), ui::tool_label(t)});
    std::vector<ShortcutRow> edit = {
        row("1-8", "overlay.keys.palette_color"),
        row("I", "overlay.keys.pick_color"),
        row("[  ]", "overlay.keys.thinner_thicker"),
        row("Ctrl+Z", "overlay.keys.undo"),
        row(either("Ctrl+Y", "Ctrl+Shift+Z"), "overlay.keys.redo"),
        row(k("overlay.keys.k.shift_drag"), "overlay.keys.straight_or_mode"),
        row(k("overlay.keys.k.alt_drag"), "overlay.keys.no_snap"),
        row(k("overlay.keys.k.del"), "overlay.keys.delete_shapes"),
        row(k("overlay.keys.k.double_click"), "overlay.keys.edit_text"),
        row("Ctrl+B", "overlay.keys.bold"),
        row("Ctrl+R", "overlay.keys.find_sensitive"),
        row("Q", "overlay.keys.scan"),
        row("Ctrl+A", "overlay.keys.select_all_text"),
        row("F", "overlay.keys.beautify"),
        row("Esc", "overlay.keys.deselect_cancel"),
    };
    std::vector<ShortcutRow> arrange = {
        row(k("overlay.keys.k.shift_click"), "overlay.keys.toggle_shape"),
        row(k("overlay.keys.k.drag_empty"), "overlay.keys.marquee"),
        row(k("overlay.keys.k.arrows"), "overlay.keys.move_shapes"),
        row("Ctrl+D", "overlay.keys.duplicate"),
        row("Ctrl+C", "overlay.keys.copy_shapes"),
        row("Ctrl+V", "overlay.keys.paste_shapes"),
        row("Ctrl+]  Ctrl+[", "overlay.keys.forward_backward"),
        row("Ctrl+Shift+]  Ctrl+Shift+[", "overlay.keys.front_back"),
    };
    std::vector<ShortcutRow> view = {
        row(k("overlay.keys.k.ctrl_wheel"), "overlay.keys.zoom_cursor"),
        row("Ctrl+=  Ctrl+-", "overlay.keys.zoom_in_out"),
        row("Ctrl+0", "overlay.keys.fit"),
        row("Ctrl+1", "overlay.keys.actual_size"),
        row(k("overlay.keys.k.middle_drag"), "overlay.keys.pan"),
    };
    // Ctrl+C and Esc also have rows in other groups with different descriptions, since their
    // effect depends on the state; a change to either key has to reach each of those rows.
    std::vector<ShortcutRow> finish = {
        row("Enter", "overlay.keys.copy_image"),
        row("Ctrl+C", "overlay.keys.copy_image_no_shape"),
        row("Ctrl+S", "overlay.keys.save_as"),
        row("Ctrl+Shift+S", "overlay.keys.save_as_editing"),
        row("Ctrl+P", "overlay.keys.pin"),
        row("Ctrl+T", "overlay.keys.copy_text"),
        row("Esc", "overlay.keys.cancel"),
        row(help, "overlay.keys.toggle_help"),
    };
    // Testing for "not 2" rather than "is 1" gives unknown values, such as 3, the capture layout.
    if (layout != 2) {
        return {group("overlay.keys.group.select", std::move(select)), group("overlay.keys.group.tools", std::move(tools)),
                group("overlay.keys.group.edit", std::move(edit)),     group("overlay.keys.group.arrange", std::move(arrange)),
                group("overlay.keys.group.view", std::move(view)),     group("overlay.keys.group.finish", std::move(finish))};
    }
    // Repeats the colour key and the ten-pixel steps because the select group, which holds them
    // for the other layouts, is not shown here.
    std::vector<ShortcutRow> crop = {
        row(k("overlay.keys.k.arrows"), "overlay.keys.move_crop"),
        row(k("overlay.keys.k.shift_arrows"), "overlay.keys.resize_crop"),
        row(k("overlay.keys.k.ctrl_arrows"), "overlay.keys.ten_px_steps"),
        row("C", "overlay.keys.copy_color"),
    };
    // Reached by the editor canvas alone: its view group grows from five rows to eight, and the
    // capture layout's stays at five.
    view.push_back(row(k("overlay.keys.k.space_drag"), "overlay.keys.pan"));
    view.push_back(row(k("overlay.keys.k.wheel"), "overlay.keys.scroll_zoomed"));
    view.push_back(row(k("overlay.keys.k.shift_wheel"), "overlay.keys.scroll_sideways"));
    return {group("overlay.keys.group.tools", std::move(tools)), group("overlay.keys.group.edit", std::move(edit)),
            group("overlay.keys.group.crop", std::move(crop)),   group("overlay.keys.group.arrange", std::move(arrange)),
            group("overlay.keys.group.view", std::move(view)),   group("overlay.keys.group.finish", std::move(finish))};
}

namespace ui {

std::string tool_label(uint8_t tool) {
    // The check comes before the table look-up: 17 becomes 0 and yields "overlay.tool.select",
    // while 9 yields "overlay.tool.blur".
    if (tool >= 17) tool = 0;
    return T(fmt::format("overlay.tool.{}", kToolNames[tool]));
}

// The view points at a string literal, so it stays valid for the whole run; a number out of range
// gives "V".
std::string_view tool_key(uint8_t tool) { return kToolKeys[tool < 17 ? tool : 0]; }

}  // namespace ui

}  // namespace qm::overlay
