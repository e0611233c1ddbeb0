// The parts of the tray icon that need no bus: activation to clicks, labels and pixels.
#include "platform/tray/tray.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace qm::tray_icon {

// Turns what the host and the hotkey settings supply into the forms the tray needs, and finds the
// program's icon on disk. ActivationFilter keeps the time of the last unpaired activation between
// calls, so one filter must see an icon's activations in order. The other functions keep no state:
// labels, shortcuts and pixels depend on their argument, while the icon lookup reads the
// environment and the file system anew at each call.
std::vector<IconEvent> ActivationFilter::on_activate(Clock::time_point now) {
    const IconEvent click{PointerKind::Click, Button::Left, ButtonState::Up};
    // Strictly less: activations exactly 500 ms apart are two single clicks.
    if (last_ && now - *last_ < kDoubleClick) {
        last_.reset();  // a third activation starts over
        return {IconEvent{PointerKind::DoubleClick, Button::Left, ButtonState::Up}, click};
    }
    last_ = now;
    return {click};
}

std::string dbusmenu_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

std::vector<std::string> dbusmenu_shortcut(std::string_view shown) {
    std::vector<std::string> out;
    if (shown.empty()) return out;
    // The key is the last part; "Ctrl++" ends in the plus key.
    std::string_view key = shown;
    std::string_view mods;
    // Tested first because the last "+" is the key here: "Ctrl++" gives the key "+" and the
    // modifiers "Ctrl".
    if (shown.ends_with("++")) {
        key = "+";
        mods = shown.substr(0, shown.size() - 2);
    } else if (const auto plus = shown.rfind('+'); plus != std::string_view::npos) {
        key = shown.substr(plus + 1);
        mods = shown.substr(0, plus);
    }
    static constexpr std::pair<std::string_view, std::string_view> kMods[] = {
        {"Ctrl", "Control"}, {"Alt", "Alt"}, {"Shift", "Shift"}, {"Super", "Super"}};
    // Takes one modifier per round, in the order shown. A name that is not in kMods is dropped.
    while (!mods.empty()) {
        const auto plus = mods.find('+');
        const std::string_view m = mods.substr(0, plus);
        for (const auto& [shown_name, name] : kMods)
            if (m == shown_name) out.emplace_back(name);
        mods = plus == std::string_view::npos ? std::string_view() : mods.substr(plus + 1);
    }
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"Esc", "Escape"},      {"PgUp", "Page_Up"},         {"PgDn", "Page_Down"},  {"Del", "Delete"},
        {"Ins", "Insert"},      {"Print Screen", "Print"},   {"Enter", "Return"},    {"Backspace", "BackSpace"},
        {"Space", "space"},     {"ScrLk", "Scroll_Lock"},    {"`", "grave"},         {"\\", "backslash"},
        {";", "semicolon"},     {"[", "bracketleft"},        {"]", "bracketright"},  {"-", "minus"},
        {"=", "equal"},         {",", "comma"},              {"/", "slash"},         {"'", "apostrophe"},
        {".", "period"},        {"+", "plus"}};
    // The table goes first, so "-" becomes "minus" before the general rules below can pass it on
    // unchanged.
    for (const auto& [shown_name, name] : kKeys)
        if (key == shown_name) {
            out.emplace_back(name);
            return out;
        }
    // "Num 5" becomes "KP_5" and a single letter its lower case, "X" to "x". Other keys such as
    // "F4" keep their text.
    if (key.starts_with("Num ")) out.push_back("KP_" + std::string(key.substr(4)));
    else if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])))
        out.emplace_back(1, char(std::tolower(static_cast<unsigned char>(key[0]))));
    else out.emplace_back(key);
    return out;
}

namespace {
constexpr const char* kIconName = "quillmark";
}  // namespace

// The folder counts before the size: a 16x16 icon in the user's folder wins over a 256x256 one in
// /usr/share.
std::filesystem::path installed_icon_file() {
    std::vector<std::filesystem::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h) dirs.push_back(std::filesystem::path(h) / ".local/share");
    const char* data = std::getenv("XDG_DATA_DIRS");
    std::string_view list = data && *data ? data : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        const auto colon = list.find(':');
        // Skips empty entries, as in "/a::/b".
        if (colon != 0) dirs.emplace_back(list.substr(0, colon));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    std::error_code ec;
    for (const auto& dir : dirs)
        for (const char* size : {"256x256", "128x128", "64x64", "48x48", "32x32", "24x24", "22x22", "16x16"}) {
            auto file = dir / "icons/hicolor" / size / "apps" / (std::string(kIconName) + ".png");
            // With the error code, a missing or unreadable folder does not throw and the search
            // goes on.
            if (std::filesystem::is_regular_file(file, ec)) return file;
        }
    return {};
}

std::string installed_icon_name() { return installed_icon_file().empty() ? "" : kIconName; }

std::vector<std::uint8_t> argb32_pixels(const IconImage& icon) {
    std::vector<std::uint8_t> out(icon.rgba.size());
    // Red 200, 0, 0, 255 becomes 255, 200, 0, 0. Writing i + 3 on the left avoids an unsigned
    // underflow for an empty image; bytes after the last whole pixel stay zero.
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out[i] = icon.rgba[i + 3];
        out[i + 1] = icon.rgba[i];
        out[i + 2] = icon.rgba[i + 1];
        out[i + 3] = icon.rgba[i + 2];
    }
    return out;
}

}  // namespace qm::tray_icon
