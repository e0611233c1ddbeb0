/*
 * Classifies single code points and changes the case of UTF-8 text by asking ICU, with ASCII
 * shortcuts for the frequent cases. Whole strings go through map_case, which converts to UTF-16,
 * maps and converts back. No function reports an error: where a conversion fails, the input comes
 * back unmapped.
 */
#include "core/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace qm::text {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
    const int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return is_alphabetic(c) || is_numeric(c);
}

void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        return;
    }
    UChar src[2];
    int32_t n = 0;
    UBool bad = false;
    U16_APPEND(src, n, 2, static_cast<UChar32>(c), bad);
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = bad ? 0 : u_strToLower(dst, 8, src, n, "", &err);
    // The mapping may be longer than its source, as with U+0130. If the code point cannot be
    // encoded or the mapping fails, the character is appended as it came.
    if (bad || U_FAILURE(err) || len > 8) {
        utf8::append(out, c);
        return;
    }
    for (int32_t i = 0; i < len;) {
        UChar32 cp;
        U16_NEXT(dst, i, len, cp);
        utf8::append(out, static_cast<char32_t>(cp));
    }
}

namespace {

template <class Map>
std::string map_case(std::string_view text, Map map) {
    if (text.empty()) return {};
    UErrorCode err = U_ZERO_ERROR;
    int32_t n16 = 0;
    // UTF-16 never needs more units than UTF-8 has bytes; the extra unit leaves room for a
    // terminator.
    std::vector<UChar> in(text.size() + 1);
    u_strFromUTF8WithSub(in.data(), int32_t(in.size()), &n16, text.data(), int32_t(text.size()), 0xFFFD, nullptr,
                         &err);
    if (U_FAILURE(err)) return std::string(text);
    // Leaves three units for each input unit, as a mapping can lengthen the text.
    std::vector<UChar> out(std::size_t(n16) * 3 + 4);
    err = U_ZERO_ERROR;
    const int32_t m = map(out.data(), int32_t(out.size()), in.data(), n16, "", &err);
    if (U_FAILURE(err)) return std::string(text);
    // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string result(std::size_t(m) * 3 + 4, '\0');
    int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(result.data(), int32_t(result.size()), &n8, out.data(), m, &err);
    if (U_FAILURE(err)) return std::string(text);
    result.resize(std::size_t(n8));
    return result;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }
std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }

}  // namespace qm::text
