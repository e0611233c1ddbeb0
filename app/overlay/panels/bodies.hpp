// The contents of the overlay's areas, each drawn once per frame into a layout region from the
// view-model of model.hpp; they append the `UiAction`s (or their panel's operations) that the
// user's clicks ask for and change nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/gui/ui.hpp"
#include "app/overlay/panels/model.hpp"
#include "app/overlay/panels/widgets.hpp"

namespace qm::overlay {
struct ScanState;
struct SmartRedactState;
}  // namespace qm::overlay

namespace qm::overlay::ui {

// ---- Bars ----
void tools_bar(gui::Ui& ui, const Palette& pal, bool grip_held, std::vector<UiAction>& actions, const panels::ToolbarState& s,
               RectF& colour_button, bool dark, RectF& width_button);
void actions_bar(gui::Ui& ui, const panels::ActionsBarState& s, std::vector<UiAction>& actions, RectF& more_button);
struct MoreEntry {
    std::string label;
    theme::Icon icon;
    uint8_t purpose;
};
std::vector<MoreEntry> more_entries();
float more_menu_width(gui::Context& ctx, const std::vector<MoreEntry>& entries);
void more_menu(gui::Ui& ui, const std::vector<MoreEntry>& entries, float width, const Palette& pal, std::vector<UiAction>& actions);
void width_panel(gui::Ui& ui, float current, Color accent, const Palette& pal, std::vector<UiAction>& actions);

// ---- Hint bar ----
void hint_row(gui::Ui& ui, Color accent, const std::optional<panels::ModeBarState>& mode_bar, const Palette& pal,
              std::vector<UiAction>& actions, const std::optional<std::string>& status, const std::vector<panels::KeyHint>& hints,
              float fade);
void mode_chips(gui::Ui& ui, const panels::ModeBarState& s, const Palette& pal, Color accent, std::vector<UiAction>& actions);
void key_hint(gui::Ui& ui, const panels::KeyHint& hint, const Palette& pal, float fade);

}  // namespace qm::overlay::ui

namespace qm::overlay::panels {

void colour_panel(gui::Ui& ui, const std::vector<Color>& palette, const std::vector<Color>& recent, Color current,
                  const theme::Palette& pal, std::vector<UiAction>& actions);
// The picker panel; appends PaletteSwatch actions (a = kind, b = format, wide = index).
void picker_panel(gui::Ui& ui, const theme::Palette& pal, uint8_t format, const std::vector<std::string>& recent,
                  std::string_view format_text, std::vector<UiAction>& actions);

// ---- Loupe ----
struct LoupeView {
    PtF box;  // top-left of the magnifier square (points)
    std::array<std::array<std::optional<std::array<uint8_t, 3>>, 11>, 11> cells;  // rows of columns
    std::array<uint8_t, 3> centre{};
    int32_t x = 0, y = 0;  // desktop pixels
    int32_t scale_percent = 100;
    std::optional<std::pair<std::string, bool>> feedback;
};
LoupeView loupe_view(const Overlay& ov, PtF pointer_points, PtF pointer_pixels, const CursorMonitor& monitor);
void paint_loupe(gui::Painter& p, const LoupeView& v, theme::Color accent);
void loupe_plate(gui::Ui& ui, const LoupeView& v, const theme::Palette& pal, theme::Color accent, bool dark);

// ---- Size chips ----
void size_chips(gui::Ui& ui, const ChipsModel& m, const Overlay& ov, std::string& exact_text, bool exact_editing,
                bool focus_request, const theme::Palette& pal, theme::Color readable, std::vector<UiAction>& actions);

// ---- Beautify ----
void beautify_panel(gui::Ui& ui, const theme::Palette& pal, std::vector<UiAction>& actions, config::Beautify& copy,
                    const gui::Texture* preview, const std::optional<std::string>& note);

// ---- Smart redaction: ops as (tag, payload) in the session's encoding ----
using RedactOp = std::pair<uint32_t, uint32_t>;
void smart_redact_panel(gui::Ui& ui, const SmartRedactState& st, const theme::Palette& pal, theme::Color accent, bool dark,
                        std::vector<RedactOp>& ops);

// ---- Scan: ops as (kind, index) ----
using ScanOp = std::pair<uint64_t, uint64_t>;
void scan_panel(gui::Ui& ui, const ScanState& st, uint64_t copied_kind, bool ocr_available, const theme::Palette& pal,
                std::vector<ScanOp>& ops);

// ---- Shortcut sheet ----
// Returns the overflow (how far the content is taller than the visible body).
float shortcut_sheet_body(gui::Ui& ui, theme::Color accent, const theme::Palette& pal, const std::vector<ShortcutGroup>& groups,
                          const std::vector<GroupMeasure>& measures, const ColumnPlan& plan, float max_body, float scroll);
std::vector<GroupMeasure> measure_groups(gui::Ui& ui, const std::vector<ShortcutGroup>& groups);

}  // namespace qm::overlay::panels
