// Names and textual forms of shell commands.
#include "app/shell_command/shell_command.hpp"

#include <fmt/core.h>

namespace qm {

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
    return "settings.nav.general";
}

namespace {
struct TextForm {
    std::string operator()(const cmd::CaptureRegion&) const { return "CaptureRegion"; }
    std::string operator()(const cmd::CaptureRegionDelayed& c) const {
        return c.secs ? fmt::format("CaptureRegionDelayed {{ secs: Some({}) }}", *c.secs)
                      : std::string("CaptureRegionDelayed { secs: None }");
    }
    std::string operator()(const cmd::CaptureWindow&) const { return "CaptureWindow"; }
    std::string operator()(const cmd::CaptureFullscreen&) const { return "CaptureFullscreen"; }
    std::string operator()(const cmd::CaptureScrolling&) const { return "CaptureScrolling"; }
    std::string operator()(const cmd::OcrRegion&) const { return "OcrRegion"; }
    std::string operator()(const cmd::RepeatLastRegion&) const { return "RepeatLastRegion"; }
    std::string operator()(const cmd::CaptureSelectedText& c) const {
        return fmt::format("CaptureSelectedText {{ paragraph: {} }}", c.paragraph);
    }
    std::string operator()(const cmd::PickColor&) const { return "PickColor"; }
    std::string operator()(const cmd::RecordMp4&) const { return "RecordMp4"; }
    std::string operator()(const cmd::RecordGif&) const { return "RecordGif"; }
    std::string operator()(const cmd::OpenHistory&) const { return "OpenHistory"; }
    std::string operator()(const cmd::OpenSettings&) const { return "OpenSettings"; }
    std::string operator()(const cmd::OpenSettingsAt& c) const {
        return fmt::format("OpenSettingsAt({})", settings_page_name(c.page));
    }
    std::string operator()(const cmd::SaveDiagnostics&) const { return "SaveDiagnostics"; }
    std::string operator()(const cmd::UpdateNow&) const { return "UpdateNow"; }
    std::string operator()(const cmd::Quit&) const { return "Quit"; }
};
}  // namespace

std::string to_string(const ShellCommand& command) { return std::visit(TextForm{}, command); }

}  // namespace qm
