// Hover snapping on a desktop of listed windows, with the element worker scripted or walking a
// fake accessibility tree; the handle under the pointer and the cursor table.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/l10n/l10n.hpp"
#include "app/overlay/elements/elements.hpp"
#include "app/overlay/session/shapes.hpp"
#include "app/overlay/tools/tools_test_util.hpp"

namespace qm::overlay {
namespace {

using namespace std::chrono_literals;

// Element answers given by the test; every request is recorded.
struct ScriptedPorts : FakePorts {
    // Records the request and produces nothing, so a test decides when an answer exists and for
    // which point.
    void request_elements(uint64_t window, int32_t x, int32_t y) override { requests.push_back({window, x, y}); }
    // Returns the same answer on each call until the test changes it, like a worker that has
    // nothing newer.
    std::optional<ElementSnapshot> latest_elements() override { return answer; }
    // Counts the calls and ignores the delay; a rise means that the pass was still waiting for a
    // matching answer.
    void repaint_after(std::chrono::milliseconds) override { ++polls; }

    struct Request {
        uint64_t window;
        int32_t x, y;
        friend bool operator==(const Request&, const Request&) = default;
    };
    std::vector<Request> requests;
    std::optional<ElementSnapshot> answer;
    int polls = 0;
};

constexpr uint64_t kApp = 7, kOwn = 8, kTop = 9;

// A capture over an 800 x 600 desktop at `origin`, one monitor per half, the given windows
// (top of the z-order first).
template <class P = ScriptedPorts>
struct Desk {
    // Builds the overlay from a blank 800 x 600 grab. The monitors and windows are given in screen
    // pixels, so an origin other than (0, 0) also exercises the conversion to overlay pixels.
    explicit Desk(std::vector<ZOrderEntry> zorder, PtF origin = {0, 0}, uint8_t purpose = 5, bool worker = true,
                  const std::function<void(P&)>& prepare = {}) {
        // Has to run before the overlay is constructed, so that a worker placed in the ports is
        // already there at that moment.
        if (prepare) prepare(ports);
        const int32_t ox = int32_t(origin.x), oy = int32_t(origin.y);
        ports.monitor_list = {MonitorInfo{{ox, oy, 400, 600}, 1, true}, MonitorInfo{{ox + 400, oy, 400, 600}, 1, false}};
        // The worker argument is the snapping setting itself; turning it off keeps the elements
        // from being asked for.
        shell.cfg.capture.snap_to_elements = worker;
        OverlayStart st;
        // A purpose of 5 leaves the start kind at its default, and other values are passed on as
        // they are.
        if (purpose != 5) st.kind = OverlayStart::Purpose{purpose};
        st.grab.image = Rgba::new_(800, 600);
        st.grab.rect = PxRect{ox, oy, 800, 600};
        st.zorder = std::move(zorder);
        ov = std::make_unique<Overlay>(std::move(st), shell, ports);
    }
    // One hover pass at the screen point (x, y).
    void hover(float x, float y, float wheel = 0, bool shift = false) {
        PointerSnapshot snap;
        // The overlay expects pointer positions relative to its desktop, so the origin is taken
        // off here and added back in snapped().
        snap.image_pos = PtF{x - float(ov->desktop.x), y - float(ov->desktop.y)};
        snap.wheel = PtF{0, wheel};
        snap.shift = shift;
        // One pixel per point, so the distances in points inside on_hover() equal pixels in these
        // tests.
        ov->on_hover(snap, 1);
    }
    // The snap rectangle in screen pixels.
    std::optional<PxRect> snapped() const {
        if (!ov->hover_rect) return std::nullopt;
        PxRect r = *ov->hover_rect;
        r.x += ov->desktop.x;
        r.y += ov->desktop.y;
        return r;
    }

    BasicShell shell{test::shared_fonts()};
    P ports;
    // Declared after the shell and the ports it is built on, so it is destroyed before them.
    std::unique_ptr<Overlay> ov;
};

// Builds a worker answer for the point (x, y). The chain goes from the outermost element to the
// innermost, and rectangles and labels share their index, as candidates() expects.
ElementSnapshot answer(int32_t x, int32_t y, std::vector<std::pair<PxRect, ElementLabel>> chain) {
    ElementSnapshot s;
    s.x = x;
    s.y = y;
    for (auto& [r, l] : chain) {
        s.rects.push_back(r);
        s.labels.push_back(std::move(l));
    }
    return s;
}

// Three nested rectangles; the point (130, 130) used in many tests lies in all of them.
const PxRect kWindow{100, 100, 400, 300};
const PxRect kPane{110, 110, 300, 200};
const PxRect kButton{120, 120, 80, 30};

TEST(Hover, WindowAtUsesHalfOpenEdgesAndListsTheWindowsAbove) {
    const std::vector<ZOrderEntry> z = {{kTop, {100, 100, 200, 100}, false}, {kApp, {0, 0, 800, 600}, true}};
    struct Case {
        int32_t x, y;
        std::optional<uint64_t> hwnd;
        std::size_t above;
    };
    // The upper window covers columns 100 to 299 and rows 100 to 199. So 299 hits it, while x =
    // 300 or y = 200 falls through to the window below, which then lists one window above. At x =
    // 800 both are missed.
    for (const Case& c : {Case{299, 150, kTop, 0}, Case{300, 150, kApp, 1}, Case{150, 200, kApp, 1}, Case{100, 100, kTop, 0},
                          Case{99, 99, kApp, 1}, Case{800, 10, std::nullopt, 0}}) {
        const auto hit = hover::window_at(z, c.x, c.y);
        ASSERT_EQ(hit.has_value(), c.hwnd.has_value()) << c.x << "," << c.y;
        if (!hit) continue;
        EXPECT_EQ(hit->hwnd, *c.hwnd) << c.x << "," << c.y;
        EXPECT_EQ(hit->above.size(), c.above);
        EXPECT_EQ(hit->other_process, hit->hwnd == kTop);
    }
    // The second rectangle holds (5, 5) but is 3 wide and drops out. The third covers 5 to 8 and
    // the fourth 0 to 8, so both still count at (8, 8) and neither at (9, 9).
    const std::vector<PxRect> rects = {{0, 0, 10, 10}, {5, 5, 3, 20}, {5, 5, 4, 4}, {0, 0, 9, 9}};
    EXPECT_EQ(hover::rects_containing(rects, 5, 5), (std::vector<std::size_t>{0, 2, 3})) << "3 pixels wide never counts";
    EXPECT_EQ(hover::rects_containing(rects, 8, 8), (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(hover::rects_containing(rects, 9, 9), (std::vector<std::size_t>{0})) << "right and bottom edges are outside";
    EXPECT_TRUE(hover::rects_containing(rects, 10, 0).empty());
}

TEST(Hover, OccludedWindowSnapsToItsVisiblePieceThenTheWholeWindow) {
    // The left half of the window is under another program's window.
    Desk d({{kTop, {0, 0, 300, 600}, false}, {kApp, kWindow, false}}, {100, 50});
    // No answer is scripted, so the window's own pieces are the levels: the part right of x = 300
    // first, then the whole window.
    d.hover(450, 250);
    EXPECT_EQ(d.snapped(), (PxRect{300, 100, 200, 300}));
    EXPECT_EQ(d.ov->hover_stack.size(), 2u);
    EXPECT_FALSE(d.ov->hover_label) << "no label before the wheel";
    // A wheel value of 40 still moves a single level.
    d.hover(450, 250, 40);
    EXPECT_EQ(d.snapped(), kWindow);
    EXPECT_EQ(d.ov->hover_level, 1u);
    EXPECT_EQ(d.ov->hover_label, "Window · Level 2 of 2");
    // The first piece is the same as before, so the pass does not reset the level chosen with the
    // wheel.
    d.hover(455, 250);
    EXPECT_EQ(d.snapped(), kWindow) << "the same target keeps its level";
    // Over the desktop: the monitor under the pointer, and a new target.
    d.hover(700, 500);
    // The desktop starts at (100, 50), so the point is (600, 450) in overlay pixels. That lies on
    // the second monitor, which starts at 400 there and at 500 on the screen.
    EXPECT_EQ(d.snapped(), (PxRect{500, 50, 400, 600}));
    EXPECT_FALSE(d.ov->hover_outer);
    EXPECT_EQ(d.ov->hover_level, 0u);
    EXPECT_FALSE(d.ov->hover_level_chosen);
}

TEST(Hover, SnapRectangleIsClippedToTheDesktopInOverlayPixels) {
    // The window covers columns -50 to 149 and rows 500 to 699. Clipping leaves 150 columns and
    // the 100 rows above the desktop's lower edge.
    Desk d({{kApp, {-50, 500, 200, 200}, false}});
    d.hover(10, 550);
    EXPECT_EQ(d.ov->hover_rect, (PxRect{0, 500, 150, 100}));
    EXPECT_EQ(d.ports.cursor, CursorIcon::Crosshair);
}

TEST(Hover, ElementsCountOnlyWhenTheInnermostLiesMostlyInsideTheWindow) {
    struct Case {
        PxRect inner;
        bool accepted;
    };
    // The window grown by 3 pixels ends at x = 503: 90 of 100 columns inside is enough, 89 is not.
    for (const Case& c : {Case{{413, 150, 100, 100}, true}, Case{{414, 150, 100, 100}, false}, Case{kButton, true},
                          Case{{450, 150, 100, 100}, false}}) {
        Desk d({{kApp, kWindow, false}});
        d.ports.answer = answer(460, 160, {{kWindow, {"Editor", "Window"}}, {c.inner, {"Far", "Button"}}});
        d.hover(460, 160);
        // An accepted chain does not mean two levels: the button is accepted, yet it does not hold
        // the pointer at (460, 160), so the window alone is stacked.
        const bool inner = c.inner.x <= 460 && 460 < c.inner.right() && c.inner.y <= 160 && 160 < c.inner.bottom();
        EXPECT_EQ(d.ov->hover_stack.size(), c.accepted && inner ? 2u : 1u) << c.inner.x;
        EXPECT_EQ(d.snapped(), kWindow) << "level 0 is the window either way";
    }
}

TEST(Hover, WheelWalksTheLevelsStopsAtBothEndsAndNamesTheElement) {
    Desk d({{kApp, kWindow, false}});
    // Five nested levels, each with its own label form: a named window, a pane without a name, a
    // control type missing from the table, a named tool bar and a named button.
    d.ports.answer = answer(130, 130, {{kWindow, {"Editor", "Window"}}, {kPane, {"", "Pane"}}, {{115, 115, 200, 100}, {"", "Dial"}},
                                       {{118, 118, 150, 60}, {"Tools", "Tool Bar"}}, {kButton, {"OK", "Button"}}});
    d.hover(130, 130);
    EXPECT_EQ(d.ports.requests, (std::vector<ScriptedPorts::Request>{{kApp, 130, 130}}));
    EXPECT_EQ(d.snapped(), kWindow);
    EXPECT_EQ(d.ov->hover_stack.size(), 5u);
    EXPECT_FALSE(d.ov->hover_label);
    // Four steps reach the last index and the fifth must change nothing.
    for (int i = 0; i < 5; ++i) d.hover(130, 130, 40);
    EXPECT_EQ(d.ov->hover_level, 4u) << "the deepest level holds";
    EXPECT_EQ(d.snapped(), kButton);
    EXPECT_EQ(d.ov->hover_label, "Button “OK” · Level 5 of 5");
    d.hover(130, 130, -40);
    EXPECT_EQ(d.ov->hover_label, "Toolbar “Tools” · Level 4 of 5");
    d.hover(130, 130, -40);
    EXPECT_EQ(d.ov->hover_label, "Element · Level 3 of 5") << "a control outside the table";
    d.hover(130, 130, -40);
    EXPECT_EQ(d.ov->hover_label, "Panel · Level 2 of 5") << "no name: the control alone";
    // From level 1, one step reaches 0 and two more try to go below it; the unsigned level must
    // not wrap.
    for (int i = 0; i < 3; ++i) d.hover(130, 130, -40);
    EXPECT_EQ(d.ov->hover_level, 0u);
    EXPECT_EQ(d.ov->hover_label, "Window “Editor” · Level 1 of 5");
    // More than a dozen passes ran at this point, and they share the first request.
    EXPECT_EQ(d.ports.requests.size(), 1u) << "the worker is asked once per point";
}

TEST(Hover, LevelBeyondTheContainingCandidatesTakesTheLast) {
    Desk d({{kApp, kWindow, false}});
    d.ports.answer = answer(130, 130, {{kWindow, {"Editor", "Window"}}, {kPane, {"", "Pane"}}, {kButton, {"OK", "Button"}}});
    d.hover(130, 130);
    // Set by hand because the wheel cannot go this far. The target is unchanged, so the value is
    // clamped rather than reset: 7 becomes 2, the last of three.
    d.ov->hover_level = 7;
    d.hover(130, 130);
    EXPECT_EQ(d.snapped(), kButton);
    EXPECT_EQ(d.ov->hover_level, 2u);
}

TEST(Hover, ScrollingModeStartsOnTheWebDocumentWithoutALabel) {
    // The page leaves the top 40 rows of the window to the browser's own controls, so window and
    // document can be told apart.
    const PxRect page{100, 140, 400, 260};
    const auto chain = answer(130, 160, {{kWindow, {"Browser", "Window"}}, {page, {"Page", "Document", true}},
                                         {kPane, {"", "Pane"}}, {{120, 150, 80, 30}, {"Next", "Hyperlink"}}});
    // Purpose 1 starts the scrolling mode. The document at index 1 is picked although a pane and a
    // link lie deeper, and no label appears because the wheel was not used.
    Desk scrolling({{kApp, kWindow, false}}, {0, 0}, 1);
    scrolling.ports.answer = chain;
    scrolling.hover(130, 160);
    EXPECT_EQ(scrolling.snapped(), page);
    EXPECT_FALSE(scrolling.ov->hover_label);
    EXPECT_FALSE(scrolling.ov->hover_level_chosen);

    // The same answer in the default mode begins at level 0, so the jump belongs to the scrolling
    // mode and not to the data.
    Desk capture({{kApp, kWindow, false}});
    capture.ports.answer = chain;
    capture.hover(130, 160);
    EXPECT_EQ(capture.snapped(), kWindow);
}

TEST(Hover, WindowSnapWhenElementsAreNotAsked) {
    const auto chain = answer(130, 130, {{kWindow, {"Editor", "Window"}}, {kButton, {"OK", "Button"}}});
    struct Case {
        const char* name;
        bool own, setting, window_only;
    };
    // Each case breaks one of the conditions for asking. An answer with a button is ready in all
    // three, so a stack of just the window shows that it was not read.
    for (const Case& c : {Case{"one of the program's own windows", true, true, false}, Case{"snapping to elements off", false, false, false},
                          Case{"the window-only choice", false, true, true}}) {
        Desk d({{kApp, kWindow, c.own}}, {0, 0}, 5, c.setting);
        // Set after construction and before the first pass, so no request can have gone out
        // earlier.
        d.ov->window_only = c.window_only;
        d.ports.answer = chain;
        d.hover(130, 130);
        EXPECT_TRUE(d.ports.requests.empty()) << c.name;
        EXPECT_EQ(d.ov->hover_stack, (std::vector<PxRect>{kWindow})) << c.name;
    }
}

TEST(Hover, WaitingForTheWorkerPollsWithoutBlocking) {
    Desk d({{kApp, kWindow, false}});
    d.hover(130, 130);
    EXPECT_EQ(d.ports.polls, 1) << "no answer yet: another frame in 16 ms";
    EXPECT_EQ(d.snapped(), kWindow);
    // The answer is for (125, 125), but both of its rectangles also hold (130, 130). They are
    // offered at once, while the differing point still asks for another frame.
    d.ports.answer = answer(125, 125, {{kWindow, {"Editor", "Window"}}, {kButton, {"OK", "Button"}}});
    d.hover(130, 130);
    EXPECT_EQ(d.ports.polls, 2) << "an answer for an earlier point";
    EXPECT_EQ(d.ov->hover_stack.size(), 2u) << "its elements under the pointer still count";
    // Now the points agree, so polling stops. The pointer has not moved since the first pass, so
    // no second request was sent either.
    d.ports.answer->x = 130;
    d.ports.answer->y = 130;
    d.hover(130, 130);
    EXPECT_EQ(d.ports.polls, 2);
    EXPECT_EQ(d.ports.requests.size(), 1u);
    // Moving by a single pixel is a new point and sends a new request.
    d.hover(131, 130);
    EXPECT_EQ(d.ports.requests.size(), 2u);
}

TEST(Hover, ShownNames) {
    const std::string forty(40, 'x');
    struct Case {
        std::string name, shown;
    };
    // Forty characters fit. Forty-one become 39 and an ellipsis, 40 in all. The name starting with
    // a two-byte letter keeps that letter and 38 more, which shows that characters are counted and
    // not bytes.
    for (const Case& c : {Case{"  Save \t as\n copy  ", "Save as copy"}, Case{forty, forty}, Case{forty + "y", std::string(39, 'x') + "…"},
                          Case{std::string(20, ' '), ""}, Case{"ñ" + forty, "ñ" + std::string(38, 'x') + "…"}})
        EXPECT_EQ(hover::shown_name(c.name), c.shown) << c.name;
    EXPECT_EQ(hover::control_key("Combo Box"), "overlay.control.combo_box");
    EXPECT_EQ(hover::control_key("Dial"), "overlay.control.element");
    EXPECT_EQ(hover::control_key(""), "overlay.control.element");
}

TEST(Hover, WithARegionWindowsSnapOnlyWhileAddingRegions) {
    // The window belongs to the program itself, so no elements are involved and the test looks at
    // the region rules alone.
    Desk d({{kApp, kWindow, true}});
    d.ov->set_region(PxRect{600, 400, 100, 100});
    d.ov->other_regions = {PxRect{0, 0, 50, 50}};
    d.hover(130, 130);
    EXPECT_FALSE(d.ov->hover_rect) << "without Shift";
    d.hover(130, 130, 0, true);
    EXPECT_EQ(d.snapped(), kWindow);
    // Shift is held, but the point is in the other region, so nothing may be offered.
    d.hover(10, 10, 0, true);
    EXPECT_FALSE(d.ov->hover_rect) << "inside another region";
    // Has the same effect as holding Shift, which the next pass does without.
    d.ov->add_regions = true;
    d.hover(130, 130);
    EXPECT_EQ(d.snapped(), kWindow);
    // Both ways of adding regions are on here, and being inside the current region still prevents
    // snapping.
    d.hover(650, 450, 0, true);
    EXPECT_FALSE(d.ov->hover_rect) << "inside the region";
}

// The elements of a fake accessibility tree, walked by the real worker thread.
class FakeTree : public uia::ElementSource {
public:
    // Knows the one test window; its title and rectangle become the outermost label and level.
    std::optional<WindowFacts> window_info(WindowHandle w) override {
        if (w != kApp) return std::nullopt;
        return WindowFacts{"Editor", kWindow};
    }
    Result<Element> element_from_window(WindowHandle) override { return node(0); }
    // The tree is a single line, node 0 to 1 to 2, with the node's number stored behind the
    // element pointer. Type 50030 is expected to arrive as "Document" and 50000 as "Button"; the
    // name has extra spaces to show that labels tidy it.
    std::vector<Child> children(const Element& parent, std::size_t) override {
        switch (*static_cast<int*>(parent.get())) {
            case 0: return {{node(1), false, kPane, 50030, "Page", true}};
            case 1: return {{node(2), false, kButton, 50000, "  Send   now ", false}};
            default: return {};
        }
    }

private:
    static Element node(int id) { return std::make_shared<int>(id); }
};

TEST(Hover, ElementsOfTheWorkerArriveOutermostFirst) {
    using Ports = elements::WithElements<FakePorts>;
    // The worker goes into the ports through the prepare hook, before the overlay exists; the
    // assertion after it confirms that the overlay noticed it.
    Desk<Ports> d({{kApp, kWindow, false}}, {0, 0}, 5, true, [](Ports& p) {
        p.elements = elements::ElementWorker([] {
            return uia::spawn_worker_with([]() -> Result<std::unique_ptr<uia::ElementSource>> { return std::make_unique<FakeTree>(); });
        });
    });
    ASSERT_TRUE(d.ov->element_worker);
    // The answer comes from another thread, so the test hovers again every millisecond until all
    // three levels are there. The limit of 2000 passes turns a worker that never answers into a
    // failed check instead of a hang.
    for (int i = 0; i < 2000 && d.ov->hover_stack.size() < 3; ++i) {
        d.hover(130, 130);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(d.ov->hover_stack, (std::vector<PxRect>{kWindow, kPane, kButton}));
    // Two steps lead from the window through the page to the button.
    d.hover(130, 130, 40);
    d.hover(130, 130, 40);
    EXPECT_EQ(d.ov->hover_label, "Button “Send now” · Level 3 of 3");
    const auto snap = d.ports.latest_elements();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->labels.size(), 3u);
    EXPECT_EQ(snap->labels[0], (ElementLabel{"Editor", "Window", false}));
    EXPECT_EQ(snap->labels[1], (ElementLabel{"Page", "Document", true}));
}

TEST(Hover, CursorTable) {
    Shape text;
    text.kind = ShapeKind::Text{PtF{20, 20}, "Note", 20};
    text.style = test::red();
    // The corner of a text shape depends on how the font lays it out, so its position is looked up
    // from the handles instead of being written as a number.
    const auto text_handles = shapes::handles(text, *test::shared_fonts());
    const auto corner = std::find_if(text_handles.begin(), text_handles.end(), [](const shapes::ShapeHandle& h) {
        return h.group == HandleGroup::Main && h.index == 4;
    });
    ASSERT_NE(corner, text_handles.end());
    const PxRect region{100, 100, 400, 300};
    struct Case {
        const char* name;
        std::function<void(Overlay&)> setup;
        PtF at;  // document pixels (the region's corner is 0, 0)
        CursorIcon want;
        HandleHit handle{};
    };
    // Where a case names no handle, the default is expected. The first point is half-way down the
    // left edge of a 300-high region, which is handle 7 of kind 6.
    const std::vector<Case> cases = {
        {"region's left-edge handle", [](Overlay&) {}, {0, 150}, CursorIcon::ResizeHorizontal, {6, 7}},
        {"inside a region without shapes: it can be moved", [](Overlay&) {}, {200, 150}, CursorIcon::Grab},
        {"outside the region", [](Overlay&) {}, {-50, -50}, CursorIcon::Default},
        {"a text shape's bottom-right handle",
         [&](Overlay& ov) {
             // The shape is added as it is, keeping its id and position, so the corner computed
             // above still fits it.
             ov.doc.shapes.push_back(text);
             ov.select_only(text.id);
         },
         corner->pos, CursorIcon::ResizeNwSe, {0, 4}},
        {"an arrow's end",
         [](Overlay& ov) {
             ov.add_shape(ShapeKind::Arrow{PtF{10, 10}, PtF{200, 100}}, test::red());
             ov.select_only(ov.doc.shapes.back().id);
         },
         {200, 100}, CursorIcon::Grab, {3, 0}},
        {"over a shape with the select tool",
         [](Overlay& ov) {
             ov.add_shape(ShapeKind::Rect{RectF{50, 50, 100, 100}, 0}, test::red());
             // With nothing selected the shape has no handles in play, so the point on its left
             // edge is decided by picking the shape.
             ov.selection.clear();
         },
         {50, 100}, CursorIcon::Move},
        {"inside a region with shapes",
         [](Overlay& ov) {
             ov.add_shape(ShapeKind::Rect{RectF{50, 50, 100, 100}, 0}, test::red());
             // The point lies outside the shape, which ends at 150, and the region now has
             // contents, so it is no longer offered for moving.
             ov.selection.clear();
         },
         {250, 250}, CursorIcon::Crosshair},
        {"text tool inside", [](Overlay& ov) { ov.tool = Tool::Text; }, {200, 150}, CursorIcon::Text},
        {"text tool outside", [](Overlay& ov) { ov.tool = Tool::Text; }, {-50, 150}, CursorIcon::Crosshair},
        {"rectangle tool inside", [](Overlay& ov) { ov.tool = Tool::Rect; }, {200, 150}, CursorIcon::Crosshair},
        {"select text without words", [](Overlay& ov) { ov.tool = Tool::SelectText; }, {200, 150}, CursorIcon::Default},
        {"eyedropper", [](Overlay& ov) { ov.eyedropper = true; }, {0, 150}, CursorIcon::Crosshair},
    };
    for (const Case& c : cases) {
        // No windows are listed; with a region set, the cursor depends on the region, the shapes
        // and the tool.
        Desk d({});
        d.ov->set_region(region);
        c.setup(*d.ov);
        d.ports.cursor = CursorIcon::Text;
        // Case points are relative to the region's corner at (100, 100), so (-50, -50) is the
        // overlay point (50, 50).
        d.hover(float(region.x) + c.at.x, float(region.y) + c.at.y);
        EXPECT_EQ(int(d.ports.cursor), int(c.want)) << c.name;
        EXPECT_EQ(d.ov->hovered_handle, c.handle) << c.name;
    }
}

TEST(Hover, CursorInTheEditorWhilePanningAndWhileEditingText) {
    auto s = test::Session::edit(400, 300);
    Overlay& ov = **s;
    ASSERT_TRUE(ov.region);
    const PxRect r = *ov.region;
    // Puts the cursor on Move before each pass, so a result left over from the previous call
    // cannot pass for a new one.
    const auto hover_at = [&](float x, float y, bool space = false) {
        PointerSnapshot snap;
        snap.image_pos = PtF{x, y};
        snap.space_down = space;
        s->ports.cursor = CursorIcon::Move;
        ov.on_hover(snap, 1);
        return s->ports.cursor;
    };
    // Twenty pixels left of the picture is beyond the 9-point reach of the region's handles, so
    // they cannot influence the cursor.
    const float ox = float(r.x) - 20, oy = float(r.y) + 10;
    EXPECT_EQ(hover_at(ox, oy), CursorIcon::Crosshair) << "select tool outside the picture";
    // The view is not zoomed here; in the editor Space offers panning even so.
    EXPECT_EQ(hover_at(ox, oy, true), CursorIcon::Grab) << "Space in the editor";
    // Outside the picture the select tool shows the crosshair, for drawing a selection, and a
    // drawing tool the plain pointer.
    ov.tool = Tool::Rect;
    EXPECT_EQ(hover_at(ox, oy), CursorIcon::Default);
    EXPECT_FALSE(ov.hover_rect) << "no snapping in the editor";

    auto c = test::Session::capture();
    (*c)->set_region(PxRect{100, 100, 400, 300});
    (*c)->add_shape(ShapeKind::Text{PtF{20, 20}, "Note", 20}, test::red());
    const uint64_t id = (*c)->doc.shapes.back().id;
    (*c)->begin_text_edit(id, false, (*c)->doc);
    ASSERT_TRUE((*c)->text_edit);
    // The bounds are in document pixels. The region's corner is at (100, 100), hence the 100 added
    // to each pointer position below.
    const RectF b = shapes::shape_bounds((*c)->doc.shapes.back(), *test::shared_fonts()).normalized();
    PointerSnapshot snap;
    // Three pixels past the right edge is within the margin of 4; the second position, 6 past it,
    // is not.
    snap.image_pos = PtF{100 + b.x + b.w + 3, 100 + b.y};
    c->ports.cursor = CursorIcon::Move;
    (*c)->on_hover(snap, 1);
    EXPECT_EQ(c->ports.cursor, CursorIcon::Text) << "within 4 points of the edited text";
    snap.image_pos = PtF{100 + b.x + b.w + 6, 100 + b.y};
    c->ports.cursor = CursorIcon::Move;
    (*c)->on_hover(snap, 1);
    EXPECT_EQ(c->ports.cursor, CursorIcon::Move) << "farther away the cursor is left alone";
}

}  // namespace
}  // namespace qm::overlay
