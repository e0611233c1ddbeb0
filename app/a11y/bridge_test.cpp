// The accessibility bridge on the headless backend with a provider that records what it is
// given: the action queue and its limit, activation and the first tree, focus changes, the
// handles, and how widget nodes become AT-SPI nodes.
#include "app/a11y/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"

namespace qm::a11y {
namespace {

// Stands in for the accessibility bus and keeps what the bridge hands over, in order of arrival.
// Since it owns the added adapters, a test can play the client's part by calling them directly.
struct FakeProvider : atspi::Provider {
    bool ok = true;
    std::vector<std::shared_ptr<atspi::Adapter>> added;
    std::vector<uint64_t> removed;
    std::vector<atspi::Events> raised;
    bool usable() const override { return ok; }
    void add(std::shared_ptr<atspi::Adapter> a) override { added.push_back(std::move(a)); }
    void remove(uint64_t w) override { removed.push_back(w); }
    // The bridge also raises the result of updates that changed nothing. Leaving out empty batches
    // lets a test read an empty `raised` as "no events".
    void raise(atspi::Events e) override {
        if (!e.empty()) raised.push_back(std::move(e));
    }
    // Joins the batches of one window into a single list, so a test can check the order of events
    // without knowing how they were grouped.
    std::vector<atspi::Event> events_of(uint64_t window) const {
        std::vector<atspi::Event> out;
        for (const auto& e : raised)
            if (e.window == window) out.insert(out.end(), e.list.begin(), e.list.end());
        return out;
    }
};

const gui::Id kA = gui::make_id("QuillMark.Pin.1");
const gui::Id kB = gui::make_id("QuillMark.Pin.2");
const gui::Id kOk = gui::make_id("ok button");

// The Desk base supplies the context, the headless backend and the clock `now`. The provider is
// declared before the bridge because the bridge's initialiser uses it.
struct BridgeTest : gui::test::Desk, ::testing::Test {
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>(provider);
    bool focused_button = false;

    BridgeTest() { ctx.add_plugin(bridge); }
    // The registry is thread-local and outlives the fixture. Clearing it keeps entries for kA and
    // kB from reaching the next test on this thread, which uses the same ids.
    ~BridgeTest() override { adapters().try_borrow().value()->clear(); }

    // One frame: the root's pass with the windows `shown` inside it, each describing one button.
    void frame(std::vector<gui::Id> shown = {kA, kB}) {
        // Moves the clock by about one frame at 60 Hz, so successive frames have distinct times.
        now += 0.016;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::kRootViewport, gui::ViewportDesc{}, [&](gui::Context& c) {
            // The windows run inside the root's pass, as nested passes. A window left out of
            // `shown` gets no pass in this frame, and its requests stay in the queue.
            for (gui::Id id : shown) {
                gui::ViewportDesc d;
                d.title = id == kA ? "QuillMark.Pin.1" : "QuillMark.Pin.2";
                c.show_viewport_immediate(id, d, [&](gui::Context& cc) {
                    // Both windows use the same id for their button, so nodes and requests can be
                    // told apart only by their viewport.
                    gui::WidgetState st;
                    st.focused = focused_button;
                    cc.widget_info(kOk, gui::Role::Button, "OK", {10, 20, 80, 30}, st);
                });
            }
        });
        ctx.end_frame();
    }
    // The action requests that the last pass of `viewport` received.
    std::vector<atspi::ActionRequest> delivered(gui::Id viewport) const {
        // Walks the recorded passes backwards and stops at the first one of `viewport`. That may
        // be a pass from an earlier frame if the window was not shown since, and the result is
        // empty if it never had one. Action events are turned back into the requests they came
        // from, the reverse of Bridge::input_hook().
        std::vector<atspi::ActionRequest> out;
        for (auto it = backend.passes().rbegin(); it != backend.passes().rend(); ++it) {
            if (it->viewport != viewport) continue;
            for (const auto& e : it->input)
                if (e.kind == gui::InputEvent::Kind::Action)
                    out.push_back({e.action == gui::A11yAction::Focus ? atspi::ActionRequest::Kind::Focus
                                                                      : atspi::ActionRequest::Kind::Click,
                                   e.target});
            break;
        }
        return out;
    }
    A11yHandle attach(gui::Id id, bool focused = false) {
        auto h = win::attach(ctx, id, id == kA ? 0xA : 0xB, "title", focused);
        EXPECT_TRUE(h);
        // The handle can only be moved. The emptied one left in `h` has no key, so its destructor
        // does not unregister the window.
        return std::move(*h);
    }
};

// Checks both sides of the limit: 64 waiting requests all arrive and in order, while with 65 not
// even the first 64 do.
TEST_F(BridgeTest, SixtyFourRequestsAreDeliveredAndSixtyFiveAreAllDropped) {
    frame();
    // The relay is built by hand without attaching a window, since delivery depends only on the
    // viewport id in the queue and not on an adapter.
    ActionRelay relay(ctx.repaint_handle(), kA, bridge->actions());
    for (uint64_t i = 1; i <= 64; ++i) relay.do_action({atspi::ActionRequest::Kind::Click, i});
    EXPECT_LE(ctx.repaint_handle()->next_due(), now) << "a request asks for a frame";
    frame();
    const auto got = delivered(kA);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front().target, 1u);
    EXPECT_EQ(got.back().target, 64u);
    EXPECT_EQ(bridge->actions()->size(), 0u);

    for (uint64_t i = 1; i <= 65; ++i) relay.do_action({atspi::ActionRequest::Kind::Click, i});
    // None of the 65 requests is for the root, yet its take_for() call clears them, because the
    // limit looks at the whole queue.
    frame({});  // only the root: its pass empties the queue
    EXPECT_EQ(bridge->actions()->size(), 0u);
    // A's window is shown again so that delivered() looks at a new pass and not at the one that
    // received the 64.
    frame();
    EXPECT_TRUE(delivered(kA).empty());
}

TEST_F(BridgeTest, InterleavedRequestsReachTheirOwnWindowsInOrder) {
    frame();
    ActionRelay a(ctx.repaint_handle(), kA, bridge->actions());
    ActionRelay b(ctx.repaint_handle(), kB, bridge->actions());
    a.do_action({atspi::ActionRequest::Kind::Click, 1});
    b.do_action({atspi::ActionRequest::Kind::Click, 2});
    a.do_action({atspi::ActionRequest::Kind::Focus, 3});
    b.do_action({atspi::ActionRequest::Kind::Focus, 4});
    // Only A has a pass here, so its requests 1 and 3 leave the queue while 2 and 4 stay for B.
    frame({kA});
    using K = atspi::ActionRequest::Kind;
    EXPECT_EQ(delivered(kA), (std::vector<atspi::ActionRequest>{{K::Click, 1}, {K::Focus, 3}}));
    EXPECT_EQ(bridge->actions()->size(), 2u) << "B's wait for B's pass";
    frame({kA, kB});
    EXPECT_EQ(delivered(kB), (std::vector<atspi::ActionRequest>{{K::Click, 2}, {K::Focus, 4}}));
    // A's latest pass got nothing: its requests left the queue when they were first taken and are
    // not delivered twice.
    EXPECT_TRUE(delivered(kA).empty());
}

// A registered window alone does not turn the output on; that takes a client's request.
TEST_F(BridgeTest, UntilAClientAsksThereIsNoTreeAndNothingIsRaised) {
    auto h = attach(kA);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(ctx.a11y_output());
    // Even with the output off each pass is pushed and popped, so the stack must be empty once the
    // frames have ended.
    EXPECT_TRUE(bridge->passes().empty());
    EXPECT_TRUE(provider->raised.empty());
    EXPECT_EQ(provider->added.at(0)->state(), atspi::AdapterState::Inactive);
}

// Follows one window from inactive through the placeholder to the full tree, then sends a click
// back. The button is focused from the start, so the first tree has a focus to report.
TEST_F(BridgeTest, FirstRequestGivesAnEmptyFrameThenTheTreeWithItsFocusEvent) {
    focused_button = true;
    auto h = attach(kA, true);
    frame();
    auto adapter = provider->added.at(0);
    // What the bus thread does on the first request about the window.
    adapter->touch();
    EXPECT_EQ(adapter->state(), atspi::AdapterState::Placeholder);
    EXPECT_TRUE(adapter->view().tree.nodes.empty()) << "the frame has no children yet";
    EXPECT_LE(ctx.repaint_handle()->next_due(), now) << "activation asks for a frame";
    // The flag is seen in the root's input hook, which runs before the nested passes. A's pass in
    // this same frame therefore already has nodes, and its output hook delivers the tree.
    frame();
    EXPECT_TRUE(ctx.a11y_output());
    ASSERT_EQ(adapter->state(), atspi::AdapterState::Active);
    const auto view = adapter->view();
    ASSERT_EQ(view.tree.nodes.size(), 2u);
    EXPECT_EQ(view.tree.nodes[0].role, atspi::Role::Frame);
    EXPECT_EQ(view.tree.nodes[1].name, "OK");
    EXPECT_TRUE(view.focused) << "the placeholder's focus state is kept";
    const auto events = provider->events_of(kA);
    // Going from the empty placeholder to the first tree gives two events: the button is added,
    // then reported as focused. The order matters, as a client has to know of the child before its
    // state changes.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, atspi::Event::Kind::ChildAdded);
    EXPECT_EQ(events[0].child, kOk);
    EXPECT_EQ(events[1].kind, atspi::Event::Kind::StateChanged);
    EXPECT_EQ(events[1].state, atspi::State::Focused);
    EXPECT_EQ(events[1].node, kOk);
    // A client's click goes through the relay into the next pass.
    EXPECT_TRUE(adapter->request({atspi::ActionRequest::Kind::Click, kOk}));
    frame();
    EXPECT_EQ(delivered(kA), (std::vector<atspi::ActionRequest>{{atspi::ActionRequest::Kind::Click, kOk}}));
    // B was never asked about: no tree reaches it, though the output is on.
    auto hb = attach(kB);
    frame();
    // The output is one switch for the whole context, but each adapter becomes active by itself.
    // B's pass has nodes now, and its adapter still takes none of them.
    EXPECT_EQ(provider->added.at(1)->state(), atspi::AdapterState::Inactive);
    EXPECT_TRUE(provider->events_of(kB).empty());
}

TEST_F(BridgeTest, AWindowHookedUpInTheBackgroundGetsTheFocusFromItsPass) {
    auto h = attach(kA, false);
    // The window has to be shown once before the backend knows it and input can be pushed to it
    // below.
    frame();
    auto adapter = provider->added.at(0);
    EXPECT_FALSE(adapter->view().focused);
    // No client has asked about the window, so no tree is built. The focus still arrives, because
    // the input hook passes it on whether or not the output is on.
    backend.window(kA)->push(gui::InputEvent::focus(true));
    frame();
    EXPECT_TRUE(adapter->view().focused);
    const auto events = provider->events_of(kA);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, atspi::Event::Kind::WindowActivate);
    backend.window(kA)->push(gui::InputEvent::focus(false));
    frame();
    EXPECT_FALSE(adapter->view().focused);
    // The last event must report the loss, with `on` false; the activation checked above came
    // earlier in the list.
    EXPECT_EQ(provider->events_of(kA).back().on, false);
}

// The registration belongs to the handle and not to the viewport, so it outlasts the window until
// the handle goes.
TEST_F(BridgeTest, DroppingAHandleAfterItsWindowIsGoneStillUnregisters) {
    auto h = std::optional<A11yHandle>(attach(kA));
    frame();
    frame({kB});  // A's viewport is destroyed at the end of this frame
    EXPECT_FALSE(backend.window(kA));
    // The borrow is a temporary that ends with this statement. Kept in a variable, it would make
    // the registry look busy when the handle is dropped next.
    EXPECT_EQ(adapters().try_borrow().value()->count(kA), 1u);
    h.reset();
    EXPECT_EQ(adapters().try_borrow().value()->count(kA), 0u);
    // Exactly one removal is expected, so a handle that has been released must not report its
    // window again.
    EXPECT_EQ(provider->removed, std::vector<uint64_t>{kA});
}

TEST_F(BridgeTest, DroppingAHandlePurgesItsWindowsRequestsOnly) {
    auto ha = std::optional<A11yHandle>(attach(kA));
    auto hb = attach(kB);
    ActionRelay a(ctx.repaint_handle(), kA, bridge->actions());
    ActionRelay b(ctx.repaint_handle(), kB, bridge->actions());
    // With B's one request 41 are waiting, which is below the limit, so what disappears next is
    // the purge's doing.
    for (uint64_t i = 0; i < 40; ++i) a.do_action({atspi::ActionRequest::Kind::Click, i});
    b.do_action({atspi::ActionRequest::Kind::Click, 7});
    ha.reset();
    EXPECT_EQ(bridge->actions()->size(), 1u);
    // Forty more for a closed window would have pushed B's request over the limit.
    for (uint64_t i = 0; i < 40; ++i) a.do_action({atspi::ActionRequest::Kind::Click, i});
    auto ha2 = attach(kA);
    // Move assignment releases the handle held so far, which purges A's second 40 and leaves B's
    // single request for the frame below.
    ha2 = A11yHandle();  // dropped at once
    frame({kB});
    EXPECT_EQ(delivered(kB), (std::vector<atspi::ActionRequest>{{atspi::ActionRequest::Kind::Click, 7}}));
}

// Two separate reasons to refuse: a bridge whose provider cannot export, and a context without a
// bridge.
TEST_F(BridgeTest, NoAttachWithoutAUsableProvider) {
    provider->ok = false;
    EXPECT_FALSE(win::attach(ctx, kA, 0xA, "title", false));
    gui::Context bare;
    EXPECT_FALSE(win::attach(bare, kA, 0xA, "title", false)) << "no bridge registered";
}

TEST(BridgeRoles, WidgetRolesAndStatesAsAtspiSeesThem) {
    struct Case {
        gui::Role role;
        std::optional<bool> selected;
        atspi::Role want;
        atspi::State state;  // set when selected is true
        bool clickable;
    };
    using R = atspi::Role;
    using S = atspi::State;
    // Rows without a selection check only Enabled. Those with one expect Checked for toggle and
    // radio buttons, and Selected for tabs and list items.
    const Case cases[] = {
        {gui::Role::Window, {}, R::Frame, S::Enabled, false},
        {gui::Role::Button, {}, R::PushButton, S::Enabled, true},
        {gui::Role::Button, true, R::ToggleButton, S::Checked, true},
        {gui::Role::Switch, true, R::ToggleButton, S::Checked, true},
        {gui::Role::RadioButton, true, R::RadioButton, S::Checked, true},
        {gui::Role::Tab, true, R::PageTab, S::Selected, true},
        {gui::Role::ListItem, true, R::ListItem, S::Selected, true},
        {gui::Role::Link, {}, R::Link, S::Enabled, true},
        {gui::Role::Image, {}, R::Image, S::Enabled, false},
        {gui::Role::Label, {}, R::Label, S::Enabled, false},
    };
    const gui::Id win = 99;
    for (const Case& c : cases) {
        gui::A11yNode frame{win, 0, gui::Role::Window, "W", {0, 0, 200, 100}, {}, {}, {}};
        // At scale 2 the rectangle 10.25, 20, 30, 40 becomes 21, 40, 60, 80. The fraction is there
        // to pin down how a half pixel, 20.5, is rounded.
        gui::A11yNode n{7, win, c.role, "N", {10.25f, 20, 30, 40}, {}, {3}, {}};
        n.state.selected = c.selected;
        // Nodes may come in any order; the window leads the result.
        const auto t = tree_from_nodes({n, frame}, win, 2.0f, {100, 50});
        ASSERT_EQ(t.nodes.size(), 2u);
        EXPECT_EQ(t.nodes[0].id, win);
        EXPECT_EQ(t.nodes[0].parent, 0u);
        const atspi::Node& o = t.nodes[1];
        EXPECT_EQ(o.role, c.want) << gui::role_name(c.role);
        EXPECT_TRUE(o.states.has(c.state)) << gui::role_name(c.role);
        EXPECT_TRUE(o.states.has(S::Enabled) && o.states.has(S::Sensitive));
        EXPECT_EQ(o.clickable, c.clickable) << gui::role_name(c.role);
        EXPECT_EQ(o.rect, (PxRect{21, 40, 60, 80})) << "points become pixels";
        EXPECT_EQ(o.labelled_by, std::vector<uint64_t>{3});
        // The origin stays 100 although the scale is 2, as the screen position is not multiplied.
        EXPECT_EQ(t.origin_x, 100);
        // The selection is now present but false for every row, so the plain button becomes a
        // toggle button too. Neither Checked nor Selected may be set, and disabling the widget has
        // to clear both Enabled and Sensitive.
        n.state.selected = false;
        n.state.enabled = false;
        const auto off = tree_from_nodes({frame, n}, win, 1.0f, {});
        EXPECT_FALSE(off.nodes[1].states.has(S::Checked) || off.nodes[1].states.has(S::Selected));
        EXPECT_FALSE(off.nodes[1].states.has(S::Enabled) || off.nodes[1].states.has(S::Sensitive));
    }
}

}  // namespace
}  // namespace qm::a11y
