// A TOML 1.1 parser of our own. It keeps what the settings reader needs and common libraries drop:
// the byte range of every value, integer literals of any size (classified later by the reader of
// the key that holds them), and float literals that overflow the 64-bit range (refused only when
// read). Tables keep their keys in ascending byte order; a key given twice is a parse error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/toml/value.hpp"

namespace qm::tomldoc {

struct ParseError {
    std::string message;
    Span span;
};

struct Parsed {
    Value root;  // a table; empty when parsing failed
    std::optional<ParseError> error;
    bool ok() const { return !error.has_value(); }
};

// Parses a whole document (UTF-8, no byte-order mark: the caller drops one).
Parsed parse(std::string_view text);

// The check that turns a parsed document into the plain tree of the repair path: fails on the
// first integer outside the signed 64-bit range and the first float literal that overflowed.
std::optional<ParseError> check_plain(const Value& v);

// Parses `text` and applies check_plain: the generic tree of the repair.
Parsed parse_plain(std::string_view text);

struct LineCol {
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, counted in characters
};
LineCol line_col(std::string_view text, std::size_t offset);

// The report naming line and column, showing the line with a marker under the span, then the
// message:
//   TOML parse error at line 3, column 10
//     |
//   3 | format = "gif"
//     |          ^^^^^
//   unknown variant `gif`, expected one of `png`, `jpeg`, `webp`
std::string render_report(std::string_view text, Span span, std::string_view message);

}  // namespace qm::tomldoc
