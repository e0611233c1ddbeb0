// Passive key grabs on the root window of one X connection, and the keyboard facts the hooks
// need to read an event (which modifier bit is Super, Alt, Num Lock; the key's unshifted
// symbol). Internal to the key hooks; include after platform/x11/xlib.hpp.
#pragma once

#include <vector>

#include "core/base/result.hpp"
#include "platform/keys/keys.hpp"

namespace qm::snip {

struct Grab {
    unsigned keycode;
    unsigned modifiers;
};

class KeyGrabber {
public:
    explicit KeyGrabber(Display* dpy);
    ~KeyGrabber() = default;

    // Grabs every key in `grabs` under each Num Lock / Caps Lock combination; on an error (a
    // key another client holds) nothing stays grabbed. Error: "XGrabKey: {X error text}"; the X
    // error code goes to `error_code` when given (BadAccess: another client holds a key).
    Status grab(const std::vector<Grab>& grabs, int* error_code = nullptr);
    void ungrab_all();
    // Grabs made from now on leave the keyboard running (the hooks' grabs freeze it until they
    // decide whether to pass the key on).
    void set_keyboard_async() { keyboard_mode_ = GrabModeAsync; }

    // Every keycode whose unshifted symbol is `sym`.
    std::vector<unsigned> keycodes_for(KeySym sym) const;
    // Every keycode whose unshifted symbol is `sym`, else every one whose shifted symbol is
    // (the keypad digits are shifted symbols of the keypad keys).
    std::vector<unsigned> keycodes_for_any_level(KeySym sym) const;
    // The modifier bits a chord names, with the bits this keyboard uses for Alt and Super.
    unsigned x_modifiers(bool shift, bool control, bool alt, bool super) const;
    // The modifier bits of an event that take part in a chord (lock bits left out).
    unsigned chord_bits(unsigned state) const { return state & (ShiftMask | ControlMask | alt_mask_ | win_mask_); }
    KeySym base_keysym(unsigned keycode) const;
    LiveModifiers live(unsigned state) const;
    unsigned win_mask() const { return win_mask_; }
    unsigned alt_mask() const { return alt_mask_; }

private:
    Display* dpy_;
    Window root_;
    unsigned win_mask_ = Mod4Mask, alt_mask_ = Mod1Mask, num_mask_ = Mod2Mask;
    std::vector<Grab> grabbed_;
    int keyboard_mode_ = GrabModeSync;
};

}  // namespace qm::snip
