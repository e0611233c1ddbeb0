// The hotkey actions and the texts that report hotkey problems, in the current language.
#include "app/hotkeys/hotkeys.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::hotkeys {

namespace {

constexpr std::array<ActionInfo, action_count> action_table{{
    {HotkeyAction::region, "region", "shell.action.region", "region", "PrintScreen"},
    {HotkeyAction::window, "window", "shell.action.window", "window", "Alt+PrintScreen"},
    {HotkeyAction::fullscreen, "fullscreen", "shell.action.fullscreen", "fullscreen", "Control+PrintScreen"},
    {HotkeyAction::scrolling, "scrolling", "shell.action.scrolling", "scrolling", "Control+Alt+KeyS"},
    {HotkeyAction::ocr, "ocr", "shell.action.ocr", "ocr", "Control+Alt+KeyT"},
    {HotkeyAction::repeat_last, "repeat_last", "shell.action.repeat_last", "repeat_last_region", "Shift+PrintScreen"},
    {HotkeyAction::delayed_region, "delayed_region", "shell.action.delayed_region", "delayed_region", ""},
    {HotkeyAction::selected_text, "selected_text", "shell.action.selected_text", "selected_text", ""},
    {HotkeyAction::selected_paragraph, "selected_paragraph", "shell.action.selected_paragraph", "selected_paragraph", ""},
    {HotkeyAction::pick_color, "pick_color", "shell.action.pick_color", "pick_color", ""},
    {HotkeyAction::record_mp4, "record_mp4", "shell.action.record_mp4", "record_mp4", "Control+Alt+KeyR"},
    {HotkeyAction::record_gif, "record_gif", "shell.action.record_gif", "record_gif", "Control+Alt+KeyG"},
    {HotkeyAction::open_history, "open_history", "shell.action.open_history", "open_history", ""},
}};

constexpr ProblemKeys problem_table[] = {
    {"shell.hotkey.phrase.invalid", "shell.hotkey.invalid", "shell.hotkey.row.invalid"},
    {"shell.hotkey.phrase.duplicate", "shell.hotkey.duplicate", "shell.hotkey.row.duplicate"},
    {"shell.hotkey.phrase.in_use", "shell.hotkey.in_use", "shell.hotkey.row.in_use"},
    {"shell.hotkey.phrase.not_registered", "shell.hotkey.not_registered", "shell.hotkey.row.not_registered"},
};

std::string fill_problem(ProblemKind kind, std::string_view display, HotkeyAction action) {
    const ProblemKeys& keys = problem_keys(kind);
    return l10n::fill_placeholders(l10n::tr(keys.text), {{"key", display},
                                                         {"action", action_label_key(action)},
                                                         {"phrase", l10n::tr(keys.phrase)}});
}

}  // namespace

const std::array<ActionInfo, action_count>& actions() { return action_table; }

const ActionInfo& info(HotkeyAction action) { return action_table[static_cast<std::size_t>(action) % action_count]; }

std::string_view action_label_key(HotkeyAction action) { return l10n::tr(info(action).label_key); }

const ProblemKeys& problem_keys(ProblemKind kind) { return problem_table[static_cast<std::size_t>(kind) % 4]; }

std::string problem_text(const FailedHotkey& entry) {
    return fill_problem(entry.held_by_other ? ProblemKind::in_use : ProblemKind::not_registered, entry.display,
                        entry.action);
}

std::string invalid_text(std::string_view chord_text, HotkeyAction action) {
    return fill_problem(ProblemKind::invalid, parse_hotkey(chord_text), action);
}

std::string duplicate_text(std::string_view chord_text, HotkeyAction action, HotkeyAction other) {
    const ProblemKeys& keys = problem_keys(ProblemKind::duplicate);
    return l10n::fill_placeholders(l10n::tr(keys.text), {{"key", parse_hotkey(chord_text)},
                                                         {"action", action_label_key(action)},
                                                         {"phrase", l10n::tr(keys.phrase)},
                                                         {"other", action_label_key(other)}});
}

std::optional<ProblemKind> problem_kind_of_phrase(std::string_view text) {
    for (ProblemKind kind : {ProblemKind::invalid, ProblemKind::duplicate, ProblemKind::in_use,
                             ProblemKind::not_registered}) {
        if (text.find(l10n::tr(problem_keys(kind).phrase)) != std::string_view::npos) return kind;
    }
    return std::nullopt;
}

}  // namespace qm::hotkeys
