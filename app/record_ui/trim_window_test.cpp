// The trim window's state without a display: placement, the time texts, the keys, playback,
// the prompts and what they push, the close request, and the throttled preview requests
// (headless passes on a fake clock).
#include "app/record_ui/trim_window.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/record_ui/test_host.hpp"
#include "core/testing/testing.hpp"

namespace qm::record_ui {
namespace {

using test::FakeHost;
using test::Passes;
using namespace std::chrono_literals;

mfread::VideoInfo video(double seconds, uint32_t w = 1280, uint32_t h = 720) {
    mfread::VideoInfo i;
    i.duration = std::chrono::nanoseconds(int64_t(seconds * 1e9));
    i.width = w;
    i.height = h;
    return i;
}

TrimWindow window(double seconds, bool gif = false) {
    return TrimWindow("/nonexistent/clip.mp4", video(seconds), gif, {0, 0, 1920, 1040}, 1.0f);
}

const cmd::TrimDone* trim_done(const FakeHost& host, std::size_t i) {
    return i < host.pushed.size() ? std::get_if<cmd::TrimDone>(&host.pushed[i]) : nullptr;
}

TEST(TrimWindow, PlacementAndDuration) {
    struct Case {
        PxRect work;
        float scale;
        PxRect want;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1.0f, {680, 220, 560, 600}},
        {{0, 0, 3840, 2080}, 2.0f, {1360, 440, 1120, 1200}},
        {{0, 0, 1000, 800}, 2.0f, {0, 0, 1000, 800}},
        {{1920, 40, 1920, 1040}, 1.0f, {2600, 260, 560, 600}},
        {{0, 0, 1920, 1040}, std::nanf(""), {960, 520, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimWindow("a.mp4", video(5), false, c.work, c.scale).rect, c.want) << c.work.w << " " << c.scale;
    const TrimWindow short_one = window(0.04);
    EXPECT_DOUBLE_EQ(short_one.duration, 0.1);
    EXPECT_DOUBLE_EQ(short_one.range_out, 0.1);
    EXPECT_DOUBLE_EQ(window(0.3).min_gap(), 0.15);
    EXPECT_DOUBLE_EQ(window(0.1).min_gap(), 0.05);
}

TEST(TrimWindow, TimeTexts) {
    double eight = 0;
    for (int i = 0; i < 8; ++i) eight += 0.1;
    EXPECT_EQ(trim_position_text(eight), "00:00.8");
    EXPECT_EQ(trim_position_text(4.95), "00:04.9");
    EXPECT_EQ(trim_position_text(75 * 60.0), "75:00.0");
    EXPECT_EQ(trim_position_text(-1), "00:00.0");
    EXPECT_EQ(trim_position_text(59.99), "00:59.9");
    EXPECT_EQ(trim_length_text(3600), "1:00:00");
    EXPECT_EQ(trim_length_text(7.9), "00:07");
    EXPECT_EQ(trim_length_text(3725), "1:02:05");
    // The out marker's chip: 50 ms before the out point.
    TrimWindow w = window(10);
    w.range_out = 5.0;
    w.selected = kOut;
    EXPECT_EQ(trim_position_text(w.marker_time()), "00:04.9");
    w.range_out = 0.03;
    EXPECT_DOUBLE_EQ(w.marker_time(), 0.0);
    EXPECT_EQ(to_duration(2.5), 2500ms);
    EXPECT_EQ(to_duration(-3), 0ns);
}

TEST(TrimWindow, Keys) {
    struct Case {
        const char* name;
        uint8_t selected;
        double in, out, playhead;
        TrimKeys keys;
        double want_in, want_out, want_playhead;
    } cases[] = {
        {"I near the end", kPlayhead, 0, 10, 9.95, {.i = true}, 9.8, 10, 9.95},
        {"O near the start", kPlayhead, 0, 10, 0.05, {.o = true}, 0, 0.2, 0.05},
        {"I and O: only I", kPlayhead, 0, 10, 4, {.i = true, .o = true}, 4, 10, 4},
        {"Shift+Left on the in point", kIn, 0.5, 10, 3, {.left = true, .shift = true}, 0, 10, 3},
        {"Right on the out point", kOut, 0, 9.95, 3, {.right = true}, 0, 10, 3},
        {"Left and Right together", kPlayhead, 0, 10, 3, {.left = true, .right = true}, 0, 10, 3},
        {"Right on the playhead", kPlayhead, 0, 10, 3, {.right = true}, 0, 10, 3.1},
        {"Shift+Right stops at the out point", kPlayhead, 0, 5, 4.5, {.right = true, .shift = true}, 0, 5, 5},
        {"Left on the out point keeps the gap", kOut, 4.9, 5, 4.9, {.left = true}, 4.9, 5.1, 4.9},
    };
    for (const auto& c : cases) {
        FakeHost host;
        TrimWindow w = window(10);
        w.selected = c.selected;
        w.range_in = c.in;
        w.range_out = c.out;
        w.playhead = c.playhead;
        w.apply_keys(c.keys, host.now(), host);
        EXPECT_NEAR(w.range_in, c.want_in, 1e-9) << c.name;
        EXPECT_NEAR(w.range_out, c.want_out, 1e-9) << c.name;
        EXPECT_NEAR(w.playhead, c.want_playhead, 1e-9) << c.name;
        EXPECT_TRUE(host.pushed.empty()) << c.name;
    }
}

TEST(TrimWindow, EnterHandsOverOnceAndLocks) {
    FakeHost host;
    TrimWindow w = window(10, true);
    w.range_in = 2;
    w.range_out = 7.5;
    w.apply_keys({.enter = true}, host.now(), host);
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{2s, 7500ms, true, false}));
    EXPECT_TRUE(w.done);
    // Locked: I, O, Escape and Enter change nothing.
    w.playhead = 5;
    w.apply_keys({.i = true, .escape = true, .enter = true}, host.now(), host);
    w.apply_keys({.o = true}, host.now(), host);
    EXPECT_EQ(host.pushed.size(), 1u);
    EXPECT_DOUBLE_EQ(w.range_in, 2);
    EXPECT_DOUBLE_EQ(w.range_out, 7.5);
    EXPECT_EQ(w.prompt, kNoPrompt);
    // While an export runs Enter pushes nothing.
    FakeHost other;
    TrimWindow e = window(10);
    e.export_progress = 0.3f;
    e.apply_keys({.enter = true}, other.now(), other);
    EXPECT_TRUE(other.pushed.empty());
}

TEST(TrimWindow, Playback) {
    FakeHost host;
    TrimWindow w = window(10);
    w.range_in = 2;
    w.range_out = 4;
    w.playhead = 3.5;
    w.toggle_play(host.now());
    host.advance(1.0);
    w.advance_playback(host.now());
    EXPECT_NEAR(w.playhead, 2.5, 1e-9);
    w.toggle_play(host.now());
    EXPECT_FALSE(w.play);
    // From the end of the range, playback starts at the in point.
    w.playhead = 3.97;
    w.toggle_play(host.now());
    ASSERT_TRUE(w.play);
    EXPECT_DOUBLE_EQ(w.play->second, 2.0);
    // A marker key stops it.
    w.apply_keys({.right = true}, host.now(), host);
    EXPECT_FALSE(w.play);
}

TEST(TrimWindow, PromptOutcomes) {
    l10n::set_language("en");
    FakeHost host;
    TrimWindow w = window(8, true);
    w.prompt = kSavePrompt;
    EXPECT_FALSE(w.apply_prompt(TrimPromptChoice::None, host));
    EXPECT_EQ(w.prompt, kSavePrompt);
    EXPECT_FALSE(w.apply_prompt(TrimPromptChoice::Discard, host));
    EXPECT_EQ(w.prompt, kDiscardPrompt);
    EXPECT_FALSE(w.apply_prompt(TrimPromptChoice::KeepEditing, host));
    EXPECT_EQ(w.prompt, kNoPrompt);
    w.prompt = kSavePrompt;
    w.range_in = 1;
    EXPECT_FALSE(w.apply_prompt(TrimPromptChoice::SaveUntrimmed, host));
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{0s, 8s, true, false}));
    EXPECT_EQ(w.prompt, kNoPrompt);
    w.prompt = kDiscardPrompt;
    EXPECT_TRUE(w.apply_prompt(TrimPromptChoice::Discard, host));
    ASSERT_EQ(host.pushed.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<cmd::RecordCancel>(host.pushed[1]));
    // The long-clip warning: over 30 s only.
    w.range_in = 0;
    w.range_out = 30.0;
    EXPECT_FALSE(w.long_clip());
    w.range_out = 30.1;
    EXPECT_TRUE(w.long_clip());
}

struct TrimPasses : ::testing::Test {
    FakeHost host;
    Passes gui;
    TrimWindow w = window(10);
    Receiver<std::chrono::nanoseconds> requests;
    TrimPasses() {
        l10n::set_language("en");
        // Stand-in channels instead of the workers.
        w.workers_started = true;
        auto [tx, rx] = channel<std::chrono::nanoseconds>();
        w.preview_tx = std::move(tx);
        requests = std::move(rx);
    }
    bool frame(double dt = 1.0 / 60) {
        host.advance(dt);
        return gui.frame(w, host, dt);
    }
    // A key pressed and released, and the passes that take them.
    void press(gui::Key k, gui::Modifiers m = {}) {
        gui.window(w).push(gui::InputEvent::key_event(k, true, m));
        gui.window(w).push(gui::InputEvent::key_event(k, false, m));
        frame();
        frame();
    }
};

TEST_F(TrimPasses, CloseRequestOpensTheSavePromptAndNeverCloses) {
    frame();
    gui.window(w).request_close();
    EXPECT_FALSE(frame());
    EXPECT_EQ(w.prompt, kSavePrompt);
    EXPECT_TRUE(gui.registry.exists(gui::make_id(kTrimTitle)));
    // Escape closes the prompt again.
    gui.window(w).push(gui::InputEvent::key_event(gui::Key::Escape, true));
    frame();
    EXPECT_EQ(w.prompt, kNoPrompt);
    // While done, a close request opens nothing.
    w.done = true;
    gui.window(w).request_close();
    EXPECT_FALSE(frame());
    EXPECT_EQ(w.prompt, kNoPrompt);
    EXPECT_TRUE(host.pushed.empty());
}

TEST_F(TrimPasses, KeysThroughThePass) {
    frame();
    for (int i = 0; i < 3; ++i) press(gui::Key::ArrowRight, {.shift = true});
    press(gui::Key::I);
    for (int i = 0; i < 4; ++i) press(gui::Key::ArrowRight, {.shift = true});
    press(gui::Key::O);
    press(gui::Key::Enter);
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{3s, 7s, false, true}));
}

// The display case's keys as the X server delivers them (Shift+Right: Shift, Right with Shift,
// their releases; Alt+F4: Alt, then the window manager's close request, as it takes the F4),
// handed to the window in lumps of `lump` events between passes, as a busy machine hands them
// over: every key acts, in order, and the close request opens the prompt only after the keys that
// came before it.
TEST_F(TrimPasses, KeysThatWaitForSlowPassesActInOrderAroundACloseRequest) {
    using gui::InputEvent;
    using gui::Key;
    struct Step {
        InputEvent event;
        bool close = false;
    };
    std::vector<Step> steps;
    const auto tap = [&](Key k) {
        steps.push_back({InputEvent::key_event(k, true)});
        steps.push_back({InputEvent::key_event(k, false)});
    };
    const auto shift_right = [&] {
        steps.push_back({InputEvent::key_event(Key::ShiftKey, true, {.shift = true})});
        steps.push_back({InputEvent::key_event(Key::ArrowRight, true, {.shift = true})});
        steps.push_back({InputEvent::key_event(Key::ArrowRight, false, {.shift = true})});
        steps.push_back({InputEvent::key_event(Key::ShiftKey, false)});
    };
    for (int i = 0; i < 3; ++i) shift_right();
    tap(Key::I);
    for (int i = 0; i < 4; ++i) shift_right();
    tap(Key::O);
    steps.push_back({InputEvent::key_event(Key::AltKey, true, {.alt = true})});
    steps.push_back({{}, true});
    steps.push_back({InputEvent::key_event(Key::AltKey, false)});
    tap(Key::Escape);
    tap(Key::Enter);
    for (const std::size_t lump : {std::size_t(1), std::size_t(3), std::size_t(7), steps.size()}) {
        SCOPED_TRACE(::testing::Message() << lump << " events between passes");
        FakeHost fresh_host;
        Passes fresh_gui;
        TrimWindow t = window(10);
        t.workers_started = true;
        fresh_gui.frame(t, fresh_host);
        for (std::size_t at = 0; at < steps.size(); at += lump) {
            for (std::size_t i = at; i < std::min(steps.size(), at + lump); ++i) {
                if (steps[i].close)
                    fresh_gui.window(t).request_close();
                else
                    fresh_gui.window(t).push(steps[i].event);
            }
            fresh_gui.frame(t, fresh_host);
        }
        for (int i = 0; i < 200 && !fresh_gui.window(t).queue().empty(); ++i) fresh_gui.frame(t, fresh_host);
        fresh_gui.frame(t, fresh_host);
        EXPECT_EQ(t.prompt, kNoPrompt);
        ASSERT_EQ(fresh_host.pushed.size(), 1u);
        const cmd::TrimDone* done = trim_done(fresh_host, 0);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(std::pair(done->start.count() / 1e9, done->end.count() / 1e9), std::pair(3.0, 7.0));
        EXPECT_TRUE(done->as_mp4);
    }
}

// Keys rolled over (the next one pressed before the last one is let go) that reach the window
// together act one by one, in order, each with its own Shift.
TEST_F(TrimPasses, RolledOverKeysActInOrder) {
    using gui::InputEvent;
    using gui::Key;
    const auto down = [](Key k, gui::Modifiers m = {}) { return InputEvent::key_event(k, true, m); };
    const auto up = [](Key k, gui::Modifiers m = {}) { return InputEvent::key_event(k, false, m); };
    const gui::Modifiers shift{.shift = true};
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        double want_in, want_out, want_playhead;
    } cases[] = {
        {"I, then O", {down(Key::I), down(Key::O), up(Key::I), up(Key::O)}, 3, 3.2, 3},
        {"Right, then I", {down(Key::ArrowRight), down(Key::I), up(Key::ArrowRight), up(Key::I)}, 3.1, 10, 3.1},
        {"Right, then Shift for the next one",
         {down(Key::ArrowRight), down(Key::ShiftKey, shift), up(Key::ArrowRight, shift), up(Key::ShiftKey)}, 0, 10, 3.1},
        {"Right, then Shift+Right",
         {down(Key::ArrowRight), down(Key::ShiftKey, shift), down(Key::ArrowRight, shift), up(Key::ArrowRight, shift),
          up(Key::ShiftKey)},
         0, 10, 4.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh_host;
        Passes fresh_gui;
        TrimWindow t = window(10);
        t.workers_started = true;
        fresh_gui.frame(t, fresh_host);
        t.playhead = 3;
        for (const InputEvent& e : c.events) fresh_gui.window(t).push(e);
        for (int i = 0; i < 20 && !fresh_gui.window(t).queue().empty(); ++i) fresh_gui.frame(t, fresh_host);
        EXPECT_NEAR(t.range_in, c.want_in, 1e-9);
        EXPECT_NEAR(t.range_out, c.want_out, 1e-9);
        EXPECT_NEAR(t.playhead, c.want_playhead, 1e-9);
    }
}

// One press acts once: the Escape that opens the save prompt leaves it open, a Return in the
// prompt exports nothing; once the prompt is closed the keys work again, and the arrows move the
// playhead, never the focus, while nothing is focused.
TEST_F(TrimPasses, EscapeOpensThePromptOnceAndTheKeysWorkAfterIt) {
    frame();
    press(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kSavePrompt);
    press(gui::Key::Enter);
    EXPECT_EQ(w.prompt, kSavePrompt);
    EXPECT_TRUE(host.pushed.empty());
    press(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kNoPrompt);
    // The arrows move the playhead, never the focus (nothing is focused).
    for (int i = 0; i < 3; ++i) press(gui::Key::ArrowRight, {.shift = true});
    EXPECT_DOUBLE_EQ(w.playhead, 3.0);
    press(gui::Key::I);
    for (int i = 0; i < 2; ++i) press(gui::Key::ArrowRight, {.shift = true});
    press(gui::Key::O);
    press(gui::Key::Enter);
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{3s, 5s, false, true}));
}

// Escape while a handle or the filmstrip has the Tab focus only drops the focus (the toolkit drops
// it before the window reads its keys); the next Escape opens the save prompt, and the window's
// keys work once the focus is gone.
TEST_F(TrimPasses, EscapeOnAFocusedWidgetOnlyDropsTheFocus) {
    frame();
    for (const int tabs : {1, 2, 3}) {  // the in handle, the filmstrip, the out handle
        SCOPED_TRACE(::testing::Message() << tabs << " Tab presses");
        for (int i = 0; i < tabs; ++i) press(gui::Key::Tab);
        ASSERT_TRUE(gui.focused_label().has_value()) << "Tab focused nothing";
        press(gui::Key::Escape);
        EXPECT_EQ(w.prompt, kNoPrompt);
        EXPECT_EQ(gui.focused_label(), std::nullopt);
    }
    w.playhead = 4.0;
    press(gui::Key::I);
    EXPECT_DOUBLE_EQ(w.range_in, 4.0);
    press(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kSavePrompt);
    EXPECT_TRUE(host.pushed.empty());
}

// The prompt is a modal dialog: Tab walks its buttons only, round and round, and Escape with a
// button focused answers it as any Escape does (keep editing), leaving the window's keys free.
TEST_F(TrimPasses, TabWalksThePromptsButtonsAndEscapeOnOneClosesIt) {
    frame();
    press(gui::Key::Escape);
    ASSERT_EQ(w.prompt, kSavePrompt);
    for (const char* label : {"Keep Editing", "Discard", "Save Untrimmed", "Keep Editing"}) {
        press(gui::Key::Tab);
        EXPECT_EQ(gui.focused_label(), std::optional<std::string>(label));
    }
    press(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kNoPrompt);
    EXPECT_TRUE(host.pushed.empty());
    w.playhead = 4.0;
    press(gui::Key::I);
    EXPECT_DOUBLE_EQ(w.range_in, 4.0);
}

// Only Tab gives the keyboard focus, and the window's keys act only while nothing holds it: with
// the filmstrip focused the arrows move the playhead, but I, O, Space and Enter do nothing. A
// click on a handle gives it no focus and takes the strip's away, so the keys work at once.
TEST_F(TrimPasses, TheKeysActWhileNothingIsFocusedAndAClickFocusesNothing) {
    frame();
    // A click on the in handle (it stays at 0 s), then Space plays and Space stops.
    const gui::A11yNode* in = gui.node("In");
    ASSERT_NE(in, nullptr);
    gui.click(w, host, gui::centre(in->rect));
    press(gui::Key::Space);
    EXPECT_TRUE(w.play.has_value()) << "the click focused the handle";
    press(gui::Key::Space);
    EXPECT_FALSE(w.play.has_value());
    w.playhead = 3.0;
    press(gui::Key::I);
    EXPECT_DOUBLE_EQ(w.range_in, 3.0);
    press(gui::Key::Tab);
    press(gui::Key::Tab);  // the filmstrip
    for (int i = 0; i < 2; ++i) press(gui::Key::ArrowRight, {.shift = true});
    EXPECT_DOUBLE_EQ(w.playhead, 5.0);
    for (gui::Key k : {gui::Key::I, gui::Key::O, gui::Key::Space, gui::Key::Enter}) press(k);
    EXPECT_DOUBLE_EQ(w.range_in, 3.0);
    EXPECT_DOUBLE_EQ(w.range_out, 10.0);
    EXPECT_FALSE(w.play.has_value());
    EXPECT_TRUE(host.pushed.empty());
    // A click on the out handle (at 10 s, where it stays).
    const gui::A11yNode* out = gui.node("Out");
    ASSERT_NE(out, nullptr);
    gui.click(w, host, gui::centre(out->rect));
    EXPECT_DOUBLE_EQ(w.range_out, 10.0);
    w.playhead = 5.0;
    press(gui::Key::O);
    press(gui::Key::Enter);
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{3s, 5s, false, true}));
}

// Keys other than Tab focus nothing where nothing is focused: after each of them I still sets
// the in point and Enter still hands the range over, which a focused button would take.
TEST_F(TrimPasses, NoKeyButTabFocusesAWidget) {
    frame();
    w.playhead = 3.0;
    for (gui::Key k : {gui::Key::PageUp, gui::Key::PageDown, gui::Key::Home, gui::Key::End, gui::Key::ArrowUp,
                       gui::Key::ArrowDown}) {
        SCOPED_TRACE(::testing::Message() << "key " << int(k));
        press(k);
        EXPECT_EQ(gui.focused_label(), std::nullopt);
    }
    press(gui::Key::I);
    EXPECT_DOUBLE_EQ(w.range_in, 3.0);
    press(gui::Key::Enter);
    ASSERT_NE(trim_done(host, 0), nullptr);
    EXPECT_EQ(*trim_done(host, 0), (cmd::TrimDone{3s, 10s, false, true}));
}

// Space and Escape toggle playback and the save prompt: a held key acts on its first press only,
// however many repeats the keyboard sends while it is down.
TEST_F(TrimPasses, AHeldSpaceOrEscapeActsOnce) {
    frame();
    const auto hold = [&](gui::Key k) {
        gui.window(w).push(gui::InputEvent::key_event(k, true));
        frame();
        for (int i = 0; i < 5; ++i) {
            gui.window(w).push(gui::InputEvent::key_event(k, true, {}, true));
            frame();
        }
        gui.window(w).push(gui::InputEvent::key_event(k, false));
        frame();
    };
    hold(gui::Key::Space);
    EXPECT_TRUE(w.play.has_value()) << "playing after one held Space";
    hold(gui::Key::Space);
    EXPECT_FALSE(w.play.has_value());
    hold(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kSavePrompt) << "the prompt stays open while Escape is held";
    hold(gui::Key::Escape);
    EXPECT_EQ(w.prompt, kNoPrompt);
}

TEST_F(TrimPasses, ADragAcrossTheTimelineSendsAtMost16Requests) {
    frame();
    std::chrono::nanoseconds got{};
    while (requests.try_recv(got) == RecvStatus::Value) {
    }
    int sent = 0;
    for (int i = 1; i <= 60; ++i) {
        w.playhead = 10.0 * i / 60;
        frame();
        while (requests.try_recv(got) == RecvStatus::Value) ++sent;
    }
    for (int i = 0; i < 10; ++i) {
        frame();
        while (requests.try_recv(got) == RecvStatus::Value) ++sent;
    }
    EXPECT_LE(sent, 16);
    EXPECT_EQ(got, 10s);
    // Nothing more goes out while the position stays.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(requests.try_recv(got), RecvStatus::Empty);
}

TEST_F(TrimPasses, FrameSizeFromTheVideoOnTheFirstPass) {
    TrimWindow fresh("/nonexistent/clip.mp4", video(4, 1280, 0), false, {0, 0, 1920, 1040}, 1.0f);
    gui.frame(fresh, host);
    EXPECT_EQ(fresh.frame_size, (PtF{1280, 1}));
    EXPECT_TRUE(fresh.workers_started);
    // The filmstrip of the missing file fails; its worker is done once it lets go of its sender.
    ASSERT_TRUE(fresh.filmstrip_rx);
    EXPECT_TRUE(qm::testing::wait_for([&] {
        std::vector<Rgba> strip;
        return fresh.filmstrip_rx->try_recv(strip) == RecvStatus::Disconnected;
    }));
}

}  // namespace
}  // namespace qm::record_ui
