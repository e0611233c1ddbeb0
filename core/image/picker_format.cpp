// Picker texts.
#include "core/image/picker_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/base/num.hpp"
#include "core/naming/utf8.hpp"

namespace qm {

// Turns a settings word into a format and a colour into that format's text. parse compares a
// trimmed, lower-cased copy, so its input is left alone and no word is an error. format_color
// prints hex and rgb straight from the bytes and works out hue, saturation and lightness in floats
// for Hsl.
PickerFormat PickerFormat::parse(std::string_view text) {
    std::string lower(utf8::trim(text));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "rgb") return Rgb;
    if (lower == "hsl") return Hsl;
    return Hex;
}

std::string PickerFormat::format_color(PickerFormat format, std::array<uint8_t, 3> c) {
    switch (format.kind()) {
        case Hex: return fmt::format("#{:02X}{:02X}{:02X}", c[0], c[1], c[2]);
        case Rgb: return fmt::format("rgb({}, {}, {})", c[0], c[1], c[2]);
        case Hsl: break;
    }
    const float r = float(c[0]) / 255.0f, g = float(c[1]) / 255.0f, b = float(c[2]) / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float l = (mx + mn) * 0.5f;
    const float d = mx - mn;
    float sixths = 0.0f, s = 0.0f;
    // Greys skip this and keep hue and saturation 0; for black and white the divisor would be 0.
    if (!(d < 0.000001f)) {
        s = d / (1.0f - std::fabs(2.0f * l - 1.0f));
        if (r == mx) {
            sixths = std::fmod((g - b) / d, 6.0f);
            if (sixths < 0.0f) sixths += 6.0f;
        } else if (g == mx) {
            sixths = (b - r) / d + 2.0f;
        } else {
            sixths = (r - g) / d + 4.0f;
        }
    }
    // Rounding can reach 360, which must read as 0: (255, 0, 1) gives about 359.76, then 360, then
    // 0.
    const uint32_t hue = saturating_cast<uint32_t>(std::round(sixths * 60.0f)) % 360;
    return fmt::format("hsl({}, {}%, {}%)", hue, saturating_cast<uint32_t>(std::round(s * 100.0f)),
                       saturating_cast<uint32_t>(std::round(l * 100.0f)));
}

}  // namespace qm
