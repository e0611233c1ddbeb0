// Window utilities on a real X server with a window manager: cloaking, finding the program's
// own window among same-titled ones, and the icon sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/sysutil/window_utils.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"
#include "platform/x11/xlib.hpp"

namespace qm::sysutil {
namespace {
using namespace std::chrono_literals;

// Runs each test against its own X server and window manager. The tests make and inspect windows
// through `dpy`, a connection of their own, apart from the shared one that TearDown also closes.
class WindowUtils : public ::testing::Test {
protected:
    void SetUp() override {
        dpy = x11::open_unowned_display();
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so both connections close
        // while the server still runs, and the next test's server is not reached through a stale
        // shared connection.
        x11::close_display(dpy);
        x11::close_shared_display();
    }
    // A mapped red window with a title and a process id; waits until the window manager lists it.
    Window make_window(const std::string& title, uint32_t pid, int x = 100, int y = 100, bool wait_drawn = true) {
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, 200, 150, 0, 0, 0xFF0000);
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        // Xlib takes format 32 property data as an array of long, whatever the width of long, so
        // the id is widened before its address is passed.
        const long p = pid;
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        XMapWindow(dpy, w);
        XSync(dpy, False);
        // Up to 400 polls 10 ms apart, so at least four seconds before the test is marked failed;
        // the window is returned even then.
        for (int i = 0; i < 400; ++i) {
            for (long c : x11::get_long_property(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST", XA_WINDOW))
                if (Window(c) == w) {
                    // Being listed does not mean being painted; tests that read pixels need this
                    // pause, while the 64 windows of the crowd skip it and save 9.6 s.
                    if (wait_drawn) std::this_thread::sleep_for(150ms);
                    return w;
                }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the window manager never listed " << title;
        return w;
    }
    // The pixel at (x, y) of a screenshot taken the way a user would.
    std::array<uint8_t, 4> screen_pixel(int x, int y) {
        const auto shot = dir / "shot.png";
        testing::run_command({"import", "-window", "root", shot.string()});
        auto img = image::load_file(shot);
        EXPECT_TRUE(img.ok());
        // A screenshot that cannot be loaded fails the test and yields four zeros, which differ
        // from opaque red in alpha too.
        return img.ok() ? img->pixel(uint32_t(x), uint32_t(y)) : std::array<uint8_t, 4>{};
    }
    // The window's centre on the screen, wherever the window manager put it.
    std::pair<int, int> centre(Window w) {
        int x = 0, y = 0;
        Window child;
        // (100, 75) is the middle of the 200 x 150 window. The server translates it because the
        // window manager may have moved the window or put it inside a frame.
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 100, 75, &x, &y, &child);
        return {x, y};
    }
    std::string map_state(Window w) {
        std::string out;
        testing::run_command({"xwininfo", "-id", std::to_string(w)}, &out);
        auto at = out.find("Map State: ");
        // The label is 11 characters long, so the result is the rest of its line, such as
        // "IsViewable".
        return at == std::string::npos ? "" : out.substr(at + 11, out.find('\n', at) - at - 11);
    }

    // Declaration order matters: the server is up before the window manager starts and, as
    // destruction runs in reverse, outlives it.
    testing::Xvfb xvfb{640, 480};
    testing::WindowManager wm;
    testing::TempDir dir;
    Display* dpy = nullptr;
};

TEST_F(WindowUtils, CloakedWindowStaysViewableButIsNotDrawn) {
    const Window w = make_window("Cloak me", getpid());
    const std::array<uint8_t, 4> red{255, 0, 0, 255};
    const auto [x, y] = centre(w);
    // 75 up from the centre is the window's top edge; 8 more lands in the frame.
    const int title_y = y - 75 - 8;  // in the window manager's title bar, above the window
    ASSERT_EQ(screen_pixel(x, y), red);
    const auto desktop = screen_pixel(2, 2);
    // Without a title bar here, the later check that the frame disappears would pass without
    // proving anything.
    ASSERT_NE(screen_pixel(x, title_y), desktop) << "a title bar to hide";
    cloak_window(w, true);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(screen_pixel(x, y), desktop);
    EXPECT_EQ(screen_pixel(x, title_y), desktop) << "the frame goes too";
    // An unmapped window would vanish from the screen as well; the map state tells cloaking from
    // unmapping.
    EXPECT_EQ(map_state(w), "IsViewable");
    cloak_window(w, false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(screen_pixel(x, y), red);
}

TEST_F(WindowUtils, FindsItsOwnWindowBehindForeignOnes) {
    // Differs from this process's id, which is all the search compares.
    const uint32_t stranger = uint32_t(getpid()) + 100000;
    make_window("Quillmark Settings", stranger);
    const Window own = make_window("Quillmark Settings", getpid());
    EXPECT_EQ(find_own_window("Quillmark Settings"), std::optional<uint64_t>(own));
    EXPECT_EQ(find_own_window("Nothing like it"), std::nullopt);

    // 64 is the search's limit, so the process's own window, made as the 65th, is not reached.
    for (int i = 0; i < 64; ++i) make_window("Crowded", stranger, 10 + i, 10, false);
    make_window("Crowded", getpid());
    EXPECT_EQ(find_own_window("Crowded"), std::nullopt) << "64 foreign windows of that title come first";
}

TEST_F(WindowUtils, FindsItsOwnOverrideRedirectWindowBesideManagedOnes) {
    // The manager lists its clients; an override-redirect window (the overlay) is never among them.
    make_window("Some editor", uint32_t(getpid()) + 100000);
    // make_window would not do here: it waits for the client list, which this window never enters.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect, &a);
    const std::string title = "QuillMark.Overlay";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    const long p = getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&p), 1);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_EQ(find_own_window(title), std::optional<uint64_t>(w));
}

TEST_F(WindowUtils, IconSizesFollowTheDisplayDpi) {
    auto icon_sizes_of = [&](Window w) {
        std::vector<long> sizes;
        auto v = x11::get_long_property(dpy, w, "_NET_WM_ICON", XA_CARDINAL);
        // The property holds each icon as width, height, then width x height pixels. A 16 x 16
        // icon fills 2 + 256 = 258 entries, so the next width is at index 258.
        for (std::size_t i = 0; i + 1 < v.size(); i += 2 + std::size_t(v[i]) * std::size_t(v[i + 1])) sizes.push_back(v[i]);
        return sizes;
    };
    const Window a = make_window("Icons", getpid());
    set_window_icons(a);
    XSync(dpy, False);
    EXPECT_EQ(icon_sizes_of(a), (std::vector<long>{16, 32}));

    // 120 / 96 = 1.25, which turns 16 and 32 into 20 and 40.
    testing::write_file(dir / "dpi", "Xft.dpi: 120\n");
    testing::run_command({"xrdb", "-merge", (dir / "dpi").string()});
    // The shared connection stays open: the DPI is read from the server, not from the copy of
    // the resource database Xlib took when it connected.
    const Window b = make_window("Icons 2", getpid());
    set_window_icons(b);
    XSync(dpy, False);
    EXPECT_EQ(icon_sizes_of(b), (std::vector<long>{20, 40}));
}

TEST(IconSizes, LowDpiCountsAsNinetySix) {
    // 72 is raised to 96, giving scale 1 and 16 pixels instead of 12; 144 gives 1.5 and 32 x 1.5 =
    // 48.
    EXPECT_EQ(icon_sizes(72).small, 16u);
    EXPECT_EQ(icon_sizes(144).big, 48u);
}

}  // namespace
}  // namespace qm::sysutil
