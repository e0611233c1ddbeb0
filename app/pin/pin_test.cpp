#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <random>

#include "app/gui/test_nodes.hpp"
#include "app/pin/pin.hpp"
#include "app/toast/test_host.hpp"
#include "core/base/log.hpp"

namespace qm {
namespace {

constexpr NativeHandle kWin = 0x4200001;

TEST(PinGeometry, CreationPlacement) {
    const PxRect work{0, 0, 1920, 1040};
    // At the very top of the monitor: the strip cannot go above the work area.
    auto top = pin::place(300, 200, 3, true, work, 1.0f, PxRect{100, 0, 300, 200});
    EXPECT_EQ(top.reserve, (std::pair<int32_t, int32_t>{38, 98}));
    EXPECT_EQ(top.rect, (PxRect{100, 0, 300, 238}));
    EXPECT_EQ(top.zoom, 1.0f);
    // Narrower than the toolbar: as wide as the toolbar, shifted left by half the difference.
    auto narrow = pin::place(40, 30, 4, true, work, 1.0f, PxRect{500, 500, 40, 30});
    EXPECT_EQ(narrow.rect, (PxRect{500 - 45, 462, 130, 68}));
    // Larger than the work area: fitted, centred without a capture rectangle.
    auto large = pin::place(4000, 3000, 3, true, work, 1.0f, std::nullopt);
    EXPECT_NEAR(large.zoom, 1002.0f / 3000, 1e-6);
    EXPECT_EQ(large.rect.h, 1040);
    EXPECT_EQ(large.rect.x, (1920 - large.rect.w) / 2);
    // Hover mode reserves nothing; scale 1.5 rounds the strip up.
    EXPECT_EQ(pin::toolbar_reserve(false, 4, 1.0f), (std::pair<int32_t, int32_t>{0, 0}));
    EXPECT_EQ(pin::toolbar_reserve(true, 3, 1.5f), (std::pair<int32_t, int32_t>{57, 147}));
}

TEST(PinGeometry, ZoomLimits) {
    // 4000 px at a texture limit of 8192 stops at about 203 %.
    float z = 1;
    for (int i = 0; i < 20; ++i) z = pin::wheel_zoom(z, 1, 4000, 1000, 8192);
    EXPECT_NEAR(z, 8128.0f / 4000, 1e-6);
    // 40 x 400 stops where 40 px become 32.
    z = 1;
    for (int i = 0; i < 20; ++i) z = pin::wheel_zoom(z, -1, 40, 400, 8192);
    EXPECT_FLOAT_EQ(z, 0.8f);
    // 20 x 20 never below 100 %; a small image grows by 10 % a notch up to 800 %.
    EXPECT_FLOAT_EQ(pin::wheel_zoom(1.0f, -1, 20, 20, 8192), 1.0f);
    EXPECT_NEAR(pin::wheel_zoom(1.0f, 1, 100, 100, 8192), 1.1f, 1e-6);
    EXPECT_FLOAT_EQ(pin::wheel_zoom(7.5f, 3, 100, 100, 8192), 8.0f);
    // Already past the cap or below the floor: no change for the wrong direction.
    EXPECT_FLOAT_EQ(pin::wheel_zoom(3.0f, 1, 4000, 1000, 8192), 3.0f);
}

TEST(PinGeometry, AnchoredResizeKeepsThePointUnderThePointer) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> side(1, 3000), pos(-2000, 2000), res(0, 1);
    std::uniform_real_distribution<float> zoom(0.1f, 8.0f), frac(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t w = side(rng), h = side(rng);
        const float z = zoom(rng), z2 = zoom(rng);
        const std::pair<int32_t, int32_t> reserve = res(rng) ? std::pair{38, 130} : std::pair{0, 0};
        const int32_t w0 = pin::image_w(w, z), h0 = pin::image_h(h, z);
        const PxRect r{pos(rng), pos(rng), std::max(reserve.second, w0), h0 + reserve.first};
        const float ax = frac(rng) * w0, ay = frac(rng) * h0;
        const PxRect n = pin::anchored_rect(r, z, z2, {ax, ay}, w, h, reserve);
        const int32_t w1 = pin::image_w(w, z2), h1 = pin::image_h(h, z2);
        const auto ox = [&](int32_t iw) { return (std::max(reserve.second, iw) - iw) / 2; };
        const double before_x = r.x + ox(w0) + ax, after_x = n.x + ox(w1) + double(ax) * w1 / w0;
        const double before_y = r.y + ay, after_y = n.y + double(ay) * h1 / h0;
        ASSERT_LE(std::abs(before_x - after_x), 1.0) << i;
        ASSERT_LE(std::abs(before_y - after_y), 1.0) << i;
        ASSERT_EQ(n.w, std::max(reserve.second, w1));
        ASSERT_EQ(n.h, h1 + reserve.first);
    }
}

TEST(PinGeometry, Opacity) {
    float o = 1;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(pin::round_px((o = pin::cycle_opacity(o)) * 100));
    EXPECT_EQ(seen, (std::vector<int>{80, 60, 40, 20, 100}));
    EXPECT_FLOAT_EQ(pin::wheel_opacity(0.2f, -1), 0.2f);
    EXPECT_FLOAT_EQ(pin::wheel_opacity(0.2f, 1), 0.25f);
    EXPECT_FLOAT_EQ(pin::wheel_opacity(1.0f, 3), 1.0f);
}

struct PinWindow : ::testing::Test {
    test::Rig rig;
    shell::NativeWindowState native;
    std::unique_ptr<Pin> pin;
    std::string cls;

    void open(uint32_t w = 300, uint32_t h = 200, std::optional<int64_t> item = 5, const std::string& name = "Shot") {
        auto img = std::make_shared<const Rgba>(Rgba::from_raw(w, h, std::vector<uint8_t>(size_t(w) * h * 4, 90)));
        const auto placement = pin::place(w, h, pin::toolbar_buttons(item.has_value()).size(), true,
                                          {0, 0, 1920, 1040}, 1.0f, PxRect{400, 300, int32_t(w), int32_t(h)});
        pin = std::make_unique<Pin>(img, name, item, 3, placement, 1.0f, true);
        cls = pin->window_class();
        frame();
    }
    bool frame(double dt = 1.0 / 60) { return rig.frame(*pin, native, dt); }
    gui::HeadlessBackend::Window& win() { return rig.window(cls); }
    const gui::A11yNode* node(std::string_view label) {
        return gui::test::node_labelled(rig.backend, label);
    }
    void press(PtF at, int32_t x, int32_t y) {
        rig.host.ptr = PointerState{x, y, true};
        win().push(gui::InputEvent::moved(at));
        win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, at));
        frame();
    }
    void release(PtF at) {
        rig.host.ptr->primary_down = false;
        win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, at));
        frame();
    }
    PxRect native_rect() { return rig.host.rects[kWin]; }
    // The button down at point (150, 120) of the pin at (400, 262), the desktop's (550, 382),
    // then the pointer `dx` to the right with the button held, and a frame.
    void grab_and_move(int32_t dx) {
        press({150, 120}, 550, 382);
        rig.host.ptr->x = 550 + dx;
        frame();
    }
    static PxRect shifted(const PxRect& r, int32_t dx) { return {r.x + dx, r.y, r.w, r.h}; }
};

TEST_F(PinWindow, CreatedAboveItsCaptureWithItsTitle) {
    open();
    EXPECT_EQ(native_rect(), (PxRect{400, 262, 300, 238}));
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"not tool", "normal", "topmost", "set_rect", "title Pin: Shot"}));
    EXPECT_NE(node("Open in Editor (Double-Click)"), nullptr);
}

// The title bar and the notices that name a pin show its name on one line: a file name's line
// breaks and tabs are spaces there, and its bytes that are no text are U+FFFD.
TEST_F(PinWindow, TitleOfANameWithLineBreaksIsOneLine) {
    open(300, 200, 5, "two\r\nlines\tand \xFF.png");
    ASSERT_FALSE(rig.host.calls.empty());
    EXPECT_EQ(rig.host.calls.back(), "title Pin: two lines and \xEF\xBF\xBD.png");
    EXPECT_EQ(pin->name, "two lines and \xEF\xBF\xBD.png");
}

TEST_F(PinWindow, DragThresholdAndClickSuppression) {
    open();
    const PxRect start = native_rect();
    grab_and_move(3);
    release({153, 120});
    EXPECT_EQ(native_rect(), start);
    EXPECT_FALSE(pin->drag_ended_at.has_value());  // a click, nothing suppressed

    grab_and_move(5);
    EXPECT_EQ(native_rect(), shifted(start, 5));
    release({155, 120});
    ASSERT_TRUE(pin->drag_ended_at.has_value());
    // The Close button within 0.4 s of the drag does nothing; later it closes.
    const gui::Id close = node("Close Pin (Esc)")->id;
    win().push(gui::InputEvent::a11y_action(close, gui::A11yAction::Click));
    EXPECT_FALSE(frame(0.2));
    win().push(gui::InputEvent::a11y_action(close, gui::A11yAction::Click));
    EXPECT_TRUE(frame(0.3));
}

// A drag the window takes in only after the button came up again, as when its process was held
// up: the press, the move and the release wait together, the pointer already rests where the
// button came up, and the pin still moves the whole way from where the button went down.
TEST_F(PinWindow, DragTakenInAfterTheReleaseMovesTheWholeWay) {
    open();
    const PxRect start = native_rect();
    rig.host.ptr = PointerState{570, 382, false};
    win().push(gui::InputEvent::moved({150, 120}));
    win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, true, {150, 120}));
    win().push(gui::InputEvent::moved({170, 120}));
    win().push(gui::InputEvent::button_event(gui::PointerButton::Primary, false, {170, 120}));
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(native_rect(), shifted(start, 20));
    EXPECT_FALSE(pin->drag.has_value());
    EXPECT_TRUE(pin->drag_ended_at.has_value());
}

// A release the toolkit never hands over (the window moved from under the pointer): once the
// window has no input waiting, the system's button state ends the drag where it stands.
TEST_F(PinWindow, ReleaseTheToolkitMissedEndsTheDrag) {
    open();
    const PxRect start = native_rect();
    grab_and_move(10);
    ASSERT_EQ(native_rect(), shifted(start, 10));
    rig.host.ptr = PointerState{580, 382, false};
    frame();
    EXPECT_FALSE(pin->drag.has_value());
    EXPECT_TRUE(pin->drag_ended_at.has_value());
    EXPECT_EQ(native_rect(), shifted(start, 10)) << "nothing moves after the release";
}

TEST_F(PinWindow, WheelZoomsAboutThePointerAndCtrlWheelFades) {
    open();
    win().push(gui::InputEvent::moved({150, 138}));  // image point (150, 100)
    win().push(gui::InputEvent::wheel({0, 1}));
    frame();
    EXPECT_EQ(native_rect(), (PxRect{385, 252, 330, 258}));
    EXPECT_EQ(pin->hint, "110%");
    pin->opacity = 0.2f;
    pin->hint.reset();
    win().push(gui::InputEvent::wheel({0, -1}, {.ctrl = true}));
    frame();
    EXPECT_FLOAT_EQ(pin->opacity, 0.2f);
    EXPECT_FALSE(pin->hint.has_value());
    win().push(gui::InputEvent::wheel({0, 1}, {.ctrl = true}));
    frame();
    EXPECT_FLOAT_EQ(pin->opacity, 0.25f);
    EXPECT_EQ(pin->hint, "Opacity 25%");
    // The hint goes 0.9 s after it was set.
    frame(1.0);
    EXPECT_FALSE(pin->hint.has_value());
}

// A held Ctrl+C copies once, however soon each copy ends.
TEST_F(PinWindow, AHeldCtrlCCopiesOnce) {
    open();
    int copies = 0;
    pin->copier = [&](Sender<PinCopyAnswer> tx, std::shared_ptr<const Rgba>) {
        ++copies;
        tx.send(PinCopyAnswer{});
    };
    for (int i = 0; i < 6; ++i) {
        win().push(gui::InputEvent::key_event(gui::Key::C, true, {.ctrl = true}, i > 0));
        frame();
        for (auto& job : rig.host.spawned) job();
        rig.host.spawned.clear();
        frame();
    }
    win().push(gui::InputEvent::key_event(gui::Key::C, false, {.ctrl = true}));
    frame();
    EXPECT_EQ(copies, 1);
}

TEST_F(PinWindow, SecondCopyWhileCopyingIsIgnored) {
    open();
    int copies = 0;
    pin->copier = [&](Sender<PinCopyAnswer> tx, std::shared_ptr<const Rgba>) {
        ++copies;
        tx.send(PinCopyAnswer{});
    };
    win().push(gui::InputEvent::key_event(gui::Key::C, true, {.ctrl = true}));
    win().push(gui::InputEvent::key_event(gui::Key::C, false, {.ctrl = true}));
    frame();
    frame();
    win().push(gui::InputEvent::key_event(gui::Key::C, true, {.ctrl = true}));
    frame();
    ASSERT_EQ(rig.host.spawned.size(), 1u);
    rig.host.spawned[0]();
    frame();
    frame();
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(rig.host.out, (std::vector<ShellCommand>{cmd::Notify{"Copied", "Shot is ready to paste.", false}}));
    EXPECT_FALSE(pin->copy_rx.has_value());
}

TEST_F(PinWindow, CopyThatCannotRunSaysSo) {
    open();
    rig.host.spawn_ok = false;  // the thread cannot start
    win().push(gui::InputEvent::key_event(gui::Key::C, true, {.ctrl = true}));
    frame();
    rig.host.spawn_ok = true;
    ASSERT_EQ(rig.host.out.size(), 1u);
    const auto n = std::get<cmd::Notify>(rig.host.out[0]);
    EXPECT_EQ(n.title, "Could Not Copy");
    EXPECT_TRUE(n.error);
    EXPECT_FALSE(n.body.empty());
    // A worker that ends without an answer.
    pin->copier = [](Sender<PinCopyAnswer>, std::shared_ptr<const Rgba>) {};
    win().push(gui::InputEvent::key_event(gui::Key::C, false, {.ctrl = true}));
    frame();
    win().push(gui::InputEvent::key_event(gui::Key::C, true, {.ctrl = true}));
    frame();
    ASSERT_EQ(rig.host.spawned.size(), 1u);
    rig.host.spawned[0]();
    rig.host.spawned.clear();
    frame();
    ASSERT_EQ(rig.host.out.size(), 2u);
    EXPECT_EQ(std::get<cmd::Notify>(rig.host.out[1]), n);
}

TEST_F(PinWindow, ToolbarFollowsSettingsAndTheItemLink) {
    open();
    EXPECT_NE(node("Open in Editor (Double-Click)"), nullptr);
    rig.host.config.pins.always_show_toolbar = false;
    frame();
    // The strip goes; the image stays where it was on the desktop.
    EXPECT_EQ(native_rect(), (PxRect{400, 300, 300, 200}));
    pin->item_id.reset();
    win().push(gui::InputEvent::moved({150, 100}));
    frame();
    EXPECT_EQ(node("Open in Editor (Double-Click)"), nullptr);
    EXPECT_NE(node("Copy (Ctrl+C)"), nullptr);
    rig.host.calls.clear();
    rig.host.config.pins.show_in_task_view = false;
    frame();
    EXPECT_EQ(rig.host.calls.front(), "tool");
    win().push(gui::InputEvent::key_event(gui::Key::Escape, true));
    EXPECT_TRUE(frame());
}

// A title the window system refuses is logged in this system's own words and changes nothing else.
TEST_F(PinWindow, ATitleThatCannotBeSetIsLogged) {
    rig.host.title_error = "the window is gone";
    log::Capture logs;
    open();
    EXPECT_TRUE(logs.contains("setting the window title: the window is gone"));
    EXPECT_NE(node("Open in Editor (Double-Click)"), nullptr);
}

// Escape with the menu open closes the menu, and on a toolbar button that Tab focused it drops
// the focus: the pin stays open both times and closes on the next Escape. The widget that Tab
// focused, the picture and then a button, shows its ring.
TEST_F(PinWindow, EscapeClosesTheMenuOrDropsTheFocusFirst) {
    open();
    const auto escape = [&] {
        win().push(gui::InputEvent::key_event(gui::Key::Escape, true));
        win().push(gui::InputEvent::key_event(gui::Key::Escape, false));
        bool closed = frame();
        closed = frame() || closed;
        return closed;
    };
    const auto focused = [&] {
        for (const auto& n : rig.backend.passes().back().a11y_nodes)
            if (n.state.focused) return true;
        return false;
    };
    win().push(gui::InputEvent::moved({150, 100}));
    win().push(gui::InputEvent::button_event(gui::PointerButton::Secondary, true, {150, 100}));
    win().push(gui::InputEvent::button_event(gui::PointerButton::Secondary, false, {150, 100}));
    for (int i = 0; i < 3; ++i) frame();
    const auto menu_open = [&] { return rig.registry.imgui_context(gui::make_id(cls))->OpenPopupStack.Size > 0; };
    ASSERT_TRUE(menu_open());
    EXPECT_FALSE(escape());
    EXPECT_FALSE(menu_open());
    frame();
    const auto drawn = [&] { return rig.backend.passes().back().vertices; };
    const int plain = drawn();
    for (int i = 0; i < 2; ++i) {  // past the picture's own area to the first toolbar button
        win().push(gui::InputEvent::key_event(gui::Key::Tab, true));
        win().push(gui::InputEvent::key_event(gui::Key::Tab, false));
        frame();
        frame();
        EXPECT_GT(drawn(), plain) << "no focus ring after Tab " << i + 1;
    }
    ASSERT_TRUE(focused());
    EXPECT_FALSE(escape());
    EXPECT_FALSE(focused());
    EXPECT_EQ(drawn(), plain);
    EXPECT_TRUE(escape());
}

}  // namespace
}  // namespace qm
