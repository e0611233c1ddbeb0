// The sensitive-text scanner: tokens and pieces, the e-mail and IP address tests, and the eleven
// passes whose order is also the priority between kinds.
#include <algorithm>

#include "core/naming/utf8.hpp"
#include "core/sensitive/ascii.hpp"
#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

bool is_wrapper(char32_t c) {
    switch (c) {
        case '(': case ')': case '[': case ']': case '{': case '}': case '<': case '>':
        case ',': case ';': case '"': case '\'': case '`':
        case 0x2018: case 0x2019: case 0x201C: case 0x201D:
            return true;
        default:
            return false;
    }
}

bool is_separator(char c) {
    switch (c) {
        case '"': case '#': case '&': case '\'': case ',': case '/': case ':': case ';': case '=':
        case '?': case '`':
            return true;
        default:
            return false;
    }
}

// The first byte of the character that ends at `end` (> 0).
std::size_t char_start_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return start;
}

// Trims characters matching `pred` from the end of [start, end), character by character.
template <class Pred>
std::size_t trim_back(std::string_view s, std::size_t start, std::size_t end, Pred pred) {
    while (end > start) {
        const std::size_t c_start = char_start_before(s, end);
        std::size_t i = c_start;
        char32_t c;
        utf8::decode(s, i, c);
        if (i != end || !pred(c)) break;
        end = c_start;
    }
    return end;
}

// An unsigned decimal number with an optional leading plus sign, saturating far above any
// accepted value.
bool parse_unsigned(std::string_view s, uint32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), 1u << 30);
    }
    out = static_cast<uint32_t>(v);
    return true;
}

template <class F>
void split_keep_empty(std::string_view s, char sep, F f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            f(s.substr(start, i - start));
            start = i + 1;
        }
    }
}

}  // namespace

std::string_view kind_name(SensitiveKind kind) {
    switch (kind) {
        case SensitiveKind::Email: return "email";
        case SensitiveKind::Phone: return "phone";
        case SensitiveKind::Card: return "card";
        case SensitiveKind::Ssn: return "ssn";
        case SensitiveKind::Ip: return "ip";
        case SensitiveKind::Secret: return "secret";
        case SensitiveKind::Password: return "password";
    }
    return "?";
}

std::vector<Range> tokenize(std::string_view text) {
    std::vector<Range> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        // Skip white space to the start of a word.
        std::size_t next = i;
        char32_t c;
        utf8::decode(text, next, c);
        if (utf8::is_white_space(c)) {
            i = next;
            continue;
        }
        std::size_t word_start = i, word_end = next;
        while (word_end < text.size()) {
            std::size_t k = word_end;
            utf8::decode(text, k, c);
            if (utf8::is_white_space(c)) break;
            word_end = k;
        }
        i = word_end;
        // Wrapper characters at the front.
        std::size_t s = word_start;
        while (s < word_end) {
            std::size_t k = s;
            utf8::decode(text, k, c);
            if (!is_wrapper(c)) break;
            s = k;
        }
        std::size_t e = trim_back(text, s, word_end, is_wrapper);
        e = trim_back(text, s, e, [](char32_t ch) { return ch == '.' || ch == ':' || ch == '!' || ch == '?'; });
        if (e > s) tokens.push_back({s, e});
    }
    return tokens;
}

std::vector<Range> split_pieces(std::string_view text, Range token) {
    std::vector<Range> pieces;
    const std::string_view t = token.of(text);
    if (std::none_of(t.begin(), t.end(), is_separator)) return pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !is_separator(t[i])) continue;
        std::size_t end = i;
        while (end > start && (t[end - 1] == '.' || t[end - 1] == '!')) --end;
        if (end > start) pieces.push_back({token.start + start, token.start + end});
        start = i + 1;
    }
    return pieces;
}

bool is_email(std::string_view c) {
    const std::size_t at = c.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = c.substr(0, at), domain = c.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return false;
    for (char ch : local)
        if (!(is_ascii_alnum(ch) || ch == '.' || ch == '_' || ch == '%' || ch == '+' || ch == '-')) return false;
    std::size_t parts = 0;
    bool ok = true;
    std::string_view last;
    split_keep_empty(domain, '.', [&](std::string_view p) {
        ++parts;
        last = p;
        if (p.empty() || p.front() == '-') ok = false;
        for (char ch : p)
            if (!(is_ascii_alnum(ch) || ch == '-')) ok = false;
    });
    if (!ok || parts < 2 || last.size() < 2) return false;
    return std::all_of(last.begin(), last.end(), is_ascii_letter);
}

bool is_ipv4(std::string_view c) {
    std::string_view addr = c;
    if (const std::size_t slash = c.find('/'); slash != std::string_view::npos) {
        const std::string_view prefix = c.substr(slash + 1);
        uint32_t bits = 0;
        if (prefix.size() < 1 || prefix.size() > 2 || !parse_unsigned(prefix, bits) || bits > 32) return false;
        addr = c.substr(0, slash);
    }
    if (const std::size_t colon = addr.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = addr.substr(colon + 1);
        if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), is_digit))
            addr = addr.substr(0, colon);
    }
    std::size_t parts = 0;
    bool ok = true;
    split_keep_empty(addr, '.', [&](std::string_view p) {
        ++parts;
        if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), is_digit)) {
            ok = false;
            return;
        }
        uint32_t v = 0;
        parse_unsigned(p, v);
        ok &= v <= 255;
    });
    return ok && parts == 4;
}

bool is_ipv6(std::string_view c) {
    std::string_view addr = c;
    if (const std::size_t slash = c.find('/'); slash != std::string_view::npos) {
        uint32_t bits = 0;
        if (!parse_unsigned(c.substr(slash + 1), bits) || bits > 128) return false;
        addr = c.substr(0, slash);
    }
    std::size_t double_colons = 0;
    for (std::size_t p = addr.find("::"); p != std::string_view::npos; p = addr.find("::", p + 2)) ++double_colons;
    if (double_colons > 1 || addr.find(":::") != std::string_view::npos) return false;
    std::size_t total = 0, groups = 0;
    bool ok = true;
    split_keep_empty(addr, ':', [&](std::string_view p) {
        ++total;
        if (p.empty()) return;
        ++groups;
        if (p.size() > 4) ok = false;
        for (char ch : p)
            if (!(is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) ok = false;
    });
    if (!ok) return false;
    if (double_colons == 1) return groups >= 3 && total <= 9;
    return total == 8 && groups == 8;
}

std::vector<SensitiveSpan> scan_text(std::string_view text) {
    const std::vector<Range> tokens = tokenize(text);
    std::vector<Range> pieces;
    for (const Range& t : tokens) {
        auto p = split_pieces(text, t);
        pieces.insert(pieces.end(), p.begin(), p.end());
    }

    std::vector<SensitiveSpan> results;
    auto offer = [&](SensitiveKind kind, Range r) {
        if (r.start >= r.end) return;
        for (const auto& s : results)
            if (r.start < s.end && s.start < r.end) return;
        results.push_back({kind, r.start, r.end});
    };
    auto pass = [&](const std::vector<Range>& candidates, bool (*test)(std::string_view), SensitiveKind kind) {
        for (const Range& r : candidates)
            if (test(r.of(text))) offer(kind, r);
    };

    pass(tokens, match_vendor_prefix, SensitiveKind::Secret);
    pass(pieces, match_vendor_prefix, SensitiveKind::Secret);
    pass(tokens, is_email, SensitiveKind::Email);
    pass(pieces, is_email, SensitiveKind::Email);
    for (const NumberMatch& m : find_numbers(text)) offer(m.kind, m.range);
    pass(tokens, is_ipv4, SensitiveKind::Ip);
    pass(tokens, is_ipv6, SensitiveKind::Ip);
    pass(pieces, is_ipv4, SensitiveKind::Ip);
    pass(tokens, is_secret_token, SensitiveKind::Secret);
    pass(pieces, is_secret_token, SensitiveKind::Secret);
    for (const Range& r : find_password_values(text, tokens)) offer(SensitiveKind::Password, r);

    std::stable_sort(results.begin(), results.end(),
                     [](const SensitiveSpan& a, const SensitiveSpan& b) { return a.start < b.start; });
    return results;
}

}  // namespace qm::sensitive
