// `qmtool tray` on a private session bus with Debian's StatusNotifierWatcher, driven by gdbus as
// a tray host would: the watcher lists it, the menu reads back in order with its shortcuts, clicks
// and menu choices come out as lines, the icon comes at every panel size (and the Xft.dpi one) and
// by its theme name once installed; without a watcher the tool fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/testing.hpp"
#include "app/cli/cli.hpp"
#include "platform/dbus/dbus.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::tray {
namespace {

using namespace std::chrono_literals;

// Member order matters: the bus must exist before env_bus reads its address, and the variable must
// be set before a child process starts, so that the tool, the watcher and gdbus all meet on the
// private bus.
class TrayTool : public ::testing::Test {
protected:
    testing::Xvfb xvfb{320, 240};
    testing::PrivateBus bus;
    testing::ScopedEnv env_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address};

    std::vector<std::string> tray(const char* secs) { return {(testing::bin_dir() / "qmtool").string(), "tray", secs}; }

    // Returns what the command printed. Its exit status is ignored, so a failed call shows up as
    // text that the callers' searches do not find.
    static std::string gdbus(std::vector<std::string> args) {
        args.insert(args.begin(), {"gdbus", "call", "--session"});
        std::string out;
        testing::run_command(args, &out);
        return out;
    }
    static std::string item_call(const std::string& path, const std::string& method, std::vector<std::string> args) {
        // The -- ends gdbus's options; without it an argument such as -1 would be read as one.
        std::vector<std::string> all{"--dest", item_name(), "--object-path", path, "--method", method, "--"};
        all.insert(all.end(), args.begin(), args.end());
        return gdbus(all);
    }
    // Finds the tray item's bus name by its prefix in the list of all names. Each name is printed
    // in single quotes, so the result runs up to the next quote; it is empty when no item is on
    // the bus.
    static std::string item_name() {
        std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                   "--method", "org.freedesktop.DBus.ListNames"});
        const auto at = names.find("org.kde.StatusNotifierItem-");
        if (at == std::string::npos) return "";
        return names.substr(at, names.find('\'', at) - at);
    }
    // The sizes of the IconPixmap images, each checked to hold size x size ARGB pixels.
    static std::vector<int> pixmap_sizes() {
        const std::string pixmap = item_call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                             {"org.kde.StatusNotifierItem", "IconPixmap"});
        std::vector<int> sizes;
        // gdbus writes each image as "(W, H, [byte 0x.., ...])", the type word on the first only.
        for (std::size_t at = pixmap.find('('); at != std::string::npos; at = pixmap.find('(', at + 1)) {
            int w = 0, h = 0, used = 0;
            // %n is not counted in sscanf's result, so two numbers can be read while the text
            // after them does not match; used then stays 0 and the bracket is skipped.
            if (std::sscanf(pixmap.c_str() + at, "(%d, %d, [%n", &w, &h, &used) != 2 || used == 0) continue;
            std::size_t start = at + std::size_t(used);
            if (pixmap.compare(start, 5, "byte ") == 0) start += 5;
            const std::size_t end = pixmap.find(']', start);
            EXPECT_EQ(w, h);
            // Bytes are counted by their commas: a 16 x 16 image has 1024 bytes and so 1023
            // commas.
            EXPECT_EQ(std::count(pixmap.begin() + std::ptrdiff_t(start), pixmap.begin() + std::ptrdiff_t(end), ',') + 1,
                      w * h * 4)
                << w;
            sizes.push_back(w);
            // The search goes on from the closing bracket, past the pixel bytes.
            at = end;
        }
        return sizes;
    }
    static std::string icon_name() {
        const std::string v = item_call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                        {"org.kde.StatusNotifierItem", "IconName"});
        const auto start = v.find("<'");
        // A reply that holds no string comes back as ? and the raw text, so a failed call cannot
        // pass for an empty icon name and the test output shows what came.
        return start == std::string::npos ? "?" + v : v.substr(start + 2, v.find("'>", start) - start - 2);
    }
    // Two Activate calls sent back to back on one connection.
    void activate_twice(const std::string& name) {
        auto conn = dbus::session_bus();
        ASSERT_TRUE(conn) << conn.error().to_string();
        for (int i = 0; i < 2; ++i) {
            dbus::Message m(dbus_message_new_method_call(name.c_str(), "/StatusNotifierItem",
                                                         "org.kde.StatusNotifierItem", "Activate"));
            dbus_int32_t x = 0, y = 0;
            dbus_message_append_args(m.get(), DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
            dbus_connection_send(conn->get(), m.get(), nullptr);
        }
        dbus_connection_flush(conn->get());
    }
    void start_watcher() {
        watcher_ = std::make_unique<testing::Child>(std::vector<std::string>{"status-notifier-watcher"});
        // A started process is not enough: the tool needs the watcher's name on the bus. The name
        // is polled up to 200 times, 25 ms apart, so about 5 seconds plus the time of the gdbus
        // runs.
        for (int i = 0; i < 200; ++i) {
            if (gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                       "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"})
                    .find("true") != std::string::npos)
                return;
            std::this_thread::sleep_for(25ms);
        }
        FAIL() << "status-notifier-watcher did not start";
    }

private:
    // Held by the fixture so that the watcher outlives start_watcher. It is declared after the bus
    // and so is destroyed before it.
    std::unique_ptr<testing::Child> watcher_;
};

// No watcher is started here. The message must carry the whole chain of contexts down to the
// cause, and the exit status must be 1.
TEST_F(TrayTool, WithoutAWatcherTheTrayFails) {
    testing::Child tool(tray("5"));
    EXPECT_EQ(tool.next_line(), "tray failed: create tray icon: no tray host: no StatusNotifierWatcher on the session bus");
    EXPECT_EQ(tool.wait(), 1);
}

TEST_F(TrayTool, TheHostSeesTheMenuAndItsClicksComeBack) {
    start_watcher();
    testing::Child tool(tray("30"));
    // Waiting for this line means the item is built, so its name can be looked up without polling.
    ASSERT_EQ(tool.next_line(), "tray ready");
    const std::string name = item_name();
    ASSERT_FALSE(name.empty());
    EXPECT_NE(gdbus({"--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher", "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                     "RegisteredStatusNotifierItems"})
                  .find(name),
              std::string::npos);

    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for every
    // property.
    const std::string layout = item_call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    std::vector<std::string> labels;
    for (auto at = layout.find("'label': <'"); at != std::string::npos; at = layout.find("'label': <'", at + 1)) {
        // 11 is the length of the search text, so start is the label's first character.
        const auto start = at + 11;
        labels.push_back(layout.substr(start, layout.find("'>", start) - start));
    }
    // The children of More follow it directly, as the layout nests them there. Separators have no
    // label and do not appear.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Quillmark " + std::string(cli::kVersion) + " \u00b7 Offline", "Region", "Window",
                          "Full Screen", "Scrolling Capture", "Copy Text (OCR)", "More", "Repeat Last Region",
                          "Region After Delay", "Capture Selected Text", "Capture Selected Paragraph", "Pick Color",
                          "Record MP4", "Record GIF", "History", "Settings", "Help", "Quit"}));
    // The hotkeys as dbusmenu shortcuts, in menu order.
    std::vector<std::string> shortcuts;
    for (auto at = layout.find("'shortcut': <"); at != std::string::npos; at = layout.find("'shortcut': <", at + 1)) {
        // 13 is the length of this search text. The value is an array, not a quoted string, so it
        // ends at the next >.
        const auto start = at + 13;
        shortcuts.push_back(layout.substr(start, layout.find(">", start) - start));
    }
    // Entries without a hotkey send no shortcut, so this list is shorter than the labels. Every
    // combination is a list of modifiers followed by the key.
    EXPECT_EQ(shortcuts, (std::vector<std::string>{
                             "[['Print']]", "[['Alt', 'Print']]", "[['Control', 'Print']]", "[['Control', 'Alt', 's']]",
                             "[['Control', 'Alt', 't']]", "[['Shift', 'Print']]", "[['Control', 'Alt', 'r']]",
                             "[['Control', 'Alt', 'g']]"}));

    // 19 is Help's place when items are counted from 1 in layout order, with the five children of
    // More and both separators included. An item added above Help shifts it.
    item_call("/MenuBar", "com.canonical.dbusmenu.Event", {"19", "clicked", "<''>", "0"});  // Help
    EXPECT_EQ(tool.next_line(), "menu help");
    item_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"});
    EXPECT_EQ(tool.next_line(), "click");
    // Well past the double-click time, two presses that reach the item together: sent on one
    // connection, so the machine's load cannot put them apart as two gdbus runs would be.
    std::this_thread::sleep_for(600ms);
    activate_twice(name);
    // The first press gives a click; the second gives a double-click and then a click of its own,
    // so code that reads these lines must expect both.
    EXPECT_EQ(tool.next_line(), "click");
    EXPECT_EQ(tool.next_line(), "double-click");
    EXPECT_EQ(tool.next_line(), "click");

    EXPECT_EQ(pixmap_sizes(), (std::vector<int>{16, 22, 24, 32, 48, 64}));
    EXPECT_EQ(icon_name(), "") << "not installed: no theme icon";
}

// Installed, the item names its icon in the hicolor theme as well.
TEST_F(TrayTool, InstalledTheItemNamesItsThemeIcon) {
    testing::TempDir data;
    std::filesystem::create_directories(data.path() / "icons/hicolor/48x48/apps");
    // The content is no real image: the test needs the name found, not the picture decoded.
    testing::write_file(data.path() / "icons/hicolor/48x48/apps/quillmark.png", "png");
    // Set before the tool starts, since a child process gets its environment at launch.
    testing::ScopedEnv dirs("XDG_DATA_DIRS", data.path().string());
    start_watcher();
    testing::Child tool(tray("30"));
    ASSERT_EQ(tool.next_line(), "tray ready");
    EXPECT_EQ(icon_name(), "quillmark");
    EXPECT_EQ(pixmap_sizes(), (std::vector<int>{16, 22, 24, 32, 48, 64})) << "the images stay for hosts without the theme";
}

// At 120 dpi the tray size is 16 * 120 / 96 = 20, which the fixed list lacks, so it is added
// between 16 and 22.
TEST_F(TrayTool, TheIconFollowsXftDpi) {
    // The shell is needed for the pipe. The resource must be merged before the tool starts,
    // because the tray reads the DPI while it is being built.
    ASSERT_EQ(testing::run_command({"sh", "-c", "echo 'Xft.dpi: 120' | xrdb -merge"}), 0);
    start_watcher();
    testing::Child tool(tray("30"));
    ASSERT_EQ(tool.next_line(), "tray ready");
    EXPECT_EQ(pixmap_sizes(), (std::vector<int>{16, 20, 22, 24, 32, 48, 64}));
}

}  // namespace
}  // namespace qm::tray
