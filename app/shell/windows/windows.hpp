// The shell's window frame: every secondary window the shell owns, how it opens or raises them
// (Editor Windows, History, Settings, the tour, toasts, pinned images, the capture overlay), the
// hosts the windows see the shell through, and the per-frame step that shows them all, drops
// the ones that closed and keeps the root window out of the taskbar.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/history_ui/history_ui.hpp"
#include "app/overlay/host/editor_window.hpp"
#include "app/overlay/host/overlay_window.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/pin/pin.hpp"
#include "app/settings_ui/window.hpp"
#include "app/shell/shell.hpp"
#include "app/toast/toast.hpp"
#include "app/tour/tour.hpp"
#include "platform/capture/monitors.hpp"

namespace qm::shell::windows {

// ---- The shell as its windows see it ----

// The floating windows' host (toasts, pins, the tour).
class FloatingHost final : public WindowHost {
public:
    explicit FloatingHost(Shell& shell) : shell_(shell) {}
    void push(ShellCommand command) override;
    config::Config& settings() override;
    config::Hotkeys shown_hotkeys() override;
    void mark_settings_changed() override;
    bool dark() override;
    theme::Color accent() override;
    double now() override;
    bool ocr_available() override;
    int32_t max_texture_side() override;
    std::optional<PointerState> pointer() override;
    std::pair<PxRect, float> monitor_at(int32_t x, int32_t y) override;

private:
    Shell& shell_;
};

class HistoryWindowShellHost final : public history_ui::HistoryHost {
public:
    explicit HistoryWindowShellHost(Shell& shell) : shell_(shell) {}
    std::vector<ShellCommand>& outbox() override;
    std::shared_ptr<history::HistoryStore> store() override;
    history_ui::HistorySettingsView history_settings() override;
    std::string region_hotkey() override;
    bool ocr_available() override;
    theme::Color accent() override;
    bool dark() override;
    history_ui::Clock::time_point now() override;
    naming::LocalDateTime local_now() override;
    Status open_folder(const std::filesystem::path& folder) override;
    void apply_dark_frame(NativeHandle window, bool dark) override;
    void force_foreground(NativeHandle window) override;
    void memory_freed() override;

private:
    Shell& shell_;
};

class SettingsWindowShellHost final : public settings_ui::SettingsHost {
public:
    explicit SettingsWindowShellHost(Shell& shell) : shell_(shell) {}
    config::Config& config() override;
    void push_command(ShellCommand command) override;
    void settings_changed() override;
    std::shared_ptr<history::HistoryStore> history_store() override;
    bool ocr_available() override;
    settings_ui::UpdateStatus update_status() override;
    bool update_check_failed() override;
    bool packaged() override;
    std::vector<std::string> hotkey_problems() override;
    hotkeys::SnipStatus snip_status() override;
    // The hotkeys are suspended from the start of a recording, so that the chord's keys reach
    // the window; the frame step resumes them once no recording is left.
    void chord_recording(bool on) override;
    void apply_dark_frame(NativeHandle window) override;

private:
    Shell& shell_;
};

// The shell as an overlay session sees it.
class OverlayShellPort final : public overlay::ShellPort {
public:
    explicit OverlayShellPort(Shell& shell) : shell_(shell) {}
    config::Config& config() override;
    void push(ShellCommand command) override;
    void mark_settings_changed() override;
    std::shared_ptr<const fonts::Fonts> fonts() override;
    std::shared_ptr<overlay::OcrBackend> ocr() override;
    bool dark_theme() const override;

private:
    Shell& shell_;
};

// ---- The windows in the shell's slots ----

// The capture overlay: a session over the frozen screens in a window covering the desktop.
class CaptureOverlay final : public OverlayWindow {
public:
    CaptureOverlay(Shell& shell, overlay::OverlayStart start, std::vector<overlay::MonitorInfo> monitors);
    bool untouched() const override;
    // One frame; true when the overlay closed.
    bool show(gui::Context& ctx, bool bring_to_front, NativeSide& side);
    overlay::Overlay& session() { return *session_; }
    const NativeWindowState& native() const { return native_; }

private:
    OverlayShellPort port_;
    overlay::host::HostPorts ports_;
    std::unique_ptr<overlay::Overlay> session_;
    std::unique_ptr<overlay::host::OverlayWindow> window_;
    NativeWindowState native_;
};

// Makes the overlay's window now, over `desktop` (pixels), and keeps it, hidden, from one
// overlay to the next.
void keep_overlay_warm(gui::Context& ctx, const PxRect& desktop);

// An Editor Window with its session.
class EditorSlot final : public EditorWindow {
public:
    // An editing session for `start` (an edit start) in a window sized for its image on the work
    // area `work` at `scale`.
    EditorSlot(Shell& shell, overlay::OverlayStart start, std::string title, std::optional<ItemId> item, PxRect work,
               float scale, bool unsaved_at_start);
    bool unsaved() const override;
    std::optional<ItemId> item() const override { return item_; }
    std::string title() const override { return title_; }
    void forget_item() override;
    void note_saved(bool ok) override { session_->note_saved(ok); }
    bool show(gui::Context& ctx, NativeSide& side);
    overlay::Overlay& session() { return *session_; }
    PtF size() const { return size_; }

private:
    OverlayShellPort port_;
    overlay::host::EditorShell editor_shell_;
    overlay::host::HostPorts ports_;
    std::unique_ptr<overlay::Overlay> session_;
    std::unique_ptr<overlay::host::EditorWindow> window_;
    NativeWindowState native_;
    std::string title_;
    std::optional<ItemId> item_;
    PtF size_;
};

class TourSlot final : public TourWindow {
public:
    explicit TourSlot(NativeSide& side) : side_(side) {}
    bool has_native_window() const override { return native.hwnd.has_value(); }
    void bring_to_front() override {
        if (native.hwnd) side_.force_foreground(*native.hwnd);
    }
    Tour tour;
    NativeWindowState native;

private:
    NativeSide& side_;
};

// ---- The frame's own state ----

struct WindowSet : ShellExtension {
    ToastList toasts;
    PinList pins;
    std::unique_ptr<history_ui::HistoryWindowHost> history;
    NativeWindowState history_native;
    std::unique_ptr<settings_ui::SettingsWindow> settings;
    NativeWindowState settings_native;
    // Numbers toast and pin windows.
    uint64_t toast_counter = 0;
    // Frames spent looking for the root window; 200: done or given up.
    uint32_t root_window_tries = 0;

    // The desktop as the frame reads it; tests give their own.
    NativeSide* side = nullptr;  // null: the real desktop
    std::function<std::optional<PointerState>()> pointer;
    std::function<std::pair<PxRect, float>(int32_t, int32_t)> monitor_at;
    std::function<std::vector<overlay::MonitorInfo>()> monitors;

    std::unique_ptr<FloatingHost> floating_host;
    std::unique_ptr<HistoryWindowShellHost> history_host;
    std::unique_ptr<SettingsWindowShellHost> settings_host;
};

// The shell's window set, its hosts made on first use.
WindowSet& window_set(Shell& shell);
NativeSide& native_side(Shell& shell);
// The pointer position (0, 0 when it cannot be read).
std::pair<int32_t, int32_t> cursor_position(Shell& shell);
std::pair<PxRect, float> monitor_at(Shell& shell, int32_t x, int32_t y);
// The Editor Window's monitor: as ui_common::monitor_at_in, but with no monitor known a
// 1280 x 800 work area at (0, 0), and a scale of at least 0.1.
inline constexpr PxRect kEditorNoMonitorWorkArea{0, 0, 1280, 800};
std::pair<PxRect, float> editor_monitor(std::span<const monitors::Monitor> list, int32_t x, int32_t y);
std::vector<overlay::MonitorInfo> monitor_list(Shell& shell);

// ---- Openers ----

void show_toast(Shell& shell, ToastContent content);
void notify_toast(Shell& shell, const cmd::Notify& notice);
void open_pin(Shell& shell, PinRequest request);
void open_history(Shell& shell);
void open_settings(Shell& shell, std::optional<SettingsPage> page);
void open_tour(Shell& shell);
void open_editor_window(Shell& shell, EditorRequest request);
// Raises this process's window titled `title`; nothing when there is none.
void raise_window(Shell& shell, std::string_view title);

// An open History window reloads its list with a fresh thumbnail cache.
void reload_history(Shell& shell);
// Another history library was opened: editors and pins forget their items, toasts that show
// an item close.
void forget_history_links(Shell& shell);
// The image joins the newest open canvas (an Editor Window in the "canvas" mode that is not
// closing) as an image shape, and that window comes to the front; false when no canvas is open.
bool add_to_open_canvas(Shell& shell, const Rgba& image);
bool settings_window_open(Shell& shell);
// An open Settings window gets a copy of the shell's hotkey problems and of the Snipping Tool
// routing status; with `answer_retry` its pending Check Again is answered too.
void refresh_settings_hotkeys(Shell& shell, bool answer_retry);
// Whether the hotkeys are to rest: the Settings window is open and records a chord.
bool chord_being_recorded(Shell& shell);

// The title for an Editor Window named `name` among the open ones: "{name} - Quillmark Editor"
// or "Quillmark Editor", then " (2)", " (3)" … until no open window has it.
std::string editor_title(const std::optional<std::string>& name, const std::vector<std::string>& open_titles);
// The Editor Window's size in points for an image of iw x ih on a work area of ww x wh at
// scale s, with the session's two bars.
PtF editor_size(PtF tools_bar, PtF actions_bar, uint32_t iw, uint32_t ih, int32_t ww, int32_t wh, float s);

// The frame step: shows every window in its order, drops the closed ones, keeps the root window
// out of the taskbar and out of captures, suspends the hotkeys while a chord is recorded.
void show_windows(Shell& shell, gui::Context& ctx);

// Fills the window slots of the handlers.
void install_window_handlers(ShellHandlers& handlers);

}  // namespace qm::shell::windows
