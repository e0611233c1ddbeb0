// The registration pass, the retries, the suspension and the bridges, on a fake hotkey manager
// and a fake desktop (the PrintScreen takeover, the Snipping Tool hook, threads) with a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/shown.hpp"
#include "app/hotkeys/state.hpp"
#include "app/hotkeys/test_desktop.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"

namespace qm::hotkeys {
namespace {

using namespace std::chrono_literals;

using test::FakeManager;

// What a fake hook leaves behind for the test to read. The desktop and the hook share it, so
// `alive` can still be checked after the hook itself is destroyed.
struct HookRecord {
    bool paused = false;
    bool alive = true;
};

class FakeHook final : public KeyHook {
public:
    FakeHook(std::shared_ptr<HookRecord> r, std::function<void()> keep) : r_(std::move(r)), keep_(std::move(keep)) {}
    // Destruction is the one way a hook ends, so `alive` turning false proves that the state let
    // go of its `snip_hook`.
    ~FakeHook() override { r_->alive = false; }
    void set_paused(bool p) override { r_->paused = p; }

private:
    std::shared_ptr<HookRecord> r_;
    std::function<void()> keep_;  // holds the hook channel's sender, as a hook thread does
};

// Records what the state asks of the desktop and refuses on demand: each `fail_` flag makes one
// call return an error until the test clears it again.
class FakeDesktop final : public HotkeyDesktop {
public:
    bool fail_takeover = false, fail_snip = false, fail_threads = false;
    std::vector<bool> takeover_calls;
    // Parallel to `takeover_calls`: the entry at the same index is the chord mask of that call.
    std::vector<std::uint16_t> takeover_chords;
    // Starts as a record without a hook, so it can be read before one is spawned; a successful
    // spawn replaces it.
    std::shared_ptr<HookRecord> snip = std::make_shared<HookRecord>();
    // A copy of the sender given to the latest hook, through which a test plays the part of the
    // keyboard hook.
    Sender<snip::SnipChord> snip_events;
    std::vector<std::string> threads;

    Result<bool> set_printscreen_takeover(bool take, std::uint16_t chords) override {
        // Recorded before the failure check, so refused calls count as attempts too.
        takeover_calls.push_back(take);
        takeover_chords.push_back(chords);
        if (fail_takeover) return Error("store locked");
        return !take;
    }
    Result<std::unique_ptr<KeyHook>> spawn_snip_hook(Sender<snip::SnipChord> events) override {
        if (fail_snip) return Error("grab refused");
        // A fresh record per hook: when the state replaces a hook, the old one's destructor marks
        // its own record and not the new hook's.
        snip = std::make_shared<HookRecord>();
        snip_events = events;
        // The empty lambda does nothing when called; its captured copy of `events` lives exactly
        // as long as the hook does.
        return std::unique_ptr<KeyHook>(std::make_unique<FakeHook>(snip, [events] {}));
    }
    Status spawn_thread(std::string name, std::function<void()> body) override {
        if (fail_threads) return Error("no threads left");
        threads.push_back(name);
        // A real detached thread, not a simulated one, so whatever the body does arrives at some
        // later moment and tests must wait for it with a timeout. Nothing joins it, so the body
        // has to own what it uses.
        std::thread(std::move(body)).detach();
        return ok();
    }
};

// The result is dereferenced unchecked, so the text must be a chord that parses.
std::uint32_t id_of(std::string_view chord) { return parse_chord(chord)->id(); }

// One state on fake parts. Tests edit `settings` and then call `pass()`, as a settings change
// would; the state is built with the default settings, and the edits reach it through the pass.
struct Fixture {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Borrowed from `state`, which owns the manager: null without a manager, and no longer usable
    // once `state` is reset.
    FakeManager* manager = nullptr;
    std::unique_ptr<HotkeyState> state;
    // A fixed instant, never read from the real clock, so due times can be compared exactly.
    Clock::time_point t0 = Clock::time_point() + 1000s;
    config::Hotkeys settings;

    explicit Fixture(bool with_manager = true) {
        // Several tests compare whole English sentences, so the language is set before any text is
        // made.
        l10n::set_language("en");
        std::unique_ptr<keys::HotkeyManager> m;
        if (with_manager) {
            auto fake = std::make_unique<FakeManager>();
            manager = fake.get();
            m = std::move(fake);
        }
        // Only the receiving half is kept; the sender dies with this statement. No test here sends
        // a press through the state's `hotkey_rx`.
        state = std::make_unique<HotkeyState>(desktop, std::move(m), channel<std::uint32_t>().second, settings);
    }
    // Runs at `t0` however often it is called, so a refusal in a pass schedules its retry for `t0`
    // + 3 s.
    std::vector<std::string> pass() { return register_hotkeys(*state, settings, t0); }
    // In the order the chords were registered, which the tests rely on when they compare whole
    // lists.
    std::vector<HotkeyAction> registered_actions() const {
        std::vector<HotkeyAction> out;
        for (const auto& r : state->registered) out.push_back(r.action);
        return out;
    }
};

using A = HotkeyAction;

TEST(RegisterHotkeys, DefaultsRegisterThePrintScreenChords) {
    Fixture f;
    EXPECT_TRUE(f.pass().empty());
    EXPECT_EQ(f.registered_actions(), (std::vector<A>{A::region, A::window, A::fullscreen, A::scrolling, A::ocr,
                                                      A::repeat_last, A::record_mp4, A::record_gif}));
    EXPECT_EQ(f.state->by_id.at(id_of("Control+PrintScreen")), A::fullscreen);
    EXPECT_EQ(f.desktop->takeover_calls, std::vector<bool>{true});
    EXPECT_TRUE(f.state->takeover_applied);
    // With the Snipping Tool routing off there is no chord channel to bridge, so the pass starts
    // no thread.
    EXPECT_TRUE(f.desktop->threads.empty());
    EXPECT_FALSE(f.state->retry_at);
    EXPECT_EQ(f.state->snip_status.kind, SnipStatus::Off);
}

TEST(RegisterHotkeys, TheTakeoverNamesOnlyTheHotkeysPrintScreenChords) {
    // Each constant is 1 shifted by the chord's modifier sum: a bare PrintScreen has sum 0 and
    // gives bit 0, while Super+Shift has 8 + 1 = 9 and gives bit 9.
    constexpr std::uint16_t none = 1u << 0, shift = 1u << 1, ctrl = 1u << 2, alt = 1u << 4, win_shift = 1u << 9;
    Fixture f;
    f.pass();
    EXPECT_EQ(f.desktop->takeover_chords.back(), none | shift | ctrl | alt) << "the four default chords";
    // Three of the four Print chords change: one moves to another key, one moves from Ctrl to
    // Super+Shift, one is emptied. Only the untouched bare chord and the new one may remain, so
    // the mask goes from 1 + 2 + 4 + 16 = 23 to 1 + 512 = 513.
    f.settings.window = "Control+Alt+KeyW";
    f.settings.fullscreen = "Super+Shift+PrintScreen";
    f.settings.repeat_last_region = "";
    f.pass();
    EXPECT_EQ(f.desktop->takeover_chords.back(), none | win_shift);
    // While the setting is on, a pass takes the bindings again even if they are already taken,
    // since the chords may have changed.
    EXPECT_EQ(f.desktop->takeover_calls, (std::vector<bool>{true, true}));
}

TEST(RegisterHotkeys, TheFirstPassWithTheTakeoverOffHandsBackWhatACrashLeftTaken) {
    Fixture f;
    f.settings.take_over_printscreen = false;
    f.pass();
    // `takeover_applied` starts out true, so this pass finds something to undo although this state
    // never took the key. Success sets it to false, and the second pass then has nothing to do.
    EXPECT_EQ(f.desktop->takeover_calls, std::vector<bool>{false});
    EXPECT_EQ(f.desktop->takeover_chords, std::vector<std::uint16_t>{0});
    f.pass();
    EXPECT_EQ(f.desktop->takeover_calls.size(), 1u) << "later passes leave the desktop alone";
}

TEST(RegisterHotkeys, TurningTheTakeoverOffHandsTheKeyBackOnceAndKeepsTheChordsRegistered) {
    Fixture f;
    f.pass();
    f.settings.take_over_printscreen = false;
    log::Capture logs;
    EXPECT_TRUE(f.pass().empty());
    EXPECT_EQ(f.desktop->takeover_calls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs.contains("PrintScreen handed back to the desktop"));
    EXPECT_FALSE(f.state->takeover_applied);
    // The takeover concerns the desktop's own bindings alone; the program's registration of the
    // chord does not depend on it.
    EXPECT_TRUE(f.manager->registered.count(id_of("PrintScreen")));
    f.pass();
    EXPECT_EQ(f.desktop->takeover_calls.size(), 2u);
}

TEST(RegisterHotkeys, TakeoverFailureIsAProblemAndIsTriedAgain) {
    Fixture f;
    f.desktop->fail_takeover = true;
    EXPECT_EQ(f.pass(), std::vector<std::string>{std::string(l10n::tr("shell.hotkey.prtsc_failed"))});
    // From here the refused call is a hand-back. Unlike a refused take it is only logged and gives
    // the user no problem text.
    f.settings.take_over_printscreen = false;
    log::Capture logs;
    EXPECT_TRUE(f.pass().empty());
    EXPECT_TRUE(logs.contains("could not restore PrintScreen setting: store locked"));
    EXPECT_TRUE(f.state->takeover_applied) << "kept, so the next pass or release restores it";
}

TEST(RegisterHotkeys, SnipRoutingTakesTheSuperShiftChordsOffTheManager) {
    Fixture f;
    f.settings.replace_snipping_tool = true;
    // Deliberately spelled unlike `Super+Shift+KeyS`: the route is found by the parsed chord, not
    // by comparing texts.
    f.settings.scrolling = "meta+shift+S";
    f.settings.open_history = "Super+Shift+KeyR";
    f.pass();
    ASSERT_TRUE(f.state->snip_hook);
    EXPECT_EQ(f.state->snip_status.kind, SnipStatus::Routed);
    EXPECT_EQ(f.state->snip_routes[0].action, A::scrolling);
    EXPECT_EQ(f.state->snip_routes[1].action, A::open_history);
    // A routed chord is caught by the hook, so it must not be registered with the manager as well.
    // It still has its entry in `by_id`, which lists the chords that work by whichever way.
    EXPECT_FALSE(f.manager->registered.count(id_of("Super+Shift+KeyS")));
    EXPECT_EQ(f.state->by_id.at(id_of("Super+Shift+KeyS")), A::scrolling);

    // The hook's chords reach the shell's channel through "snip-bridge".
    f.desktop->snip_events.send(snip::SnipChord::WinShiftR);
    snip::SnipChord got{};
    // The bridge runs on its own thread, so the chord may not be there yet; 5 s is the limit of
    // the wait.
    ASSERT_EQ(f.state->snip_rx.recv_timeout(got, 5s), RecvStatus::Value);
    EXPECT_EQ(got, snip::SnipChord::WinShiftR);

    // Without any action on them the chords run region and record_mp4.
    EXPECT_EQ(snip_chord_users(config::Hotkeys{}),
              (std::array<SnipRoute, 2>{SnipRoute{snip::SnipChord::WinShiftS, A::region},
                                        SnipRoute{snip::SnipChord::WinShiftR, A::record_mp4}}));

    f.settings.replace_snipping_tool = false;
    log::Capture logs;
    // Switching the routing off destroys the hook and, in the same pass, registers the two chords
    // with the manager as ordinary hotkeys.
    f.pass();
    EXPECT_FALSE(f.state->snip_hook);
    EXPECT_EQ(f.state->snip_status.kind, SnipStatus::Off);
    EXPECT_TRUE(logs.contains("screenshot chords handed back to the desktop"));
    EXPECT_TRUE(f.manager->registered.count(id_of("Super+Shift+KeyS")));
}

TEST(RegisterHotkeys, SnipHookFailuresSetTheStatusText) {
    Fixture f;
    f.settings.replace_snipping_tool = true;
    f.desktop->fail_snip = true;
    f.pass();
    EXPECT_EQ(f.state->snip_status, (SnipStatus{SnipStatus::Failed, std::string(l10n::tr("shell.hotkey.snip_failed"))}));
    f.desktop->fail_snip = false;
    // Now the hook is granted but the bridge thread behind it is not. A hook without its bridge
    // would swallow the chords and run nothing, so the state must drop it again.
    f.desktop->fail_threads = true;
    f.pass();
    EXPECT_EQ(f.state->snip_status,
              (SnipStatus{SnipStatus::Failed, std::string(l10n::tr("shell.hotkey.snip_thread_failed"))}));
    EXPECT_FALSE(f.state->snip_hook);
    // The first, refused spawn left the initial record in place with `alive` true, so false here
    // shows that a hook was made and then destroyed.
    EXPECT_FALSE(f.desktop->snip->alive);
}

TEST(RegisterHotkeys, InvalidAndDuplicateChordsBecomeProblems) {
    Fixture f;
    f.settings.ocr = "Control+PrintScreen";  // fullscreen's
    f.settings.pick_color = "Win+KeyS";
    log::Capture logs;
    const auto problems = f.pass();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "Ctrl+Print Screen is set for both Full Screen and Copy Text (OCR). Only Full Screen works. "
                           "Change one in Settings > Hotkeys.");
    EXPECT_EQ(problems[1], invalid_text("Win+KeyS", A::pick_color));
    EXPECT_TRUE(logs.contains("hotkey Win+KeyS for Pick Color does not parse"));
    // The later user of a duplicate chord must not overwrite the earlier one's entry, or the key
    // would run the action that the problem text says does not work.
    EXPECT_EQ(f.state->by_id.at(id_of("Control+PrintScreen")), A::fullscreen);
}

TEST(Retries, RefusedChordsAreRetriedEvery3sThenEvery30s) {
    Fixture f;
    // Refused at each attempt in this test, so its entry never leaves the retry list and the
    // schedule can be followed for long.
    f.settings.pick_color = "Control+F30";
    const auto problems = f.pass();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problem_kind_of_phrase(problems[0]), ProblemKind::not_registered);
    ASSERT_EQ(f.state->retry_at, f.t0 + 3s);

    auto now = f.t0 + 1s;
    auto r = report_hotkey_problems(*f.state, now);
    EXPECT_FALSE(r.changed);
    // The time left until the retry: due at 3 s, asked at 1 s, so 2 s.
    EXPECT_EQ(r.repaint_after, 2000ms);
    // 45 rounds cover both sides of the limit: after attempt 39 the next wait is still 3 s, after
    // attempt 40 it is 30 s.
    for (int attempt = 1; attempt <= 45; ++attempt) {
        // Jumps straight to the due time, so each round makes exactly one retry and the count
        // equals `attempt`.
        now = *f.state->retry_at;
        r = report_hotkey_problems(*f.state, now);
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(f.state->retry_attempts, std::uint32_t(attempt));
        EXPECT_EQ(*f.state->retry_at - now, attempt < 40 ? Clock::duration(3s) : Clock::duration(30s)) << attempt;
    }
    // An unlock makes the retry due at once with a fresh count.
    hotkeys_retry_now = true;
    // Only 1 s into a 30 s wait, so without the flag nothing would be retried. The count drops
    // from 45 to 0, this retry makes it 1, and the wait is back to 3 s.
    report_hotkey_problems(*f.state, now + 1s);
    EXPECT_EQ(f.state->retry_attempts, 1u);
    EXPECT_EQ(f.state->retry_at, now + 1s + 3s);
}

TEST(Retries, HeldByOtherFlipsRewriteTheTextAndARetrySuccessClearsIt) {
    Fixture f;
    const auto id = id_of("Control+Alt+KeyT");
    // `held` makes the manager refuse the chord as taken by another program; `broken`, used below,
    // makes it refuse without such a holder. The two give different problem texts.
    f.manager->held.insert(id);
    auto problems = f.pass();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problem_kind_of_phrase(problems[0]), ProblemKind::in_use);
    EXPECT_FALSE(f.state->by_id.count(id));

    f.manager->held.clear();
    f.manager->broken.insert(id);
    // The chord fails again, but for another reason. That alone counts as a change, because the
    // text on screen would otherwise go on blaming another program.
    auto r = report_hotkey_problems(*f.state, f.t0 + 3s);
    ASSERT_TRUE(r.changed);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(problem_kind_of_phrase(r.texts[0]), ProblemKind::not_registered);
    EXPECT_FALSE(f.state->retry_list.at(0).held_by_other);

    f.manager->broken.clear();
    log::Capture logs;
    // The failed retry at 3 s scheduled the next one 3 s later, hence 6 s.
    r = report_hotkey_problems(*f.state, f.t0 + 6s);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.texts.empty());
    EXPECT_FALSE(r.repaint_after);
    // The last entry has left the retry list, so the schedule ends and no repaint is asked for.
    EXPECT_FALSE(f.state->retry_at);
    EXPECT_EQ(f.state->by_id.at(id), A::ocr);
    // A chord won on retry is appended, so `registered` is not in action order afterwards.
    EXPECT_EQ(f.state->registered.back().action, A::ocr);
    EXPECT_TRUE(logs.contains("hotkey Ctrl+Alt+T for Copy Text (OCR) registered on retry"));
}

TEST(Retries, ShownHotkeysAreTheChordsThatWork) {
    Fixture f;
    f.settings.region = "Control+Shift+KeyA";
    f.settings.pick_color = "Control+F30";  // refused, but not held by another program
    f.manager->held.insert(id_of("Control+Shift+KeyA"));
    f.pass();
    config::Hotkeys want = f.settings;
    want.region.clear();
    want.pick_color.clear();
    const auto before = f.state->working_version;
    EXPECT_EQ(shown_hotkeys(f.settings, f.state.get()), want);
    // Once the other program lets go and the retry registers the chord, it is shown again.
    f.manager->held.clear();
    // The retry tries both refused chords; `region` now succeeds while `pick_color` fails again,
    // so its field in `want` stays empty.
    report_hotkey_problems(*f.state, f.t0 + 3s);
    want.region = f.settings.region;
    EXPECT_EQ(shown_hotkeys(f.settings, f.state.get()), want);
    EXPECT_NE(f.state->working_version, before) << "those who show the chords hear of it";
    // Copied from the settings and not default-made, because the fields that are not chords must
    // come through unchanged.
    config::Hotkeys none = f.settings;
    for (std::string config::Hotkeys::*field : {&config::Hotkeys::region, &config::Hotkeys::window, &config::Hotkeys::fullscreen,
                        &config::Hotkeys::scrolling, &config::Hotkeys::ocr, &config::Hotkeys::repeat_last_region,
                        &config::Hotkeys::delayed_region, &config::Hotkeys::selected_text,
                        &config::Hotkeys::selected_paragraph, &config::Hotkeys::pick_color,
                        &config::Hotkeys::record_mp4, &config::Hotkeys::record_gif, &config::Hotkeys::open_history})
        (none.*field).clear();
    EXPECT_EQ(shown_hotkeys(f.settings, nullptr), none) << "without a hotkey state no chord works";
}

TEST(Retries, NoRetryWhileSuspendedOrWithoutAManager) {
    Fixture f;
    f.manager->held.insert(id_of("Control+Alt+KeyT"));
    f.pass();
    // Set directly instead of through `set_suspended`, which would unregister the hotkeys and blur
    // the count of registrations.
    f.state->suspended = true;
    const int before = f.manager->registrations;
    // The retry was due at 3 s and is 7 s late. Its remaining time is below zero, so the repaint
    // falls back to the 100 ms floor instead of asking for an immediate one over and over.
    auto r = report_hotkey_problems(*f.state, f.t0 + 10s);
    EXPECT_EQ(f.manager->registrations, before);
    EXPECT_EQ(r.repaint_after, 100ms) << "a due retry asks again after 100 ms";

    Fixture none(false);
    EXPECT_TRUE(none.pass().empty());
    EXPECT_TRUE(none.state->registered.empty());
    // Planted by hand, since a pass without a manager schedules nothing. The report must clear it,
    // or the shell would keep repainting for a retry that cannot happen.
    none.state->retry_at = none.t0;
    none.state->problems_changed = true;
    r = report_hotkey_problems(*none.state, none.t0);
    EXPECT_FALSE(none.state->retry_at);
    EXPECT_EQ(r.texts, std::vector<std::string>{std::string(l10n::tr("shell.hotkey.unavailable"))});
}

TEST(Suspension, UnregistersWhileRecordingAndReportsWhatCannotComeBack) {
    Fixture f;
    f.settings.replace_snipping_tool = true;
    f.pass();
    // A copy, taken because the suspension empties the manager's own set.
    const auto ids = f.manager->registered;
    set_suspended(*f.state, true, f.t0);
    EXPECT_TRUE(f.state->suspended);
    EXPECT_TRUE(f.desktop->snip->paused);
    EXPECT_TRUE(f.manager->registered.empty());
    EXPECT_EQ(f.state->registered.size(), ids.size()) << "the list is kept for the resumption";
    const int before = f.manager->registrations;
    set_suspended(*f.state, true, f.t0);
    EXPECT_EQ(f.manager->registrations, before) << "nothing happens while the condition holds";

    // Meanwhile another program takes Ctrl+Alt+T.
    const auto taken = id_of("Control+Alt+KeyT");
    f.manager->held.insert(taken);
    log::Capture logs;
    // Resuming registers the kept list again one by one. The chord that is refused leaves
    // `registered` and `by_id` and becomes a problem with a retry of its own.
    set_suspended(*f.state, false, f.t0 + 5s);
    EXPECT_FALSE(f.desktop->snip->paused);
    EXPECT_EQ(f.state->registered.size(), ids.size() - 1);
    EXPECT_FALSE(f.state->by_id.count(taken));
    EXPECT_TRUE(f.state->problems_changed);
    ASSERT_EQ(f.state->problems.size(), 1u);
    EXPECT_TRUE(f.state->problems[0].from_registration);
    EXPECT_EQ(problem_kind_of_phrase(f.state->problems[0].text), ProblemKind::in_use);
    EXPECT_EQ(f.state->retry_at, f.t0 + 5s + 3s) << "resumption failures are retried like the pass's";
    EXPECT_TRUE(logs.contains("could not re-register hotkey Ctrl+Alt+T: held"));

    // The retry is due at 8 s, so at 6 s none is made: the change reported here comes from the
    // resumption, and reporting it clears `problems_changed`.
    auto r = report_hotkey_problems(*f.state, f.t0 + 6s);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.texts.size(), 1u);
    EXPECT_FALSE(f.state->problems_changed);
}

TEST(Suspension, ResumingWithEverythingBackChangesNothing) {
    Fixture f;
    f.pass();
    const auto before = f.state->registered;
    // The manager will refuse to let this chord go. The suspension logs that and carries on with
    // the other chords.
    f.manager->refuse_unregister.insert(before[0].chord.id());
    log::Capture logs;
    set_suspended(*f.state, true, f.t0);
    EXPECT_TRUE(logs.contains("suspend: unregister Print Screen: refused"));
    // Drops the chord that could not be unregistered, so that the resumption starts from an empty
    // manager.
    f.manager->registered.clear();
    set_suspended(*f.state, false, f.t0);
    // Compared as a whole, order included: the resumption must not reshuffle the list.
    EXPECT_EQ(f.state->registered, before);
    EXPECT_FALSE(f.state->problems_changed);
    EXPECT_FALSE(f.state->retry_at);
}

TEST(ReleaseAll, GivesEverythingBackAndASecondCallFindsNothing) {
    Fixture f;
    f.settings.replace_snipping_tool = true;
    f.pass();
    release_all(*f.state);
    EXPECT_TRUE(f.manager->registered.empty());
    EXPECT_FALSE(f.state->snip_hook);
    EXPECT_FALSE(f.desktop->snip->alive);
    EXPECT_EQ(f.desktop->takeover_calls, (std::vector<bool>{true, false}));
    const int before = f.manager->registrations;
    // The first call left `takeover_applied` false and the hook gone, so there is nothing to hand
    // back twice. The destructor depends on this, as it runs the same release after an explicit
    // one.
    release_all(*f.state);
    EXPECT_EQ(f.desktop->takeover_calls.size(), 2u);
    EXPECT_EQ(f.manager->registrations, before);
    // This destroys the manager too, so from here on only the desktop's records may be read.
    f.state.reset();  // the drop releases too, harmlessly
    EXPECT_EQ(f.desktop->takeover_calls.size(), 2u);
}

TEST(StartHotkeys, AMissingManagerIsTheFirstProblem) {
    l10n::set_language("en");
    config::Hotkeys settings;
    // A modifier alone is not a valid chord; with a manager it would be reported as a problem.
    settings.ocr = "Shift";
    auto started = start_hotkeys(settings, std::make_shared<FakeDesktop>(), Error("cannot open display :99"),
                                 channel<std::uint32_t>().second, Clock::now());
    // Without a manager no chord is looked at, so the invalid one is not reported either.
    EXPECT_EQ(started.problems, std::vector<std::string>{std::string(l10n::tr("shell.hotkey.unavailable"))});
    EXPECT_FALSE(started.state->manager);
    EXPECT_EQ(started.state->takeover_applied, true) << "the takeover still follows the settings";
}

TEST(KeySymbols, EveryKeyWithAVirtualKeyHasASymbolAndThe77OthersNone) {
    int without = 0;
    // Walks the whole key table, so a key added to it without a symbol changes the count and has
    // to be accounted for here.
    for (std::uint16_t code = 0; code < key_count; ++code)
        if (!keys::key_symbol(key_name(code))) ++without;
    EXPECT_EQ(without, 77);
    for (const char* name : {"ShiftLeft", "Lang3", "NumpadHash", "Fn", "Copy", "F25", "F35", "ZoomToggle", "Super"})
        EXPECT_FALSE(keys::key_symbol(name)) << name;
    for (const char* name : {"PrintScreen", "KeyS", "Numpad5", "F24", "MediaPause", "IntlYen", "ContextMenu"})
        EXPECT_TRUE(keys::key_symbol(name)) << name;
}

TEST(Bridges, PressesAreForwardedWithAWakeAndReleasesAreNot) {
    auto [ev_tx, ev_rx] = channel<keys::HotkeyEvent>();
    auto [tx, rx] = channel<std::uint32_t>();
    // Atomic because the bridge's thread increments it.
    std::atomic<int> wakes{0};
    // The channel ends are moved into the lambda so that the thread owns them: the bridge can only
    // see its input close if no sender is left outside. `mutable` allows moving them on into the
    // call.
    std::thread t([&, in = std::move(ev_rx), out = std::move(tx)]() mutable {
        hotkey_bridge(std::move(in), std::move(out), [&] { ++wakes; });
    });
    for (keys::HotkeyEvent e : {keys::HotkeyEvent{5, keys::KeyState::Pressed}, {5, keys::KeyState::Released},
                                {6, keys::KeyState::Pressed}})
        ev_tx.send(e);
    ev_tx = {};  // the input closes: the bridge ends after the queued events
    // After the join all forwarded ids are queued, so the loop below can read without waiting and
    // stop at the first empty answer.
    t.join();
    std::vector<std::uint32_t> got;
    while (auto id = rx.try_recv()) got.push_back(*id);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(wakes, 2);
}

TEST(Bridges, AGoneShellEndsTheBridgeAtTheNextMessage) {
    auto [in_tx, in_rx] = channel<snip::SnipChord>();
    auto [tx, rx] = channel<snip::SnipChord>();
    rx = channel<snip::SnipChord>().second;  // the shell's receiver is dropped
    std::atomic<int> wakes{0};
    std::thread t([&, in = std::move(in_rx), out = std::move(tx)]() mutable {
        snip_bridge(std::move(in), std::move(out), [&] { ++wakes; });
    });
    // The bridge learns that the shell is gone only when a send fails, so it takes a message to
    // end it.
    in_tx.send(snip::SnipChord::WinShiftR);
    t.join();  // ends although its input is still open
    // The wake follows a successful send; a chord that nobody can receive must not wake the shell.
    EXPECT_EQ(wakes, 0);
}

TEST(Bridges, TheHotkeyBridgeStartsOnceAndItsReceiverIsTakenOnce) {
    start_hotkey_bridge();
    // The second start must do nothing: the bridge and its parked receiver exist once for the
    // whole process.
    start_hotkey_bridge();
    auto rx = take_hotkey_receiver();
    keys::hotkey_event_sender().send({41, keys::KeyState::Pressed});
    keys::hotkey_event_sender().send({41, keys::KeyState::Released});
    keys::hotkey_event_sender().send({42, keys::KeyState::Pressed});
    std::uint32_t id = 0;
    ASSERT_EQ(rx.recv_timeout(id, 5s), RecvStatus::Value);
    EXPECT_EQ(id, 41u);
    ASSERT_EQ(rx.recv_timeout(id, 5s), RecvStatus::Value);
    // 42 directly after 41 shows that the release in between was not forwarded.
    EXPECT_EQ(id, 42u);
    auto again = take_hotkey_receiver();
    // A second taker gets a receiver that is already closed, so it learns at once that nothing
    // will come instead of waiting.
    EXPECT_EQ(again.try_recv(id), RecvStatus::Disconnected);
}

}  // namespace
}  // namespace qm::hotkeys
