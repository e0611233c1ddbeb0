// The error report of the parser and the readers: line and column of a byte offset, and the
// rendering that shows the line with a marker under the failing text.
#include <fmt/core.h>

#include <algorithm>

#include "core/toml/parser.hpp"

namespace qm::tomldoc {

LineCol line_col(std::string_view text, std::size_t offset) {
    LineCol lc;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lc.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++lc.column;
    return lc;
}

std::string render_report(std::string_view text, Span span, std::string_view message) {
    const LineCol lc = line_col(text, span.begin);
    std::size_t line_start = text.rfind('\n', span.begin == 0 ? 0 : span.begin - 1);
    line_start = (line_start == std::string_view::npos || span.begin == 0) ? 0 : line_start + 1;
    if (span.begin > 0 && text[span.begin - 1] == '\n') line_start = span.begin;
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view content = text.substr(line_start, line_end - line_start);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    // The marker runs under the span's characters, never past the end of the line.
    std::size_t chars_to_end = 0;
    for (std::size_t i = span.begin; i < line_start + content.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars_to_end;
    std::size_t span_chars = 0;
    for (std::size_t i = span.begin; i < span.end && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++span_chars;
    const std::size_t marks = std::max<std::size_t>(1, std::min(span_chars, chars_to_end));

    const std::string line_no = std::to_string(lc.line);
    const std::string gutter(line_no.size() + 1, ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", lc.line, lc.column);
    out += gutter + "|\n";
    out += line_no + " | " + std::string(content) + "\n";
    out += gutter + "|" + std::string(lc.column, ' ') + std::string(marks, '^') + "\n";
    out += message;
    out += "\n";
    return out;
}

}  // namespace qm::tomldoc
