// Text lookup, the pseudo-locale, placeholder filling and the choice of language.
#include "app/l10n/l10n.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "app/l10n/catalogs.hpp"

namespace qm::l10n {

namespace {

// Relaxed loads and stores are enough because no other data is published through this value; a
// reader needs only some whole Language.
std::atomic<Language> current_language{Language::english};

// is_transparent, together with std::equal_to<>, lets find take a string_view directly, so a cache
// hit builds no std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The pseudo texts built so far, keyed by the key's content. Entries are never removed or
// replaced, and an unordered_map never moves its elements, so views into them stay valid for the
// whole run.
struct PseudoCache {
    // Guards texts during both search and insertion. Callers go on reading the returned views
    // after it is released, which relies on entries staying unchanged.
    std::mutex lock;
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> texts;
};

PseudoCache& pseudo_cache() {
    static PseudoCache* cache = new PseudoCache();  // never destroyed: views outlive static teardown
    return *cache;
}

// The part before the first dot must equal a namespace name exactly: "shell.quit" gives shell,
// while "shell" without a dot or an unknown prefix gives none, so lookup never reaches a table.
std::optional<Namespace> namespace_of(std::string_view key) {
    const auto dot = key.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ns = key.substr(0, dot);
    for (Namespace n : all_namespaces) {
        if (namespace_name(n) == ns) return n;
    }
    return std::nullopt;
}

std::optional<std::string_view> lookup(CatalogLang lang, std::string_view key) {
    const auto ns = namespace_of(key);
    if (!ns) return std::nullopt;
    return catalog_table(lang, *ns).find(key);
}

// The accented replacement of each ASCII letter, a to z then A to Z.
constexpr std::string_view lower_accents[26] = {
    "á", "ƀ", "ç", "đ", "é", "ƒ", "ĝ", "ĥ", "í", "ĵ", "ķ", "ĺ", "ɱ",
    "ñ", "ó", "þ", "ǫ", "ŕ", "š", "ŧ", "ú", "ṽ", "ŵ", "ẋ", "ý", "ž"};
constexpr std::string_view upper_accents[26] = {
    "Á", "Ɓ", "Ç", "Đ", "É", "Ƒ", "Ĝ", "Ĥ", "Í", "Ĵ", "Ķ", "Ĺ", "Ṁ",
    "Ñ", "Ó", "Þ", "Ǫ", "Ŕ", "Š", "Ŧ", "Ú", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};

// The byte length of the UTF-8 character that starts with `lead`; stray continuation bytes and
// invalid lead bytes count as one character each, so the walk always advances.
std::size_t utf8_length(unsigned char lead) {
    // Bytes from 0xF8 up fail this test and reach the next one, which gives them length 1.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// These names must match the key prefixes in the catalogues, since namespace_of compares against
// them.
std::string_view namespace_name(Namespace ns) noexcept {
    switch (ns) {
    case Namespace::shell: return "shell";
    case Namespace::overlay: return "overlay";
    case Namespace::settings: return "settings";
    case Namespace::history: return "history";
    }
    return "";
}

Language language() noexcept { return current_language.load(std::memory_order_relaxed); }

// Accents letters outside braces and pads the text by about 35 percent, so "Save {n}" becomes
// "[Šáṽé {n} ~]". Placeholders keep their names because fill_placeholders must still find them.
std::string pseudo_text(std::string_view base) {
    std::string out = "[";
    bool in_placeholder = false;
    std::size_t visible = 0;
    for (std::size_t i = 0; i < base.size();) {
        // A character cut off at the end of the text is limited to the bytes that remain.
        const std::size_t len = std::min(utf8_length(static_cast<unsigned char>(base[i])), base.size() - i);
        const char c = base[i];
        const bool inside = in_placeholder || c == '{';
        if (!inside && c >= 'a' && c <= 'z') {
            out += lower_accents[c - 'a'];
        } else if (!inside && c >= 'A' && c <= 'Z') {
            out += upper_accents[c - 'A'];
        } else {
            out.append(base.substr(i, len));
        }
        if (!inside) ++visible;
        // The closing brace still counts as inside, so it is neither accented nor counted;
        // accenting resumes with the next character.
        in_placeholder = inside && c != '}';
        i += len;
    }
    out += ' ';
    // Rounds up, and the space already added is the first unit of padding: 5 visible characters
    // give (175 + 99) / 100 = 2, hence one tilde.
    const std::size_t n = (35 * visible + 99) / 100;
    if (n >= 2) out.append(n - 1, '~');
    out += ']';
    return out;
}

// Falls back from Spanish to English to the key itself. In that last case, outside the
// pseudo-locale, the view points into the caller's key and lives only as long as it does.
std::string_view tr_in(Language lang, std::string_view key) {
    const std::string_view base = lookup(CatalogLang::en, key).value_or(key);
    switch (lang) {
    case Language::spanish:
        return lookup(CatalogLang::es, key).value_or(base);
    case Language::pseudo: {
        if (base.empty()) return base;
        PseudoCache& cache = pseudo_cache();
        std::lock_guard guard(cache.lock);
        auto it = cache.texts.find(key);
        // Built under the lock, so each key's text is made once and later calls return the same
        // storage.
        if (it == cache.texts.end()) it = cache.texts.emplace(std::string(key), pseudo_text(base)).first;
        return it->second;
    }
    case Language::english:
        break;
    }
    return base;
}

std::string_view tr(std::string_view key) { return tr_in(language(), key); }

std::pair<std::string, std::string> tr_pair(std::string_view first, std::string_view second) {
    return {std::string(tr(first)), std::string(tr(second))};
}

// Fills every occurrence of each name, one pair after another; placeholders without a pair stay as
// they are.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs) {
    std::string result(text);
    std::string pattern;
    for (const Placeholder& p : pairs) {
        pattern.assign("{").append(p.name()).append("}");
        std::size_t pos = 0;
        while ((pos = result.find(pattern, pos)) != std::string::npos) {
            result.replace(pos, pattern.size(), p.value());
            // Skips the inserted value; otherwise a value containing its own pattern, such as
            // "{n}" for n, would be replaced forever.
            pos += p.value().size();
        }
    }
    return result;
}

// Only the setting can select the pseudo-locale, not the system locale. Any language other than
// Spanish ends up as English.
Language language_for(std::string_view setting, std::string_view system_locale) {
    if (equals_ignoring_ascii_case(setting, "pseudo")) return Language::pseudo;
    std::string name(setting.empty() || equals_ignoring_ascii_case(setting, "system") ? system_locale : setting);
    for (char& c : name) c = ascii_lower(c);
    // Keeps what precedes the region: "es_mx" and "es-419" both give "es". Without a separator the
    // whole name is the code.
    const std::string_view code = std::string_view(name).substr(0, name.find_first_of("_-"));
    return code == "es" ? Language::spanish : Language::english;
}

std::string system_locale_name() {
    // The same precedence the C library uses for the messages category.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        // A variable set to an empty string counts as unset, so the next one is tried.
        if (value && *value) {
            std::string_view name(value);
            // Drops encoding and modifier: "es_ES.UTF-8" becomes "es_ES".
            return std::string(name.substr(0, name.find_first_of(".@")));
        }
    }
    return {};
}

void set_language(std::string_view setting) {
    // Must accept the same settings as the test in language_for, which would otherwise be handed
    // an empty locale and choose English.
    const bool needs_system = setting.empty() || equals_ignoring_ascii_case(setting, "system");
    const std::string system = needs_system ? system_locale_name() : std::string();
    current_language.store(language_for(setting, system), std::memory_order_relaxed);
}

}  // namespace qm::l10n
