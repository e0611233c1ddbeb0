// `qmtool job` the way a script drives it: capture-save into a history folder read back with
// `qmtool history` and xclip, the scrolling capture of a `qmtool scroll-page` window under a
// window manager, compared with the page it shows, and the scrolling capture of a terminal whose
// lines differ only in their numbers.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string_view>

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::workers {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class JobTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(qmtool)) GTEST_SKIP() << "qmtool is not built";
        fs::create_directories(dir / "home");
    }
    std::string run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{qmtool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        testing::run_command(argv, &out);
        return out;
    }
    const fs::path qmtool = testing::bin_dir() / "qmtool";
    testing::TempDir dir;
    testing::ScopedEnv home{"HOME", (dir / "home").string()};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "home" / "config").string()};
    testing::ScopedEnv no_appdata{"APPDATA", std::nullopt};
    testing::Xvfb xvfb{1024, 768};
};

TEST_F(JobTool, CaptureSaveWritesIndexesAndServesTheClipboard) {
    Rgba img = Rgba::new_(90, 60);
    for (auto& b : img.data()) b = 180;
    ASSERT_TRUE(image::save_file(img, dir / "in.png", ImageFormat::Png, 0).ok());
    testing::Child job({qmtool.string(), "job", "capture-save", (dir / "hist").string(), (dir / "in.png").string()});
    const auto saved = job.read_line().value_or("");
    ASSERT_EQ(saved.rfind("capture-saved item=1 path=" + (dir / "hist").string() + "/Quillmark_", 0), 0u) << saved;
    EXPECT_NE(saved.find(" save_as=- copied=1 edited=0"), std::string::npos) << saved;
    EXPECT_EQ(job.read_line(), "history-changed");
    EXPECT_EQ(job.read_line(), "maintenance ocr");
    // The job still serves the clipboard it filled.
    std::string targets;
    testing::run_command({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, &targets);
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    testing::run_command({"xclip", "-selection", "clipboard", "-i", "/dev/null"});  // take it over
    EXPECT_EQ(job.wait(), 0);
    const std::string listed = run({"history", (dir / "hist").string(), "search"});
    EXPECT_NE(listed.find("Quillmark_"), std::string::npos) << listed;
}

TEST_F(JobTool, SaveAsIsAnsweredInTheDesktopsDialog) {
    testing::WindowManager wm;
    Rgba img = Rgba::new_(40, 30);
    for (auto& b : img.data()) b = 90;
    ASSERT_TRUE(image::save_file(img, dir / "in.png", ImageFormat::Png, 0).ok());
    const std::vector<std::string> args = {qmtool.string(), "job", "capture-save", (dir / "hist").string(),
                                           (dir / "in.png").string(), "--action", "save-as"};
    {
        testing::Child job(args);
        testing::answer_dialog("Save Capture As", {"ctrl+a", "type:" + (dir / "chosen").string(), "Return"});
        const auto saved = job.read_line().value_or("");
        EXPECT_NE(saved.find(" save_as=" + (dir / "chosen.png").string() + " "), std::string::npos) << saved;
        EXPECT_TRUE(fs::exists(dir / "chosen.png"));
    }
    testing::Child job(args);
    testing::answer_dialog("Save Capture As", {"Escape"});
    // Notices would come before the report; the cancel sends none.
    const auto first = job.read_line().value_or("");
    EXPECT_EQ(first.rfind("capture-saved ", 0), 0u) << "a cancel is silent: " << first;
    EXPECT_NE(first.find(" save_as=- "), std::string::npos) << first;
}

TEST_F(JobTool, ScrollCaptureStitchesTheWholePageAndObeysStopAndCancel) {
    testing::WindowManager wm;
    testing::Child page({qmtool.string(), "scroll-page", "600", "400", "5000", "53", "--dump",
                         (dir / "page.png").string()});
    const std::string ready = page.read_line().value_or("");
    unsigned long long wid = 0;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(ready.c_str(), "ready %llu %d %d", &wid, &x, &y), 3) << ready;
    const std::string region = std::to_string(x) + "," + std::to_string(y) + ",600,400";

    const auto out = lines_of(run({"job", "scroll-capture", region, "--out", (dir / "out.png").string()}));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "scroll-finished 600x5000 cancelled=0 partial=0");
    std::string diff;
    testing::run_command({"sh", "-c",
                          "compare -metric AE '" + (dir / "out.png").string() + "' '" + (dir / "page.png").string() +
                              "' null: 2>&1"},
                         &diff);
    EXPECT_EQ(diff, "0");

    // Stop (SIGINT) keeps what is stitched; cancel (SIGTERM) keeps nothing.
    const std::pair<int, std::string> signals[] = {{SIGINT, "cancelled=0 partial=0"},
                                                  {SIGTERM, "scroll-finished error cancelled cancelled=1 partial=0"}};
    for (const auto& [sig, ending] : signals) {
        testing::Child job({qmtool.string(), "job", "scroll-capture", region, "--out", (dir / "part.png").string()});
        std::optional<std::string> line;
        while ((line = job.read_line()) && line->rfind("ScrollProgress frames=3", 0) != 0) {
        }
        ASSERT_TRUE(line) << "no progress";
        job.signal(sig);
        std::string last;
        while ((line = job.read_line())) last = *line;
        EXPECT_EQ(job.wait(), 0);
        EXPECT_NE(last.find(ending), std::string::npos) << last;
        if (sig == SIGINT) {
            EXPECT_EQ(last.rfind("scroll-finished 600x", 0), 0u) << last;
        }
    }
}

// A terminal's listing of 300 lines that differ only in their numbers ("line 017 of ..."),
// at 36 and 50 rows: a scroll of ten or twenty lines puts lines whose numbers differ in one
// digit where others were, which the tolerant row rule alone takes for the same lines. The
// capture must hold every line once: exactly 301 text lines (the listing and the prompt) of the
// terminal's 13 rows each, no two alike.
TEST_F(JobTool, ScrollCaptureOfATerminalListingHoldsEveryLineOnce) {
    testing::WindowManager wm;
    for (int rows : {36, 50}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const std::string title = "qm-listing-" + std::to_string(rows);
        // The fixed 6 x 13 font; the shell renames the window once the listing is printed.
        testing::Child term({"xterm", "-T", title, "-fn", "fixed", "-geometry", "80x" + std::to_string(rows) + "+40+30",
                             "-e", "sh", "-c",
                             "i=1; while [ $i -le 300 ]; do printf 'line %03d of the long xterm listing tangerine\\n' $i; "
                             "i=$((i+1)); done; printf '\\033]2;" + title + "-done\\007'; PS1='$ ' exec sh -i"});
        std::string found;
        ASSERT_EQ(testing::run_command({"timeout", "30", "xdotool", "search", "--sync", "--name", title + "-done"}, &found),
                  0);
        const std::string wid = found.substr(0, found.find('\n'));
        std::string info;
        testing::run_command({"xwininfo", "-id", wid}, &info);
        auto field = [&](std::string_view name) {
            const auto at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
        const int w = field("Width:"), h = field("Height:");
        ASSERT_GT(w, 0) << info;
        ASSERT_EQ((h - 4) / 13, rows) << "a 13-row font within a 2-pixel border";
        const std::string region = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                                   std::to_string(h);
        const auto out_png = dir / ("listing" + std::to_string(rows) + ".png");
        const auto out = lines_of(run({"job", "scroll-capture", region, "--out", out_png.string()}));
        ASSERT_FALSE(out.empty());
        const int height = h + (301 - rows) * 13;
        EXPECT_EQ(out.back(), "scroll-finished " + std::to_string(w) + "x" + std::to_string(height) +
                                  " cancelled=0 partial=0");
        auto image = image::load_file(out_png);
        ASSERT_TRUE(image.ok());
        ASSERT_EQ(int(image->height()), height);
        std::set<std::string> lines;
        for (int k = 0; k < 301; ++k) {
            const uint8_t* top = image->row(uint32_t(2 + k * 13));
            lines.insert(std::string(reinterpret_cast<const char*>(top), std::size_t(w) * 4 * 13));
        }
        EXPECT_EQ(lines.size(), 301u) << "a line stands twice";
        term.signal(SIGTERM);
        term.wait();
    }
}

}  // namespace
}  // namespace qm::workers
