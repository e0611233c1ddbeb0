// Safe replace outcomes, the kept original when the name was taken meanwhile, and swap repair.
#include "platform/files/files.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"

namespace qm::files {
namespace {

using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;

struct ReplaceFixture {
    TempDir dir;
    std::filesystem::path target = dir / "shot.png";
    std::filesystem::path repl = dir / "shot.png.tmp";
    ExpectedState state;
    ReplaceFixture() {
        write_file(target, "old bytes");
        write_file(repl, "new");
        state = *current_state(target);
    }
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }
};

TEST(ReplaceFile, ReplacedKeepsTheOldModificationTime) {
    ReplaceFixture f;
    auto r = replace_file(f.target, f.repl, f.state);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, ReplaceOutcome::Replaced);
    EXPECT_EQ(read_file(f.target), "new");
    EXPECT_EQ(current_state(f.target)->mtime_ns, f.state.mtime_ns);
    EXPECT_EQ(f.entries(), 1u) << "no parked copy and no replacement left";
}

TEST(ReplaceFile, OutcomesThatLeaveTheTargetAlone) {
    struct Case {
        const char* what;
        std::function<void(ReplaceFixture&)> arrange;
        ReplaceOutcome outcome;
    };
    const Case cases[] = {
        {"size differs", [](ReplaceFixture& f) { f.state.size += 1; }, ReplaceOutcome::Changed},
        {"time differs", [](ReplaceFixture& f) { f.state.mtime_ns -= 1; }, ReplaceOutcome::Changed},
        {"target gone", [](ReplaceFixture& f) { std::filesystem::remove(f.target); }, ReplaceOutcome::Changed},
        {"replacement missing", [](ReplaceFixture& f) { std::filesystem::remove(f.repl); }, ReplaceOutcome::InUse},
    };
    for (const auto& c : cases) {
        ReplaceFixture f;
        c.arrange(f);
        const bool had_target = std::filesystem::exists(f.target);
        auto r = replace_file(f.target, f.repl, f.state);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(*r, c.outcome) << c.what;
        if (had_target) {
            EXPECT_EQ(read_file(f.target), "old bytes") << c.what;
        }
    }
}

TEST(ReplaceFile, TargetLockedByAnotherHolderIsInUse) {
    ReplaceFixture f;
    int fd = ::open(f.target.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    auto r = replace_file(f.target, f.repl, f.state);
    ::close(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ReplaceOutcome::InUse);
    EXPECT_EQ(read_file(f.target), "old bytes");
}

TEST(ReplaceFile, NameTakenWhileParkedKeepsTheirsAndTheOriginal) {
    ReplaceFixture f;
    log::Capture cap;
    testing::after_park = [&] { write_file(f.target, "someone else's"); };
    auto r = replace_file(f.target, f.repl, f.state);
    testing::after_park = nullptr;
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ReplaceOutcome::Changed);
    EXPECT_EQ(read_file(f.target), "someone else's");
    EXPECT_EQ(read_file(f.dir / "shot (original).png"), "old bytes") << "the original is never deleted";
    EXPECT_EQ(read_file(f.repl), "new") << "the replacement stays for the caller";
    EXPECT_TRUE(cap.contains("was replaced meanwhile; keeping the original as"));
}

// A process id that is certainly not running: a child that has ended and been reaped.
std::uint32_t dead_pid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    int status;
    waitpid(p, &status, 0);
    return static_cast<std::uint32_t>(p);
}

TEST(RestoreSwaps, Entries) {
    TempDir dir;
    const auto dead = dead_pid();
    const auto leftover = [&](const std::string& home, const std::string& pid) {
        auto p = dir / (home + "." + pid + ".quillmark-old");
        write_file(p, "parked " + home);
        return p;
    };
    // Restored to its free home name.
    auto a = leftover("shot.png", std::to_string(dead));
    EXPECT_TRUE(portable::files::restore_swaps(a));
    EXPECT_EQ(read_file(dir / "shot.png"), "parked shot.png");
    EXPECT_FALSE(std::filesystem::exists(a));
    // Removed when the home name holds the finished replacement.
    write_file(dir / "b.png", "replacement");
    auto b = leftover("b.png", "+" + std::to_string(dead));
    EXPECT_TRUE(portable::files::restore_swaps(b));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(read_file(dir / "b.png"), "replacement");
    // Left alone: this process, a running process, and names that are no parked copies.
    const std::vector<std::filesystem::path> alone = {
        leftover("c.png", std::to_string(process::current_pid())),
        leftover("d.png", "1"),
        dir / "x.quillmark-old",
        dir / ".812.quillmark-old",
        dir / "a.png.12x.quillmark-old",
        dir / "a.png..quillmark-old",
        dir / "a.png.99999999999.quillmark-old",
        dir / "plain.png",
    };
    for (const auto& p : alone) {
        if (!std::filesystem::exists(p)) write_file(p, "x");
        EXPECT_FALSE(portable::files::restore_swaps(p)) << p;
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    }
}

TEST(PathKey, ResolvesLinksAndDots) {
    TempDir dir;
    write_file(dir / "app", "x");
    std::filesystem::create_symlink(dir / "app", dir / "link");
    EXPECT_EQ(portable::files::path_key(dir / "link"), portable::files::path_key(dir / "sub/../app"));
    EXPECT_EQ(portable::files::path_key("/no/such/./dir/../App"), "/no/such/App") << "case is kept";
}

TEST(AppendFile, AppendsWholeLines) {
    TempDir dir;
    auto p = dir / "a.log";
    write_file(p, "one\n");
    auto f = AppendFile::open(p);
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f->write_all("two\n"));
    EXPECT_EQ(read_file(p), "one\ntwo\n");
    // The log is the user's alone: a new one is made 0600, an older readable one is narrowed.
    constexpr auto kOwnerRw = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(std::filesystem::status(p).permissions(), kOwnerRw);
    ASSERT_TRUE(AppendFile::open(dir / "new.log").ok());
    EXPECT_EQ(std::filesystem::status(dir / "new.log").permissions(), kOwnerRw);
}

}  // namespace
}  // namespace qm::files
