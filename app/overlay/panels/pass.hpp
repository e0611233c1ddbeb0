// The panel pass: once per overlay frame, after the painter, it builds every floating area over
// the capture (hint bar with the mode bar, picker, shortcut sheet, size chips, tools and actions
// bars with the panels that hang from them, loupe, busy card) from one state of the session,
// publishes the accessibility status, and returns the actions the clicks asked for; the session
// applies them after the pass.
#pragma once

#include <vector>

#include "app/gui/context.hpp"
#include "app/gui/texture.hpp"
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay::panels {

// The id of the accessibility node that carries the status text.
inline constexpr std::string_view kStatusNode = "quillmark.a11y.status";

std::vector<UiAction> ui_pass(Overlay& ov, gui::Context& ctx, const PointerSnapshot& pointer, float pixels_per_point);

// What the host hands the session about the panels of the previous frame: whether the pointer
// is over one of them (or a control of one is held), and whether a panel's text field has the
// keyboard. Call inside the window's pass, before the session's update.
struct PanelInput {
    bool over_panel = false;
    bool text_field_focused = false;
};
PanelInput panel_input();

// The texture "beautify-preview" for `options`, made again only when the base picture, the
// document or the options changed; none without a picture.
const gui::Texture* beautify_preview(gui::Context& ctx, Overlay& ov, const config::Beautify& options);

// The host's hook: fills the frame's panel answers into `input` and gives the pass to hand to
// `Overlay::update`.
Overlay::UiPass hook(gui::Context& ctx, FrameInput& input);

}  // namespace qm::overlay::panels
