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
    // key another client holds) nothing stays grabbed. Error: "XGrabKey: {X error text}".
    Status grab(const std::vector<Grab>& grabs);
    void ungrab_all();

    // Every keycode whose unshifted symbol is `sym`.
    std::vector<unsigned> keycodes_for(KeySym sym) const;
    KeySym base_keysym(unsigned keycode) const;
    LiveModifiers live(unsigned state) const;
    unsigned win_mask() const { return win_mask_; }
    unsigned alt_mask() const { return alt_mask_; }

private:
    Display* dpy_;
    Window root_;
    unsigned win_mask_ = Mod4Mask, alt_mask_ = Mod1Mask, num_mask_ = Mod2Mask;
    std::vector<Grab> grabbed_;
};

}  // namespace qm::snip
