// Tests of the hotkey state and its users: a hotkey manager that refuses what it is told to, and
// a desktop with no PrintScreen setting, no keyboard hook and no threads.
#pragma once

#include <set>

#include "app/hotkeys/state.hpp"

namespace qm::hotkeys::test {

// Registers whatever is not listed as held or broken; keys without a symbol here fail as the
// X11 manager's do.
class FakeManager final : public keys::HotkeyManager {
public:
    std::set<std::uint32_t> held;     // ids another program holds
    std::set<std::uint32_t> broken;   // ids that fail for another reason
    std::set<std::uint32_t> registered;
    std::set<std::uint32_t> refuse_unregister;
    int registrations = 0;

    std::optional<keys::Refusal> register_hotkey(const keys::Hotkey& h) override {
        ++registrations;
        if (!keys::key_symbol(h.key)) return keys::Refusal{false, "no key"};
        if (held.count(h.id)) return keys::Refusal{true, "held"};
        if (broken.count(h.id)) return keys::Refusal{false, "broken"};
        registered.insert(h.id);
        return std::nullopt;
    }
    Status unregister_hotkey(std::uint32_t id) override {
        if (refuse_unregister.count(id)) return Error("refused");
        if (!registered.erase(id)) return Error("not registered");
        return ok();
    }
};

class NoDesktop : public HotkeyDesktop {
public:
    Result<bool> set_printscreen_takeover(bool, std::uint16_t) override { return false; }
    Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord>) override { return Error("none"); }
    Status spawn_thread(std::string, std::function<void()>) override { return Error("none"); }
};

}  // namespace qm::hotkeys::test
