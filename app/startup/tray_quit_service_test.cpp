// The instance with its tray icon on a private session bus with Debian's StatusNotifierWatcher,
// its menu read and clicked as a tray host does: Quit ends the program with 0, and the menu
// never offers a hotkey that does not work.
#include <regex>

#include "app/startup/real_process.hpp"
#include "platform/keys/hotkeys.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::startup {
namespace {

std::string gdbus(std::vector<std::string> args) {
    args.insert(args.begin(), {"gdbus", "call", "--session"});
    std::string out;
    qm::testing::run_command(args, &out);
    return out;
}

// An X server and a session bus with a tray host's watcher on it, for an instance with its icon.
class TrayProcess : public RealProcess {
protected:
    qm::testing::Xvfb xvfb{640, 480};
    qm::testing::PrivateBus bus;
    qm::testing::ScopedEnv env_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    std::optional<qm::testing::Child> watcher;

    void SetUp() override {
        RealProcess::SetUp();
        watcher.emplace(std::vector<std::string>{"status-notifier-watcher"});
        auto owned = [](const char* name) {
            return gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", name})
                       .find("true") != std::string::npos;
        };
        for (int i = 0; i < 200 && !owned("org.kde.StatusNotifierWatcher"); ++i) std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(owned("org.kde.StatusNotifierWatcher"));
        display = true;
    }

    process::Child start_tray() {
        auto o = options({"--tray"});
        o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        return std::move(child).value();
    }
    // The bus name of the instance's tray icon as soon as it is there; empty when it never came.
    std::string wait_item() {
        for (int i = 0; i < 12000; ++i) {
            const std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path",
                                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
            if (const auto at = names.find("org.kde.StatusNotifierItem-"); at != std::string::npos)
                return names.substr(at, names.find('\'', at) - at);
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }
    static std::string layout(const std::string& item) {
        return gdbus({"--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout",
                      "--", "0", "-1", "[]"});
    }
    // The properties of the menu entry labelled `label`, as the layout gives them.
    static std::string entry(const std::string& layout, const std::string& label) {
        std::smatch m;
        if (!std::regex_search(layout, m, std::regex("\\{[^}]*'label': <'" + label + "'>[^}]*\\}"))) return {};
        return m[0].str();
    }
    bool first_frame() { return log_text().find("first frame") != std::string::npos; }
    void choose(const std::string& item, const std::string& label) {
        std::smatch m;
        const std::string l = layout(item);
        ASSERT_TRUE(std::regex_search(l, m, std::regex("\\((\\d+), \\{[^}]*'label': <'" + label + "'>"))) << l;
        gdbus({"--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "--",
               m[1].str(), "clicked", "<''>", "0"});
    }
};

TEST_F(TrayProcess, TrayQuitEndsTheProgram) {
    auto first = start_tray();
    const std::string item = wait_item();
    ASSERT_FALSE(item.empty()) << log_text();
    for (int i = 0; i < 500 && !first_frame(); ++i) std::this_thread::sleep_for(10ms);
    choose(item, "Quit");
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
    EXPECT_NE(log_text().find("INFO  quillmark::shell - quitting"), std::string::npos);
}

// Another program holds PrintScreen, Region's chord: from the first moment the icon is there,
// whatever the start-up has got to, the menu never offers it for Region, while a chord that
// works (Ctrl+PrintScreen for Full Screen) is offered once it is registered.
TEST_F(TrayProcess, TheMenuNeverOffersAHotkeyThatDoesNotWork) {
    auto holder = keys::create_hotkey_manager();
    ASSERT_TRUE(holder.ok()) << holder.error().to_string();
    ASSERT_FALSE((*holder)->register_hotkey(keys::Hotkey{0, "PrintScreen", 1}));
    auto first = start_tray();
    const std::string item = wait_item();
    ASSERT_FALSE(item.empty()) << log_text();
    std::vector<std::string> seen;
    for (int i = 0; i < 2000 && !first_frame(); ++i) seen.push_back(layout(item));
    seen.push_back(layout(item));
    for (const std::string& l : seen) {
        const std::string region = entry(l, "Region");
        ASSERT_FALSE(region.empty()) << l;
        EXPECT_EQ(region.find("'shortcut'"), std::string::npos) << "read " << seen.size() << " times: " << region;
    }
    EXPECT_NE(entry(seen.back(), "Full Screen").find("'shortcut': <[['Control', 'Print']]>"), std::string::npos)
        << seen.back();
    choose(item, "Quit");
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
}

}  // namespace
}  // namespace qm::startup
