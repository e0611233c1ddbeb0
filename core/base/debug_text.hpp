// Texts quoted the way the program's log and error messages show strings: in double quotes,
// with quotes, backslashes and control characters escaped ("\n", "\u{7f}").
#pragma once

#include <string>
#include <string_view>

namespace qm {
std::string debug_quote(std::string_view s);
}  // namespace qm
