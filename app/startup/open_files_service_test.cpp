// The instance under a low limit of open files, as a session starts it, on a private session bus
// with a StatusNotifierWatcher (the tray and the accessibility bus take their descriptors too):
// a soft limit under a large hard one is raised at start (the programs the instance starts get the
// limit it was given), and where the hard limit itself is low, the operations that find no
// descriptor fail one by one while the instance runs on and quits when asked.
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "app/startup/real_process.hpp"
#include "platform/session/test_bus.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::startup {
namespace {

namespace fs = std::filesystem;

// The soft and hard limit of open files of process `pid`, from its limits file.
std::pair<std::string, std::string> open_file_limits(std::uint32_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// The instance's session: a display, a private session bus and the tray's watcher on it.
struct OpenFilesSession : RealProcess {
    qm::testing::Xvfb xvfb{640, 480};
    qm::testing::PrivateBus bus;
    qm::testing::ScopedEnv env_bus{"DBUS_SESSION_BUS_ADDRESS", bus.address};
    qm::testing::Child watcher{std::vector<std::string>{"status-notifier-watcher"}};

    void SetUp() override {
        RealProcess::SetUp();
        display = true;
        fs::create_directories(data);
    }
};

TEST_F(OpenFilesSession, FewOpenFilesFailOperationsNotTheInstance) {
    write_file(data / "config.toml", "[recording]\nsystem_audio = false\n");

    // The desktop's opener, which shows the folder of a diagnostics report when no file manager
    // answers on the bus: it notes the soft limit it was started with.
    const fs::path opener = dir / "opener";
    fs::create_directories(opener);
    write_file(opener / "xdg-open", "#!/bin/sh\nulimit -Sn > \"$QM_TEST_OPENER_LIMIT\"\n");
    fs::permissions(opener / "xdg-open", fs::perms::owner_all);
    const fs::path opener_limit = dir / "opener-limit";

    struct Case {
        const char* limit;  // soft:hard
        const char* soft_after;
    };
    // At 34 the instance has used every descriptor it may have by its first frame (the services
    // that found none at the start have failed alone), so the windows, files and connections of
    // the commands below find none. A lower limit would only race the start's own threads for
    // the last few: whether the first window or a worker's file gets them is chance.
    std::vector<Case> cases{{"34:4096", "4096"}, {"34:34", "34"}};
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker tests whether memory can be read through a pipe it makes:
    // in a process without a descriptor to spare it reports every virtual call as a fault.
    cases.resize(1);
#endif
    for (const Case c : cases) {
        SCOPED_TRACE(c.limit);
        fs::remove(log);
        fs::remove(opener_limit);
        auto o = options({"--tray"});
        o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
        o.env.push_back({"PATH", opener.string() + ":" + process::env("PATH").value_or("/usr/bin:/bin")});
        o.env.push_back({"QM_TEST_OPENER_LIMIT", opener_limit.string()});
        o.args.insert(o.args.begin(), {std::string("--nofile=") + c.limit, o.program.string()});
        o.program = "/usr/bin/prlimit";
        o.own_process_group = true;
        auto instance = process::spawn(o);
        ASSERT_TRUE(instance.ok());
        wait_listening();
        ASSERT_TRUE(qm::testing::wait_for([&] { return log_text().find("first frame") != std::string::npos; }, 60s))
            << log_text();
        EXPECT_EQ(open_file_limits(instance->pid()).first, c.soft_after);

        // A capture, the History window (which reads the desktop's settings through GLib), the
        // Settings window and a region overlay, each given the time to be on screen or to have
        // failed: each either works or fails alone.
        const fs::path history = home / "Pictures" / "Quillmark";
        auto logged = [&](std::string_view part) { return log_text().find(part) != std::string::npos; };
        auto saved = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(history, ec))
                if (e.path().extension() == ".png") return true;
            return logged("saving capture to history: ");
        };
        const std::pair<const char*, std::function<bool()>> commands[] = {
            {"full", saved},
            {"history", [&] { return logged("Quillmark History: window created"); }},
            {"settings", [&] { return logged("Quillmark Settings: window created"); }},
            {"region", [&] { return logged("overlay: mapped with its first frame"); }},
            {"diagnostics",
             [&] {
                 std::error_code ec;
                 return fs::file_size(opener_limit, ec) > 0 || logged("saving diagnostics: ");
             }}};
        for (const auto& [command, done] : commands) {
            (void)run({command});
            qm::testing::wait_for([&] { return done() || instance->wait(0ms).has_value(); }, 60s);
            ASSERT_FALSE(instance->wait(0ms)) << command << " ended the instance\n" << log_text();
        }
        EXPECT_EQ(run({"quit"}).status, 0) << log_text();
        EXPECT_EQ(instance->wait(60s), std::optional<int>(0)) << log_text();
        if (std::string_view(c.soft_after) == "4096") {
            EXPECT_EQ(log_text().find("Too many open files"), std::string::npos) << log_text();
            // A program the instance starts has the limit the session gave the instance.
            ASSERT_TRUE(fs::exists(opener_limit)) << log_text();
            EXPECT_EQ(read_file(opener_limit), "34\n");
        }
        fs::remove(run_dir / "QuillMark.IPC.sock");
    }
}

// Under a limit too low for the start itself, the instance ends at the step that found no
// descriptor, and its log and its error output say that it ran out of them, whichever step that
// was. The limits are tried from one at which nothing can start upwards to the first at which the
// instance runs (and then quits when asked): which step runs out at a given limit shifts with the
// start's own threads, and none of them may end the process any other way (a fault, a signal, an
// exit without the reason). On the way the fonts, the history's database and the toolkit's
// display connection or first window each find none.
TEST_F(OpenFilesSession, TooFewOpenFilesToStartSaySo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the undefined-behaviour checker needs a descriptor of its own";
#endif
    std::set<std::string> steps;
    bool started = false;
    for (int limit = 8; limit <= 48 && !started; ++limit) {
        SCOPED_TRACE(limit);
        fs::remove(log);
        fs::remove(run_dir / "QuillMark.IPC.sock");
        auto o = options({"--tray"});
        o.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address});
        const std::string nofile = std::to_string(limit) + ":" + std::to_string(limit);
        o.args.insert(o.args.begin(), {"--nofile=" + nofile, o.program.string()});
        o.program = "/usr/bin/prlimit";
        o.own_process_group = true;
        auto instance = process::spawn(o);
        ASSERT_TRUE(instance.ok());
        ASSERT_TRUE(qm::testing::wait_for(
            [&] { return instance->wait(0ms).has_value() || log_text().find("first frame") != std::string::npos; },
            60s))
            << log_text();
        if (const auto status = instance->wait(0ms)) {
            ASSERT_EQ(status, std::optional<int>(1)) << log_text() << read_file(o.stderr_path);
            const std::string text = log_text();
            const auto fatal = text.find("ERROR quillmark::shell - fatal: ");
            ASSERT_NE(fatal, std::string::npos) << text;
            const std::string line = text.substr(fatal, text.find('\n', fatal) - fatal);
            EXPECT_NE(line.find("file descriptors are not free: Too many open files"), std::string::npos) << line;
            EXPECT_NE(read_file(o.stderr_path).find("Too many open files"), std::string::npos);
            const std::string step = line.substr(line.find("fatal: ") + 7);
            steps.insert(step.substr(0, step.find(':')));
            continue;
        }
        started = true;
        wait_listening();
        EXPECT_EQ(run({"quit"}).status, 0) << log_text();
        EXPECT_EQ(instance->wait(60s), std::optional<int>(0)) << log_text();
    }
    EXPECT_TRUE(started);
    std::string met;
    for (const auto& step : steps) met += "\n  " + step;
    for (const char* step : {"load system fonts", "open history folder ~/Pictures/Quillmark", "start the GUI"})
        EXPECT_TRUE(steps.contains(step)) << step << " never ran out; the steps that did:" << met;
}

}  // namespace
}  // namespace qm::startup
