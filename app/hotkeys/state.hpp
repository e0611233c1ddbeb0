// The hotkey state of the shell: which chords are registered with the desktop, which were
// refused and are retried, the problems shown to the user, the Snipping Tool routing and the
// PrintScreen takeover. `register_hotkeys` rebuilds it from the settings; the retry step and
// the suspension while the Settings window records a chord keep it current between passes.
//
// Everything here runs on the UI thread. Time is passed in, so the retry schedule is tested on
// a fake clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkeys/hotkeys.hpp"
#include "core/base/channel.hpp"
#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "platform/keys/hotkeys.hpp"
#include "platform/keys/keys.hpp"

namespace qm::hotkeys {

using Clock = std::chrono::steady_clock;

// First retry 3 s after a refusal; from the 40th unsuccessful retry on, every 30 s.
inline constexpr auto kRetryDelay = std::chrono::seconds(3);
inline constexpr auto kSlowRetryDelay = std::chrono::seconds(30);
inline constexpr std::uint32_t kFastRetries = 40;
inline constexpr auto kMinRepaint = std::chrono::milliseconds(100);

// Raised by the session watcher's thread after an unlock or a resume: a pending retry is then
// due at once.
extern std::atomic<bool> hotkeys_retry_now;

// The running Snipping Tool keyboard hook as the state holds it.
class KeyHook {
public:
    virtual ~KeyHook() = default;
    virtual void set_paused(bool paused) = 0;
};

// What the pass needs of the desktop besides the hotkey manager.
class HotkeyDesktop {
public:
    virtual ~HotkeyDesktop() = default;
    // Print Screen is taken the same way by every copy, the package manager's included: the
    // desktop's own bindings on the chords go for as long as the program holds them, and the
    // chords are ordinary registered hotkeys. Takes the desktop's bindings on the Print chords
    // (bit 1 << m for each chord, m: 1 Shift, 2 Ctrl, 4 Alt, 8 Win), or hands them back (take
    // false).
    virtual Result<bool> set_printscreen_takeover(bool take, std::uint16_t print_chords) = 0;
    virtual Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord> events) = 0;
    // Starts a detached named thread. Error: the system's reason.
    virtual Status spawn_thread(std::string name, std::function<void()> body) = 0;
};

// The desktop of this machine: platform/keys' hooks and takeover, named threads.
std::shared_ptr<HotkeyDesktop> system_desktop();

struct RegisteredHotkey {
    std::string display;  // parse_hotkey of the chord text
    Chord chord;
    HotkeyAction action = HotkeyAction::region;
    friend bool operator==(const RegisteredHotkey&, const RegisteredHotkey&) = default;
};

struct HotkeyProblem {
    std::string text;  // translated
    bool from_registration = false;
    std::uint32_t id = 0;  // the chord identifier when from_registration
    friend bool operator==(const HotkeyProblem&, const HotkeyProblem&) = default;
};

struct SnipStatus {
    enum Kind : std::uint8_t { Off, Routed, Failed } kind = Off;
    std::string text;  // Failed: shell.hotkey.snip_failed or shell.hotkey.snip_thread_failed
    friend bool operator==(const SnipStatus&, const SnipStatus&) = default;
};

struct SnipRoute {
    snip::SnipChord chord;
    HotkeyAction action;
    friend bool operator==(const SnipRoute&, const SnipRoute&) = default;
};

struct HotkeyState {
    // Channels to the shell: pressed hotkey ids, Snipping Tool chords.
    HotkeyState(std::shared_ptr<HotkeyDesktop> desktop, std::unique_ptr<keys::HotkeyManager> manager,
                Receiver<std::uint32_t> hotkey_rx, const config::Hotkeys& settings);
    ~HotkeyState();  // release_all, before the manager goes
    HotkeyState(const HotkeyState&) = delete;
    HotkeyState& operator=(const HotkeyState&) = delete;

    std::shared_ptr<HotkeyDesktop> desktop;
    std::unique_ptr<keys::HotkeyManager> manager;  // none: nothing is registered or retried
    Receiver<std::uint32_t> hotkey_rx;
    Sender<snip::SnipChord> snip_tx;
    Receiver<snip::SnipChord> snip_rx;
    std::vector<RegisteredHotkey> registered;
    std::vector<FailedHotkey> retry_list;
    std::vector<HotkeyProblem> problems;
    SnipStatus snip_status;
    std::optional<Clock::time_point> retry_at;
    std::uint32_t retry_attempts = 0;
    std::map<std::uint32_t, HotkeyAction> by_id;
    // Counts the changes of `by_id`, the chords that work: whoever shows the chords (the tray
    // menu) shows them anew when it moved on.
    std::uint64_t working_version = 0;
    std::unique_ptr<KeyHook> snip_hook;
    std::array<SnipRoute, 2> snip_routes;
    bool problems_changed = false;
    bool suspended = false;
    bool takeover_applied = true;  // so that the first pass applies the takeover either way
};

// The chord text of each action, in action order.
std::array<std::string, action_count> chord_texts(const config::Hotkeys& settings);

// Which action each Snipping Tool chord runs: the first action set to it, else region for
// Super+Shift+S and record_mp4 for Super+Shift+R.
std::array<SnipRoute, 2> snip_chord_users(const config::Hotkeys& settings);

// The full registration pass; returns the problem texts in order.
std::vector<std::string> register_hotkeys(HotkeyState& state, const config::Hotkeys& settings, Clock::time_point now);

// Switches the Snipping Tool routing on or off.
void snipping_tool_bridge(HotkeyState& state, bool on);

// One retry of a refused chord: true while it still fails. On success the entry joins
// `registered`; a change of its held-by-other answer is written back and sets `changed`.
bool register_one(keys::HotkeyManager& manager, std::vector<RegisteredHotkey>& registered, bool& changed,
                  FailedHotkey& entry);

// Registers a suspended hotkey again; a refusal is logged and appended to `failures`.
bool reregister_one(keys::HotkeyManager& manager, std::vector<FailedHotkey>& failures,
                    const RegisteredHotkey& hotkey);

void unregister_all(HotkeyState& state);
// Gives every key back: hotkeys, Snipping Tool chords, the PrintScreen hook and setting.
void release_all(HotkeyState& state);

// Suspends the hotkeys while the Settings window records a chord, and resumes them after:
// the shell calls it each frame with the condition. Nothing happens while it keeps its value.
void set_suspended(HotkeyState& state, bool suspend, Clock::time_point now);

// Makes a scheduled retry due now with a fresh count (the Settings window opening, the retry
// command); nothing when none is scheduled.
void make_retry_due(HotkeyState& state, Clock::time_point now);

// The hotkey half of the shell's per-frame retry-and-report step.
struct ProblemReport {
    bool changed = false;
    // When changed: the shell's problem list, shell.hotkey.unavailable first without a manager.
    std::vector<std::string> texts;
    // When a retry is scheduled: the repaint to ask for (never below 100 ms).
    std::optional<std::chrono::milliseconds> repaint_after;
};
ProblemReport report_hotkey_problems(HotkeyState& state, Clock::time_point now);

// The UI start's hotkey step: the manager (its failure is the first problem), the state and
// the first pass. `hotkey_rx` is the receiver parked by `start_hotkey_bridge`.
struct StartedHotkeys {
    std::unique_ptr<HotkeyState> state;
    std::vector<std::string> problems;
};
StartedHotkeys start_hotkeys(const config::Hotkeys& settings, std::shared_ptr<HotkeyDesktop> desktop,
                             Result<std::unique_ptr<keys::HotkeyManager>> manager, Receiver<std::uint32_t> hotkey_rx,
                             Clock::time_point now);

}  // namespace qm::hotkeys
