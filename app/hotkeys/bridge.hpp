// The bridge threads: each waits on one event source that works outside the GUI frame (the
// hotkey manager, the tray, the IPC listener, the Snipping Tool hook), sends
// what the shell needs on a channel the shell polls each frame, and wakes the GUI loop so that
// the next frame runs at once. A bridge keeps no state, never reorders, merges or repeats
// items, logs nothing of its own, and ends when either channel closes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/wake/wake.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "platform/keys/hotkeys.hpp"
#include "platform/keys/keys.hpp"

namespace qm::hotkeys {

// The loop every bridge runs: wait for the next item; `decide` says what, if anything, is sent
// for it; send it and call `wake_fn`. Ends when the input closes or the output's receiver is gone.
template <class In, class Out, class Decide>
void bridge_loop(Receiver<In> input, Sender<Out> output, Decide decide, const std::function<void()>& wake_fn) {
    In item{};
    while (input.recv(item) == RecvStatus::Value) {
        std::optional<Out> message = decide(std::move(item));
        if (!message) continue;
        if (!output.send(std::move(*message))) return;
        wake_fn();
    }
}

inline void wake_gui() { wake(); }

// "hotkey-bridge": each pressed event sends its id; releases send nothing.
void hotkey_bridge(Receiver<keys::HotkeyEvent> events, Sender<std::uint32_t> to_shell,
                   const std::function<void()>& wake_fn = wake_gui);
// "snip-bridge": every chord, unchanged.
void snip_bridge(Receiver<snip::SnipChord> from_hook, Sender<snip::SnipChord> to_shell,
                 const std::function<void()>& wake_fn = wake_gui);

// Starts a detached named thread (a bridge); error: the system's reason.
Status spawn_detached(std::string name, std::function<void()> body);

// Starts "hotkey-bridge" on the hotkey facility's event channel, once per process (later calls
// change nothing), and parks the receiver of the hotkey channel for the UI start.
void start_hotkey_bridge();
// Takes the parked receiver; when it was taken already (or no bridge was started) a receiver
// that never yields an id.
Receiver<std::uint32_t> take_hotkey_receiver();

}  // namespace qm::hotkeys
