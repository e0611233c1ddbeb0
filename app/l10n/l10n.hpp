// Text lookup: every user-visible text is named by a dotted key ("history.date.today") and
// resolved by `tr` in the current language when it is shown. English and Spanish come from the
// compiled-in catalogues; the pseudo-locale decorates the English text so untranslated or
// clipped texts stand out. Named placeholders ("{n}") are filled by `fill_placeholders`.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace qm::l10n {

// The process-wide UI language. English until `set_language` runs.
enum class Language : std::uint8_t { english = 0, pseudo = 1, spanish = 2 };

Language language() noexcept;

// The key's text in the current language: the Spanish text (when Spanish and translated), else
// the English text, else the key itself; in the pseudo-locale the decorated English text. The
// key must live for the whole run (a literal or a constant table entry), because the result may
// be the key itself. Never fails; callable from any thread.
std::string_view tr(std::string_view key);

// The key's text in the given language, without touching the current language.
std::string_view tr_in(Language lang, std::string_view key);

// Owned copies of the texts of two keys, in order (the tour's item and explanation pairs).
std::pair<std::string, std::string> tr_pair(std::string_view first, std::string_view second);

// Sets the language from the `general.language` setting: "pseudo" (any case) gives the
// pseudo-locale; "system" (any case) or empty follows the user's locale; any other value is read
// as a locale name. Only the language code "es" gives Spanish; everything else is English.
void set_language(std::string_view setting);

// The choice of `set_language` with the user's locale name given, for callers that already
// know it (and for tests).
Language language_for(std::string_view setting, std::string_view system_locale);

// The user's locale name from the environment: the first non-empty of LC_ALL, LC_MESSAGES and
// LANG, without its codeset and modifier ("es_MX.UTF-8@euro" gives "es_MX"); empty when none is
// set.
std::string system_locale_name();

// The pseudo-locale form of a text: ASCII letters outside placeholders accented, wrapped in
// brackets and padded with a blank and tildes to about 35 % more visible characters.
std::string pseudo_text(std::string_view base);

// One (name, value) pair of `fill_placeholders`. The value is anything with a text form.
class Placeholder {
public:
    template <class T>
    Placeholder(std::string_view name, const T& value) : name_(name), value_(text_form(value)) {}

    std::string_view name() const { return name_; }
    const std::string& value() const { return value_; }

private:
    template <class T>
    static std::string text_form(const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(value));
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            return value.string();
        } else {
            return fmt::format("{}", value);
        }
    }

    std::string_view name_;
    std::string value_;
};

// Replaces every "{name}" of each pair, in the order given, left to right without overlap. Text
// inserted for a pair is not scanned again for that pair, but later pairs see it. Placeholders
// no pair names, and lone braces, stay as they are.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> pairs);
inline std::string fill_placeholders(std::string_view text, std::initializer_list<Placeholder> pairs) {
    return fill_placeholders(text, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

}  // namespace qm::l10n
