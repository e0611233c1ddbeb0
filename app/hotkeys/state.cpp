// The registration pass, the Snipping Tool routing, the PrintScreen takeover, the retries and
// the suspension of the hotkeys.
#include "app/hotkeys/state.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/shown.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"

namespace qm::hotkeys {

std::atomic<bool> hotkeys_retry_now{false};

namespace {

constexpr std::string_view kTarget = "quillmark::hotkeys";
constexpr std::string_view kSnipS = "Super+Shift+KeyS";
constexpr std::string_view kSnipR = "Super+Shift+KeyR";

keys::Hotkey manager_hotkey(const Chord& chord) {
    return {chord.modifiers, std::string(key_name(chord.key)), chord.id()};
}

std::uint8_t printscreen_key() {
    static const std::uint8_t code = [] {
        for (std::uint16_t c = 0; c < key_count; ++c)
            if (key_name(c) == "PrintScreen") return static_cast<std::uint8_t>(c);
        return std::uint8_t{0};
    }();
    return code;
}

// The chords on PrintScreen among the texts, as the desktop's takeover counts them: bit 1 << m,
// m = 1 Shift + 2 Ctrl + 4 Alt + 8 Win.
std::uint16_t print_chords(const std::array<std::string, action_count>& texts) {
    std::uint16_t out = 0;
    for (const std::string& text : texts) {
        auto chord = parse_chord(trim(text));
        if (!chord || chord->key != printscreen_key()) continue;
        const unsigned m = ((chord->modifiers & mod_shift) ? 1u : 0u) | ((chord->modifiers & mod_control) ? 2u : 0u) |
                           ((chord->modifiers & mod_alt) ? 4u : 0u) | ((chord->modifiers & mod_win) ? 8u : 0u);
        out |= static_cast<std::uint16_t>(1u << m);
    }
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string text_of(std::string_view key) { return std::string(l10n::tr(key)); }

}  // namespace

HotkeyState::HotkeyState(std::shared_ptr<HotkeyDesktop> d, std::unique_ptr<keys::HotkeyManager> m,
                         Receiver<std::uint32_t> rx, const config::Hotkeys& settings)
    : desktop(std::move(d)), manager(std::move(m)), hotkey_rx(std::move(rx)), snip_routes(snip_chord_users(settings)) {
    auto [stx, srx] = channel<snip::SnipChord>();
    snip_tx = std::move(stx);
    snip_rx = std::move(srx);
}

HotkeyState::~HotkeyState() { release_all(*this); }

namespace {
// The setting of each action's chord, in action order.
using Field = std::string config::Hotkeys::*;
constexpr std::array<Field, action_count> kChordFields = {
    &config::Hotkeys::region,     &config::Hotkeys::window,          &config::Hotkeys::fullscreen,
    &config::Hotkeys::scrolling,  &config::Hotkeys::ocr,             &config::Hotkeys::repeat_last_region,
    &config::Hotkeys::delayed_region, &config::Hotkeys::selected_text, &config::Hotkeys::selected_paragraph,
    &config::Hotkeys::pick_color, &config::Hotkeys::record_mp4,      &config::Hotkeys::record_gif,
    &config::Hotkeys::open_history};
}  // namespace

std::array<std::string, action_count> chord_texts(const config::Hotkeys& h) {
    std::array<std::string, action_count> out;
    for (std::size_t i = 0; i < action_count; ++i) out[i] = h.*kChordFields[i];
    return out;
}

config::Hotkeys shown_hotkeys(const config::Hotkeys& settings, const HotkeyState* state) {
    config::Hotkeys shown = settings;
    for (std::size_t i = 0; i < action_count; ++i) {
        const auto action = static_cast<HotkeyAction>(i);
        const bool works = state && std::any_of(state->by_id.begin(), state->by_id.end(),
                                                [action](const auto& entry) { return entry.second == action; });
        if (!works) (shown.*kChordFields[i]).clear();
    }
    return shown;
}

std::array<SnipRoute, 2> snip_chord_users(const config::Hotkeys& settings) {
    const auto texts = chord_texts(settings);
    auto first_user = [&](std::string_view chord, HotkeyAction fallback) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (same_chord(texts[i], chord)) return static_cast<HotkeyAction>(i);
        return fallback;
    };
    return {SnipRoute{snip::SnipChord::WinShiftS, first_user(kSnipS, HotkeyAction::region)},
            SnipRoute{snip::SnipChord::WinShiftR, first_user(kSnipR, HotkeyAction::record_mp4)}};
}

void snipping_tool_bridge(HotkeyState& state, bool on) {
    if (!on) {
        if (state.snip_hook) {
            state.snip_hook.reset();
            log::info(kTarget, "screenshot chords handed back to the desktop");
        }
        state.snip_status = {SnipStatus::Off, {}};
        return;
    }
    if (state.snip_hook) return;
    auto [tx, rx] = channel<snip::SnipChord>();
    auto hook = state.desktop->spawn_snip_hook(std::move(tx));
    if (!hook) {
        log::warn(kTarget, "screenshot chord hook failed: {}", hook.error().to_string());
        state.snip_status = {SnipStatus::Failed, text_of("shell.hotkey.snip_failed")};
        return;
    }
    Status started = state.desktop->spawn_thread(
        "snip-bridge", [rx = std::make_shared<Receiver<snip::SnipChord>>(std::move(rx)), to = state.snip_tx]() mutable {
            snip_bridge(std::move(*rx), std::move(to));
        });
    if (!started) {
        log::error(kTarget, "cannot start screenshot chord bridge thread: {}", started.error().to_string());
        state.snip_status = {SnipStatus::Failed, text_of("shell.hotkey.snip_thread_failed")};
        return;  // the hook goes with `hook`
    }
    log::info(kTarget, "screenshot chords routed to Quillmark");
    state.snip_hook = std::move(*hook);
    state.snip_status = {SnipStatus::Routed, {}};
}

void unregister_all(HotkeyState& state) {
    if (state.manager) {
        for (const RegisteredHotkey& r : state.registered)
            if (auto st = state.manager->unregister_hotkey(r.chord.id()); !st)
                log::debug(kTarget, "unregister {}: {}", r.display, st.error().to_string());
        state.registered.clear();
    }
    state.retry_list.clear();
    state.retry_at.reset();
    state.retry_attempts = 0;
    state.by_id.clear();
    ++state.working_version;
}

void release_all(HotkeyState& state) {
    if (!state.desktop) return;
    unregister_all(state);
    snipping_tool_bridge(state, false);
    if (state.takeover_applied) {
        if (auto r = state.desktop->set_printscreen_takeover(false, 0); !r)
            log::warn(kTarget, "could not restore PrintScreen setting: {}", r.error().to_string());
        state.takeover_applied = false;
    }
}

namespace {

// The desktop's bindings on the PrintScreen chords: taken while wanted, handed back when no
// longer. The chords themselves are registered in the chord loop like any other.
void printscreen_takeover(HotkeyState& state, const std::array<std::string, action_count>& texts, bool wanted,
                          std::vector<HotkeyProblem>& problems) {
    if (!wanted && !state.takeover_applied) return;
    auto r = state.desktop->set_printscreen_takeover(wanted, wanted ? print_chords(texts) : 0);
    if (r) {
        if (!wanted && *r) log::info(kTarget, "PrintScreen handed back to the desktop");
        state.takeover_applied = wanted;
    } else if (wanted) {
        log::warn(kTarget, "PrintScreen takeover change failed: {}", r.error().to_string());
        problems.push_back({text_of("shell.hotkey.prtsc_failed"), false, 0});
    } else {
        log::warn(kTarget, "could not restore PrintScreen setting: {}", r.error().to_string());
    }
}

// Step 10: the chord loop.
void register_chords(HotkeyState& state, const std::array<std::string, action_count>& texts,
                     std::vector<HotkeyProblem>& problems) {
    std::map<std::uint32_t, HotkeyAction> seen, by_id;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto action = static_cast<HotkeyAction>(i);
        const std::string_view text = trim(texts[i]);
        if (text.empty()) continue;
        auto chord = parse_chord(text);
        if (!chord) {
            log::warn(kTarget, "hotkey {} for {} does not parse: {}", text, action_label_key(action),
                      chord.error().to_string());
            problems.push_back({invalid_text(text, action), false, 0});
            continue;
        }
        const std::uint32_t id = chord->id();
        if (auto it = seen.find(id); it != seen.end()) {
            problems.push_back({duplicate_text(text, action, it->second), false, 0});
            continue;
        }
        const bool by_snip_hook = state.snip_hook && (same_chord(text, kSnipS) || same_chord(text, kSnipR));
        seen[id] = action;
        if (by_snip_hook) {
            by_id[id] = action;  // the hook delivers it
            continue;
        }
        const std::string display = parse_hotkey(text);
        if (auto refused = state.manager->register_hotkey(manager_hotkey(*chord)); !refused) {
            by_id[id] = action;
            state.registered.push_back({display, *chord, action});
        } else {
            log::warn(kTarget, "hotkey {} for {} failed: {}", text, action_label_key(action), refused->text);
            FailedHotkey failed{display, *chord, action, refused->held_by_other};
            problems.push_back({problem_text(failed), true, id});
            state.retry_list.push_back(std::move(failed));
        }
    }
    state.by_id = std::move(by_id);
    ++state.working_version;
    state.suspended = false;
}

}  // namespace

std::vector<std::string> register_hotkeys(HotkeyState& state, const config::Hotkeys& settings, Clock::time_point now) {
    unregister_all(state);
    const auto texts = chord_texts(settings);
    const bool printscreen_in_use = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        return lower_ascii(t).find("printscreen") != std::string::npos;
    });

    snipping_tool_bridge(state, settings.replace_snipping_tool);
    if (state.snip_hook) state.snip_hook->set_paused(false);
    state.snip_routes = snip_chord_users(settings);

    const bool wanted = printscreen_in_use && (settings.take_over_printscreen || settings.replace_snipping_tool);
    std::vector<HotkeyProblem> problems;
    printscreen_takeover(state, texts, wanted, problems);
    if (state.manager) register_chords(state, texts, problems);

    state.problems = std::move(problems);
    state.problems_changed = false;
    if (!state.retry_list.empty()) state.retry_at = now + kRetryDelay;
    else state.retry_at.reset();
    state.retry_attempts = 0;

    std::vector<std::string> out;
    for (const HotkeyProblem& p : state.problems) out.push_back(p.text);
    return out;
}

bool register_one(keys::HotkeyManager& manager, std::vector<RegisteredHotkey>& registered, bool& changed,
                  FailedHotkey& entry) {
    auto refused = manager.register_hotkey(manager_hotkey(entry.chord));
    if (!refused) {
        registered.push_back({entry.display, entry.chord, entry.action});
        return false;
    }
    if (refused->held_by_other != entry.held_by_other) {
        entry.held_by_other = refused->held_by_other;
        changed = true;
    }
    return true;
}

bool reregister_one(keys::HotkeyManager& manager, std::vector<FailedHotkey>& failures,
                    const RegisteredHotkey& hotkey) {
    auto refused = manager.register_hotkey(manager_hotkey(hotkey.chord));
    if (!refused) return true;
    log::warn(kTarget, "could not re-register hotkey {}: {}", hotkey.display, refused->text);
    failures.push_back({hotkey.display, hotkey.chord, hotkey.action, refused->held_by_other});
    return false;
}

void set_suspended(HotkeyState& state, bool suspend, Clock::time_point now) {
    if (suspend == state.suspended) return;
    state.suspended = suspend;
    if (state.snip_hook) state.snip_hook->set_paused(suspend);
    if (!state.manager) return;
    if (suspend) {
        for (const RegisteredHotkey& r : state.registered)
            if (auto st = state.manager->unregister_hotkey(r.chord.id()); !st)
                log::debug(kTarget, "suspend: unregister {}: {}", r.display, st.error().to_string());
        return;
    }
    std::vector<FailedHotkey> failures;
    std::vector<RegisteredHotkey> kept;
    for (const RegisteredHotkey& r : state.registered)
        if (reregister_one(*state.manager, failures, r)) kept.push_back(r);
    state.registered = std::move(kept);
    if (!failures.empty()) ++state.working_version;
    for (FailedHotkey& f : failures) {
        state.by_id.erase(f.chord.id());
        state.problems.push_back({problem_text(f), true, f.chord.id()});
        state.retry_list.push_back(std::move(f));
        state.problems_changed = true;
    }
    if (!failures.empty()) {
        state.retry_at = now + kRetryDelay;
        state.retry_attempts = 0;
    }
}

void make_retry_due(HotkeyState& state, Clock::time_point now) {
    if (!state.retry_at) return;
    state.retry_at = now;
    state.retry_attempts = 0;
}

ProblemReport report_hotkey_problems(HotkeyState& state, Clock::time_point now) {
    ProblemReport report;
    bool changed = std::exchange(state.problems_changed, false);
    if (hotkeys_retry_now.exchange(false)) make_retry_due(state, now);

    if (!state.suspended && state.retry_at && now >= *state.retry_at) {
        if (!state.manager) {
            state.retry_at.reset();
            state.retry_attempts = 0;
        } else {
            std::vector<FailedHotkey> still;
            std::vector<RegisteredHotkey> fresh;
            std::vector<std::uint32_t> flipped;
            for (FailedHotkey& entry : state.retry_list) {
                bool entry_flipped = false;
                if (register_one(*state.manager, fresh, entry_flipped, entry)) {
                    if (entry_flipped) flipped.push_back(entry.chord.id());
                    still.push_back(std::move(entry));
                }
            }
            changed = changed || !flipped.empty() || !fresh.empty();
            for (RegisteredHotkey& r : fresh) {
                log::info(kTarget, "hotkey {} for {} registered on retry", r.display, action_label_key(r.action));
                const std::uint32_t id = r.chord.id();
                std::erase_if(state.problems,
                              [id](const HotkeyProblem& p) { return p.from_registration && p.id == id; });
                state.by_id[id] = r.action;
                ++state.working_version;
                state.registered.push_back(std::move(r));
            }
            for (const FailedHotkey& entry : still) {
                if (std::find(flipped.begin(), flipped.end(), entry.chord.id()) == flipped.end()) continue;
                for (HotkeyProblem& p : state.problems)
                    if (p.from_registration && p.id == entry.chord.id()) p.text = problem_text(entry);
            }
            state.retry_list = std::move(still);
            if (!state.retry_list.empty()) {
                if (state.retry_attempts < UINT32_MAX) ++state.retry_attempts;
                state.retry_at = now + (state.retry_attempts < kFastRetries ? Clock::duration(kRetryDelay)
                                                                              : Clock::duration(kSlowRetryDelay));
            } else {
                state.retry_at.reset();
                state.retry_attempts = 0;
            }
        }
    }

    if (changed) {
        report.changed = true;
        if (!state.manager) report.texts.push_back(text_of("shell.hotkey.unavailable"));
        for (const HotkeyProblem& p : state.problems) report.texts.push_back(p.text);
    }
    if (state.retry_at) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*state.retry_at - now);
        report.repaint_after = std::max<std::chrono::milliseconds>(left, kMinRepaint);
    }
    return report;
}

StartedHotkeys start_hotkeys(const config::Hotkeys& settings, std::shared_ptr<HotkeyDesktop> desktop,
                             Result<std::unique_ptr<keys::HotkeyManager>> manager, Receiver<std::uint32_t> hotkey_rx,
                             Clock::time_point now) {
    StartedHotkeys out;
    std::unique_ptr<keys::HotkeyManager> m;
    if (manager) {
        m = std::move(*manager);
    } else {
        log::error(kTarget, "global hotkey manager failed: {}", manager.error().to_string());
        out.problems.push_back(text_of("shell.hotkey.unavailable"));
    }
    out.state = std::make_unique<HotkeyState>(std::move(desktop), std::move(m), std::move(hotkey_rx), settings);
    auto texts = register_hotkeys(*out.state, settings, now);
    out.problems.insert(out.problems.end(), texts.begin(), texts.end());
    return out;
}

}  // namespace qm::hotkeys
