// The table builder: recognised words are grouped into rows by their vertical position, merged
// into cells where they stand close together, and put into columns found as vertical strips that
// many rows occupy. The result is accepted only when enough rows fill at least two columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text/ocr.hpp"

namespace qm::table {

struct TextTable {
    // Top to bottom; each row holds exactly `columns` strings, empty where the row has nothing.
    std::vector<std::vector<std::string>> rows;
    std::size_t columns = 0;
    friend bool operator==(const TextTable&, const TextTable&) = default;
};

struct TableCell {
    std::string text;
    int32_t left = 0;
    int32_t right = 0;  // exclusive
};

struct ColumnSpan {
    int32_t start = 0;
    int32_t end = 0;  // exclusive
};

// The words of all lines, in line order, through build_rows.
std::optional<TextTable> detect_table(const std::vector<std::vector<OcrWord>>& lines);
std::optional<TextTable> build_rows(const std::vector<OcrWord>& words);
// Cells joined by tabs, rows by line feeds; tabs and line breaks inside cells become blanks.
std::string to_tsv(const TextTable& table);

}  // namespace qm::table
