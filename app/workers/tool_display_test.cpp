// `qmtool job` the way a script drives it: capture-save into a history folder read back with
// `qmtool history` and xclip, the scrolling capture of a `qmtool scroll-page` window under a
// window manager, compared with the page it shows, and the scrolling captures of terminals whose
// lines differ only in their numbers, inside the page or against its edges.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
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

// Where a terminal stands on screen: its client area, as the capture takes it.
struct Terminal {
    std::string wid;
    int x = 0, y = 0, w = 0, h = 0;
    std::string region() const {
        return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
    }
};

// Starts an xterm titled `title` in the fixed 6 x 13 font, `columns` x `rows` characters, that
// runs the shell script `script` and then waits at a "$ " prompt; the script's end renames the
// window to `title`-done.
std::unique_ptr<testing::Child> start_terminal(const std::string& title, int columns, int rows,
                                               const std::string& script) {
    return std::make_unique<testing::Child>(std::vector<std::string>{
        "xterm", "-T", title, "-fn", "fixed", "-geometry",
        std::to_string(columns) + "x" + std::to_string(rows) + "+40+30", "-e", "sh", "-c",
        script + "\nprintf '\\033]2;" + title + "-done\\007'; PS1='$ ' exec sh -i"});
}

// The terminal once its script has printed; none when it does not within 30 s.
std::optional<Terminal> terminal_done(const std::string& title) {
    const auto found = testing::find_window(title + "-done");
    if (!found) return std::nullopt;
    Terminal t;
    t.wid = *found;
    std::string info;
    testing::run_command({"xwininfo", "-id", t.wid}, &info);
    auto field = [&](std::string_view name) {
        const auto at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    t.x = field("Absolute upper-left X:"), t.y = field("Absolute upper-left Y:");
    t.w = field("Width:"), t.h = field("Height:");
    if (t.w <= 0 || t.h <= 0) return std::nullopt;
    return t;
}

// The pixels of the character cell at `column` of text line `line` (both from 0) of a terminal
// image: 6 x 13 pixels inside the terminal's 2-pixel border.
std::string cell(const Rgba& image, int column, int line) {
    std::string out;
    for (int y = 0; y < 13; ++y) {
        const uint8_t* row = image.row(uint32_t(2 + line * 13 + y)) + (2 + column * 6) * 4;
        out.append(reinterpret_cast<const char*>(row), 6 * 4);
    }
    return out;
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
        auto term = start_terminal(
            title, 80, rows,
            "i=1; while [ $i -le 300 ]; do printf 'line %03d of the long xterm listing tangerine\\n' $i; i=$((i+1)); done");
        const auto t = terminal_done(title);
        ASSERT_TRUE(t);
        ASSERT_EQ((t->h - 4) / 13, rows) << "a 13-row font within a 2-pixel border";
        const auto out_png = dir / ("listing" + std::to_string(rows) + ".png");
        const auto out = lines_of(run({"job", "scroll-capture", t->region(), "--out", out_png.string()}));
        ASSERT_FALSE(out.empty());
        const int height = t->h + (301 - rows) * 13;
        EXPECT_EQ(out.back(), "scroll-finished " + std::to_string(t->w) + "x" + std::to_string(height) +
                                  " cancelled=0 partial=0");
        auto image = image::load_file(out_png);
        ASSERT_TRUE(image.ok());
        ASSERT_EQ(int(image->height()), height);
        std::set<std::string> lines;
        for (int k = 0; k < 301; ++k) {
            const uint8_t* top = image->row(uint32_t(2 + k * 13));
            lines.insert(std::string(reinterpret_cast<const char*>(top), std::size_t(t->w) * 4 * 13));
        }
        EXPECT_EQ(lines.size(), 301u) << "a line stands twice";
        term->signal(SIGTERM);
        term->wait();
    }
}

// Listings whose numbers stand in the columns at either edge that the row comparisons leave out
// (a twentieth of the width at each side): `seq -w 1 300` at 36 and 50 rows, where nothing else
// is on the page, and numbers at the far right after the same words on every line. The numbers
// are read back from the stitched image cell by cell with the digits the terminal itself draws:
// they must run from 001 to 300 with none twice or left out, and the capture is complete. The
// same in a pager whose status line changes with every scroll (at 10 rows it is a tenth of the
// terminal): it stands once, under the last line. A page of nothing but one line repeated shows
// the same whatever the wheel does: it ends after one screen, complete.
TEST_F(JobTool, ScrollCaptureReadsNumbersAtATerminalsEdge) {
    testing::WindowManager wm;
    std::vector<std::string> digits;  // the cells of 0 to 9
    {
        auto term = start_terminal("qm-digits", 20, 3, "printf '0123456789\\n'");
        const auto t = terminal_done("qm-digits");
        ASSERT_TRUE(t);
        // xterm draws a moment after it took the text: the cells are read until all ten differ
        // from each other and from a blank cell.
        const auto shot = dir / "digits.png";
        for (int tries = 0; tries < 300 && digits.empty(); ++tries) {
            testing::run_command({"import", "-window", t->wid, shot.string()});
            auto image = image::load_file(shot);
            if (!image.ok() || int(image->height()) < 2 * 13 + 4) continue;
            std::set<std::string> seen{cell(*image, 15, 0)};
            for (int d = 0; d < 10; ++d) seen.insert(cell(*image, d, 0));
            if (seen.size() == 11)
                for (int d = 0; d < 10; ++d) digits.push_back(cell(*image, d, 0));
        }
        ASSERT_EQ(digits.size(), 10u) << "the terminal never showed its digits";
        term->signal(SIGTERM);
        term->wait();
    }
    // The number of text line `line` with its first digit at `column`; -1 where a cell is no digit.
    auto number = [&](const Rgba& image, int column, int line) {
        int n = 0;
        for (int c = column; c < column + 3; ++c) {
            const auto d = std::find(digits.begin(), digits.end(), cell(image, c, line));
            if (d == digits.end()) return -1;
            n = n * 10 + int(d - digits.begin());
        }
        return n;
    };
    struct Case {
        const char* name;
        int rows;
        std::string script;
        int column;  // where the numbers start
        // The listing is shown by a pager whose status line at the bottom tells the lines in
        // view: it changes with every scroll and stands once, at the end of the capture.
        bool pager = false;
    };
    const std::string words =
        "i=1; while [ $i -le 300 ]; do printf 'line %03d of the long xterm listing tangerine\\n' $i; i=$((i+1)); done";
    const Case cases[] = {
        {"seq -w, 36 rows", 36, "seq -w 1 300", 0},
        {"seq -w, 50 rows", 50, "seq -w 1 300", 0},
        {"numbers at the far right", 36,
         "i=1; while [ $i -le 300 ]; do printf '%-76s%03d\\n' 'same words on every line' $i; i=$((i+1)); done", 76},
        {"seq -w in less -M, 36 rows", 36, "seq -w 1 300 | LESS= less -M --mouse", 0, true},
        {"numbered lines in less -M, 10 rows", 10, words + " | LESS= less -M --mouse", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string title = "qm-edge-" + std::to_string(&c - cases);
        // A pager keeps the terminal until it ends: the window is renamed before it starts.
        auto term = c.pager ? start_terminal(title, 80, c.rows, "printf '\\033]2;" + title + "-done\\007'; " + c.script)
                            : start_terminal(title, 80, c.rows, c.script);
        const auto t = terminal_done(title);
        ASSERT_TRUE(t);
        if (c.pager) {
            // The pager draws a moment after the rename: its status line must be on screen first.
            const auto shot = dir / (title + "-start.png");
            bool shown = false;
            for (int tries = 0; tries < 300 && !shown; ++tries) {
                testing::run_command({"import", "-window", t->wid, shot.string()});
                auto image = image::load_file(shot);
                shown = image.ok() && int(image->height()) >= 4 + c.rows * 13 &&
                        cell(*image, 0, c.rows - 1) != cell(*image, 79, c.rows - 1);
            }
            ASSERT_TRUE(shown) << "the pager never showed its status line";
        }
        const auto out_png = dir / (title + ".png");
        const auto out = lines_of(run({"job", "scroll-capture", t->region(), "--out", out_png.string()}));
        ASSERT_FALSE(out.empty());
        const int height = 4 + 301 * 13;  // the 300 lines and the prompt or the status line
        EXPECT_EQ(out.back(), "scroll-finished " + std::to_string(t->w) + "x" + std::to_string(height) +
                                  " cancelled=0 partial=0");
        auto image = image::load_file(out_png);
        ASSERT_TRUE(image.ok());
        ASSERT_EQ(int(image->height()), height);
        std::vector<int> want, got;
        for (int k = 0; k < 300; ++k) {
            want.push_back(k + 1);
            got.push_back(number(*image, c.column, k));
        }
        EXPECT_EQ(got, want);
        term->signal(SIGTERM);
        term->wait();
    }

    auto term = start_terminal("qm-same", 80, 36, "yes 'the same line, over and over' | head -300");
    const auto t = terminal_done("qm-same");
    ASSERT_TRUE(t);
    const auto out = lines_of(run({"job", "scroll-capture", t->region(), "--out", (dir / "same.png").string()}));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "scroll-finished " + std::to_string(t->w) + "x" + std::to_string(t->h) +
                              " cancelled=0 partial=0");
    term->signal(SIGTERM);
    term->wait();
}

}  // namespace
}  // namespace qm::workers
