// The hosted-window driver on the headless backend with a scripted desktop: passes per frame,
// the lookup of the native window and its hookup, icons that follow the DPI, and the title and
// icon that are always the driver's.
#include "app/shell/hosted_window.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/gui/headless_backend.hpp"
#include "app/gui/test_nodes.hpp"
#include "platform/gui_x11/gui_x11.hpp"

namespace qm::shell {
namespace {

// Runs show_hosted_window frame by frame against a fake desktop and a window scripted by each
// test, then checks the calls it made and the state it left. Driver::frame opens the root viewport
// and shows the hosted window inside it. FakeSide and ScriptedWindow append to one shared call
// list, so the order of hookup steps can be compared across both. NativeWindowState has to outlive
// the frames, because the lookup count and the hooked flag carry over from one to the next.
struct TestShell {
    int frames = 0;
};

// A desktop whose window appears after `appears_after` lookups, with a DPI the test sets.
struct FakeSide : NativeSide {
    uint32_t appears_after = 1;  // 0: never
    uint32_t dpi = 96;
    uint32_t lookups = 0;
    std::vector<uint32_t> icons_set;  // the DPI of every icons call
    std::vector<std::string> marks;
    std::vector<std::string> calls;  // hookup steps in order
    std::optional<NativeHandle> find_own_window(std::string_view) override {
        ++lookups;
        // The count is raised before this check, so with appears_after = 5 the lookups 1 to 4 find
        // nothing and the fifth returns the handle.
        if (appears_after == 0 || lookups < appears_after) return std::nullopt;
        return NativeHandle(0x4200001);
    }
    uint32_t window_dpi(NativeHandle) override { return dpi; }
    std::vector<std::shared_ptr<const Rgba>> icons(uint32_t d) override {
        icons_set.push_back(d);
        calls.push_back("icons");
        const auto [small, big] = icon_sizes(d);
        return {std::make_shared<const Rgba>(Rgba::new_(small, small)), std::make_shared<const Rgba>(Rgba::new_(big, big))};
    }
    std::optional<a11y::A11yHandle> attach(gui::Context&, gui::Id, NativeHandle, std::string_view) override {
        calls.push_back("attach");
        // No accessibility handle is handed back; the tests still expect on_created and the
        // foreground call after it, so hookup must go on without one.
        return std::nullopt;
    }
    void force_foreground(NativeHandle) override { calls.push_back("foreground"); }
    void timing_mark(std::string_view label) override { marks.emplace_back(label); }
};

struct ScriptedWindow : HostedWindow<TestShell> {
    std::string name = "QuillMark.Pin.3";
    // Left empty, the window never asks to close; ui() tests for that first, since calling an
    // empty std::function throws.
    std::function<bool(int pass)> close_in;  // by pass number (from 0, over all frames)
    bool extra = false;
    // Running totals over the window's life, not per frame: two frames of four passes each give 8.
    int passes = 0, after = 0, created = 0;
    // Not owned. Driver points it at the list in FakeSide; while it is null, on_created only
    // counts.
    std::vector<std::string>* calls = nullptr;
    gui::ViewportDesc desc;
    std::string window_class() const override { return name; }
    gui::ViewportDesc viewport(TestShell&) override { return desc; }
    bool ui(gui::Context&, TestShell& s) override {
        ++s.frames;
        const int n = passes++;
        return close_in && close_in(n);
    }
    void on_created(NativeHandle, TestShell&) override {
        ++created;
        if (calls) calls->push_back("on_created");
    }
    void after_frame() override { ++after; }
    bool wants_extra_pass() override { return extra; }
};

// GoogleTest builds a fresh fixture for each test, so counters, native state and call lists start
// out empty.
struct Driver : gui::test::Desk, ::testing::Test {
    FakeSide side;
    TestShell shell;
    ScriptedWindow window;
    NativeWindowState native;
    Driver() { window.calls = &side.calls; }

    // One frame of the root with the window shown inside it; the driver's result.
    bool frame(bool to_front = false) {
        bool closed = false;
        // The clock moves before the frame begins, so every frame has its own time, 16 ms after
        // the last.
        now += 0.016;
        ctx.begin_frame();
        gui::ViewportDesc root;
        ctx.show_viewport_immediate(gui::kRootViewport, root, [&](gui::Context& c) {
            closed = show_hosted_window(c, shell, window, native, to_front, side);
        });
        ctx.end_frame();
        return closed;
    }
    int passes_of_window() const {
        int n = 0;
        // The root viewport is drawn through the same backend, so passes are filtered by the id
        // made from the window's name.
        for (const auto& p : backend.passes()) n += p.viewport == gui::make_id(window.name);
        return n;
    }
};

TEST_F(Driver, FoundOnTheFirstFrameHooksUpInOrderAndMarksCountOne) {
    EXPECT_FALSE(frame(true));
    EXPECT_TRUE(native.hooked);
    EXPECT_EQ(native.hwnd, std::optional<NativeHandle>(0x4200001));
    EXPECT_EQ(native.lookups, 1u);
    // The number in the mark is the count of frames up to and including the one that found the
    // window.
    EXPECT_EQ(side.marks, std::vector<std::string>{"QuillMark.Pin.3: window created (1 frames)"});
    EXPECT_EQ(side.calls, (std::vector<std::string>{"icons", "attach", "on_created", "foreground"}));
    // Later frames look no more and set no icons while the DPI stays.
    for (int i = 0; i < 5; ++i) frame(true);
    EXPECT_EQ(side.lookups, 1u);
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(side.icons_set.size(), 1u);
}

TEST_F(Driver, ForegroundOnlyWhenAsked) {
    frame(false);
    EXPECT_EQ(side.calls, (std::vector<std::string>{"icons", "attach", "on_created"}));
}

TEST_F(Driver, AWindowThatAlwaysWantsMoreGetsFourPassesWithAfterFrameAfterEach) {
    window.extra = true;
    frame();
    EXPECT_EQ(window.passes, 4);
    EXPECT_EQ(window.after, 4);
    EXPECT_EQ(passes_of_window(), 4);
    // A second frame shows that the limit of four applies per frame: 4 + 4 = 8.
    frame();
    EXPECT_EQ(window.passes, 8);
    EXPECT_EQ(window.after, 8);
}

TEST_F(Driver, ExtraPassesStopWhenAPassCloses) {
    window.extra = true;
    // Pass 0 stays open and the extra pass 1 closes, so two passes run instead of four, and
    // after_frame follows the closing one too.
    window.close_in = [](int n) { return n == 1; };
    EXPECT_TRUE(frame());
    EXPECT_EQ(window.passes, 2);
    EXPECT_EQ(window.after, 2);
}

TEST_F(Driver, ClosingInTheFirstPassStillHooksUpAndGetsNoExtraPass) {
    window.extra = true;
    window.close_in = [](int n) { return n == 0; };
    EXPECT_TRUE(frame(true));
    EXPECT_EQ(window.passes, 1);
    EXPECT_EQ(window.after, 1);
    EXPECT_TRUE(native.hooked);
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(side.calls, (std::vector<std::string>{"icons", "attach", "on_created", "foreground"}));
}

TEST_F(Driver, LateWindowCountsItsFramesAndAskedForEachOfThem) {
    side.appears_after = 5;
    for (int i = 0; i < 4; ++i) {
        frame();
        EXPECT_FALSE(native.hooked);
        // A due time at or before now means that the next frame is wanted at once, which keeps the
        // search going without any input.
        EXPECT_TRUE(ctx.repaint_handle()->next_due() <= now) << "another frame is asked for";
    }
    frame();
    EXPECT_TRUE(native.hooked);
    EXPECT_EQ(side.marks, std::vector<std::string>{"QuillMark.Pin.3: window created (5 frames)"});
}

TEST_F(Driver, NotFoundInNinetyFramesIsAbandonedButStillShown) {
    side.appears_after = 0;
    for (int i = 0; i < 90; ++i) frame();
    EXPECT_EQ(side.lookups, 90u);
    EXPECT_TRUE(native.abandoned());
    // The 91st and later frames neither look nor ask for frames; the window is still drawn.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(side.lookups, 90u);
    EXPECT_EQ(native.lookups, 90u);
    // One pass per frame, as no extra ones are wanted: 90 while searching and 10 after giving up.
    EXPECT_EQ(window.passes, 100);
    EXPECT_EQ(window.created, 0);
    EXPECT_EQ(side.icons_set, std::vector<uint32_t>{96}) << "made for the window's first frame, found or not";
    EXPECT_EQ(side.calls, std::vector<std::string>{"icons"});
    // Even a second later nothing is due, so no repaint is left over from the search.
    now += 1;
    EXPECT_GT(ctx.repaint_handle()->next_due(), now);
}

TEST_F(Driver, IconsFollowTheDpiAndLowReadingsCountAs96) {
    struct Step {
        uint32_t dpi;
        std::vector<uint32_t> icons;  // every icon setting so far
    };
    const Step steps[] = {
        {96, {96}},          // found: icons for 96
        {0, {96}},           // an unreadable DPI counts as 96: nothing to do
        {90, {96}},          // below 97 too
        {192, {96, 192}},    // a change: set again in that frame
        {192, {96, 192}},
        {0, {96, 192, 96}},  // back to 96
    };
    // The steps share one window and its native state, so each expectation builds on the DPI left
    // by the step before: 0 changes nothing after 96, but sets the icons again after 192.
    for (const Step& s : steps) {
        side.dpi = s.dpi;
        frame();
        EXPECT_EQ(side.icons_set, s.icons) << "dpi " << s.dpi;
    }
    EXPECT_EQ(native.icon_dpi, 96u);
}

TEST_F(Driver, TitleAndIconAreAlwaysTheDrivers) {
    window.desc.title = "Something else";
    window.desc.inner_size = PtF{320, 200};
    // One 2 x 2 icon of the window's own; it must give way to the driver's pair of 16 and 32
    // pixels, while the inner size above is kept.
    window.desc.icons = {std::make_shared<const Rgba>(Rgba::new_(2, 2))};
    frame();
    window.desc.title = "Yet another";
    frame();
    auto* w = backend.window(gui::make_id("QuillMark.Pin.3"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->desc().title, "QuillMark.Pin.3");
    // The icons are on the window from its first frame, before it is found (and mapped).
    ASSERT_EQ(w->desc().icons.size(), 2u);
    EXPECT_EQ(w->desc().icons[0]->width(), 16u);
    EXPECT_EQ(w->desc().icons[1]->width(), 32u);
    EXPECT_EQ(side.icons_set, std::vector<uint32_t>{96});
    EXPECT_EQ(w->desc().inner_size, (std::optional<PtF>(PtF{320, 200})));
}

TEST(HostedIcons, SizesScaleWithTheDpi) {
    // Sizes round to the nearest pixel separately: at 200 DPI, 16 * 200 / 96 = 33.3 gives 33 and
    // 32 * 200 / 96 = 66.7 gives 67, so the big icon is not always twice the small one.
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {0, 16, 32}, {96, 16, 32}, {120, 20, 40}, {144, 24, 48}, {192, 32, 64}, {200, 33, 67},
    };
    for (const auto& [dpi, small, big] : cases) EXPECT_EQ(icon_sizes(dpi), std::pair(small, big)) << dpi;
}

// Windows in a list: the middle one closes and leaves; the others keep their order and state.
TEST(HostedList, AClosingWindowInTheMiddleLeavesTheOthersInOrder) {
    double now = 0;
    gui::Context ctx{[&] { return now; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};
    FakeSide side;
    side.appears_after = 0;
    TestShell shell;
    struct Item {
        // Held by pointer, so the window object stays at its address when erase moves the later
        // items down.
        std::unique_ptr<ScriptedWindow> window;
        NativeWindowState native;
    };
    std::vector<Item> toasts;
    for (int i = 1; i <= 3; ++i) {
        auto w = std::make_unique<ScriptedWindow>();
        w->name = "QuillMark.Toast." + std::to_string(i);
        // With one pass per frame, pass 1 is the second frame.
        if (i == 2) w->close_in = [](int n) { return n == 1; };
        toasts.push_back({std::move(w), {}});
    }
    std::vector<std::string> shown;
    for (int f = 0; f < 3; ++f) {
        now += 0.016;
        ctx.begin_frame();
        ctx.show_viewport_immediate(gui::kRootViewport, gui::ViewportDesc{}, [&](gui::Context& c) {
            for (auto it = toasts.begin(); it != toasts.end();) {
                // Noted before the window is shown, so the closing window still appears in its
                // last frame: 3 + 3 + 2 names.
                shown.push_back(it->window->name);
                if (show_hosted_window(c, shell, *it->window, it->native, false, side))
                    it = toasts.erase(it);
                else
                    ++it;
            }
        });
        ctx.end_frame();
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"QuillMark.Toast.1", "QuillMark.Toast.2", "QuillMark.Toast.3",
                                               "QuillMark.Toast.1", "QuillMark.Toast.2", "QuillMark.Toast.3",
                                               "QuillMark.Toast.1", "QuillMark.Toast.3"}));
    ASSERT_EQ(toasts.size(), 2u);
    // Index 1 now holds the third window, which was looked up once in each of the three frames.
    EXPECT_EQ(toasts[1].native.lookups, 3u);
    // Not shown in the third frame, the closed window is gone from the backend as well.
    EXPECT_FALSE(backend.window(gui::make_id("QuillMark.Toast.2")));
}

}  // namespace
}  // namespace qm::shell
