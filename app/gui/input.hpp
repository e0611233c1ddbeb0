// Input of one viewport: the plain event list that the windows above this layer read
// (`InputFrame`), the per-window queue that the backends fill from their callbacks, and the
// feeding of a pass's events into the Dear ImGui 1.86 input fields.
//
// ImGui 1.86 keeps input as state (button down or up), not as a queue, so a press and its
// release in the same pass would be lost. The queue therefore hands a pass only the events up to
// the first one that changes a button or key already changed in that pass (and no pointer move
// or key after a button change, no release after a move with the button held, no key pressed after
// a Tab or Escape press, which move the keyboard focus, nor after another key's press, a modifier
// key's aside, so that the windows see rolled-over presses one by one, in order); the rest waits
// for the next pass, which the driver asks for at once. Every button event carries the position
// of its own event, so a quick drag (press, move, release before a pass) is a drag from the press
// point.
// A close request of the window system (the close button, the window manager's Alt+F4) waits in
// the queue in its place among the events and comes in a pass of its own, after the passes of
// every event that came before it and before those of the events after it, so that keys typed
// before it act before the window answers it (with a prompt that would take them otherwise),
// however far the passes lag behind.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/stores.hpp"
#include "core/geom/geom.hpp"

struct ImGuiIO;

namespace qm::gui {

// Keys. An event's `key` is the logical key, what the keyboard layout makes of it; its
// `physical` key is the key at that position of a US keyboard, whatever the layout.
enum class Key : uint16_t {
    Unknown,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    Escape, Enter, Tab, Backspace, Insert, Delete, Home, End, PageUp, PageDown,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Space,
    Minus, Plus, Equals, Comma, Period, Slash, Backslash, Semicolon, Quote, Backtick,
    OpenBracket, CloseBracket, PrintScreen, Pause, Menu,
    F21, F22, F23, F24, CapsLock, NumLock, ScrollLock,
    // The modifier keys themselves (either side).
    ShiftKey, ControlKey, AltKey, SuperKey,
    Count
};

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool super_ = false;
    // The command modifier of key descriptions: Ctrl on this platform.
    bool command() const { return ctrl; }
    bool any() const { return alt || ctrl || shift || super_; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// What an assistive technology asks of a widget (delivered to the widget's next pass).
enum class A11yAction : uint8_t { Click, Focus, Increment, Decrement };

enum class PointerButton : uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr int kPointerButtons = 5;

// Whether a held key's repeats count as presses. A key that toggles something acts once per
// press, however long it is held: its repeats would flip it on and off, leaving it either way by
// chance.
enum class Repeats : uint8_t { Count, Ignore };

struct InputEvent {
    enum class Kind : uint8_t {
        Key,            // key, physical, pressed, repeat, modifiers
        Text,           // ch: one character of typed text; repeat: typed by a held key's repeat
        PointerMoved,   // pos, in points from the viewport's top-left corner
        PointerButton,  // button, pressed, pos, clicks (1 single, 2 double, 3 triple ...), modifiers
        PointerGone,    // the pointer left the viewport
        Wheel,          // delta: lines scrolled (x right, y up), modifiers
        Focus,          // focused
        Action,         // target, action: an accessibility request for one widget
        Preedit,        // composition: the input method's whole composition as it now stands,
                        // empty when it ended; its committed text comes as Text events
    };
    Kind kind = Kind::Key;
    Key key = Key::Unknown;
    Key physical = Key::Unknown;  // Unknown when the backend does not know the position
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    bool repeat = false;
    bool focused = false;
    uint8_t clicks = 0;
    Modifiers modifiers{};
    char32_t ch = 0;
    PtF pos{};
    PtF delta{};
    Id target = 0;
    A11yAction action = A11yAction::Click;
    bool consumed = false;  // a key press a widget has used up (see InputFrame::consume_key)
    std::string composition{};  // of Preedit: the whole composition (UTF-8), empty when it ended

    // A press of `k`, not used up; with Repeats::Ignore, not a held key's repeat either.
    bool is_press(Key k, Repeats repeats = Repeats::Count) const {
        return kind == Kind::Key && key == k && pressed && !consumed && (repeats == Repeats::Count || !repeat);
    }

    static InputEvent key_event(Key k, bool pressed, Modifiers m = {}, bool repeat = false);
    static InputEvent text(char32_t c);
    static InputEvent moved(PtF p);
    static InputEvent button_event(PointerButton b, bool pressed, PtF p, Modifiers m = {}, uint8_t clicks = 1);
    static InputEvent gone();
    static InputEvent wheel(PtF delta, Modifiers m = {});
    static InputEvent focus(bool focused);
    static InputEvent a11y_action(Id target, A11yAction action);
    static InputEvent preedit(std::string text);
};

// The input of one pass of one viewport: its events in order and the state after them.
struct InputFrame {
    std::vector<InputEvent> events;
    Modifiers modifiers{};
    std::optional<PtF> pointer;  // none while the pointer is outside the viewport
    std::bitset<kPointerButtons> buttons_down;
    std::bitset<size_t(Key::Count)> keys_down;
    bool focused = false;
    PtF screen_size;              // inner size in points
    PtF screen_pos;               // inner top-left corner on the screen, in pixels
    bool on_screen = true;        // a frame drawn by the window's passes has been presented
    bool blended = true;          // see-through pixels show what lies below (WindowMetrics)
    float pixels_per_point = 1.0f;
    double time = 0;              // seconds on the context's clock
    float dt = 0;                 // seconds since the viewport's previous pass
    bool input_waiting = false;   // more of the window's input came in than this pass takes
    bool close_requested = false; // the window system asked to close the window (a pass without events)
    // Whether a widget had the keyboard when this pass's keys came: it showed the keyboard focus
    // (its ring drawn), a text field was being edited, or a popup (a menu, a list, a dialog) was
    // open. The keys that move, open, delete or copy what a window has selected are then that
    // widget's, and the window leaves them. Read as the previous pass left the keyboard, since
    // the toolkit acts on the keys (an Escape drops the focus) before any window looks.
    // An Escape on such a widget only drops the focus, and the layer uses the press up; a text
    // field being edited (which ends its edit on it) and a modal dialog (which answers it) leave
    // Escape to the window, and an open menu or list closes on it.
    bool focus_on_widget = false;

    // A press of `key` with exactly the modifiers `mods`, not used up.
    bool key_pressed(Key key, Modifiers mods = {}, Repeats repeats = Repeats::Count) const;
    // A press of `key` with any modifiers, not used up.
    bool key_pressed_any_mods(Key key, Repeats repeats = Repeats::Count) const;
    // Uses up this pass's presses of `key` with exactly `mods`, so that one press acts once:
    // later reads of the pass see none. Returns whether there was one.
    bool consume_key(Key key, Modifiers mods = {});
    bool key_down(Key key) const { return keys_down.test(size_t(key)); }
    bool button_down(PointerButton b) const { return buttons_down.test(size_t(b)); }
    // The number of clicks of the last press of `b` in this pass, 0 when it was not pressed.
    uint8_t clicks(PointerButton b) const;
    // Whether an accessibility request of `action` for widget `target` came in this pass.
    bool action_requested(Id target, A11yAction action) const;
    // The sum of the wheel events of this pass, in lines.
    PtF wheel() const;
};

// The events of one window, filled by the backend as they arrive and taken pass by pass.
class InputQueue {
public:
    InputQueue() { pending_.reserve(64); }

    void push(const InputEvent& e) { pending_.push_back(e); }
    // A close request of the window system, after the events pushed so far.
    void push_close() { closes_.push_back(pending_.size()); }
    // A pointer button change at time `now` (seconds); presses near the last one in time and
    // place count up as multi-clicks.
    void push_button(PointerButton b, bool pressed, PtF pos, Modifiers m, double now);

    bool empty() const { return pending_.empty() && closes_.empty(); }
    // The events waiting (a close request is none).
    std::size_t size() const { return pending_.size(); }
    // Where the first release of `b` still waiting for a pass happened, if one waits.
    std::optional<PtF> waiting_release(PointerButton b) const;

    // Moves the events that fit one pass into `frame.events` and updates the frame's state, or
    // hands over the close request that the events before it have gone ahead of
    // (frame.close_requested, no events). Returns true when events or close requests are left
    // for a following pass.
    bool take_pass(InputFrame& frame);

    // Two presses at most this far apart (seconds, points) make a double click.
    static constexpr double kMultiClickTime = 0.4;
    static constexpr float kMultiClickDistance = 6.0f;

private:
    std::vector<InputEvent> pending_;
    // Where the close requests waiting stand: each after that many of the pending events.
    std::vector<std::size_t> closes_;
    double last_press_time_ = -1;
    PtF last_press_pos_;
    PointerButton last_press_button_ = PointerButton::Primary;
    uint8_t last_clicks_ = 0;
};

// Writes the frame's state and events into ImGui's 1.86 input fields (keys map onto
// io.KeysDown through io.KeyMap, typed text, pointer, wheel, focus).
void feed_imgui(const InputFrame& frame, ImGuiIO& io);
// Sets io.KeyMap for our key numbering; once per ImGui context.
void install_key_map(ImGuiIO& io);

}  // namespace qm::gui
