// The element walk on fake trees, the worker's request coalescing, the selection reader's
// paragraph logic on fake text, and the paths taken when no accessibility bus runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/uia/uia.hpp"

namespace qm::uia {
namespace {
using namespace std::chrono_literals;

// A tree of elements given as nodes; node 0 is the window's root.
struct FakeNode {
    // `off` is the only flag a node can be given when it is built; `web` is set afterwards on the
    // stored node.
    FakeNode(PxRect r, int t, std::string n, bool off = false) : rect(r), type(t), name(std::move(n)), offscreen(off) {}
    PxRect rect;
    int type;
    std::string name;
    bool offscreen;
    bool web = false;
    // Ids of the child nodes, as indices into `FakeSource::nodes`, in the order the walk sees
    // them.
    std::vector<int> children;
};

// Serves a window list and a node table through the `ElementSource` interface and counts the
// calls, so that a test can tell a reused tree from one read again. An element handle is nothing
// but a node id, which `children` looks up in `nodes`.
class FakeSource : public ElementSource {
public:
    std::map<WindowHandle, WindowFacts> windows;
    std::vector<FakeNode> nodes;
    bool root_fails = false;
    // `root_calls` also counts the calls that fail, since it goes up before `root_fails` is looked
    // at. `expansions` counts the calls of `children`.
    int root_calls = 0, expansions = 0;
    std::function<void()> on_expand;

    std::optional<WindowFacts> window_info(WindowHandle w) override {
        auto it = windows.find(w);
        if (it == windows.end()) return std::nullopt;
        return it->second;
    }
    Result<Element> element_from_window(WindowHandle) override {
        ++root_calls;
        if (root_fails) return Error("element not available");
        return element(0);
    }
    std::vector<Child> children(const Element& parent, std::size_t limit) override {
        ++expansions;
        if (on_expand) on_expand();
        std::vector<Child> out;
        // Only visible children with a non-empty rectangle count towards `limit`. The others are
        // still handed out, so the result can be longer than `limit`, but nothing is added once
        // the limit is reached.
        std::size_t kept = 0;
        for (int id : nodes[std::size_t(*static_cast<int*>(parent.get()))].children) {
            if (kept == limit) break;
            const FakeNode& n = nodes[std::size_t(id)];
            out.push_back({element(id), n.offscreen, n.rect, n.type, n.name, n.web});
            if (!n.offscreen && !n.rect.empty()) ++kept;
        }
        return out;
    }
    // Appends the node and enters its id in the parent's child list. The parent must already be in
    // `nodes`. It is looked up by index after the push, because growing the vector can move the
    // nodes and would leave an earlier reference dangling.
    int add(FakeNode n, int parent) {
        nodes.push_back(std::move(n));
        const int id = int(nodes.size() - 1);
        nodes[std::size_t(parent)].children.push_back(id);
        return id;
    }

private:
    // Each call makes a new handle, so two handles on the same node differ as pointers and agree
    // only in the id they hold.
    Element element(int id) { return std::make_shared<int>(id); }
};

constexpr WindowHandle kWin = 7;

// The root node has the window's rectangle but another name: "root" against the title "Editor".
// The expected "Window:Editor" entries thus show that the window's label takes its name from the
// window facts, not from the root element.
FakeSource window_with_root(PxRect rect = {100, 100, 400, 300}) {
    FakeSource s;
    s.windows[kWin] = {"Editor", rect};
    s.nodes.push_back({rect, 50032, "root"});
    return s;
}

// Flattens each label to "kind:name" in snapshot order, so that one comparison checks both the
// labels and their nesting.
std::vector<std::string> kinds(const UiaSnapshot& snap) {
    std::vector<std::string> out;
    for (const auto& l : snap.labels) out.push_back(std::string(l.kind) + ":" + l.name);
    return out;
}

TEST(ElementWalk, ChainUnderThePointInnermostFirst) {
    auto s = window_with_root();
    const int pane = s.add({{110, 110, 200, 100}, 50033, "pane"}, 0);
    s.add({{120, 120, 50, 20}, 50000, "OK"}, pane);
    // It covers the point and comes after "OK" among its siblings, so it would win the place if
    // offscreen elements took part.
    s.add({{0, 0, 5000, 5000}, 50020, "offscreen", true}, pane);  // never counted
    ElementWalker walker(s);
    const auto snap = walker.walk(kWin, 130, 125);
    EXPECT_EQ(kinds(snap), (std::vector<std::string>{"Button:OK", "Pane:pane", "Window:Editor"}));
    EXPECT_EQ(snap.rects.front(), (PxRect{120, 120, 50, 20}));
    EXPECT_EQ(snap.rects.back(), (PxRect{100, 100, 400, 300}));
    EXPECT_EQ(snap.x, 130);
    // The same window again reuses the explored tree.
    const int before = s.expansions;
    // The point moves by one pixel and stays inside "OK" (x 120 to 170), so the walk goes through
    // the same elements and has nothing new to read.
    walker.walk(kWin, 131, 125);
    EXPECT_EQ(s.expansions, before);
    EXPECT_EQ(s.root_calls, 1);
}

TEST(ElementWalk, WebDocumentIsMarked) {
    auto s = window_with_root();
    const int page = s.add({{110, 110, 300, 200}, 50030, "page"}, 0);
    s.nodes[std::size_t(page)].web = true;
    s.add({{120, 120, 50, 20}, 50005, "link"}, page);
    ElementWalker walker(s);
    const auto snap = walker.walk(kWin, 130, 125);
    ASSERT_EQ(snap.labels.size(), 3u);
    EXPECT_EQ(snap.labels[0], (UiaLabel{"link", "Hyperlink", false}));
    EXPECT_EQ(snap.labels[1], (UiaLabel{"page", "Document", true}));
    EXPECT_FALSE(snap.labels[2].web_document);
}

TEST(ElementWalk, Cases) {
    struct Case {
        const char* name;
        std::function<void(FakeSource&)> build;
        int32_t x, y;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"point outside the window: the window alone", [](FakeSource&) {}, 10, 10, {"Window:Editor"}},
        {"overlapping siblings: the later one wins",
         [](FakeSource& s) {
             // "first" spans 100 to 200 and "second" 150 to 250 on both axes, so the point (160,
             // 160) lies in both.
             s.add({{100, 100, 100, 100}, 50000, "first"}, 0);
             s.add({{150, 150, 100, 100}, 50000, "second"}, 0);
         },
         160, 160, {"Button:second", "Window:Editor"}},
        {"a button filling its pane gives one entry, the innermost",
         [](FakeSource& s) {
             const int pane = s.add({{120, 120, 80, 40}, 50033, "pane"}, 0);
             s.add({{120, 120, 80, 40}, 50000, "Fill"}, pane);
         },
         130, 130, {"Button:Fill", "Window:Editor"}},
        {"a child wholly outside its ancestors is left out with its descendants",
         [](FakeSource& s) {
             const int big = s.add({{0, 0, 1000, 1000}, 50026, "big"}, 0);  // clipped to the window
             // It starts at 550 on both axes, beyond the window's right edge at 500 and bottom
             // edge at 400, so clipping leaves nothing of it. "deep" lies within it and goes with
             // it.
             const int out = s.add({{550, 550, 100, 100}, 50026, "outside"}, big);
             s.add({{560, 560, 10, 10}, 50000, "deep"}, out);
         },
         // The clipped "big" equals the window rect, so the window's own entry is not repeated.
         565, 565, {"Group:big"}},
        {"elements under 4 pixels are skipped",
         [](FakeSource& s) { s.add({{120, 120, 3, 50}, 50000, "thin"}, 0); }, 121, 130, {"Window:Editor"}},
        {"labels beyond the table read Element",
         [](FakeSource& s) {
             // 50040 is the last id with a label of its own; 50041 and 49999 lie just past either
             // end of the table.
             const int a = s.add({{110, 110, 300, 200}, 50040, "bar"}, 0);
             const int b = s.add({{120, 120, 200, 100}, 50041, "x"}, a);
             s.add({{130, 130, 100, 50}, 49999, "y"}, b);
         },
         140, 140, {"Element:y", "Element:x", "App Bar:bar", "Window:Editor"}},
    };
    // Every case uses the same window handle, so each gets its own source and walker; a shared
    // walker could answer from the tree cached for the case before.
    for (const auto& c : cases) {
        auto s = window_with_root();
        c.build(s);
        ElementWalker walker(s);
        EXPECT_EQ(kinds(walker.walk(kWin, c.x, c.y)), c.want) << c.name;
    }
}

TEST(ElementWalk, ChildReachingOutsideItsParentIsClipped) {
    auto s = window_with_root();
    const int pane = s.add({{150, 150, 100, 100}, 50033, "pane"}, 0);
    // "big" reaches from 200 to 700, but its pane ends at 250 on both axes, which leaves 50 by 50
    // pixels.
    s.add({{200, 200, 500, 500}, 50000, "big"}, pane);
    ElementWalker walker(s);
    const auto snap = walker.walk(kWin, 210, 210);
    ASSERT_EQ(snap.rects.size(), 3u);
    EXPECT_EQ(snap.rects[0], (PxRect{200, 200, 50, 50}));
}

TEST(ElementWalk, OnlyTheFirst600VisibleChildrenAreKept) {
    auto s = window_with_root({0, 0, 4000, 4000});
    // Child i covers y from 4i to 4i + 4. A height of 4 is the smallest that the walk does not
    // skip, so each child can be hit by its own y.
    for (int i = 0; i < 700; ++i) s.add({{0, i * 4, 10, 4}, 50000, std::to_string(i)}, 0);
    // Node 0 is the root, so node 1 is child 0. With it uncounted, the 600 kept children are 1 to
    // 600: y 2400 is the top of child 600, and y 2404 the top of child 601, which is no longer
    // read.
    s.nodes[1].offscreen = true;  // child 0 does not count towards the 600
    ElementWalker walker(s);
    EXPECT_EQ(kinds(walker.walk(kWin, 5, 600 * 4))[0], "Button:600");
    EXPECT_EQ(kinds(walker.walk(kWin, 5, 601 * 4)), (std::vector<std::string>{"Window:Editor"}));
}

TEST(ElementWalk, DeepTreesStop32LevelsBelowTheWindow) {
    auto s = window_with_root({0, 0, 1000, 1000});
    int parent = 0;
    // Each element lies one pixel inside its parent on every side. No two rectangles are equal, so
    // none is merged with its parent, and all of them contain (500, 500).
    for (int i = 0; i < 40; ++i)
        parent = s.add({{i + 1, i + 1, 998 - 2 * i, 998 - 2 * i}, 50026, std::to_string(i)}, parent);
    ElementWalker walker(s);
    const auto snap = walker.walk(kWin, 500, 500);
    // The window and 32 levels below it; the levels are named from "0", so the innermost is "31".
    EXPECT_EQ(snap.rects.size(), 33u);
    EXPECT_EQ(snap.labels.front().name, "31");
}

TEST(ElementWalk, MissingWindowAndUnavailableElement) {
    auto s = window_with_root({100, 100, 2, 2});
    ElementWalker walker(s);
    // Window 99 is not in the source, so the answer has no entries, yet it still carries the point
    // it was asked for.
    const auto none = walker.walk(99, 1, 2);
    EXPECT_TRUE(none.rects.empty());
    EXPECT_EQ(none.x, 1);
    EXPECT_EQ(none.y, 2);

    s.root_fails = true;
    // The level is lowered before the capture starts, so that a debug message is not filtered out
    // before it can be captured.
    log::set_max_level(log::Level::Debug);
    log::Capture cap;
    const auto fallback = walker.walk(kWin, 100, 100);
    EXPECT_EQ(fallback.rects, (std::vector<PxRect>{{100, 100, 2, 2}})) << "the window even below 4 pixels";
    EXPECT_EQ(kinds(fallback), (std::vector<std::string>{"Window:Editor"}));
    EXPECT_TRUE(cap.contains("accessibility element of the window: element not available"));
    walker.walk(kWin, 100, 100);
    // Both walks of the failing window asked for its root. Had the failure been cached, the second
    // would not have asked.
    EXPECT_EQ(s.root_calls, 2) << "a failed window is tried again";
}

TEST(ControlTypeLabel, Ends) {
    EXPECT_STREQ(control_type_label(50000), "Button");
    EXPECT_STREQ(control_type_label(50032), "Window");
    EXPECT_STREQ(control_type_label(50040), "App Bar");
    EXPECT_STREQ(control_type_label(50041), "Element");
    EXPECT_STREQ(control_type_label(49999), "Element");
}

// A source whose walks wait at a gate, to see which requests the worker takes up.
struct GatedSource : FakeSource {
    // Guards `open` and `waiting`. The one condition variable serves both directions: the worker
    // reports its arrival on it and the test reports the opened gate.
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int waiting = 0;  // walks held at the gate
    std::optional<WindowFacts> window_info(WindowHandle w) override {
        std::unique_lock l(mu);
        ++waiting;
        cv.notify_all();
        // Waiting releases the mutex, which lets the test see `waiting` and change `open` while
        // the walk is held here.
        cv.wait(l, [&] { return open; });
        --waiting;
        return FakeSource::window_info(w);
    }
    // Close the gate before calling this. While it is open, `window_info` raises and lowers
    // `waiting` under one hold of the mutex, so the count is never seen above 0 here and the wait
    // does not end.
    void wait_until_held() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return waiting > 0; });
    }
    Result<Element> element_from_window(WindowHandle w) override { return FakeSource::element_from_window(w); }
    std::vector<Child> children(const Element& parent, std::size_t limit) override {
        return FakeSource::children(parent, limit);
    }
};

// Polls for about two seconds until the answer for the given x appears. Answers are told apart by
// x alone, so each request that is waited for needs an x of its own.
std::optional<UiaSnapshot> wait_for(const UiaWorker& w, int32_t x) {
    for (int i = 0; i < 400; ++i) {
        auto snap = w.latest();
        if (snap && snap->x == x) return snap;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(UiaWorker, LatestRequestWinsAndDuplicatesAreDropped) {
    // Every request names a window of its own, so every walk asks for the window at the gate.
    auto* src = new GatedSource;
    // The tables are filled before the worker starts, because its thread reads them without taking
    // `mu`. All five windows share node 0 as their root.
    for (WindowHandle w = 1; w <= 5; ++w) src->windows[w] = {"Editor", {0, 0, 100, 100}};
    src->nodes.push_back({{0, 0, 100, 100}, 50032, "root"});
    // The factory hands the source over to the worker and `src` stays as a plain pointer for the
    // test. It must run only once, or two owners would delete the same object.
    auto worker = spawn_worker_with([src]() -> Result<std::unique_ptr<ElementSource>> {
        return std::unique_ptr<ElementSource>(src);
    });
    ASSERT_TRUE(worker.ok());
    EXPECT_FALSE(worker->latest());

    worker->request(1, 1, 1);
    ASSERT_TRUE(wait_for(*worker, 1));
    worker->request(1, 1, 1);  // the same request again: no second walk
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(src->root_calls, 1);

    {
        std::lock_guard l(src->mu);
        src->open = false;
    }
    // With the gate closed this walk stops in `window_info`, so the worker is busy while the next
    // two requests arrive.
    worker->request(2, 2, 2);
    src->wait_until_held();    // the walk for 2 is under way
    worker->request(3, 3, 3);
    worker->request(4, 4, 4);  // replaces 3 before the worker gets to it
    {
        std::lock_guard l(src->mu);
        src->open = true;
    }
    // The held walk checks `open` again only when it is woken, so setting the flag alone would not
    // release it.
    src->cv.notify_all();
    ASSERT_TRUE(wait_for(*worker, 4));
    EXPECT_EQ(src->root_calls, 3) << "windows 1, 2 and 4 were walked, 3 never";

    // A stop during a walk still publishes its answer.
    {
        std::lock_guard l(src->mu);
        src->open = false;
    }
    worker->request(5, 5, 5);
    src->wait_until_held();
    // The walk is still held here and the gate opens only further down, so a `stop` that waited
    // for the walk to end would hang the test.
    worker->stop();
    {
        std::lock_guard l(src->mu);
        src->open = true;
    }
    src->cv.notify_all();
    EXPECT_TRUE(wait_for(*worker, 5));
}

TEST(UiaWorker, SetUpFailureIsReturned) {
    // The factory's error comes back from the spawn call itself with its text unchanged, although
    // the factory runs on the worker thread.
    auto worker = spawn_worker_with([]() -> Result<std::unique_ptr<ElementSource>> { return Error("no tree here"); });
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error().to_string(), "no tree here");
}

// Text as paragraphs of fixed-height lines: each character is 10 px wide, each paragraph one
// line of 20 px; offsets count characters including the line breaks.
class FakeText : public TextSource {
public:
    explicit FakeText(std::string text, std::vector<std::pair<int, int>> sel) : text_(std::move(text)), sel_(std::move(sel)) {}
    std::vector<std::pair<int, int>> selections() override { return sel_; }
    // Goes back to just after the previous line break and forward past the next one, so the break
    // belongs to the paragraph it ends. An offset right after a break belongs to the paragraph
    // starting there: in the text used below, 11 gives [11, 17), not [6, 11).
    std::optional<std::pair<int, int>> paragraph_at(int off) override {
        int start = off, end = off;
        while (start > 0 && text_[std::size_t(start - 1)] != '\n') --start;
        while (end < int(text_.size()) && text_[std::size_t(end)] != '\n') ++end;
        if (end < int(text_.size())) ++end;
        return std::pair{start, end};
    }
    std::vector<double> range_rects(int start, int end) override {
        ++measured;
        // In this mode the offsets are ignored and each line yields four values, a rectangle of 10
        // by 1 pixels with the line number as its y.
        if (lines_per_range) {
            std::vector<double> v;
            for (int i = 0; i < lines_per_range; ++i) v.insert(v.end(), {0, double(i), 10, 1});
            return v;
        }
        // The first offset's line, the whole range's width (good enough for single lines).
        int line = 0;
        for (int i = 0; i < start; ++i) line += text_[std::size_t(i)] == '\n';
        // x comes from the offset in the whole text, not from the column, so a test can read the
        // measured offsets back from the rectangle: [6, 11) gives x 60, y 20 and width 50.
        return {double(start * 10), double(line * 20), double((end - start) * 10), 20};
    }
    std::optional<PxRect> bounds() override { return PxRect{0, 0, 500, 500}; }
    int measured = 0;
    int lines_per_range = 0;

private:
    std::string text_;
    std::vector<std::pair<int, int>> sel_;
};

TEST(SelectionRects, ParagraphLogic) {
    // Paragraphs: [0, 6) "alpha\n", [6, 11) "beta\n", [11, 17) "gamma\n", [17, 22) "delta".
    const std::string text = "alpha\nbeta\ngamma\ndelta";
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> sel;
        bool paragraph;
        std::vector<std::pair<int, int>> measured;  // start and end offsets expected, as x / 10 and width / 10
    };
    // For {2, 13} the paragraphs at the two ends are [0, 6) and [11, 17), which gives [0, 17). For
    // {2, 11} the end equals the start of [11, 17), so measuring stops at 11.
    const std::vector<Case> cases = {
        {"plain selection", {{1, 3}}, false, {{1, 3}}},
        {"a caret alone gives nothing", {{2, 2}}, false, {}},
        {"a caret with paragraph: its paragraph", {{8, 8}}, true, {{6, 11}}},
        {"inside one paragraph: the whole paragraph", {{7, 8}}, true, {{6, 11}}},
        {"across three paragraphs: first start to third end", {{2, 13}}, true, {{0, 17}}},
        {"ending where a paragraph begins leaves it out", {{2, 11}}, true, {{0, 11}}},
        {"two ranges in order", {{12, 13}, {1, 2}}, false, {{12, 13}, {1, 2}}},
    };
    for (const auto& c : cases) {
        FakeText t(text, c.sel);
        const auto r = selection_rects_of(t, c.paragraph);
        // When nothing was measured the result must be none, not an empty list, and there is
        // nothing to compare further.
        if (c.measured.empty()) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        std::vector<std::pair<int, int>> got;
        for (const auto& rect : r->rects) got.emplace_back(rect.x / 10, rect.x / 10 + rect.w / 10);
        EXPECT_EQ(got, c.measured) << c.name;
        EXPECT_EQ(r->element, (PxRect{0, 0, 500, 500})) << c.name;
    }
}

TEST(SelectionRects, LongRangeIsCappedAndLaterRangesUnread) {
    FakeText t("abc", {{0, 1}, {1, 2}});
    // 5000 lines make 20000 values, which are cut to 16000 and so give 4000 rectangles. That is
    // more than 3999, so the second range is not measured.
    t.lines_per_range = 5000;
    const auto r = selection_rects_of(t, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rects.size(), 4000u);
    EXPECT_EQ(t.measured, 1);
}

TEST(RectsFromDoubles, Cases) {
    using text_selection::rects_from_doubles;
    // Edges are rounded outwards and the size is taken from the rounded edges: x runs from 10.5 to
    // 30.7, hence 10 to 31 and width 21; y runs from 3.2 to 17.2, hence 3 to 18 and height 15.
    EXPECT_EQ(rects_from_doubles({10.5, 3.2, 20.2, 14}), (std::vector<PxRect>{{10, 3, 21, 15}}));
    EXPECT_EQ(rects_from_doubles({0, 0, 1, 1, 5, 5, 2, 2, 9}).size(), 2u);
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Five groups, each with one reason to be dropped: width 0, height -1, x not a number, y
    // infinite, height infinite.
    EXPECT_TRUE(rects_from_doubles({0, 0, 0, 5, 0, 0, 5, -1, nan, 0, 1, 1, 0, inf, 1, 1, 0, 0, 1, inf}).empty());
    // -3e10 is below the range of int32_t; it is held at the lowest value instead of going through
    // a plain cast, which would be undefined.
    EXPECT_EQ(rects_from_doubles({-3e10, 0, 1, 1})[0].x, INT32_MIN);
}

// Everything below runs with no way to find an accessibility bus.
class NoBus : public ::testing::Test {
protected:
    // The bus can be named by its own variable, asked for on the session bus or found through the
    // X display, so all three have to be absent.
    testing::ScopedEnv a{"AT_SPI_BUS_ADDRESS", std::nullopt};
    testing::ScopedEnv b{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::ScopedEnv c{"DISPLAY", std::nullopt};
};

TEST_F(NoBus, NothingIsReadAndNoFocusWatchStarts) {
    auto text = selected_text(std::nullopt, false);
    // An error, not a successful result holding none: the caller can tell "cannot be read here"
    // from "nothing is selected".
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().to_string(),
              "reading the selected text is not supported here: no accessibility bus is running");
    auto worker = spawn_worker();
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error().to_string(), "accessibility worker: no accessibility bus is running");

    // Without a bus there is no watch: the caller is told why (and then shows key chips).
    auto watch = input::spawn_password_focus_watch();
    ASSERT_FALSE(watch.ok());
    EXPECT_EQ(watch.error().to_string(), "no accessibility bus is running");
}

}  // namespace
}  // namespace qm::uia
