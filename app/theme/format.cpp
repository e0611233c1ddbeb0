// Texts of colours, dates, counts, decimals and sizes; the monitor to place a window on.
#include <cctype>
#include <cstdio>

#include "app/theme/ui_common.hpp"

namespace qm::ui_common {

// Turns colours, dates, counts and sizes into display text, reads hex colours back, and finds the
// work area and scale for a screen point. Colours are held premultiplied by alpha while hex text
// carries plain channels, so color_hex divides the alpha out and parse_color_hex multiplies it in
// again. Dates, counts and byte sizes follow the current l10n language, whereas format_decimal is
// told which language to use. monitor_at feeds the live monitor list to monitor_at_in, which works
// on any list it is given.
std::string color_hex(Color c) {
    uint8_t r = c.r, g = c.g, b = c.b;
    // Alpha 0 would divide by zero and 255 needs no change. A channel of 128 at alpha 128 becomes
    // 255, so {128, 128, 128, 128} reads #ffffff80.
    if (c.a > 0 && c.a < 255) {
        const float f = 255.0f / float(c.a);
        auto un = [f](uint8_t v) { return uint8_t(std::min(255.0f, std::max(0.0f, float(v) * f + 0.5f))); };
        r = un(r);
        g = un(g);
        b = un(b);
    }
    char buf[16];
    if (c.a == 255)
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    else
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", r, g, b, c.a);
    return buf;
}

std::optional<Color> parse_color_hex(std::string_view text) {
    // Trimming covers Unicode white space: a text with anything else outside ASCII fails the
    // ASCII check below anyway, so only the blanks need care.
    auto is_blank = [](std::string_view s, std::size_t i, std::size_t& len) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u == ' ' || (u >= 0x09 && u <= 0x0D)) return len = 1, true;
        std::size_t j = i;
        const char32_t c = gui::next_utf8(s, j);
        // len is set for non-blanks too: the trailing loop needs it to tell whether the character
        // reaches the end of the text.
        len = j - i;
        return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
               c == 0x202F || c == 0x205F || c == 0x3000;
    };
    std::size_t len = 0;
    while (!text.empty() && is_blank(text, 0, len)) text.remove_prefix(len);
    // Trailing blanks: walk back to a character start and test it.
    for (;;) {
        if (text.empty()) break;
        // UTF-8 continuation bytes have the form 10xxxxxx, so stepping over them finds the byte
        // where the last character starts.
        std::size_t i = text.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
        if (!is_blank(text, i, len) || i + len != text.size()) break;
        text.remove_suffix(len);
    }
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Only RRGGBB and RRGGBBAA pass; the three-digit short form is refused. The length counts
    // bytes, so a non-ASCII letter can get this far and is stopped by the digit check.
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    // Alpha starts at 255, which is what six digits leave it at.
    uint8_t v[4] = {0, 0, 0, 255};
    for (std::size_t k = 0; k < text.size() / 2; ++k) {
        int byte = 0;
        for (int d = 0; d < 2; ++d) {
            const char ch = text[k * 2 + std::size_t(d)];
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
            // In ASCII the digits sort below the letters: "d3" gives 13, then 13 * 16 + 3 = 211.
            byte = byte * 16 + (ch <= '9' ? ch - '0' : (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10));
        }
        v[k] = uint8_t(byte);
    }
    const uint8_t a = v[3];
    // A fully transparent colour keeps no channels when premultiplied, so #12345600 becomes all
    // zeros.
    if (a == 0) return Color{0, 0, 0, 0};
    if (a == 255) return Color{v[0], v[1], v[2], 255};
    auto pm = [a](uint8_t x) { return uint8_t(std::lround(double(x) * a / 255.0)); };
    return Color{pm(v[0]), pm(v[1]), pm(v[2]), a};
}

std::string month_day(uint32_t day, int32_t month, bool with_year, int32_t year) {
    static constexpr const char* kMonths[] = {"history.month.1", "history.month.2",  "history.month.3",
                                              "history.month.4", "history.month.5",  "history.month.6",
                                              "history.month.7", "history.month.8",  "history.month.9",
                                              "history.month.10", "history.month.11", "history.month.12"};
    // Any month outside 1 to 11 reads as December, so 0 and 13 cannot index past the table.
    const std::string_view month_text = l10n::tr(month >= 1 && month <= 11 ? kMonths[month - 1] : kMonths[11]);
    if (with_year)
        return l10n::fill_placeholders(l10n::tr("history.date.month_day_year"),
                                       {{"month", month_text}, {"day", day}, {"year", year}});
    return l10n::fill_placeholders(l10n::tr("history.date.month_day"), {{"month", month_text}, {"day", day}});
}

std::string format_count(uint64_t n) {
    const std::string digits = std::to_string(n);
    const bool spanish = l10n::language() == l10n::Language::spanish;
    // Spanish leaves four-digit numbers ungrouped: 9999 stays as it is and 12345 becomes 12.345.
    if (n < (spanish ? 10000u : 1000u)) return digits;
    const char sep = spanish ? '.' : ',';
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three; i > 0 keeps 123456
        // from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

std::string format_decimal(double x, l10n::Language language) {
    // printf rounds the exact stored value, ties to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    std::string s = buf;
    if (language == l10n::Language::spanish)
        for (char& c : s)
            if (c == '.') c = ',';
    return s;
}

std::string format_bytes(uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    // The unit is chosen before rounding, so 1048575 prints as 1024 KB. Halves go to the even
    // number: 2560 bytes are 2.5 and print as 2 KB.
    if (n < 1048576) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f KB", double(n) / 1024.0);
        return buf;
    }
    const l10n::Language lang = l10n::language();
    if (n < 1073741824) return format_decimal(double(n) / 1048576.0, lang) + " MB";
    return format_decimal(double(n) / 1073741824.0, lang) + " GB";
}

std::pair<PxRect, float> monitor_at_in(std::span<const monitors::Monitor> list, int32_t x, int32_t y,
                                       const PxRect& none_known) {
    auto answer = [](const monitors::Monitor& m) { return std::pair{m.work, m.scale > 0 ? m.scale : 1.0f}; };
    // The point is tested against the full monitor rectangle, but the work area is returned, so a
    // point outside the work area still finds its monitor.
    for (const auto& m : list)
        if (monitors::contains(m.rect, x, y)) return answer(m);
    for (const auto& m : list)
        if (m.primary) return answer(m);
    // X11 often marks no monitor primary: the first listed stands in.
    if (!list.empty()) return answer(list.front());
    return {none_known, 1.0f};
}

std::pair<PxRect, float> monitor_at(int32_t x, int32_t y) {
    const auto list = monitors::list_monitors();
    return monitor_at_in(list, x, y);
}

std::pair<std::string, std::string> ocr_none_notice() {
    return {std::string(l10n::tr("shell.ocr.none")), std::string(l10n::tr("shell.ocr.none.body"))};
}

}  // namespace qm::ui_common
