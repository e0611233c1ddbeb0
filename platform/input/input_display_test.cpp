// The recording input hook, the global key state and wheel turns on a real X server, driven
// through XTest.
#include <gtest/gtest.h>

#include "platform/x11/xlib.hpp"

#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/testing/testing.hpp"
#include "platform/input/input.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::input {
namespace {
using namespace std::chrono_literals;

std::vector<InputEvent> drain(Receiver<TimedInputEvent>& rx) {
    std::vector<InputEvent> out;
    TimedInputEvent e;
    while (rx.recv_timeout(e, 300ms) == RecvStatus::Value) out.push_back(e.first);
    return out;
}

class InputDisplay : public ::testing::Test {
protected:
    void SetUp() override { dpy = x11::open_unowned_display(); }
    void TearDown() override {
        x11::close_display(dpy);
        x11::close_shared_display();
    }
    void key(const char* sym, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(sym)), down, CurrentTime);
        XSync(dpy, False);
    }
    testing::Xvfb xvfb{320, 240};
    Display* dpy = nullptr;
};

TEST_F(InputDisplay, HeldKeyGivesOneKeyDownAndButtonsTheirPositions) {
    auto [tx, rx] = channel<TimedInputEvent>();
    auto hook = spawn_input_hook(tx);
    ASSERT_TRUE(hook.ok()) << hook.error().to_string();
    key("a", true);
    key("a", true);  // a repeat: pressed again without a release
    key("a", true);
    key("a", false);
    key("a", true);
    key("a", false);
    key("Shift_L", true);
    key("Shift_R", true);
    key("Shift_R", false);
    key("Shift_L", false);
    key("Alt_L", true);
    key("F4", true);
    key("F4", false);
    key("Alt_L", false);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 40, 50);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
    XTestFakeButtonEvent(dpy, 4, True, CurrentTime);  // wheel: not shown
    XTestFakeButtonEvent(dpy, 4, False, CurrentTime);
    XSync(dpy, False);
    const std::vector<InputEvent> want = {
        KeyDown{"A", 0x41}, KeyUp{0x41}, KeyDown{"A", 0x41}, KeyUp{0x41},
        KeyDown{"Shift", 0xA0}, KeyDown{"Shift", 0xA1}, KeyUp{0xA1}, KeyUp{0xA0},
        KeyDown{"Alt", 0xA4}, KeyDown{"F4", 0x73}, KeyUp{0x73}, KeyUp{0xA4},
        MouseDown{40, 50, MouseButton::Left}, MouseUp{40, 50, MouseButton::Left},
        MouseDown{40, 50, MouseButton::Right}, MouseUp{40, 50, MouseButton::Right},
    };
    EXPECT_EQ(drain(rx), want);
}

// A key held when the watch begins, let go and pressed again between two looks: a look says up
// before the key reads down again, so the new press is told from the hold. A tap between two
// looks reads down once.
TEST_F(InputDisplay, GlobalKeyTellsANewPressFromAHold) {
    key("Escape", true);
    GlobalKey escape = GlobalKey::escape();
    EXPECT_TRUE(escape.down());
    key("Escape", false);
    key("Escape", true);
    ASSERT_TRUE(testing::wait_for([&] { return !escape.down(); })) << "the new press never read as one";
    EXPECT_TRUE(escape.down());
    EXPECT_TRUE(escape.down()) << "still held";
    key("Escape", false);
    ASSERT_TRUE(testing::wait_for([&] { return !escape.down(); }));
    key("Escape", true);
    key("Escape", false);
    EXPECT_TRUE(testing::wait_for([&] { return escape.down(); })) << "a tap between two looks";
    EXPECT_FALSE(escape.down());
}

TEST_F(InputDisplay, DroppingTheHookClosesTheChannel) {
    auto [tx, rx] = channel<TimedInputEvent>();
    {
        auto hook = spawn_input_hook(std::move(tx));
        ASSERT_TRUE(hook.ok());
    }
    TimedInputEvent e;
    EXPECT_EQ(rx.recv_timeout(e, 1s), RecvStatus::Disconnected);
}

// Wheel notches seen by a window of another process: the button and the pointer position.
TEST_F(InputDisplay, ScrollTurnsTheWheelAtThePointAndPutsThePointerBack) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        Display* d = XOpenDisplay(nullptr);
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
        XSelectInput(d, w, ButtonPressMask | ExposureMask);
        XMapRaised(d, w);
        XEvent ev;
        XWindowEvent(d, w, ExposureMask, &ev);
        if (write(fds[1], "r", 1) < 0) _exit(1);
        for (;;) {
            XNextEvent(d, &ev);
            if (ev.type != ButtonPress) continue;
            int rec[3] = {int(ev.xbutton.button), ev.xbutton.x_root, ev.xbutton.y_root};
            if (write(fds[1], rec, sizeof rec) < 0) _exit(0);
        }
    }
    close(fds[1]);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 10, 20);
    XSync(dpy, False);

    scroll_at(100, 120, -3);
    scroll_at(200, 60, 2);
    scroll_at(300, 200, 0);
    EXPECT_EQ(cursor_pos(), (std::pair<int32_t, int32_t>{10, 20}));

    std::vector<std::array<int, 3>> got;
    pollfd p{fds[0], POLLIN, 0};
    std::array<int, 3> rec;
    while (poll(&p, 1, 500) > 0 && read(fds[0], rec.data(), sizeof rec) == sizeof rec) got.push_back(rec);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    const std::vector<std::array<int, 3>> want = {{5, 100, 120}, {5, 100, 120}, {5, 100, 120}, {4, 200, 60}, {4, 200, 60}};
    EXPECT_EQ(got, want);
}

// libXi keeps one record of the connections that use XInput, made with the first and thrown away
// with the last to close, without a lock: key states made and dropped on several threads at once
// (each on a connection of its own) must leave it whole. A fault here ends the process.
TEST(GlobalKeyThreads, KeyStatesMadeAndDroppedOnManyThreadsAtOnce) {
    testing::Xvfb xvfb{320, 240};
    constexpr int kThreads = 8, kRounds = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                GlobalKey escape = GlobalKey::escape();
                EXPECT_FALSE(escape.down());
            }
        });
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace qm::input
