// The item texts: titles, app names, time labels, subtitles, action labels and reasons, sizes
// in gigabytes, the retention summary and the texts of the shell commands the window queues.
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "app/gui/ui.hpp"
#include "app/history_ui/history_ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"
#include "core/naming/utf8.hpp"
#include "core/text/unicode.hpp"
#include "platform/system/system.hpp"

namespace qm::history_ui {
namespace {

// Builds display strings from history items, filters and settings, looking most fixed wording up
// through l10n::tr. A title runs from item_title through item_title_text and app_label, then is
// cleaned to one line. A subtitle starts with the time label from format_item_time, which passes
// the cached clock choice to format_item_time_with; that function takes every input as an
// argument, so a fixed clock can be given. The functions keep no state between calls, apart from
// the clock flag in uses_12_hour_clock. command_line stands apart: it prints command names and
// values without translating them.
std::string_view trim(std::string_view s) { return utf8::trim(s); }

// The length test must come first: the subtraction is unsigned, and with a tail longer than s it
// would wrap round to a position that substr rejects by throwing.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Both parts of the key go into the name, so the same id with another bytes value names a
// different texture: id 7 with 2048 gives hist_7_2048.
std::string texture_name(const ThumbKey& key) { return fmt::format("hist_{}_{}", key.id, key.bytes); }

// Everything that is not an image counts, so a GIF is a recording just as a video is.
bool is_recording(const HistoryItem& item) { return item.kind != ItemKind::Image; }

std::string app_label(std::string_view app) {
    std::string_view s = trim(app);
    // Only the all-lower and all-upper spellings are cut; "tool.Exe" keeps its ending. A bare
    // ".exe" is cut to nothing and gets the unknown label below.
    if (s.size() > 3 && (ends_with(s, ".exe") || ends_with(s, ".EXE"))) s.remove_suffix(4);
    if (s.empty()) return std::string(l10n::tr("history.app.unknown"));
    std::size_t i = 0;
    char32_t c = 0;
    // The decoder moves i past the first whole character, so a letter of several bytes such as "é"
    // is not split. The upper-case form may be longer than the original: "ß-tool" becomes
    // "SS-tool".
    utf8::decode(s, i, c);
    return text::to_upper(s.substr(0, i)) + std::string(s.substr(i));
}

namespace {
// Takes the first source that has something to show: app with title, app alone, title alone, file
// name, fixed fallback. App and title are trimmed first, so one of blanks only counts as missing.
// The result may still hold line breaks or invalid bytes, which item_title cleans up.
std::string item_title_text(const HistoryItem& item) {
    const std::string_view app = trim(item.app);
    const std::string_view title = trim(item.window_title);
    if (!app.empty()) return title.empty() ? app_label(app) : fmt::format("{} - {}", app_label(app), title);
    if (!title.empty()) return std::string(title);
    const auto name = item.path.filename();
    // A path such as "/" has no file name part.
    if (name.empty()) return std::string(l10n::tr("history.item.fallback"));
    return name.native();
}
}  // namespace

// Shown on one line wherever it is read: a title stored before window titles were read on one
// line, or a file name, may hold a line feed or a tab, each run of which is one space, and bytes
// that are no text, each stretch of which is the replacement character.
std::string item_title(const HistoryItem& item) { return utf8::one_line(item_title_text(item)); }

// Tells the clock from a strftime format. An empty format gives nullopt, so the caller can decide
// otherwise. One 24-hour conversion settles it as false even after a 12-hour one, and a format
// without any hour conversion is false too. For "%-I:%M", the flag "-" is passed over, "I" sets
// twelve, and "M" changes nothing.
std::optional<bool> twelve_hour_from_format(std::string_view format) {
    if (format.empty()) return std::nullopt;
    bool twelve = false;
    // Stopping one short of the end leaves a lone trailing percent sign unread, as no conversion
    // follows it.
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        // Flags and modifiers between the percent sign and the conversion.
        while (j < format.size() && (format[j] == 'E' || format[j] == 'O' || format[j] == '_' || format[j] == '-' ||
                                     format[j] == '0' || format[j] == '^' || format[j] == '#'))
            ++j;
        // The format ended within the flags, so there is no conversion left to read and what was
        // found so far stands.
        if (j >= format.size()) break;
        const char c = format[j];
        if (c == 'H' || c == 'k' || c == 'R' || c == 'T') return false;
        if (c == 'I' || c == 'l' || c == 'r') twelve = true;
        i = j;  // "%%" is skipped whole
    }
    return twelve;
}

// The answer is worked out on the first call and kept for the life of the process; a later change
// of language or locale does not alter it. Without a system time format, English means the 12-hour
// clock and other languages the 24-hour one.
bool uses_12_hour_clock() {
    static const bool flag = [] {
        if (auto f = twelve_hour_from_format(system::short_time_format())) return *f;
        return l10n::language() == l10n::Language::english;
    }();
    return flag;
}

std::string format_item_time_with(const naming::LocalDateTime& created, const naming::LocalDateTime& now,
                                  bool twelve_hour) {
    using namespace std::chrono;
    // Counts calendar dates, not spans of 24 hours: 23:59 seen at 0:01 is one day back. It is
    // negative for an item dated after now, which then gets the plain date label.
    const auto days_between = (sys_days(now.date) - sys_days(created.date)).count();
    const auto secs = duration_cast<seconds>(created.time_of_day).count();
    // 17:30 is 63000 seconds: 63000 / 3600 gives 17, and 63000 / 60 = 1050, whose remainder by 60
    // is 30.
    const long hour = long(secs / 3600), minute = long(secs / 60 % 60);
    std::string time;
    if (twelve_hour) {
        // Hours 0 and 12 both show as 12, and 17 shows as 5. The AM or PM text comes from the
        // seconds, with 43200 being noon.
        const long h12 = hour % 12 == 0 ? 12 : hour % 12;
        time = fmt::format("{}:{:02} {}", h12, minute, l10n::tr(secs >= 43200 ? "history.time.pm" : "history.time.am"));
    } else {
        time = fmt::format("{}:{:02}", hour, minute);
    }
    if (days_between == 0) return l10n::fill_placeholders(l10n::tr("history.date.today_at"), {{"time", time}});
    if (days_between == 1) return l10n::fill_placeholders(l10n::tr("history.date.yesterday_at"), {{"time", time}});
    // The year is shown when the calendar years differ, however near the dates are: 30 December
    // 2024 seen on 1 January 2025 carries its year. These older labels leave out the time of day.
    const int cy = int(created.date.year()), ny = int(now.date.year());
    return ui_common::month_day(unsigned(created.date.day()), int32_t(unsigned(created.date.month())), cy != ny, cy);
}

std::string format_item_time(const naming::LocalDateTime& created, const naming::LocalDateTime& now) {
    return format_item_time_with(created, now, uses_12_hour_clock());
}

std::string item_subtitle(const HistoryItem& item, const naming::LocalDateTime& now) {
    std::string out = format_item_time(item.created, now);
    auto add = [&](std::string_view part) {
        out += " · ";
        out += part;
    };
    const std::string& m = item.mode;
    // The comparison is exact, so "Region" is not "region" and is shown as stored, like other
    // unknown modes. Empty, "region" and "external" add nothing.
    if (m == "text") add(l10n::tr("history.mode.text"));
    else if (m == "window") add(l10n::tr("history.mode.window"));
    else if (m == "scrolling") add(l10n::tr("history.mode.scrolling"));
    else if (m == "recording") add(l10n::tr("history.mode.recording"));
    else if (m == "fullscreen") add(l10n::tr("history.mode.fullscreen"));
    else if (!m.empty() && m != "region" && m != "external") add(m);
    // Either side being zero drops the whole size.
    if (item.width != 0 && item.height != 0) add(fmt::format("{} × {}", item.width, item.height));
    return out;
}

// Returns nullopt when the action is available, otherwise the text that says why it is not.
std::optional<std::string> disabled_reason(ItemAction action, const HistoryItem& item, bool ocr) {
    const bool image = item.kind == ItemKind::Image;
    auto text = [](std::string_view key) { return std::optional<std::string>(std::string(l10n::tr(key))); };
    switch (action) {
        case ItemAction::Edit:
        case ItemAction::Pin:
        case ItemAction::AddToCanvas:
        case ItemAction::CopyImage: return image ? std::nullopt : text("history.act.images_only");
        case ItemAction::CopyText:
            if (image && ocr && item.ocr_text && !trim(*item.ocr_text).empty()) return std::nullopt;
            // The order picks the reason: without OCR a GIF is told about the missing language
            // package, not that only images qualify. Stored text does not help either when ocr is
            // false.
            if (!ocr) return text("history.act.no_ocr");
            if (!image) return text("history.act.images_only");
            // Only images with OCR on get here. Text that is present but blank means nothing was
            // found; text that is not set means it has not been read yet.
            if (item.ocr_text) return text("history.act.no_text");
            return text("history.act.indexing");
        default: return std::nullopt;
    }
}

// The starred flag matters only to Star and the recording flag only to Open. None has no label and
// gives an empty string.
std::string action_label(ItemAction action, bool starred, bool recording) {
    switch (action) {
        case ItemAction::Edit: return std::string(l10n::tr("history.act.edit"));
        case ItemAction::Pin: return std::string(l10n::tr("history.act.pin"));
        case ItemAction::AddToCanvas: return std::string(l10n::tr("history.act.add_to_canvas"));
        case ItemAction::CopyImage: return std::string(l10n::tr("history.act.copy_image"));
        case ItemAction::CopyText: return std::string(l10n::tr("history.act.copy_text"));
        case ItemAction::Open: return std::string(l10n::tr(recording ? "history.act.play" : "history.act.open"));
        case ItemAction::Reveal: return std::string(l10n::tr("history.act.reveal"));
        case ItemAction::Star: return std::string(l10n::tr(starred ? "history.act.unstar" : "history.act.star"));
        case ItemAction::Delete: return std::string(l10n::tr("history.act.delete"));
        case ItemAction::None: break;
    }
    return {};
}

std::string format_gb(float gb) {
    const double r = std::round(double(gb));
    // Values within 0.05 of a whole number drop the decimals: 0.96 shows as 1 GB and 2.04 as 2 GB,
    // while 2.5 keeps its fraction.
    if (std::fabs(double(gb) - r) < 0.05) return fmt::format("{} GB", static_cast<long long>(r));
    return fmt::format("{} GB", ui_common::format_decimal(gb, l10n::language()));
}

std::string retention_summary(const HistorySettingsView& s, uint64_t bytes) {
    const std::string used = ui_common::format_bytes(bytes);
    const bool size = s.max_gb > 0;  // NaN is not above 0
    std::string days;
    if (s.keep_days == 1) days = std::string(l10n::tr("history.retention.day"));
    else if (s.keep_days > 1)
        days = l10n::fill_placeholders(l10n::tr("history.retention.days"), {{"n", std::to_string(s.keep_days)}});
    // Zero days means no age limit, and a size that is not above zero means no size limit. Once
    // both checks on zero days have passed, days holds the text that the last two sentences need.
    if (s.keep_days == 0 && !size) return l10n::fill_placeholders(l10n::tr("history.retention.everything"), {{"used", used}});
    if (s.keep_days == 0)
        return l10n::fill_placeholders(l10n::tr("history.retention.size_only"), {{"size", format_gb(s.max_gb)}, {"used", used}});
    if (!size) return l10n::fill_placeholders(l10n::tr("history.retention.days_only"), {{"days", days}, {"used", used}});
    return l10n::fill_placeholders(l10n::tr("history.retention.days_and_size"),
                                   {{"days", days}, {"size", format_gb(s.max_gb)}, {"used", used}});
}

std::string date_filter_label(DateFilter filter) {
    static constexpr const char* kKeys[] = {"history.date.any", "history.date.today", "history.date.week",
                                            "history.date.month", "history.date.year"};
    // The enum value is the index, so the keys must stay in the order of DateFilter. Values above
    // 4 take the year label.
    return std::string(l10n::tr(kKeys[std::min<int>(int(filter), 4)]));
}

std::string command_line(const ShellCommand& command) {
    return std::visit(
        [&](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            const std::string name(command_name(command));
            // StarItem has an id as well, so it must be tested before the general id branch, which
            // would drop the starred value. Notify prints its title and an error mark but not its
            // body, and a command with none of these fields prints its name alone.
            if constexpr (std::is_same_v<T, cmd::StarItem>) return fmt::format("{} {} {}", name, c.id, c.starred);
            else if constexpr (std::is_same_v<T, cmd::OpenSettingsAt>) return name + " " + std::string(settings_page_name(c.page));
            else if constexpr (std::is_same_v<T, cmd::Notify>) return fmt::format("{} {}{}", name, c.error ? "error " : "", c.title);
            else if constexpr (requires { c.id; }) return fmt::format("{} {}", name, c.id);
            else return name;
        },
        command);
}

}  // namespace qm::history_ui
