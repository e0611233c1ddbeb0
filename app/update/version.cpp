// Version texts: "v1.2.3-beta+build" read into numeric parts and a pre-release flag.
#include <charconv>

#include "app/update/manifest.hpp"
#include "core/naming/utf8.hpp"

namespace qm::update {

Version parse_version(std::string_view text) {
    // White space goes before the "v", so " v1.2" reads like "1.2".
    text = utf8::trim(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    Version v;
    auto sep = text.find_first_of("-+");
    // Only the first separator decides: "1.2.3-beta+build" is a pre-release, "1.2.3+build-7" is
    // not.
    v.pre_release = sep != std::string_view::npos && text[sep] == '-';
    std::string_view core = text.substr(0, sep);
    while (true) {
        auto dot = core.find('.');
        std::string_view piece = utf8::trim(core.substr(0, dot));
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // An empty piece, one with anything but digits, or one beyond 64 bits counts as 0.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) n = 0;
        // Each piece adds a part even when it is unreadable, so later parts keep their place:
        // "1..2" becomes 1, 0, 2.
        v.parts.push_back(n);
        if (dot == std::string_view::npos) break;
        core.remove_prefix(dot + 1);
    }
    while (v.parts.size() > 3 && v.parts.back() == 0) v.parts.pop_back();
    while (v.parts.size() < 3) v.parts.push_back(0);
    return v;
}

// A strict comparison: equal versions are not newer than each other.
bool is_newer_version(std::string_view a, std::string_view b) {
    Version va = parse_version(a), vb = parse_version(b);
    size_t common = std::min(va.parts.size(), vb.parts.size());
    for (size_t i = 0; i < common; ++i)
        if (va.parts[i] != vb.parts[i]) return va.parts[i] > vb.parts[i];
    if (va.parts.size() != vb.parts.size()) return va.parts.size() > vb.parts.size();
    // With equal numbers a release beats its pre-release. The pre-release text is not compared, so
    // "1.2.3-beta2" is not newer than "1.2.3-beta1".
    return vb.pre_release && !va.pre_release;
}

bool is_plain_file_name(std::string_view text) {
    // Refusing a leading dot also rules out "." and "..".
    if (text.empty() || text.size() > 64 || text.front() == '.') return false;
    for (char c : text) {
        // An allow list, so path separators, spaces, control characters and the bytes of non-ASCII
        // letters are all refused.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace qm::update
