// The panel pass: once per overlay frame, after the painter, it builds every floating area over
// the capture (hint bar with the mode bar, picker, shortcut sheet, hovered element's label, size
// chips, tools and actions bars with the panels that hang from them, loupe, busy card) from one
// state of the session, publishes the accessibility status, and returns the actions the clicks
// asked for; the session applies them after the pass.
#pragma once

#include <functional>
#include <vector>

#include "app/gui/context.hpp"
#include "app/gui/texture.hpp"
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay::panels {

// The id of the accessibility node that carries the status text.
inline constexpr std::string_view kStatusNode = "quillmark.a11y.status";

// Turns the session's texture ids (the beautify preview's) into the GUI layer's textures; the
// host's ports keep them. Without one the pass shows no session texture.
using TextureLookup = std::function<gui::Texture(uint64_t)>;

// Readies the font atlas for everything the panels and the live layer's labels can show: the
// overlay's texts in the current language and every family and size they are drawn in. Called once as the overlay starts, so that no later frame (the first key of a text
// edit, a bar or tooltip shown for the first time) waits for the atlas to be built again.
void prepare_fonts(gui::Context& ctx);

std::vector<UiAction> ui_pass(Overlay& ov, gui::Context& ctx, const PointerSnapshot& pointer, float pixels_per_point,
                              const TextureLookup& textures = {});

// What the host hands the session about the panels of the previous frame: whether the pointer
// is over one of them (or a control of one is held), and whether a panel's text field has the
// keyboard. Call inside the window's pass, before the session's update.
struct PanelInput {
    bool over_panel = false;
    bool text_field_focused = false;
};
PanelInput panel_input();

// The host's hook: fills the frame's panel answers into `input` and gives the pass to hand to
// `Overlay::update`.
Overlay::UiPass hook(gui::Context& ctx, FrameInput& input, TextureLookup textures = {});

}  // namespace qm::overlay::panels
