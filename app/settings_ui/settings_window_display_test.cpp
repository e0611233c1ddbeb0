// qmtool settings-window on a private X server with openbox, driven by xdotool and read back
// through screenshots and config.toml: the sidebar's accent bar, an idle window leaving a file
// with a NaN untouched, the first switch writing its setting, and Escape twice closing the window
// from a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/capture/screen.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::settings_ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using qm::testing::wait_for;

std::optional<std::pair<int, int>> window_origin() { return testing::window_origin("Quillmark Settings"); }

// A click well apart in time from the previous one, after the window has seen the pointer.
void click(int x, int y) {
    std::this_thread::sleep_for(500ms);
    testing::run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
    testing::run_command({"xdotool", "click", "1"});
}

bool pixel_is(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    auto shot = capture::grab_gdi(PxRect{x, y, 1, 1});
    if (!shot) return false;
    const uint8_t* px = shot->row(0);
    return px[0] == r && px[1] == g && px[2] == b;
}

// The screen region's pixels, to tell two pages apart.
std::vector<uint8_t> pixels(int x, int y, int w, int h) {
    auto shot = capture::grab_gdi(PxRect{x, y, w, h});
    if (!shot) return {};
    return shot->data();
}

// An X server (1280x900 unless told) with openbox and the desktop's DPI (Xft.dpi) set before
// openbox starts; this process's screen connections close before it goes.
struct Screen {
    std::optional<testing::Xvfb> xvfb;
    std::thread wm;

    explicit Screen(int width = 1280, int height = 900, int dpi = 96) : xvfb(std::in_place, width, height) {
        if (dpi != 96) testing::run_command({"sh", "-c", "echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge"});
        wm = std::thread([] { testing::run_command({"openbox", "--sm-disable"}); });
        std::this_thread::sleep_for(200ms);
    }
    ~Screen() {
        capture::release_connections();
        xvfb.reset();
        wm.join();
    }
};

// qmtool settings-window over a private data folder on the session's X server, placed and focused.
struct ToolWindow {
    explicit ToolWindow(const fs::path& dir, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "qmtool";
        o.args = {"settings-window", "--config", dir.string(), "--theme", "dark"};
        o.env = std::move(env);
        o.env.emplace_back("MESA_SHADER_CACHE_DISABLE", "true");
        o.stdout_path = dir / "out.txt";
        o.stderr_path = dir / "err.txt";
        auto spawned = process::spawn(o);
        if (!spawned) return;
        child.emplace(std::move(spawned).value());
        if (!wait_for([&] { return window_origin().has_value(); })) return;
        std::this_thread::sleep_for(1500ms);
        std::string ids;
        ids = testing::xdotool_search({"--onlyvisible", "--name", "Quillmark Settings"});
        testing::run_command({"xdotool", "windowactivate", "--sync", ids.substr(0, ids.find('\n'))});
        std::this_thread::sleep_for(300ms);
        at = window_origin();
    }
    // The window with a private home, whose file dialog answers `answer`.
    static ToolWindow answering(const fs::path& dir, const fs::path& answer) {
        const fs::path stub = dir / "file-dialog";
        { std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' '" << answer.string() << "'\n"; }
        fs::permissions(stub, fs::perms::owner_all);
        return ToolWindow(dir, {{"QUILLMARK_FILE_DIALOG", stub.string()},
                                {"HOME", dir.string()},
                                {"XDG_CONFIG_HOME", (dir / "xdg").string()}});
    }
    std::optional<process::Child> child;
    std::optional<std::pair<int, int>> at;
};

TEST(SettingsWindowTool, SidebarSwitchSearchAndEscape) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Screen screen;
    qm::testing::TempDir dir;
    const fs::path config = dir / "config.toml";
    { std::ofstream(config) << "[editor]\nblur_radius = nan\n"; }
    // The loader may have rewritten the file once (repairs, layout) before the window settled;
    // an idle window never does.
    ToolWindow tool(dir.path());
    ASSERT_TRUE(tool.child.has_value());
    ASSERT_TRUE(tool.at.has_value());
    const std::string idle = qm::testing::read_file(config);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(qm::testing::read_file(config), idle);
    EXPECT_EQ(qm::testing::read_file(dir / "out.txt").find("saved"), std::string::npos);
    const auto [x, y] = *tool.at;

    // Sidebar entries are 38 points apart from y = 60; the accent bar sits 10 right of their left
    // edge (x = 22 ... 25).
    const int general_y = y + 60 + 18, privacy_y = y + 60 + 6 * 38 + 18;
    click(x + 60, privacy_y);
    EXPECT_TRUE(wait_for([&] { return pixel_is(x + 23, privacy_y, 0x7f, 0xd3, 0x6a); }));
    EXPECT_FALSE(pixel_is(x + 23, general_y, 0x7f, 0xd3, 0x6a));
    click(x + 60, general_y);
    EXPECT_TRUE(wait_for([&] { return pixel_is(x + 23, general_y, 0x7f, 0xd3, 0x6a); }));

    // The General page's first switch.
    click(x + 960, y + 96);
    EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(config).find("start_with_windows = true") != std::string::npos; }))
        << qm::testing::read_file(config);
    EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(dir / "out.txt").find("saved\n") != std::string::npos; }));

    // Ctrl+F, a word nothing matches, then Escape clears the search and a second one closes.
    // Each step waits for what the window shows, however slowly a loaded machine draws it.
    testing::run_command({"xdotool", "key", "ctrl+f"});
    testing::run_command({"xdotool", "type", "zzzz"});
    // No entry is selected while searching.
    EXPECT_TRUE(wait_for([&] { return !pixel_is(x + 23, general_y, 0x7f, 0xd3, 0x6a); }));
    testing::run_command({"xdotool", "key", "Escape"});
    EXPECT_TRUE(wait_for([&] { return pixel_is(x + 23, general_y, 0x7f, 0xd3, 0x6a); })) << "the search was not cleared";
    EXPECT_TRUE(window_origin().has_value());
    testing::run_command({"xdotool", "key", "Escape"});
    const auto code = tool.child->wait(60000ms);
    EXPECT_TRUE(code.has_value());
}

// The window's size on the server, in pixels.
std::optional<std::pair<int, int>> window_size(const std::string& title) {
    std::string out;
    testing::run_command({"xwininfo", "-name", title}, &out);
    const auto w = out.find("Width: "), h = out.find("Height: ");
    if (w == std::string::npos || h == std::string::npos) return std::nullopt;
    return std::pair{std::atoi(out.c_str() + w + 7), std::atoi(out.c_str() + h + 8)};
}

// On a desktop at Xft.dpi 192 the window of 1040 x 760 points is twice that in pixels, and
// clicks at twice the point positions reach the sidebar and the first switch.
TEST(SettingsWindowTool, FollowsTheDesktopScale) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Screen screen(2400, 1700, 192);
    qm::testing::TempDir dir;
    const fs::path config = dir / "config.toml";
    { std::ofstream(config) << "[general]\nstart_with_windows = false\n"; }
    ToolWindow tool(dir.path());
    ASSERT_TRUE(tool.child.has_value());
    ASSERT_TRUE(tool.at.has_value());
    const auto [x, y] = *tool.at;
    EXPECT_EQ(window_size("Quillmark Settings"), (std::pair{2080, 1520}));
    if (const char* keep = std::getenv("QM_KEEP_SHOTS")) {
        if (auto shot = capture::grab_gdi(PxRect{x, y, 2080, 1520}))
            (void)image::save_file(*shot, fs::path(keep) / "settings-192.png", ImageFormat::Png, 100);
    }

    const int general_y = y + 2 * (60 + 18), privacy_y = y + 2 * (60 + 6 * 38 + 18);
    click(x + 2 * 60, privacy_y);
    EXPECT_TRUE(wait_for([&] { return pixel_is(x + 2 * 23, privacy_y, 0x7f, 0xd3, 0x6a); }));
    EXPECT_FALSE(pixel_is(x + 2 * 23, general_y, 0x7f, 0xd3, 0x6a));
    click(x + 2 * 60, general_y);
    EXPECT_TRUE(wait_for([&] { return pixel_is(x + 2 * 23, general_y, 0x7f, 0xd3, 0x6a); }));
    click(x + 2 * 960, y + 2 * 96);
    EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(config).find("start_with_windows = true") != std::string::npos; }))
        << qm::testing::read_file(config);

    tool.child->signal(process::Child::Signal::Terminate);
    tool.child->wait(5000ms);
}

TEST(SettingsWindowTool, EveryPageTheFolderDialogAndDetailedLogging) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Screen screen;
    qm::testing::TempDir dir;
    const fs::path config = dir / "config.toml";
    { std::ofstream(config) << "[general]\nstart_with_windows = false\n"; }
    // The dialog stub answers with a folder of its own; the default history folder lies in the
    // private home.
    const fs::path chosen = dir / "chosen folder";
    fs::create_directories(chosen);
    ToolWindow tool = ToolWindow::answering(dir.path(), chosen);
    ASSERT_TRUE(tool.child.has_value());
    ASSERT_TRUE(tool.at.has_value());
    const auto [x, y] = *tool.at;

    // Each sidebar entry selects itself (the accent bar moves to it) and shows another page.
    std::vector<uint8_t> title = pixels(x + 248, y + 26, 300, 36);
    for (int i = 1; i < 9; ++i) {
        const int row_y = y + 60 + 38 * i + 18;
        click(x + 60, row_y);
        EXPECT_TRUE(wait_for([&] { return pixel_is(x + 23, row_y, 0x7f, 0xd3, 0x6a); })) << "entry " << i;
        EXPECT_FALSE(pixel_is(x + 23, row_y - 38, 0x7f, 0xd3, 0x6a)) << "entry " << i;
        std::vector<uint8_t> now = pixels(x + 248, y + 26, 300, 36);
        EXPECT_NE(now, title) << "entry " << i;
        title = std::move(now);
    }

    // About (shown now): the detailed-logging switch stores a time a day ahead.
    const auto unix_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = unix_now();
    click(x + 960, y + 630);
    std::string text;
    ASSERT_TRUE(wait_for([&] {
        text = qm::testing::read_file(config);
        return text.find("detailed_logging_until") != std::string::npos;
    })) << text << qm::testing::read_file(dir / "out.txt") << qm::testing::read_file(dir / "err.txt");
    const auto at = text.find("detailed_logging_until = ");
    ASSERT_NE(at, std::string::npos) << text;
    const int64_t until = std::stoll(text.substr(at + 25));
    EXPECT_GE(until, before + 86400);
    EXPECT_LE(until, unix_now() + 86400);

    // History: Change runs the folder dialog and stores the folder it answers.
    click(x + 60, y + 60 + 38 * 5 + 18);
    std::this_thread::sleep_for(500ms);
    click(x + 892, y + 96);
    EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(config).find(chosen.filename().string()) != std::string::npos; }))
        << qm::testing::read_file(config) << qm::testing::read_file(dir / "err.txt");

    tool.child->signal(process::Child::Signal::Terminate);
    tool.child->wait(5000ms);
}

// The History page's totals are those of the folder in use: a library of three captures reads
// "3 items", and once Change has picked an empty folder the line reads "0 items" at once (with
// no input the old line stayed, since the totals were read again only 5 s after the last read).
TEST(SettingsWindowTool, TheHistoryTotalsFollowTheFolderInUse) {
    if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    Screen screen;
    qm::testing::TempDir dir;
    const fs::path lib = dir / "lib", chosen = dir / "empty";
    fs::create_directories(lib);
    fs::create_directories(chosen);
    {
        auto store = history::HistoryStore::open(lib);
        ASSERT_TRUE(store);
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            qm::testing::write_file(lib / name, std::string(2048, 'x'));
            ASSERT_TRUE((*store)->record_saved({lib / name, "app", "title", "region", 10, 10, {}}));
        }
    }
    { std::ofstream(dir / "config.toml") << "[history]\nfolder = \"" << lib.string() << "\"\n"; }
    ToolWindow tool = ToolWindow::answering(dir.path(), chosen);
    ASSERT_TRUE(tool.child.has_value());
    ASSERT_TRUE(tool.at.has_value());
    const auto [x, y] = *tool.at;
    // The totals line under the page's cards, read by the tesseract program as dark text on
    // white, stretched to full contrast, four times its size ("items" may read "item").
    std::string text;
    const auto page_reads = [&](const std::string& words) {
        auto shot = capture::grab_gdi(PxRect{x + 240, y + 388, 320, 26});
        if (!shot) return false;
        int lo = 255, hi = 0;
        for (uint32_t py = 0; py < shot->height(); ++py)
            for (uint32_t px = 0; px < shot->width(); ++px) {
                const auto c = shot->pixel(px, py);
                lo = std::min<int>(lo, std::max({c[0], c[1], c[2]}));
                hi = std::max<int>(hi, std::max({c[0], c[1], c[2]}));
            }
        Rgba big = Rgba::new_(320 * 4, 26 * 4);
        for (uint32_t py = 0; py < big.height(); ++py)
            for (uint32_t px = 0; px < big.width(); ++px) {
                const auto c = shot->pixel(px / 4, py / 4);
                const int m = std::max({c[0], c[1], c[2]});
                const uint8_t v = uint8_t(255 - (hi > lo ? (m - lo) * 255 / (hi - lo) : 0));
                big.set_pixel(px, py, {v, v, v, 255});
            }
        if (!image::save_file(big, dir / "totals.png", ImageFormat::Png, 90)) return false;
        text.clear();
        // Only the letters the line can hold: the interface's face reads "3" as "J" otherwise.
        testing::run_command({"tesseract", (dir / "totals.png").string(), "-", "--psm", "7", "-c",
                              "tessedit_char_whitelist=0123456789 itemsudKMGB.,"},
                             &text);
        return text.find(words) != std::string::npos;
    };
    click(x + 60, y + 60 + 38 * 5 + 18);
    EXPECT_TRUE(wait_for([&] { return page_reads("3 item"); }, 20s)) << text;
    click(x + 810, y + 96);  // Change, left of Open and Use Default
    EXPECT_TRUE(wait_for([&] { return qm::testing::read_file(dir / "config.toml").find(chosen.string()) != std::string::npos; }))
        << qm::testing::read_file(dir / "err.txt");
    EXPECT_TRUE(wait_for([&] { return page_reads("0 item"); }, 20s)) << text;
    tool.child->signal(process::Child::Signal::Terminate);
    tool.child->wait(5000ms);
}

}  // namespace
}  // namespace qm::settings_ui
