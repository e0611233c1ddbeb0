// The parts of the tray icon that need no bus: activation to clicks, labels and pixels.
#include "platform/tray/tray.hpp"

namespace qm::tray_icon {

std::vector<IconEvent> ActivationFilter::on_activate(Clock::time_point now) {
    const IconEvent click{PointerKind::Click, Button::Left, ButtonState::Up};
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

std::vector<std::uint8_t> argb32_pixels(const IconImage& icon) {
    std::vector<std::uint8_t> out(icon.rgba.size());
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out[i] = icon.rgba[i + 3];
        out[i + 1] = icon.rgba[i];
        out[i + 2] = icon.rgba[i + 1];
        out[i + 3] = icon.rgba[i + 2];
    }
    return out;
}

}  // namespace qm::tray_icon
