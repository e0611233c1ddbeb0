// The program's notification-area icon and its menu: the orb tinted to the accent, with a
// recording badge and a short squash-and-glow animation after a save; a menu with every hotkey
// action (and its hotkey), History, Settings, Help, Quit, an offered update and a status line.
// Built once at UI start; the shell changes it as settings, recordings and updates change.
// Everything here runs on the UI thread; the bridges carry the icon's events to the shell.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys/hotkeys.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "platform/tray/tray.hpp"

namespace qm::tray {

using Clock = std::chrono::steady_clock;
using Rgb = std::array<std::uint8_t, 3>;

inline constexpr Rgb kDefaultAccent{0x7f, 0xd3, 0x6a};
inline constexpr auto kFrameTime = std::chrono::milliseconds(60);
inline constexpr int kLastFrame = 6;

// The message of the tray channel.
struct TrayMsg {
    enum Kind : std::uint8_t { Menu, Click, DoubleClick } kind = Click;
    std::string id;  // Menu: the chosen item's id
    friend bool operator==(const TrayMsg&, const TrayMsg&) = default;
};

// How the orb is drawn: the still look is 1, 1, 0, no badge.
struct IconLook {
    float x_scale = 1.0f;
    float y_scale = 1.0f;
    float glow = 0.0f;
    bool badge = false;
};
// The save animation's look of frame 0 to 6.
IconLook animation_look(int frame);

struct TrayEntry {
    std::string hotkey;  // a copy of the action's hotkey setting
    hotkeys::HotkeyAction action = hotkeys::HotkeyAction::region;
    std::string label;   // the item's text as shown
};

// An offered release as the menu shows it.
struct UpdateEntryOffer {
    std::string version;
    std::string page;            // the item is enabled only when this is not empty
    bool runs_installer = false;  // the offer names an installer and this copy is installed
};

// What the tray needs of the desktop.
class TrayDesktop {
public:
    virtual ~TrayDesktop() = default;
    virtual double system_dpi() = 0;
    virtual bool packaged() = 0;
    virtual Result<std::unique_ptr<tray_icon::TrayIcon>> create_icon(tray_icon::TrayOptions options) = 0;
    virtual Status spawn_thread(std::string name, std::function<void()> body) = 0;
    // The program's icon in the installed icon theme; empty when it is not installed.
    virtual std::string theme_icon() { return {}; }
};
std::shared_ptr<TrayDesktop> system_tray_desktop();

struct TrayState {
    std::optional<int> anim_frame;
    Receiver<TrayMsg> events;
    std::unique_ptr<tray_icon::TrayIcon> icon;
    std::vector<TrayEntry> entries;  // menu order: actions 0-11, then History (12)
    std::optional<std::string> update_page;
    std::optional<Clock::time_point> last_double_click;
    std::optional<Clock::time_point> anim_started;
    std::string status_text;
    std::optional<tray_icon::MenuItem> update_item;
    std::uint32_t icon_size = 16;
    std::string theme_icon;  // the desktop's, read at start
    bool recording = false;
    Rgb accent = kDefaultAccent;
    std::shared_ptr<TrayDesktop> desktop;
};

// 16, 20, 24 or 32 px for the system DPI (at least 96).
std::uint32_t icon_size_for_dpi(double dpi);
// The accent setting, #7fd36a when it does not parse.
Rgb accent_of(std::string_view setting);
// "Quillmark 1.2.3 · Update Checks On" (or "· Offline").
std::string status_text(bool check_for_updates, bool packaged);
// The menu id of an action: "region", "full", "rec_mp4", "history", ...
std::string_view menu_id(hotkeys::HotkeyAction action);
// The entry's text: its label (Stop Recording for the recording actions while recording); the
// hotkey goes with the menu item on its own.
std::string entry_label(const TrayEntry& entry, bool recording);

// The orb at `size` px in the accent with `look`. Error context "build tray icon".
Result<tray_icon::IconImage> build_icon(std::uint32_t size, Rgb accent, const IconLook& look);
// The sizes of every look of the icon: the panel sizes hosts pick from, with `dpi_size`.
std::vector<std::uint32_t> icon_sizes(std::uint32_t dpi_size);
// The orb with `look` at each of icon_sizes(dpi_size); named `theme_icon` when the look is the
// still one without a badge in the default accent (the theme holds only that one).
Result<tray_icon::Icon> build_icons(std::uint32_t dpi_size, Rgb accent, const IconLook& look,
                                    const std::string& theme_icon);
// The whole menu as the platform shows it.
std::vector<tray_icon::MenuItem> menu_items(const TrayState& state);

void refresh_icon(TrayState& state);
void refresh_menu(TrayState& state, const config::Config& settings);
void set_primary_entry(TrayState& state);
void set_update_entries(TrayState& state, const std::optional<UpdateEntryOffer>& offer);

// The shell's side of the icon: a recording starting or stopping, and the save animation.
void set_recording(TrayState& state, bool recording);
void start_animation(TrayState& state, Clock::time_point now);
// One frame of the animation; the repaint to ask for while it runs, measured from `now`.
std::optional<std::chrono::milliseconds> step_animation(TrayState& state, Clock::time_point now);

// The bridges: a left click released sends Click, a left double click DoubleClick, a chosen
// item Menu with its id; nothing else is sent.
void tray_bridge(Receiver<tray_icon::IconEvent> events, Sender<TrayMsg> to_shell, const std::function<void()>& wake_fn);
void tray_menu_bridge(Receiver<tray_icon::MenuEvent> events, Sender<TrayMsg> to_shell,
                      const std::function<void()>& wake_fn);

// The tray at UI start: menu, icon, bridges. Logs a failure and returns none.
std::optional<TrayState> build_tray(const config::Config& settings, std::shared_ptr<TrayDesktop> desktop);
// As build_tray, but hands the failure back (for tools that report it).
Result<TrayState> try_build_tray(const config::Config& settings, std::shared_ptr<TrayDesktop> desktop);

}  // namespace qm::tray
