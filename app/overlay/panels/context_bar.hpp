// The context bar: a short row of buttons floating next to the one selected text, arrow or
// highlighter shape (or the text being edited) that changes that shape's style; and the
// select-text tool's Copy Text button at the end of the selected words.
#pragma once

#include <optional>
#include <vector>

#include "app/overlay/panels/widgets.hpp"
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay::panels {

// What the bar edits: kind 0 text (f1 bold, f2 pill, f3 cover, size), 1 arrow (f1 head style,
// f2 both ends, f3 curved), 2 highlighter.
struct ContextTarget {
    uint64_t id = 0;
    uint8_t kind = 0;
    uint8_t f1 = 0, f2 = 0, f3 = 0;
    float size = 0;
};
std::optional<ContextTarget> context_target(const Overlay& ov);
float context_bar_width(const ContextTarget& t);
// The sizes the text bar's tooltips offer: the ladder's next step below and above.
float smaller_size(float size);
float larger_size(float size);

}  // namespace qm::overlay::panels

namespace qm::overlay::ui {

// The arrow-head icon: tip at (x, y), d = 1 pointing right, −1 left; 0 notched, 1 triangle, 2 open.
void paint_arrow_head(gui::Painter& p, uint8_t style, float x, float y, float d, Color c);
void context_bar(gui::Ui& ui, const panels::ContextTarget& t, const Palette& pal, std::vector<UiAction>& actions);
// The area "quillmark-ov-context" next to `anchor` (points) inside `bounds`.
void context_window(gui::Context& ctx, RectF anchor, RectF bounds, const panels::ContextTarget& t, const Palette& pal,
                    std::vector<UiAction>& actions);
// The Copy Text button of the select-text tool ("quillmark-ov-select-text").
void select_text_button(gui::Context& ctx, Overlay& ov, float ppp, const Palette& pal);

}  // namespace qm::overlay::ui
