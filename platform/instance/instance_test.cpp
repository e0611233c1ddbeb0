// The lock, the message format and the listener, within one process.
#include "platform/instance/instance.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qm::system {
namespace {

using qm::testing::ScopedEnv;
using qm::testing::TempDir;
using List = std::vector<std::string>;

TEST(IpcPayload, EncodesAndDecodes) {
    struct Case {
        List args;
        std::string payload;
        List received;
    };
    const Case cases[] = {
        {{}, "", {}},
        {{""}, "", {}},  // a single empty argument travels as an empty message
        {{"region", "--delay", "3"}, std::string("region\0--delay\0" "3", 16), {"region", "--delay", "3"}},
        {{"a", ""}, std::string("a\0", 2), {"a", ""}},
        {{"", "a"}, std::string("\0a", 2), {"", "a"}},
        {{"\xC3\x28"}, "\xC3\x28", {"\xEF\xBF\xBD("}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_payload(c.args), c.payload);
        EXPECT_EQ(decode_payload(c.payload), c.received);
    }
    const std::string m = encode_message(kIpcTag, "ab");
    EXPECT_EQ(m, std::string("QLMI\0\0\0\0\x02\0\0\0ab", 14));
}

TEST(SingleInstance, LockPerProfile) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt);
    auto first = acquire_single_instance();
    ASSERT_EQ(first.state, Acquired::State::Acquired) << first.error.to_string();
    EXPECT_TRUE(std::filesystem::exists(dir / "QuillMark.Instance.lock"));
    EXPECT_EQ(acquire_single_instance().state, Acquired::State::Held);
    {
        ScopedEnv work("QUILLMARK_PROFILE", "Work 2");
        auto other = acquire_single_instance();
        EXPECT_EQ(other.state, Acquired::State::Acquired) << "another profile neither conflicts nor forwards";
        EXPECT_TRUE(std::filesystem::exists(dir / "QuillMark.Instance-Work2.lock"));
    }
    first.lock = InstanceLock();
    EXPECT_EQ(acquire_single_instance().state, Acquired::State::Acquired) << "released with its handle";
}

TEST(SingleInstance, LockThatCannotBeTriedIsFailedNotHeld) {
    TempDir dir;
    const auto blocked = dir / "file";
    qm::testing::write_file(blocked, "");
    ScopedEnv runtime("XDG_RUNTIME_DIR", (blocked / "sub").string());
    log::Capture cap;
    auto a = acquire_single_instance();
    EXPECT_EQ(a.state, Acquired::State::Failed);
    EXPECT_TRUE(cap.contains("single-instance lock failed"));
}

// Without XDG_RUNTIME_DIR the folder is ours in the shared temporary folder; when another user
// made that name first, every launch meets in the same private folder of this user's cache
// folder instead, so the lock still lets only one of them be the instance.
TEST(SingleInstance, RuntimeFolderTakenByAnotherUserFallsBackToTheCacheFolder) {
    TempDir dir;
    const auto tmp = dir / "tmp";
    const auto home = dir / "home";
    std::filesystem::create_directories(tmp);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache_home("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home_env("HOME", home.string());
    const auto shared = tmp / ("quillmark-runtime-" + std::to_string(::getuid()));
    const auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };

    auto free = runtime_dir_in(tmp);
    ASSERT_TRUE(free) << free.error().to_string();
    EXPECT_EQ(*free, shared);
    EXPECT_EQ(mode(shared), std::filesystem::perms::owner_all);

    // Taken: given to another user (possible as root) and open to others.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    if (::geteuid() == 0) { ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0); }
    const auto own = home / ".cache" / "quillmark-runtime";
    for (int launch = 0; launch < 2; ++launch) {
        auto taken = runtime_dir_in(tmp);
        ASSERT_TRUE(taken) << taken.error().to_string();
        EXPECT_EQ(*taken, own) << "launch " << launch;
    }
    EXPECT_EQ(mode(own), std::filesystem::perms::owner_all);
    {
        ScopedEnv xdg_cache("XDG_CACHE_HOME", (dir / "cache").string());
        EXPECT_EQ(runtime_dir_in(tmp).value(), dir / "cache" / "quillmark-runtime");
    }

    // A fallback folder that is not private is refused as well: no folder, no instance.
    ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
    EXPECT_FALSE(runtime_dir_in(tmp));
}

TEST(IpcListener, DeliversListsInOrderAndRefusesForeignMessages) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok()) << window.error().to_string();
    const auto sock = socket_path(dir.path());
    EXPECT_EQ(std::filesystem::status(sock).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto found = find_running_instance();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, static_cast<std::uint32_t>(getpid())) << "its own window, without an executable check";

    EXPECT_TRUE(forward_to_running_instance(List{"region", "--delay", "3"}));
    EXPECT_TRUE(forward_to_running_instance(List{}));
    // The tag in the low half but something in the upper half is not ours: no answer.
    EXPECT_FALSE(send_raw(sock, kIpcTag | (1ull << 32), "history"));
    EXPECT_TRUE(send_raw(sock, kIpcTag, std::string("a\0", 2)));

    List got;
    ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value);
    EXPECT_EQ(got, (List{"region", "--delay", "3"}));
    ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value);
    EXPECT_EQ(got, List{});
    ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value);
    EXPECT_EQ(got, (List{"a", ""}));
    EXPECT_EQ(rx.try_recv(got), RecvStatus::Empty);
}

// Once the program is ending, a message is refused unanswered: its sender reports that the
// instance did not respond, and nothing is delivered.
TEST(IpcListener, NoMessageIsAnsweredWhileTheProgramEnds) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok());
    refuse_ipc_messages(true);
    EXPECT_FALSE(forward_to_running_instance(List{"full"}));
    refuse_ipc_messages(false);
    EXPECT_TRUE(forward_to_running_instance(List{"history"}));
    List got;
    ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value);
    EXPECT_EQ(got, List{"history"}) << "the refused message was not delivered";
}

TEST(IpcListener, OversizedMessageIsRefused) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok());
    log::Capture cap;
    EXPECT_FALSE(send_raw(socket_path(dir.path()), kIpcTag, std::string(kMaxPayload + 1, 'x')));
    List got;
    EXPECT_EQ(rx.recv_timeout(got, std::chrono::milliseconds(100)), RecvStatus::Timeout);
    EXPECT_TRUE(cap.contains("refused an IPC message of 1048577 bytes"));
}

// Opens a connection to `sock` for the test to write by hand.
int connect_raw(const std::filesystem::path& sock) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(IpcListener, SlowAndSilentClientsHoldUpNobody) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok());
    const auto sock = socket_path(dir.path());
    // One client never sends; another sends its header a byte at a time, well within any
    // per-read limit but never finishing within the limit for the message.
    const int silent = connect_raw(sock);
    const int slow = connect_raw(sock);
    const std::string header = encode_message(kIpcTag, "history");
    std::atomic<bool> slow_dropped{false};
    std::thread trickle([&] {
        for (std::size_t i = 0; i < header.size() - 1; ++i) {
            if (::send(slow, header.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        char c;
        slow_dropped = ::recv(slow, &c, 1, 0) == 0;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(forward_to_running_instance(List{"history"}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    List got;
    ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value);
    EXPECT_EQ(got, List{"history"});
    // Both are closed unanswered once the limit for their message has passed.
    char c;
    EXPECT_EQ(::recv(silent, &c, 1, 0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, kSendLimit - std::chrono::milliseconds(100));
    trickle.join();
    EXPECT_TRUE(slow_dropped);
    EXPECT_EQ(rx.try_recv(got), RecvStatus::Empty);
    ::close(silent);
    ::close(slow);
}

// A message that comes when the process has no descriptor left (a quit to an instance under a
// low limit, most of all) is read all the same, and so is the next one.
TEST(IpcListener, AMessageComesThroughWhenNoDescriptorIsFree) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path(dir.path()).c_str(), sizeof addr.sun_path - 1);
    // Every descriptor the limit allows is taken.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_GE(taken.size(), 2u);
    List got;
    for (const std::string word : {"quit", "history"}) {
        // The sender is a process of its own, which has descriptors to spare.
        const std::string message = encode_message(kIpcTag, word);
        const int spare = taken.back();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(spare);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            char answer = 0;
            const bool answered = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                                  ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size()) &&
                                  ::recv(fd, &answer, 1, 0) == 1;
            ::_exit(answered ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(rx.recv_timeout(got, std::chrono::seconds(60)), RecvStatus::Value) << word;
        EXPECT_EQ(got, List{word});
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << word << " is answered";
    }
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

TEST(IpcListener, StopEndsTheThreadAndTheSinkCloses) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto [tx, rx] = channel<List>();
    auto window = spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(window.ok());
    const int idle = connect_raw(socket_path(dir.path()));
    window->stop();
    EXPECT_FALSE(*window);
    List got;
    EXPECT_EQ(rx.recv_timeout(got, std::chrono::seconds(1)), RecvStatus::Disconnected);
    char c;
    EXPECT_LE(::recv(idle, &c, 1, 0), 0) << "its pending connections are closed";
    ::close(idle);
}

TEST(Forwarding, ProgramOfAProcessReplacedWhileItRuns) {
    TempDir dir;
    const auto program = dir / "quillmark-app";
    qm::testing::write_file(program, "new");
    const std::string p = program.string();
    for (auto [exe, same] : std::initializer_list<std::pair<std::string, bool>>{
             {p, true},
             {p + " (deleted)", true},
             {p + "(deleted)", false},
             {p + " (deleted) (deleted)", false},
             {p + " (DELETED)", false},
             {p + ".dpkg-new (deleted)", false},
             {(dir / "other").string() + " (deleted)", false},
             {"/usr/bin/quillmark-app (deleted)", false},
             {" (deleted)", false},
         })
        EXPECT_EQ(runs_program(exe, program), same) << exe;
}

TEST(Forwarding, NobodyListening) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_FALSE(find_running_instance());
    EXPECT_FALSE(forward_to_running_instance(List{"history"}));
}

}  // namespace
}  // namespace qm::system
