// The History window as a user meets it: `qmtool history-window` over a generated library on a
// private X server with a window manager, driven by xdotool, read back from the commands it
// prints, the Trash and the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/capture/screen.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::history_ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Rgba solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Rgba img = Rgba::new_(w, h);
    for (std::size_t i = 0; i < img.data().size(); i += 4) {
        img.data()[i] = r;
        img.data()[i + 1] = g;
        img.data()[i + 2] = b;
        img.data()[i + 3] = 255;
    }
    return img;
}

// Seven items, oldest first: an MP4, a GIF, then five images with recognised text.
void make_library(const fs::path& dir) {
    ASSERT_EQ(testing::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=duration=1:size=320x240:rate=10", "-pix_fmt", "yuv420p",
                                    (dir / "clip.mp4").string()}),
              0);
    ASSERT_EQ(testing::run_command({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc2=duration=1:size=200x150:rate=5", (dir / "loop.gif").string()}),
              0);
    struct Shot {
        const char* app;
        const char* title;
        const char* text;
        uint8_t r, g, b;
    } shots[] = {{"chrome.exe", "Dashboard", "Quarterly report revenue", 59, 110, 165},
                 {"code.exe", "main.cpp", "Total due Invoice 2024-03", 165, 59, 59},
                 {"notepad", "list.txt", "Shopping list milk eggs", 59, 165, 92},
                 {"outlook", "Inbox", "Invoice reminder due Friday", 165, 143, 59},
                 {"", "Meeting", "Meeting notes agenda", 107, 59, 165}};
    std::vector<std::pair<fs::path, const Shot*>> files = {{dir / "clip.mp4", nullptr}, {dir / "loop.gif", nullptr}};
    for (std::size_t i = 0; i < 5; ++i) {
        const fs::path p = dir / fmt::format("shot{}.png", i + 1);
        ASSERT_TRUE(image::save_file(solid(800, 500, shots[i].r, shots[i].g, shots[i].b), p, ImageFormat::Png, 90).ok());
        files.emplace_back(p, &shots[i]);
    }
    auto store = history::HistoryStore::open(dir);
    ASSERT_TRUE(store.ok());
    const auto base = fs::file_time_type::clock::now() - 1h;
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::last_write_time(files[i].first, base + std::chrono::minutes(i));
        history::NewHistoryItem n;
        n.path = files[i].first;
        n.mode = files[i].second ? "region" : "recording";
        if (files[i].second) {
            n.app = files[i].second->app;
            n.window_title = files[i].second->title;
        }
        auto id = (*store)->record_saved(n);
        ASSERT_TRUE(id.ok());
        ASSERT_EQ(*id, int64_t(i + 1));
        if (files[i].second) { ASSERT_TRUE((*store)->set_ocr_text(*id, files[i].second->text).ok()); }
    }
}

std::optional<std::pair<int, int>> window_origin() {
    std::string ids;
    ids = testing::xdotool_search({"--onlyvisible", "--name", "^Quillmark History$"});
    if (ids.empty()) return std::nullopt;
    std::string info;
    testing::run_command({"xwininfo", "-id", ids.substr(0, ids.find('\n'))}, &info);
    int x = -1, y = -1;
    if (auto p = info.find("Absolute upper-left X:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left X: %d", &x);
    if (auto p = info.find("Absolute upper-left Y:"); p != std::string::npos) std::sscanf(info.c_str() + p, "Absolute upper-left Y: %d", &y);
    if (x < 0 || y < 0) return std::nullopt;
    return std::pair{x, y};
}

class Session {
public:
    explicit Session(testing::Child& c) : child_(c) {}
    // Reads until `want`; the lines passed on the way may only be loads.
    ::testing::AssertionResult expect(const std::string& want, std::chrono::milliseconds wait = 20s) {
        for (;;) {
            auto line = child_.read_line(wait);
            if (!line) return ::testing::AssertionFailure() << "no line \"" << want << "\"; had: " << log_;
            log_ += *line + "\n";
            if (*line == want) return ::testing::AssertionSuccess();
            if (line->rfind("load ", 0) != 0) return ::testing::AssertionFailure() << "\"" << *line << "\" before \"" << want << "\"";
        }
    }
    const std::string& log() const { return log_; }

private:
    testing::Child& child_;
    std::string log_;
};

void keys(std::initializer_list<const char*> ks) {
    for (const char* k : ks) {
        testing::xdotool({"key", k});
        std::this_thread::sleep_for(150ms);
    }
}

TEST(HistoryWindowDisplay, KeysSearchDeleteAndClose) {
    const fs::path qmtool = qm::testing::bin_dir() / "qmtool";
    if (!fs::exists(qmtool)) GTEST_SKIP() << "qmtool is not built";
    qm::testing::TempDir lib, data;
    make_library(lib.path());
    for (const bool dark : {true, false}) {
        testing::Xvfb xvfb(1600, 1000);
        testing::WindowManager wm;
        std::vector<std::string> argv = {"env", "XDG_DATA_HOME=" + data.path().string(), "MESA_SHADER_CACHE_DISABLE=true",
                                         qmtool.string(), "history-window", lib.path().string()};
        if (!dark) argv.push_back("--light");
        testing::Child child(argv);
        Session s(child);
        ASSERT_TRUE(s.expect(dark ? "load 7" : "load 6"));
        // The window manager may still move the window after it is mapped: wait until it stays.
        std::optional<std::pair<int, int>> at, before;
        ASSERT_TRUE(qm::testing::wait_for([&] {
            before = at;
            std::this_thread::sleep_for(200ms);
            at = window_origin();
            return at.has_value() && at == before;
        }));
        // The window fill beside the sidebar entries.
        auto shot = capture::grab_gdi(PxRect{at->first + 4, at->second + 400, 4, 4});
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->row(1)[0], dark ? 0x20 : 0xF3);
        if (!dark) {
            // The light pass only checks the look and that Escape closes an idle window.
            keys({"Escape"});
            EXPECT_EQ(child.wait(), 0);
            capture::release_connections();
            continue;
        }
        // With an item selected, Tab from nothing to the retention box (after the three fixed
        // entries) and Enter: the box acts, the selected item is not opened too.
        keys({"Home", "Tab", "Tab", "Tab", "Tab", "Return"});
        EXPECT_TRUE(s.expect("OpenSettingsAt History"));
        keys({"ctrl+comma"});
        EXPECT_TRUE(s.expect("OpenSettings")) << "one Enter acted once";
        // Escape drops the focus and keeps the window; then the keys move the selection and
        // Enter is the item's.
        keys({"Escape", "Home", "Return"});
        EXPECT_TRUE(s.expect("EditItem 7"));
        keys({"End", "Return"});
        EXPECT_TRUE(s.expect("OpenItem 1"));
        keys({"ctrl+f"});
        testing::xdotool({"type", "--delay", "10", "invoice"});
        EXPECT_TRUE(s.expect("load 2"));
        keys({"Escape"});
        EXPECT_TRUE(s.expect("load 7"));
        EXPECT_EQ(s.log().find("load 2\n"), s.log().rfind("load 2\n")) << "one search: " << s.log();
        // A click on the first tile, Delete, Enter. The confirmation stands centred over a
        // backdrop of black at alpha 100 that dims the whole window at once: the window fill 0x20
        // beside the sidebar entries becomes 0x13. On a loaded machine the two frames that open
        // it can take seconds to come, so the wait is as patient as the waits for lines.
        at = window_origin();
        ASSERT_TRUE(at);
        testing::xdotool({"mousemove", std::to_string(at->first + 362), std::to_string(at->second + 250)});
        std::this_thread::sleep_for(200ms);
        testing::xdotool({"click", "1"});
        std::this_thread::sleep_for(400ms);
        keys({"Delete"});
        auto pixel = [&](int x, int y) -> std::optional<Rgba::Pixel> {
            auto g = capture::grab_gdi(PxRect{at->first + x, at->second + y, 1, 1});
            if (!g) return std::nullopt;
            return g->pixel(0, 0);
        };
        const bool dimmed = qm::testing::wait_for(
            [&] {
                const auto p = pixel(4, 400);
                return p && std::abs(int((*p)[0]) - 0x13) <= 1;
            },
            20s);
        std::optional<Rgba::Pixel> left, right;
        if (dimmed) {
            // The prompt's frame is 408 wide about the middle of the 1280 x 820 window: its
            // padding near both sides shows one colour.
            left = pixel(640 - 195, 410);
            right = pixel(640 + 195, 410);
        }
        keys({"Return"});
        const bool deleted = s.expect("DeleteItem 7");
        EXPECT_TRUE(deleted) << s.log();
        EXPECT_TRUE(dimmed) << "no backdrop over the window";
        ASSERT_TRUE(left && right);
        EXPECT_EQ(left, right) << "the prompt is centred";
        EXPECT_NE((*left)[0], 0x13) << "the prompt's frame, not the backdrop";
        EXPECT_TRUE(qm::testing::wait_for([&] { return fs::exists(data.path() / "Trash" / "files" / "shot5.png"); }));
        EXPECT_FALSE(fs::exists(lib.path() / "shot5.png"));
        EXPECT_TRUE(s.expect("load 6"));
        keys({"ctrl+comma"});
        EXPECT_TRUE(s.expect("OpenSettings"));
        keys({"Escape", "Escape"});
        EXPECT_EQ(child.wait(), 0) << s.log();
        capture::release_connections();
    }
}

// With a sidebar row or another control focused by Tab, the window's keys are that control's: an
// Escape only drops the focus and the window stays, and Delete, Ctrl+C and the movement keys leave
// the selected item alone. Each step ends with Ctrl+, whose OpenSettings must be the next line:
// an open delete confirmation would swallow it, a closed window would print nothing.
TEST(HistoryWindowDisplay, KeysOnAFocusedControlAreTheControls) {
    const fs::path qmtool = qm::testing::bin_dir() / "qmtool";
    if (!fs::exists(qmtool)) GTEST_SKIP() << "qmtool is not built";
    qm::testing::TempDir lib, data;
    make_library(lib.path());
    testing::Xvfb xvfb(1600, 1000);
    testing::WindowManager wm;
    testing::Child child({"env", "XDG_DATA_HOME=" + data.path().string(), "MESA_SHADER_CACHE_DISABLE=true",
                          qmtool.string(), "history-window", lib.path().string()});
    Session s(child);
    ASSERT_TRUE(s.expect("load 7"));
    ASSERT_TRUE(qm::testing::wait_for([] { return window_origin().has_value(); }));
    struct Step {
        const char* what;
        std::initializer_list<const char*> keys;
    } steps[] = {
        {"Escape on the first sidebar row keeps the window", {"Tab", "Escape"}},
        {"Delete on it opens no confirmation", {"Home", "Tab", "Delete"}},
        {"Ctrl+C on it copies nothing", {"Escape", "Tab", "ctrl+c"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        keys(step.keys);
        keys({"ctrl+comma"});
        ASSERT_TRUE(s.expect("OpenSettings")) << s.log();
    }
    // The movement keys move the focus, not the selection: once Escape has dropped the focus,
    // Enter opens the newest item, still the selected one.
    keys({"Escape", "Tab", "Right", "Down", "End", "Home", "Escape", "Return"});
    EXPECT_TRUE(s.expect("EditItem 7")) << s.log();
    keys({"Escape", "Escape"});
    EXPECT_EQ(child.wait(), 0) << s.log();
    capture::release_connections();
}

}  // namespace
}  // namespace qm::history_ui
