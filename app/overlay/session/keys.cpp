// The keyboard: the command keys of a frame, where the frame's keys go (the text editor or the
// shortcuts), and the shortcuts themselves.
#include <algorithm>
#include <cmath>

#include "app/overlay/session/overlay.hpp"

namespace qm::overlay {

// Repeats count as presses here, and releases stay in the list. The modifiers compared are the
// event's own, not those of the frame's end. Returning right after the erase matters, since the
// erase invalidates the iterator.
bool FrameInput::consume(Key key, Mods m) {
    for (auto it = events.begin(); it != events.end(); ++it)
        if (it->kind == FrameEvent::Kind::Key && it->pressed && it->key == key && it->mods == m) {
            events.erase(it);
            return true;
        }
    return false;
}

// Unlike consume, this ignores the modifiers and leaves the event in place.
bool FrameInput::pressed(Key key) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const FrameEvent& e) { return e.kind == FrameEvent::Kind::Key && e.pressed && e.key == key; });
}

namespace {

// One letter per tool. When several letters arrive in one frame, build picks the highest Tool
// value, so the order of the rows does not decide.
constexpr std::array<std::pair<Key, Tool>, 17> kToolKeys = {{
    {Key::V, Tool::Select}, {Key::A, Tool::Arrow}, {Key::L, Tool::Line}, {Key::R, Tool::Rect}, {Key::E, Tool::Ellipse},
    {Key::P, Tool::Pen}, {Key::H, Tool::Highlighter}, {Key::T, Tool::Text}, {Key::N, Tool::Step}, {Key::B, Tool::Blur},
    {Key::X, Tool::Pixelate}, {Key::K, Tool::Redact}, {Key::M, Tool::Magnifier}, {Key::O, Tool::Callout},
    {Key::S, Tool::Spotlight}, {Key::U, Tool::Measure}, {Key::W, Tool::SelectText},
}};

}  // namespace

// Takes the zoom keys out of the events first, then reads the remaining events without removing
// them, so a text edit can still go through them. Apart from the zoom keys and Ctrl+V, chords are
// judged by the modifiers held at the end of the frame, not by those of the single event.
KeyActions KeyActions::build(FrameInput& in) {
    KeyActions k;
    bool zin = false, zout = false;
    // Ctrl with any of Shift and Alt.
    for (const Mods m : {Mods{.ctrl = true}, Mods{.ctrl = true, .shift = true}, Mods{.ctrl = true, .alt = true},
                         Mods{.ctrl = true, .alt = true, .shift = true}}) {
        while (in.consume(Key::Equals, m) || in.consume(Key::Plus, m)) zin = true;
        while (in.consume(Key::Minus, m)) zout = true;
        while (in.consume(Key::Num0, m)) k.fit = true;
    }
    // The loops above drain every matching press, so three Ctrl+Plus in one frame are still one
    // step in, and a step in with a step out gives 0.
    k.zoom = (zin ? 1 : 0) - (zout ? 1 : 0);
    const Mods mods = in.mods;
    const bool ctrl = mods.ctrl, alt = mods.alt, shift = mods.shift;
    // Shift is left open in both: a plain key may have Shift held, and a command tests Shift
    // itself where it matters.
    const bool plain = !ctrl && !alt, command = ctrl && !alt;
    k.shift = shift;
    k.ctrl = ctrl;
    bool left = false, right = false, up = false, down = false, open = false, close = false;
    for (const FrameEvent& e : in.events) {
        if (e.kind == FrameEvent::Kind::Copy) k.copy = true;
        if (e.kind == FrameEvent::Kind::Paste) k.paste = true;
        // "?" typed, as F1 below, counts once while its key is held.
        if (e.kind == FrameEvent::Kind::Text && e.text == "?" && !e.repeat) k.help = true;
        if (e.kind != FrameEvent::Kind::Key || !e.pressed) continue;
        const Key key = e.key;
        // Relies on Num1 to Num8 being consecutive in Key. The digit becomes a zero-based index,
        // and the highest of the frame wins: 2 and 5 together give 4.
        if (plain && key >= Key::Num1 && key <= Key::Num8) {
            const std::size_t idx = std::size_t(key) - std::size_t(Key::Num1);
            if (!k.palette || idx > *k.palette) k.palette = idx;
        }
        switch (key) {
            case Key::Left: left = true; break;
            case Key::Right: right = true; break;
            case Key::Up: up = true; break;
            case Key::Down: down = true; break;
            case Key::OpenBracket:
                // Applies only while arrange is still 0, whereas Ctrl+] always overwrites. With
                // both in one frame ] therefore wins in either order.
                if (command && k.arrange <= 0 && k.arrange > -1) k.arrange = shift ? -2 : -1;
                if (plain) open = true;
                break;
            case Key::CloseBracket:
                if (command) k.arrange = shift ? 2 : 1;
                if (plain) close = true;
                break;
            case Key::Escape:
                // Must run before escape is set, as it needs to know whether an Escape came
                // earlier. Two repeats give true; a new press and a repeat give false in either
                // order.
                k.escape_held = e.repeat && (!k.escape || k.escape_held);
                k.escape = true;
                break;
            case Key::Enter:
                if (!ctrl) k.enter = true;
                break;
            case Key::V:
                // Sets the same flag as the toolkit's Paste event, so either one, or both in a
                // frame, means one paste.
                if (e.mods.ctrl) k.paste = true;
                break;
            case Key::Delete:
            case Key::Backspace: k.del = true; break;
            // The toggles count a held key once (FrameEvent::fresh_press).
            case Key::F1:
                if (plain && e.fresh_press()) k.help = true;
                break;
            // Tab steps the picked colour's text through its formats and round again.
            case Key::Tab:
                if (plain && !shift && e.fresh_press()) k.picker_format = true;
                break;
            default: break;
        }
        // Ctrl+Shift+Z redoes with or without Alt.
        if (ctrl && shift && key == Key::Z) k.redo = true;
        if (command) {
            switch (key) {
                case Key::D: k.duplicate = true; break;
                case Key::S:
                    k.save = true;
                    k.save_shift = shift;
                    break;
                case Key::P: k.pin = true; break;
                case Key::T: k.copy_text = true; break;
                // Ctrl+R opens and closes the findings.
                case Key::R:
                    if (e.fresh_press()) k.smart_redact = true;
                    break;
                case Key::Z:
                    // Shift is excluded because Ctrl+Shift+Z has already set redo above; otherwise
                    // one chord would ask for both.
                    if (!shift) k.undo = true;
                    break;
                case Key::Y: k.redo = true; break;
                case Key::B:
                    if (e.fresh_press()) k.bold = true;
                    break;
                case Key::Num1: k.actual_size = true; break;
                case Key::A: k.select_all = true; break;
                default: break;
            }
        }
        if (plain) {
            switch (key) {
                case Key::C: k.copy_colour = true; break;
                case Key::I:
                    if (e.fresh_press()) k.eyedropper = true;
                    break;
                case Key::Q:
                    if (e.fresh_press()) k.scan = true;
                    break;
                case Key::F:
                    if (e.fresh_press()) k.beautify = true;
                    break;
                default: break;
            }
            // A tool letter chosen again switches its tool off (Overlay::select_tool): a held
            // letter chooses its tool once.
            for (std::size_t i = 0; i < kToolKeys.size(); ++i)
                if (kToolKeys[i].first == key && e.fresh_press() && (k.tool == 17 || uint8_t(kToolKeys[i].second) > k.tool))
                    k.tool = uint8_t(kToolKeys[i].second);
        }
    }
    // Opposite keys in one frame cancel: Left with Right, Up with Down and [ with ] do nothing.
    k.nudge_x = (right ? 1 : 0) - (left ? 1 : 0);
    // Positive is downwards, as y grows down the window.
    k.nudge_y = (down ? 1 : 0) - (up ? 1 : 0);
    k.width = (close ? 1 : 0) - (open ? 1 : 0);
    return k;
}

// Built from an empty record, so tool stays 17 and no other command slips through. escape_held has
// to come along, because handle_keys uses it to keep a held key from discarding unsaved work.
KeyActions KeyActions::only_escape() const {
    KeyActions k;
    k.escape = escape;
    k.escape_held = escape_held;
    return k;
}

// The commands that may follow a text edit. Undo, paste, delete and the tool letters are left out,
// so keys meant for the text do not also change the shapes.
KeyActions KeyActions::only_finish_keys() const {
    KeyActions k;
    k.save = save;
    k.save_shift = save_shift;
    k.pin = pin;
    k.copy_text = copy_text;
    k.smart_redact = smart_redact;
    k.shift = shift;
    k.ctrl = ctrl;
    return k;
}

// Cancels at once when nothing is unsaved. The editor window opens its discard question instead;
// elsewhere a second call within three seconds confirms.
void Overlay::guarded_cancel() {
    if (!has_unsaved_changes()) {
        cancel();
        return;
    }
    if (in_editor_window) {
        discard_open = true;
        return;
    }
    const Instant now = ports.now();
    // A call at 0 s and one at 2 s cancel. With calls at 0 s and 4 s the second only restarts the
    // wait, and one at 6 s then cancels.
    if (last_escape_at && now - *last_escape_at < std::chrono::seconds(3)) {
        cancel();
        return;
    }
    last_escape_at = now;
}

void Overlay::route_keys(FrameInput& input, const KeyActions& keys) {
    if (exact_size_active) {
        if (input.text_field_focused) {
            if (!text_edit && keys.escape) handle_keys(input, keys.only_escape());
            return;
        }
        if (!text_edit) handle_keys(input, keys);
        return;
    }
    if (text_edit) {
        bool finish_keys = false;
        text_pass(input, keys, finish_keys);
        // handle_keys returns at once while text_edit is set, so these commands take effect only
        // if text_pass has ended the edit.
        if (finish_keys && !input.text_field_focused) handle_keys(input, keys.only_finish_keys());
        return;
    }
    if (input.text_field_focused) {
        // Letters typed into a panel's field must not choose tools or run commands, so Escape
        // alone is passed on.
        if (keys.escape) handle_keys(input, keys.only_escape());
        return;
    }
    handle_keys(input, keys);
}

namespace {

// Compares the position in OverlayMode, so inserting or reordering modes there changes which ones
// count as annotating.
bool annotation_mode(OverlayMode m) { return uint8_t(m) >= 5; }

}  // namespace

// Works in stages, and an earlier stage can end the frame: help, the select-text tool, Escape,
// colour picking, Enter and copy. What gets past them reaches the view keys, the annotation
// commands and last the arrows. Moving a stage changes which one wins when keys coincide.
void Overlay::handle_keys(const FrameInput& input, const KeyActions& k) {
    if (text_edit || exact_size_active) return;
    const bool annot = annotation_mode(mode);
    const bool no_interaction = interaction.idle();
    if (k.help) {
        help_shown = !help_shown;
        help_scroll = 0;
        return;
    }
    // Open help swallows the frame's other commands, so nothing changes unseen behind it.
    if (help_shown) {
        if (k.escape) help_shown = false;
        return;
    }
    if (k.copy_colour && last_pointer_pos) {
        if (annot && region &&
            std::any_of(doc.shapes.begin(), doc.shapes.end(), [](const Shape& s) { return s.kind.is<ShapeKind::Image>(); }))
            base_image();
        picker::format_colour(*this, pixel_at(last_pointer_pos->x, last_pointer_pos->y));
    }
    // Asked before the Escape chain, so the tool can claim Escape for itself by returning true.
    if (tool == Tool::SelectText && annot && region && no_interaction && select_text_keys(input, k)) return;
    if (k.escape) {
        if (cancel_pending()) return;
        // The Esc chain, one link per press.
        if (eyedropper) {
            eyedropper = false;
            return;
        }
        if (close_tool_states()) return;
        if (beautify_panel_open) {
            close_beautify();
            return;
        }
        if (open_panel != kNoPanel) {
            open_panel = kNoPanel;
            return;
        }
        if (magnifier_source) {
            magnifier_source.reset();
            return;
        }
        // Not a link of its own: such a selection is dropped without using up the press, and the
        // same Escape goes on to the steps below.
        if (single_selection_matches()) {
            selection.clear();
            cursor_shape_id.reset();
        }
        if (annot && (!selection.empty() || tool != Tool::Select)) {
            selection.clear();
            commit_text_edit();
            tool = Tool::Select;
            magnifier_source.reset();
            eyedropper = false;
            open_panel = kNoPanel;
            return;
        }
        if (pop_region()) return;
        // A held Escape walks the chain, but its repeats neither ask about unsaved annotations
        // nor answer that question: they go only by a new press, or a key held a little long
        // would throw them away.
        if (k.escape_held && has_unsaved_changes()) return;
        guarded_cancel();
        return;
    }
    // Returns whatever was pressed, so the region and annotation keys below have no effect in this
    // mode.
    if (mode == OverlayMode::PickColor) {
        if (k.picker_format) picker::next_format(*this);
        if ((k.enter || k.copy) && last_pointer_pos) picker::copy_colour(*this, pixel_at(last_pointer_pos->x, last_pointer_pos->y));
        return;
    }
    if (k.enter || k.copy) {
        if (confirm_smart_redact(k.enter)) return;
        // An existing region goes before the hovered rectangle; with neither, the key does
        // nothing.
        const auto choose = [&] {
            const std::optional<PxRect> r = region ? region : hover_rect;
            if (r) commit_region(*r, false);
        };
        const auto finish_now = [&] {
            if (region) finish(copy_text_mode ? FinishAction::CopyText : FinishAction::Copy);
            else if (hover_rect) commit_region(*hover_rect, false);
        };
        // Copy without Enter prefers the selected shapes to the whole picture, except for a
        // selection that single_selection_matches() accepts.
        if (k.copy && !k.enter) {
            if (!annot) choose();
            else if (!selection.empty() && !single_selection_matches()) copy_shapes();
            else finish_now();
            return;
        }
        // Enter alone opens the region in the editor when the setting is not to annotate in place.
        // Without a region it first commits the hovered rectangle, so a later Enter can open it.
        if (k.enter && !k.copy && mode == OverlayMode::Capture && !copy_text_mode &&
            after_region != config::AfterRegion::Annotate && !in_editor_window) {
            if (region) open_in_editor();
            else if (hover_rect) commit_region(*hover_rect, false);
            return;
        }
        if (!annot) choose();
        else finish_now();
        return;
    }
    if (region) {
        // The two factors are reciprocal (1.25 * 0.8 = 1), so a step in and a step out return to
        // the same scale unless clamp_zoom limits one of them.
        if (k.zoom != 0) set_view(clamp_zoom(view(), zoom_anchor(), k.zoom > 0 ? 1.25f : 0.8f, image_scale));
        if (k.fit) set_view(ViewTransform{});
        if (k.actual_size) {
            // The view scale that undoes image_scale: 0.5 gives 2. The lower bound prevents a
            // division by zero.
            const float z = 1 / std::max(image_scale, 0.001f);
            if (std::fabs(z - 1) < 0.0001f) {
                set_view(ViewTransform{});
            } else {
                const PtF a = zoom_anchor();
                // Keeps the image point under the anchor in place. With a.x = 400, offset 100 and
                // scale 1.5 that point is 200; for z = 2 the new offset is 400 - 2 * 200 = 0.
                set_view(ViewTransform{a.x - z * (a.x - view_offset.x) / view_scale, a.y - z * (a.y - view_offset.y) / view_scale, z});
            }
        }
    }
    const float ppp = input.ppp;
    if (annot && region && no_interaction) {
        if (k.save) {
            // Save is chosen only when an existing source is being edited and Shift is up;
            // otherwise it is SaveAs.
            finish(edit_source && edit_source->editing && !k.save_shift ? FinishAction::Save : FinishAction::SaveAs);
            return;
        }
        if (k.pin) {
            finish(FinishAction::Pin);
            return;
        }
        if (k.copy_text) {
            finish(FinishAction::CopyText);
            return;
        }
        if (k.smart_redact) {
            if (beautify_panel_open) close_beautify();
            start_smart_redact();
        }
        if (k.scan) start_scan();
        if (k.beautify) toggle_beautify();
        if (k.undo) undo_step();
        if (k.redo) redo_step();
        if (k.del) delete_selected();
        if (k.paste) paste(ppp);
        if (k.duplicate) duplicate_selected(ppp);
        if (k.arrange != 0) arrange(k.arrange);
        if (k.bold) toggle_bold();
        if (k.eyedropper) {
            commit_text_edit();
            eyedropper = !eyedropper;
            open_panel = kNoPanel;
        }
        // The value for no tool, 17, equals kToolCount and so fails this test.
        if (k.tool < kToolCount) {
            select_tool(Tool(k.tool));
            // Reads tool after select_tool, which may have switched the tool off instead of on.
            // Measure and SelectText come after Spotlight and are not remembered.
            if (tool <= Tool::Spotlight) last_tool = tool;
        }
        // A digit beyond the palette's end is ignored: with five colours, key 7 gives index 6 and
        // changes nothing.
        if (k.palette && *k.palette < palette.size()) set_palette_colour(palette[*k.palette]);
        if (k.width != 0) step_width(float(k.width));
    }
    // Asks for idleness again, because the commands above may have changed the interaction since
    // no_interaction was read.
    if ((k.nudge_x != 0 || k.nudge_y != 0) && interaction.idle()) {
        if (region) {
            if (annot && !selection.empty() && !single_selection_matches()) {
                const float m = k.shift ? 10.0f : 1.0f;
                // Dividing by both scales makes one press one pixel on screen: with image_scale 1
                // and view_scale 2 a shape moves 0.5, or 5 with Shift. The lower bound keeps the
                // divisor above zero.
                const float f = std::max(image_scale * view_scale, 0.01f);
                nudge_shapes(float(k.nudge_x) * m / f, float(k.nudge_y) * m / f);
                return;
            }
            // For regions Ctrl gives the step of ten, not Shift as for shapes; Shift is handed to
            // nudge_region.
            const int step = k.ctrl ? 10 : 1;
            // With a window image in Edit mode the arrows change the crop within the image's
            // bounds, not the region on the canvas.
            if (mode == OverlayMode::Edit && window_image) {
                const PxRect b{0, 0, int32_t(window_image->width()), int32_t(window_image->height())};
                set_view_rect(nudge_region(image_crop, b, k.nudge_x, k.nudge_y, step, k.shift));
            } else {
                set_region(nudge_region(*region, canvas_rect(), k.nudge_x, k.nudge_y, step, k.shift));
            }
            return;
        }
        // Without a region the first arrow only creates one, from the hovered rectangle or else
        // the monitor under the cursor; its direction is not applied.
        const PxRect first = hover_rect ? *hover_rect : monitor_under_cursor();
        if (annot) commit_region(first, true);
        else set_region(clamp_rect(first, PxRect{0, 0, desktop.w, desktop.h}));
    }
}

}  // namespace qm::overlay
