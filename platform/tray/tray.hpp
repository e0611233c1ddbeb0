// The notification-area icon with its context menu. On Linux it is a StatusNotifierItem on the
// session bus with its menu exported as com.canonical.dbusmenu; the desktop's tray host shows
// both and calls back when the user clicks the icon or chooses an item.
//
// The icon runs a thread ("quillmark-tray") with a bus connection of its own, which answers
// the host's calls. Pointer events on the icon and chosen menu items arrive on two event
// channels, each with one reader. Changes of the menu and the icon come from the owner's
// thread and are announced to the host at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::tray_icon {

struct MenuItem {
    enum class Kind : std::uint8_t { Normal, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;     // what a menu event carries; empty: the item sends none
    std::string label;
    bool enabled = true;
    std::vector<MenuItem> children;  // Submenu only
    std::string shortcut{};  // the item's hotkey as shown ("Ctrl+Shift+X"); empty: none
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A square straight-alpha RGBA8 image, rows top-down.
struct IconImage {
    std::uint32_t size = 0;
    std::vector<std::uint8_t> rgba;
    friend bool operator==(const IconImage&, const IconImage&) = default;
};

// One look of the icon: the same picture at each size a host may pick, and the name of the
// program's icon in the installed icon theme when this look is that icon (empty: the images only).
struct Icon {
    std::string name;
    std::vector<IconImage> images;
    friend bool operator==(const Icon&, const Icon&) = default;
};

enum class PointerKind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class Button : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Down, Up };

struct IconEvent {
    PointerKind kind = PointerKind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;  // clicks only
    friend bool operator==(const IconEvent&, const IconEvent&) = default;
};

struct MenuEvent {
    std::string id;
    friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_menu(std::vector<MenuItem> menu) = 0;
    virtual void set_icon(Icon icon) = 0;
    // The event receivers; each can be taken once (later: a receiver that yields nothing).
    virtual Receiver<IconEvent> take_icon_events() = 0;
    virtual Receiver<MenuEvent> take_menu_events() = 0;
};

struct TrayOptions {
    std::string tooltip;  // also the title
    std::vector<MenuItem> menu;
    Icon icon;
};

// Puts the icon into the notification area. Errors: "no session bus: {}", "no tray host: {}"
// (no StatusNotifierWatcher on the bus), "tray thread did not start: {}".
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayOptions options);

// How the host's activations become pointer events: each is a left click released; a second
// one within 500 ms of the first is a double click, reported as the desktop reports one: the
// double click, then the click.
class ActivationFilter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kDoubleClick = std::chrono::milliseconds(500);
    std::vector<IconEvent> on_activate(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_;
};

// The dbusmenu label of a text: "_" doubled, since a single one marks a mnemonic.
std::string dbusmenu_label(std::string_view text);

// The dbusmenu "shortcut" of a hotkey's display text: the modifiers by the protocol's names
// (Control, Alt, Shift, Super), then the key by its X keysym name ("Ctrl+Print Screen" gives
// Control, Print). Empty for an empty text.
std::vector<std::string> dbusmenu_shortcut(std::string_view shown);

// The name of the program's icon when the hicolor icon theme in the desktop's data folders
// ($XDG_DATA_HOME, $XDG_DATA_DIRS) holds it, else empty.
std::string installed_icon_name();
// The largest of those icon files, searched in the same order; empty when there is none.
std::filesystem::path installed_icon_file();

// IconPixmap's bytes: ARGB32 in network byte order, from straight RGBA8.
std::vector<std::uint8_t> argb32_pixels(const IconImage& icon);

}  // namespace qm::tray_icon

namespace qm::tray_icon {

// The desktop's text DPI as the tray icon's size follows it: Xft.dpi of the X server, else 96.
double system_dpi();

}  // namespace qm::tray_icon
