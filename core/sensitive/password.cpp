// Labelled passwords: the value after a label such as password, PIN, secret, token or API key,
// written inside one word (label=value, label:value) or as the word after "label:".
#include <array>

#include "core/naming/utf8.hpp"
#include "core/sensitive/ascii.hpp"
#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// Compared with a label already lowercased and stripped of blanks, '-', '.' and '_', so an entry
// containing any of these could not match. User_Password is tested as "userpassword".
constexpr std::array<std::string_view, 14> kLabelEndings{
    "password", "passwd",    "passcode",   "secret",     "token",     "apikey",    "secretkey",
    "accesskey", "privatekey", "authkey", "licensekey", "signingkey", "masterkey", "encryptionkey"};

// Words that make a following "key" a label of its own ("API key:", "Secret Key:").
constexpr std::array<std::string_view, 10> kKeyQualifiers{
    "api", "auth", "secret", "access", "master", "client", "private", "license", "signing", "encryption"};

// Changes only A to Z, so the bytes of other UTF-8 characters and the length stay as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// An empty value also counts as a mask; the caller checks the length first.
bool is_mask_only(std::string_view v) {
    std::size_t i = 0;
    char32_t c;
    while (i < v.size()) {
        utf8::decode(v, i, c);
        if (c != U'*' && c != U'\u2022') return false;
    }
    return true;
}

// Counts decoded characters, not bytes: three accented letters of two bytes each count as 3.
std::size_t char_count(std::string_view v) {
    std::size_t n = 0, i = 0;
    char32_t c;
    while (i < v.size()) {
        utf8::decode(v, i, c);
        ++n;
    }
    return n;
}

}  // namespace

bool is_password_label(std::string_view s) {
    while (!s.empty() && (s.back() == '=' || s.back() == ':')) s.remove_suffix(1);
    if (s.empty()) return false;
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    if (s.empty()) return false;
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    const std::string l = lower_ascii(s);
    std::string k;
    for (char c : l)
        if (c != ' ' && c != '-' && c != '.' && c != '_') k += c;
    // These short words must be the entire label, or "mypin" and "xpwd" would match as endings.
    if (k == "pass" || k == "pwd" || k == "pin") return true;
    for (auto e : kLabelEndings)
        if (std::string_view(k).ends_with(e)) return true;
    const std::string_view lv(l);
    // Looks at l rather than k because the separator decides: "db_pass" is a label, "dbpass" is
    // not.
    return lv.size() >= 5 && (lv.ends_with("_pass") || lv.ends_with("-pass"));
}

// Relies on tokens being in text order, since a label takes the token after it as its value.
std::vector<Range> find_password_values(std::string_view text, const std::vector<Range>& tokens) {
    std::vector<Range> values;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Range t = tokens[i];
        const std::string_view tok = t.of(text);
        const std::size_t sep = tok.find_first_of(":=");
        // Requires at least one byte after the separator. The minimum length and mask checks below
        // do not apply here, so "Password:ab" yields "ab".
        if (sep != std::string_view::npos && sep + 1 < tok.size() && is_password_label(tok.substr(0, sep))) {
            values.push_back({t.start + sep + 1, t.end});
            continue;
        }
        bool label;
        // A bare "key" counts only after a qualifier: "API key:" is a label, "Door key:" is not.
        if (tok.size() == 3 && lower_ascii(tok) == "key" && i > 0) {
            const std::string prev = lower_ascii(tokens[i - 1].of(text));
            label = false;
            for (auto q : kKeyQualifiers) label |= prev == q;
        } else {
            label = is_password_label(tok);
        }
        if (!label) continue;
        // The separator must touch the label, so "Password : hunter42" gives nothing. The bounds
        // test comes first because the token may end the text.
        if (t.end >= text.size() || (text[t.end] != ':' && text[t.end] != '=')) continue;
        if (i + 1 >= tokens.size()) continue;
        const std::string_view value = tokens[i + 1].of(text);
        if (char_count(value) < 3 || is_mask_only(value)) continue;
        // The value token is not skipped, so it may act as a label on the next turn.
        values.push_back(tokens[i + 1]);
    }
    return values;
}

}  // namespace qm::sensitive
