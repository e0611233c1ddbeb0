// The key hooks on a real X server: keys typed with xdotool reach the owner and not the focused
// window of another process, passed keys still reach that window, and the mask can change.
#include <gtest/gtest.h>

#include "platform/x11/x11.hpp"
#include "platform/x11/xlib.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/keys/keys.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::snip {
namespace {
using namespace std::chrono_literals;

// A focused window in a child process that reports the name of every key pressed in it, one
// line each, over a pipe.
class FocusedWindow {
public:
    // The window lives in a forked child with its own display connection, so it is a separate
    // client, as another program would be. The constructor returns only after the child has
    // reported that it holds the focus.
    FocusedWindow() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Display* dpy = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 200, 0, 0, 0);
            XSelectInput(dpy, w, KeyPressMask | ExposureMask);
            XMapRaised(dpy, w);
            XEvent ev;
            // A window must be viewable before it can take the focus, or the server answers with
            // BadMatch; the first Expose event shows that it is.
            XWindowEvent(dpy, w, ExposureMask, &ev);
            XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
            // The sync makes the focus change take effect before "ready" is written, so no key
            // typed by the test can come too early.
            XSync(dpy, False);
            if (write(fds[1], "ready\n", 6) < 0) _exit(1);
            for (;;) {
                XNextEvent(dpy, &ev);
                if (ev.type != KeyPress) continue;
                // Index 0 gives the unshifted symbol, so Shift+S is reported as "s", the name the
                // tests count.
                const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
                std::string line = std::string(name ? name : "?") + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) _exit(0);
            }
        }
        // With the parent's write end closed, the death of the child shows up as end of file
        // instead of a wait for the timeout.
        close(fds[1]);
        fd_ = fds[0];
        if (next_line() != "ready") throw std::runtime_error("test window did not start");
    }
    ~FocusedWindow() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(fd_);
    }
    // The keys the window saw up to (not including) the sentinel key "x", typed last.
    std::vector<std::string> keys_until_sentinel() {
        // Key events arrive in order, so once "x" is reported every earlier press has been too.
        // The tests must not type "x" themselves. An empty line, from a timeout or end of file,
        // also ends the loop.
        xdotool({"key", "x"});
        std::vector<std::string> out;
        for (std::string l = next_line(); l != "x" && !l.empty(); l = next_line()) out.push_back(l);
        return out;
    }

private:
    // The five-second limit applies to each byte, not to the whole line.
    std::string next_line() {
        std::string line;
        char c;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0 && read(fd_, &c, 1) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    pid_t pid_ = -1;
    int fd_ = -1;

public:
    static void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        // ASSERT_EQ needs a function that returns void, and a failure leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(testing::run_command(args), 0);
    }
};

template <class T>
std::vector<int> drain(Receiver<T>& rx) {
    // Collects until 300 ms pass without a value or the channel closes. Values become int so that
    // enum and uint8_t events can be compared with the same kind of list.
    std::vector<int> out;
    T v;
    while (rx.recv_timeout(v, 300ms) == RecvStatus::Value) out.push_back(int(v));
    return out;
}

class KeysDisplay : public ::testing::Test {
protected:
    // Each test gets a new fixture and with it a new server object, which outlives the windows and
    // hooks local to the test body.
    testing::Xvfb xvfb{320, 240};
};

TEST_F(KeysDisplay, ChordReachesTheOwnerNotTheFocusedWindow) {
    FocusedWindow win;
    auto [tx, rx] = channel<SnipChord>();
    auto hook = spawn_snip_hook(tx);
    ASSERT_TRUE(hook.ok()) << hook.error().to_string();
    FocusedWindow::xdotool({"key", "super+shift+s"});
    FocusedWindow::xdotool({"key", "super+shift+r"});
    FocusedWindow::xdotool({"key", "ctrl+super+shift+s"});
    // 0 is the S chord and 1 the R chord; the third chord sends nothing because Ctrl is held.
    EXPECT_EQ(drain(rx), (std::vector<int>{0, 1}));
    // Only the Ctrl chord's S reached the window, besides the modifiers.
    auto keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "s"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "r"), 0);

    hook->set_paused(true);
    FocusedWindow::xdotool({"key", "super+shift+s"});
    EXPECT_TRUE(drain(rx).empty());
    keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "s"), 1) << "a paused hook passes the press on";
}

TEST_F(KeysDisplay, HeldChordKeyGivesOneChordAndItsReleaseStaysTaken) {
    FocusedWindow win;
    auto [tx, rx] = channel<SnipChord>();
    auto hook = spawn_snip_hook(tx);
    ASSERT_TRUE(hook.ok()) << hook.error().to_string();
    FocusedWindow::xdotool({"keydown", "super+shift+s"});
    // This has to follow the first press within kChordRepeatMs (1100 ms), as a later one is judged
    // afresh and could count as a second chord.
    FocusedWindow::xdotool({"keydown", "s"});  // a repeat: a second press without a release
    FocusedWindow::xdotool({"keyup", "s"});
    FocusedWindow::xdotool({"keyup", "super+shift"});
    EXPECT_EQ(drain(rx), (std::vector<int>{0}));
    auto keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "s"), 0);
}

TEST_F(KeysDisplay, PrintScreenSetsMapToTheirIndices) {
    FocusedWindow win;
    auto [tx, rx] = channel<uint8_t>();
    auto hook = spawn_printscreen_hook(tx, kDefaultPrintScreenMask);
    ASSERT_TRUE(hook.ok()) << hook.error().to_string();
    for (const char* k : {"Print", "alt+Print", "ctrl+Print", "shift+Print", "super+Print"})
        FocusedWindow::xdotool({"key", k});
    // The default mask is 1 + 16 + 4 = 21, which takes sets 0 (plain), 4 (Alt) and 2 (Ctrl). Shift
    // is set 1, which the mask leaves out, and Super belongs to no set.
    EXPECT_EQ(drain(rx), (std::vector<int>{0, 4, 2}));
    auto keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Print"), 2) << "shift+Print and super+Print pass";

    // The new mask is 1 << 1 = 2, so only Shift+PrintScreen is taken and the plain key now reaches
    // the window.
    hook->set_mask(1u << kModShift);
    FocusedWindow::xdotool({"key", "shift+Print"});
    FocusedWindow::xdotool({"key", "Print"});
    EXPECT_EQ(drain(rx), (std::vector<int>{1}));
    keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Print"), 1);
}

TEST_F(KeysDisplay, DroppingTheHookHandsTheKeysBack) {
    FocusedWindow win;
    {
        auto [tx, rx] = channel<uint8_t>();
        auto hook = spawn_printscreen_hook(tx, kDefaultPrintScreenMask);
        ASSERT_TRUE(hook.ok());
    }
    // The hook went out of scope above and its thread has stopped, so this press must reach the
    // window.
    FocusedWindow::xdotool({"key", "Print"});
    auto keys = win.keys_until_sentinel();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Print"), 1);
}

TEST_F(KeysDisplay, KeyHeldByAnotherClientFailsTheStart) {
    Display* other = x11::open_unowned_display();
    const int code = XKeysymToKeycode(other, XStringToKeysym("Print"));
    // A second connection counts as another client even within one process. It holds the key
    // without modifiers, which is one of the sets the hook asks for. The sync makes sure the grab
    // is in place before the hook starts.
    XGrabKey(other, code, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    auto [tx, rx] = channel<uint8_t>();
    auto hook = spawn_printscreen_hook(tx, kDefaultPrintScreenMask);
    ASSERT_FALSE(hook.ok());
    // rfind with position 0 tests for a prefix, so the rest of the error text may vary.
    EXPECT_EQ(hook.error().to_string().rfind("XGrabKey: BadAccess", 0), 0u) << hook.error().to_string();
    x11::close_display(other);
}

}  // namespace
}  // namespace qm::snip
