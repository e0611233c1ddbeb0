// ASCII character classes of the sensitive-text detectors. The detectors admit ASCII letters and
// digits only, whatever other scripts hold.
#pragma once

namespace qm::sensitive {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_digit(c) || is_ascii_letter(c); }
constexpr char ascii_lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }

}  // namespace qm::sensitive
