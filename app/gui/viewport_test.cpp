// Viewports on the headless backend: creation and destruction, input into InputFrame and ImGui,
// plugin hooks, widget-info, close requests and textures.
#include "app/gui/viewport.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <thread>

#include "app/gui/headless_backend.hpp"
#include "core/base/thread.hpp"

namespace qm::gui {
namespace {

// A context with a fake clock, the headless backend and an app whose UI is a callable.
struct Fixture : ::testing::Test {
    double now = 0;
    Context ctx{[this] { return now; }};
    HeadlessBackend backend{ctx};
    ViewportRegistry registry{ctx, backend};
    ViewportDesc root_desc;
    Fixture() { ctx.set_a11y_output(true); }

    struct FnApp : App {
        std::function<void(Context&)> logic, ui;
        void frame_logic(Context& c) override {
            if (logic) logic(c);
        }
        void frame_ui(Context& c) override {
            if (ui) ui(c);
        }
    } app;

    bool frame() {
        ctx.begin_frame();
        return run_frame(ctx, app, root_desc);
    }
    static ViewportDesc desc(const char* title, float w = 200, float h = 100) {
        ViewportDesc d;
        d.title = title;
        d.inner_size = PtF{w, h};
        return d;
    }
    std::vector<PassRecord> passes_of(Id id) const {
        std::vector<PassRecord> out;
        for (const auto& p : backend.passes())
            if (p.viewport == id) out.push_back(p);
        return out;
    }
};

// A full-window ImGui window with one button; returns whether it was clicked.
bool button_window(const char* label) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
    const bool clicked = ImGui::Button(label, ImVec2(100, 40));
    ImGui::End();
    return clicked;
}

using GuiViewports = Fixture;

TEST_F(GuiViewports, CreatedOnFirstShowDestroyedInTheFirstFrameWithoutIt) {
    const Id a = make_id("a"), b = make_id("b");
    int shown = 0;
    app.ui = [&](Context& c) {
        if (shown >= 1) c.show_viewport_immediate(a, desc("A"), [](Context&) {});
        if (shown >= 2 && shown < 4) c.show_viewport_immediate(b, desc("B"), [](Context&) {});
    };
    frame();
    EXPECT_EQ(registry.count(), 1u);  // the root alone
    EXPECT_TRUE(registry.exists(kRootViewport));
    shown = 1;
    frame();
    EXPECT_TRUE(registry.exists(a));
    shown = 2;
    frame();
    frame();
    EXPECT_TRUE(registry.exists(b));
    EXPECT_EQ(std::count(backend.created().begin(), backend.created().end(), b), 1);  // made once
    shown = 4;
    frame();
    EXPECT_FALSE(registry.exists(b));
    EXPECT_TRUE(registry.exists(a));
    EXPECT_EQ(backend.destroyed(), std::vector<Id>{b});
    shown = 0;
    frame();
    EXPECT_FALSE(registry.exists(a));
    EXPECT_EQ(registry.count(), 1u);
}

// A warm window is made once, before its viewport is first shown; each appearance takes it up
// and gives it back hidden at the size it was shown at, and every appearance starts as a new
// window would: a fresh ImGui context, no input of the last one, off screen until it paints.
TEST_F(GuiViewports, AWarmWindowIsMadeOnceAndEachAppearanceStartsAfresh) {
    const Id a = make_id("a");
    ViewportDesc parked = desc("A", 1, 1);
    parked.override_redirect = true;
    registry.keep_warm(a, parked);
    ASSERT_EQ(backend.created(), std::vector<Id>{a});
    EXPECT_TRUE(registry.parked(a));
    EXPECT_FALSE(backend.window(a)->desc().visible);

    bool show = false;
    std::vector<std::pair<int, bool>> passes;  // ImGui's frame count and on-screen, per pass
    ViewportDesc shown = desc("A", 300, 200);
    shown.override_redirect = true;
    app.ui = [&](Context& c) {
        if (!show) return;
        c.show_viewport_immediate(a, shown, [&](Context& cc) { passes.emplace_back(ImGui::GetFrameCount(), cc.input().on_screen); });
    };
    for (int appearance = 0; appearance < 2; ++appearance) {
        passes.clear();
        show = true;
        frame();
        frame();
        EXPECT_FALSE(registry.parked(a));
        EXPECT_EQ(backend.window(a)->desc().inner_size, (PtF{300, 200}));
        EXPECT_TRUE(backend.window(a)->desc().visible);
        frame();
        EXPECT_EQ(passes, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {3, true}})) << appearance;
        // A key that arrives as the viewport goes is not handed to its next appearance.
        backend.window(a)->push(InputEvent::key_event(Key::Escape, true));
        show = false;
        frame();
        EXPECT_FALSE(registry.exists(a));
        EXPECT_TRUE(registry.parked(a));
        EXPECT_EQ(backend.window(a)->parked(), appearance + 2);
        EXPECT_EQ(backend.window(a)->desc().inner_size, (PtF{300, 200}));
        EXPECT_FALSE(backend.window(a)->desc().visible);
        EXPECT_TRUE(backend.window(a)->queue().empty());
    }
    EXPECT_EQ(std::count(backend.created().begin(), backend.created().end(), a), 1);
    EXPECT_TRUE(backend.destroyed().empty());
}

// A warm window that another client destroyed, while it waited or while it was shown, is
// dropped and made again for the next appearance.
TEST_F(GuiViewports, AWarmWindowDestroyedFromOutsideIsMadeAgain) {
    const Id a = make_id("a");
    registry.keep_warm(a, desc("A", 1, 1));
    bool show = false;
    app.ui = [&](Context& c) {
        if (show) c.show_viewport_immediate(a, desc("A", 300, 200), [](Context&) {});
    };
    auto count = [](const std::vector<Id>& ids, Id id) { return std::count(ids.begin(), ids.end(), id); };
    for (bool while_shown : {false, true}) {
        const auto made = count(backend.created(), a), gone = count(backend.destroyed(), a);
        if (!while_shown) backend.window(a)->destroy_from_outside();
        show = true;
        frame();
        if (while_shown) backend.window(a)->destroy_from_outside();
        show = false;
        frame();
        EXPECT_EQ(count(backend.created(), a), made + (while_shown ? 0 : 1)) << while_shown;
        EXPECT_EQ(count(backend.destroyed(), a), gone + 1) << while_shown;
        EXPECT_EQ(registry.parked(a), !while_shown) << while_shown;
    }
    show = true;
    frame();
    EXPECT_TRUE(registry.exists(a));
    EXPECT_FALSE(backend.window(a)->gone());
}

// A window destroyed from outside closes its viewport once; a viewport shown under the same id
// in the very next frame (the window opened again at once) is a new window, not closed.
TEST_F(GuiViewports, AViewportShownRightAfterItsWindowWasDestroyedGetsANewWindow) {
    const Id a = make_id("a");
    std::vector<bool> closes;
    app.ui = [&](Context& c) { closes.push_back(c.show_viewport_immediate(a, desc("A"), [](Context&) {})); };
    frame();
    backend.window(a)->destroy_from_outside();
    frame();
    frame();
    frame();
    EXPECT_EQ(closes, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(std::count(backend.created().begin(), backend.created().end(), a), 2);
    EXPECT_FALSE(backend.window(a)->gone());
}

TEST_F(GuiViewports, DescriptionChangesAreAppliedOnlyWhenTheyDiffer) {
    const Id a = make_id("a");
    ViewportDesc d = desc("A");
    app.ui = [&](Context& c) { c.show_viewport_immediate(a, d, [](Context&) {}); };
    frame();
    frame();
    EXPECT_EQ(backend.window(a)->applied(), 0);
    d.title = "A2";
    d.mouse_passthrough = true;
    frame();
    frame();
    EXPECT_EQ(backend.window(a)->applied(), 1);
    EXPECT_EQ(backend.window(a)->desc().title, "A2");
}

TEST_F(GuiViewports, ClickReachesTheButtonOfItsOwnViewport) {
    const Id a = make_id("a"), b = make_id("b");
    std::vector<std::string> clicks;
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(a, desc("A"), [&](Context&) {
            if (button_window("left")) clicks.push_back("A");
        });
        c.show_viewport_immediate(b, desc("B"), [&](Context&) {
            if (button_window("right")) clicks.push_back("B");
        });
    };
    frame();
    backend.window(b)->click({30, 20});
    // Move, press and release arrive together; ImGui 1.86 sees them over consecutive passes,
    // which the driver asks for itself.
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(clicks, std::vector<std::string>{"B"});
    EXPECT_EQ(ctx.repaint_handle()->next_due(), std::numeric_limits<double>::infinity());
}

TEST_F(GuiViewports, InputFrameKeepsPlainEventsAndFeedsImGui) {
    const Id a = make_id("a");
    std::vector<InputFrame> frames;
    std::vector<std::string> typed;
    bool ctrl_seen = false, key_seen = false;
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(a, desc("A"), [&](Context& cc) {
            frames.push_back(cc.input());
            ImGuiIO& io = ImGui::GetIO();
            if (io.InputQueueCharacters.Size > 0) {
                std::string s;
                for (ImWchar w : io.InputQueueCharacters) s += char(w);
                typed.push_back(s);
            }
            ctrl_seen = ctrl_seen || io.KeyCtrl;
            key_seen = key_seen || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
        });
    };
    frame();
    auto* w = backend.window(a);
    Modifiers ctrl;
    ctrl.ctrl = true;
    w->push(InputEvent::focus(true));
    w->push(InputEvent::key_event(Key::S, true, ctrl));
    w->push(InputEvent::key_event(Key::S, true, ctrl, true));  // a repeat: next pass
    w->push(InputEvent::key_event(Key::S, false, ctrl));
    w->push(InputEvent::text(U'h'));
    w->push(InputEvent::text(U'i'));
    w->push(InputEvent::wheel({0, 2}));
    w->push(InputEvent::key_event(Key::Escape, true));
    frames.clear();
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_GE(frames.size(), 3u);
    const InputFrame& f0 = frames[0];
    EXPECT_TRUE(f0.focused);
    EXPECT_TRUE(f0.key_pressed(Key::S, ctrl));
    EXPECT_FALSE(f0.key_pressed(Key::S));
    EXPECT_TRUE(f0.key_down(Key::S));
    EXPECT_EQ(f0.events.size(), 2u);
    const InputFrame& f1 = frames[1];
    ASSERT_EQ(f1.events.size(), 1u);
    EXPECT_TRUE(f1.events[0].repeat);
    const InputFrame& f2 = frames[2];
    EXPECT_FALSE(f2.key_down(Key::S));
    EXPECT_EQ(f2.wheel().y, 2);
    EXPECT_TRUE(f2.key_pressed(Key::Escape));
    EXPECT_TRUE(ctrl_seen);
    EXPECT_TRUE(key_seen);
    EXPECT_EQ(typed, std::vector<std::string>{"hi"});
    // Once the queue is empty the frames carry no events and the viewport keeps its state.
    EXPECT_TRUE(frames.back().events.empty());
    EXPECT_TRUE(frames.back().key_down(Key::Escape));
}

// An ImGui text field being typed in is where the input method composes: the pass hands its
// caret over unless the pass named a text input of its own, and an input method's composition,
// which ImGui cannot show, is drawn at that caret until the input method ends it.
TEST_F(GuiViewports, AnImGuiTextFieldHandsItsCaretOverAndShowsTheComposition) {
    const Id a = make_id("a");
    bool own_area = false;
    char buf[32] = "ab";
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(a, desc("A", 300, 100), [&](Context& cc) {
            if (own_area) cc.set_text_input(TextInputArea{RectF{150, 60, 0, 20}, RectF{150, 60, 80, 20}});
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("content", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::SetCursorPos(ImVec2(40, 20));
            ImGui::SetNextItemWidth(120);
            if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##field", buf, sizeof buf);
            ImGui::End();
        });
    };
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(passes_of(a).back().text_input) << "the field's caret was not handed over";
    const TextInputArea field = *passes_of(a).back().text_input;
    EXPECT_GT(field.caret.x, 40) << "the caret stands after the field's text";
    EXPECT_LT(field.caret.x, 160);
    EXPECT_GE(field.caret.y, 20);
    EXPECT_GT(field.caret.h, 0);
    const int plain = passes_of(a).back().vertices;

    backend.window(a)->push(InputEvent::preedit("xy"));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_GT(passes_of(a).back().vertices, plain) << "the composition is drawn";
    EXPECT_EQ(passes_of(a).back().text_input, field);
    EXPECT_STREQ(buf, "ab") << "a composition is not text yet";

    // The pass's own text input wins over the field's.
    own_area = true;
    frame();
    ASSERT_TRUE(passes_of(a).back().text_input);
    EXPECT_EQ(passes_of(a).back().text_input->caret, (RectF{150, 60, 0, 20}));
    own_area = false;

    backend.window(a)->push(InputEvent::preedit(""));
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(passes_of(a).back().vertices, plain) << "the ended composition is gone";

    // The committed text reaches the field, and its glyph, new to the atlas, is asked for.
    backend.window(a)->push(InputEvent::text(U'\u97D3'));
    frame();
    EXPECT_TRUE(ctx.fonts().glyphs_pending()) << "the typed character's glyph was not asked for";
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_NE(std::string(buf).find("\xE9\x9F\x93"), std::string::npos) << buf;
}

TEST(GuiInputQueue, ClicksCountUpNearInTimeAndPlace) {
    struct Case {
        double t2;
        PtF p2;
        PointerButton b2;
        uint8_t want;
    };
    const Case cases[] = {
        {0.2, {10, 10}, PointerButton::Primary, 2},
        {0.5, {10, 10}, PointerButton::Primary, 1},   // too late
        {0.2, {30, 10}, PointerButton::Primary, 1},   // too far
        {0.2, {10, 10}, PointerButton::Secondary, 1}, // another button
    };
    for (const auto& c : cases) {
        InputQueue q;
        q.push_button(PointerButton::Primary, true, {10, 10}, {}, 0);
        q.push_button(PointerButton::Primary, false, {10, 10}, {}, 0.05);
        q.push_button(c.b2, true, c.p2, {}, c.t2);
        InputFrame f;
        uint8_t got = 0;
        while (!q.empty()) {
            q.take_pass(f);
            if (f.clicks(c.b2)) got = f.clicks(c.b2);
        }
        EXPECT_EQ(got, c.want) << c.t2 << " " << c.p2.x;
    }
    InputQueue q;
    for (int i = 0; i < 3; ++i) {
        q.push_button(PointerButton::Primary, true, {5, 5}, {}, i * 0.1);
        q.push_button(PointerButton::Primary, false, {5, 5}, {}, i * 0.1 + 0.01);
    }
    InputFrame f;
    std::vector<int> counts;
    while (!q.empty()) {
        q.take_pass(f);
        if (f.clicks(PointerButton::Primary)) counts.push_back(f.clicks(PointerButton::Primary));
    }
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
}

TEST(GuiInputQueue, PassesSplitWhereImGuiWouldLoseAChange) {
    InputQueue q;
    q.push(InputEvent::moved({1, 1}));
    q.push(InputEvent::moved({2, 2}));
    q.push_button(PointerButton::Primary, true, {2, 2}, {}, 0);
    q.push(InputEvent::moved({9, 9}));  // a drag: after the press
    q.push_button(PointerButton::Primary, false, {9, 9}, {}, 0);
    q.push(InputEvent::focus(false));
    InputFrame f;
    EXPECT_TRUE(q.take_pass(f));
    EXPECT_EQ(f.events.size(), 3u);
    EXPECT_TRUE(f.button_down(PointerButton::Primary));
    EXPECT_EQ(f.pointer, (PtF{2, 2}));
    // The drag's move is seen with the button held, then the release where it happened.
    EXPECT_TRUE(q.take_pass(f));
    EXPECT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.pointer, (PtF{9, 9}));
    EXPECT_TRUE(f.button_down(PointerButton::Primary));
    EXPECT_FALSE(q.take_pass(f));
    EXPECT_EQ(f.events.size(), 2u);  // the release and the focus change
    EXPECT_EQ(f.pointer, (PtF{9, 9}));
    EXPECT_FALSE(f.button_down(PointerButton::Primary));
    EXPECT_FALSE(f.focused);
    // A pointer leaving the window while a button is held stays known (the window keeps
    // getting its moves); once no button is held it is gone.
    q.push_button(PointerButton::Primary, true, {5, 5}, {}, 1);
    q.push(InputEvent::gone());
    q.push(InputEvent::moved({-300, 5}));
    q.push_button(PointerButton::Primary, false, {-300, 5}, {}, 1);
    q.push(InputEvent::gone());
    std::vector<std::optional<PtF>> seen;
    while (!q.empty()) {
        q.take_pass(f);
        seen.push_back(f.pointer);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<PtF>>{PtF{5, 5}, PtF{-300, 5}, PtF{-300, 5}, std::nullopt}));
    // A key right after a drag's release comes a pass after it: the release ends the drag
    // before Enter confirms what it drew.
    q.push_button(PointerButton::Primary, true, {1, 1}, {}, 2);
    q.push(InputEvent::moved({50, 50}));
    q.push_button(PointerButton::Primary, false, {50, 50}, {}, 2);
    q.push(InputEvent::key_event(Key::Enter, true));
    std::vector<std::pair<bool, bool>> held_and_enter;
    while (!q.empty()) {
        q.take_pass(f);
        held_and_enter.emplace_back(f.button_down(PointerButton::Primary), f.key_pressed(Key::Enter));
    }
    EXPECT_EQ(held_and_enter,
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {false, false}, {false, true}}));
}

// Each pass takes at most one key press besides the modifier keys', so that presses rolled over
// (the next key down before the last one is up) reach the windows one by one, in order.
TEST(GuiInputQueue, AKeyPressedAfterAnotherKeysPressWaits) {
    InputQueue q;
    q.push(InputEvent::key_event(Key::ShiftKey, true, {.shift = true}));
    q.push(InputEvent::key_event(Key::ArrowRight, true, {.shift = true}));
    q.push(InputEvent::key_event(Key::I, true, {.shift = true}));
    q.push(InputEvent::key_event(Key::ArrowRight, false, {.shift = true}));
    q.push(InputEvent::key_event(Key::I, false, {.shift = true}));
    InputFrame f;
    std::vector<std::size_t> sizes;
    while (!q.empty()) {
        q.take_pass(f);
        sizes.push_back(f.events.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
}

// A close request keeps its place among the input, however many passes the events before it
// take: it comes in a pass of its own after theirs, and the events after it wait for the window's
// answer. Requests that come together are one; a lone request still makes a pass.
TEST(GuiInputQueue, ACloseRequestComesInItsPlaceAmongTheInput) {
    InputQueue q;
    q.push(InputEvent::key_event(Key::O, true));
    q.push(InputEvent::key_event(Key::O, false));
    q.push(InputEvent::key_event(Key::AltKey, true, {.alt = true}));
    q.push_close();
    q.push_close();
    q.push(InputEvent::key_event(Key::AltKey, false));
    q.push(InputEvent::key_event(Key::Escape, true));
    InputFrame f;
    std::vector<std::pair<std::size_t, bool>> passes;  // events, close requested
    while (!q.empty()) {
        q.take_pass(f);
        passes.emplace_back(f.events.size(), f.close_requested);
    }
    EXPECT_EQ(passes, (std::vector<std::pair<std::size_t, bool>>{{1, false}, {2, false}, {0, true}, {2, false}}));
    EXPECT_TRUE(f.key_pressed(Key::Escape));
    q.push_close();
    EXPECT_FALSE(q.empty());
    EXPECT_FALSE(q.take_pass(f));
    EXPECT_TRUE(f.close_requested);
    EXPECT_TRUE(f.events.empty());
    EXPECT_FALSE(q.take_pass(f));
    EXPECT_FALSE(f.close_requested);
}

TEST_F(GuiViewports, PluginHooksRunAroundEveryPassInOrder) {
    struct Recorder : Plugin {
        std::string name;
        std::vector<std::string>* log;
        std::string_view debug_name() const override { return name; }
        void input_hook(Context& c, PassInput& in) override {
            log->push_back(name + ".in:" + std::to_string(in.viewport == kRootViewport) +
                           ":" + std::to_string(c.current_viewport() == in.viewport));
        }
        void output_hook(Context&, PassOutput& out) override {
            log->push_back(name + ".out:" + std::to_string(out.viewport == kRootViewport) + ":" +
                           std::to_string(out.a11y_nodes.size()));
        }
    };
    std::vector<std::string> log;
    auto p1 = std::make_shared<Recorder>();
    p1->name = "one";
    p1->log = &log;
    auto p2 = std::make_shared<Recorder>();
    p2->name = "two";
    p2->log = &log;
    ctx.add_plugin(p1);
    ctx.add_plugin(p2);
    EXPECT_EQ(ctx.plugin<Recorder>(), p1);
    app.ui = [&](Context& c) {
        log.push_back("ui");
        c.show_viewport_immediate(make_id("a"), desc("A"), [&](Context& cc) {
            log.push_back("pass");
            cc.widget_info(make_id("w"), Role::Button, "w", {});
        });
    };
    frame();
    EXPECT_EQ(log, (std::vector<std::string>{"one.in:1:1", "two.in:1:1", "ui", "one.in:0:1", "two.in:0:1", "pass",
                                             "one.out:0:2", "two.out:0:2", "one.out:1:1", "two.out:1:1"}));
}

TEST_F(GuiViewports, InputHookMayAddEventsThePassSees) {
    // As an accessibility relay does: a request queued for one viewport reaches that viewport's
    // next pass as an input event.
    struct Relay : Plugin {
        Id viewport = 0, target = 0;
        std::string_view debug_name() const override { return "relay"; }
        void input_hook(Context&, PassInput& in) override {
            if (target && in.viewport == viewport) {
                in.input.events.push_back(InputEvent::a11y_action(target, A11yAction::Click));
                target = 0;
            }
        }
    };
    auto relay = std::make_shared<Relay>();
    ctx.add_plugin(relay);
    const Id a = make_id("a"), ok = make_id("ok");
    int invoked = 0;
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(a, desc("A"), [&](Context& cc) {
            if (cc.input().action_requested(ok, A11yAction::Click)) ++invoked;
            EXPECT_FALSE(cc.input().action_requested(ok, A11yAction::Focus));
        });
    };
    frame();
    relay->viewport = a;
    relay->target = ok;
    frame();
    frame();
    EXPECT_EQ(invoked, 1);
}

TEST_F(GuiViewports, WidgetInfoBuildsEachPassTreeAndAnnouncements) {
    const Id a = make_id("a");
    const Id group = make_id("group"), ok = make_id("ok"), level = make_id("level");
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(a, desc("Settings"), [&](Context& cc) {
            cc.widget_info(group, Role::Group, "General", {0, 0, 200, 50});
            cc.push_parent(group);
            WidgetState st;
            st.value = 0.5;
            cc.widget_info(level, Role::Slider, "Level", {10, 10, 100, 20}, st);
            cc.pop_parent();
            cc.widget_info(ok, Role::Button, "OK", {10, 60, 50, 20});
            cc.announce(WidgetEvent::Kind::Clicked, ok);
        });
    };
    frame();
    frame();
    auto passes = passes_of(a);
    ASSERT_EQ(passes.size(), 2u);
    const auto& nodes = passes[1].a11y_nodes;  // each pass starts afresh
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].id, a);
    EXPECT_EQ(nodes[0].role, Role::Window);
    EXPECT_EQ(nodes[0].label, "Settings");
    EXPECT_EQ(nodes[0].rect.w, 200);
    EXPECT_EQ(nodes[1].parent, a);  // the group itself hangs from the window
    EXPECT_EQ(nodes[1].id, group);
    EXPECT_EQ(nodes[2].parent, group);
    EXPECT_EQ(nodes[2].state.value, 0.5);
    EXPECT_EQ(nodes[3].parent, a);
    EXPECT_EQ(nodes[3].label, "OK");
    ASSERT_EQ(passes[1].events.size(), 1u);
    EXPECT_EQ(passes[1].events[0].id, ok);
    // Outside a pass widget-info goes nowhere.
    ctx.widget_info(ok, Role::Button, "late", {});
}

TEST_F(GuiViewports, CloseRequestIsReadableAndCancellableWithinThePass) {
    const Id a = make_id("a");
    bool cancel = false;
    std::vector<bool> seen;
    std::vector<bool> results;
    app.ui = [&](Context& c) {
        results.push_back(c.show_viewport_immediate(a, desc("A"), [&](Context& cc) {
            seen.push_back(cc.close_requested());
            if (cancel) cc.cancel_close();
        }));
    };
    frame();
    backend.window(a)->request_close();
    frame();
    frame();  // the request belongs to one frame only
    cancel = true;
    backend.window(a)->request_close();
    frame();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(results, (std::vector<bool>{false, true, false, false}));
}

TEST_F(GuiViewports, RootCloseEndsTheLoopUnlessLogicCancelsIt) {
    bool cancel = true;
    app.logic = [&](Context& c) {
        if (cancel) c.cancel_close();
    };
    EXPECT_FALSE(frame());
    backend.window(kRootViewport)->request_close();
    EXPECT_FALSE(frame());
    cancel = false;
    backend.window(kRootViewport)->request_close();
    EXPECT_TRUE(frame());
}

TEST_F(GuiViewports, TexturesAreFreedOnTheGuiThreadWhenTheLastHandleGoes) {
    frame();
    const std::size_t base = backend.fake_textures().live.size();  // the font atlas
    Rgba img = Rgba::new_(4, 4);
    Texture t = ctx.textures().load("img", img, {});
    EXPECT_EQ(backend.fake_textures().live.size(), base + 1);
    Rgba patch = Rgba::from_raw(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    ctx.textures().update(t, 3, 3, patch);  // cut at the right edge
    const auto& px = backend.fake_textures().live.at(t.id()).pixels;
    EXPECT_EQ(px[(3 * 4 + 3) * 4], 1);
    EXPECT_EQ(px[(3 * 4 + 3) * 4 + 3], 4);

    Texture copy = t;
    t = {};
    frame();
    EXPECT_EQ(backend.fake_textures().live.size(), base + 1);  // a handle is still held
    std::thread worker = spawn_named("texture-drop", [h = std::move(copy)]() mutable { h = {}; });
    worker.join();
    EXPECT_EQ(backend.fake_textures().live.size(), base + 1);  // freed only on the GUI thread
    frame();
    EXPECT_EQ(backend.fake_textures().live.size(), base);
}

// A part of an image goes up from the image's own rows; an opaque texture samples as alpha 255
// whatever the image's alpha bytes hold.
TEST_F(GuiViewports, TexturePartsComeFromTheImagesRowsAndOpaqueOnesIgnoreAlpha) {
    frame();
    Rgba img = Rgba::new_(5, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x) img.set_pixel(x, y, {uint8_t(x), uint8_t(y), uint8_t(10 * x + y), 0});
    struct Case {
        PxRect rect;
        bool opaque;
    };
    for (const Case& c : {Case{{0, 0, 5, 4}, false}, Case{{0, 0, 5, 4}, true}, Case{{1, 2, 3, 2}, true}, Case{{4, 0, 1, 4}, false}}) {
        TextureOptions o;
        o.opaque = c.opaque;
        const Texture t = ctx.textures().load_part("part", img, c.rect, o);
        ASSERT_EQ(std::pair(t.width(), t.height()), std::pair(uint32_t(c.rect.w), uint32_t(c.rect.h)));
        const auto& px = backend.fake_textures().live.at(t.id()).pixels;
        for (int32_t y = 0; y < c.rect.h; ++y)
            for (int32_t x = 0; x < c.rect.w; ++x) {
                Rgba::Pixel want = img.pixel(uint32_t(c.rect.x + x), uint32_t(c.rect.y + y));
                if (c.opaque) want[3] = 255;
                const uint8_t* got = px.data() + (std::size_t(y) * std::size_t(c.rect.w) + std::size_t(x)) * 4;
                EXPECT_EQ((Rgba::Pixel{got[0], got[1], got[2], got[3]}), want) << c.rect.x << "," << c.rect.y << " at " << x << "," << y;
            }
    }
}

TEST_F(GuiViewports, AnIdleFrameAsksForNoFurtherFrame) {
    app.ui = [&](Context& c) {
        c.show_viewport_immediate(make_id("a"), desc("A"), [](Context&) { button_window("idle"); });
    };
    frame();
    frame();
    EXPECT_EQ(ctx.repaint_handle()->next_due(), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace qm::gui
