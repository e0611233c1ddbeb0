// The hotkey and Snipping Tool bridges, and the one start of the hotkey bridge.
#include "app/hotkeys/bridge.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"

namespace qm::hotkeys {

namespace {

template <class T>
std::optional<T> unchanged(T item) {
    return item;
}

struct Slot {
    std::mutex mu;
    std::optional<Receiver<std::uint32_t>> rx;
    bool started = false;
};

Slot& slot() {
    static Slot* s = new Slot();
    return *s;
}

Receiver<std::uint32_t> closed_receiver() {
    auto [tx, rx] = channel<std::uint32_t>();
    return std::move(rx);
}

}  // namespace

void hotkey_bridge(Receiver<keys::HotkeyEvent> events, Sender<std::uint32_t> to_shell,
                   const std::function<void()>& wake_fn) {
    bridge_loop(
        std::move(events), std::move(to_shell),
        [](keys::HotkeyEvent e) -> std::optional<std::uint32_t> {
            if (e.state != keys::KeyState::Pressed) return std::nullopt;
            return e.id;
        },
        wake_fn);
}

void snip_bridge(Receiver<snip::SnipChord> from_hook, Sender<snip::SnipChord> to_shell,
                 const std::function<void()>& wake_fn) {
    bridge_loop(std::move(from_hook), std::move(to_shell), unchanged<snip::SnipChord>, wake_fn);
}

Status spawn_detached(std::string name, std::function<void()> body) {
    try {
        spawn_named(std::move(name), std::move(body)).detach();
    } catch (const std::system_error& e) {
        return Error(e.what());
    }
    return ok();
}

void start_hotkey_bridge() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    if (s.started) return;
    s.started = true;
    auto [tx, rx] = channel<std::uint32_t>();
    auto events = std::make_shared<Receiver<keys::HotkeyEvent>>(keys::take_hotkey_events());
    if (auto st = spawn_detached("hotkey-bridge",
                                 [events, tx]() mutable { hotkey_bridge(std::move(*events), std::move(tx)); });
        !st)
        log::error("quillmark::hotkeys", "cannot start hotkey bridge thread: {}", st.error().to_string());
    // After a failed start the receiver has no sender left and never yields an id.
    tx = {};
    s.rx.emplace(std::move(rx));
}

Receiver<std::uint32_t> take_hotkey_receiver() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    if (!s.rx) return closed_receiver();
    Receiver<std::uint32_t> rx = std::move(*s.rx);
    s.rx.reset();
    return rx;
}

}  // namespace qm::hotkeys
