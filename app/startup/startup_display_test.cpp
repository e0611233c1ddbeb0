// The program as real processes under an X server: a first instance with its user interface,
// second launches that forward to it, quit, refusals, an instance that does not answer, and the
// log file they share.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "app/startup/real_process.hpp"
#include "app/cli/cli.hpp"
#include "platform/instance/instance.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::startup {
namespace {

TEST_F(RealProcess, SecondLaunchesForwardToTheFirstAndQuitEndsIt) {
    display = true;
    auto first = start({"--tray"});
    wait_listening();

    auto region = run({"region", "--delay", "3"});
    EXPECT_EQ(region.status, 0);
    EXPECT_EQ(region.out + region.err, "");
    auto history = run({"history"});
    EXPECT_EQ(history.status, 0);
    EXPECT_EQ(history.out + history.err, "");
    auto tray = run({"--tray"});
    EXPECT_EQ(tray.status, 0);
    auto plain = run({});
    EXPECT_EQ(plain.status, 0);

    auto quit = run({"quit"});
    EXPECT_EQ(quit.status, 0) << log_text();
    EXPECT_EQ(quit.out + quit.err, "");
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));

    const std::string text = log_text();
    EXPECT_NE(text.find("timing: +"), std::string::npos);
    EXPECT_NE(text.find(R"(ipc: received ["region", "--delay", "3"])"), std::string::npos);
    std::size_t histories = 0;
    for (auto at = text.find(R"(ipc: received ["history"])"); at != std::string::npos;
         at = text.find(R"(ipc: received ["history"])", at + 1))
        ++histories;
    EXPECT_EQ(histories, 2u) << "history, and the plain launch that opens it";
    EXPECT_EQ(text.find("ipc: received []"), std::string::npos) << "a second --tray forwards nothing";
    EXPECT_NE(text.find("INFO  quillmark::shell - quit: the running instance exited"), std::string::npos);
    // Every line of every process has the layout of the log.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (ERROR|WARN |INFO |DEBUG|TRACE) \S+ - .*)");
    std::istringstream lines(text);
    int starts = 0;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        starts += l.find("INFO  quillmark::logger - Quillmark " + std::string(cli::kVersion) + " starting (pid ") != std::string::npos;
    }
    // Every launch logs its start, the second launches too, which the front hands over with the
    // marks of the program; the second --tray finds the instance and sends nothing.
    EXPECT_EQ(starts, 6);
    const auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("another instance holds the mutex; forwarding"), 4u);
    EXPECT_EQ(count("forwarded to the running instance (attempt "), 3u);
}

// The window loop starts without waiting for the capture warm-up, which sets up its connection
// once the shell exists.
TEST_F(RealProcess, TheWindowLoopStartsBeforeTheWarmUp) {
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    ASSERT_TRUE(qm::testing::wait_for([&] { return log_text().find("capture session warmed up") != std::string::npos; }, 60s))
        << log_text();
    const std::string text = log_text();
    const auto shell = text.find("Shell::new done"), warm = text.find("capture session warmed up");
    ASSERT_NE(shell, std::string::npos) << text;
    EXPECT_LT(shell, warm) << text;
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
}

// A package upgrade replaces the programs while the instance runs: a new file is written beside
// each and renamed over it. The instance runs on from the old file, which the kernel now names
// with " (deleted)" after its path, and later launches from the new files still reach it.
TEST_F(RealProcess, LaunchesAfterAnUpgradeInPlaceReachTheInstance) {
    display = true;
    const auto installed = dir / "opt" / "quillmark";
    std::filesystem::create_directories(installed);
    auto install = [&](std::string_view name) {
        const auto target = installed / name;
        const auto beside = installed / (std::string(name) + ".new");
        std::filesystem::copy_file(qm::testing::bin_dir() / name, beside);
        std::filesystem::rename(beside, target);
    };
    for (auto name : {cli::kProgram, cli::kAppProgram}) install(name);
    auto launch = [&](List args) {
        auto o = options(std::move(args));
        o.program = installed / cli::kProgram;
        return o;
    };
    auto o = launch({"--tray"});
    o.own_process_group = true;
    auto first = process::spawn(o);
    ASSERT_TRUE(first.ok());
    wait_listening();

    for (auto name : {cli::kProgram, cli::kAppProgram}) install(name);
    const auto old_exe = process::exe_path_of(first->pid());
    ASSERT_TRUE(old_exe);
    ASSERT_EQ(old_exe->string(), (installed / cli::kAppProgram).string() + " (deleted)");

    auto run_new = [&](List args) {
        auto o = launch(std::move(args));
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        const auto status = child->wait(60s);
        return std::pair{status.value_or(-1), read_file(o.stderr_path)};
    };
    // The front hands this one over itself; quit runs the new program, which asks the instance.
    EXPECT_EQ(run_new({"history"}), std::pair(0, std::string())) << log_text();
    // The instance answers on receipt and writes the line when it takes the message in.
    EXPECT_TRUE(qm::testing::wait_for([&] { return log_text().find(R"(ipc: received ["history"])") != std::string::npos; }))
        << log_text();
    EXPECT_EQ(run_new({"quit"}), std::pair(0, std::string())) << log_text();
    EXPECT_EQ(first->wait(60s), std::optional<int>(0));
    EXPECT_EQ(log_text().find("not forwarding"), std::string::npos) << log_text();
}

TEST_F(RealProcess, RotationOnlyByTheOwningInstance) {
    std::filesystem::create_directories(data);
    const std::string filler(5242880 - 10, 'x');
    write_file(log, filler + "\n");
    // A second launch or a headless command appends but never rotates.
    run({"full", "--out", (dir / "a.bmp").string()});
    EXPECT_FALSE(std::filesystem::exists(data / "quillmark.log.1"));
    EXPECT_GT(std::filesystem::file_size(log), 5242880u);

    // The instance rotates as soon as a line of its own brings its count to the limit.
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
    const std::string rotated = read_file(data / "quillmark.log.1");
    EXPECT_EQ(rotated.rfind(filler, 0), 0u);
    EXPECT_NE(rotated.find("Quillmark " + std::string(cli::kVersion) + " starting (pid " + std::to_string(first.pid()) + ")"),
              std::string::npos);
    EXPECT_LT(std::filesystem::file_size(log), 100000u);
    EXPECT_NE(log_text().find("INFO  quillmark::shell - quitting\n"), std::string::npos);
}

TEST_F(RealProcess, ConnectionFromAnotherUserIsRefused) {
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    const auto sock = run_dir / "QuillMark.IPC.sock";
    // Open the folder and the socket to everyone, so only the listener's own check stands.
    std::filesystem::permissions(run_dir, std::filesystem::perms::all);
    std::filesystem::permissions(sock, std::filesystem::perms::all);
    const auto self = process::exe_path();
    ASSERT_TRUE(self);
    process::SpawnOptions o;
    o.program = "/usr/bin/setpriv";
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", self->string(),
              "--gtest_filter=Helper.SendAsAnotherUser"};
    o.env = {{"QM_TEST_SEND_SOCKET", sock.string()}};
    o.stdout_path = dir / "foreign.out";
    auto foreign = process::spawn(o);
    ASSERT_TRUE(foreign.ok());
    EXPECT_EQ(foreign->wait(60s), std::optional<int>(0));
    EXPECT_NE(read_file(dir / "foreign.out").find("refused"), std::string::npos) << read_file(dir / "foreign.out");

    std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
    const std::string text = log_text();
    EXPECT_NE(text.find("WARN  quillmark_platform::system - refused an IPC connection from user 65534"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("CaptureRegion"), std::string::npos) << "nothing of the foreign message was acted on";
}

// Closes every connection at once without an answer, counting them: each is one attempt of a
// launch to hand its command line over.
class CountingListener {
public:
    explicit CountingListener(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, 64), 0);
        thread_ = std::thread([this] {
            while (!done_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) take_waiting();
            }
        });
    }
    ~CountingListener() {
        stop();
        ::close(fd_);
    }
    // Every connection made so far. A launch that has ended made all of its connections, but the
    // last of them may still wait in the backlog for the thread, so the backlog is emptied first.
    int accepted() {
        stop();
        take_waiting();
        return accepted_;
    }

private:
    void take_waiting() {
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++accepted_;
            ::close(c);
        }
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST_F(RealProcess, InstanceThatDoesNotAnswer) {
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    first.signal(process::Child::Signal::Stop);
    ASSERT_TRUE(qm::testing::wait_for([&] { return process_stopped(first.pid()); }, 60s));
    // The stopped instance's socket is set aside, and one that never answers takes its place:
    // the second launch makes one set of attempts, not one in the front and one in the program.
    const auto sock = run_dir / "QuillMark.IPC.sock", aside = run_dir / "aside.sock";
    std::filesystem::rename(sock, aside);
    std::optional<CountingListener> silent(std::in_place, sock);
    auto region = run({"region"});
    EXPECT_EQ(region.status, 1) << log_text();
    EXPECT_EQ(region.err, "quillmark: another instance is running but did not respond\n");
    EXPECT_EQ(silent->accepted(), system::kForwardAttempts);
    silent.reset();
    std::filesystem::remove(sock);
    std::filesystem::rename(aside, sock);
    const std::string after_region = log_text();
    EXPECT_NE(after_region.find("Quillmark " + std::string(cli::kVersion) + " starting (pid "), std::string::npos);
    EXPECT_NE(after_region.find("another instance holds the mutex; forwarding"), std::string::npos);
    auto quit = run({"quit"});
    EXPECT_EQ(quit.status, 1);
    EXPECT_EQ(quit.err, "quillmark: the running instance did not respond\n");
    first.signal(process::Child::Signal::Continue);
    EXPECT_NE(log_text().find("ERROR quillmark::shell - another instance owns the mutex but did not answer IPC"),
              std::string::npos);
    // The stopped instance acts on neither message once it runs again: their senders gave up.
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
    EXPECT_EQ(log_text().find("dispatch CaptureRegion"), std::string::npos);
}

TEST_F(RealProcess, RelaunchedInstanceWaitsForTheOldOne) {
    process::SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"0.5"};
    auto old = process::spawn(o);
    ASSERT_TRUE(old.ok());
    display = true;
    auto opts = options({"--tray"});
    opts.env.push_back({"QUILLMARK_RESTART_AFTER", " +" + std::to_string(old->pid()) + " "});
    opts.env.push_back({"QUILLMARK_GPU_RESTARTS", "two"});
    auto fresh = process::spawn(opts);
    ASSERT_TRUE(fresh.ok());
    // The old process ends (and is reaped here) while the new one waits for it.
    EXPECT_EQ(old->wait(60s), std::optional<int>(0));
    wait_listening();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(fresh->wait(60s), std::optional<int>(0));
    const std::string text = log_text();
    const auto restarted = text.find("INFO  quillmark::gpu - restarted after a failure in process " +
                                     std::to_string(old->pid()) + "\n");
    EXPECT_NE(restarted, std::string::npos) << text;
    EXPECT_LT(restarted, text.find("single-instance mutex acquired")) << "it waited before trying the lock";
}

// A window manager that ran and was killed leaves its _NET_SUPPORTING_WM_CHECK on the root window,
// naming a window that no longer exists, as after a crash of the desktop's window manager. The
// instance starts on that display all the same and opens its windows.
TEST_F(RealProcess, InstanceStartsAndWorksAfterTheWindowManagerWasKilled) {
    qm::testing::Xvfb xvfb{640, 480};
    std::string check;
    {
        qm::testing::Child wm({"openbox", "--sm-disable"});
        ASSERT_TRUE(qm::testing::wait_for([&] {
            check.clear();
            qm::testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &check);
            return check.find("window id") != std::string::npos;
        })) << "openbox did not start";
        wm.signal(SIGKILL);
        wm.wait();
    }
    std::string still;
    qm::testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &still);
    ASSERT_EQ(still, check) << "the killed window manager's mark stays";

    display = true;
    auto first = start({"--tray"});
    wait_listening();
    // It answers, and a forwarded command opens its window.
    EXPECT_EQ(run({"history"}).status, 0);
    std::string found;
    EXPECT_TRUE(qm::testing::wait_for([&] {
        found.clear();
        found = qm::testing::xdotool_search({"--onlyvisible", "--name", "Quillmark History"});
        return !found.empty();
    })) << log_text();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
}

// The marks of the start in their order, captures from a forwarded command line and from the
// hotkey, a forwarded list without a command, and quit.
TEST_F(RealProcess, InstanceDispatchesAndQuits) {
    // An X server of its own: no other test's program holds the capture chords.
    qm::testing::Xvfb xvfb{640, 480};
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    // Until the log holds `part` `count` times; a minute only ends a test that hangs.
    auto wait_for = [&](std::string_view part, int count) {
        return qm::testing::wait_for(
            [&] {
                const std::string text = log_text();
                int n = 0;
                for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
                return n >= count;
            },
            60s);
    };
    ASSERT_TRUE(wait_for("first frame", 1)) << log_text();

    EXPECT_EQ(run({"full"}).status, 0);
    EXPECT_TRUE(wait_for("dispatch CaptureFullscreen", 1)) << log_text();
    EXPECT_EQ(qm::testing::xdotool({"key", "ctrl+Print"}), 0);
    EXPECT_TRUE(wait_for("dispatch CaptureFullscreen", 2)) << "the hotkey";
    EXPECT_EQ(qm::testing::xdotool({"key", "Num_Lock", "ctrl+Print", "Num_Lock"}), 0);
    EXPECT_TRUE(wait_for("dispatch CaptureFullscreen", 3)) << "the hotkey with Num Lock on";

    process::SpawnOptions raw;
    raw.program = qm::testing::bin_dir() / "qmtool";
    raw.args = {"instance", "send-raw", (run_dir / "QuillMark.IPC.sock").string(), "--tray"};
    raw.stdout_path = dir / "raw.out";
    auto sender = process::spawn(raw);
    ASSERT_TRUE(sender.ok());
    EXPECT_EQ(sender->wait(60s), std::optional<int>(0));
    EXPECT_TRUE(wait_for(R"(DEBUG quillmark::shell - ignored forwarded args ["--tray"])", 1)) << log_text();

    // A loaded machine stretches the quit after three captures; a minute only ends one that hangs.
    EXPECT_EQ(run({"quit"}, 60s).status, 0) << log_text();
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
    const std::string text = log_text();
    std::size_t at = 0;
    for (std::string_view mark : {"config loaded", "tray created", "hotkeys registered", "fonts loaded", "history opened",
                                  "gpu device joined", "OCR engine ready", "Shell::new begins", "theme installed",
                                  "Shell::new done", "first frame", "quitting", "Quillmark exited"}) {
        const auto found = text.find(mark, at);
        EXPECT_NE(found, std::string::npos) << mark << " after position " << at;
        if (found != std::string::npos) at = found;
    }
}

// A lost GPU device: the instance hands over to a fresh one started with --tray, or, after
// three quick relaunches, refuses and ends with 1.
TEST_F(RealProcess, DeviceLossRelaunches) {
    display = true;
    auto o = options({"--tray"});
    o.env.push_back({"QUILLMARK_TEST_GPU_LOSS", "200"});
    auto old = process::spawn(o);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old->wait(60s), std::optional<int>(0));
    wait_listening();
    const std::string text = log_text();
    const std::regex restarted(R"(restarting after GPU device loss \(new pid (\d+)\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, restarted)) << text;
    const std::string child = m[1];
    auto proc_file = [&](const char* name) {
        std::string bytes = read_file(std::filesystem::path("/proc") / child / name);
        std::vector<std::string> parts;
        std::string part;
        for (char c : bytes) {
            if (c == '\0') parts.push_back(std::exchange(part, {}));
            else part += c;
        }
        return parts;
    };
    const auto cmdline = proc_file("cmdline");
    ASSERT_EQ(cmdline.size(), 2u) << log_text();
    EXPECT_EQ(std::filesystem::path(cmdline[0]).filename(), "quillmark");
    EXPECT_EQ(cmdline[1], "--tray");
    const auto environ = proc_file("environ");
    auto has = [&](const std::string& entry) { return std::find(environ.begin(), environ.end(), entry) != environ.end(); };
    EXPECT_TRUE(has("QUILLMARK_GPU_RESTARTS=1"));
    EXPECT_TRUE(has("QUILLMARK_RESTART_AFTER=" + std::to_string(old->pid())));
    for (const auto& e : environ) EXPECT_EQ(e.rfind("QUILLMARK_TEST_GPU_LOSS=", 0), std::string::npos) << e;
    EXPECT_EQ(run({"quit"}).status, 0);
    // Quit is answered before the instance has ended: until it has, a new launch finds it
    // holding the lock and hands over to it.
    EXPECT_TRUE(qm::testing::wait_for([&] { return process_ended(child); })) << log_text();

    // The third quick relaunch in a row that fails again is not replaced.
    auto refused = options({"--tray"});
    refused.env.push_back({"QUILLMARK_TEST_GPU_LOSS", "100"});
    refused.env.push_back({"QUILLMARK_GPU_RESTARTS", "3"});
    auto last = process::spawn(refused);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->wait(60s), std::optional<int>(1));
    EXPECT_NE(log_text().find("GPU device loss: 3 restarts in a row within 60 s of start-up; not restarting"),
              std::string::npos);
}

// --smoke-test in a private temporary folder: passes under the X server, fails without one and
// keeps its folder with the log.
TEST_F(RealProcess, SmokeTest) {
    const auto tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    for (bool with_display : {true, false}) {
        display = with_display;
        auto o = options({"--smoke-test"});
        o.env.push_back({"TMPDIR", tmp.string()});
        auto child = process::spawn(o);
        ASSERT_TRUE(child.ok());
        const auto status = child->wait(60s);
        const std::string err = read_file(o.stderr_path);
        const std::regex profile(R"(smoke: profile in (\S+)\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m, profile)) << err;
        const std::filesystem::path folder = m[1].str();
        EXPECT_EQ(folder.parent_path(), tmp);
        EXPECT_EQ(folder.filename().string().rfind("quillmark-smoke-" + std::to_string(child->pid()) + "-", 0), 0u);
        if (with_display) {
            EXPECT_EQ(status, std::optional<int>(0)) << err;
            EXPECT_TRUE(std::regex_search(err, std::regex(R"(smoke: adapter .+ \(OpenGL\)\n)"))) << err;
            std::smatch n;
            ASSERT_TRUE(std::regex_search(err, n, std::regex(R"(smoke: ok, (\d+) Settings frames in \d+\.\d s\n)"))) << err;
            EXPECT_GE(std::stoi(n[1]), 5);
            EXPECT_FALSE(std::filesystem::exists(folder));
        } else {
            EXPECT_EQ(status, std::optional<int>(1));
            EXPECT_NE(err.find("quillmark: smoke test failed: "), std::string::npos) << err;
            EXPECT_NE(err.find("(log: " + folder.string()), std::string::npos) << err;
            EXPECT_TRUE(std::filesystem::exists(folder)) << "kept for its log";
        }
    }
}


// A quit served while refused frames keep arriving ends the instance with 0 every time: its
// threads never run into the process's exit.
TEST_F(RealProcess, QuitWhileRefusedFramesArriveExitsCleanly) {
    display = true;
    const auto sock = run_dir / "QuillMark.IPC.sock";
    const std::string oversized = system::encode_message(system::kIpcTag, "").substr(0, 8) + std::string("\xff\xff\xff\x7f", 4);
    for (int round = 0; round < 10; ++round) {
        auto first = start({"--tray"});
        wait_listening();
        std::atomic<bool> done{false};
        std::thread flood([&] {
            while (!done) {
                if (int fd = connect_socket(sock); fd >= 0) {
                    (void)::send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL);
                    ::close(fd);
                }
            }
        });
        // The flood may fill the listener's queue for a while on a loaded machine; the quit
        // command retries for up to a minute.
        bool sent = false;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!sent && std::chrono::steady_clock::now() < give_up) sent = system::send_raw(sock, system::kIpcTag, "quit");
        EXPECT_TRUE(sent);
        const auto status = first.wait(60s);
        done = true;
        flood.join();
        ASSERT_EQ(status, std::optional<int>(0)) << "round " << round;
        std::filesystem::remove(sock);  // so the next round waits for its own instance
    }
    EXPECT_NE(log_text().find("refused an IPC message of 2147483647 bytes"), std::string::npos);
}

// A same-user client that sends its message a byte at a time holds up no second launch: each
// message has one deadline, and the listener reads the others meanwhile.
TEST_F(RealProcess, SlowClientHoldsUpNoSecondLaunch) {
    display = true;
    auto first = start({"--tray"});
    wait_listening();
    const int fd = connect_socket(run_dir / "QuillMark.IPC.sock");
    ASSERT_GE(fd, 0);
    const std::string header = system::encode_message(system::kIpcTag, "history");
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t i = 0; i < header.size() && !done; ++i) {
            if (::send(fd, header.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(500ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    auto region = run({"region"});
    done = true;
    trickle.join();
    ::close(fd);
    EXPECT_EQ(region.status, 0) << region.err;
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0));
}

}  // namespace
}  // namespace qm::startup
