// Secret tokens: high-entropy random strings, vendor-issued keys and JSON Web Tokens.
#include <array>
#include <cmath>

#include "core/sensitive/ascii.hpp"
#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

bool in_secret_alphabet(char c) { return is_ascii_alnum(c) || c == '-' || c == '_' || c == '+' || c == '/' || c == '='; }
bool in_vendor_alphabet(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct VendorPrefix {
    std::string_view prefix;
    // Only the first entry has sub-prefixes; a tail that starts with one of them needs 12 bytes,
    // any other tail of that entry 20.
    std::array<std::string_view, 2> sub_prefixes{};
};

// Key forms of services whose keys people paste into terminals and dashboards. The first entry,
// a short and common prefix, asks for a longer tail unless one of its project or product forms
// follows it.
constexpr std::array<VendorPrefix, 19> kVendorPrefixes{{
    {"sk-", {"proj-", "ant-"}},
    {"ghp_"},
    {"gho_"},
    {"ghu_"},
    {"ghs_"},
    {"ghr_"},
    {"github_pat_"},
    {"glpat-"},
    {"xoxb-"},
    {"xoxp-"},
    {"xapp-"},
    {"AKIA"},
    {"ASIA"},
    {"AIza"},
    {"sk_live_"},
    {"rk_live_"},
    {"sk_test_"},
    {"npm_"},
    {"hf_"},
}};

bool is_word(std::string_view p) {
    if (p.size() < 3) return false;
    for (char c : p)
        if (!is_ascii_letter(c)) return false;
    bool all_lower = true, all_upper = true, rest_lower = true;
    for (std::size_t i = 0; i < p.size(); ++i) {
        all_lower &= is_lower(p[i]);
        all_upper &= is_upper(p[i]);
        if (i > 0) rest_lower &= is_lower(p[i]);
    }
    return all_lower || all_upper || rest_lower;
}

bool is_jwt(std::string_view token) {
    if (token.substr(0, 3) != "eyJ") return false;
    std::array<std::string_view, 3> pieces;
    std::size_t n = 0, start = 0;
    for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i == token.size() || token[i] == '.') {
            if (n == 3) return false;
            pieces[n++] = token.substr(start, i - start);
            start = i + 1;
        }
    }
    if (n != 3) return false;
    for (auto p : pieces) {
        if (p.size() < 8) return false;
        for (char c : p)
            if (!in_vendor_alphabet(c)) return false;
    }
    return true;
}

}  // namespace

bool looks_like_words(std::string_view text) {
    std::size_t pieces = 0, words = 0, start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-' || text[i] == '_' || text[i] == '.' || text[i] == '/') {
            if (i > start) {
                ++pieces;
                words += is_word(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return pieces >= 2 && 2 * words >= pieces;
}

bool is_secret_token(std::string_view token) {
    if (token.size() < 32 || token.size() > 256) return false;
    bool only_hex = true;
    std::size_t digits = 0, letters = 0;
    bool upper = false, lower = false;
    for (char c : token) {
        if (!in_secret_alphabet(c)) return false;
        only_hex &= is_hex(c) || c == '-';
        digits += is_digit(c);
        letters += is_ascii_letter(c);
        upper |= is_upper(c);
        lower |= is_lower(c);
    }
    if (only_hex) return false;
    if (looks_like_words(token)) return false;
    if (digits < 2 || letters < 8) return false;
    std::array<uint32_t, 256> counts{};
    for (char c : token) ++counts[static_cast<unsigned char>(c)];
    const float len = static_cast<float>(token.size());
    float h = 0.0f;
    for (uint32_t n : counts) {
        if (n == 0) continue;
        const float p = static_cast<float>(n) / len;
        h -= p * std::log2(p);
    }
    return upper && lower ? h >= 3.5f : h >= 4.2f;
}

bool match_vendor_prefix(std::string_view token) {
    for (std::size_t e = 0; e < kVendorPrefixes.size(); ++e) {
        const auto& v = kVendorPrefixes[e];
        if (token.substr(0, v.prefix.size()) != v.prefix) continue;
        const std::string_view tail = token.substr(v.prefix.size());
        std::size_t min = 12;
        if (e == 0) {
            const bool sub = tail.starts_with(v.sub_prefixes[0]) || tail.starts_with(v.sub_prefixes[1]);
            if (!sub) min = 20;
        }
        if (tail.size() < min || looks_like_words(tail)) continue;
        bool clean = true;
        for (char c : token) clean &= in_vendor_alphabet(c);
        if (clean) return true;
        break;  // the first entry that fits decides; a dirty token may still be a JSON Web Token
    }
    return is_jwt(token);
}

}  // namespace qm::sensitive
