// Small UTF-8 helpers shared by the settings, the file naming and the atomic write: decoding
// with the replacement of malformed bytes, the Unicode White_Space set and trimming by it, and
// the display text of a path. Header-only, so modules below the naming library may use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i] and advances i past it. On a malformed sequence gives
// kReplacement, returns false and advances i past the longest start of a valid sequence (at
// least one byte), so each malformed stretch becomes one replacement character as the Unicode
// standard recommends.
inline bool decode(std::string_view s, std::size_t& i, char32_t& out) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        ++i;
        return true;
    }
    int len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        out = kReplacement;
        ++i;
        return false;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < len; ++n, ++k) {
        const unsigned char lo_n = n == 1 ? lo : 0x80, hi_n = n == 1 ? hi : 0xBF;
        if (k >= s.size() || b(k) < lo_n || b(k) > hi_n) {
            out = kReplacement;
            i = k;
            return false;
        }
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    out = cp;
    i = k;
    return true;
}

inline bool is_valid(std::string_view s) {
    char32_t c;
    for (std::size_t i = 0; i < s.size();)
        if (!decode(s, i, c)) return false;
    return true;
}

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with every malformed stretch replaced by U+FFFD.
inline std::string to_lossy(std::string_view s) {
    if (is_valid(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    char32_t c;
    for (std::size_t i = 0; i < s.size();) {
        decode(s, i, c);
        append(out, c);
    }
    return out;
}

// Control characters (C0, DEL and C1, the line feed and the tab among them) and the line and
// paragraph separators: the characters that break a line, or show as nothing readable, where a
// text is drawn.
constexpr bool is_control_or_separator(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The text as one line of valid UTF-8, for a name another program chose (a window's title):
// every malformed stretch becomes U+FFFD, and every run of control characters becomes one space.
inline std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_run = false;
    char32_t c;
    for (std::size_t i = 0; i < s.size();) {
        decode(s, i, c);
        if (is_control_or_separator(c)) {
            if (!in_run) out += ' ';
            in_run = true;
            continue;
        }
        in_run = false;
        append(out, c);
    }
    return out;
}

// How a path is shown in messages and error contexts.
inline std::string display(const std::filesystem::path& p) { return to_lossy(p.native()); }

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Removes White_Space characters from the start of the text. Malformed bytes count as ordinary
// characters.
inline std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t next = i;
        char32_t c;
        if (!decode(s, next, c) || !is_white_space(c)) break;
        i = next;
    }
    return s.substr(i);
}

// Removes White_Space characters from the end of the text.
inline std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the first byte of the last character (at most 3 continuation bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        char32_t c;
        if (!decode(s, next, c) || next != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// The pieces of the text between the characters for which `is_separator` holds, empty pieces
// skipped.
template <typename Separator>
std::vector<std::string_view> split_pieces(std::string_view text, Separator is_separator) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t c;
        decode(text, i, c);
        if (is_separator(c)) {
            if (at > start) out.push_back(text.substr(start, at - start));
            start = i;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

}  // namespace qm::utf8
