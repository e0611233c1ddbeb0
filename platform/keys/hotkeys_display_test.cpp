// The hotkey manager on a real X server: chords typed with xdotool arrive as one press and one
// release, whatever the lock keys; a chord another client holds is refused as held, and a key
// with no key code as a plain failure.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "platform/keys/hotkeys.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::keys {
namespace {
using namespace std::chrono_literals;

void xdotool(std::vector<std::string> args) { ASSERT_EQ(testing::xdotool(std::move(args)), 0); }

// "P7" for a press of id 7, "R7" for its release; stops after a quiet 300 ms.
std::vector<std::string> drain(Receiver<HotkeyEvent>& rx) {
    std::vector<std::string> out;
    HotkeyEvent e;
    while (rx.recv_timeout(e, 300ms) == RecvStatus::Value)
        out.push_back((e.state == KeyState::Pressed ? "P" : "R") + std::to_string(e.id));
    return out;
}

class HotkeysDisplay : public ::testing::Test {
protected:
    testing::Xvfb xvfb{320, 240};
};

TEST_F(HotkeysDisplay, ChordGivesOnePressAndOneReleaseAlsoWithLocksOn) {
    auto [tx, rx] = channel<HotkeyEvent>();
    auto m = create_hotkey_manager(tx);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    EXPECT_FALSE((*m)->register_hotkey({kModControl, "PrintScreen", 7}));
    EXPECT_FALSE((*m)->register_hotkey({kModControl | kModAlt, "KeyS", 9}));
    xdotool({"key", "ctrl+Print"});
    xdotool({"key", "Print"});  // not registered without Control
    xdotool({"key", "ctrl+alt+s"});
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"P7", "R7", "P9", "R9"}));

    xdotool({"key", "Num_Lock"});
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+Print"});
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+Print"});
    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"P7", "R7", "P7", "R7"}));
}

TEST_F(HotkeysDisplay, HeldChordPressesOnceAndReleasesWhenItsKeyGoesUp) {
    auto [tx, rx] = channel<HotkeyEvent>();
    auto m = create_hotkey_manager(tx);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    ASSERT_FALSE((*m)->register_hotkey({kModControl, "PrintScreen", 7}));
    xdotool({"keydown", "ctrl+Print"});
    xdotool({"keydown", "Print"});  // what a key repeat looks like with detectable repeat
    xdotool({"keydown", "Print"});
    xdotool({"keyup", "ctrl"});  // the modifier goes up first
    xdotool({"keyup", "Print"});
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"P7", "R7"}));
}

TEST_F(HotkeysDisplay, RefusalsTellHeldChordsFromKeysThatCannotBeGrabbed) {
    auto [tx, rx] = channel<HotkeyEvent>();
    auto first = create_hotkey_manager(tx);
    auto second = create_hotkey_manager(tx);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_FALSE((*first)->register_hotkey({kModControl, "PrintScreen", 7}));

    auto held = (*second)->register_hotkey({kModControl, "PrintScreen", 7});
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->held_by_other) << held->text;
    auto twice = (*first)->register_hotkey({kModControl, "PrintScreen", 8});
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->held_by_other) << "the same chord under a second id of one manager";

    for (const char* key : {"F30", "Copy", "ShiftLeft", "NoSuchKey"}) {
        auto r = (*second)->register_hotkey({kModControl, key, 3});
        ASSERT_TRUE(r) << key;
        EXPECT_FALSE(r->held_by_other) << key << ": " << r->text;
    }

    // Once the first lets go, the second gets the chord; a refused chord left nothing grabbed.
    ASSERT_TRUE((*first)->unregister_hotkey(7).ok());
    EXPECT_FALSE((*first)->unregister_hotkey(7).ok());
    EXPECT_FALSE((*second)->register_hotkey({kModControl, "PrintScreen", 7}));
    xdotool({"key", "ctrl+Print"});
    EXPECT_EQ(drain(rx), (std::vector<std::string>{"P7", "R7"}));
    second->reset();
    first->reset();
    Display* other = x11::open_unowned_display();
    const int code = XKeysymToKeycode(other, XStringToKeysym("Print"));
    {
        x11::ErrorTrap trap(other);
        XGrabKey(other, code, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        EXPECT_EQ(trap.sync_error(), 0) << "dropped managers leave no grab behind";
    }
    x11::close_display(other);
}

TEST(HotkeysNoDisplay, TheManagerCannotBeMadeWithoutAServer) {
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    auto m = create_hotkey_manager(channel<HotkeyEvent>().first);
    if (old) setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().to_string().find("cannot open display"), std::string::npos) << m.error().to_string();
}

}  // namespace
}  // namespace qm::keys
