// ShellCommand: the one vocabulary in which the tray, hotkeys, forwarded command lines, every
// window and the shell's own code ask the application shell to act. Commands are plain values;
// the two large records (a finished capture, an editor request) travel boxed so a command stays
// small. SettingsPage lives here because `settings --page` names one.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/annotate/doc.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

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

// What a region picked in one of the overlay's purpose modes is for.
enum class RegionPurpose : std::uint8_t { Ocr, Scrolling, RecordMp4, RecordGif, PickColor };
std::string_view region_purpose_name(RegionPurpose purpose);

// How the user finished a capture; none (an empty optional) is the default save.
enum class FinishAction : std::uint8_t { Copy, SaveAs, Save, SaveCopy, Pin, CopyText, Quick };
std::string_view finish_action_name(FinishAction action);

using annotate::SourceInfo;

// A history item id (a row of the history index).
using ItemId = std::int64_t;

// A capture finished in the overlay or an Editor Window, handed whole to the capture-save job.
struct CaptureOutput {
    Rgba base;
    annotate::Doc doc;
    Rgba flattened;
    std::optional<Rgba> unframed;
    PxRect rect;
    std::optional<FinishAction> action;
    SourceInfo source;
    std::string_view mode = "region";  // static text naming the capture kind
    std::optional<ItemId> editing;     // the history item written back on Save
    friend bool operator==(const CaptureOutput&, const CaptureOutput&) = default;
};

// An image to open in an Editor Window.
struct EditorRequest {
    Rgba base;
    annotate::Doc doc;
    std::string_view mode = "region";
    std::optional<ItemId> editing;
    SourceInfo source;
    std::optional<std::string> name;
    std::optional<PxRect> rect;
    friend bool operator==(const EditorRequest&, const EditorRequest&) = default;
};

// A heap-held value that copies deeply and compares by value, so commands that carry one stay
// small and still behave as plain values.
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    // Takes the value out; the box is left holding a default value.
    T take() {
        T out = std::move(*p_);
        *p_ = T{};
        return out;
    }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

namespace cmd {
#define QM_UNIT_COMMAND(Name) \
    struct Name { \
        friend bool operator==(const Name&, const Name&) = default; \
    }
#define QM_ITEM_COMMAND(Name) \
    struct Name { \
        ItemId id = 0; \
        friend bool operator==(const Name&, const Name&) = default; \
    }

QM_UNIT_COMMAND(CaptureRegion);
// Region capture after a countdown; no `secs` means the configured delay.
struct CaptureRegionDelayed {
    std::optional<std::uint32_t> secs;
    friend bool operator==(const CaptureRegionDelayed&, const CaptureRegionDelayed&) = default;
};
QM_UNIT_COMMAND(DelayCancel);
QM_UNIT_COMMAND(CaptureWindow);
QM_UNIT_COMMAND(CaptureFullscreen);
QM_UNIT_COMMAND(CaptureScrolling);
QM_UNIT_COMMAND(OcrRegion);
QM_UNIT_COMMAND(RepeatLastRegion);
struct CaptureSelectedText {
    bool paragraph = false;
    friend bool operator==(const CaptureSelectedText&, const CaptureSelectedText&) = default;
};
QM_UNIT_COMMAND(PickColor);
QM_UNIT_COMMAND(RecordMp4);
QM_UNIT_COMMAND(RecordGif);
QM_UNIT_COMMAND(OpenHistory);
QM_UNIT_COMMAND(OpenSettings);
struct OpenSettingsAt {
    SettingsPage page = SettingsPage::General;
    friend bool operator==(const OpenSettingsAt&, const OpenSettingsAt&) = default;
};
QM_UNIT_COMMAND(OpenTour);
QM_UNIT_COMMAND(SaveDiagnostics);
QM_UNIT_COMMAND(RetryHotkeys);
QM_ITEM_COMMAND(EditItem);
QM_ITEM_COMMAND(AddToCanvas);
QM_ITEM_COMMAND(PinItem);
struct CaptureDone {
    Box<CaptureOutput> output;
    friend bool operator==(const CaptureDone&, const CaptureDone&) = default;
};
struct OpenEditor {
    Box<EditorRequest> request;
    friend bool operator==(const OpenEditor&, const OpenEditor&) = default;
};
struct RegionChosen {
    RegionPurpose purpose = RegionPurpose::Ocr;
    PxRect rect;
    SourceInfo source;
    friend bool operator==(const RegionChosen&, const RegionChosen&) = default;
};
QM_UNIT_COMMAND(Cancelled);
QM_UNIT_COMMAND(RecordPause);
QM_UNIT_COMMAND(RecordResume);
QM_UNIT_COMMAND(RecordStop);
QM_UNIT_COMMAND(RecordCancel);
// The trim window's choice: the kept span and the outputs wanted.
struct TrimDone {
    std::chrono::nanoseconds start{0};
    std::chrono::nanoseconds end{0};
    bool as_gif = false;
    bool as_mp4 = false;
    friend bool operator==(const TrimDone&, const TrimDone&) = default;
};
QM_UNIT_COMMAND(ScrollStop);
QM_UNIT_COMMAND(ScrollCancel);
QM_ITEM_COMMAND(CopyItemImage);
QM_ITEM_COMMAND(CopyItemText);
QM_ITEM_COMMAND(RevealItem);
QM_ITEM_COMMAND(OpenItem);
QM_ITEM_COMMAND(DeleteItem);
struct StarItem {
    ItemId id = 0;
    bool starred = false;
    friend bool operator==(const StarItem&, const StarItem&) = default;
};
// A toast notice; title and body are already translated, `error` marks a failure.
struct Notify {
    std::string title;
    std::string body;
    bool error = false;
    friend bool operator==(const Notify&, const Notify&) = default;
};
QM_UNIT_COMMAND(CheckForUpdates);
QM_UNIT_COMMAND(InstallUpdate);
QM_UNIT_COMMAND(UpdateNow);
QM_UNIT_COMMAND(OpenReleasePage);
QM_UNIT_COMMAND(Quit);
struct OpenUrl {
    std::string url;
    friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
QM_UNIT_COMMAND(TrayClick);
QM_UNIT_COMMAND(TrayDoubleClick);

#undef QM_UNIT_COMMAND
#undef QM_ITEM_COMMAND
}  // namespace cmd

// The 47 kinds, in their fixed order (the variant index is the kind's number).
using ShellCommandVariant = std::variant<
    cmd::CaptureRegion, cmd::CaptureRegionDelayed, cmd::DelayCancel, cmd::CaptureWindow, cmd::CaptureFullscreen,
    cmd::CaptureScrolling, cmd::OcrRegion, cmd::RepeatLastRegion, cmd::CaptureSelectedText, cmd::PickColor,
    cmd::RecordMp4, cmd::RecordGif, cmd::OpenHistory, cmd::OpenSettings, cmd::OpenSettingsAt, cmd::OpenTour,
    cmd::SaveDiagnostics, cmd::RetryHotkeys, cmd::EditItem, cmd::AddToCanvas, cmd::PinItem, cmd::CaptureDone,
    cmd::OpenEditor, cmd::RegionChosen, cmd::Cancelled, cmd::RecordPause, cmd::RecordResume, cmd::RecordStop,
    cmd::RecordCancel, cmd::TrimDone, cmd::ScrollStop, cmd::ScrollCancel, cmd::CopyItemImage, cmd::CopyItemText,
    cmd::RevealItem, cmd::OpenItem, cmd::DeleteItem, cmd::StarItem, cmd::Notify, cmd::CheckForUpdates,
    cmd::InstallUpdate, cmd::UpdateNow, cmd::OpenReleasePage, cmd::Quit, cmd::OpenUrl, cmd::TrayClick,
    cmd::TrayDoubleClick>;
static_assert(std::variant_size_v<ShellCommandVariant> == 47);

// A command is the variant itself (`std::get_if`, `std::visit`, `index()` work on it as they do on
// any variant); its copies, moves, destruction and comparison are compiled once, in
// shell_command.cpp, rather than in every file that keeps commands in a container.
struct ShellCommand : ShellCommandVariant {
    using Variant = ShellCommandVariant;
    using Variant::Variant;
    using Variant::operator=;

    ShellCommand();
    ShellCommand(const ShellCommand& other);
    ShellCommand(ShellCommand&& other) noexcept;
    ShellCommand& operator=(const ShellCommand& other);
    ShellCommand& operator=(ShellCommand&& other) noexcept;
    ~ShellCommand();

    friend bool operator==(const ShellCommand& a, const ShellCommand& b);
};

// How test failures show a command: its textual form.
void PrintTo(const ShellCommand& command, std::ostream* os);

// The kind's name alone ("StarItem").
std::string_view command_name(const ShellCommand& command);

// The textual form used in logs: the kind's name alone, "Name { field: value }" for named
// fields, "Name(value)" for unnamed ones; optional values as None / Some(value).
std::string to_string(const ShellCommand& command);
// The same structure over several lines, nested fields indented by four blanks.
std::string to_string_pretty(const ShellCommand& command);

// A duration the way the log writes one: "1.5s", "250ms", "3µs", "0ns".
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace qm
