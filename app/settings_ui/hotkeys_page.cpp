// The Hotkeys page: the two integration switches with their notes, the problems the shell met
// registering hotkeys, one row per action with its chord button, and the two fixed chords.
#include <algorithm>
#include <cctype>

#include "app/l10n/l10n.hpp"
#include "app/settings_search/settings_search.hpp"
#include "app/settings_ui/controls.hpp"
#include "app/settings_ui/hotkey_rows.hpp"
#include "app/settings_ui/pages.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/settings.hpp"
#include "app/theme/widget_info.hpp"
#include "core/naming/utf8.hpp"
#include "core/text/unicode.hpp"

namespace qm::settings_ui {

namespace th = qm::theme;
using hotkeys::HotkeyAction;
using hotkeys::ProblemKind;
using l10n::tr;

namespace {

// Turns the hotkey settings and the problem texts reported for them into notes, rows and retry
// answers. The helpers classify each problem by its phrase and tie it to an action by the chord it
// begins with. The page writes the switches straight to the config, then draws every action row
// from a snapshot of the chords, while clicks change the live config and the recording state in
// PageState. hotkey_cell_body only reports what was clicked; the page decides whether that clears
// a chord, or starts or ends a recording.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The box of problem texts, tinted in the error colour.
void problem_box(gui::Ui& ui, const std::string& text, const th::Palette& pal) {
    // The text is laid out first because its wrapped height sets the height of the box. The 28
    // taken from the width is the 14 point inset on both sides, the 24 added to the height the 12
    // points above and below.
    ui.add_vertical_space(4);
    const gui::TextLayout t = ui.layout_text(text, gui::kProportional, 12, ui.available_width() - 28);
    const RectF r = ui.allocate_space({ui.available_width(), t.size.y + 24});
    gui::Painter p = ui.painter();
    p.rect_filled(r, 8, th::with_opacity(pal.error, 28));
    p.rect_stroke(r, 8, {1, th::with_opacity(pal.error, 110)});
    gui::paint_text(p, {r.x + 14, r.y + 12}, t, pal.error);
}

}  // namespace

// Two or more in-use problems shrink to one counting line, placed before the rest: two in use and
// one duplicate give two lines. With one or none the texts are kept as they came, in their order.
std::string problem_box_text(const std::vector<std::string>& problems) {
    std::size_t in_use = 0;
    for (const std::string& p : problems) in_use += hotkeys::problem_kind_of_phrase(p) == ProblemKind::in_use;
    std::vector<std::string> lines;
    if (in_use >= 2) {
        lines.push_back(l10n::fill_placeholders(tr("settings.hotkeys.in_use_many"), {{"n", in_use}}));
        for (const std::string& p : problems)
            if (hotkeys::problem_kind_of_phrase(p) != ProblemKind::in_use) lines.push_back(p);
    } else {
        lines = problems;
    }
    std::string out;
    // The line break goes in front of every line but the first, so the text has none at its end,
    // and no problems give an empty text.
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

// In use outranks not registered, whatever their order in the list. With neither kind present
// there is no key, and the page then shows no retry button either.
std::optional<std::string_view> retry_status_key(const std::vector<std::string>& problems) {
    bool in_use = false, not_registered = false;
    for (const std::string& p : problems) {
        const auto kind = hotkeys::problem_kind_of_phrase(p);
        in_use = in_use || kind == ProblemKind::in_use;
        not_registered = not_registered || kind == ProblemKind::not_registered;
    }
    if (in_use) return "settings.hotkeys.still_in_use";
    if (not_registered) return "settings.hotkeys.no_change";
    return std::nullopt;
}

// Tries both the displayed label and the stored text, since a problem may name the chord either
// way. A bare prefix is not enough: "Ctrl+S" is also the start of "Ctrl+Shift+S", where the next
// character is the letter h and the match is refused.
bool problem_names_chord(std::string_view problem, std::string_view chord) {
    const std::string text = ascii_lower(problem);
    for (const std::string& head : {ascii_lower(hotkey_label(chord)), ascii_lower(chord)}) {
        // An empty head would be a prefix of every problem, so it is skipped.
        if (head.empty() || !text.starts_with(head)) continue;
        if (text.size() == head.size()) return true;
        const std::string_view rest = std::string_view(text).substr(head.size());
        std::size_t i = 0;
        char32_t next = 0;
        // Bytes that do not decode as a character cannot carry the chord on, so the chord counts
        // as ended.
        if (!utf8::decode(rest, i, next)) return true;
        // A plus sign means that more keys follow, a letter or digit that the key name goes on.
        // Anything else, such as a space or colon, ends the chord.
        if (next != U'+' && !text::is_alphanumeric(next)) return true;
    }
    return false;
}

// Only the first problem that names the chord counts; if it gives no note, later ones are not
// looked at.
std::optional<std::string_view> row_note_key(const config::Hotkeys& keys, HotkeyAction action,
                                             const std::vector<std::string>& problems, bool has_conflict) {
    const std::string& chord = chord_of(keys, action);
    // An action without a chord has nothing that could fail to register.
    if (hotkeys::trim(chord).empty()) return std::nullopt;
    for (const std::string& p : problems) {
        if (!problem_names_chord(p, chord)) continue;
        const auto kind = hotkeys::problem_kind_of_phrase(p);
        // An unknown phrase gives no note. A duplicate is left out when has_conflict is set, since
        // the row's description already lists the other actions.
        if (!kind || (*kind == ProblemKind::duplicate && has_conflict)) return std::nullopt;
        return hotkeys::problem_keys(*kind).row;
    }
    return std::nullopt;
}

// Searches anywhere in the chord, so "Shift+PrintScreen" counts as well.
bool printscreen_bound(const config::Hotkeys& keys) {
    for (const hotkeys::ActionInfo& a : hotkeys::actions())
        if (ascii_lower(chord_of(keys, a.action)).find("printscreen") != std::string::npos) return true;
    return false;
}

// Copies chord by chord from a default-built Hotkeys instead of assigning the whole object, which
// would reset the two switches too.
void reset_chords(config::Hotkeys& keys) {
    const config::Hotkeys defaults;
    for (const hotkeys::ActionInfo& a : hotkeys::actions()) chord_of(keys, a.action) = chord_of(defaults, a.action);
}

void hotkeys_page(gui::Ui& ui, PageArgs& args) {
    config::Hotkeys& keys = args.host.config().hotkeys;
    PageState& s = args.state;
    gui::Context& ctx = ui.ctx();
    const auto [dark, accent] = th::current(ctx);
    const th::Palette& pal = th::palette(dark);
    const bool searching = settings_search::search_active();

    group_heading(ui, tr("settings.hotkeys.integration"));
    toggle_row(ui, tr("settings.hotkeys.replace_snip"), tr("settings.hotkeys.replace_snip.desc"),
               keys.replace_snipping_tool);
    if (!searching) {
        std::vector<th::NoteLine> notes;
        // The switch is what the user wants, s.snip what is in effect. Where they differ the note
        // says that the change is under way: switch on with Off is turning on, switch off with
        // Routed is turning off.
        if (keys.replace_snipping_tool) {
            switch (s.snip.kind) {
                case hotkeys::SnipStatus::Off:
                    notes.push_back({std::string(tr("settings.hotkeys.snip_turning_on")), pal.text_tertiary});
                    break;
                case hotkeys::SnipStatus::Routed:
                    notes.push_back({std::string(tr("settings.hotkeys.snip_active")), th::readable_accent(accent, dark)});
                    break;
                case hotkeys::SnipStatus::Failed: notes.push_back({s.snip.text, pal.error}); break;
            }
            // Comes in addition to the status note, so two lines can appear.
            if (!printscreen_bound(keys))
                notes.push_back({std::string(tr("settings.hotkeys.prtsc_unbound")), pal.text_tertiary});
        } else if (s.snip.kind == hotkeys::SnipStatus::Routed) {
            notes.push_back({std::string(tr("settings.hotkeys.snip_turning_off")), pal.text_tertiary});
        }
        if (!notes.empty()) {
            ui.add_vertical_space(2);
            gui::Ui line = ui.child_at_cursor(gui::Layout::top_down());
            gui::Ui indented = line.child({line.max_rect().x + 19, line.cursor().y, line.max_rect().w - 19, 0},
                                          gui::Layout::top_down());
            indented.spacing().item_spacing.y = 2;
            th::note_lines(indented, std::move(notes));
            line.absorb(indented);
            ui.absorb(line);
            ui.add_vertical_space(4);
        }
    }
    if (keys.replace_snipping_tool) {
        gui::Ui scope = ui.child_at_cursor(ui.layout());
        scope.disable();
        // The locked row shows a local value, so the stored take_over_printscreen survives and
        // shows again once the replacement is switched off.
        bool locked_on = true;
        toggle_row(scope, tr("settings.hotkeys.printscreen"), tr("settings.hotkeys.printscreen.locked"), locked_on);
        ui.absorb(scope);
    } else {
        toggle_row(ui, tr("settings.hotkeys.printscreen"), tr("settings.hotkeys.printscreen.desc"),
                   keys.take_over_printscreen);
    }

    if (!searching && !s.hotkey_problems.empty()) {
        problem_box(ui, problem_box_text(s.hotkey_problems), pal);
        // The retry button is offered only when some problem is of a kind that has a retry answer.
        if (auto status = retry_status_key(s.hotkey_problems)) {
            ui.add_vertical_space(6);
            if (secondary_button(ui, tr("settings.hotkeys.check_again"), !s.retry_pending)) {
                args.host.push_command(cmd::RetryHotkeys{});
                s.retry_pending = true;
                // Removes the previous answer, so that it does not stand beside a retry that is
                // still running.
                s.retry_answered_at.reset();
            }
            if (s.retry_answered_at) {
                // The answer shows for four seconds: answered at 10.0 and drawn at 11.5, it has
                // 2.5 left.
                const double left = 4.0 - (ctx.time() - *s.retry_answered_at);
                if (left <= 0) {
                    s.retry_answered_at.reset();
                } else {
                    ui.add_vertical_space(6);
                    small_label(ui, tr(*status), pal.text_tertiary);
                    // An idle window draws no frames, so one is asked for at the moment the answer
                    // runs out; otherwise the text would stay.
                    ctx.request_repaint_after(std::chrono::duration<double>(left));
                }
            }
        } else {
            // Nothing is left to retry, so an old answer must not show up with a later problem.
            s.retry_answered_at.reset();
        }
    }

    group_heading(ui, tr("settings.hotkeys.shortcuts"));
    // Rows read this copy, so clearing a chord in one row does not alter the conflicts of the rows
    // after it, and the chord reference stays valid and unchanged while its row is handled.
    const config::Hotkeys snapshot = keys;
    for (const hotkeys::ActionInfo& a : hotkeys::actions()) {
        const std::string& chord = chord_of(snapshot, a.action);
        std::string desc(tr(std::string(a.label_key) + ".desc"));
        const std::vector<HotkeyAction> others = hotkey_conflicts(snapshot, a.action, chord);
        if (!others.empty()) {
            std::string list;
            for (HotkeyAction o : others) list += (list.empty() ? "" : ", ") + std::string(tr(hotkeys::action_label_key(o)));
            desc += "  " + l10n::fill_placeholders(tr("settings.hotkeys.also_used"), {{"list", list}});
        }
        std::optional<std::string> note;
        if (auto key = row_note_key(snapshot, a.action, s.hotkey_problems, !others.empty())) note = std::string(tr(*key));
        // Read anew for each row. A click on another row's button first ends the old recording or
        // first starts the new one, depending on row order, and either way one recording is left.
        const bool recording = s.recording_hotkey == a.action;
        bool clear = false, toggle = false;
        th::card(ui, tr(hotkeys::action_label_key(a.action)), desc, note, [&](gui::Ui& cell, gui::Id label) {
            labelled(cell, label, [&] {
                hotkey_cell_body(cell, chord, recording, args.recording_just_ended, clear, toggle);
            });
        });
        // Goes to the live settings, not the snapshot, so the row shows the cleared chord from the
        // next frame.
        if (clear) chord_of(keys, a.action).clear();
        if (toggle) {
            if (recording) {
                s.recording_hotkey.reset();
            } else {
                s.recording_hotkey = a.action;
                // Takes the state of PrintScreen as the recording starts, so the remembered state
                // belongs to this recording and not to an earlier one.
                s.printscreen_was_down = poll_keys(s, false).printscreen_down;
            }
        }
    }

    const auto routes = hotkeys::snip_chord_users(snapshot);
    for (const hotkeys::SnipRoute& r : routes) {
        const bool snip = r.chord == snip::SnipChord::WinShiftS;
        const std::string desc(keys.replace_snipping_tool ? tr(hotkeys::action_label_key(r.action))
                                                          : tr("settings.hotkeys.snipping_tool"));
        th::card(ui, tr(snip ? "settings.hotkeys.chord_snip" : "settings.hotkeys.chord_record"), desc, std::nullopt,
                 [&](gui::Ui& cell, gui::Id label) {
                     labelled(cell, label, [&] {
                         // Disabling a child region greys out the button alone; the rest of the
                         // row keeps its normal look.
                         gui::Ui scope = cell.child_at_cursor(cell.layout());
                         scope.disable();
                         const gui::Response b =
                             th::button(scope, snip ? "Super+Shift+S" : "Super+Shift+R", secondary_look(ctx));
                         cell.absorb(scope);
                         gui::on_hover_text(b, tr("settings.hotkeys.chord_fixed"));
                     });
                 });
    }

    if (searching) return;
    ui.add_vertical_space(8);
    small_label(ui, tr("settings.hotkeys.help"), pal.text_tertiary);
    ui.add_vertical_space(4);
    if (secondary_button(ui, tr("settings.hotkeys.reset"))) {
        reset_chords(keys);
        // A recording under way ends too, so that it does not go on over chords just reset.
        s.recording_hotkey.reset();
    }
}

void hotkey_cell_body(gui::Ui& ui, std::string_view chord, bool recording, bool just_ended, bool& clear,
                      bool& toggle) {
    gui::Context& ctx = ui.ctx();
    // The row lays its controls out from the right: the chord button first, then the clear button.
    const gui::Response b = th::button(ui, recording ? tr("settings.hotkeys.press_keys") : hotkey_label(chord),
                                       recording ? accent_look(ctx) : secondary_look(ctx));
    // While recording, the button keeps the keyboard focus: Tab and the arrows make chords here.
    if (recording) {
        // Asked for in every frame of the recording, so focus cannot stay elsewhere; the focus
        // moves of the same keys are cancelled with it.
        gui::give_keyboard_focus(ctx, b.id);
        gui::cancel_focus_moves(ctx);
    }
    // The gap takes the place of the missing clear button.
    if (hotkeys::trim(chord).empty() || recording) {
        ui.add_space(34 + ui.spacing().item_spacing.x);
    } else if (th::tool_button(ui, th::Icon::Close, tr("settings.hotkeys.clear"), false).clicked) {
        clear = true;
    }
    // The key that ended the recording may also press the focused button. Taking that as a click
    // would start a new recording at once.
    if (just_ended) return;
    const gui::InputFrame& in = ctx.input();
    // A click on the button itself is left to b.clicked; this covers a primary click anywhere
    // else.
    const bool click_elsewhere = recording && in.clicks(gui::PointerButton::Primary) > 0 && !b.hovered;
    toggle = b.clicked || click_elsewhere;
}

}  // namespace qm::settings_ui
