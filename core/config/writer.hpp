// The value forms of the settings file writer (Config::to_toml), exposed so that each rule can be
// checked on its own: floats, strings, arrays of strings, date-times and table names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace qm::config::toml_form {

// The shortest decimal text that reads back as the same 32-bit value, positional, with ".0"
// after a whole number; "nan", "inf", "-inf"; negative zero is "-0.0".
std::string float_text(float v);

// A string value in the first of five forms that can hold it: basic, literal, multi-line basic,
// multi-line literal, and finally a basic string with escapes (multi-line when it holds a line
// feed).
std::string string_text(std::string_view s);

// "key = [...]": "[]" when empty, one element on the key's line, else one element per line
// indented by four blanks, each followed by a comma, and "]" on its own line. Ends with a line
// feed.
std::string string_array_entry(std::string_view key, const std::vector<std::string>& items);

// The instant in RFC 3339 form, UTC, as a basic string: "2025-03-01T08:30:00.250Z" (the fraction
// only when not zero, with 3, 6 or 9 digits as needed).
std::string datetime_text(const UtcDateTime& t);

// A table name inside a dotted header path: bare when it is made only of ASCII letters, digits,
// "-" and "_" (and not empty), else quoted.
std::string key_text(std::string_view name);

}  // namespace qm::config::toml_form
