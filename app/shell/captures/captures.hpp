// The shell's side of every capture: capture requests become frozen screens, frozen screens a
// capture overlay; the overlay's answers (a region for a task, a finished capture) start their
// jobs; the direct captures (window, full screen, the last region again, selected text) and the
// delayed capture's countdown; the frozen-screen popup of the start-up handed over to the
// overlay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/session/overlay.hpp"
#include "app/shell/shell.hpp"
#include "app/workers/workers.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/quick_overlay.hpp"
#include "platform/capture/screen.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::shell::captures {

// What the capture orchestration reads of the desktop; tests give their own.
class CaptureDesktop {
public:
    virtual ~CaptureDesktop() = default;
    virtual std::vector<windows_enum::WindowInfo> list_windows();
    virtual std::vector<windows_enum::ZOrderWindow> list_window_rects();
    virtual Result<capture::DesktopGrab> capture_desktop(bool with_cursor);
    virtual Result<Rgba> capture_rect(PxRect rect, bool with_cursor);
    virtual std::vector<monitors::Monitor> monitors();
    virtual PxRect virtual_desktop_rect();
    // The entry of `list` to take as the foreground window.
    virtual std::optional<windows_enum::WindowInfo> foreground_window(const std::vector<windows_enum::WindowInfo>& list);
    // Escape is held down now.
    virtual bool escape_down();
};

// Frozen screens taken while the GPU was still starting, with the popup that shows them.
struct StartupFreeze {
    workers::FrozenScreens frozen;
    Clock::time_point taken_at;
    std::optional<quick_overlay::QuickOverlay> quick_overlay;
};

struct CaptureState : ShellExtension {
    std::optional<StartupFreeze> startup_freeze;
    // The popup waiting for the overlay to take over, and when it was handed here.
    std::optional<std::pair<quick_overlay::QuickOverlay, Clock::time_point>> quick_overlay;
    // The frozen screens kept for an OCR selection (while the shell's `ocr_freeze` is set).
    std::optional<capture::DesktopGrab> ocr_grab;
    // An edit start parked while the shell was busy.
    std::optional<overlay::OverlayStart> pending_edit;
    // A notice the next overlay shows.
    std::optional<std::string> next_overlay_notice;
    // A scrolling capture chosen in the overlay, waiting for the overlay to leave the screen:
    // until the X server has unmapped it, it lies over the page and takes the wheel turns.
    struct ScrollStart {
        ClearingWait wait;
        PxRect region;
        SourceInfo source;
        std::shared_ptr<std::atomic<uint8_t>> control;
    };
    std::optional<ScrollStart> scroll_start;
    std::unique_ptr<CaptureDesktop> desktop = std::make_unique<CaptureDesktop>();
};
CaptureState& capture_state(Shell& shell);

// The overlay's view of the frozen screens.
overlay::Grab overlay_grab(capture::DesktopGrab grab);

// ---- The steps ----

Result<workers::FrozenScreens> take_startup_freeze(Shell& shell, bool for_capture);
// The frozen screens, or none after the failure notice.
std::optional<workers::FrozenScreens> freeze_all_screens(Shell& shell, bool for_capture);
// A new overlay over the frozen screens; `kind` is the start (capture, purpose or edit).
void construct_overlay(Shell& shell, decltype(overlay::OverlayStart::kind) kind, workers::FrozenScreens frozen);
void begin_region_capture(Shell& shell, CaptureStart start);
void start_capture_save(Shell& shell, CaptureOutput output);
void save_image_capture(Shell& shell, Rgba image, PxRect region, SourceInfo source, std::string_view mode);
void start_region_task(Shell& shell, RegionPurpose purpose, PxRect region, SourceInfo source);
// Starts the scrolling capture that waits for the overlay to leave the screen once it has (or
// the wait gave up); asks for the frames the wait needs. Each frame, after the windows.
void scroll_start_step(Shell& shell, gui::Context* ctx);
// The direct captures: window, full screen, the last region again, selected text.
void direct_capture(Shell& shell, const ShellCommand& command);
void start_delay_countdown(Shell& shell, std::optional<uint32_t> secs);
// The per-frame end of a delayed capture's countdown (part of the recording step).
void delayed_capture_step(Shell& shell, gui::Context* ctx);
// An edit shown as an overlay over frozen screens, else in an Editor Window.
void editor_freeze_fallback(Shell& shell, overlay::OverlayStart::Edit edit);
// The selected-text job found the element but no text: capture its rectangle.
void on_selected_text(Shell& shell, PxRect rect);
// The popup of the start-up handed over to the overlay (every frame).
void hand_over_quick_overlay(Shell& shell);
// The popup's early input given to an overlay that has no selection or drag yet: a click
// selects the window under it, a drag of 4 px or more the dragged rectangle, a held drag goes on.
void hand_over_input(const quick_overlay::QuickState& early, overlay::Overlay& session);
// A parked edit starts once no capture, overlay or recording keeps the shell busy.
void start_parked_edit(Shell& shell);

// ---- Geometry ----

// The delayed capture's countdown: 220 points square, 16 points from the work area's right and
// bottom edges, kept inside it.
PxRect delay_countdown_rect(const PxRect& work, float scale);
// The scroll-capture controls beside a region.
PxRect scroll_controls_rect(const PxRect& region, const PxRect& work, float scale);
// Seconds of a delayed capture: the given or configured count, 1 to 30.
uint32_t delay_seconds(std::optional<uint32_t> secs, uint32_t configured);

// The early freeze of the start-up (a capture request while the GPU starts); none on failure.
std::optional<StartupFreeze> early_freeze(const ShellCommand& command, bool include_cursor, bool cursor_object,
                                          std::array<uint8_t, 4> accent);
// Hands a start-up freeze to the shell that was just made.
void adopt_startup_freeze(Shell& shell, StartupFreeze freeze);

void install_capture_handlers(ShellHandlers& handlers);

}  // namespace qm::shell::captures
