#include "app/overlay/host/input_map.hpp"

#include "core/toml/text_util.hpp"

namespace qm::overlay::host {

namespace {

Mods mods_of(const gui::Modifiers& m) { return Mods{m.ctrl, m.alt, m.shift}; }

}  // namespace

Key map_key(gui::Key k) {
    using G = gui::Key;
    if (k >= G::A && k <= G::Z) {
        // The session's letters skip G and J.
        static const Key letters[26] = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::Other, Key::H, Key::I,
                                        Key::Other, Key::K, Key::L, Key::M, Key::N, Key::O, Key::P, Key::Q, Key::R,
                                        Key::S, Key::T, Key::U, Key::V, Key::W, Key::X, Key::Y, Key::Z};
        return letters[int(k) - int(G::A)];
    }
    if (k >= G::Num0 && k <= G::Num9) return Key(int(Key::Num0) + (int(k) - int(G::Num0)));
    switch (k) {
        case G::F1: return Key::F1;
        case G::Escape: return Key::Escape;
        case G::Enter: return Key::Enter;
        case G::Tab: return Key::Tab;
        case G::Backspace: return Key::Backspace;
        case G::Delete: return Key::Delete;
        case G::Home: return Key::Home;
        case G::End: return Key::End;
        case G::ArrowLeft: return Key::Left;
        case G::ArrowRight: return Key::Right;
        case G::ArrowUp: return Key::Up;
        case G::ArrowDown: return Key::Down;
        case G::Space: return Key::Space;
        case G::Minus: return Key::Minus;
        case G::Plus: return Key::Plus;
        case G::Equals: return Key::Equals;
        case G::OpenBracket: return Key::OpenBracket;
        case G::CloseBracket: return Key::CloseBracket;
        default: return Key::Other;
    }
}

FrameInput frame_input(const gui::InputFrame& in, const std::function<std::optional<std::string>()>& read_clipboard) {
    FrameInput f;
    for (const gui::InputEvent& e : in.events) {
        switch (e.kind) {
            case gui::InputEvent::Kind::Key: {
                // A press the GUI layer used up (an Escape that only dropped a control's focus)
                // is not the session's.
                if (e.consumed) break;
                FrameEvent k = FrameEvent::key_press(map_key(e.key), mods_of(e.modifiers));
                k.pressed = e.pressed;
                k.repeat = e.pressed && e.repeat;
                f.events.push_back(k);
                const gui::Modifiers& m = e.modifiers;
                if (e.pressed && m.ctrl && !m.alt && !m.shift) {
                    if (e.key == gui::Key::C) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Copy));
                    if (e.key == gui::Key::X) f.events.push_back(FrameEvent::of(FrameEvent::Kind::Cut));
                    if (e.key == gui::Key::V)
                        if (auto text = read_clipboard ? read_clipboard() : std::nullopt)
                            f.events.push_back(FrameEvent::of(FrameEvent::Kind::Paste, *text));
                }
                break;
            }
            case gui::InputEvent::Kind::Text: {
                std::string s;
                tomldoc::text::append_utf8(s, uint32_t(e.ch));
                // Characters typed by a held key's repeats stay apart from those typed anew.
                if (!f.events.empty() && f.events.back().kind == FrameEvent::Kind::Text && f.events.back().repeat == e.repeat)
                    f.events.back().text += s;
                else {
                    f.events.push_back(FrameEvent::typed(s));
                    f.events.back().repeat = e.repeat;
                }
                break;
            }
            case gui::InputEvent::Kind::PointerButton: {
                Button b = Button::Primary;
                if (e.button == gui::PointerButton::Secondary) b = Button::Secondary;
                else if (e.button == gui::PointerButton::Middle) b = Button::Middle;
                else if (e.button != gui::PointerButton::Primary) break;
                f.events.push_back(FrameEvent::button_event(b, e.pressed, e.clicks, mods_of(e.modifiers)));
                break;
            }
            case gui::InputEvent::Kind::Wheel:
                f.events.push_back(FrameEvent::wheel(e.delta, mods_of(e.modifiers)));
                break;
            case gui::InputEvent::Kind::Preedit:
                f.events.push_back(FrameEvent::of(FrameEvent::Kind::Preedit, e.composition));
                break;
            default:
                break;
        }
    }
    // The session reads the frame's modifiers with its key presses: a quick chord (Ctrl down, Z,
    // Ctrl up) can arrive in one pass, so the modifiers of the pass's last key press count.
    f.mods = mods_of(in.modifiers);
    for (auto it = in.events.rbegin(); it != in.events.rend(); ++it)
        if (it->kind == gui::InputEvent::Kind::Key && it->pressed && !it->consumed && map_key(it->key) != Key::Other) {
            f.mods = mods_of(it->modifiers);
            break;
        }
    f.pointer = in.pointer;
    f.primary_down = in.button_down(gui::PointerButton::Primary);
    f.middle_down = in.button_down(gui::PointerButton::Middle);
    f.space_down = in.key_down(gui::Key::Space);
    f.ppp = in.pixels_per_point;
    return f;
}

}  // namespace qm::overlay::host
