// The in-place text editor: text operations on UTF-8 byte offsets, opening an edit, the caret
// from a point, the editor's own undo, the keyboard pass while a text is edited, and the caret's
// geometry for the painter.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/session/overlay.hpp"
#include "app/overlay/session/shapes.hpp"
#include "core/annotate/draw_text.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"
#include "core/text/unicode.hpp"

namespace qm::overlay {

namespace textedit {

namespace {
// UTF-8 continuation bytes have the form 10xxxxxx. A position at or past the end counts as a
// start, since a caret may stand there. In "é", bytes C3 A9, offsets 0 and 2 are starts and 1 is
// not.
bool is_start(std::string_view t, std::size_t i) { return i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80; }
char32_t char_at(std::string_view t, std::size_t i) {
    char32_t c = 0;
    // decode moves the offset past the character, but i is this function's own copy, so the
    // caller's position stays.
    utf8::decode(t, i, c);
    return c;
}
// Needs i > 0: at 0 prev_char stays at 0 and the result would be the first character itself. The
// callers here check for that.
char32_t char_before(std::string_view t, std::size_t i) { return char_at(t, prev_char(t, i)); }
}  // namespace

// The underscore belongs to words, so a name like a_b is passed or selected as a whole.
bool is_word_char(char32_t c) { return c == U'_' || text::is_alphanumeric(c); }

std::size_t next_char(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    char32_t c = 0;
    // pos is advanced by the decoding itself. The word loops below depend on this progress to end.
    utf8::decode(text, pos, c);
    return pos;
}

std::size_t prev_char(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    // Going back at least one byte and then over continuation bytes lands on the start of the
    // previous character. In "aé", offset 3 goes to 2 and on to 1. A position past the end is
    // first pulled back to it.
    pos = std::min(pos, text.size()) - 1;
    while (pos > 0 && !is_start(text, pos)) --pos;
    return pos;
}

// Skips what is not a word first and then the word, so the caret lands behind a word. In "ab, cd"
// offset 0 goes to 2, and 2 goes to 6.
std::size_t next_boundary(std::string_view text, std::size_t pos) {
    while (pos < text.size() && !is_word_char(char_at(text, pos))) pos = next_char(text, pos);
    while (pos < text.size() && is_word_char(char_at(text, pos))) pos = next_char(text, pos);
    return pos;
}

// The mirror of next_boundary: it lands on the start of a word. In "ab, cd" offset 4 passes the
// space and the comma and stops at 0.
std::size_t prev_boundary(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos > 0 && !is_word_char(char_before(text, pos))) pos = prev_char(text, pos);
    while (pos > 0 && is_word_char(char_before(text, pos))) pos = prev_char(text, pos);
    return pos;
}

// Returns the run of characters of the same class around the position, word characters or others,
// within one line. In "ab  cd" offset 2 gives {2, 4}, the two spaces.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t pos) {
    if (text.empty()) return {0, 0};
    pos = std::min(pos, text.size());
    // At the end of the text there is no character to look at, so the one before it decides. The
    // text is not empty here, so one exists.
    const char32_t here = pos < text.size() ? char_at(text, pos) : char_before(text, pos);
    // A newline gives an empty range, so a double click at the end of a line does not select
    // across it.
    if (here == U'\n') return {pos, pos};
    const bool word = is_word_char(here);
    std::size_t a = pos, b = pos;
    while (a > 0) {
        const char32_t c = char_before(text, a);
        if (c == U'\n' || is_word_char(c) != word) break;
        a = prev_char(text, a);
    }
    while (b < text.size()) {
        const char32_t c = char_at(text, b);
        if (c == U'\n' || is_word_char(c) != word) break;
        b = next_char(text, b);
    }
    return {a, b};
}

void move_left(Sel& s, std::string_view text, bool word, bool extend) {
    // Without extending, a selection collapses to its left edge and the caret goes no further,
    // even for a word move: caret 5 and anchor 2 both become 2.
    if (s.caret != s.anchor && !extend) {
        s.caret = s.anchor = std::min(s.caret, s.anchor);
        return;
    }
    s.caret = word ? prev_boundary(text, s.caret) : prev_char(text, s.caret);
    if (!extend) s.anchor = s.caret;
}

void move_right(Sel& s, std::string_view text, bool word, bool extend) {
    // The counterpart of move_left: the selection collapses to its right edge.
    if (s.caret != s.anchor && !extend) {
        s.caret = s.anchor = std::max(s.caret, s.anchor);
        return;
    }
    s.caret = word ? next_boundary(text, s.caret) : next_char(text, s.caret);
    if (!extend) s.anchor = s.caret;
}

namespace {
// The result tells backspace and delete_forward that the key has done its work, so they do not
// remove a further character.
bool erase_selection(Sel& s, std::string& text) {
    if (s.caret == s.anchor) return false;
    const std::size_t a = std::min(s.caret, s.anchor), b = std::max(s.caret, s.anchor);
    text.erase(a, b - a);
    s.caret = s.anchor = a;
    return true;
}
}  // namespace

void backspace(Sel& s, std::string& text, bool word) {
    if (erase_selection(s, text)) return;
    // At the start of the text this equals the caret, and the erase below removes nothing.
    const std::size_t from = word ? prev_boundary(text, s.caret) : prev_char(text, s.caret);
    text.erase(from, s.caret - from);
    s.caret = s.anchor = from;
}

void delete_forward(Sel& s, std::string& text, bool word) {
    if (erase_selection(s, text)) return;
    const std::size_t to = word ? next_boundary(text, s.caret) : next_char(text, s.caret);
    // What is removed lies behind the caret, so caret and anchor, equal at this point, stay valid.
    text.erase(s.caret, to - s.caret);
}

void newline(Sel& s, std::string& text) {
    const Inserted r = insert(text, s.caret, s.anchor, "\n");
    text = r.text;
    s.caret = s.anchor = r.caret;
}

Inserted insert(std::string_view text, std::size_t caret, std::size_t anchor, std::string_view inserted) {
    // Either order of caret and anchor works, and offsets past the end are clamped so that substr
    // cannot throw. Inserting "X" into "hello" with caret 4 and anchor 1 gives "hXo", with the new
    // caret at 2.
    const std::size_t a = std::min({caret, anchor, text.size()}), b = std::min(std::max(caret, anchor), text.size());
    std::string out;
    out.reserve(text.size() + inserted.size());
    out.append(text.substr(0, a)).append(inserted).append(text.substr(b));
    return {std::move(out), a, a + inserted.size()};
}

}  // namespace textedit

bool TextEdit::step_history(bool forward) {
    auto& from = forward ? redo : undo;
    auto& to = forward ? undo : redo;
    if (from.empty()) return false;
    // The present state goes onto the opposite stack before it is overwritten, so the step can be
    // reversed. An empty source stack returns earlier and changes nothing.
    to.push_back({text, caret, anchor});
    TextSnapshot s = std::move(from.back());
    from.pop_back();
    text = std::move(s.text);
    caret = s.caret;
    anchor = s.anchor;
    // Ends the current run of typing, so the next typed character gets an undo entry of its own.
    typing = false;
    return true;
}

// Starts editing the text of the shape with this id. An id that is not found, or a shape without
// text, gives an empty text. An edit already under way is replaced without being committed, so the
// caller has to deal with it first.
bool Overlay::begin_text_edit(uint64_t id, bool is_new, Doc before) {
    std::string text;
    for (const Shape& s : doc.shapes)
        if (s.id == id) {
            if (const auto* t = s.kind.get_if<ShapeKind::Text>()) text = t->text;
            else if (const auto* c = s.kind.get_if<ShapeKind::Callout>()) text = c->text;
            break;
        }
    hidden_ids = {id};
    full_render = false;
    eyedropper = false;
    TextEdit e;
    e.before = std::move(before);
    e.text = std::move(text);
    e.blink = ports.now();
    e.shape_id = id;
    // Must follow the move of the text into the edit, as the caret is placed at its end with
    // nothing selected.
    e.caret = e.anchor = e.text.size();
    e.is_new = is_new;
    text_edit = std::move(e);
    return is_new;
}

namespace {
// Looks the shape up by id on each call. The pointer leads into the document's shapes and must not
// be kept across a change to that list.
const Shape* edited_shape(const Overlay& ov) {
    if (!ov.text_edit) return nullptr;
    for (const Shape& s : ov.doc.shapes)
        if (s.id == ov.text_edit->shape_id) return &s;
    return nullptr;
}
}  // namespace

std::optional<std::size_t> Overlay::caret_at_point(PtF p) const {
    // While an input method is composing, the shape's text includes the composed part, so offsets
    // from its layout would not fit the edit's own text.
    if (!text_edit || !text_edit->preedit.empty()) return std::nullopt;
    const Shape* s = edited_shape(*this);
    if (!s) return std::nullopt;
    const auto layout = annotate::layout_text(s->kind, *fonts);
    if (!layout || layout->lines.empty()) return std::nullopt;
    const std::string& text = text_edit->text;
    const float lh = 1.25f * layout->size;
    const float row = std::floor((p.y - layout->lines[0].y) / lh);
    // Points above the first line go to the first and points below the last to the last. The row
    // is limited before the cast, because converting a float too large for the integer type is
    // undefined.
    const std::size_t li = row < 0 ? 0 : std::min<std::size_t>(std::size_t(std::min(row, 1e9f)), layout->lines.size() - 1);
    const auto& line = layout->lines[li];
    const std::size_t end = std::min(line.end, text.size()), start = std::min(line.start, end);
    std::optional<std::size_t> best;
    float best_d = 0;
    // Measures from the start of the line up to each character boundary and keeps the nearest. On
    // a tie the earlier offset wins, and an empty line gives its start.
    for (std::size_t b = start;; b = textedit::next_char(text, b)) {
        const float x = line.x + fonts->text_width(std::string_view(text).substr(start, b - start), layout->size, layout->bold);
        const float d = std::fabs(x - p.x);
        if (!best || d < best_d) {
            best = b;
            best_d = d;
        }
        // Tested after measuring, so the position at the end of the line is a candidate as well.
        if (b >= end) break;
    }
    return best;
}

bool Overlay::select_word_at(float x, float y, bool shift, bool double_click, float ppp) {
    const Shape* s = edited_shape(*this);
    if (!s) return false;
    const PtF p = screen_to_image(PtF{x, y});
    // The click margin is 4 points turned into image pixels: with an image scale of 1, a view
    // scale of 2 and one pixel per point it is 2.
    const float g = 4 / (image_scale * view_scale / ppp);
    const RectF b = shapes::shape_bounds(*s, *fonts);
    if (!(p.x >= b.x - g && p.y >= b.y - g && p.x <= b.x + b.w + g && p.y <= b.y + b.h + g)) return false;
    const auto c = caret_at_point(p);
    if (!c) return false;
    if (double_click) {
        const auto [a, e] = textedit::word_at(text_edit->text, *c);
        // The caret goes to the end of the word and the anchor to its start, so extending to the
        // right goes on from there.
        text_edit->caret = e;
        text_edit->anchor = a;
    } else {
        text_edit->caret = *c;
        // With shift the anchor stays and the click extends the selection.
        if (!shift) text_edit->anchor = *c;
    }
    text_edit->blink = ports.now();
    text_edit->drag_select = !double_click;
    interaction = Interaction{};
    interaction.kind = Interaction::Kind::CaretDrag;
    return true;
}

namespace {

std::string filter_controls(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        char32_t c = 0;
        utf8::decode(s, i, c);
        // Drops the control characters, newline and tab among them, so typed or composed text
        // cannot bring in a line break. Line breaks come from Enter or from a paste.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        out.append(s.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Needs an open text edit. Keys that end the edit come first, then the events in order, then the
// shape's text is updated once. Moves by line come last, because they need the layout of the
// updated text.
void Overlay::text_pass(FrameInput& input, const KeyActions& keys, bool& finish_keys) {
    (void)keys;
    finish_keys = false;
    TextEdit& e = *text_edit;
    // During a composition Escape and Enter belong to the input method and must not end the edit.
    if (e.preedit.empty()) {
        const bool end = input.consume(Key::Escape, Mods{}) || input.consume(Key::Enter, Mods{.ctrl = true});
        const bool fin = input.mods.ctrl && !input.mods.alt &&
                         (input.pressed(Key::S) || input.pressed(Key::P) || input.pressed(Key::T) || input.pressed(Key::R));
        if (end || fin) {
            commit_text_edit();
            // Tells the caller that the edit was ended by a finish shortcut, not by Escape or
            // Ctrl+Enter. The return follows at once because e refers to the edit just committed.
            finish_keys = fin && !end;
            return;
        }
    }
    // The loop just records these moves, since the layout is still that of the old text. Of
    // several such keys in one frame the last one counts.
    enum class Vertical { None, Up, Down } vertical = Vertical::None;
    bool vertical_extend = false;
    enum class LineEnd { None, Home, End } line_end = LineEnd::None;
    bool line_extend = false, bold = false, changed = false, handled = false;
    for (const FrameEvent& ev : input.events) {
        handled = true;
        // Taken for each event: it is both the undo entry and the measure of whether the event
        // changed anything.
        const TextSnapshot before{e.text, e.caret, e.anchor};
        const std::string preedit_before = e.preedit;
        bool typing_edit = false, history = false;
        // The cases below work on this copy, which is written back after the switch. A case that
        // sets e.caret directly has to update sel too, or its change is lost.
        textedit::Sel sel{e.caret, e.anchor};
        const auto replace = [&](std::string_view with) {
            const auto r = textedit::insert(e.text, e.caret, e.anchor, with);
            e.text = r.text;
            sel.caret = sel.anchor = r.caret;
        };
        switch (ev.kind) {
            case FrameEvent::Kind::Preedit:
                e.preedit = filter_controls(ev.text);
                break;
            case FrameEvent::Kind::Text:
            case FrameEvent::Kind::Commit: {
                const std::string t = filter_controls(ev.text);
                e.preedit.clear();
                // An empty commit ends the composition without deleting the selection.
                if (!t.empty()) replace(t);
                typing_edit = true;
                break;
            }
            default:
                // Keys, pastes and copies are ignored while a composition is running.
                if (!e.preedit.empty()) break;
                if (ev.kind == FrameEvent::Kind::Paste) {
                    std::string t;
                    for (std::size_t i = 0; i < ev.text.size(); ++i) {
                        // A carriage return is dropped when a newline follows, so "a\r\nb" is
                        // pasted as "a\nb".
                        if (ev.text[i] == '\r' && i + 1 < ev.text.size() && ev.text[i + 1] == '\n') continue;
                        t.push_back(ev.text[i]);
                    }
                    replace(t);
                } else if (ev.kind == FrameEvent::Kind::Copy || ev.kind == FrameEvent::Kind::Cut) {
                    if (e.caret == e.anchor) break;
                    const std::size_t a = std::min(e.caret, e.anchor), b = std::max(e.caret, e.anchor);
                    // The clipboard is written before a cut erases anything, so a failure leaves
                    // the text untouched.
                    const Status st = ports.copy_text(std::string_view(e.text).substr(a, b - a));
                    if (!st) {
                        log::warn("quillmark::overlay::frame", "copy text: {}", st.error().to_string());
                        // A cut whose text did not reach the clipboard keeps the text.
                        if (ev.kind == FrameEvent::Kind::Cut) show_notice(std::string(l10n::tr("overlay.notice.clipboard_busy")));
                        break;
                    }
                    if (ev.kind == FrameEvent::Kind::Cut) {
                        e.text.erase(a, b - a);
                        sel.caret = sel.anchor = a;
                    }
                } else if (ev.kind == FrameEvent::Kind::Key && ev.pressed) {
                    const bool word = ev.mods.ctrl, extend = ev.mods.shift;
                    switch (ev.key) {
                        case Key::Left: textedit::move_left(sel, e.text, word, extend); break;
                        case Key::Right: textedit::move_right(sel, e.text, word, extend); break;
                        case Key::Up: vertical = Vertical::Up; vertical_extend = extend; break;
                        case Key::Down: vertical = Vertical::Down; vertical_extend = extend; break;
                        case Key::Home: line_end = LineEnd::Home; line_extend = extend; break;
                        case Key::End: line_end = LineEnd::End; line_extend = extend; break;
                        case Key::Backspace: textedit::backspace(sel, e.text, word); break;
                        case Key::Delete: textedit::delete_forward(sel, e.text, word); break;
                        case Key::Enter:
                            if (!ev.mods.ctrl) textedit::newline(sel, e.text);
                            break;
                        case Key::A:
                            if (ev.mods.ctrl) sel = {e.text.size(), 0};
                            break;
                        // Ctrl+B toggles bold: a held key toggles once.
                        case Key::B:
                            if (ev.mods.ctrl && ev.fresh_press()) bold = true;
                            break;
                        case Key::Z:
                            if (ev.mods.ctrl) {
                                history = true;
                                e.step_history(ev.mods.shift);
                                // step_history changed the edit's own caret and anchor, so they
                                // are read back before the write-back below.
                                sel = {e.caret, e.anchor};
                            }
                            break;
                        case Key::Y:
                            if (ev.mods.ctrl) {
                                history = true;
                                e.step_history(true);
                                sel = {e.caret, e.anchor};
                            }
                            break;
                        default:
                            break;
                    }
                }
                break;
        }
        e.caret = sel.caret;
        e.anchor = sel.anchor;
        // Undo and redo skip the bookkeeping below, which would clear the redo stack and record
        // the step as a new edit.
        if (history) {
            if (e.text != before.text) changed = true;
            continue;
        }
        if (e.text != before.text) {
            e.redo.clear();
            // A run of typing shares one entry: typing "abc" records just the state before "a". A
            // caret move or another kind of edit ends the run, and the next typed character
            // records again.
            const bool push = !typing_edit || !e.typing;
            if (push) {
                if (e.undo.size() >= UndoStack::kLimit) e.undo.erase(e.undo.begin());
                e.undo.push_back(before);
            }
            e.typing = typing_edit;
            changed = true;
        } else if (e.caret != before.caret || e.anchor != before.anchor) {
            e.typing = false;
        }
        // Composed text is shown in the shape but is not part of e.text, so it needs a check of
        // its own.
        if (e.preedit != preedit_before) changed = true;
    }
    // Brings an offset back into the text and onto the start of a character, as later slicing at
    // it must not split one.
    const auto fix = [&](std::size_t v) {
        v = std::min(v, e.text.size());
        while (v > 0 && v < e.text.size() && (static_cast<unsigned char>(e.text[v]) & 0xC0) == 0x80) --v;
        return v;
    };
    e.caret = fix(e.caret);
    e.anchor = fix(e.anchor);
    if (handled) e.blink = ports.now();
    if (changed)
        for (Shape& s : doc.shapes)
            if (s.id == e.shape_id) {
                // The composition is shown in place of the selection while e.text stays as it was.
                // With "ab", the caret at 1 and "x" composed, the shape reads "axb" and e.text is
                // still "ab".
                shapes::set_text(s.kind, e.preedit.empty() ? e.text : textedit::insert(e.text, e.caret, e.anchor, e.preedit).text);
                break;
            }
    if (!e.preedit.empty()) {
        if (bold) toggle_bold();
        return;
    }
    if (vertical != Vertical::None) {
        if (const auto c = frame::caret_geometry(*this, e.caret)) {
            // Aims at the middle of the neighbouring line. With a caret top of 10 and a height of
            // 25, Down gives 22.5 + 25 = 47.5, inside the line from 35 to 60. On the first or last
            // line caret_at_point clamps to the same line.
            const float y = c->y + 0.5f * c->h + (vertical == Vertical::Down ? c->h : -c->h);
            if (const auto pos = caret_at_point(PtF{c->x, y}); pos && text_edit) {
                text_edit->caret = *pos;
                if (!vertical_extend) text_edit->anchor = *pos;
            }
        }
    }
    if (line_end != LineEnd::None && text_edit) {
        if (const Shape* s = edited_shape(*this))
            if (const auto layout = annotate::layout_text(s->kind, *fonts); layout && !layout->lines.empty()) {
                std::size_t li = 0;
                // The last line that starts at or before the caret is the one it stands on.
                for (std::size_t i = 0; i < layout->lines.size(); ++i)
                    if (layout->lines[i].start <= text_edit->caret) li = i;
                const std::size_t pos = std::min(line_end == LineEnd::Home ? layout->lines[li].start : layout->lines[li].end,
                                                 text_edit->text.size());
                text_edit->caret = pos;
                if (!line_extend) text_edit->anchor = pos;
            }
    }
    // Done after the moves, so they are measured with the widths the text had when the keys were
    // pressed.
    if (bold) toggle_bold();
}

namespace frame {

// The offset counts in the shape's text, which includes a running composition, and not in the
// edit's own text.
std::optional<Caret> caret_geometry(const Overlay& ov, std::size_t offset) {
    const Shape* s = edited_shape(ov);
    if (!s) return std::nullopt;
    const auto layout = annotate::layout_text(s->kind, *ov.fonts);
    if (!layout || layout->lines.empty()) return std::nullopt;
    std::string_view text;
    if (const auto* t = s->kind.get_if<ShapeKind::Text>()) text = t->text;
    else if (const auto* c = s->kind.get_if<ShapeKind::Callout>()) text = c->text;
    else return std::nullopt;
    std::size_t li = 0;
    // Searching from the end puts an offset shared by the end of one line and the start of the
    // next on the later line.
    for (std::size_t i = layout->lines.size(); i-- > 0;)
        if (layout->lines[i].start <= offset) {
            li = i;
            break;
        }
    const auto& line = layout->lines[li];
    const std::size_t off = std::clamp(offset, line.start, line.end);
    const auto boundary = [&](std::size_t i) { return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80; };
    // Gives no caret rather than measuring half a character. As off is not below line.start,
    // keeping it within the text also stops substr from throwing.
    if (!boundary(line.start) || !boundary(off) || off > text.size()) return std::nullopt;
    const float w = ov.fonts->text_width(text.substr(line.start, off - line.start), layout->size, layout->bold);
    return Caret{line.x + w, line.y, 1.25f * layout->size};
}

std::optional<InputMethodArea> input_method_area(const Overlay& ov, float ppp) {
    if (!ov.text_edit || ov.exact_size_active) return std::nullopt;
    const TextEdit& te = *ov.text_edit;
    // The composition begins at the lower edge of the selection it replaces, so its end is that
    // edge plus its length: caret 5, anchor 2 and three composed bytes give 5.
    const std::size_t offset = te.preedit.empty() ? te.caret : std::min(te.caret, te.anchor) + te.preedit.size();
    const auto caret = caret_geometry(ov, offset);
    const auto origin = ov.document_origin();
    if (!caret || !origin) return std::nullopt;
    // Document pixels -> overlay pixels -> window pixels -> points.
    const float k = origin->second * ov.view_scale / ppp;
    // Positions take the document's origin and the view offset into account, sizes are just
    // scaled. With origin x 10, scale 2, view scale 1, no offset and two pixels per point, x = 5
    // becomes (10 + 10) / 2 = 10 and a width of 4 stays 4.
    const auto to_points = [&](RectF d) {
        return RectF{((origin->first.x + d.x * origin->second) * ov.view_scale + ov.view_offset.x) / ppp,
                     ((origin->first.y + d.y * origin->second) * ov.view_scale + ov.view_offset.y) / ppp, d.w * k, d.h * k};
    };
    InputMethodArea out;
    out.caret = to_points(RectF{caret->x, caret->y, 0, caret->h});
    out.area = out.caret;
    // The area grows to cover the text's sprite once it has a texture. Until then it is the caret
    // alone.
    if (te.sprite && te.sprite->texture) out.area = shapes::unite(out.area, to_points(te.sprite->rect));
    return out;
}

}  // namespace frame

}  // namespace qm::overlay
