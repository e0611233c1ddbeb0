// Pointer and keyboard input for the rest of the program: the recording input hook that reports
// every mouse button and key press and release (with the name to show for the key) while a
// recording shows input, the wheel turned at a screen point for the scrolling capture, and the
// pointer position. The hook only observes; nothing is taken from other programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::input {

enum class MouseButton : uint8_t { Left = 0, Right = 1, Middle = 2 };

struct MouseDown {
    int32_t x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    bool operator==(const MouseDown&) const = default;
};
struct MouseUp {
    int32_t x = 0, y = 0;
    MouseButton button = MouseButton::Left;
    bool operator==(const MouseUp&) const = default;
};
struct KeyDown {
    std::string name;  // from key_name
    uint32_t vk = 0;   // the Windows-style virtual-key code
    bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
    uint32_t vk = 0;
    bool operator==(const KeyUp&) const = default;
};
using InputEvent = std::variant<MouseDown, MouseUp, KeyDown, KeyUp>;

// An event with the monotonic time at which the hook handled it.
using TimedInputEvent = std::pair<InputEvent, std::chrono::steady_clock::time_point>;

// The running hook; dropping it stops the thread and waits for it to end.
class InputHook {
public:
    InputHook() = default;
    InputHook(int wake_fd, std::thread thread) : wake_fd_(wake_fd), thread_(std::move(thread)) {}
    InputHook(InputHook&& o) noexcept : wake_fd_(std::exchange(o.wake_fd_, -1)), thread_(std::move(o.thread_)) {}
    InputHook& operator=(InputHook&& o) noexcept;
    ~InputHook();

private:
    void stop();
    int wake_fd_ = -1;
    std::thread thread_;
};

// Starts thread "quillmark-input-hook", which sends every observed event on `events`.
Result<InputHook> spawn_input_hook(Sender<TimedInputEvent> events);

// The name shown for a key: fixed names for the common keys (punctuation as on a US keyboard
// whatever the layout), the digit or capital letter, "Num 5", "F12"; else the layout's own
// name of the key (X keycode `scan`); else "VK" and two or more hex digits.
std::string key_name(uint32_t vk, uint32_t scan, bool extended);
// The same with the layout's name given (empty when the layout has none).
std::string key_name_with(uint32_t vk, std::string_view layout_name);

// The virtual-key code of an X key symbol (its unshifted symbol; a keypad digit when Num Lock
// is on), 0 when it has none.
uint32_t vk_from_keysym(uint64_t keysym, uint64_t shifted_keysym, bool num_lock);

// Turns the wheel |notches| notches at (x, y) and puts the pointer back; positive turns it
// away from the user (towards the top of a document).
void scroll_at(int32_t x, int32_t y, int32_t notches);

// One key of the global keyboard state, read by windows that never have the focus. `down` is true
// while the key is down and also when it was pressed since the previous look, however briefly;
// a key let go and pressed again between two looks reads up at the first and down at the next.
// Without a display the key is never down. One thread only.
class GlobalKey {
public:
    explicit GlobalKey(uint64_t keysym);
    static GlobalKey escape();
    static GlobalKey print_screen();
    static GlobalKey super_left();
    static GlobalKey super_right();
    ~GlobalKey();
    GlobalKey(GlobalKey&&) noexcept;
    GlobalKey& operator=(GlobalKey&&) noexcept;
    bool down();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The pointer position in screen pixels; (0, 0) when it cannot be read.
std::pair<int32_t, int32_t> cursor_pos();

}  // namespace qm::input
