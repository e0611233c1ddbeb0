// The start plan, and the program as real processes: a first instance, second launches that
// forward to it, quit, refusals, an instance that does not answer, and the log file they share.
#include "app/startup/startup.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "core/testing/testing.hpp"
#include "platform/instance/instance.hpp"
#include "platform/process/process.hpp"

namespace qm::startup {
namespace {

using namespace std::chrono_literals;
using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;
using List = std::vector<std::string>;

cli::Cli parsed(List args) {
    args.insert(args.begin(), "quillmark");
    return std::get<cli::Cli>(cli::parse_cli(args));
}

TEST(ChoosePlan, FromTheCommandLine) {
    struct Case {
        List args;
        StartPlan plan;
    };
    const Case cases[] = {
        {{}, plan::Forward{{"history"}, std::nullopt}},
        {{"--tray"}, plan::Forward{{}, std::nullopt}},
        {{"quit"}, plan::Quit{}},
        {{"window", "--out", "a.png", "--cursor"}, plan::Headless{WindowJob{"a.png", true}}},
        {{"full", "-o", "b.jpg", "-m", "2"}, plan::Headless{FullJob{2, "b.jpg", false}}},
        {{"ocr", "--file", "c.png"}, plan::Headless{OcrJob{"c.png"}}},
        {{"window", "--cursor"}, plan::Forward{{"window", "--cursor"}, ShellCommand{cmd::CaptureWindow{}}}},
        {{"full", "-m", "2"}, plan::Forward{{"full", "-m", "2"}, ShellCommand{cmd::CaptureFullscreen{}}}},
        {{"ocr"}, plan::Forward{{"ocr"}, ShellCommand{cmd::OcrRegion{}}}},
        {{"region", "--delay", "3"}, plan::Forward{{"region", "--delay", "3"}, ShellCommand{cmd::CaptureRegionDelayed{3}}}},
        {{"--tray", "region"}, plan::Forward{{"--tray", "region"}, ShellCommand{cmd::CaptureRegion{}}}},
    };
    for (const auto& c : cases) {
        List forward = c.args;
        EXPECT_EQ(choose_plan(parsed(c.args), forward), c.plan) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(RelaunchVariables, Numbers) {
    const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
        {std::nullopt, std::nullopt}, {"2", 2},          {" +7 ", 7},         {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},          {"1 2", std::nullopt},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(parse_u32_env(text), n) << text.value_or("(unset)");
}

TEST(DebugList, Quoting) {
    EXPECT_EQ(debug_list(List{}), "[]");
    EXPECT_EQ(debug_list(List{"region", "--delay", "3"}), R"(["region", "--delay", "3"])");
    EXPECT_EQ(debug_list(List{"a\"b\\c", "x\ny"}), R"(["a\"b\\c", "x\ny"])");
}

// Sends one message to the socket named in the environment and prints whether it was answered.
// The real-process test runs this test binary again, as another user, to play a foreign client.
TEST(Helper, SendAsAnotherUser) {
    auto socket = process::env("QM_TEST_SEND_SOCKET");
    if (!socket) GTEST_SKIP() << "only run by RealProcess.ConnectionFromAnotherUserIsRefused";
    const bool answered = system::send_raw(*socket, system::kIpcTag, "region");
    std::printf("%s\n", answered ? "answered" : "refused");
}

// One private world for the program: runtime folder, home, data folder and log.
class RealProcess : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path run_dir = dir / "run";
    std::filesystem::path home = dir / "home";
    std::filesystem::path data = dir / "appdata" / "Quillmark";
    std::filesystem::path log = data / "quillmark.log";
    int counter = 0;

    void SetUp() override {
        std::filesystem::create_directories(run_dir);
        std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home);
    }

    struct Ran {
        int status;
        std::string out, err;
    };

    process::SpawnOptions options(List args) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "quillmark";
        o.args = std::move(args);
        o.env = {{"XDG_RUNTIME_DIR", run_dir.string()},
                 {"HOME", home.string()},
                 {"APPDATA", (dir / "appdata").string()},
                 {"QUILLMARK_PROFILE", std::nullopt},
                 {"QUILLMARK_LOG", "debug"},
                 {"QUILLMARK_NO_ERROR_DIALOG", "1"},
                 {"QUILLMARK_RESTART_AFTER", std::nullopt},
                 {"QUILLMARK_GPU_RESTARTS", std::nullopt},
                 {"DISPLAY", std::nullopt}};
        const int n = counter++;
        o.stdout_path = dir / ("out" + std::to_string(n));
        o.stderr_path = dir / ("err" + std::to_string(n));
        return o;
    }

    process::Child start(List args) {
        auto child = process::spawn(options(std::move(args)));
        EXPECT_TRUE(child.ok());
        return std::move(child).value();
    }

    Ran run(List args, std::chrono::milliseconds limit = 20s) {
        auto o = options(std::move(args));
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        auto status = child->wait(limit);
        EXPECT_TRUE(status) << "still running after the limit";
        return {status.value_or(-1), read_file(o.stdout_path), read_file(o.stderr_path)};
    }

    // Waits until the first instance listens.
    void wait_listening() {
        const auto sock = run_dir / "QuillMark.IPC.sock";
        for (int i = 0; i < 500 && !std::filesystem::exists(sock); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(sock));
    }

    std::string log_text() { return std::filesystem::exists(log) ? read_file(log) : std::string(); }
};

TEST_F(RealProcess, SecondLaunchesForwardToTheFirstAndQuitEndsIt) {
    auto first = start({"--tray"});
    wait_listening();

    auto region = run({"region", "--delay", "3"});
    EXPECT_EQ(region.status, 0);
    EXPECT_EQ(region.out + region.err, "");
    auto tray = run({"--tray"});
    EXPECT_EQ(tray.status, 0);
    auto plain = run({});
    EXPECT_EQ(plain.status, 0);

    auto quit = run({"quit"});
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(quit.out + quit.err, "");
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));

    const std::string text = log_text();
    EXPECT_NE(text.find("timing: +"), std::string::npos);
    EXPECT_NE(text.find(R"(ipc: received ["region", "--delay", "3"])"), std::string::npos);
    EXPECT_NE(text.find("INFO  quillmark::shell - forwarded command: CaptureRegionDelayed { secs: Some(3) }\n"),
              std::string::npos);
    EXPECT_NE(text.find("forwarded command: OpenHistory"), std::string::npos) << "a plain second launch sends history";
    EXPECT_EQ(text.find("ipc: received []"), std::string::npos) << "a second --tray forwards nothing";
    EXPECT_NE(text.find("INFO  quillmark::shell - quit: the running instance exited"), std::string::npos);
    // Every line of every process has the layout of the log.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (ERROR|WARN |INFO |DEBUG|TRACE) \S+ - .*)");
    std::istringstream lines(text);
    int starts = 0;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        starts += l.find("INFO  quillmark::logger - Quillmark 0.1.7 starting (pid ") != std::string::npos;
    }
    EXPECT_EQ(starts, 5) << "all five processes write into the one log";
}

TEST_F(RealProcess, CommandLineStreamsAndStatus) {
    struct Case {
        List args;
        int status;
        std::string out;
        std::string err_prefix;
    };
    const Case cases[] = {
        {{"--version"}, 0, "quillmark 0.1.7\n", ""},
        {{"-V"}, 0, "quillmark 0.1.7\n", ""},
        {{"region", "--version"}, 2, "", "error: unexpected argument '--version' found\n\nUsage: quillmark region [OPTIONS]\n"},
        {{"--smoke-test", "region"}, 2, "", "error: --smoke-test cannot be used with a subcommand\n"},
        {{"full", "--monitor", "0"}, 2, "", "error: invalid value '0' for '--monitor <MONITOR>': monitor numbers start at 1\n"},
        {{"quit"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.args[0];
        if (c.err_prefix.empty()) {
            EXPECT_EQ(r.err, "") << c.args[0];
        }
    }
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Private screenshots and screen recording for Linux.\n", 0), 0u);
    EXPECT_EQ(help.err, "");
}

TEST_F(RealProcess, HeadlessFailuresAndTheMaskedHome) {
    // The error names the file in full on standard error and from the home folder on in the log.
    const auto missing = home / "shots" / "missing.png";
    auto ocr = run({"ocr", "--file", missing.string()});
    EXPECT_EQ(ocr.status, 1);
    EXPECT_EQ(ocr.err.rfind("quillmark: read " + missing.string() + ": ", 0), 0u) << ocr.err;
    EXPECT_NE(log_text().find("ERROR quillmark::shell - headless job failed: read ~/shots/missing.png: "),
              std::string::npos)
        << log_text();

    // No display at all: nothing to capture and no file written.
    auto full = run({"full", "--out", (dir / "a.bmp").string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));
    auto png = run({"window", "-o", (dir / "w.png").string()});
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "quillmark: no foreground window\n") << "no display at all";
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
    auto first = start({"--tray"});
    wait_listening();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));
    const std::string rotated = read_file(data / "quillmark.log.1");
    EXPECT_EQ(rotated.rfind(filler, 0), 0u);
    EXPECT_NE(rotated.find("Quillmark 0.1.7 starting (pid " + std::to_string(first.pid()) + ")"), std::string::npos);
    EXPECT_LT(std::filesystem::file_size(log), 100000u);
    EXPECT_NE(log_text().find("forwarded command: Quit"), std::string::npos);
}

TEST_F(RealProcess, ConnectionFromAnotherUserIsRefused) {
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
    EXPECT_EQ(foreign->wait(20s), std::optional<int>(0));
    EXPECT_NE(read_file(dir / "foreign.out").find("refused"), std::string::npos) << read_file(dir / "foreign.out");

    std::filesystem::permissions(run_dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));
    const std::string text = log_text();
    EXPECT_NE(text.find("WARN  quillmark_platform::system - refused an IPC connection from user 65534"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("CaptureRegion"), std::string::npos) << "nothing of the foreign message was acted on";
}

// Refused frames keep arriving while the instance serves quit: its listener must be stopped and
// joined before the process's globals (the log sink) go, and never log into a destroyed sink.
TEST_F(RealProcess, QuitWhileRefusedFramesArriveExitsCleanly) {
    const auto sock = run_dir / "QuillMark.IPC.sock";
    const std::string oversized = system::encode_message(system::kIpcTag, "").substr(0, 8) + std::string("\xff\xff\xff\x7f", 4);
    for (int round = 0; round < 50; ++round) {
        auto first = start({"--tray"});
        wait_listening();
        std::atomic<bool> done{false};
        std::thread flood([&] {
            while (!done) {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
                    (void)::send(fd, oversized.data(), oversized.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
        // The flood may fill the listener's queue for a moment; the quit command retries too.
        bool sent = false;
        for (int attempt = 0; attempt < 30 && !sent; ++attempt) sent = system::send_raw(sock, system::kIpcTag, "quit");
        EXPECT_TRUE(sent);
        const auto status = first.wait(10s);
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
    auto first = start({"--tray"});
    wait_listening();
    const auto sock = run_dir / "QuillMark.IPC.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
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
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));
    EXPECT_NE(log_text().find("forwarded command: CaptureRegion"), std::string::npos);
}

TEST_F(RealProcess, InstanceThatDoesNotAnswer) {
    auto first = start({"--tray"});
    wait_listening();
    first.signal(process::Child::Signal::Stop);
    const auto t0 = std::chrono::steady_clock::now();
    auto region = run({"region"});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(region.status, 1);
    EXPECT_EQ(region.err, "quillmark: another instance is running but did not respond\n");
    // 30 attempts 100 ms apart, of which only the first waits the 3 s send limit.
    EXPECT_LT(took, 15s);
    auto quit = run({"quit"});
    EXPECT_EQ(quit.status, 1);
    EXPECT_EQ(quit.err, "quillmark: the running instance did not respond\n");
    first.signal(process::Child::Signal::Continue);
    EXPECT_NE(log_text().find("ERROR quillmark::shell - another instance owns the mutex but did not answer IPC"),
              std::string::npos);
    // The stopped instance acts on neither message once it runs again: their senders gave up.
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(first.wait(10s), std::optional<int>(0));
    EXPECT_EQ(log_text().find("forwarded command: CaptureRegion"), std::string::npos);
}

TEST_F(RealProcess, LockHeldByAProcessWithoutListener) {
    process::SpawnOptions o;
    o.program = "/usr/bin/flock";
    // flock itself holds the lock (-o), so killing it at the end releases the lock; the streams
    // go to files so the leftover sleep holds no pipe of the test runner.
    o.args = {"-o", (run_dir / "QuillMark.Instance.lock").string(), "sleep", "20"};
    o.stdout_path = dir / "holder.out";
    o.stderr_path = dir / "holder.err";
    auto holder = process::spawn(o);
    ASSERT_TRUE(holder.ok());
    for (int i = 0; i < 500 && !std::filesystem::exists(run_dir / "QuillMark.Instance.lock"); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    auto region = run({"region"});
    EXPECT_EQ(region.status, 1);
    EXPECT_EQ(region.err, "quillmark: another instance is running but did not respond\n");
    EXPECT_EQ(run({"--tray"}).status, 0) << "tray mode contacts nobody";
}

TEST_F(RealProcess, RelaunchedInstanceWaitsForTheOldOne) {
    process::SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"0.5"};
    auto old = process::spawn(o);
    ASSERT_TRUE(old.ok());
    auto opts = options({"--tray"});
    opts.env.push_back({"QUILLMARK_RESTART_AFTER", " +" + std::to_string(old->pid()) + " "});
    opts.env.push_back({"QUILLMARK_GPU_RESTARTS", "two"});
    auto fresh = process::spawn(opts);
    ASSERT_TRUE(fresh.ok());
    // The old process ends (and is reaped here) while the new one waits for it.
    EXPECT_EQ(old->wait(5s), std::optional<int>(0));
    wait_listening();
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(fresh->wait(10s), std::optional<int>(0));
    const std::string text = log_text();
    const auto restarted = text.find("INFO  quillmark::gpu - restarted after a failure in process " +
                                     std::to_string(old->pid()) + "\n");
    EXPECT_NE(restarted, std::string::npos) << text;
    EXPECT_LT(restarted, text.find("single-instance mutex acquired")) << "it waited before trying the lock";
}

TEST_F(RealProcess, LockThatCannotBeTriedStartsTheInstance) {
    // The runtime folder is a file: the lock cannot even be tried, so nobody can hold it.
    std::filesystem::remove(run_dir);
    write_file(run_dir, "");
    auto r = run({"region"});
    const std::string text = log_text();
    EXPECT_NE(text.find("single-instance lock unavailable"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR quillmark::shell - IPC listener failed: "), std::string::npos);
    EXPECT_NE(text.find("initial command: CaptureRegion"), std::string::npos) << "it ran as the instance";
    EXPECT_EQ(r.err.find("did not respond"), std::string::npos) << "it never forwards to nobody";
    // Without a user interface or a listener it cannot serve anything: the start failure box.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmark: Quillmark could not start. Try starting it again. Details are in the log "
                         "(Settings > About > Show Log).\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(text.find("ERROR quillmark::shell - fatal: "), std::string::npos);
}

}  // namespace
}  // namespace qm::startup
