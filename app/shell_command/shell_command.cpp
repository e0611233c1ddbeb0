// Names of shell commands and their values, and the command type compiled once.
#include "app/shell_command/shell_command.hpp"

#include <type_traits>
#include <vector>

namespace qm {

// With no default case, the compiler can warn about a page that lacks a name; a value outside the
// enumerators falls through to the last return and reads as General.
std::string_view settings_page_name(SettingsPage page) {
    switch (page) {
        case SettingsPage::General: return "General";
        case SettingsPage::Hotkeys: return "Hotkeys";
        case SettingsPage::Capture: return "Capture";
        case SettingsPage::Editor: return "Editor";
        case SettingsPage::Recording: return "Recording";
        case SettingsPage::History: return "History";
        case SettingsPage::Privacy: return "Privacy";
        case SettingsPage::Help: return "Help";
        case SettingsPage::About: return "About";
    }
    return "General";
}

std::string_view settings_page_nav_key(SettingsPage page) {
    switch (page) {
        case SettingsPage::General: return "settings.nav.general";
        case SettingsPage::Hotkeys: return "settings.nav.hotkeys";
        case SettingsPage::Capture: return "settings.nav.capture";
        case SettingsPage::Editor: return "settings.nav.editor";
        case SettingsPage::Recording: return "settings.nav.recording";
        case SettingsPage::History: return "settings.nav.history";
        case SettingsPage::Privacy: return "settings.nav.privacy";
        case SettingsPage::Help: return "settings.nav.help";
        case SettingsPage::About: return "settings.nav.about";
    }
    // The same fallback page as in settings_page_name, so name and key still agree for an
    // out-of-range value.
    return "settings.nav.general";
}

std::string_view region_purpose_name(RegionPurpose purpose) {
    switch (purpose) {
        case RegionPurpose::Ocr: return "Ocr";
        case RegionPurpose::Scrolling: return "Scrolling";
        case RegionPurpose::RecordMp4: return "RecordMp4";
        case RegionPurpose::RecordGif: return "RecordGif";
        case RegionPurpose::PickColor: return "PickColor";
    }
    return "Ocr";
}

// Takes a concrete action: the empty optional that means the default save has to be handled before
// the call.
std::string_view finish_action_name(FinishAction action) {
    switch (action) {
        case FinishAction::Copy: return "Copy";
        case FinishAction::SaveAs: return "SaveAs";
        case FinishAction::Save: return "Save";
        case FinishAction::SaveCopy: return "SaveCopy";
        case FinishAction::Pin: return "Pin";
        case FinishAction::CopyText: return "CopyText";
        case FinishAction::Quick: return "Quick";
    }
    return "Copy";
}

std::string duration_text(std::chrono::nanoseconds d) {
    // A negative duration is clamped to zero first, because the cast to unsigned would wrap it to
    // a huge count; -5ns reads as 0ns.
    auto ns = static_cast<unsigned long long>(d.count() < 0 ? 0 : d.count());
    // The largest unit that keeps a whole part, with the fraction's trailing zeros dropped.
    struct Unit {
        unsigned long long size;
        const char* name;
    };
    // Must run from largest to smallest and end with size 1: the loop returns at the first unit
    // that fits, and the last row takes whatever is left, zero included.
    static constexpr Unit units[] = {{1'000'000'000ULL, "s"}, {1'000'000ULL, "ms"}, {1'000ULL, "µs"}, {1ULL, "ns"}};
    for (const auto& u : units) {
        if (ns < u.size && u.size != 1) continue;
        std::string out = std::to_string(ns / u.size);
        if (auto frac = ns % u.size; frac != 0) {
            // For 61.005 s the remainder 5000000 becomes 1005000000, then 005000000 once the
            // leading 1 is cut, and trimming leaves 005; without the added unit the zeros in front
            // would be lost.
            std::string digits = std::to_string(frac + u.size).substr(1);  // zero-padded
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            out += "." + digits;
        }
        return out + u.name;
    }
    return "0ns";
}


// The moves below are declared noexcept, so a kind whose move could throw would end in
// std::terminate; this stops the build instead.
static_assert(std::is_nothrow_move_constructible_v<ShellCommand::Variant> &&
              std::is_nothrow_move_assignable_v<ShellCommand::Variant>);

ShellCommand::ShellCommand() = default;
ShellCommand::ShellCommand(const ShellCommand& other) = default;
ShellCommand::ShellCommand(ShellCommand&& other) noexcept = default;
ShellCommand& ShellCommand::operator=(const ShellCommand& other) = default;
ShellCommand& ShellCommand::operator=(ShellCommand&& other) noexcept = default;
ShellCommand::~ShellCommand() = default;

bool operator==(const ShellCommand& a, const ShellCommand& b) {
    // The casts pick the variant's own comparison, index first and then value; a plain a == b
    // would call this operator again without end.
    return static_cast<const ShellCommand::Variant&>(a) == static_cast<const ShellCommand::Variant&>(b);
}

// The table is built on the first call and kept in a static, so the returned view stays valid
// after the call.
std::string_view command_name(const ShellCommand& command) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        // The kind's name is the leading word of its textual form of a default value.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.push_back([] {
                 // Needs every kind to be default constructible. "StarItem(0, false)" is cut at
                 // the parenthesis, "CaptureRegionDelayed { secs: None }" at the space, and "Quit"
                 // has neither and stays whole.
                 std::string t = to_string(ShellCommand(std::in_place_index<I>));
                 return t.substr(0, t.find_first_of(" ("));
             }()),
             ...);
        }(std::make_index_sequence<std::variant_size_v<ShellCommand::Variant>>{});
        return out;
    }();
    return names[command.index()];
}

}  // namespace qm
