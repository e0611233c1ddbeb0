// The shell on the headless GUI backend with a fake clock: intake, runner, executor, start-up
// notices, theme, scratch folder, quit, session end and device loss.
#include "app/shell/shell.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/gpu/gpu.hpp"
#include "app/hotkeys/test_desktop.hpp"
#include "app/tray/tray.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/test_platform.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;

using Lines = test::LogLines;

using test::Exited;
using test::FakePlatform;

// Stands in for the capture overlay. The shell asks untouched() when a tray double click follows
// the click that opened the overlay; a test sets `touched` to play a user who has already begun to
// work in it.
class FakeOverlay : public OverlayWindow {
public:
    bool touched = false;
    bool untouched() const override { return !touched; }
};
// An editor that starts with unsaved edits, enough to make Quit ask first. A successful save
// clears them; after note_saved(false) they still count as unsaved.
class FakeEditor : public EditorWindow {
public:
    bool edits = true;
    bool unsaved() const override { return edits; }
    void note_saved(bool ok) override { edits = edits && !ok; }
};

using hotkeys::test::NoDesktop;
// A key hook that does nothing. HotkeyIntake puts it in the hotkey state so that a hook is present
// while the test sends the chords itself.
class Hook : public hotkeys::KeyHook {
public:
    void set_paused(bool) override {}
};

// Drives a real Shell from outside: the senders play the tray, a second launch and the registered
// hotkeys, while the handlers write down what the shell asked for instead of doing it. The
// handlers hold `this`, so a shell must not outlive the fixture object.
class ShellTest : public test::ShellFixtureBase {
protected:
    std::vector<std::string> calls;  // what the handlers were asked to do
    std::vector<cmd::Notify> toasts;
    // These are the sending ends of the channels made in startup(). Each call of startup()
    // replaces them, so in a test that builds several shells they reach only the one whose state
    // was made last.
    Sender<tray::TrayMsg> tray_tx;
    Sender<std::vector<std::string>> ipc_tx;
    Sender<std::uint32_t> hotkey_tx;

    // The session-end state and the device-loss flag are globals, not part of a shell. A value
    // left by an earlier test would make the first frame here act on an end or a loss that this
    // test never caused.
    void SetUp() override {
        ShellFixtureBase::SetUp();
        session_end_state = 0;
        gpu::GPU_DEVICE_LOST = false;
    }

    // Fills just the slots these tests look at. test::with_stand_ins() fills the others where a
    // Shell is built directly, since a shell with an empty slot refuses to be made.
    ShellHandlers handlers() {
        ShellHandlers h;
        // Leaves an overlay behind, as the tray click tests need one that can be closed or kept.
        // One that is already open stays, so its `touched` flag is not lost.
        h.begin_region_capture = [this](Shell& s, CaptureStart start) {
            calls.push_back(start.purpose ? "region " + std::string(region_purpose_name(*start.purpose)) : "region");
            if (!s.overlay) s.overlay = std::make_unique<FakeOverlay>();
        };
        // The suffix records the session-end state at the moment of the call. SessionEnd uses it
        // to prove that the capture ran before the shell moved the state from 1 to 2; looking
        // after the frame would be too late.
        h.direct_capture = [this](Shell&, const ShellCommand& c) {
            calls.push_back("direct " + to_string(c) + (session_end_state.load() == 1 ? " while the session end waits" : ""));
        };
        h.open_history = [this](Shell&) { calls.push_back("history"); };
        h.show_toast = [this](Shell&, const cmd::Notify& n) { toasts.push_back(n); };
        // "check" and "check manual" are kept apart because make() removes only the automatic one,
        // and UpdateNow must see that its own check was a manual one.
        h.start_update_check = [this](Shell&, bool manual) { calls.push_back(manual ? "check manual" : "check"); };
        h.start_update_download = [this](Shell&, bool) { calls.push_back("download"); };
        h.ask_discard_question = [this](Shell&, workers::DiscardPurpose) { calls.push_back("discard question"); };
        h.keep_recording = [this](RecordPhase, workers::WorkerContext) { calls.push_back("keep"); };
        h.open_tour = [this](Shell&) { calls.push_back("tour"); };
        return h;
    }

    // A start with nothing to announce: the last version is the running one and the tour has been
    // seen. Tests change single fields of it before make(), so any notice they then find comes
    // from that change.
    StartupState startup() {
        StartupState st;
        st.config.general.last_version = QM_TEST_VERSION;
        st.config.general.tour_seen = true;
        auto [ttx, trx] = channel<tray::TrayMsg>();
        tray_tx = ttx;
        // This tray has no icon behind it, only the event channel. Tests that look at the menu
        // build one with MenuTrayDesktop instead.
        st.tray.emplace();
        st.tray->events = std::move(trx);
        auto [itx, irx] = channel<std::vector<std::string>>();
        ipc_tx = itx;
        st.ipc_rx = std::move(irx);
        auto [htx, hrx] = channel<std::uint32_t>();
        hotkey_tx = htx;
        // With a null manager no chord gets registered, so ids sent on hotkey_tx mean nothing
        // until a test fills by_id itself.
        st.hotkeys = std::make_unique<hotkeys::HotkeyState>(std::make_shared<NoDesktop>(), nullptr, std::move(hrx),
                                                            st.config.hotkeys);
        return st;
    }

    // Builds the shell and takes the automatic check off the end of `calls`, so tests can compare
    // the list without it. Entries from before the call stay, so a test that builds several shells
    // has to clear the list between them.
    std::unique_ptr<Shell> make(StartupState st) {
        auto s = construct(std::move(st), handlers());
        // The shell asks for an automatic update check once it is built.
        EXPECT_FALSE(calls.empty() || calls.back() != "check");
        if (!calls.empty() && calls.back() == "check") calls.pop_back();
        return s;
    }
    std::unique_ptr<Shell> make() { return make(startup()); }

    // Runs one whole GUI frame, where dispatch_command() and run_commands() exercise only their
    // own step. `seconds` moves by 0.016, about a sixtieth of a second; longer waits are played by
    // moving platform->t.
    void frame(Shell& s) {
        seconds += 0.016;
        ctx.begin_frame();
        gui::run_frame(ctx, s, root_viewport());
    }

    using Names = std::vector<std::string>;
    // Turns queued commands into their text form, arguments included, so one comparison checks
    // kind, order and arguments, for example "CaptureRegionDelayed { secs: None }".
    static std::vector<std::string> names(const std::deque<ShellCommand>& q) {
        std::vector<std::string> out;
        for (const auto& c : q) out.push_back(to_string(c));
        return out;
    }
};

using Names = std::vector<std::string>;

// Sends one tray event per row and reads what intake queued. A click 500 ms after a double click
// is dropped and one at 800 ms passes. Menu ids must match exactly: "Update", "quit " with its
// trailing space and "about" queue nothing, while "history" and "open_history" lead to the same
// command.
TEST_F(ShellTest, TrayIntake) {
    auto s = make();
    struct Case {
        Clock::duration after_double;  // when the event comes, after the double click
        tray::TrayMsg msg;
        // Whether the menu has its update entry when the event arrives. The id "update" counts
        // only while the entry exists, so a late event for an entry that is gone installs nothing.
        bool update_entry;
        Names queued;
    };
    const Case cases[] = {
        {500ms, {tray::TrayMsg::Click, ""}, false, {}},
        {800ms, {tray::TrayMsg::Click, ""}, false, {"TrayClick"}},
        {0ms, {tray::TrayMsg::Menu, "update"}, true, {"InstallUpdate"}},
        {0ms, {tray::TrayMsg::Menu, "update"}, false, {}},
        {0ms, {tray::TrayMsg::Menu, "Update"}, true, {}},
        {0ms, {tray::TrayMsg::Menu, "quit "}, true, {}},
        {0ms, {tray::TrayMsg::Menu, "about"}, true, {}},
        {0ms, {tray::TrayMsg::Menu, "help"}, false, {"OpenSettingsAt(Help)"}},
        {0ms, {tray::TrayMsg::Menu, "history"}, false, {"OpenHistory"}},
        {0ms, {tray::TrayMsg::Menu, "open_history"}, false, {"OpenHistory"}},
        {0ms, {tray::TrayMsg::Menu, "delayed_region"}, false, {"CaptureRegionDelayed { secs: None }"}},
        {0ms, {tray::TrayMsg::Menu, "selected_paragraph"}, false, {"CaptureSelectedText { paragraph: true }"}},
        {0ms, {tray::TrayMsg::Menu, "rec_gif"}, false, {"RecordGif"}},
    };
    for (const auto& c : cases) {
        s->command_queue.clear();
        // The double click is stamped before the clock moves, which makes the distance to the
        // event exactly `after_double`. The menu rows use 0 ms and so also show that the pause
        // after a double click holds back clicks, not menu choices.
        s->tray->last_double_click = platform->t;
        if (c.update_entry) s->tray->update_item.emplace();
        else s->tray->update_item.reset();
        platform->t += c.after_double;
        tray_tx.send(c.msg);
        s->dispatch_command();
        EXPECT_EQ(names(s->command_queue), c.queued) << c.msg.id << " " << int(c.msg.kind);
    }
    s->command_queue.clear();
    tray_tx.send({tray::TrayMsg::DoubleClick, ""});
    s->dispatch_command();
    EXPECT_EQ(names(s->command_queue), Names{"TrayDoubleClick"});
    EXPECT_EQ(s->tray->last_double_click, platform->t);
}

// A tray whose icon keeps the menu it was last given.
class MenuTrayDesktop final : public tray::TrayDesktop {
public:
    // Shared with the icon, which the tray owns. A menu set later through the icon lands in this
    // same vector, so shortcut() reads the current menu without reaching into the tray.
    std::shared_ptr<std::vector<tray_icon::MenuItem>> menu = std::make_shared<std::vector<tray_icon::MenuItem>>();
    double system_dpi() override { return 96; }
    bool packaged() override { return false; }
    Result<std::unique_ptr<tray_icon::TrayIcon>> create_icon(tray_icon::TrayOptions o) override {
        class Icon final : public tray_icon::TrayIcon {
        public:
            explicit Icon(std::shared_ptr<std::vector<tray_icon::MenuItem>> m) : m_(std::move(m)) {}
            void set_menu(std::vector<tray_icon::MenuItem> menu) override { *m_ = std::move(menu); }
            void set_icon(tray_icon::Icon) override {}
            // The sending end is dropped as soon as the statement ends, so this receiver never
            // delivers an event. The same holds for the menu events below.
            Receiver<tray_icon::IconEvent> take_icon_events() override { return channel<tray_icon::IconEvent>().second; }
            Receiver<tray_icon::MenuEvent> take_menu_events() override { return channel<tray_icon::MenuEvent>().second; }

        private:
            std::shared_ptr<std::vector<tray_icon::MenuItem>> m_;
        };
        *menu = std::move(o.menu);
        return std::unique_ptr<tray_icon::TrayIcon>(std::make_unique<Icon>(menu));
    }
    // Reports success without running the function, so no tray thread runs beside the test.
    Status spawn_thread(std::string, std::function<void()>) override { return ok(); }
    // The shortcut the menu item `id` shows (the More submenu searched too).
    std::string shortcut(std::string_view id) const {
        for (const auto& item : *menu) {
            if (item.id == id) return item.shortcut;
            for (const auto& child : item.children)
                if (child.id == id) return child.shortcut;
        }
        // Differs from the empty string, which means that the item is there but shows no shortcut.
        // A mistyped id therefore cannot pass for a hidden shortcut.
        return "(no item)";
    }
};

// The tray menu is made at start-up before the hotkeys are registered, and it shows the
// shortcut of a chord only while that chord works: not one that another program holds, not one
// the desktop refused for another reason, and not one that stops working later, when the
// Settings window gives the chords back after recording one.
TEST_F(ShellTest, TheTrayMenuShowsOnlyTheChordsThatWork) {
    StartupState st = startup();
    st.config.hotkeys.region = "PrintScreen";
    st.config.hotkeys.window = "Alt+PrintScreen";
    st.config.hotkeys.fullscreen = "Control+PrintScreen";
    auto desktop = std::make_shared<MenuTrayDesktop>();
    // Built before start_hotkeys() on purpose: at this point the menu can know only the settings,
    // and the shell has to correct it once it knows which chords were registered.
    st.tray = tray::build_tray(st.config, desktop);
    ASSERT_TRUE(st.tray);
    EXPECT_EQ(desktop->shortcut("region"), "Print Screen") << "made from the settings alone";
    auto [htx, hrx] = channel<std::uint32_t>();
    auto manager = std::make_unique<hotkeys::test::FakeManager>();
    // The manager itself moves into the hotkey state below. This plain pointer lets the test
    // change the desktop's answers later and is valid only while that state lives.
    auto* fake = manager.get();
    const auto id = [](std::string_view chord) { return hotkeys::parse_chord(chord)->id(); };
    // `held` plays a chord another program owns, `broken` one refused for a different reason. Of
    // the three chords set above, only Control+PrintScreen is left free.
    fake->held.insert(id("Alt+PrintScreen"));
    fake->broken.insert(id("PrintScreen"));
    auto started = hotkeys::start_hotkeys(st.config.hotkeys, std::make_shared<NoDesktop>(),
                                          std::unique_ptr<keys::HotkeyManager>(std::move(manager)), std::move(hrx),
                                          platform->now());
    st.hotkeys = std::move(started.state);
    auto s = make(std::move(st));
    EXPECT_EQ(desktop->shortcut("region"), "");
    EXPECT_EQ(desktop->shortcut("window"), "");
    EXPECT_EQ(desktop->shortcut("full"), "Ctrl+Print Screen");
    EXPECT_EQ(desktop->shortcut("scroll"), "Ctrl+Alt+S");

    // Recording a chord in the Settings window takes the chords away; when they come back the
    // desktop refuses the full-screen one, and the menu follows at the next frame.
    hotkeys::set_suspended(*s->hotkeys, true, platform->now());
    // Added between the two set_suspended() calls because the chord was registered at start-up.
    // Only the new registration on resuming can meet the refusal.
    fake->held.insert(id("Control+PrintScreen"));
    hotkeys::set_suspended(*s->hotkeys, false, platform->now());
    s->dispatch_command();
    EXPECT_EQ(desktop->shortcut("full"), "");
    // The chord that the desktop refused works on a retry: its shortcut comes back.
    fake->broken.clear();
    // The retry goes by the clock, so time has to pass before the next dispatch. Only `broken` was
    // emptied: Alt+PrintScreen is still in `held`, and so the window entry goes on without a
    // shortcut.
    platform->t += 4s;
    s->dispatch_command();
    EXPECT_EQ(desktop->shortcut("region"), "Print Screen");
    EXPECT_EQ(desktop->shortcut("window"), "");
}

// Covers both ways a chord reaches the queue: a registered id looked up in by_id, and a chord
// reported by the key hook looked up in snip_routes. An id that by_id does not know is dropped,
// and the registered hotkeys are queued ahead of the hook's chords.
TEST_F(ShellTest, HotkeyIntake) {
    Lines log;
    auto s = make();
    auto& hk = *s->hotkeys;
    hk.by_id = {{7, hotkeys::HotkeyAction::fullscreen}};
    hk.snip_hook = std::make_unique<Hook>();
    hk.snip_routes[1] = {snip::SnipChord::WinShiftR, hotkeys::HotkeyAction::delayed_region};

    hotkey_tx.send(7);
    hotkey_tx.send(8);  // unknown id
    hk.snip_tx.send(snip::SnipChord::WinShiftR);
    s->dispatch_command();
    EXPECT_EQ(names(s->command_queue),
              (Names{"CaptureFullscreen", "CaptureRegionDelayed { secs: None }"}));
    EXPECT_EQ(log.count("DEBUG quillmark::hotkeys Super+Shift+R routed to "), 1);

    s->command_queue.clear();
    hk.suspended = true;
    hotkey_tx.send(7);
    hk.snip_tx.send(snip::SnipChord::WinShiftR);
    s->dispatch_command();
    EXPECT_TRUE(s->command_queue.empty()) << "nothing passes while suspended";
}

// Each message is the argument list of one other launch. A list that holds no command queues
// nothing and leaves a debug line. "quit" also sets quit_from_cli, the flag that lets Quit skip
// the question about unsaved edits, as QuitRules shows.
TEST_F(ShellTest, ForwardedCommandLines) {
    Lines log;
    auto s = make();
    ipc_tx.send({"--tray"});
    ipc_tx.send({"quit"});
    s->dispatch_command();
    EXPECT_EQ(names(s->command_queue), Names{"Quit"});
    EXPECT_TRUE(s->quit_from_cli);
    EXPECT_EQ(log.count(R"(DEBUG quillmark::shell ignored forwarded args ["--tray"])"), 1);
}

// One call runs at most 201 commands. Of the 251 queued first, 50 are left: 49 notices and the
// Quit. With 201 more added the second call again leaves 50, and the third empties the queue.
// Order is kept across calls, so the Quit runs in its turn in the second one.
TEST_F(ShellTest, RunnerLeavesTheRestForTheNextFrame) {
    Lines log;
    auto s = make();
    for (int i = 0; i < 250; ++i) s->command_queue.push_back(cmd::Notify{"t", std::to_string(i), false});
    s->command_queue.push_back(cmd::Quit{});
    s->run_commands();
    EXPECT_EQ(toasts.size(), 201u);
    EXPECT_EQ(s->command_queue.size(), 50u) << "nothing is dropped";
    EXPECT_EQ(log.count("ERROR quillmark::shell command loop did not settle; 50 commands left for the next frame"), 1);
    s->command_queue.push_back(cmd::Notify{"t", "late", false});
    for (int i = 0; i < 200; ++i) s->command_queue.push_back(cmd::Notify{"t", "more", false});
    s->run_commands();  // still unsettled: no second line
    // The line is written when the queue first fails to settle and not again on the following
    // call, which keeps a long burst from filling the log frame after frame.
    EXPECT_EQ(log.count("did not settle"), 1);
    s->run_commands();
    EXPECT_TRUE(s->command_queue.empty());
    EXPECT_TRUE(s->quitting) << "the Quit queued behind the burst ran";
    EXPECT_EQ(toasts[249].body, "249");

    toasts.clear();
    for (int i = 0; i < 201; ++i) s->command_queue.push_back(cmd::Notify{"t", "x", false});
    s->run_commands();
    EXPECT_EQ(toasts.size(), 201u);
    EXPECT_EQ(log.count("did not settle"), 1) << "exactly 201 settle";
}

// A single click opens the overlay at once instead of waiting to see whether a second one comes.
// The double click then has to undo it: at 600 ms the untouched overlay is closed, at 900 ms or
// once touched it stays. The history opens in every row.
TEST_F(ShellTest, TrayClickPair) {
    struct Case {
        Clock::duration double_after;  // the double click, after the click that opened the overlay
        bool touched;
        bool overlay_stays;
    };
    const Case cases[] = {{600ms, false, false}, {900ms, false, true}, {950ms, false, true}, {600ms, true, true}};
    for (const auto& c : cases) {
        auto s = make();
        calls.clear();
        s->perform_action(cmd::TrayClick{});
        ASSERT_TRUE(s->overlay);
        // The cast holds because begin_region_capture in handlers() puts nothing but a FakeOverlay
        // there.
        static_cast<FakeOverlay&>(*s->overlay).touched = c.touched;
        EXPECT_EQ(s->tray_overlay_opened_at, platform->t);
        platform->t += c.double_after;
        s->perform_action(cmd::TrayDoubleClick{});
        EXPECT_EQ(s->overlay != nullptr, c.overlay_stays);
        EXPECT_EQ(calls, (Names{"region", "history"}));
    }
    // Clicks after a double click: ignored for 700 ms.
    Lines log;
    auto s = make();
    s->perform_action(cmd::TrayDoubleClick{});
    const auto t0 = platform->t;
    calls.clear();
    // Calls perform_action() directly, so this is the executor's own check for a late click, apart
    // from the one TrayIntake sees at intake. It also covers a click that was queued before the
    // double click was handled.
    platform->t = t0 + 600ms;
    s->perform_action(cmd::TrayClick{});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(log.count("tray click ignored: end of a double click"), 1);
    platform->t = t0 + 750ms;
    s->perform_action(cmd::TrayClick{});
    EXPECT_EQ(calls, Names{"region"});
}

TEST_F(ShellTest, OpenUrlAndReleasePage) {
    Lines log;
    auto s = make();
    const std::pair<std::string, bool> cases[] = {
        {"https://example.org/a", true}, {"http://example.org/b", true}, {"HTTPS://example.org", false},
        {"/etc/passwd", false},          {"mailto:a@b.c", false},        {"file:///etc/passwd", false},
    };
    for (const auto& [url, opened] : cases) {
        platform->urls.clear();
        s->perform_action(cmd::OpenUrl{url});
        EXPECT_EQ(platform->urls.size(), opened ? 1u : 0u) << url;
    }
    EXPECT_EQ(log.count("WARN quillmark::shell refusing to open non-web URL"), 4);

    platform->urls.clear();
    // Queued rather than performed directly, because the command only queues another one that
    // opens the address. The runner has to pick that up within the same call.
    s->command_queue.push_back(cmd::OpenReleasePage{});
    s->run_commands();
    EXPECT_EQ(platform->urls, std::vector<std::string>{download_page()}) << "through a second command, same drain";
}

// The choices are tried in order. A packaged copy gets only the notice, even with an offer
// pending; otherwise a pending offer is downloaded; otherwise a manual check starts. Installing
// after that check is noted only if the settings allow update checks, though the check itself runs
// either way.
TEST_F(ShellTest, UpdateNow) {
    struct Case {
        bool packaged, offer, checks;
        Names calls;
        bool install_after;
        bool notice;
    };
    const Case cases[] = {
        {true, true, true, {}, false, true},
        {false, true, true, {"download"}, false, false},
        {false, false, true, {"check manual"}, true, false},
        {false, false, false, {"check manual"}, false, false},
    };
    for (const auto& c : cases) {
        platform->is_packaged = c.packaged;
        auto s = make();
        s->command_queue.clear();
        calls.clear();
        // Any non-null pointer serves as the offer here, since UpdateNow decides on whether one is
        // set.
        if (c.offer) s->pending_update = std::make_shared<int>(1);
        s->state.config.privacy.check_for_updates = c.checks;
        s->perform_action(cmd::UpdateNow{});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(s->install_after_check, c.install_after);
        if (c.notice) {
            // A packaged copy names where its updates come from, in the store notice's own words.
            ASSERT_EQ(s->command_queue.size(), 1u);
            EXPECT_EQ(s->command_queue[0],
                      ShellCommand(cmd::Notify{"Updates Come From the System's Package Manager",
                                               "Use the system's package manager to check for a newer version.", false}));
        } else {
            EXPECT_TRUE(s->command_queue.empty());
        }
        calls.clear();
        // Runs in the rows without an offer too: InstallUpdate goes straight to the download
        // handler, and deciding what to fetch is left to it.
        s->perform_action(cmd::InstallUpdate{});
        EXPECT_EQ(calls, Names{"download"}) << "InstallUpdate never asks whether the copy is packaged";
    }
}

// A capture is refused without a word while another capture task runs, but with a plain, non-error
// notice while a recording runs. The single queued command after both attempts shows that the
// first stayed silent.
TEST_F(ShellTest, CaptureGuardAndDispatchMark) {
    Lines log;
    auto s = make();
    s->command_queue.clear();
    s->perform_action(cmd::CaptureFullscreen{});
    EXPECT_EQ(calls, Names{"direct CaptureFullscreen"});
    EXPECT_EQ(log.count("dispatch CaptureFullscreen"), 1);

    calls.clear();
    s->capture_task_running = true;
    s->perform_action(cmd::CaptureWindow{});
    s->capture_task_running = false;
    s->recording.kind = RecordPhase::Kind::Recording;
    s->perform_action(cmd::CaptureSelectedText{true});
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(s->command_queue.size(), 1u);
    EXPECT_EQ(std::get<cmd::Notify>(s->command_queue.front()).title, l10n::tr("shell.busy.recording"));
    EXPECT_FALSE(std::get<cmd::Notify>(s->command_queue.front()).error);

    s->recording = {};
    s->command_queue.clear();
    s->perform_action(cmd::OcrRegion{});
    ASSERT_EQ(s->command_queue.size(), 1u) << "no OCR engine: the notice";
    EXPECT_TRUE(std::get<cmd::Notify>(s->command_queue.front()).error);
    // scroll_control is still null here, so this also checks that the command does not reach
    // through it. Once it is set, cancelling stores 2 in the shared byte, from which a running
    // scroll capture can learn of it.
    s->perform_action(cmd::ScrollStop{});  // no scrolling capture: nothing
    s->scroll_control = std::make_shared<std::atomic<std::uint8_t>>(0);
    s->perform_action(cmd::ScrollCancel{});
    EXPECT_EQ(s->scroll_control->load(), 2);
}

// The welcome belongs to a plain launch, and the tour is added only if it has not been seen. A
// start with a command of its own queues just that command.
TEST_F(ShellTest, StartupNoticesWelcomeAndTour) {
    struct Case {
        bool plain;
        bool tour_seen;
        bool initial;
        Names queued;
    };
    // Only the start of the text form, without the closing quote. It is matched at position 0
    // below, so the check does not depend on the wording of the notice's body.
    const std::string welcome = "Notify { title: \"" + std::string(l10n::tr("shell.welcome.title"));
    const Case cases[] = {
        {true, false, false, {"welcome", "OpenTour"}},
        {true, true, false, {"welcome"}},
        {false, false, false, {}},   // --tray: neither
        {false, false, true, {"OpenHistory"}},  // a subcommand start: neither
    };
    for (const auto& c : cases) {
        auto st = startup();
        st.plain_launch = c.plain;
        st.config.general.tour_seen = c.tour_seen;
        if (c.initial) st.initial_command = cmd::OpenHistory{};
        auto s = make(std::move(st));
        Names got;
        for (auto n : names(s->command_queue)) got.push_back(n.rfind(welcome, 0) == 0 ? "welcome" : n);
        EXPECT_EQ(got, c.queued) << c.plain << c.tour_seen << c.initial;
    }
    // Problems, a fallback history folder and a missing tray, in that order.
    auto st = startup();
    st.hotkey_problems = {"one", "two"};
    st.failed_history_folder = "/media/gone";
    st.tray.reset();
    auto s = make(std::move(st));
    ASSERT_EQ(s->command_queue.size(), 3u);
    const auto& first = std::get<cmd::Notify>(s->command_queue[0]);
    EXPECT_EQ(first.title, l10n::tr("shell.hotkeys.inactive"));
    EXPECT_EQ(first.body, "one\ntwo");
    EXPECT_TRUE(first.error);
    EXPECT_EQ(std::get<cmd::Notify>(s->command_queue[1]).title, l10n::tr("shell.history_dir.fallback"));
    EXPECT_EQ(std::get<cmd::Notify>(s->command_queue[2]).title, l10n::tr("shell.tray.unavailable"));
}

// A filled-in last version decides about the toast whatever tour_seen says. An empty one counts as
// an update only when the tour has been seen; with neither, the settings look new and no toast
// comes. In every row the running version is stored and the settings are marked for saving.
TEST_F(ShellTest, VersionBookkeeping) {
    struct Case {
        std::string last;
        bool tour_seen;
        bool toast;
    };
    const Case cases[] = {{"", false, false}, {"", true, true}, {"0.1.6", false, true}, {"0.2.0", true, false}};
    for (const auto& c : cases) {
        toasts.clear();
        auto st = startup();
        st.config.general.last_version = c.last;
        st.config.general.tour_seen = c.tour_seen;
        auto s = make(std::move(st));
        EXPECT_EQ(s->state.config.general.last_version, QM_TEST_VERSION);
        EXPECT_TRUE(s->state.config_dirty);
        // Read without a run_commands() call, so the toast must have gone to its handler by the
        // time make() returns.
        EXPECT_EQ(toasts.size(), c.toast ? 1u : 0u) << c.last;
    }
}

// Made over a history folder, the shell starts its own threads: the history maintenance over
// the record it filled from the settings, whose first pass indexes a file copied in by hand and
// which ends once the shell is gone; and the removal of an earlier run's download, at every
// start, also without a version change.
TEST_F(ShellTest, StartsHistoryMaintenanceAndUpdateCleanup) {
    qm::testing::TempDir dir;
    const auto shots = dir / "shots";
    std::filesystem::create_directories(shots);
    // Opened before the picture is written, so opening cannot have found it. Only the maintenance
    // pass can put it in the index.
    auto store = history::HistoryStore::open(shots);
    ASSERT_TRUE(store);
    qm::testing::write_file(shots / "copied.png", "png");
    const auto leftover = dir / "cache" / "Quillmark-update" / "Quillmark-0.1.6-x64-setup.exe";
    std::filesystem::create_directories(leftover.parent_path());
    qm::testing::write_file(leftover, "old");
    // Must be set before the shell is built and stay set until the clean-up job has run, as the
    // leftover folder lies under this cache path.
    qm::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());

    auto st = startup();
    st.history = *store;
    st.config.history.keep_days = 3;
    // Half a gigabyte is 0.5 * 1024 * 1024 * 1024 = 536870912 bytes, the value expected in
    // max_bytes below.
    st.config.history.max_gb = 0.5;
    st.config.history.ocr_index = false;
    ctx.begin_frame();
    auto s = std::make_unique<Shell>(ctx, std::move(st), platform, test::with_stand_ins(handlers()));
    ASSERT_EQ(platform->thread_names, (Names{"history-maintenance", "update-cleanup"}));
    {
        std::lock_guard lock(s->maintenance->mutex);
        const auto& m = s->maintenance->state;
        EXPECT_EQ(m.store, *store);
        EXPECT_EQ(m.keep_days, 3u);
        EXPECT_EQ(m.max_bytes, 536870912u);
        EXPECT_FALSE(m.ocr_index);
    }

    // The fake platform only keeps the thread functions. This one runs until the shell is gone, so
    // it needs a real thread: called directly it would not return. For the same reason the shell
    // is reset before join(), as the other order would wait for ever.
    std::thread maintenance(platform->threads[0]);
    workers::WorkerMsg msg;
    EXPECT_EQ(s->worker_rx.recv_timeout(msg, 60s), RecvStatus::Value);
    EXPECT_TRUE(msg.is<workers::WorkerMsg::HistoryChanged>());
    auto listed = (*store)->search(history::HistoryQuery{});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, shots / "copied.png");
    s.reset();
    maintenance.join();  // the last wake sender went with the shell

    // Called after the shell is gone, so the job must own all it uses. It removes the whole update
    // folder, not just the installer in it.
    platform->threads[1]();
    EXPECT_FALSE(std::filesystem::exists(leftover.parent_path()));
}

// The single-instance lock is let go of last: while the shell drops its other fields, another
// launch still finds this instance running.
TEST_F(ShellTest, InstanceLockIsReleasedLast) {
    qm::testing::TempDir dir;
    // Puts the lock in a folder of its own, so a Quillmark running on the same desktop cannot be
    // mistaken for this one.
    qm::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    // Asks as a second launch would: Held means that someone else has the lock. If the attempt
    // succeeds instead, the lock goes with the temporary at the end of the statement and is not
    // kept by the question.
    auto held = [] { return system::acquire_single_instance().state == system::Acquired::State::Held; };
    auto first = system::acquire_single_instance();
    ASSERT_EQ(first.state, system::Acquired::State::Acquired);
    auto st = startup();
    st.instance_mutex = std::move(first.lock);
    // Dropped with the shell's handlers, it notes whether the lock was still held then.
    struct Probe {
        std::function<bool()> held;
        bool* held_at_drop;
        ~Probe() { *held_at_drop = held(); }
    };
    bool held_at_drop = false;
    auto h = handlers();
    // A std::function needs a copyable capture, so the Probe sits behind a shared pointer and goes
    // with the last copy of the handler. The temporary it is copied from also writes the flag as
    // it goes; the write that counts is the last one, during s.reset().
    h.housekeeping = [probe = std::make_shared<Probe>(Probe{held, &held_at_drop})](Shell&) {};
    // Moved, not copied: a handler left behind in `h` would keep the Probe alive beyond s.reset(),
    // and the flag would not be written while the shell goes.
    auto s = construct(std::move(st), std::move(h));
    EXPECT_TRUE(held());
    s.reset();
    EXPECT_TRUE(held_at_drop);
    EXPECT_FALSE(held());
}

// A slot nobody filled is a wiring mistake: no shell is made, and the message names the slot.
TEST_F(ShellTest, EmptySlotEndsTheConstruction) {
    // In this style the death test starts the test program afresh for the child instead of going
    // on from a fork, which matters in a process that may have had other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto h = test::with_stand_ins(handlers());
    h.open_pin = nullptr;
    EXPECT_EQ(h.empty_slots(), std::vector<std::string_view>{"open_pin"});
    EXPECT_DEATH(
        {
            ctx.begin_frame();
            Shell s(ctx, startup(), platform, h);
        },
        "shell handlers left empty: open_pin");
}

// Theme words other than exact "light" and "dark" follow the system, where scheme 1 is dark and 0
// is light. The accent is trimmed, then a blank one takes the system's colour, while a malformed
// one such as "#12345" takes the built-in colour even though the system has one. Alpha always ends
// as 255, so {1, 2, 3, 4} becomes {1, 2, 3, 255}.
TEST(EffectiveTheme, ThemeAndAccent) {
    FakePlatform p;
    p.scheme = 1;
    p.accent = std::array<std::uint8_t, 4>{1, 2, 3, 4};
    struct Case {
        std::string theme, accent;
        bool dark;
        std::array<std::uint8_t, 4> colour;
    };
    const Case cases[] = {
        {"light", "#4cc2ff", false, {0x4c, 0xc2, 0xff, 255}},
        {"dark", "  #4cc2ff \t", true, {0x4c, 0xc2, 0xff, 255}},
        {"Light", "#12345", true, {0x7f, 0xd3, 0x6a, 255}},  // only exact lower-case words choose
        {"system", "", true, {1, 2, 3, 255}},
        {"system", "\u00A0\u3000", true, {1, 2, 3, 255}},  // blank in Unicode white space too
        {"system", "#11223380", true, {0x11, 0x22, 0x33, 255}},
    };
    for (const auto& c : cases) {
        config::Config cfg;
        cfg.general.theme = c.theme;
        cfg.general.accent = c.accent;
        const auto t = effective_theme(cfg, p);
        EXPECT_EQ(t.dark, c.dark) << c.theme;
        EXPECT_EQ(t.accent, c.colour) << c.accent;
    }
    // With a light system that has no accent, a blank setting falls through to the built-in
    // colour.
    p.scheme = 0;
    p.accent.reset();
    config::Config cfg;
    cfg.general.accent = "";
    EXPECT_FALSE(effective_theme(cfg, p).dark);
    EXPECT_EQ(effective_theme(cfg, p).accent, (std::array<std::uint8_t, 4>{0x7f, 0xd3, 0x6a, 255}));
    EXPECT_EQ(root_viewport().title, "QuillMark.Root");
}

// Negative sizes become 0 and sizes too large for 64 bits stop at the maximum. The bounds have to
// be checked before the conversion, since turning an out-of-range double into an integer is
// undefined in C++.
TEST(HistoryCap, GigabytesToBytes) {
    EXPECT_EQ(byte_cap(-1), 0u);
    EXPECT_EQ(byte_cap(0.5), 536870912u);
    EXPECT_EQ(byte_cap(1e30), std::numeric_limits<std::uint64_t>::max());
}

// Unsaved edits lead to a question, and a second Quit while it is open adds no other. A quit from
// the command line discards the edits with a warning. Once quitting, a further Quit neither logs
// again nor starts anew.
TEST_F(ShellTest, QuitRules) {
    Lines log;
    auto s = make();
    s->editor_windows.push_back(std::make_unique<FakeEditor>());
    s->perform_action(cmd::Quit{});
    s->perform_action(cmd::Quit{});
    EXPECT_EQ(calls, Names{"discard question"}) << "one question at a time";
    EXPECT_FALSE(s->quitting);

    s->quit_from_cli = true;
    s->perform_action(cmd::Quit{});
    EXPECT_TRUE(s->quitting);
    EXPECT_FALSE(s->tray) << "the tray icon is gone";
    EXPECT_EQ(log.count("WARN quillmark::shell quit from the command line: unsaved Editor Window edits are discarded"), 1);
    EXPECT_EQ(s->quit_deadline, platform->t + 30s);
    s->perform_action(cmd::Quit{});
    EXPECT_EQ(log.count("INFO quillmark::shell quitting"), 1);

    // The quit wait: the loop ends once no job runs, or at the deadline.
    workers::LIVE_JOBS = 1;
    frame(*s);
    EXPECT_FALSE(ctx.exit_requested());
    platform->t += 31s;
    frame(*s);
    EXPECT_TRUE(ctx.exit_requested());
    EXPECT_EQ(log.count("quitting with 1 job(s) still running"), 1);
}

// Quitting hands the recording to a keeper job and sets the phase to Idle at once. The job is
// counted before its thread has run, as the fake has only stored it, so the quit wait cannot slip
// past in between.
TEST_F(ShellTest, QuitKeepsTheRecording) {
    auto s = make();
    s->recording.kind = RecordPhase::Kind::Recording;
    s->quit();
    EXPECT_EQ(s->recording.kind, RecordPhase::Kind::Idle);
    EXPECT_EQ(workers::LIVE_JOBS.load(), 1) << "the keeper counts until it is done";
    ASSERT_EQ(platform->threads.size(), 1u);
    platform->threads[0]();
    EXPECT_EQ(workers::LIVE_JOBS.load(), 0);
    EXPECT_EQ(calls, Names{"keep"});

    // No thread for the keeper: the recording is kept on this thread instead of lost.
    Lines log;
    calls.clear();
    // From here on the platform refuses new threads. The keeper then runs inside quit(), and the
    // job count must be back at 0 when it returns, or the quit wait would run to its deadline for
    // nothing.
    platform->threads_fail = true;
    auto t = make();
    t->recording.kind = RecordPhase::Kind::Trimming;
    t->quit();
    EXPECT_EQ(calls, Names{"keep"});
    EXPECT_EQ(workers::LIVE_JOBS.load(), 0);
    EXPECT_EQ(log.count("cannot spawn worker recording-keep: "), 1);

    // An export the user started is waited for, not replaced.
    calls.clear();
    auto u = make();
    u->recording.kind = RecordPhase::Kind::Trimming;
    // The only difference from the case before is the running export. quit() then leaves the phase
    // at Trimming and starts no keeper, which would work on the same recording.
    u->export_running = true;
    u->quit();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(u->recording.kind, RecordPhase::Kind::Trimming);
}

// State 1 means that a session end waits for the shell, 2 that the shell has taken it, 0 that none
// is under way. The frame must hand the recording to a counted job before it stores 2, because the
// waiting side turns to the job count after that.
TEST_F(ShellTest, SessionEnd) {
    auto s = make();
    s->recording.kind = RecordPhase::Kind::Recording;
    s->record_hud = std::make_unique<ShellWindow>();
    session_end_state = 1;
    frame(*s);
    EXPECT_EQ(s->recording.kind, RecordPhase::Kind::Idle);
    EXPECT_FALSE(s->record_hud);
    EXPECT_EQ(workers::LIVE_JOBS.load(), 1);
    EXPECT_EQ(session_end_state.load(), 2);
    platform->threads.at(0)();
    EXPECT_EQ(workers::LIVE_JOBS.load(), 0);

    session_end_state = 1;
    frame(*s);
    EXPECT_EQ(session_end_state.load(), 2) << "no recording: 2 as well";

    // A capture forwarded just before the end is taken, and its job started, while the end still
    // waits for the shell, so that the wait for jobs then counts it.
    calls.clear();
    session_end_state = 1;
    ipc_tx.send({"full"});
    frame(*s);
    EXPECT_EQ(calls, Names{"direct CaptureFullscreen while the session end waits"});
    EXPECT_EQ(session_end_state.load(), 2);

    // No job is counted at this point, so the call reports that nothing has to be held up, yet it
    // still sets the state to 1 for the shell to see.
    EXPECT_FALSE(spawn_end_session_wait(0)) << "nothing busy: no hold";
    EXPECT_EQ(session_end_state.load(), 1);
    EXPECT_FALSE(spawn_end_session_wait(2));
    EXPECT_EQ(session_end_state.load(), 0) << "a cancelled end";
}

// The clock and the pause are passed in, so each pause just adds 20 ms and nothing really sleeps.
// The shell gets 3 s to take the end, which is 150 pauses, and running jobs get 15 s, which is
// 750. Both are whole multiples of 20 ms, so the end times can be compared exactly.
TEST(SessionEndWaits, FakeClock) {
    Lines log;
    auto t = Clock::time_point(0s);
    auto now = [&] { return t; };
    auto pause = [&] { t += 20ms; };
    workers::LIVE_JOBS = 0;
    session_end_state = 1;  // the shell never reacts
    wait_before_session_end_with(now, pause);
    EXPECT_EQ(t, Clock::time_point(3s)) << "moves on after 3 s";
    EXPECT_EQ(log.count("session ending: the shell did not take the end within 3 s"), 1);

    t = Clock::time_point(0s);
    session_end_state = 2;
    workers::LIVE_JOBS = 1;
    wait_before_session_end_with(now, pause);
    EXPECT_EQ(t, Clock::time_point(15s));
    EXPECT_EQ(log.count("session ending: the shell did not take the end within 3 s"), 1) << "the shell took this one";
    EXPECT_EQ(log.count("session ending with 1 job(s) still running"), 1);

    // The wait before a restart has the same 15 s limit for jobs but does not look at the
    // session-end state, and it logs a line of its own.
    t = Clock::time_point(0s);
    wait_for_jobs_with(now, pause);
    EXPECT_EQ(t, Clock::time_point(15s));
    EXPECT_EQ(log.count("restarting with 1 job(s) still running"), 1);
    // This is a plain TEST without the fixture's SetUp(), so it puts the globals back itself for
    // whatever test runs next.
    workers::LIVE_JOBS = 0;
    session_end_state = 0;
}

// A lost graphics device ends the process from within the frame. A successful restart exits with 0
// and shows no box; a failed one exits with 1 after a box that names the log file. The tray is
// dropped in both cases.
TEST_F(ShellTest, DeviceLoss) {
    for (bool restarts : {true, false}) {
        auto s = make();
        platform->restarts = restarts;
        platform->boxes.clear();
        gpu::GPU_DEVICE_LOST = true;
        try {
            s->frame_logic(ctx);
            // Reached only if frame_logic() returns. The exit arrives here as an exception, so the
            // test can go on and look at the shell afterwards.
            FAIL() << "the frame ends the process";
        } catch (const Exited& e) {
            EXPECT_EQ(e.code, restarts ? 0 : 1);
        }
        EXPECT_FALSE(s->tray);
        if (restarts) {
            EXPECT_TRUE(platform->boxes.empty());
        } else {
            ASSERT_EQ(platform->boxes.size(), 1u);
            EXPECT_NE(platform->boxes[0].find("quillmark.log"), std::string::npos);
        }
        // Cleared before the next round, so that its shell starts with a working device.
        gpu::GPU_DEVICE_LOST = false;
    }
}

TEST_F(ShellTest, AFailedUiThreadKeepsTheRecording) {
    // Counts calls of finish() through a pointer to an int outside, because the recording goes
    // with its shell and could not be asked afterwards.
    struct Recording : RecordingControl {
        int* finished = nullptr;
        void pause() override {}
        void resume() override {}
        Result<std::filesystem::path> finish() override {
            ++*finished;
            return std::filesystem::path("/rec/r.mp4");
        }
    };
    int finished = 0;
    auto recording = [&] {
        auto r = std::make_shared<Recording>();
        r->finished = &finished;
        return r;
    };
    Lines log;
    {
        auto s = make();
        s->recording.kind = RecordPhase::Kind::Recording;
        s->recording.handle = recording();
        // frame_logic() must catch this itself: it logs the message and asks the loop to exit. The
        // recording is not finished there but when the shell is destroyed at the end of this
        // block.
        s->handlers.open_history = [](Shell&) { throw std::runtime_error("boom"); };
        s->command_queue.push_back(cmd::OpenHistory{});
        s->frame_logic(ctx);
        EXPECT_TRUE(ctx.exit_requested());
        EXPECT_EQ(finished, 0) << "finished when the shell goes";
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.count("ERROR quillmark::logger panic: boom"), 1);
    EXPECT_EQ(log.count("WARN quillmark::shell recording kept after a panic: /rec/r.mp4"), 1);
    // Taken before the next shell is made. That shell must start without a failure on record, or
    // its recording would be finished as well and the count would reach 2.
    EXPECT_TRUE(take_ui_failure());

    // Without a failure the recording is left to its handle.
    {
        auto s = make();
        s->recording.kind = RecordPhase::Kind::Recording;
        s->recording.handle = recording();
    }
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace qm::shell
