// What the overlay's panels show, where they stand and what a click on them asks for, worked out
// from the session without the GUI toolkit: placement of the bars and of the panels that hang
// from them, the status text and the hint list with the mode bar, the accessibility status, the
// bar states, the size chips with the exact-size entry, the width and picker choices, the loupe,
// beautify's option clean-up and presets, smart redaction's hover report, the scan panel's
// texts and the shortcut sheet's rows and column plan. The ImGui bodies (widgets.cpp, bars.cpp,
// bodies.cpp) and the pass (pass.cpp) draw from these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/overlay/session/overlay.hpp"
#include "app/overlay/shortcuts/shortcuts.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"

namespace qm::overlay {

namespace ui {
// The translated tooltip of a mode-bar entry (no hotkey).
std::string mode_tip_key(uint8_t entry);
}  // namespace ui

namespace panels {

// ---- Placement of the toolbar and the tool options bar ----

// The two bars side by side or stacked on a monitor `monitor_w` pixels wide; sizes in points,
// the block in pixels.
struct Block {
    bool side = true;
    float w = 0, h = 0;
};
Block bar_block(float monitor_w, PtF tools, PtF actions, float ppp);

struct BarPlacement {
    PtF tools, actions;  // pixels
    PxRect monitor;
    bool side = true;
};
// The automatic place next to the region's screen rectangle on monitor `m`.
BarPlacement automatic_placement(PxRect region, PxRect m, PtF tools, PtF actions, float ppp);
// The place of this frame: automatic, the custom position, or the remembered one when it lies
// on the region's monitor.
BarPlacement place_bars(Overlay& ov, PxRect region_screen, float ppp);

// Where an area stands: its anchor point and the pivot (0 … 1 per axis).
struct Anchor {
    PtF pos;
    PtF pivot;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};
// The panels hanging from the actions bar's right edge (`half` = 330 smart, 350 scan and
// beautify), below it when `height` fits, else above it. Points.
Anchor hang_from_actions(RectF actions, RectF monitor, float min_width, float height);
// The panels hanging from a button (colour and width: half width 141; more: (W + 10) / 2).
Anchor hang_from_button(RectF button, RectF monitor, float half_width, float height);
// Estimated heights for the below-or-above test.
float smart_panel_height(uint8_t state_kind, std::size_t findings);  // SmartRedactState::Kind
float scan_panel_height(bool reading, std::size_t codes, bool has_text);

// The size chips' top-left corner for the region (points) on its monitor (points).
PtF chips_position(RectF region, RectF monitor);
// The element label's top-left corner for an element whose top-left corner is at `at`.
PtF element_label_position(PtF at);
// The context bar's top-left corner: `width` wide, 40 high, above the anchor or below it.
PtF context_bar_position(RectF anchor, RectF bounds, float width);
// The loupe's box corner for the pointer on its monitor (points).
PtF loupe_box(PtF pointer, RectF monitor);

// ---- Status text, key hints, mode bar ----
struct KeyHint {
    std::string key;  // "\x01": the busy marker
    std::string text;
    friend bool operator==(const KeyHint&, const KeyHint&) = default;
};
inline constexpr std::string_view kBusyMarker = "\x01";

struct ModeBarState {
    uint8_t current = 0;
    bool copy_text_enabled = false;
    std::array<std::string, 7> tips;
};

struct Status {
    std::optional<std::string> text;
    std::optional<std::chrono::milliseconds> repaint_after;
};
Status status_text(Overlay& ov, bool loupe_wanted);
// The loupe rule of the pass: pointer known, not over an area, no text edit, sheet closed, and
// the eyedropper, the pick-colour mode or the setting with a region gesture.
bool loupe_wanted(const Overlay& ov, const PointerSnapshot& snap);
std::vector<KeyHint> hint_list(Overlay& ov);
std::optional<ModeBarState> mode_bar(Overlay& ov);
// The hint list as the bar shows it: without Enter and Wheel hints while the mode bar shows.
std::vector<KeyHint> shown_hints(std::vector<KeyHint> hints, bool mode_bar);
// The text of the node "quillmark.a11y.status".
std::string a11y_status(const Overlay& ov, const std::optional<std::string>& status, const std::vector<KeyHint>& hints);
// The hint bar's fade target: 0.15 near the pointer during a drag (or without a mode bar) or when
// the selection touches the bar; else 1.
float hint_fade_target(std::optional<RectF> last_bar, std::optional<PtF> pointer, bool dragging, bool mode_bar,
                       std::optional<RectF> selection);

// ---- Toolbar and tool options bar ----
struct ToolbarState {
    Color colour;
    float width = 4;
    uint8_t tool = 0;
    std::optional<bool> highlighter_box;
    bool eyedropper = false;
};
ToolbarState toolbar_state(const Overlay& ov);
// "#RRGGBB" of a colour's red, green and blue.
std::string hex_rgb(Color c);
// A width as the bar shows it: rounded half away from zero, NaN 0.
int32_t width_number(float w);

struct ActionsBarState {
    std::optional<bool> add_regions;
    bool ocr_available = false;
    bool smart_redact_open = false;
    bool scan_open = false;
    bool beautify_panel_open = false;
    bool beautify_on = false;
    bool editing_history_item = false;
    bool more_available = false;
    bool more_open = false;
    std::optional<bool> edit_in_window;
};
ActionsBarState actions_bar_state(Overlay& ov);

// ---- Width, colour, picker ----
inline constexpr std::array<float, 8> kWidths = {1, 2, 3, 4, 6, 8, 12, 16};
bool width_selected(float w, float current);
float width_dot_radius(float w);

struct PickerSwatch {
    uint64_t index = 0;  // in editor.picker_recent
    std::array<uint8_t, 3> rgb{};
    std::string tooltip;  // "Copy {value}" in the current format
};
std::vector<PickerSwatch> picker_swatches(const std::vector<std::string>& recent, std::string_view format);
std::string_view picker_format_name(uint8_t format);

// ---- Size chips: exact size and aspect ratio ----
// Two numbers between 1 and 2147483647 out of the typed text, anything but ASCII digits a blank.
std::optional<std::pair<uint32_t, uint32_t>> parse_exact_size(std::string_view text);
// The chip's current aspect row (0 Free, 1 16:9, 2 4:3, 3 1:1), none for another ratio.
std::optional<uint8_t> aspect_row(bool on, uint32_t w, uint32_t h);
struct ChipsModel {
    uint32_t w = 0, h = 0;
    std::optional<int32_t> zoom;
    bool aspect = false;  // the aspect chip shows
    std::optional<uint32_t> regions;
};
// None when the chips are hidden; `drawing` is the rectangle of a new region being drawn.
std::optional<ChipsModel> chips_model(const Overlay& ov, std::optional<PxRect> drawing);
bool chips_hidden_by_interaction(const Overlay& ov);

// ---- Beautify: background presets ----
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kGradientPresets = {{
    {"#ff8a3d", "#c43d8f"}, {"#4cc2ff", "#6a5cff"}, {"#7fd36a", "#1f9e89"},
    {"#ffd166", "#ff5a52"}, {"#2b2d42", "#5c677d"}, {"#e0e7ff", "#fbcfe8"},
}};
inline constexpr std::array<std::string_view, 6> kSolidPresets = {"#ffffff", "#f1f1f4", "#1f1f23", "#000000", "#ff8a3d", "#4cc2ff"};
// The options pulled into the sliders' ranges and steps (padding 0 … 256, corners 0 … 48, whole).
void normalise_beautify(config::Beautify& b);
bool same_text_ignoring_case(std::string_view a, std::string_view b);
// The size note for the framed image's size, none when it fits.
std::optional<std::string> beautify_size_note(uint32_t w, uint32_t h, const config::Beautify& b);

// ---- Smart redaction panel ----
// The hover op of a frame (tag 0 none, 1 with the index), none when nothing changed.
std::optional<std::pair<uint32_t, uint32_t>> redact_hover_op(std::optional<std::size_t> now, std::optional<std::size_t> stored);

// ---- Scan panel: codes, text and tables ----
std::string split_lines(std::string_view text, std::size_t max_lines);
// The copied mark after the 1.5 s rule: kind 3 when none or too old.
uint64_t live_copied_kind(uint64_t kind, Instant at, Instant now);
bool shows_copied(uint64_t button_kind, uint64_t button_index, uint64_t copied_kind, uint64_t copied_index);

// ---- Shortcut sheet layout ----
struct GroupMeasure {
    std::size_t rows = 0;
    float kw = 0, dw = 0, tw = 0;
};
struct ColumnPlan {
    std::vector<std::size_t> counts;  // groups per column
    float height = 0;                 // the tallest column
};
ColumnPlan plan_columns(const std::vector<GroupMeasure>& groups, float width);
float group_width(const GroupMeasure& g);
float column_width(const std::vector<GroupMeasure>& groups, std::size_t first, std::size_t count);
uint8_t sheet_layout(OverlayMode mode);

// The cursor's monitor of the pass (points), and its scale percent.
struct CursorMonitor {
    RectF rect;
    int32_t scale_percent = 100;
    bool found = false;
};
CursorMonitor cursor_monitor(const Overlay& ov, const PointerSnapshot& snap, float ppp);
// A region's screen rectangle in points.
RectF region_points(const Overlay& ov, PxRect r, float ppp);

}  // namespace panels
}  // namespace qm::overlay
