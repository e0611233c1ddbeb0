// Passive key grabs and modifier facts of one X connection.
#include "platform/x11/xlib.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "platform/keys/key_grabs.hpp"
#include "platform/x11/x11.hpp"

namespace qm::snip {

namespace {

// The modifier bit that holds one of `syms`, or `fallback` when none does.
unsigned modifier_mask(Display* dpy, std::initializer_list<KeySym> syms, unsigned fallback) {
    // The map has eight rows of max_keypermod key codes, one row per modifier bit, with 0 for an
    // unused slot. A wanted key in row 6 gives 1 << 6 = 64, which is Mod4Mask. The lowest row
    // holding a wanted symbol wins.
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return fallback;
    unsigned found = 0;
    for (int mod = 0; mod < 8 && !found; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (!code) continue;
            const KeySym sym = XkbKeycodeToKeysym(dpy, code, 0, 0);
            for (KeySym want : syms)
                if (sym == want) found = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return found ? found : fallback;
}

}  // namespace

// The three masks are read once, and copies of the grabber carry them along.
KeyGrabber::KeyGrabber(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    win_mask_ = modifier_mask(dpy, {XK_Super_L, XK_Super_R}, Mod4Mask);
    alt_mask_ = modifier_mask(dpy, {XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
    num_mask_ = modifier_mask(dpy, {XK_Num_Lock}, Mod2Mask);
}

Status KeyGrabber::grab(const std::vector<Grab>& grabs, int* error_code) {
    // A passive grab matches the modifier state exactly, so each lock state needs a grab of its
    // own. Control (4) with Num Lock on bit 16 is grabbed as 4, 6, 20 and 22.
    const unsigned locks[] = {0, LockMask, num_mask_, LockMask | num_mask_};
    x11::ErrorTrap trap(dpy_);
    for (const Grab& g : grabs)
        for (unsigned lock : locks) {
            XGrabKey(dpy_, int(g.keycode), g.modifiers | lock, root_, False, GrabModeAsync, keyboard_mode_);
            // Errors arrive only at the sync below, so each grab is listed before its outcome is
            // known. On an error the whole list is released, including grabs from earlier calls on
            // this object; ungrabbing a combination that was not obtained does nothing.
            grabbed_.push_back({g.keycode, g.modifiers | lock});
        }
    if (int code = trap.sync_error()) {
        if (error_code) *error_code = code;
        const std::string text = x11::error_text(dpy_, code);
        ungrab_all();
        return Error("XGrabKey: " + text);
    }
    return ok();
}

void KeyGrabber::ungrab_all() {
    x11::ErrorTrap trap(dpy_);
    for (const Grab& g : grabbed_) XUngrabKey(dpy_, int(g.keycode), g.modifiers, root_);
    grabbed_.clear();
    trap.sync_error();
}

std::vector<unsigned> KeyGrabber::keycodes_for(KeySym sym) const {
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    std::vector<unsigned> out;
    for (int code = lo; code <= hi; ++code)
        if (XkbKeycodeToKeysym(dpy_, KeyCode(code), 0, 0) == sym) out.push_back(unsigned(code));
    return out;
}

std::vector<unsigned> KeyGrabber::keycodes_for_any_level(KeySym sym) const {
    std::vector<unsigned> out = keycodes_for(sym);
    // The shifted level is only a fallback. XK_KP_1 usually sits above XK_KP_End on its key, so
    // the first search finds nothing and the second finds the keypad key. Shift is not added to
    // the chord for it.
    if (!out.empty()) return out;
    int lo = 0, hi = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    for (int code = lo; code <= hi; ++code)
        if (XkbKeycodeToKeysym(dpy_, KeyCode(code), 0, 1) == sym) out.push_back(unsigned(code));
    return out;
}

unsigned KeyGrabber::x_modifiers(bool shift, bool control, bool alt, bool super) const {
    return (shift ? ShiftMask : 0) | (control ? ControlMask : 0) | (alt ? alt_mask_ : 0) | (super ? win_mask_ : 0);
}

// Reads group 0, level 0, the same place keycodes_for() searches, so the two agree on a key's
// symbol.
KeySym KeyGrabber::base_keysym(unsigned keycode) const { return XkbKeycodeToKeysym(dpy_, KeyCode(keycode), 0, 0); }

LiveModifiers KeyGrabber::live(unsigned state) const {
    return {(state & win_mask_) != 0, (state & ShiftMask) != 0, (state & ControlMask) != 0, (state & alt_mask_) != 0};
}

}  // namespace qm::snip
