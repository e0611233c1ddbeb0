// `qmtool overlay hover` over a real GTK window in another process: with a private session bus
// (on which the accessibility bus starts on demand) the wheel walks down to the button under
// the pointer and names it; without a bus the window snaps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/annotate/render_test_util.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/windows_enum.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/gtk_window.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11/x11.hpp"

namespace qm::overlay {
namespace {

namespace fs = std::filesystem;

// A window with a button above a text view.
const std::string kGtkWindow = testing::GtkWindow::program("Hover probe", 60, 50, 320, 220, R"(
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
box.set_border_width(12)
button = Gtk.Button(label="Send  now")
box.pack_start(button, False, False, 0)
box.pack_start(Gtk.TextView(), True, True, 0)
w.add(box)
)");

// One candidate line of the command's output, with its fields as printed.
struct Candidate {
    std::string rect, control, name;
};

// The hover and label fields stay empty when the command prints no such line; text keeps the full
// output for failure messages.
struct HoverOutput {
    std::vector<Candidate> candidates;
    std::string hover, label, text;
};

// Runs the command as a process of its own and sorts its output by line prefix. The exit status is
// not looked at, so a failed run shows up as missing candidates.
HoverOutput hover_at(int32_t x, int32_t y, int wheel) {
    HoverOutput out;
    testing::run_command({(testing::bin_dir() / "qmtool").string(), "overlay", "hover", std::to_string(x), std::to_string(y),
                          "--wheel", std::to_string(wheel)},
                         &out.text);
    std::istringstream lines(out.text);
    // Groups are the rectangle, the control type and the name. Quoted parts may be empty but hold
    // no quote mark, and a line that does not match in full is passed over.
    const std::regex candidate(R"re(candidate (\S+) "([^"]*)" "([^"]*)")re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, candidate)) out.candidates.push_back({m[1].str(), m[2].str(), m[3].str()});
        else if (line.rfind("hover ", 0) == 0) out.hover = line.substr(6);
        else if (line.rfind("label ", 0) == 0) out.label = line.substr(6);
    }
    return out;
}

// Has to match the x,y,w,h form that the command prints, as the results are compared as text.
std::string rect_text(PxRect r) { return fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h); }

// The members are set up in order: the display first, then the environment that child processes
// inherit. AT_SPI_BUS_ADDRESS is unset, so a bus address from the surrounding desktop cannot leak
// into a test.
class HoverDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(testing::bin_dir() / "qmtool")) GTEST_SKIP() << "qmtool is not built";
        testing::write_file(dir / "window.py", kGtkWindow);
    }
    // Runs before the members are destroyed, so the shared connection is closed while the display
    // server still exists.
    void TearDown() override { x11::close_shared_display(); }

    testing::Xvfb xvfb{640, 480};
    testing::ScopedEnv fonts{"QUILLMARK_FONT_DIR", annotate::test::pinned_font_dir().string()};
    testing::ScopedEnv no_a11y{"AT_SPI_BUS_ADDRESS", std::nullopt};
    testing::TempDir dir;
};

TEST_F(HoverDisplay, WheelWalksDownToTheButtonAndNamesIt) {
    // The order matters: the bus must run before its address is set, and the address must be set
    // before the window's process starts and inherits it. Destruction runs in reverse, window
    // first.
    testing::PrivateBus bus;
    testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    testing::GtkWindow window(dir / "window.py");
    const auto info = windows_enum::window_info(window.xid);
    ASSERT_TRUE(info);
    // The box has a border of 12 pixels, so a point 40 across and 22 down is past it and inside
    // the button at the top.
    const int32_t x = info->rect.x + 40, y = info->rect.y + 22;

    HoverOutput first = hover_at(x, y, 0);
    const auto button = std::find_if(first.candidates.begin(), first.candidates.end(),
                                     [](const Candidate& c) { return c.control == "Button"; });
    ASSERT_NE(button, first.candidates.end()) << first.text;
    // Candidates carry the raw name with its two spaces; the label further down shows it with one.
    EXPECT_EQ(button->name, "Send  now");
    ASSERT_FALSE(first.candidates.empty());
    EXPECT_EQ(first.hover, first.candidates.front().rect + " level 0") << "the outermost candidate first";
    EXPECT_TRUE(first.label.empty()) << "no label before the wheel";

    // The position in the list equals the number of wheel steps needed, because hovering starts at
    // level 0 and each step goes one deeper. A button at index 2 needs 2 steps and is shown as
    // level 3.
    const std::size_t level = std::size_t(button - first.candidates.begin());
    const std::size_t count = first.candidates.size();
    const HoverOutput walked = hover_at(x, y, int(level));
    EXPECT_EQ(walked.hover, button->rect + " level " + std::to_string(level)) << walked.text;
    EXPECT_EQ(walked.label, fmt::format("Button “Send now” · Level {} of {}", level + 1, count)) << walked.text;
    const HoverOutput deepest = hover_at(x, y, 40);
    EXPECT_EQ(deepest.hover, first.candidates.back().rect + " level " + std::to_string(count - 1)) << "the wheel stops";
}

TEST_F(HoverDisplay, WithoutABusTheWindowSnaps) {
    // With neither bus address set there are no elements to offer, so the single candidate comes
    // from the window itself, under the fixed control name "Window".
    testing::ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::GtkWindow window(dir / "window.py");
    const auto info = windows_enum::window_info(window.xid);
    ASSERT_TRUE(info);
    const HoverOutput out = hover_at(info->rect.x + 40, info->rect.y + 22, 0);
    ASSERT_EQ(out.candidates.size(), 1u) << out.text;
    EXPECT_EQ(out.candidates[0].control, "Window");
    EXPECT_EQ(out.hover, rect_text(info->rect) + " level 0") << out.text;
    EXPECT_TRUE(out.label.empty());
}

}  // namespace
}  // namespace qm::overlay
