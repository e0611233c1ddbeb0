// The widgets demo's two hosted windows as the desktop meets them, on a private X server with a
// window manager: an AT-SPI client on a private session bus (whose launcher starts the
// accessibility bus) lists their widgets, finds a button inside its frame and invokes buttons of
// both windows; `qmtool uia` names the button under a point; the windows' icons follow Xft.dpi;
// without a session bus the demo runs and says so once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/atspi_client.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lists every node of the demo's windows ("node DEPTH ROLE|NAME|X,Y,W,H" in screen pixels),
// then invokes the buttons named on its command line.
const std::string kClient = testing::kAtspiClientHead + R"(
def walk(acc, depth, out):
    acc.clear_cache()
    out.append((depth, acc))
    for i in range(acc.get_child_count()):
        c = acc.get_child_at_index(i)
        if c is not None: walk(c, depth + 1, out)

app = find_app(int(sys.argv[1]))
# The first request about a window asks for its tree: it comes with the window's next frame.
end = time.time() + 30
while True:
    app.clear_cache()
    frames = [app.get_child_at_index(i) for i in range(app.get_child_count())]
    nodes = []
    # Judged on what the walk itself read: a tree that arrives just after it waits for the next.
    whole = len(frames) >= 2
    for f in frames:
        before = len(nodes)
        walk(f, 0, nodes)
        whole = whole and len(nodes) - before > 1
    if whole: break
    if time.time() > end: sys.exit("the windows never showed their widgets")
    time.sleep(0.2)
for d, a in nodes:
    r = a.get_extents(Atspi.CoordType.SCREEN)
    print("node %d %s|%s|%d,%d,%d,%d" % (d, a.get_role_name(), a.get_name(), r.x, r.y, r.width, r.height), flush=True)
def node(role, name):
    for d, a in nodes:
        if a.get_name() == name and a.get_role_name() == role: return a
    sys.exit("no %s %s" % (role, name))
for d, a in nodes:
    states = a.get_state_set()
    for st in (Atspi.StateType.CHECKED, Atspi.StateType.SELECTED):
        if states.contains(st): print("state %s|%s" % (a.get_name(), st.value_nick), flush=True)
    for rel in a.get_relation_set():
        if rel.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(rel.get_n_targets()):
                print("labelled %s|%s" % (a.get_role_name(), rel.get_target(i).get_name()), flush=True)
# The demo's main window, whichever of the two the application lists first.
main = next(a for d, a in nodes if d == 0 and a.get_name() == "QuillMark.WidgetsDemo")
primary = node("push button", "Primary")
r = primary.get_extents(Atspi.CoordType.SCREEN)
w = primary.get_extents(Atspi.CoordType.WINDOW)
f = main.get_extents(Atspi.CoordType.SCREEN)
print("window-coordinates", (w.x + f.x, w.y + f.y) == (r.x, r.y), flush=True)
hit = main.get_accessible_at_point(r.x + r.width // 2, r.y + r.height // 2, Atspi.CoordType.SCREEN)
print("at-point %s" % (hit.get_name() if hit else None), flush=True)
# A state change reaches listening clients.
changes = []
def on_event(ev):
    if ev.source.get_name() == "Shadow": changes.append((ev.type, ev.detail1))
listener = Atspi.EventListener.new(on_event)
listener.register("object:state-changed:checked")
shadow = node("toggle button", "Shadow")
shadow.do_action(0)
from gi.repository import GLib
loop = GLib.MainLoop()
def poll():
    if changes or time.time() > deadline: loop.quit(); return False
    return True
deadline = time.time() + 10
GLib.timeout_add(50, poll)
loop.run()
print("event %s" % changes[:1], flush=True)
for name in sys.argv[2:]:
    a = node("push button", name)
    print("invoked %s %s %s" % (name, a.get_action_name(0), a.do_action(0)), flush=True)
)";

// One accessible node as the client printed it: screen pixels, and depth 0 for a top-level frame.
struct Shown {
    std::string role, name;
    int x = 0, y = 0, w = 0, h = 0;
    int depth = 0;
    // Shared edges count as inside: x 10 with width 80 fits a frame at x 0 with width 90, since 90
    // <= 90.
    bool inside(const Shown& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

// Reads only the "node " lines of the client's output and skips its state, label, event and
// invocation lines. The nodes keep the order of the client's walk, each parent before its
// children.
std::vector<Shown> parse_nodes(const std::string& text) {
    std::vector<Shown> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("node ")) continue;
        Shown s;
        // The first and the last bar delimit the name, so a name may itself contain bars. In "node
        // 2 push button|Primary|10,20,80,24" the name is Primary and the numbers follow the last
        // bar.
        const auto bar1 = line.find('|'), bar2 = line.rfind('|');
        // The head of that example is "2 push button": the number goes to depth, and the rest of
        // the line is the role, which may contain spaces.
        std::istringstream head(line.substr(5, bar1 - 5));
        head >> s.depth;
        std::getline(head >> std::ws, s.role);
        s.name = line.substr(bar1 + 1, bar2 - bar1 - 1);
        std::sscanf(line.c_str() + bar2 + 1, "%d,%d,%d,%d", &s.x, &s.y, &s.w, &s.h);
        out.push_back(s);
    }
    return out;
}

// The icon sizes of _NET_WM_ICON on the window titled `title`, as xprop prints them.
std::string icon_sizes(const std::string& title) {
    std::string ids, props;
    // The pattern is anchored at both ends, because the main window's title is the beginning of
    // the second window's title.
    ids = testing::xdotool_search({"--name", "^" + title + "$"});
    // A plain text instead of a failure, so a caller can keep polling until the window appears.
    if (ids.empty()) return "no window";
    // If several ids come back, one per line, the first is used.
    testing::run_command({"xprop", "-id", ids.substr(0, ids.find('\n')), "_NET_WM_ICON"}, &props);
    std::string sizes;
    // Collects each "Icon (W x H)" header with a semicolon behind it, in the order of the
    // property: "Icon (16 x 16);Icon (32 x 32);" for two icons. A window without icons gives an
    // empty string.
    for (auto p = props.find("Icon ("); p != std::string::npos; p = props.find("Icon (", p + 1))
        sizes += props.substr(p, props.find(')', p) - p + 1) + ";";
    return sizes;
}

// Runs the widgets demo as a child process for the length of a scope, with its output in two files
// of the test's directory. Once constructed, it holds a child, which pid() and the destructor rely
// on.
class DemoRun {
public:
    DemoRun(const fs::path& dir, std::string seconds, std::vector<std::pair<std::string, std::optional<std::string>>> env = {})
        : out_(dir / "out.txt"), err_(dir / "err.txt") {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "qmtool";
        o.args = {"widgets-demo", std::move(seconds)};
        o.env = std::move(env);
        // Added after the caller's entries; Mesa then keeps no shader cache on disk.
        o.env.emplace_back("MESA_SHADER_CACHE_DISABLE", "true");
        o.stdout_path = out_;
        o.stderr_path = err_;
        auto c = process::spawn(o);
        // Throwing ends the test here, before anything can use an empty child_.
        if (!c) throw std::runtime_error(c.error().to_string());
        child_ = std::move(*c);
    }
    // Also runs when an ASSERT leaves the test early, so the demo is told to end on that path too.
    // The wait lasts five seconds at most.
    ~DemoRun() {
        if (child_) {
            child_->signal(process::Child::Signal::Terminate);
            child_->wait(5000ms);
        }
    }
    uint32_t pid() const { return child_->pid(); }
    std::optional<int> wait(std::chrono::milliseconds t) { return child_->wait(t); }
    // Reads the file anew on each call, so a test can poll it while the demo is still writing.
    std::string out() const { return qm::testing::read_file(out_); }
    std::string err() const { return qm::testing::read_file(err_); }

private:
    fs::path out_, err_;
    std::optional<process::Child> child_;
};

// The leading colons select GoogleTest's namespace; a plain testing:: in this file means the
// project's own helpers in qm::testing.
struct HostedDisplay : ::testing::Test {
    void SetUp() override {
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        // run_command returns only when the window manager has ended, hence the thread of its own.
        wm = std::thread([] { testing::run_command({"openbox", "--sm-disable"}); });
        // Gives the window manager a moment to take over the display before a demo window is
        // mapped.
        std::this_thread::sleep_for(200ms);
    }
    void TearDown() override {
        // After a skip in SetUp no thread was started, and TearDown still runs.
        if (wm.joinable()) {
            // Asks the running window manager to exit, which lets the thread's run_command return.
            // Without it the join would block, and destroying a thread not yet joined would
            // terminate the test program.
            testing::run_command({"openbox", "--exit"});
            wm.join();
        }
    }
    // Declared first, so the server is up before the other members exist and outlives them all.
    testing::Xvfb xvfb{1280, 900};
    std::thread wm;
    qm::testing::TempDir dir;
};

TEST_F(HostedDisplay, ClientsReadAndInvokeTheWidgetsOfBothWindows) {
    // The order of these locals matters: the demo must start with the bus address already set, and
    // on leaving it ends before the environment is restored and the bus goes away.
    testing::PrivateBus bus;
    qm::testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address);
    // AT-SPI uses this address in preference to asking the session bus, so an inherited value
    // would lead past the private one.
    qm::testing::ScopedEnv no_a11y("AT_SPI_BUS_ADDRESS", std::nullopt);
    DemoRun demo(dir.path(), "60");
    qm::testing::write_file(dir.path() / "client.py", kClient);
    std::string listing;
    // The client presses Shadow on its own account, then the buttons named here, in this order. It
    // exits with an error if the widgets never appear or a named node is missing.
    const int rc = testing::run_command(
        {"/usr/bin/python3", (dir.path() / "client.py").string(), std::to_string(demo.pid()), "Primary", "Second"}, &listing);
    ASSERT_EQ(rc, 0) << listing << demo.err();
    const auto nodes = parse_nodes(listing);
    // Returns the first node with exactly this role and name, or null. The pointers stay valid
    // because nodes is never changed afterwards.
    auto find = [&](std::string_view role, std::string_view name) -> const Shown* {
        for (const auto& n : nodes)
            if (n.role == role && n.name == name) return &n;
        return nullptr;
    };
    const Shown* main = find("frame", "QuillMark.WidgetsDemo");
    const Shown* second = find("frame", "QuillMark.WidgetsDemo.2");
    ASSERT_TRUE(main && second) << listing;
    // Role names as AT-SPI gives them, for a sample of the demo's widgets.
    const std::pair<const char*, const char*> expected[] = {
        {"push button", "Primary"}, {"push button", "Keep"},   {"toggle button", "Shadow"}, {"toggle button", "Select"},
        {"radio button", "Region"}, {"list item", "30 fps"},  {"link", "Settings"},         {"label", "Capture"},
        {"push button", "Second"},
    };
    for (const auto& [role, name] : expected) EXPECT_TRUE(find(role, name)) << role << " " << name << "\n" << listing;
    const Shown* primary = find("push button", "Primary");
    ASSERT_TRUE(primary);
    // Rules out an empty or collapsed rectangle, which could pass the containment check below.
    EXPECT_GT(primary->w, 20);
    EXPECT_TRUE(primary->inside(*main)) << listing;
    EXPECT_TRUE(find("push button", "Second")->inside(*second)) << listing;
    EXPECT_NE(listing.find("invoked Primary click True"), std::string::npos) << listing;
    EXPECT_NE(listing.find("invoked Second click True"), std::string::npos) << listing;
    // States, relations, coordinates and events as a client reads them.
    for (const char* line : {"state Select|checked", "state Region|checked", "state 30 fps|selected",
                             "labelled toggle button|Play a sound", "window-coordinates True", "at-point Primary",
                             "event [('object:state-changed:checked', 1)]"})
        EXPECT_NE(listing.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << listing;
    // The client prints the states before it presses Shadow, so Shadow must not show as checked
    // here, although the later event reports it turning on.
    for (const char* line : {"state Primary|", "state Shadow|"})
        EXPECT_EQ(listing.find(line), std::string::npos) << line << "\n" << listing;
    // A client's action is carried out in the window's next frame, so the demo's line may come
    // after the client has already finished.
    ASSERT_TRUE(qm::testing::wait_for([&] { return demo.out().find("click: Second\n") != std::string::npos; })) << demo.out();
    // The wait above can end before Primary is printed. The pause leaves time for that line, and
    // for an unwanted repeat that the exact comparison below would catch.
    std::this_thread::sleep_for(200ms);
    // Each invoked once. The two buttons lie in two windows, each acting on its own next frame, so
    // the two clicks may come in either order.
    const std::string out = demo.out();
    EXPECT_TRUE(out == "click: Shadow\nclick: Primary\nclick: Second\n" ||
                out == "click: Shadow\nclick: Second\nclick: Primary\n")
        << out;

    // The element chain under the button's centre starts with the button.
    std::string chain;
    // Asks for the point at the middle of the button, in the screen pixels the client reported.
    testing::run_command({(qm::testing::bin_dir() / "qmtool").string(), "uia", std::to_string(primary->x + primary->w / 2),
                          std::to_string(primary->y + primary->h / 2)},
                         &chain);
    // Takes the first line and drops its first word, leaving the control type and the quoted name.
    EXPECT_EQ(chain.substr(0, chain.find('\n')).substr(chain.find(' ') + 1), "Button \"Primary\"") << chain;

    // Icons at 96 DPI.
    EXPECT_EQ(icon_sizes("QuillMark.WidgetsDemo"), "Icon (16 x 16);Icon (32 x 32);");
    EXPECT_EQ(icon_sizes("QuillMark.WidgetsDemo.2"), "Icon (16 x 16);Icon (32 x 32);");
}

TEST_F(HostedDisplay, IconsForXftDpi192AndNoBusIsOneInfoLine) {
    // The resource is merged before the demo starts. At 192 DPI the sizes double: 16 x 192 / 96 =
    // 32 and 32 x 192 / 96 = 64.
    qm::testing::write_file(dir.path() / "dpi", "Xft.dpi: 192\n");
    testing::run_command({"xrdb", "-merge", (dir.path() / "dpi").string()});
    DemoRun demo(dir.path(), "30", {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"AT_SPI_BUS_ADDRESS", std::nullopt}});
    std::string sizes;
    // Polls because the window takes time to appear; until then the helper answers "no window".
    // The last answer stays in sizes for the failure message.
    EXPECT_TRUE(qm::testing::wait_for([&] { return (sizes = icon_sizes("QuillMark.WidgetsDemo.2")) == "Icon (32 x 32);Icon (64 x 64);"; }))
        << sizes;
    EXPECT_EQ(icon_sizes("QuillMark.WidgetsDemo"), "Icon (32 x 32);Icon (64 x 64);");
    const std::string err = demo.err();
    const std::string line = "INFO  quillmark::a11y::bus - accessibility: not exported (no session bus)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The first and the last occurrence are at the same place only if the line was logged once,
    // though two windows each attach to the bridge.
    EXPECT_EQ(err.find(line), err.rfind(line)) << "once";
    // Running without a session bus is an ordinary case for the demo, so nothing may be logged as
    // a warning.
    EXPECT_EQ(err.find("WARN"), std::string::npos) << err;
}

}  // namespace
}  // namespace qm::shell
