// The input queue of a window, its split into passes and its feeding into ImGui.
#include "app/gui/input.hpp"

#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace qm::gui {

InputEvent InputEvent::key_event(Key k, bool pressed, Modifiers m, bool repeat) {
    return {.kind = Kind::Key, .key = k, .pressed = pressed, .repeat = repeat, .modifiers = m};
}

InputEvent InputEvent::text(char32_t c) { return {.kind = Kind::Text, .ch = c}; }

InputEvent InputEvent::moved(PtF p) { return {.kind = Kind::PointerMoved, .pos = p}; }

InputEvent InputEvent::button_event(PointerButton b, bool pressed, PtF p, Modifiers m, uint8_t clicks) {
    return {.kind = Kind::PointerButton, .button = b, .pressed = pressed, .clicks = clicks, .modifiers = m, .pos = p};
}

InputEvent InputEvent::gone() { return {.kind = Kind::PointerGone}; }

InputEvent InputEvent::wheel(PtF delta, Modifiers m) { return {.kind = Kind::Wheel, .modifiers = m, .delta = delta}; }

InputEvent InputEvent::focus(bool focused) { return {.kind = Kind::Focus, .focused = focused}; }

InputEvent InputEvent::a11y_action(Id target, A11yAction action) {
    return {.kind = Kind::Action, .target = target, .action = action};
}

InputEvent InputEvent::preedit(std::string text) { return {.kind = Kind::Preedit, .composition = std::move(text)}; }

bool InputFrame::action_requested(Id target, A11yAction action) const {
    for (const auto& e : events)
        if (e.kind == InputEvent::Kind::Action && e.target == target && e.action == action) return true;
    return false;
}

bool InputFrame::key_pressed(Key key, Modifiers mods, Repeats repeats) const {
    for (const auto& e : events)
        if (e.is_press(key, repeats) && e.modifiers == mods) return true;
    return false;
}

bool InputFrame::key_pressed_any_mods(Key key, Repeats repeats) const {
    for (const auto& e : events)
        if (e.is_press(key, repeats)) return true;
    return false;
}

bool InputFrame::consume_key(Key key, Modifiers mods) {
    bool any = false;
    for (auto& e : events)
        if (e.is_press(key) && e.modifiers == mods) {
            e.consumed = true;
            any = true;
        }
    return any;
}

uint8_t InputFrame::clicks(PointerButton b) const {
    uint8_t n = 0;
    for (const auto& e : events)
        if (e.kind == InputEvent::Kind::PointerButton && e.button == b && e.pressed) n = e.clicks;
    return n;
}

PtF InputFrame::wheel() const {
    PtF sum;
    for (const auto& e : events)
        if (e.kind == InputEvent::Kind::Wheel) {
            sum.x += e.delta.x;
            sum.y += e.delta.y;
        }
    return sum;
}

void InputQueue::push_button(PointerButton b, bool pressed, PtF pos, Modifiers m, double now) {
    uint8_t clicks = 1;
    if (pressed) {
        const bool near = std::fabs(pos.x - last_press_pos_.x) <= kMultiClickDistance &&
                          std::fabs(pos.y - last_press_pos_.y) <= kMultiClickDistance;
        if (last_press_time_ >= 0 && b == last_press_button_ && now - last_press_time_ <= kMultiClickTime && near &&
            last_clicks_ < 255)
            clicks = uint8_t(last_clicks_ + 1);
        last_press_time_ = now;
        last_press_pos_ = pos;
        last_press_button_ = b;
        last_clicks_ = clicks;
    } else if (b == last_press_button_) {
        clicks = last_clicks_;
    }
    push(InputEvent::button_event(b, pressed, pos, m, clicks));
}

std::optional<PtF> InputQueue::waiting_release(PointerButton b) const {
    for (const InputEvent& e : pending_)
        if (e.kind == InputEvent::Kind::PointerButton && e.button == b && !e.pressed) return e.pos;
    return std::nullopt;
}

bool InputQueue::take_pass(InputFrame& frame) {
    frame.events.clear();
    frame.close_requested = false;
    // A close request comes in a pass of its own, once the events before it have had theirs: a
    // window that answers it first in its pass (a prompt that takes the keys, an editor that
    // closes without one while nothing is unsaved) has acted on all of them, and none after it.
    if (!closes_.empty() && closes_.front() == 0) {
        frame.close_requested = true;
        // Requests that came together are one.
        while (!closes_.empty() && closes_.front() == 0) closes_.erase(closes_.begin());
        return !empty();
    }
    std::bitset<kPointerButtons> buttons_changed;
    std::bitset<size_t(Key::Count)> keys_changed;
    bool moved_held = false;
    bool focus_moved = false;
    bool key_pressed = false;
    std::size_t n = 0;
    for (; n < pending_.size(); ++n) {
        if (!closes_.empty() && closes_.front() == n) break;
        const InputEvent& e = pending_[n];
        bool stop = false;
        switch (e.kind) {
            case InputEvent::Kind::Key: {
                // A key after a button change waits for the next pass: the window acts on the
                // button first (a release ending a drag, then Enter confirming what it drew).
                if (buttons_changed.any()) {
                    stop = true;
                    break;
                }
                // A key pressed after Tab or Escape waits too: those move or drop the keyboard
                // focus, and the keys after them belong to where the focus went.
                if (focus_moved && e.pressed) {
                    stop = true;
                    break;
                }
                // So does a key pressed after another key's press (a modifier key's aside): the
                // windows read a pass's presses as a set, which keeps neither their order nor
                // their count (I pressed before Right was let go: the in point set where the
                // step ended, or the step lost).
                const bool modifier = e.key == Key::ShiftKey || e.key == Key::ControlKey || e.key == Key::AltKey ||
                                      e.key == Key::SuperKey;
                if (e.pressed && !modifier) {
                    if (key_pressed) {
                        stop = true;
                        break;
                    }
                    key_pressed = true;
                }
                if (e.key != Key::Unknown) {
                    if (keys_changed.test(size_t(e.key))) {
                        stop = true;
                        break;
                    }
                    keys_changed.set(size_t(e.key));
                    frame.keys_down.set(size_t(e.key), e.pressed);
                }
                if (e.pressed && (e.key == Key::Tab || e.key == Key::Escape)) focus_moved = true;
                frame.modifiers = e.modifiers;
                break;
            }
            case InputEvent::Kind::PointerButton:
                // A release after the pointer moved with the button held waits: the pass sees
                // the pointer at its last place with the button still down (a drag's end). A
                // button after a key waits too: the widget that a key activated holds the
                // pointer until the pass that sees the key's release is over, and would take
                // the press from the widget it is on (Enter on a handle, then a click beside it).
                if (buttons_changed.test(size_t(e.button)) || (!e.pressed && moved_held) || keys_changed.any()) {
                    stop = true;
                    break;
                }
                buttons_changed.set(size_t(e.button));
                frame.buttons_down.set(size_t(e.button), e.pressed);
                frame.pointer = e.pos;
                frame.modifiers = e.modifiers;
                break;
            case InputEvent::Kind::PointerMoved:
                // A move after a button change in this pass would place the press or release
                // at the wrong point: it waits for the next pass.
                if (buttons_changed.any()) {
                    stop = true;
                    break;
                }
                frame.pointer = e.pos;
                if (frame.buttons_down.any()) moved_held = true;
                break;
            case InputEvent::Kind::PointerGone:
                if (buttons_changed.any()) {
                    stop = true;
                    break;
                }
                // While a button is held the window keeps getting the pointer's moves beyond
                // its edges: the pointer stays known.
                if (frame.buttons_down.none()) frame.pointer.reset();
                break;
            case InputEvent::Kind::Wheel:
                frame.modifiers = e.modifiers;
                break;
            case InputEvent::Kind::Focus:
                frame.focused = e.focused;
                if (!e.focused) {
                    // Keys and buttons held while focus went elsewhere are released for this
                    // window: it will not see their releases.
                    frame.keys_down.reset();
                    frame.modifiers = {};
                }
                break;
            case InputEvent::Kind::Text:
            case InputEvent::Kind::Action:
            case InputEvent::Kind::Preedit:
                break;
        }
        if (stop) break;
        frame.events.push_back(e);
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
    for (std::size_t& at : closes_) at -= n;
    return !empty();
}

void install_key_map(ImGuiIO& io) {
    struct Pair {
        ImGuiKey imgui;
        Key ours;
    };
    static constexpr Pair kMap[] = {
        {ImGuiKey_Tab, Key::Tab},           {ImGuiKey_LeftArrow, Key::ArrowLeft}, {ImGuiKey_RightArrow, Key::ArrowRight},
        {ImGuiKey_UpArrow, Key::ArrowUp},   {ImGuiKey_DownArrow, Key::ArrowDown}, {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},           {ImGuiKey_End, Key::End},
        {ImGuiKey_Insert, Key::Insert},     {ImGuiKey_Delete, Key::Delete},       {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Space, Key::Space},       {ImGuiKey_Enter, Key::Enter},         {ImGuiKey_Escape, Key::Escape},
        {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A},                 {ImGuiKey_C, Key::C},
        {ImGuiKey_V, Key::V},               {ImGuiKey_X, Key::X},                 {ImGuiKey_Y, Key::Y},
        {ImGuiKey_Z, Key::Z},
    };
    static_assert(size_t(Key::Count) <= 512, "ImGui 1.86 keeps 512 key slots");
    for (const auto& p : kMap) io.KeyMap[p.imgui] = int(p.ours);
}

void feed_imgui(const InputFrame& frame, ImGuiIO& io) {
    // ImGui asserts on a size below zero or not a number (a window that went away may report
    // anything): such a size draws nothing instead.
    const auto size = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    io.DisplaySize = ImVec2(size(frame.screen_size.x), size(frame.screen_size.y));
    io.DisplayFramebufferScale = ImVec2(frame.pixels_per_point, frame.pixels_per_point);
    io.DeltaTime = frame.dt > 1e-4f ? frame.dt : 1e-4f;
    for (const auto& e : frame.events) {
        switch (e.kind) {
            case InputEvent::Kind::Text:
                io.AddInputCharacter(static_cast<unsigned>(e.ch));
                break;
            case InputEvent::Kind::Wheel:
                io.MouseWheel += e.delta.y;
                io.MouseWheelH += e.delta.x;
                break;
            case InputEvent::Kind::Focus:
                io.AddFocusEvent(e.focused);
                break;
            default:
                break;
        }
    }
    io.MousePos = frame.pointer ? ImVec2(frame.pointer->x, frame.pointer->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < kPointerButtons; ++i) io.MouseDown[i] = frame.buttons_down.test(size_t(i));
    for (size_t i = 0; i < size_t(Key::Count); ++i) io.KeysDown[i] = frame.keys_down.test(i);
    // Enter activates the focused widget as Space does (ImGui 1.86 reads Enter only as the start
    // of a text edit): a button, a choice box, a menu or list row. A text field being edited
    // still reads Enter itself.
    if (frame.keys_down.test(size_t(Key::Enter))) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    io.KeyCtrl = frame.modifiers.ctrl;
    io.KeyShift = frame.modifiers.shift;
    io.KeyAlt = frame.modifiers.alt;
    io.KeySuper = frame.modifiers.super_;
}

}  // namespace qm::gui
