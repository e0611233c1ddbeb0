// The panels as a user meets them: `qmtool overlay show` on a 1920x1080 Xvfb with openbox and a
// private session bus, driven by xdotool, read back over AT-SPI (the status node, the controls'
// places, the scan panel's Copy Link invoked) and through the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "app/overlay/test_screen.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/atspi_client.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// status PID TEXT: waits until the status node reads TEXT, printing what it read.
// extents PID NAME: the screen rectangle of the button NAME.
// invoke PID NAME: the button's default action.
// radios PID FIRST: once FIRST shows, every radio button as NAME|CHECKED.
// buttons PID FIRST: once FIRST shows, every button as NAME|X Y W H.
const std::string kClient = testing::kAtspiClientHead + R"(
# What goes wrong is read with the output: the test shows it.
sys.stderr = sys.stdout

def walk(acc, out):
    acc.clear_cache()
    out.append(acc)
    for i in range(acc.get_child_count()):
        c = acc.get_child_at_index(i)
        if c is not None: walk(c, out)

def nodes(app):
    app.clear_cache()
    out = []
    for i in range(app.get_child_count()):
        f = app.get_child_at_index(i)
        if f is not None: walk(f, out)
    return out

def wait_node(app, roles, name=None):
    end = time.time() + 20
    seen = None
    while time.time() < end:
        # The overlay's tree changes as it draws (bars come and go): a node that went away while
        # the walk read it is looked for again in the next walk.
        try:
            for a in nodes(app):
                if a.get_role_name() in roles:
                    seen = a.get_name()
                    if name is None or seen == name: return a, seen
        except Exception as e:
            seen = "error: " + str(e)
        time.sleep(0.2)
    return None, seen

mode, pid, arg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
app = find_app(pid)
if mode == "buttons":
    wait_node(app, ("push button", "toggle button"), arg)
    for a in nodes(app):
        if a.get_role_name() in ("push button", "toggle button"):
            r = a.get_extents(Atspi.CoordType.SCREEN)
            print("%s|%d %d %d %d" % (a.get_name(), r.x, r.y, r.width, r.height), flush=True)
    sys.exit(0)
if mode == "radios":
    wait_node(app, ("radio button",), arg)
    for a in nodes(app):
        if a.get_role_name() == "radio button":
            print("%s|%d" % (a.get_name(), a.get_state_set().contains(Atspi.StateType.CHECKED)), flush=True)
    sys.exit(0)
if mode == "status":
    a, seen = wait_node(app, ("status bar",), arg)
    print(seen, end="", flush=True)
    sys.exit(0 if a else 1)
a, _ = wait_node(app, ("push button", "toggle button"), arg)
if a is None: sys.exit("no button " + arg)
if mode == "extents":
    r = a.get_extents(Atspi.CoordType.SCREEN)
    print("%d %d %d %d" % (r.x, r.y, r.width, r.height), flush=True)
else:
    print(a.do_action(0), flush=True)
)";

void pause(std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }

std::string clipboard() {
    std::string out;
    testing::run_command({"xclip", "-selection", "clipboard", "-o"}, &out);
    return out;
}

// The overlay's screen with a private session bus (the accessibility bus found through it) and
// the AT-SPI client in the folder.
struct Desk : overlay::test::OverlayDesk {
    testing::PrivateBus bus;
    qm::testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    qm::testing::ScopedEnv no_a11y{"AT_SPI_BUS_ADDRESS", std::nullopt};
    std::optional<process::Child> child;

    Desk() { qm::testing::write_file(dir.path() / "client.py", kClient); }
    ~Desk() { child.reset(); }
    // Shows `image` and waits until the overlay window is mapped.
    bool show(const fs::path& image, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), image.string());
        auto c = OverlayDesk::show(extra);
        if (!c) return false;
        child.emplace(std::move(*c));
        return qm::testing::wait_for([] { return overlay::test::overlay_window_info().find("IsViewable") != std::string::npos; });
    }
    // Runs the AT-SPI client; its output, and its exit status in `rc`.
    std::string client(const std::string& mode, const std::string& arg, int* rc = nullptr) {
        std::string out;
        const int r = testing::run_command(
            {"/usr/bin/python3", (dir.path() / "client.py").string(), mode, std::to_string(child->pid()), arg}, &out);
        if (rc) *rc = r;
        return out;
    }
    std::string err() { return qm::testing::read_file(dir.path() / "err.txt"); }
};

bool tools_present() {
    for (const char* t : {"qrencode", "convert", "xclip", "xdotool", "openbox", "dbus-daemon"})
        if (testing::run_command({"sh", "-c", std::string("command -v ") + t}) != 0) return false;
    return fs::exists(qm::testing::bin_dir() / "qmtool");
}

TEST(PanelsDisplay, StatusNodeToolsBarAndScanCopyLink) {
    if (!tools_present()) GTEST_SKIP() << "qmtool, qrencode, convert, xclip, xdotool, openbox or dbus-daemon missing";
    Desk desk;
    const fs::path dir = desk.dir.path();
    ASSERT_TRUE(image::save_file(overlay::test::screen_image(), dir / "plain.png", ImageFormat::Png, 90));
    const std::string link = "https://example.com/quillmark";
    ASSERT_EQ(testing::run_command({"qrencode", "-s", "3", "-m", "2", "-o", (dir / "qr.png").string(), link}), 0);
    ASSERT_EQ(testing::run_command({"convert", (dir / "plain.png").string(), (dir / "qr.png").string(), "-geometry", "+150+120",
                                    "-composite", (dir / "fixture.png").string()}),
              0);
    ASSERT_TRUE(desk.show(dir / "fixture.png")) << desk.err();
    pause(300ms);

    int rc = 0;
    std::string status = desk.client("status", "Drag: Region. Click: Window or Element. Esc: Cancel. ?: Shortcuts", &rc);
    EXPECT_EQ(rc, 0) << status << desk.err();
    // The mode bar's chips are radio buttons named by their tooltips; only Region is checked.
    const std::string radios = desk.client("radios", "Region Capture (Print Screen)");
    EXPECT_EQ(radios,
              "Region Capture (Print Screen)|1\nWindow Capture (Alt+Print Screen)|0\nFull Screen Capture (Ctrl+Print Screen)|0\n"
              "Scrolling Capture (Ctrl+Alt+S)|0\nRecord MP4 (Ctrl+Alt+R)|0\nRecord GIF (Ctrl+Alt+G)|0\nCopy Text (Needs OCR Language)|0\n");

    for (auto step : std::vector<std::vector<std::string>>{{"mousemove", "100", "100"}, {"mousedown", "1"},
                                                            {"mousemove", "200", "180"}, {"mousemove", "300", "250"},
                                                            {"mouseup", "1"}}) {
        testing::xdotool(step);
        pause(100ms);
    }
    status = desk.client("status", "Select. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << status;

    // The tools bar stands 14 below the region, left-aligned: the Pen button is its sixth tool.
    std::istringstream ext(desk.client("extents", "Pen (P)"));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(ext >> x >> y >> w >> h) << desk.err();
    EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(100 + 5 + 14 + 2 + 5 * 36, 264 + 5, 34, 34));
    testing::xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2)});
    pause(150ms);
    testing::xdotool({"click", "1"});
    status = desk.client("status", "Pen. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << status;

    // Q reads the QR code; the panel's Copy Link, invoked over AT-SPI, puts its text on the clipboard.
    testing::xdotool({"key", "q"});
    const std::string invoked = desk.client("invoke", "Copy Link", &rc);
    EXPECT_EQ(rc, 0) << invoked << desk.err();
    EXPECT_TRUE(qm::testing::wait_for([&] { return clipboard() == link; })) << clipboard();
}

TEST(PanelsDisplay, PickColourTabThenClickCopiesRgb) {
    if (!tools_present()) GTEST_SKIP() << "qmtool, qrencode, convert, xclip, xdotool, openbox or dbus-daemon missing";
    Desk desk;
    const fs::path dir = desk.dir.path();
    const Rgba fix = overlay::test::screen_image();
    ASSERT_TRUE(image::save_file(fix, dir / "fixture.png", ImageFormat::Png, 90));
    ASSERT_TRUE(desk.show(dir / "fixture.png", {"--start", "purpose:4"})) << desk.err();
    pause(300ms);
    testing::xdotool({"mousemove", "700", "500"});
    pause(150ms);
    testing::xdotool({"key", "Tab"});
    pause(150ms);
    testing::xdotool({"click", "1"});
    const auto p = fix.pixel(700, 500);
    const std::string want = "rgb(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
    EXPECT_TRUE(qm::testing::wait_for([&] { return clipboard() == want; })) << clipboard() << desk.err();
    EXPECT_TRUE(qm::testing::wait_for([&] { return qm::testing::read_file(dir / "out.txt").find("cmd Cancelled") != std::string::npos; }))
        << "the pick ends the overlay as a cancel does";
}

// The screen as it shows now.
// The screen as it is now, read from the X server at once (a single pixel when it cannot be
// read): a check that polls it stays cheap on a busy machine.
Rgba screenshot() {
    auto img = capture::grab_gdi(PxRect{0, 0, 1920, 1080});
    return img ? std::move(*img) : Rgba::new_(1, 1);
}

// The loupe of the pick-colour overlay at 150 %, over a picture whose every pixel has its own
// colour: each cell shows its own source pixel, and the four corner cells, rounded at the outer
// corner only, meet their neighbours with no seam of the dark square beneath.
TEST(PanelsDisplay, LoupeCellsShowTheirPixelsWithNoSeamAtTheCornersAt150Percent) {
    if (!tools_present()) GTEST_SKIP() << "qmtool, qrencode, convert, xclip, xdotool, openbox or dbus-daemon missing";
    Desk desk;
    const fs::path dir = desk.dir.path();
    qm::testing::write_file(dir / "dpi", "Xft.dpi: 144\n");
    ASSERT_EQ(testing::run_command({"xrdb", "-merge", (dir / "dpi").string()}), 0);
    const auto colour = [](int64_t x, int64_t y) {
        return std::array<uint8_t, 3>{uint8_t(x * 37 % 256), uint8_t(y * 53 % 256), uint8_t((x + y) * 11 % 256)};
    };
    Rgba fix = Rgba::new_(1920, 1080);
    for (uint32_t y = 0; y < 1080; ++y)
        for (uint32_t x = 0; x < 1920; ++x) {
            const auto c = colour(x, y);
            fix.set_pixel(x, y, {c[0], c[1], c[2], 255});
        }
    ASSERT_TRUE(image::save_file(fix, dir / "fixture.png", ImageFormat::Png, 90));
    ASSERT_TRUE(desk.show(dir / "fixture.png", {"--start", "purpose:4"})) << desk.err();
    // The pointer at pixel (600, 402), point (400, 268): the box starts 24 points on, at pixel
    // (636, 438), and each 12-point cell is 18 pixels wide.
    const int px = 600, py = 402, bx = 636, by = 438, cell = 18;
    testing::xdotool({"mousemove", std::to_string(px), std::to_string(py)});
    const auto rgb = [](const Rgba& shot, int x, int y) {
        const auto p = shot.pixel(uint32_t(x), uint32_t(y));
        return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const auto near = [](std::array<uint8_t, 3> a, std::array<uint8_t, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(a[i]) - int(b[i])) > 2) return false;
        return true;
    };
    const auto source = [&](int r, int c) { return colour(px - 5 + c, py - 5 + r); };
    Rgba shot;
    ASSERT_TRUE(qm::testing::wait_for([&] {
        shot = screenshot();
        return shot.width() == 1920 && near(rgb(shot, bx + cell + cell / 2, by + cell / 2), source(0, 1));
    })) << "no loupe at the pointer\n" << desk.err();
    // Every cell outside the tinted centre row and column shows its source pixel.
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 11; ++c) {
            if (r == 5 || c == 5) continue;
            EXPECT_TRUE(near(rgb(shot, bx + cell * c + cell / 2, by + cell * r + cell / 2), source(r, c))) << "cell " << r << "," << c;
        }
    // The corner cells' inner edges, the last pixel row and column that touch the neighbouring
    // cells, away from the white ring.
    struct Corner {
        int r, c;
    } corners[] = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
    for (const Corner& k : corners) {
        const int left = bx + cell * k.c, top = by + cell * k.r;
        const int inner_x = k.c == 0 ? left + cell - 1 : left, inner_y = k.r == 0 ? top + cell - 1 : top;
        const int from_y = k.r == 0 ? top + 4 : top, to_y = k.r == 0 ? top + cell : top + cell - 4;
        const int from_x = k.c == 0 ? left + 4 : left, to_x = k.c == 0 ? left + cell : left + cell - 4;
        for (int y = from_y; y < to_y; ++y)
            EXPECT_TRUE(near(rgb(shot, inner_x, y), source(k.r, k.c))) << "corner " << k.r << "," << k.c << " at " << inner_x << "," << y;
        for (int x = from_x; x < to_x; ++x)
            EXPECT_TRUE(near(rgb(shot, x, inner_y), source(k.r, k.c))) << "corner " << k.r << "," << k.c << " at " << x << "," << inner_y;
    }
}

TEST(PanelsDisplay, TabWalksTheToolsBarWithItsFocusRingAndSpacePicksTheTool) {
    if (!tools_present()) GTEST_SKIP() << "qmtool, qrencode, convert, xclip, xdotool, openbox or dbus-daemon missing";
    Desk desk;
    const fs::path dir = desk.dir.path();
    ASSERT_TRUE(image::save_file(overlay::test::screen_image(), dir / "fixture.png", ImageFormat::Png, 90));
    ASSERT_TRUE(desk.show(dir / "fixture.png")) << desk.err();
    int rc = 0;
    std::string status = desk.client("status", "Drag: Region. Click: Window or Element. Esc: Cancel. ?: Shortcuts", &rc);
    ASSERT_EQ(rc, 0) << status << desk.err();
    for (auto step : std::vector<std::vector<std::string>>{
             {"mousemove", "100", "100"}, {"mousedown", "1"}, {"mousemove", "300", "250"}, {"mouseup", "1"}})
        testing::xdotool(step);
    status = desk.client("status", "Select. 200 by 150", &rc);
    ASSERT_EQ(rc, 0) << status;
    // The pointer leaves the bars, so no control is hovered while the keys walk them.
    testing::xdotool({"mousemove", "900", "700"});

    std::map<std::string, std::array<int, 4>> place;
    std::istringstream lines(desk.client("buttons", "Pen (P)"));
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        std::istringstream r(line.substr(bar + 1));
        std::array<int, 4> b{};
        if (r >> b[0] >> b[1] >> b[2] >> b[3]) place[line.substr(0, bar)] = b;
    }
    // Whether the ring shows around the control on `shot`: white 2 px above the control's
    // middle, where no neighbour's ring reaches.
    const auto ring = [&](const Rgba& shot, const std::string& name) {
        const auto& b = place.at(name);
        const int x = b[0] + b[2] / 2, y = b[1] - 2;
        if (x < 0 || y < 0 || uint32_t(x) >= shot.width() || uint32_t(y) >= shot.height()) return false;
        const auto px = shot.pixel(uint32_t(x), uint32_t(y));
        return px[0] >= 230 && px[1] >= 230 && px[2] >= 230;
    };
    const auto ring_now = [&](const std::string& name) { return ring(screenshot(), name); };
    // The size chips above the region come first, then the tools bar.
    const std::vector<std::string> walk = {"Free", "16:9", "4:3", "1:1", "Exact",
                                           "Drag to Move · Double-Click to Dock", "Select (V)", "Arrow (A)", "Line (L)",
                                           "Rectangle (R)", "Ellipse (E)", "Pen (P)", "Highlighter (H)", "Text (T)",
                                           "Step Counter (N)", "Blur (B)", "Pixelate (X)", "Solid Redact Box (K)",
                                           "Magnifier Inset (M)", "Callout (O)", "Spotlight (S)", "Measure (U)",
                                           "Select Text (W)", "Color, #FF8A3D", "Pick Color From Image (I)",
                                           "Stroke Width, 4 px"};
    for (const auto& name : walk) ASSERT_TRUE(place.count(name)) << name << " has no place";
    const Rgba before = screenshot();
    for (const auto& name : walk) EXPECT_FALSE(ring(before, name)) << name << " shows a ring before any key";

    // Each Tab moves the ring one control on, in the bar's order.
    for (std::size_t i = 0; i < walk.size(); ++i) {
        testing::xdotool({"key", "Tab"});
        Rgba shot;
        EXPECT_TRUE(qm::testing::wait_for([&] { return ring(shot = screenshot(), walk[i]); })) << walk[i] << " never showed the ring";
        if (i > 0) {
            EXPECT_FALSE(ring(shot, walk[i - 1])) << walk[i - 1] << " kept its ring";
        }
    }
    EXPECT_EQ(desk.client("status", "Select. 200 by 150", &rc), "Select. 200 by 150") << "Tab alone picks nothing";

    // Back to the Arrow: Space picks it; Enter on the next control picks that one and does not
    // finish the capture.
    const std::size_t arrow = std::size_t(std::find(walk.begin(), walk.end(), "Arrow (A)") - walk.begin());
    for (std::size_t i = walk.size() - 1; i > arrow; --i) {
        testing::xdotool({"key", "shift+Tab"});
        ASSERT_TRUE(qm::testing::wait_for([&] { return ring_now(walk[i - 1]); })) << walk[i - 1];
    }
    testing::xdotool({"key", "space"});
    status = desk.client("status", "Arrow. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << status;
    testing::xdotool({"key", "Tab"});
    ASSERT_TRUE(qm::testing::wait_for([&] { return ring_now("Line (L)"); }));
    testing::xdotool({"key", "Return"});
    status = desk.client("status", "Line. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << status;
    EXPECT_EQ(qm::testing::read_file(dir / "out.txt").find("cmd "), std::string::npos) << "Enter on a control finished the capture";
    EXPECT_NE(overlay::test::overlay_window_info().find("IsViewable"), std::string::npos);

    // Escape on the focused control only takes the ring away: the Line tool stays. The next
    // Escape walks the Esc chain, which puts the select tool back.
    testing::xdotool({"key", "Tab"});
    ASSERT_TRUE(qm::testing::wait_for([&] { return ring_now("Rectangle (R)"); }));
    testing::xdotool({"key", "Escape"});
    EXPECT_TRUE(qm::testing::wait_for([&] { return !ring_now("Rectangle (R)"); })) << "the ring stayed";
    status = desk.client("status", "Line. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << "the Escape reached the capture: " << status;
    testing::xdotool({"key", "Escape"});
    status = desk.client("status", "Select. 200 by 150", &rc);
    EXPECT_EQ(rc, 0) << status;
    EXPECT_NE(overlay::test::overlay_window_info().find("IsViewable"), std::string::npos);
}

}  // namespace
}  // namespace qm
