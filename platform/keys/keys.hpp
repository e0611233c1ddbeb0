// Keys taken from the desktop while their integrations are on: the chords Super+Shift+S and
// Super+Shift+R (`SnipHook`) and PrintScreen with chosen modifier sets (`PrintScreenHook`). A
// press that a hook takes reaches no other program; one event goes to the owner over its
// channel instead. Dropping a handle hands the keys back.
//
// The decisions themselves are plain state machines (`chord_step`, `printscreen_step`) fed by
// the X11 layer with Windows-style virtual-key codes and millisecond event times.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::snip {

// 0 = Super+Shift+S, 1 = Super+Shift+R.
enum class SnipChord : uint8_t { WinShiftS = 0, WinShiftR = 1 };

// Bits of a PrintScreen modifier-set index; the mask has bit i set when set i is taken.
inline constexpr uint8_t kModShift = 1, kModCtrl = 2, kModAlt = 4;
// Region = PrintScreen, window = Alt+PrintScreen, fullscreen = Ctrl+PrintScreen.
inline constexpr uint8_t kDefaultPrintScreenMask = (1u << 0) | (1u << kModAlt) | (1u << kModCtrl);

// Virtual-key codes the machines look at.
namespace vk {
inline constexpr uint32_t Shift = 0x10, Control = 0x11, Menu = 0x12, Snapshot = 0x2C, R = 0x52, S = 0x53,
                          LWin = 0x5B, RWin = 0x5C, LShift = 0xA0, RShift = 0xA1, LControl = 0xA2,
                          RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5;
}

// A press of S or R that is held longer than this without a release is judged afresh.
inline constexpr uint32_t kChordRepeatMs = 1100;

struct ChordState {
    std::array<uint32_t, 2> last_down{};  // event times of the taken presses (0 = S, 1 = R)
    std::array<bool, 2> active{};         // a taken press whose release has not been seen
    bool left_win = false, right_win = false, left_shift = false, right_shift = false;
    bool left_ctrl = false, right_ctrl = false, left_alt = false, right_alt = false;
    bool paused = false;
};

struct ChordDecision {
    bool swallow = false;
    // Windows needs a dummy key injected between the taken S/R and the Super release so that
    // its start menu stays shut; X has no such start menu, so the X11 layer never injects.
    bool inject = false;
    std::optional<SnipChord> chord;
};

struct KeyEvent {
    uint32_t vk = 0;
    uint32_t time = 0;  // milliseconds, wrapping
    bool down = false;
};

// The chord machine: records modifier keys, takes a fresh S or R press with Super and Shift
// (no Ctrl, no Alt, not paused), eats its auto-repeats and its release.
ChordDecision chord_step(ChordState& state, const KeyEvent& event);

// Modifier keys as the keyboard reports them at the moment of a key event.
struct LiveModifiers {
    bool win = false, shift = false, ctrl = false, alt = false;
};

// Corrects the recorded modifier flags from the live keyboard before an S or R key-down: a
// modifier that is down but unrecorded counts as its left key; one that is up clears both sides.
void reconcile_modifiers(ChordState& state, const LiveModifiers& live);

// The PrintScreen machine's per-hook state: whether the current press was taken.
struct PrintScreenState {
    bool held = false;
};

struct PrintScreenDecision {
    bool swallow = false;
    std::optional<uint8_t> index;  // the modifier-set index to send to the owner
};

// One PrintScreen key event with the live modifiers, the mask and the paused flag.
PrintScreenDecision printscreen_step(PrintScreenState& state, bool down, const LiveModifiers& live, uint8_t mask,
                                     bool paused);

// The shared bytes of a hook, written by the owner and read at each key event.
struct HookShared {
    HookShared();
    ~HookShared();
    HookShared(const HookShared&) = delete;
    HookShared& operator=(const HookShared&) = delete;
    std::atomic<bool> paused{false};
    std::atomic<uint8_t> mask{0};
    int wake_fd = -1;  // tells the hook thread to look at the bytes again, or to quit
    std::atomic<bool> quit{false};
};

// The owner's handle of one hook thread. Dropping it stops the thread, which ungrabs its keys.
class HookHandle {
public:
    HookHandle() = default;
    HookHandle(std::shared_ptr<HookShared> shared, std::thread thread, const char* quit_warning);
    HookHandle(HookHandle&&) noexcept = default;
    HookHandle& operator=(HookHandle&&) noexcept;
    ~HookHandle();

    void set_paused(bool paused);

protected:
    void wake() const;
    std::shared_ptr<HookShared> shared_;

private:
    void stop();
    std::thread thread_;
    const char* quit_warning_ = "";
};

class SnipHook : public HookHandle {
public:
    using HookHandle::HookHandle;
};

class PrintScreenHook : public HookHandle {
public:
    using HookHandle::HookHandle;
    // A new mask applies from the next PrintScreen press; a press already held stays held.
    void set_mask(uint8_t mask);
};

// Starts thread "quillmark-snip-hook", which takes Super+Shift+S and Super+Shift+R.
Result<SnipHook> spawn_snip_hook(Sender<SnipChord> events);
// Starts thread "quillmark-prtsc-hook", which takes PrintScreen with the modifier sets of `mask`.
Result<PrintScreenHook> spawn_printscreen_hook(Sender<uint8_t> events, uint8_t mask);

}  // namespace qm::snip
