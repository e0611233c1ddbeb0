// Debug quoting of strings.
#include "core/base/debug_text.hpp"

#include <fmt/core.h>

namespace qm {

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Plain char may be signed, so a UTF-8 byte such as 0xC3 could compare as negative and
        // pass the < 0x20 test. The unsigned copy keeps bytes from 0x80 up out of the escapes, and
        // they are appended unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", u);
                else
                    out += c;
        }
    }
    return out + "\"";
}

}  // namespace qm
