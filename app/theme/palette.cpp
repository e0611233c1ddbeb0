// The palette tables, the high-contrast override and the readable accent.
#include <cmath>
#include <deque>
#include <mutex>

#include "app/theme/theme.hpp"

namespace qm::theme {

namespace {
// Takes 0xRRGGBB and gives an opaque colour; the casts keep one byte per channel, so 0xFF5A52
// becomes 255, 90, 82.
constexpr Color hex(uint32_t rgb) { return Color::opaque(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

constexpr Palette kDark{hex(0x202020), hex(0x272727), hex(0x2B2B2B), hex(0x2C2C2C), hex(0x373737), white_alpha(20),
                        hex(0xFFFFFF), hex(0xC8C8C8), hex(0xA8A8A8), black_alpha(148),  hex(0xFF5A52), hex(0x0D1F08)};
constexpr Palette kLight{hex(0xF3F3F3), hex(0xF9F9F9), hex(0xFFFFFF), hex(0xF9F9F9), hex(0xFBFBFB), black_alpha(23),
                         hex(0x1A1A1A), hex(0x5C5C5C), hex(0x6E6E6E), black_alpha(148),  hex(0xC42B1C), hex(0x0D1F08)};

// `mu` guards both fields. A null `current` means the built-in tables apply; otherwise it points
// at the last element of `kept`.
struct Override {
    std::mutex mu;
    const Palette* current = nullptr;
    // Every table ever installed; a deque never moves its elements.
    std::deque<Palette> kept;
};
Override& override_state() {
    static Override* o = new Override;  // lives for the whole run, references into it too
    return *o;
}

// Whether the system colours count as dark is read from the window's luminance, and only picks the
// error red. The four background roles collapse into the window colour, and the divider and text
// roles into the window text.
Palette high_contrast_table(const a11y::SystemColours& s) {
    const Color window = opaque(s.window), text = opaque(s.window_text);
    const bool dark = luminance(window) < 0.5f;
    return {window, window, window, window, opaque(s.button_face), text, text, text, text, black_alpha(148),
            dark ? hex(0xFF5A52) : hex(0xC42B1C), opaque(s.highlight_text)};
}

float linear(uint8_t byte) {
    const float v = float(byte) / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
}  // namespace

std::array<Color, 12> roles(const Palette& p) {
    return {p.window_bg, p.panel_bg, p.surface, p.surface_alt, p.control, p.divider,
            p.text, p.text_secondary, p.text_tertiary, p.scrim, p.error, p.on_accent};
}

const Palette& builtin_palette(bool dark) { return dark ? kDark : kLight; }

// The reference stays valid after the lock is released, because it names a constant table or an
// element of `kept`, which is never removed. While an override is set, `dark` has no effect.
const Palette& palette(bool dark) {
    Override& o = override_state();
    std::lock_guard lock(o.mu);
    return o.current ? *o.current : builtin_palette(dark);
}

void set_high_contrast(const std::optional<a11y::SystemColours>& colours) {
    Override& o = override_state();
    std::lock_guard lock(o.mu);
    if (!colours) {
        o.current = nullptr;
        return;
    }
    const Palette table = high_contrast_table(*colours);
    // Only the table in force is compared: setting the same colours twice keeps one table, but
    // clearing in between adds a second.
    if (o.current && *o.current == table) return;
    o.current = &o.kept.emplace_back(table);
}

std::size_t high_contrast_tables() {
    Override& o = override_state();
    std::lock_guard lock(o.mu);
    return o.kept.size();
}

float luminance(Color c) { return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b); }

// Mixes the accent towards white or black until it reaches a contrast ratio of 4.5. In the
// built-in light palette the window background has a luminance of about 0.896, so the accent must
// come down to about 0.160.
Color readable_accent(Color c, bool dark) {
    const Palette& p = palette(dark);
    const float lb = luminance(dark ? p.control : p.window_bg);
    const Color target = dark ? kWhite : kBlack;
    float t = 0;
    Color candidate = c;
    for (;;) {
        const float l = luminance(candidate);
        // Tested before the ratio, so the loop ends with the fully mixed colour even if that
        // misses 4.5.
        if (!(t < 1.0f)) return candidate;
        const float ratio = (std::max(l, lb) + 0.05f) / (std::min(l, lb) + 0.05f);
        if (ratio >= 4.5f) return candidate;
        t += 0.05f;
        // Mixed from the original colour each time, so `t` is the total share of the target and
        // not a step on top of the last candidate.
        candidate = c.lerp_to(target, t);
    }
}

// Gives a premultiplied colour whose alpha replaces that of `c`. The shifts divide by 255 with
// rounding: 100 at alpha 70 is 7000 + 128 = 7128, then (7128 + 27) >> 8 = 27.
Color with_opacity(Color c, uint8_t alpha) {
    auto mul = [alpha](uint8_t v) {
        const unsigned x = unsigned(v) * alpha + 128;
        return uint8_t((x + (x >> 8)) >> 8);
    };
    return {mul(c.r), mul(c.g), mul(c.b), alpha};
}

}  // namespace qm::theme
