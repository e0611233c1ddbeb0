// The provider's pure parts: object paths, the events between two trees, and an adapter's
// states and refusals.
#include "platform/atspi/atspi.hpp"

#include <limits>
#include <tuple>

#include "platform/atspi/marshal.hpp"

#include <gtest/gtest.h>

namespace qm::atspi {
namespace {

TEST(AtspiPaths, RoundTripAndForeignPaths) {
    // The leading zero of `w` shows in the expected path, so an id always takes sixteen hex
    // digits.
    const uint64_t w = 0x0123456789abcdef, n = 0xfedcba9876543210;
    EXPECT_EQ(object_path(w, 0), "/org/a11y/atspi/accessible/w0123456789abcdef");
    EXPECT_EQ(object_path(w, w), object_path(w, 0)) << "the window's own node is its frame";
    EXPECT_EQ(parse_object_path(object_path(w, 0)), (std::pair{w, uint64_t(0)}));
    EXPECT_EQ(parse_object_path(object_path(w, n)), (std::pair{w, n}));
    // Each path breaks one rule: the reserved name `root`, too few digits, the letter `x` in place
    // of `w`, a path outside the prefix, a node id behind a hyphen, and `g`, which is no hex
    // digit.
    for (const char* bad : {"/org/a11y/atspi/accessible/root", "/org/a11y/atspi/accessible/w123",
                            "/org/a11y/atspi/accessible/x0123456789abcdef", "/org/a11y/atspi/null",
                            "/org/a11y/atspi/accessible/w0123456789abcdef-fedcba9876543210",
                            "/org/a11y/atspi/accessible/w0123456789abcdeg"})
        EXPECT_FALSE(parse_object_path(bad)) << bad;
}

// A client names any point and any coordinate type; the window's origin or the parent's corner
// moved by the farthest point stays at the farthest point instead of wrapping around.
TEST(AtspiGeometry, PointsAndExtentsSaturateAtThe32BitRange) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    const PxRect parent{-300, 400, 10, 10};
    struct Case {
        int32_t x, y;
        uint32_t coord;
        std::pair<int32_t, int32_t> want;
    };
    // With the origin at (100, 200), coordinate type 0 subtracts it: (150, 260) gives (50, 60).
    // Type 2 adds the parent's corner, so `hi` plus -300 is `hi - 300` while `hi` plus 400 stays
    // `hi`. Type 1 and the unknown type 7 leave the point as it is.
    for (const Case& c : {Case{150, 260, 0, {50, 60}}, Case{lo, hi, 0, {lo, hi - 200}}, Case{hi, lo, 0, {hi - 100, lo}},
                          Case{lo, hi, 2, {lo, hi}}, Case{hi, lo, 2, {hi - 300, lo + 400}},
                          Case{lo, hi, 1, {lo, hi}}, Case{5, 6, 7, {5, 6}}})
        EXPECT_EQ(point_in_window(c.x, c.y, c.coord, 100, 200, parent), c.want) << c.x << "," << c.y << " @" << c.coord;

    // Type 0 adds the origin here, the reverse of `point_in_window`: `hi - 5 + 100` stops at `hi`
    // and `lo + 5 - 100` at `lo`. The size stays 20 by 30 even at the edge.
    const PxRect r{hi - 5, lo + 5, 20, 30};
    const PxRect screen = rect_in(r, 0, 100, -100, parent);
    EXPECT_EQ(std::tuple(screen.x, screen.y, screen.w, screen.h), std::tuple(hi, lo, 20, 30));
    // Type 2 subtracts the parent's corner: `hi - 5 + 10` stops at `hi`, `lo + 5 - 10` at `lo`.
    const PxRect rel = rect_in(r, 2, 0, 0, PxRect{-10, 10, 1, 1});
    EXPECT_EQ(std::tuple(rel.x, rel.y), std::tuple(hi, lo));
}

// Nodes start out clickable, so a test about refusals has to clear the flag itself.
Node node(uint64_t id, uint64_t parent, std::string name, StateSet states = {}) {
    Node n;
    n.id = id;
    n.parent = parent;
    n.name = std::move(name);
    n.states = states;
    n.clickable = true;
    return n;
}

StateSet with(std::initializer_list<State> states) {
    StateSet s;
    for (State st : states) s.set(st);
    return s;
}

TEST(AtspiDiff, ChildrenNamesAndWatchedStates) {
    const uint64_t w = 100;
    Tree before{{node(w, 0, "Win"), node(1, w, "A", with({State::Enabled})), node(2, w, "B"), node(3, 2, "C")}};
    Tree after{{node(w, 0, "Win"), node(1, w, "A2", with({State::Focused})), node(2, w, "B"), node(4, w, "D"),
                node(5, 2, "E", with({State::Showing}))}};
    const auto ev = diff_trees(w, before, after);
    using K = Event::Kind;
    // Node 5 arrives already Showing, yet that adds no StateChanged: a new node is announced by
    // ChildAdded alone, which keeps the count at six.
    ASSERT_EQ(ev.size(), 6u);
    // Removed first, then the rest in tree order.
    EXPECT_EQ(ev[0].kind, K::ChildRemoved);
    EXPECT_EQ(ev[0].node, 2u);
    EXPECT_EQ(ev[0].child, 3u);
    EXPECT_EQ(ev[1].kind, K::NameChanged);
    EXPECT_EQ(ev[1].name, "A2");
    EXPECT_EQ(ev[2].kind, K::StateChanged);
    EXPECT_EQ(ev[2].state, State::Focused);
    EXPECT_TRUE(ev[2].on);
    // Enabled (8) comes after Focused (12), so state events don't follow the order of the state
    // numbers.
    EXPECT_EQ(ev[3].state, State::Enabled);
    EXPECT_FALSE(ev[3].on);
    EXPECT_EQ(ev[4].kind, K::ChildAdded);
    EXPECT_EQ(ev[4].node, 0u) << "a child of the frame";
    EXPECT_EQ(ev[4].child, 4u);
    // Node 4 follows nodes 1 and 2 under the window, hence index 2; node 5 is the only child left
    // under node 2, hence index 0. The index counts siblings, not positions in the node list.
    EXPECT_EQ(ev[4].index, 2);
    EXPECT_EQ(ev[5].child, 5u);
    EXPECT_EQ(ev[5].index, 0);
    EXPECT_TRUE(diff_trees(w, after, after).empty());
}

struct Recorder : ActionHandler, ActivationHandler {
    std::vector<ActionRequest> actions;
    int activations = 0;
    void do_action(const ActionRequest& r) override { actions.push_back(r); }
    void activate() override { ++activations; }
};

TEST(AtspiAdapter, ActivationOnceAndActionsOnlyOnClickableNodesOfAnActiveTree) {
    auto rec = std::make_shared<Recorder>();
    Adapter a(100, 0x42, "Title", false, rec, rec);
    const ActionRequest click{ActionRequest::Kind::Click, 1};
    EXPECT_FALSE(a.request(click)) << "no tree yet";
    // Counts the calls of `take`, which shows that an inactive adapter doesn't even have the tree
    // built.
    int taken = 0;
    auto take = [&] {
        ++taken;
        Node label = node(2, 100, "L");
        label.clickable = false;
        return Tree{{node(100, 0, "Title 2"), node(1, 100, "OK"), label}, 5, 6};
    };
    EXPECT_TRUE(a.update_if_active(take).empty());
    EXPECT_EQ(taken, 0) << "an inactive adapter takes nothing";
    a.touch();
    a.touch();
    EXPECT_EQ(rec->activations, 1);
    EXPECT_EQ(a.state(), AdapterState::Placeholder);
    a.update_if_active(take);
    EXPECT_EQ(a.state(), AdapterState::Active);
    // The title now comes from the name of the frame's node, in place of the one given to the
    // constructor.
    EXPECT_EQ(a.view().title, "Title 2");
    EXPECT_TRUE(a.request(click));
    EXPECT_FALSE(a.request({ActionRequest::Kind::Click, 2})) << "a label cannot be clicked";
    // Focus doesn't depend on `clickable`: the label that refused the click accepts it.
    EXPECT_TRUE(a.request({ActionRequest::Kind::Focus, 2}));
    EXPECT_FALSE(a.request({ActionRequest::Kind::Click, 9})) << "no such node";
    // `node()` made the frame clickable too, so this refusal rests on its being the frame and not
    // on the flag.
    EXPECT_FALSE(a.request({ActionRequest::Kind::Click, 100})) << "the frame";
    // Only the two accepted requests reached the handler; a refused one leaves no trace there.
    EXPECT_EQ(rec->actions, (std::vector<ActionRequest>{click, {ActionRequest::Kind::Focus, 2}}));
    EXPECT_TRUE(a.set_focus(false).empty()) << "no change";
    // The adapter was built without focus, so this is its first real change: one window event,
    // then the frame's Active state.
    const auto ev = a.set_focus(true);
    ASSERT_EQ(ev.list.size(), 2u);
    EXPECT_EQ(ev.list[0].kind, Event::Kind::WindowActivate);
    EXPECT_EQ(ev.list[1].state, State::Active);
}

}  // namespace
}  // namespace qm::atspi
