// The GUI layer's input of one pass as the overlay session's frame record: keys, modifiers,
// typed text, buttons with their click counts, the wheel in lines, and the toolkit's copy, cut
// and paste commands (Ctrl+C, Ctrl+X, Ctrl+V; paste carries the clipboard's text); and the
// session's cursor icon as the GUI layer's pointer shape.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/gui/context.hpp"
#include "app/gui/input.hpp"
#include "app/overlay/session/input.hpp"
#include "app/overlay/session/ports.hpp"

namespace qm::overlay::host {

Key map_key(gui::Key key);

// `read_clipboard` is asked only when the frame pastes.
FrameInput frame_input(const gui::InputFrame& in, const std::function<std::optional<std::string>()>& read_clipboard);

}  // namespace qm::overlay::host
