// The hotkey state's desktop on this machine: the key hooks and the PrintScreen takeover of
// platform/keys, the saved settings of platform/keystore, and named detached threads.
#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/state.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/keystore/keystore.hpp"

namespace qm::hotkeys {

namespace {

template <class Hook>
class HookOf final : public KeyHook {
public:
    explicit HookOf(Hook hook) : hook_(std::move(hook)) {}
    void set_paused(bool paused) override { hook_.set_paused(paused); }
    void set_mask(std::uint8_t mask) override {
        if constexpr (requires { hook_.set_mask(mask); }) hook_.set_mask(mask);
    }

private:
    Hook hook_;
};

class SystemDesktop final : public HotkeyDesktop {
public:
    // A copy the package manager installed may change the desktop's shortcuts like any other:
    // its Print Screen takeover is the same as an unpackaged copy's.
    bool packaged() const override { return false; }
    Result<bool> set_printscreen_takeover(bool take, std::uint16_t print_chords) override {
        return system::set_printscreen_takeover(take, print_chords);
    }
    std::optional<std::uint32_t> printscreen_snipping_value() override {
        // 1 while the desktop's own screenshot tool answers Print, 0 while it does not.
        const auto binds = system::desktop_binds_printscreen();
        if (!binds) return std::nullopt;
        return *binds ? 1u : 0u;
    }
    Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord> events) override {
        auto hook = snip::spawn_snip_hook(std::move(events));
        if (!hook) return std::move(hook).error();
        return std::unique_ptr<KeyHook>(std::make_unique<HookOf<snip::SnipHook>>(std::move(*hook)));
    }
    Result<std::unique_ptr<KeyHook>> spawn_printscreen_hook(Sender<std::uint8_t> events, std::uint8_t mask) override {
        auto hook = snip::spawn_printscreen_hook(std::move(events), mask);
        if (!hook) return std::move(hook).error();
        return std::unique_ptr<KeyHook>(std::make_unique<HookOf<snip::PrintScreenHook>>(std::move(*hook)));
    }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        return spawn_detached(std::move(name), std::move(body));
    }
};

}  // namespace

std::shared_ptr<HotkeyDesktop> system_desktop() { return std::make_shared<SystemDesktop>(); }

}  // namespace qm::hotkeys
