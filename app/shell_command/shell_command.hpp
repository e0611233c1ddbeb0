// ShellCommand: the one vocabulary in which the tray, hotkeys, forwarded command lines and every
// window ask the application shell to act. Commands are plain values.
//
// This holds the kinds that the command line produces, in the shell's order; the application
// shell adds its other kinds (job results, item commands, recording controls, notices) in their
// places when it is built. SettingsPage lives here because `settings --page` names one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

// The settings pages in navigation order.
enum class SettingsPage : std::uint8_t { General, Hotkeys, Capture, Editor, Recording, History, Privacy, Help, About };

inline constexpr std::array<SettingsPage, 9> kSettingsPages = {
    SettingsPage::General, SettingsPage::Hotkeys, SettingsPage::Capture,
    SettingsPage::Editor,  SettingsPage::Recording, SettingsPage::History,
    SettingsPage::Privacy, SettingsPage::Help,    SettingsPage::About};

// The variant name ("Hotkeys").
std::string_view settings_page_name(SettingsPage page);
// The navigation text key of the page ("settings.nav.hotkeys").
std::string_view settings_page_nav_key(SettingsPage page);

namespace cmd {
struct CaptureRegion {
    friend bool operator==(const CaptureRegion&, const CaptureRegion&) = default;
};
// Region capture after a countdown; no `secs` means the configured delay.
struct CaptureRegionDelayed {
    std::optional<std::uint32_t> secs;
    friend bool operator==(const CaptureRegionDelayed&, const CaptureRegionDelayed&) = default;
};
struct CaptureWindow {
    friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};
struct CaptureFullscreen {
    friend bool operator==(const CaptureFullscreen&, const CaptureFullscreen&) = default;
};
struct CaptureScrolling {
    friend bool operator==(const CaptureScrolling&, const CaptureScrolling&) = default;
};
struct OcrRegion {
    friend bool operator==(const OcrRegion&, const OcrRegion&) = default;
};
struct RepeatLastRegion {
    friend bool operator==(const RepeatLastRegion&, const RepeatLastRegion&) = default;
};
struct CaptureSelectedText {
    bool paragraph = false;
    friend bool operator==(const CaptureSelectedText&, const CaptureSelectedText&) = default;
};
struct PickColor {
    friend bool operator==(const PickColor&, const PickColor&) = default;
};
struct RecordMp4 {
    friend bool operator==(const RecordMp4&, const RecordMp4&) = default;
};
struct RecordGif {
    friend bool operator==(const RecordGif&, const RecordGif&) = default;
};
struct OpenHistory {
    friend bool operator==(const OpenHistory&, const OpenHistory&) = default;
};
struct OpenSettings {
    friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
};
struct OpenSettingsAt {
    SettingsPage page = SettingsPage::General;
    friend bool operator==(const OpenSettingsAt&, const OpenSettingsAt&) = default;
};
struct SaveDiagnostics {
    friend bool operator==(const SaveDiagnostics&, const SaveDiagnostics&) = default;
};
struct UpdateNow {
    friend bool operator==(const UpdateNow&, const UpdateNow&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};
}  // namespace cmd

using ShellCommand =
    std::variant<cmd::CaptureRegion, cmd::CaptureRegionDelayed, cmd::CaptureWindow, cmd::CaptureFullscreen,
                 cmd::CaptureScrolling, cmd::OcrRegion, cmd::RepeatLastRegion, cmd::CaptureSelectedText,
                 cmd::PickColor, cmd::RecordMp4, cmd::RecordGif, cmd::OpenHistory, cmd::OpenSettings,
                 cmd::OpenSettingsAt, cmd::SaveDiagnostics, cmd::UpdateNow, cmd::Quit>;

// The textual form used in logs: the kind's name alone, "Name { field: value }" for named
// fields, "Name(value)" for unnamed ones; optional values as None / Some(value).
std::string to_string(const ShellCommand& command);

}  // namespace qm
