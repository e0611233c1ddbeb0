// Unicode character properties beyond the White_Space set of core/naming/utf8.hpp: the
// Alphabetic property and the numeric general categories. One lookup for every text analyser, so
// they all agree on one version of the character database.
#pragma once

#include <string>
#include <string_view>

#include "core/naming/utf8.hpp"

namespace qm::text {

using utf8::is_white_space;

// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// An ASCII letter or digit, or a character that is Alphabetic or numeric.
bool is_alphanumeric(char32_t c);
// Appends the UTF-8 of the character's full lower-case mapping (one to three characters, the
// language-neutral rules: U+0130 becomes "i" followed by U+0307).
void append_lower(std::string& out, char32_t c);

// Full Unicode case mappings of UTF-8 text, not tied to a language (ß upper-cases to SS).
// Invalid sequences are replaced.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

}  // namespace qm::text
