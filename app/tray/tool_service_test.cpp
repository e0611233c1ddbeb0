// `qmtool tray` on a private session bus with Debian's StatusNotifierWatcher, driven by gdbus as
// a tray host would: the watcher lists it, the menu reads back in order, clicks and menu
// choices come out as lines, the icon follows Xft.dpi; without a watcher the tool fails.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/testing/testing.hpp"
#include "app/cli/cli.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::tray {
namespace {

using namespace std::chrono_literals;

class TrayTool : public ::testing::Test {
protected:
    testing::Xvfb xvfb{320, 240};
    testing::PrivateBus bus;
    testing::ScopedEnv env_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address};

    std::vector<std::string> tray(const char* secs) { return {(testing::bin_dir() / "qmtool").string(), "tray", secs}; }

    static std::string gdbus(std::vector<std::string> args) {
        args.insert(args.begin(), {"gdbus", "call", "--session"});
        std::string out;
        testing::run_command(args, &out);
        return out;
    }
    static std::string item_call(const std::string& path, const std::string& method, std::vector<std::string> args) {
        std::vector<std::string> all{"--dest", item_name(), "--object-path", path, "--method", method, "--"};
        all.insert(all.end(), args.begin(), args.end());
        return gdbus(all);
    }
    static std::string item_name() {
        std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                   "--method", "org.freedesktop.DBus.ListNames"});
        const auto at = names.find("org.kde.StatusNotifierItem-");
        if (at == std::string::npos) return "";
        return names.substr(at, names.find('\'', at) - at);
    }
    void start_watcher() {
        watcher_ = std::make_unique<testing::Child>(std::vector<std::string>{"status-notifier-watcher"});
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
    std::unique_ptr<testing::Child> watcher_;
};

TEST_F(TrayTool, WithoutAWatcherTheTrayFails) {
    testing::Child tool(tray("5"));
    EXPECT_EQ(tool.next_line(), "tray failed: create tray icon: no tray host: no StatusNotifierWatcher on the session bus");
    EXPECT_EQ(tool.wait(), 1);
}

TEST_F(TrayTool, TheHostSeesTheMenuAndItsClicksComeBack) {
    start_watcher();
    testing::Child tool(tray("30"));
    ASSERT_EQ(tool.next_line(), "tray ready");
    const std::string name = item_name();
    ASSERT_FALSE(name.empty());
    EXPECT_NE(gdbus({"--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher", "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                     "RegisteredStatusNotifierItems"})
                  .find(name),
              std::string::npos);

    const std::string layout = item_call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    std::vector<std::string> labels;
    for (auto at = layout.find("'label': <'"); at != std::string::npos; at = layout.find("'label': <'", at + 1)) {
        const auto start = at + 11;
        labels.push_back(layout.substr(start, layout.find("'>", start) - start));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Quillmark " + std::string(cli::kVersion) + " \u00b7 Offline", "Region\\tPrint Screen",
                          "Window\\tAlt+Print Screen",
                          "Full Screen\\tCtrl+Print Screen", "Scrolling Capture\\tCtrl+Alt+S",
                          "Copy Text (OCR)\\tCtrl+Alt+T", "More", "Repeat Last Region\\tShift+Print Screen",
                          "Region After Delay", "Capture Selected Text", "Capture Selected Paragraph", "Pick Color",
                          "Record MP4\\tCtrl+Alt+R", "Record GIF\\tCtrl+Alt+G", "History", "Settings", "Help", "Quit"}));

    item_call("/MenuBar", "com.canonical.dbusmenu.Event", {"19", "clicked", "<''>", "0"});  // Help
    EXPECT_EQ(tool.next_line(), "menu help");
    item_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"});
    EXPECT_EQ(tool.next_line(), "click");
    std::this_thread::sleep_for(600ms);
    item_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"});
    item_call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"});
    EXPECT_EQ(tool.next_line(), "click");
    EXPECT_EQ(tool.next_line(), "double-click");
    EXPECT_EQ(tool.next_line(), "click");

    const std::string pixmap = item_call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                         {"org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(pixmap.rfind("(<[(16, 16, ", 0), 0u) << pixmap.substr(0, 40);
}

TEST_F(TrayTool, TheIconFollowsXftDpi) {
    ASSERT_EQ(testing::run_command({"sh", "-c", "echo 'Xft.dpi: 144' | xrdb -merge"}), 0);
    start_watcher();
    testing::Child tool(tray("30"));
    ASSERT_EQ(tool.next_line(), "tray ready");
    const std::string pixmap = item_call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                         {"org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(pixmap.rfind("(<[(24, 24, ", 0), 0u) << pixmap.substr(0, 40);
}

}  // namespace
}  // namespace qm::tray
