// The compiled-in text catalogues: one constant table per language and key namespace, generated
// at build time from the TOML files under app/l10n/catalog. Lookups match the whole key byte for
// byte, allocate nothing, take no lock and return views into constant storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qm::l10n {

// The four key namespaces, in the order the catalogue files are listed.
enum class Namespace : std::uint8_t { shell, overlay, settings, history };
inline constexpr Namespace all_namespaces[] = {Namespace::shell, Namespace::overlay,
                                               Namespace::settings, Namespace::history};
std::string_view namespace_name(Namespace ns) noexcept;

// The languages that have catalogues (the pseudo-locale is derived from English).
enum class CatalogLang : std::uint8_t { en, es };

struct CatalogEntry {
    std::string_view key;
    std::string_view text;
};

// One catalogue. Entries are sorted by key length, then by key, so a lookup branches on the
// key's length and compares only the few keys of that length.
struct CatalogTable {
    std::span<const CatalogEntry> entries;
    // Entries with a key of length min_len + i are entries[by_length[i] .. by_length[i + 1]).
    std::span<const std::uint16_t> by_length;
    std::size_t min_len;
    std::size_t max_len;

    std::optional<std::string_view> find(std::string_view key) const noexcept {
        if (key.size() < min_len || key.size() > max_len) return std::nullopt;
        const std::size_t i = key.size() - min_len;
        for (std::size_t e = by_length[i]; e < by_length[i + 1]; ++e) {
            if (entries[e].key == key) return entries[e].text;
        }
        return std::nullopt;
    }
};

const CatalogTable& catalog_table(CatalogLang lang, Namespace ns) noexcept;

// The eight lookups: the whole key ("shell." included) to its text, or none.
std::optional<std::string_view> catalog_en_shell(std::string_view key) noexcept;
std::optional<std::string_view> catalog_es_shell(std::string_view key) noexcept;
std::optional<std::string_view> catalog_en_overlay(std::string_view key) noexcept;
std::optional<std::string_view> catalog_es_overlay(std::string_view key) noexcept;
std::optional<std::string_view> catalog_en_settings(std::string_view key) noexcept;
std::optional<std::string_view> catalog_es_settings(std::string_view key) noexcept;
std::optional<std::string_view> catalog_en_history(std::string_view key) noexcept;
std::optional<std::string_view> catalog_es_history(std::string_view key) noexcept;

}  // namespace qm::l10n
