// The session's calls into the overlay's tools: hover snapping, select text, smart redaction and
// code scanning. Until those tools are part of the session they find nothing to do, so each
// call answers that it used nothing.
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay {

void Overlay::on_hover(const PointerSnapshot&, float) {}
void Overlay::select_text_press(float, float, bool) {}
bool Overlay::select_text_keys(const FrameInput&, const KeyActions&) { return false; }
bool Overlay::confirm_smart_redact(bool) { return false; }
bool Overlay::close_tool_states() { return false; }
void Overlay::start_smart_redact() {}
void Overlay::start_scan() {}

}  // namespace qm::overlay
