// System-wide hotkeys: chords registered with the desktop under an id of the owner's choice,
// reported on one event channel as they are pressed and released.
//
// The X11 manager keeps an X connection and a thread ("quillmark-hotkeys") of its own, which
// owns the key grabs; registration requests from the owner's thread are served there and
// answered before the call returns. A held chord is reported once (no key repeat), and its
// release when its key goes up, whatever modifiers went up first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::keys {

// Modifier bits of a hotkey; the same bits as a parsed chord.
inline constexpr uint32_t kModAlt = 1, kModControl = 8, kModSuper = 64, kModShift = 512;

struct Hotkey {
    uint32_t modifiers = 0;  // kMod* bits
    std::string key;         // key name: "PrintScreen", "KeyS", "F5"
    uint32_t id = 0;         // reported with every event of this hotkey
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The hotkey as logs show it: "Control+Alt+KeyS (id 589843)".
std::string hotkey_text(const Hotkey& hotkey);

enum class KeyState : uint8_t { Pressed, Released };

struct HotkeyEvent {
    uint32_t id = 0;
    KeyState state = KeyState::Pressed;
    friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

// Why a hotkey was not registered. `held_by_other`: another client (or another hotkey of this
// manager) already holds the chord; otherwise the key cannot be grabbed at all (no symbol, no
// key code on this keyboard) or the server failed.
struct Refusal {
    bool held_by_other = false;
    std::string text;
};

class HotkeyManager {
public:
    virtual ~HotkeyManager() = default;
    // None when the hotkey is registered. A chord is registered whole or not at all.
    virtual std::optional<Refusal> register_hotkey(const Hotkey& hotkey) = 0;
    // Error when no hotkey is registered under `id` or the server failed.
    virtual Status unregister_hotkey(uint32_t id) = 0;
};

// The process-wide event channel of the hotkey facility: every manager made by
// `create_hotkey_manager` without a sender of its own reports there. Its one reader takes the
// receiver; a later call gets a receiver that never yields an event.
Sender<HotkeyEvent> hotkey_event_sender();
Receiver<HotkeyEvent> take_hotkey_events();

// Starts the X11 manager (thread "quillmark-hotkeys"). Error: "cannot open display {}" without an
// X server, "hotkey thread did not start: {}".
Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager();
Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager(Sender<HotkeyEvent> events);

// The X key symbol of a key name, none for the keys that have no key to grab here (the
// modifier keys themselves, F25 to F35, the language, memory and system keys).
std::optional<unsigned long> key_symbol(std::string_view key_name);

}  // namespace qm::keys
