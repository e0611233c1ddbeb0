// The error dialog on a real X server: it appears titled "Quillmark", stays until Return closes
// it, and draws UTF-8 text as characters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/sysutil/sysutil.hpp"
#include "platform/testing/xvfb.hpp"

#include "platform/x11/x11.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace qm::sysutil {
namespace {

Window find_titled(Display* dpy, const char* title) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (std::string(name) == title) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Shows the box on a thread of its own and finds its window; close() sends Return.
class OpenBox {
public:
    OpenBox(Display* dpy, std::string text) : dpy_(dpy) {
        done_ = std::async(std::launch::async, [t = std::move(text)] { error_box(t); });
        for (int i = 0; i < 500 && !win_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            win_ = find_titled(dpy_, "Quillmark");
        }
    }
    ~OpenBox() { close(); }
    Window window() const { return win_; }
    int width() const {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy_, win_, &a);
        return a.width;
    }
    bool still_open() { return done_.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout; }
    bool close() {
        if (!win_) return true;
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = dpy_;
        ev.xkey.window = win_;
        ev.xkey.root = DefaultRootWindow(dpy_);
        ev.xkey.keycode = XKeysymToKeycode(dpy_, XK_Return);
        ev.xkey.same_screen = True;
        XSendEvent(dpy_, win_, True, KeyPressMask, &ev);
        XFlush(dpy_);
        win_ = 0;
        return done_.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

private:
    Display* dpy_;
    Window win_ = 0;
    std::future<void> done_;
};

class ErrorBox : public ::testing::Test {
protected:
    // The box runs on a thread of its own here, beside the test's own connection, on a server of
    // the program's own (keys and clicks of tests on a shared screen would close it). The server
    // lives as long as the program, as the box's connection does.
    static void SetUpTestSuite() {
        XInitThreads();
        if (!server) server = std::make_unique<qm::testing::Xvfb>(800, 600);
    }
    static inline std::unique_ptr<qm::testing::Xvfb> server;
    void SetUp() override {
        ::unsetenv("QUILLMARK_NO_ERROR_DIALOG");
        dpy = x11::open_unowned_display();
        ASSERT_NE(dpy, nullptr) << "needs an X server";
    }
    void TearDown() override {
        if (dpy) x11::close_display(dpy);
    }
    Display* dpy = nullptr;
};

TEST_F(ErrorBox, ModalUntilClosedWithReturn) {
    OpenBox box(dpy, "Quillmark could not start. Try starting it again.");
    ASSERT_NE(box.window(), 0u) << "no window titled Quillmark";
    EXPECT_TRUE(box.still_open()) << "modal until closed";
    EXPECT_TRUE(box.close());
}

// The text is drawn as characters, not bytes: forty "á" (two bytes each) take the room of forty
// "a", where a byte-wise font would draw eighty glyphs.
TEST_F(ErrorBox, UnicodeTextIsMeasuredAsCharacters) {
    int widths[2] = {};
    const std::string texts[2] = {std::string(40, 'a'), [] {
                                      std::string s;
                                      for (int i = 0; i < 40; ++i) s += "\u00e1";
                                      return s;
                                  }()};
    for (int i = 0; i < 2; ++i) {
        OpenBox box(dpy, texts[i]);
        ASSERT_NE(box.window(), 0u);
        widths[i] = box.width();
        ASSERT_TRUE(box.close());
    }
    EXPECT_GT(widths[0], 280) << "wider than the smallest box";
    EXPECT_NEAR(widths[1], widths[0], widths[0] / 20);
}

}  // namespace
}  // namespace qm::sysutil
