// Pages, typed and shown numbers, change detection and the pages' computed texts.
#include "app/settings_ui/values.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/l10n/l10n.hpp"
#include "core/naming/utf8.hpp"

namespace qm::settings_ui {

// Holds the rules behind the pages as functions that depend only on their arguments and the fixed
// page tables, apart from the last-check text, whose wording comes from the l10n lookup. Page
// lookups go through one static table, by position or by name. Typed text passes through a single
// parser, and the two slider overloads then clamp its result or keep the current value. Change
// detection works on copies of the two configs, so the caller's settings stay untouched. The
// retention functions share one convention: zero days, or a size that is not above zero, means no
// limit.
const std::array<PageEntry, 9>& page_table() {
    static const std::array<PageEntry, 9> t{{
        {SettingsPage::General, "general", "settings.nav.general", "settings.search.kw.general"},
        {SettingsPage::Hotkeys, "hotkeys", "settings.nav.hotkeys", "settings.search.kw.hotkeys"},
        {SettingsPage::Capture, "capture", "settings.nav.capture", "settings.search.kw.capture"},
        {SettingsPage::Editor, "editor", "settings.nav.editor", "settings.search.kw.editor"},
        {SettingsPage::Recording, "recording", "settings.nav.recording", "settings.search.kw.recording"},
        {SettingsPage::History, "history", "settings.nav.history", "settings.search.kw.history"},
        {SettingsPage::Privacy, "privacy", "settings.nav.privacy", "settings.search.kw.privacy"},
        {SettingsPage::Help, "help", "settings.nav.help", ""},
        {SettingsPage::About, "about", "settings.nav.about", "settings.search.kw.about"},
    }};
    return t;
}

// The enum value is used directly as the table index, unchecked, so the rows must stay in enum
// order and `page` must be one of the nine.
const PageEntry& page_entry(SettingsPage page) { return page_table()[static_cast<std::size_t>(page)]; }

std::optional<SettingsPage> page_named(std::string_view name) {
    for (const PageEntry& e : page_table()) {
        if (e.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            // Only the argument is folded to lower case, so the names in the table must be lower
            // case themselves to be found.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = same && c == e.name[i];
        }
        if (same) return e.page;
    }
    return std::nullopt;
}

const std::vector<SettingsPage>& searched_pages() {
    static const std::vector<SettingsPage> p{SettingsPage::General, SettingsPage::Hotkeys, SettingsPage::Capture,
                                             SettingsPage::Editor,  SettingsPage::Recording, SettingsPage::History,
                                             SettingsPage::Privacy, SettingsPage::About};
    return p;
}

std::string format_trimmed(double value) {
    std::string s = fmt::format("{:.1f}", value);
    // Only a final ".0" goes: 12.04 is first rounded to "12.0" and gives "12", while 12.06 gives
    // "12.1".
    if (s.size() >= 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

std::optional<double> parse_typed_number(std::string_view text) {
    std::string plain;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        utf8::decode(text, i, c);
        if (utf8::is_white_space(c)) continue;
        if (c == 0x2212) c = '-';
        utf8::append(plain, c);
    }
    if (plain.empty()) return std::nullopt;
    std::string_view digits = plain;
    // from_chars takes a leading "-" but no "+", so one plus is dropped. "+-60" keeps its plus and
    // is therefore refused, where stripping it would have read -60.
    if (digits.front() == '+' && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
    // The end check refuses trailing text such as "60x". from_chars itself accepts "nan" and
    // "inf", hence the separate finite test.
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::uint32_t typed_value(std::string_view text, std::uint32_t current, std::uint32_t min, std::uint32_t max) {
    const std::optional<double> v = parse_typed_number(text);
    if (!v) return current;
    // Rounds first, then clamps while still a double, so the cast only sees values between min and
    // max. With 40 to 100, "74.6" gives 75 and "1e30" gives 100; casting 1e30 directly would be
    // undefined.
    return static_cast<std::uint32_t>(std::clamp(std::round(*v), static_cast<double>(min), static_cast<double>(max)));
}

float typed_value(std::string_view text, float current, float min, float max) {
    const std::optional<double> v = parse_typed_number(text);
    if (!v) return current;
    return static_cast<float>(std::clamp(*v, static_cast<double>(min), static_cast<double>(max)));
}

namespace {
// Compares one float field bit for bit and zeroes both copies, so the rest compares by value.
bool same_bits_then_clear(float& a, float& b) {
    const bool same = std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    a = b = 0.0f;
    return same;
}
}  // namespace

bool settings_differ(const Config& a, const Config& b) {
    Config x = a, y = b;
    // In each of the following lines the call stands before "&& same", so it runs even after a
    // difference was found. Swapping the operands would short-circuit and skip clearing the later
    // fields.
    bool same = same_bits_then_clear(x.editor.stroke_width, y.editor.stroke_width);
    same = same_bits_then_clear(x.editor.font_size, y.editor.font_size) && same;
    same = same_bits_then_clear(x.editor.blur_radius, y.editor.blur_radius) && same;
    same = same_bits_then_clear(x.editor.beautify.corner_radius, y.editor.beautify.corner_radius) && same;
    same = same_bits_then_clear(x.history.max_gb, y.history.max_gb) && same;
    // Equal sizes must be established here, because the loop below advances both iterators but
    // tests only the first for its end.
    if (!same || x.editor.tool_styles.size() != y.editor.tool_styles.size()) return true;
    for (auto ix = x.editor.tool_styles.begin(), iy = y.editor.tool_styles.begin(); ix != x.editor.tool_styles.end(); ++ix, ++iy)
        if (ix->first != iy->first || !same_bits_then_clear(ix->second.width, iy->second.width)) return true;
    // The floats handled above are now zero on both sides, so a NaN in them can no longer make
    // equal configs compare as different.
    return !(x == y);
}

bool swatch_selected(std::string_view swatch, std::string_view current) {
    if (swatch.size() != current.size()) return false;
    for (std::size_t i = 0; i < swatch.size(); ++i) {
        char p = swatch[i], q = current[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q - 'A' + 'a');
        if (p != q) return false;
    }
    return true;
}

std::int64_t unix_seconds(const UtcDateTime& t) {
    const auto days = std::chrono::sys_days(t.date).time_since_epoch().count();
    // Whole days since 1970 times 86400, plus the seconds into the day: second 5 of 2 January 1970
    // gives 86405.
    return static_cast<std::int64_t>(days) * 86400 + t.second_of_day;
}

std::string last_check_text(const std::optional<UtcDateTime>& last, std::int64_t now_unix) {
    if (!last) return std::string(l10n::tr("settings.privacy.never_checked"));
    const std::int64_t age = now_unix - unix_seconds(*last);
    const std::int64_t s = std::max<std::int64_t>(age, 0);
    std::string ago;
    // The branches test the unclamped age, so a check dated in the future is negative and reads as
    // just now. The divisions round down: 3599 seconds show 59 minutes and 86399 show 23 hours.
    if (age < 60)
        ago = l10n::tr("settings.privacy.just_now");
    else if (age < 3600)
        ago = l10n::fill_placeholders(l10n::tr("settings.privacy.min_ago"), {{"n", s / 60}});
    else if (age < 86400)
        ago = l10n::fill_placeholders(l10n::tr("settings.privacy.h_ago"), {{"n", s / 3600}});
    else
        ago = l10n::fill_placeholders(l10n::tr("settings.privacy.days_ago"), {{"n", s / 86400}});
    return l10n::fill_placeholders(l10n::tr("settings.privacy.last_checked"), {{"ago", ago}});
}

std::int64_t detailed_logging_until_from(std::int64_t now_unix) { return now_unix + 86400; }

bool retention_not_tighter(std::uint32_t current_days, float current_gb, std::uint32_t new_days, float new_gb) {
    // Zero days keeps everything, so a new 0 is never tighter, while a current 0 makes any other
    // number tighter: 0 to 7 fails, 30 to 90 passes.
    const bool age = new_days == 0 || (current_days != 0 && new_days >= current_days);
    // Written as !(x > 0) rather than x <= 0 so that NaN also counts as no limit.
    const bool size = !(new_gb > 0.0f) || (current_gb > 0.0f && new_gb >= current_gb);
    // Both limits must hold on their own; a larger size does not make up for fewer days.
    return age && size;
}

std::uint64_t retention_byte_cap(float gb) {
    if (!(gb > 0.0f)) return 0;
    const double bytes = static_cast<double>(gb) * 1024.0 * 1024.0 * 1024.0;
    // The constant is 2^64, the first value a uint64 cannot hold. Converting it or anything above,
    // infinity included, would be undefined, so it is caught before the cast.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace qm::settings_ui
