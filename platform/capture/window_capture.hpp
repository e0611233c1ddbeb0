// Capturing one top-level window as an image of its frame: first from the window's own pixels
// (XComposite: covered parts included) on a guarded helper thread, else by copying its area from
// the screen, where windows above it show. Either image is cut to the window's visible frame,
// and the cursor is drawn at the position it has over that image.
#pragma once

#include "core/base/result.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/hang_guard.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::capture {

Result<Rgba> capture_window(WindowHandle hwnd, bool with_cursor);

// The window's own pixels through XComposite (the job the guard runs).
Result<Rgba> composite_window_thread(WindowHandle hwnd);

// The guard of window captures.
HangGuard& wgc_guard();

// While set, the XComposite path counts as failed and every window capture copies the screen
// (for tests of that fallback).
void set_composite_refused(bool refused);

}  // namespace qm::capture
