// Small UTF-8 helpers of the command line: validity, lossy repair and Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace qm::cli {

bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace qm::cli
