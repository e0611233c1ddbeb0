// The hotkey state's desktop on this machine: the Snipping Tool hook and the PrintScreen
// takeover of platform/keys, the saved settings of platform/keystore, and named detached threads.
#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/state.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/keystore/keystore.hpp"

namespace qm::hotkeys {

namespace {

class SnipKeyHook final : public KeyHook {
public:
    explicit SnipKeyHook(snip::SnipHook hook) : hook_(std::move(hook)) {}
    void set_paused(bool paused) override { hook_.set_paused(paused); }

private:
    snip::SnipHook hook_;
};

class SystemDesktop final : public HotkeyDesktop {
public:
    // A copy the package manager installed may change the desktop's shortcuts like any other:
    // its Print Screen takeover is the same as an unpackaged copy's.
    Result<bool> set_printscreen_takeover(bool take, std::uint16_t print_chords) override {
        return system::set_printscreen_takeover(take, print_chords);
    }
    Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord> events) override {
        auto hook = snip::spawn_snip_hook(std::move(events));
        if (!hook) return std::move(hook).error();
        return std::unique_ptr<KeyHook>(std::make_unique<SnipKeyHook>(std::move(*hook)));
    }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        return spawn_detached(std::move(name), std::move(body));
    }
};

}  // namespace

std::shared_ptr<HotkeyDesktop> system_desktop() { return std::make_shared<SystemDesktop>(); }

}  // namespace qm::hotkeys
