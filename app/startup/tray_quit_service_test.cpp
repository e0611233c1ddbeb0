// The instance with its tray icon on a private session bus with Debian's StatusNotifierWatcher:
// the tray menu's Quit, chosen as a tray host sends it, ends the program with 0.
#include <regex>

#include "app/startup/real_process.hpp"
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

TEST_F(RealProcess, TrayQuitEndsTheProgram) {
    qm::testing::Xvfb xvfb{640, 480};
    qm::testing::PrivateBus bus;
    qm::testing::ScopedEnv env_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    qm::testing::Child watcher({"status-notifier-watcher"});
    auto owned = [](const char* name) {
        return gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.NameHasOwner", name})
                   .find("true") != std::string::npos;
    };
    for (int i = 0; i < 200 && !owned("org.kde.StatusNotifierWatcher"); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(owned("org.kde.StatusNotifierWatcher"));

    display = true;
    auto o = options({"--tray"});
    o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
    auto first = process::spawn(o);
    ASSERT_TRUE(first.ok());
    std::string item;
    for (int i = 0; i < 1200 && item.empty(); ++i) {
        const std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                         "--method", "org.freedesktop.DBus.ListNames"});
        if (const auto at = names.find("org.kde.StatusNotifierItem-"); at != std::string::npos)
            item = names.substr(at, names.find('\'', at) - at);
        else
            std::this_thread::sleep_for(25ms);
    }
    ASSERT_FALSE(item.empty()) << log_text();
    for (int i = 0; i < 500 && log_text().find("first frame") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);

    const std::string layout = gdbus({"--dest", item, "--object-path", "/MenuBar", "--method",
                                      "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(layout, m, std::regex(R"(\((\d+), \{[^}]*'label': <'Quit'>)"))) << layout;
    gdbus({"--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "--", m[1].str(),
           "clicked", "<''>", "0"});
    EXPECT_EQ(first->wait(60s), std::optional<int>(0)) << log_text();
    EXPECT_NE(log_text().find("INFO  quillmark::shell - quitting"), std::string::npos);
}

}  // namespace
}  // namespace qm::startup
