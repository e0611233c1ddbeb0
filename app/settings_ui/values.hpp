// The Settings window's values that need no drawing: its pages, how typed numbers and shown
// numbers read, the choice lists, whether the settings changed in a frame, and the texts and
// rules the pages compute from the settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace qm::settings_ui {

using config::Config;
using config::UtcDateTime;

// The nine pages in sidebar order; 9 stands for no page where a page is optional.
enum class SettingsPage : std::uint8_t { General, Hotkeys, Capture, Editor, Recording, History, Privacy, Help, About };

struct PageEntry {
    SettingsPage page;
    std::string_view name;         // the page's name on the command line
    std::string_view title_key;    // sidebar and heading
    std::string_view keyword_key;  // search keywords; empty for Help
};
const std::array<PageEntry, 9>& page_table();
const PageEntry& page_entry(SettingsPage page);
// The page named on the command line ("general" … "about"), case-insensitive.
std::optional<SettingsPage> page_named(std::string_view name);
// The pages the search view shows, in their fixed order (all but Help).
const std::vector<SettingsPage>& searched_pages();

// One decimal, "." as the point, a trailing ".0" dropped: 4 gives "4", 4.5 "4.5".
std::string format_trimmed(double value);

// A typed number: every White_Space character removed, U+2212 read as "-", then a decimal
// number. Only finite values count; anything else (empty included) gives nothing.
std::optional<double> parse_typed_number(std::string_view text);
// What a typed text makes of a slider's value: clamped to [min, max] (whole for integer
// sliders), or the current value when the text is no number.
std::uint32_t typed_value(std::string_view text, std::uint32_t current, std::uint32_t min, std::uint32_t max);
float typed_value(std::string_view text, float current, float min, float max);

// Whether the settings differ, floating-point fields compared bit for bit: an unchanged NaN is
// no change, and 0.0 against -0.0 is one.
bool settings_differ(const Config& a, const Config& b);

// The values of a value choice box: the presets, then the current value when it is none of them.
template <typename T>
std::vector<T> choice_values(const std::vector<T>& presets, T current) {
    std::vector<T> out = presets;
    bool listed = false;
    for (T p : presets) listed = listed || p == current;
    if (!listed) out.push_back(current);
    return out;
}

// A swatch is selected when its text equals the current colour text ignoring ASCII case.
bool swatch_selected(std::string_view swatch, std::string_view current);

// The Privacy page's last-check text for a check at `last` seen at `now_unix` (seconds).
std::string last_check_text(const std::optional<UtcDateTime>& last, std::int64_t now_unix);
std::int64_t unix_seconds(const UtcDateTime& t);

// What switching detailed logging on stores: 24 hours after the current second.
std::int64_t detailed_logging_until_from(std::int64_t now_unix);

// Whether new retention limits cannot delete more than the current ones (written at once);
// otherwise the change is tighter and is counted first.
bool retention_not_tighter(std::uint32_t current_days, float current_gb, std::uint32_t new_days, float new_gb);
// The byte cap of a size limit in GiB: negative or NaN is 0, too large the largest value.
std::uint64_t retention_byte_cap(float gb);

}  // namespace qm::settings_ui
