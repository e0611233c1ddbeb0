// Tests of the hotkey state's users: a desktop with no PrintScreen setting, no keyboard hooks
// and no threads.
#pragma once

#include "app/hotkeys/state.hpp"

namespace qm::hotkeys::test {

class NoDesktop : public HotkeyDesktop {
public:
    bool packaged() const override { return false; }
    Result<bool> set_printscreen_takeover(bool) override { return false; }
    std::optional<std::uint32_t> printscreen_snipping_value() override { return std::nullopt; }
    Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord>) override { return Error("none"); }
    Result<std::unique_ptr<KeyHook>> spawn_printscreen_hook(Sender<std::uint8_t>, std::uint8_t) override {
        return Error("none");
    }
    Status spawn_thread(std::string, std::function<void()>) override { return Error("none"); }
};

}  // namespace qm::hotkeys::test
