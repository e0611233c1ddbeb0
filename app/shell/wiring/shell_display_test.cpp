// The running instance under Xvfb, driven from the command line as a user would: a region
// dragged in the overlay and a full-screen
// capture of a root window painted one colour lands in the history folder and its index; two
// diagnostics reports in one minute get the two names, their sections in order and no home
// path; the start-up clean-ups and the history maintenance run on a profile left as a user
// leaves it, and a capture is found by a word it shows.
#include <gtest/gtest.h>

#include <fstream>

#include "app/startup/real_process.hpp"
#include "app/cli/cli.hpp"
#include "core/image/codec.hpp"
#include "history/test_util.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::startup {
namespace {

// Runs a program to its end; its standard output.
std::string output_of(const std::filesystem::path& program, List args, const std::filesystem::path& dir) {
    process::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    o.stdout_path = dir / "tool-out";
    o.stderr_path = dir / "tool-err";
    auto child = process::spawn(o);
    if (!child.ok()) {
        ADD_FAILURE() << "cannot start " << program << ": " << child.error().to_string();
        return {};
    }
    EXPECT_EQ(child->wait(60s), std::optional<int>(0)) << read_file(dir / "tool-err");
    return read_file(dir / "tool-out");
}

class ShellSurfaces : public RealProcess {
protected:
    // A screen of its own: the tests paint the root window and read it back.
    qm::testing::Xvfb screen{1920, 1080};
    std::filesystem::path shots = home / "shots";

    void SetUp() override {
        RealProcess::SetUp();
        display = true;
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home / "Desktop");
        write_file(data / "config.toml", "[history]\nfolder = \"" + shots.string() + "\"\n");
    }

    // The first PNG in the save folder, if any.
    std::filesystem::path saved_png() {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(shots, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".png") return it->path();
        return {};
    }

    // Waits by the clock: a look that itself takes a while (a tool started on a busy machine)
    // counts with its own time, so a wait that fails ends at its limit with its message.
    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds limit = 60s) {
        return qm::testing::wait_for(pred, limit);
    }

    // The tray instance, asked for the region overlay once it is warm: its windows run. A
    // request that comes while it starts gets the start-up stand-in overlay first, which is not
    // what these tests drive.
    process::Child start_warm_region() {
        auto instance = start({"--tray"});
        wait_listening();
        EXPECT_TRUE(wait_until([&] { return log_text().find("first frame") != std::string::npos; })) << log_text();
        EXPECT_EQ(run({"region"}).status, 0);
        return instance;
    }
};

TEST_F(ShellSurfaces, FullScreenCaptureIsSavedAndIndexed) {
    ASSERT_EQ(output_of("/usr/bin/xsetroot", {"-solid", "#3366cc"}, dir.path()), "");
    auto instance = start({"--tray"});
    wait_listening();

    auto full = run({"full"});
    EXPECT_EQ(full.status, 0);
    std::filesystem::path png;
    ASSERT_TRUE(wait_until([&] { return !(png = saved_png()).empty(); })) << log_text();
    // The index lists it once the job finished.
    std::string listed;
    EXPECT_TRUE(wait_until([&] {
        listed = output_of(qm::testing::bin_dir() / "qmtool", {"history", shots.string(), "search"}, dir.path());
        return listed.find(png.filename().string()) != std::string::npos;
    })) << listed;
    auto image = image::load_file(png);
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image->width(), 1920u);
    ASSERT_EQ(image->height(), 1080u);
    for (auto [x, y] : {std::pair{0u, 0u}, {960u, 540u}, {1919u, 1079u}}) {
        const uint8_t* p = image->data().data() + (std::size_t(y) * 1920 + x) * 4;
        EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), (std::array<uint8_t, 3>{0x33, 0x66, 0xcc}));
    }

    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// Another program's window of one colour in front: `quillmark window` saves that window.
TEST_F(ShellSurfaces, WindowCaptureSavesTheWindowInFront) {
    qm::testing::WindowManager wm;
    ASSERT_EQ(output_of("/usr/bin/xsetroot", {"-solid", "#3366cc"}, dir.path()), "");
    write_file(dir.path() / "window.py", qm::testing::GtkWindow::program("Colour probe", 300, 200, 400, 300, R"(
css = Gtk.CssProvider()
css.load_from_data(b"window { background: #cc3366; }")
Gtk.StyleContext.add_provider_for_screen(w.get_screen(), css, 600)
)"));
    qm::testing::GtkWindow window(dir.path() / "window.py");
    auto instance = start({"--tray"});
    wait_listening();
    EXPECT_EQ(run({"window"}).status, 0);
    std::filesystem::path png;
    ASSERT_TRUE(wait_until([&] { return !(png = saved_png()).empty(); })) << log_text();
    std::this_thread::sleep_for(300ms);
    auto image = image::load_file(png);
    ASSERT_TRUE(image.ok());
    EXPECT_LT(image->width(), 1000u) << "the window, not the screen";
    const auto p = image->pixel(image->width() / 2, image->height() / 2);
    EXPECT_EQ((std::array<uint8_t, 3>{p[0], p[1], p[2]}), (std::array<uint8_t, 3>{0xcc, 0x33, 0x66}))
        << image->width() << " x " << image->height();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// The warm instance's region overlay under a window manager: a drag and Enter save the region.
TEST_F(ShellSurfaces, RegionOverlayDragAndEnterSaveTheRegion) {
    qm::testing::WindowManager wm;
    ASSERT_EQ(output_of("/usr/bin/xsetroot", {"-solid", "#3366cc"}, dir.path()), "");
    auto instance = start_warm_region();
    // The overlay takes the pointer once it is on screen. It is mapped only with its first frame
    // painted: the moment it is viewable, its toolbar covers the top centre, where a window mapped
    // before its content landed would let the desktop's colour through.
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!x11::viewable_window_named(conn->get(), "QuillMark.Overlay")) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << log_text();
        std::this_thread::sleep_for(1ms);
    }
    x11::ScreenImage seen;
    ASSERT_TRUE(seen.read(conn->get(), 0, 700, 35, 1, 1).ok());
    EXPECT_NE(seen.rgb(0, 0), 0x3366ccu)
        << "the overlay was viewable before it was painted\n" << log_text();
    // A person's drag: press, one motion of the whole distance, release.
    for (auto step : std::vector<std::vector<std::string>>{
             {"mousemove", "200", "200"}, {"mousedown", "1"}, {"mousemove", "400", "350"}, {"mouseup", "1"}})
        qm::testing::xdotool(step);
    qm::testing::xdotool({"key", "Return"});
    std::filesystem::path png;
    ASSERT_TRUE(wait_until([&] { return !(png = saved_png()).empty(); })) << log_text();
    // The file is written whole before its name appears.
    auto image = image::load_file(png);
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    ASSERT_EQ(image->width(), 200u);
    ASSERT_EQ(image->height(), 150u);
    EXPECT_EQ(image->pixel(100, 75)[2], 0xcc);
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// Ctrl+R held down in a fresh profile's first overlay, over white-on-blue text: the findings
// panel comes up with the first press, stays while the keyboard repeats the key, and answers
// "No Sensitive Info Found". The repeats once toggled it on and off, leaving no panel about
// half the time.
TEST_F(ShellSurfaces, HeldCtrlRInTheFirstOverlayAnswers) {
    qm::testing::WindowManager wm;
    ASSERT_EQ(output_of("/usr/bin/xsetroot", {"-solid", "#808080"}, dir.path()), "");
    // The keyboard repeats a held key after 150 ms, 40 times a second.
    ASSERT_EQ(output_of("/usr/bin/xset", {"r", "rate", "150", "40"}, dir.path()), "");
    write_file(dir.path() / "text.py", qm::testing::GtkWindow::program("Text probe", 200, 200, 900, 300, R"(
css = Gtk.CssProvider()
css.load_from_data(b"window { background: #ffffff; } label { background: #2f6fd6; color: #ffffff; font-size: 22px; padding: 12px; }")
Gtk.StyleContext.add_provider_for_screen(w.get_screen(), css, 600)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
for t in ["The quarterly report is attached below", "Please review the summary before Friday", "Thanks for your patience with this"]:
    l = Gtk.Label(label=t)
    l.set_xalign(0)
    box.pack_start(l, False, False, 0)
w.add(box)
)"));
    qm::testing::GtkWindow window(dir.path() / "text.py");
    auto instance = start_warm_region();
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    ASSERT_TRUE(wait_until([&] { return x11::viewable_window_named(conn->get(), "QuillMark.Overlay"); })) << log_text();
    for (auto step : std::vector<std::vector<std::string>>{
             {"mousemove", "190", "190"}, {"mousedown", "1"}, {"mousemove", "1000", "420"}, {"mouseup", "1"}})
        qm::testing::xdotool(step);
    // The panel hangs below the actions bar at the region's right: a white card in this box,
    // where the dimmed desktop is dark.
    const int bx = 1200, by = 470, bw = 240, bh = 70;
    x11::ScreenImage seen;
    const auto panel_shown = [&] {
        if (!seen.read(conn->get(), 0, bx, by, bw, bh).ok()) return false;
        unsigned light = 0;
        for (unsigned y = 0; y < unsigned(bh); ++y)
            for (unsigned x = 0; x < unsigned(bw); ++x) light += (seen.rgb(x, y) & 0xff) > 0xe0;
        return light > unsigned(bw * bh) / 8;
    };
    ASSERT_TRUE(wait_until([&] {
        // The bars are up once the region is taken.
        return seen.read(conn->get(), 0, 990, 440, 60, 40).ok() && (seen.rgb(30, 16) & 0xff) > 0xe0;
    })) << log_text();
    ASSERT_FALSE(panel_shown());

    qm::testing::xdotool({"keydown", "ctrl"});
    qm::testing::xdotool({"keydown", "r"});
    // Held for 0.8 s: a score of repeats. From its first showing, the panel stays.
    const auto held_until = std::chrono::steady_clock::now() + 800ms;
    bool appeared = false;
    int gone_after = 0;
    while (std::chrono::steady_clock::now() < held_until) {
        const bool shown = panel_shown();
        appeared = appeared || shown;
        if (appeared && !shown) ++gone_after;
    }
    qm::testing::xdotool({"keyup", "r"});
    qm::testing::xdotool({"keyup", "ctrl"});
    EXPECT_EQ(gone_after, 0) << "the panel left the screen while Ctrl+R was held";
    // It answers "No Sensitive Info Found", which goes after its 2.5 s: the panel as last seen
    // before it went is read.
    std::vector<uint8_t> last;
    ASSERT_TRUE(wait_until([&] {
        if (!panel_shown()) return !last.empty();
        auto png = image::encode_png_bgrx(unsigned(bw), unsigned(bh), seen.data(), seen.stride());
        if (png.ok()) last = std::move(*png);
        return false;
    })) << "the panel never showed or never went\n" << log_text();
    write_file(dir.path() / "panel.png", std::string(last.begin(), last.end()));
    const std::string text = output_of(qm::testing::bin_dir() / "quillmark",
                                       {"ocr", "--file", (dir.path() / "panel.png").string()}, dir.path());
    EXPECT_NE(text.find("No Sensitive Info Found"), std::string::npos) << "the panel read: " << text;

    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// The single windows open once and are raised when asked for again.
TEST_F(ShellSurfaces, HistoryAndSettingsOpenOnce) {
    qm::testing::WindowManager wm;
    auto instance = start({"--tray"});
    wait_listening();
    auto count = [&](const std::string& title) {
        std::string out;
        out = qm::testing::xdotool_search({"--onlyvisible", "--name", "^" + title + "$"});
        return std::count(out.begin(), out.end(), '\n');
    };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run({"history"}).status, 0);
        EXPECT_EQ(run({"settings", "--page", "about"}).status, 0);
    }
    EXPECT_TRUE(wait_until([&] { return count("Quillmark History") == 1 && count("Quillmark Settings") == 1; }))
        << count("Quillmark History") << " " << count("Quillmark Settings");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count("Quillmark History"), 1);
    EXPECT_EQ(count("Quillmark Settings"), 1);
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// With "Hide From Screen Captures" on, a full-screen still keeps History and Settings as they
// stand on the screen: the setting takes only the toasts, the countdown, the HUDs, the recording
// frame, the overlay and the hidden root window off the screen while the still is read.
TEST_F(ShellSurfaces, HideFromCapturesKeepsHistoryAndSettingsInTheStill) {
    qm::testing::WindowManager wm;
    ASSERT_EQ(output_of("/usr/bin/xsetroot", {"-solid", "#3366cc"}, dir.path()), "");
    write_file(data / "config.toml",
               "[general]\nhide_from_captures = true\n\n[history]\nfolder = \"" + shots.string() + "\"\n");
    auto instance = start({"--tray"});
    wait_listening();
    EXPECT_EQ(run({"history"}).status, 0);
    EXPECT_EQ(run({"settings", "--page", "about"}).status, 0);
    auto conn = x11::Connection::open();
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    auto screen_rgb = [&](int x, int y) {
        x11::ScreenImage seen;
        return seen.read(conn->get(), 0, x, y, 1, 1).ok() ? seen.rgb(0, 0) : 0x3366ccu;
    };
    // A point of each window that the other does not cover (Settings, opened last, lies over
    // History's left part), once the window is painted there; `dx` below 0 counts from the right.
    auto painted_point = [&](const std::string& title, int dx) -> std::optional<std::pair<int, int>> {
        std::string info;
        qm::testing::run_command({"xwininfo", "-name", title}, &info);
        if (info.find("IsViewable") == std::string::npos) return std::nullopt;
        const auto field = [&](std::string_view key) { return std::atoi(info.c_str() + info.find(key) + key.size()); };
        const int x = field("Absolute upper-left X:") + (dx < 0 ? field("Width:") + dx : dx);
        const int y = field("Absolute upper-left Y:") + field("Height:") / 2;
        if (screen_rgb(x, y) == 0x3366ccu) return std::nullopt;
        return std::pair{x, y};
    };
    std::optional<std::pair<int, int>> history, settings;
    ASSERT_TRUE(wait_until([&] {
        history = painted_point("Quillmark History", -20);
        settings = painted_point("Quillmark Settings", 30);
        return history && settings;
    })) << log_text();
    EXPECT_EQ(run({"full"}).status, 0);
    std::filesystem::path png;
    ASSERT_TRUE(wait_until([&] { return !(png = saved_png()).empty(); })) << log_text();
    std::this_thread::sleep_for(300ms);
    auto image = image::load_file(png);
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    for (const auto& [name, at] : {std::pair{"History", *history}, std::pair{"Settings", *settings}}) {
        const auto p = image->pixel(uint32_t(at.first), uint32_t(at.second));
        const uint32_t rgb = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        EXPECT_NE(rgb, 0x3366ccu) << name << " is missing from the still";
        EXPECT_EQ(rgb, screen_rgb(at.first, at.second)) << name;
    }
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

TEST_F(ShellSurfaces, TwoDiagnosticsReportsInOneMinute) {
    auto instance = start({"--tray"});
    wait_listening();
    // Both reports within one minute: not in its last seconds.
    while (std::chrono::system_clock::now().time_since_epoch() % 60s > 50s) std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run({"diagnostics"}).status, 0);
    EXPECT_EQ(run({"diagnostics"}).status, 0);

    std::vector<std::string> names;
    ASSERT_TRUE(wait_until([&] {
        names.clear();
        for (const auto& e : std::filesystem::directory_iterator(home / "Desktop")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names.size() == 2;
    })) << log_text();
    const std::regex first(R"(Quillmark Diagnostics \d{4}-\d\d-\d\d \d{4} \(2\)\.txt)");
    const std::regex second(R"(Quillmark Diagnostics \d{4}-\d\d-\d\d \d{4}\.txt)");
    EXPECT_TRUE(std::regex_match(names[0], first)) << names[0];
    EXPECT_TRUE(std::regex_match(names[1], second)) << names[1];
    EXPECT_EQ(names[0].substr(0, 37), names[1].substr(0, 37));

    for (const auto& name : names) {
        const std::string report = read_file(home / "Desktop" / name);
        // The header alone is matched: the standard library's matcher recurses once per character,
        // which over the whole report (its log among it) can use up the stack.
        const std::string pc = "\n== PC ==\n";
        const std::string head = report.substr(0, std::min(report.size(), report.find(pc) + pc.size()));
        const std::regex header(
            "Quillmark diagnostics\nCreated: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d\n"
            "Version: " + std::regex_replace(std::string(cli::kVersion), std::regex("\\."), "\\.") +
            " \\(installer or portable\\)\nDetailed logging: off\nLanguage setting: system\n\n== PC ==\n");
        EXPECT_TRUE(std::regex_match(head, header)) << report.substr(0, 400);
        std::size_t at = 0;
        for (std::string_view section : {"\n== PC ==\n", "\n== Capture ==\n", "\n== Settings (", "\n== Log ("}) {
            const auto found = report.find(section, at);
            EXPECT_NE(found, std::string::npos) << section;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(report.find(home.string()), std::string::npos) << "the home folder is masked";
        EXPECT_NE(report.find("folder = \"~/shots\""), std::string::npos);
    }
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

// A profile as a user leaves it after some weeks: an item older than the one day the settings
// keep, a picture copied into the history folder by hand, a re-compression swap parked by a run
// that ended, and a download of an earlier run. A plain tray start clears each of them, and a
// capture of a window showing a sentence is found by one of its words.
TEST_F(ShellSurfaces, StartUpCleanUpsAndMaintenanceRun) {
    qm::testing::WindowManager wm;
    std::filesystem::create_directories(shots);
    const auto qmtool = qm::testing::bin_dir() / "qmtool";
    const auto old = history::test::write_image(shots / "old.png", 40, 30);
    history::test::set_age(old, std::chrono::hours(24 * 40));
    ASSERT_EQ(output_of(qmtool, {"history", shots.string(), "record", old.string()}, dir.path()), "1\n");
    history::test::write_image(shots / "copied.png", 40, 30);
    // A swap parked by a process that has ended.
    process::SpawnOptions gone;
    gone.program = "/bin/true";
    auto ended = process::spawn(gone);
    ASSERT_TRUE(ended.ok());
    ASSERT_EQ(ended->wait(60s), std::optional<int>(0));
    const auto parked = shots / ("x.png." + std::to_string(ended->pid()) + ".quillmark-old");
    history::test::write_image(parked, 20, 20);
    const auto download = home / ".cache" / "Quillmark-update";
    std::filesystem::create_directories(download);
    write_file(download / "Quillmark-0.1.6-x64-setup.exe", "an earlier run's download");
    const auto until = std::chrono::duration_cast<std::chrono::seconds>(
                           (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                           .count();
    write_file(data / "config.toml", "[general]\ndetailed_logging_until = " + std::to_string(until) +
                                         "\n\n[history]\nfolder = \"" + shots.string() + "\"\nkeep_days = 1\n");

    auto instance = start({"--tray"});
    wait_listening();
    auto listed = [&](const List& words) {
        List args{"history", shots.string(), "search"};
        args.insert(args.end(), words.begin(), words.end());
        return output_of(qmtool, args, dir.path());
    };
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string all = listed({});
            return !std::filesystem::exists(old) && all.find("old.png") == std::string::npos &&
                   all.find("copied.png") != std::string::npos;
        },
        60s))
        << listed({}) << log_text();
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(shots / "x.png") && !std::filesystem::exists(parked); }))
        << log_text();
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(download); })) << log_text();

    write_file(dir.path() / "sentence.py", qm::testing::GtkWindow::program("Sentence", 100, 100, 900, 200, R"(
css = Gtk.CssProvider()
css.load_from_data(b"window { background: white; }")
Gtk.StyleContext.add_provider_for_screen(w.get_screen(), css, 600)
label = Gtk.Label()
label.set_markup('<span font="32" foreground="black">Seven pelicans crossed the harbour</span>')
w.add(label)
)"));
    qm::testing::GtkWindow window(dir.path() / "sentence.py");
    EXPECT_EQ(run({"window"}).status, 0);
    std::string found;
    EXPECT_TRUE(wait_until(
        [&] {
            found = listed({"pelicans"});
            return found.find(".png") != std::string::npos;
        },
        60s))
        << listed({}) << log_text();
    EXPECT_EQ(found.find("copied.png"), std::string::npos) << found;

    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
    const std::string text = log_text();
    // The words the program once logged for a piece that was not there.
    EXPECT_EQ(text.find(std::string("not built") + " yet"), std::string::npos) << text;
    // Detailed logging names the machine on the line after its own.
    EXPECT_NE(text.find("; Quillmark " + std::string(cli::kVersion) + "\nOS: "), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
}  // namespace qm::startup
