// The colour picker's texts: a colour written as "#RRGGBB", "rgb(r, g, b)" or "hsl(h, s%, l%)",
// and the settings word that chooses among them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

class PickerFormat {
public:
    enum Kind : uint8_t { Hex = 0, Rgb = 1, Hsl = 2 };

    constexpr PickerFormat(Kind kind = Hex) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    friend constexpr bool operator==(PickerFormat, PickerFormat) = default;

    // "rgb" and "hsl" (trimmed, any ASCII case) give those forms; anything else gives hex.
    static PickerFormat parse(std::string_view text);
    // The colour (straight 8-bit R, G, B) in `format`.
    static std::string format_color(PickerFormat format, std::array<uint8_t, 3> rgb);

private:
    Kind kind_;
};

}  // namespace qm
