// The decisions of the key hooks: the chord machine and the PrintScreen machine. They see one
// key event at a time and keep only a few flags, so they are tested without any key source.
#include "platform/keys/keys.hpp"

namespace qm::snip {

namespace {

// Records a modifier key; false when `key` is no modifier.
bool record_modifier(ChordState& s, uint32_t key, bool down) {
    switch (key) {
        case vk::LWin: s.left_win = down; return true;
        case vk::RWin: s.right_win = down; return true;
        case vk::LShift: s.left_shift = down; return true;
        case vk::RShift: s.right_shift = down; return true;
        case vk::LControl: s.left_ctrl = down; return true;
        case vk::RControl: s.right_ctrl = down; return true;
        case vk::LMenu: s.left_alt = down; return true;
        case vk::RMenu: s.right_alt = down; return true;
        // The side-less codes count as the left key; their release clears both sides.
        case vk::Shift:
            s.left_shift = down;
            if (!down) s.right_shift = false;
            return true;
        case vk::Control:
            s.left_ctrl = down;
            if (!down) s.right_ctrl = false;
            return true;
        case vk::Menu:
            s.left_alt = down;
            if (!down) s.right_alt = false;
            return true;
        default: return false;
    }
}

void reconcile_pair(bool live, bool& left, bool& right) {
    if (live) {
        if (!left && !right) left = true;
    } else {
        left = right = false;
    }
}

}  // namespace

void reconcile_modifiers(ChordState& s, const LiveModifiers& live) {
    reconcile_pair(live.win, s.left_win, s.right_win);
    reconcile_pair(live.shift, s.left_shift, s.right_shift);
    reconcile_pair(live.ctrl, s.left_ctrl, s.right_ctrl);
    reconcile_pair(live.alt, s.left_alt, s.right_alt);
}

ChordDecision chord_step(ChordState& s, const KeyEvent& e) {
    ChordDecision d;
    if (record_modifier(s, e.vk, e.down)) return d;
    int i;
    if (e.vk == vk::S)
        i = 0;
    else if (e.vk == vk::R)
        i = 1;
    else
        return d;

    if (!e.down) {
        d.swallow = s.active[i];
        s.active[i] = false;
        return d;
    }
    if (s.active[i]) {
        const uint32_t since = e.time - s.last_down[i];  // wraps like the event clock
        if (since <= kChordRepeatMs) {
            s.last_down[i] = e.time;
            d.swallow = true;
            return d;
        }
        s.active[i] = false;
    }
    const bool ctrl_or_alt = s.left_ctrl || s.right_ctrl || s.left_alt || s.right_alt;
    const bool win = s.left_win || s.right_win;
    const bool shift = s.left_shift || s.right_shift;
    if (!s.paused && !ctrl_or_alt && win && shift) {
        s.active[i] = true;
        s.last_down[i] = e.time;
        d.swallow = true;
        d.inject = true;
        d.chord = static_cast<SnipChord>(i);
    }
    return d;
}

PrintScreenDecision printscreen_step(PrintScreenState& s, bool down, const LiveModifiers& live, uint8_t mask,
                                     bool paused) {
    PrintScreenDecision d;
    if (!down) {
        d.swallow = s.held;
        s.held = false;
        return d;
    }
    if (s.held) {
        d.swallow = true;  // auto-repeat of a taken press
        return d;
    }
    if (live.win || paused) return d;
    const uint8_t index = uint8_t((live.shift ? kModShift : 0) | (live.ctrl ? kModCtrl : 0) | (live.alt ? kModAlt : 0));
    if (mask & (1u << index)) {
        s.held = true;
        d.swallow = true;
        d.index = index;
    }
    return d;
}

}  // namespace qm::snip
