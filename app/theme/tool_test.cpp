// `qmtool theme`, `icon-path`, `format` and `widgets-demo --tree` give what the libraries give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/testing/testing.hpp"

namespace qm::theme {
namespace {

namespace fs = std::filesystem;

// The exit status and standard output of one qmtool run; its error output is discarded.
struct Ran {
    int status;
    std::string out;
};

// GoogleTest builds a new fixture for each test, so every test has its own temporary directory.
// The runs within one test overwrite the same two files there, which works because `run` reads
// both before it returns.
class ThemeTool : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a build without the tool
        // reports skipped tests and not failures.
        if (!fs::exists(qm::testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
    }
    // `args` goes into the shell line unchanged, so callers quote what the shell would interpret:
    // an unquoted #0078d4 would start a comment.
    Ran run(const std::string& args) {
        const fs::path out = dir.path() / "stdout.txt", status = dir.path() / "status.txt";
        const std::string line = "'" + (qm::testing::bin_dir() / "qmtool").string() + "' " + args + " >'" +
                                 out.string() + "' 2>/dev/null; echo $? >'" + status.string() + "'";
        // The last command of the line is `echo`, so this checks only that the shell ran. The
        // tool's own status, which may rightly be 2, comes from the status file; `stoi` stops at
        // the newline after the number.
        EXPECT_EQ(std::system(line.c_str()), 0);
        return {std::stoi(qm::testing::read_file(status)), qm::testing::read_file(out)};
    }
    // The value of KEY in `KEY VALUE` lines.
    static std::string value(const std::string& out, const std::string& key) {
        // Words are read in pairs, so this fits only output with exactly one word per value: a
        // value containing a blank would shift all later pairs. The first match wins, and a
        // missing key gives an empty string, which then fails the comparison.
        std::istringstream in(out);
        std::string k, v;
        while (in >> k >> v)
            if (k == key) return v;
        return "";
    }
    qm::testing::TempDir dir;
};

TEST_F(ThemeTool, ThemeValues) {
    const Ran dark = run("theme show dark --accent '#0078d4'");
    ASSERT_EQ(dark.status, 0);
    EXPECT_EQ(value(dark.out, "dark"), "true");
    EXPECT_EQ(value(dark.out, "accent"), "#0078d4ff");
    EXPECT_EQ(value(dark.out, "hovered"), "#454545ff");
    EXPECT_EQ(value(dark.out, "link"), "#59a7e3ff");
    EXPECT_EQ(value(dark.out, "divider"), "#14141414");
    // The scale asked for is 3 but 2.25 is reported, and the sizes follow the reported one: 14 *
    // 2.25 = 31.5 for the title.
    const Ran big = run("theme show light --scale 3");
    EXPECT_EQ(value(big.out, "text_scale"), "2.25");
    EXPECT_EQ(value(big.out, "title"), "31.5");
    EXPECT_EQ(value(big.out, "monospace"), "28.125");
    EXPECT_EQ(value(big.out, "open"), "#e4e4e4ff");
    // The high-contrast scheme outranks the look named on the command line: `light` is asked for
    // and `dark` comes back true.
    const Ran hc = run("theme show light --contrast dark");
    EXPECT_EQ(value(hc.out, "dark"), "true");
    EXPECT_EQ(value(hc.out, "accent"), "#1aebffff");
    EXPECT_EQ(value(hc.out, "error"), "#ff5a52ff");
    EXPECT_EQ(value(hc.out, "link"), "#ffff00ff");
    EXPECT_EQ(run("theme accent '#0078D4' light").out, "#006cbf\n");
    // Status 2 marks arguments the tool cannot use, here an unknown look and then a text that is
    // no colour.
    EXPECT_EQ(run("theme show grey").status, 2);
    EXPECT_EQ(run("theme accent nope dark").status, 2);
}

TEST_F(ThemeTool, IconPathsAndFormats) {
    // Lower-case `l` takes offsets and repeats for further pairs: from 5,3 the steps 14,8 then
    // -6,2 then -3,6 reach 19,11, 13,13 and 10,19.
    EXPECT_EQ(run("icon-path 'M5 3l14 8-6 2-3 6z'").out, "closed 5,3 19,11 13,13 10,19\n");
    // Coordinates are printed with at most three decimals, and a tiny negative one becomes 0
    // without a minus sign.
    EXPECT_EQ(run("icon-path 'M0 0L-0.0001 1.23456'").out, "open 0,0 0,1.235\n");
    EXPECT_EQ(run("icon-path --icon Close").out, "open 6,6 18,18\nopen 18,6 6,18\n");
    EXPECT_EQ(run("icon-path --icon Nope").status, 2);
    struct Case {
        const char *args, *want;
    };
    // 1536 bytes are 1.5 KB and print as a whole 2, while 1610612736 is 1.5 * 1024^3 and keeps its
    // decimal. The double nearest 0.35 lies slightly below it, hence 0.3. Five hex digits are no
    // colour.
    const Case cases[] = {
        {"format bytes 1536", "2 KB\n"},         {"format bytes 1610612736 --lang es", "1,5 GB\n"},
        {"format count 1000 --lang es", "1000\n"}, {"format decimal 0.35", "0.3\n"},
        {"format month-day 5 3", "Mar 5\n"},     {"format color-hex 0,0,0,0", "#00000000\n"},
        {"format parse-color ' 7FD36A '", "#7fd36aff\n"}, {"format parse-color '#7fd36'", "none\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args).out, c.want) << c.args;
    EXPECT_EQ(run("format bytes x").status, 2);
}

TEST_F(ThemeTool, WidgetsDemoTree) {
    const Ran r = run("widgets-demo --tree");
    ASSERT_EQ(r.status, 0);
    // The fields are role, label, selected state (`-` for none) and size, separated by tabs.
    // Entries that end in a tab leave the size unchecked.
    for (const char* line : {"window\tQuillMark.WidgetsDemo\t-\t960,720\n", "button\tSelect\ttrue\t34,34\n",
                             "button\tArrow\tfalse\t34,34\n", "switch\t\ttrue\t72,24\n", "switch\tShadow\tfalse\t72,24\n",
                             "button\tKeep\t-\t120,32\n", "button\tUpdate now\t-\t120,32\n",
                             "button\tDiscard\t-\t120,32\n", "radio button\tRegion\ttrue\t",
                             "radio button\tCopy text\tfalse\t", "link\tSettings\t-\t", "list item\t30 fps\ttrue\t200,34\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    std::istringstream in(r.out);
    int tool_buttons = 0;
    // The prefix alone is seven characters, so taking the last five cannot start before the line
    // does. 34,34 is the fixed size of `tool_button`, which tells these apart from the 120,32
    // buttons.
    for (std::string l; std::getline(in, l);)
        if (l.rfind("button\t", 0) == 0 && l.size() > 6 && l.substr(l.size() - 5) == "34,34") ++tool_buttons;
    EXPECT_EQ(tool_buttons, 48);
}

}  // namespace
}  // namespace qm::theme
