// Safe replace outcomes, the kept original when the name was taken meanwhile, and swap repair.
#include "platform/files/files.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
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

// Runs the file helpers against real files in temporary folders and checks both the reported
// outcome and what is left on disk. The replace tests start from a ReplaceFixture, which holds an
// old target, a replacement beside it and the target's recorded state; they disturb one of these,
// call replace_file and read the folder again. Global hooks in the testing namespace force one
// swap path or run code in the middle of a swap, and a Seams object clears them. The later tests
// cover temporary and new files, repair of parked copies, path keys and the append-only log.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The member order matters: dir is built before target, which is made from it, and destroyed after
// repl, whose file lies in that folder.
struct ReplaceFixture {
    TempDir dir;
    std::filesystem::path target = dir / "shot.png";
    NewFile repl;
    ExpectedState state;
    ReplaceFixture() {
        write_file(target, "old bytes");
        // The number and the suffix both become part of the replacement's name, so it never
        // collides with shot.png.
        repl = write_temp_beside(target, 812, ".quillmark-tmp", bytes_of("new")).value();
        state = *current_state(target);
    }
    // Counts what lies in the folder, whatever its name, so that a stray file shows up: 2 while
    // target and replacement both exist, 1 after a completed replace.
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }
};

// Resets the seams of replace_file when a test ends.
struct Seams {
    // A failed ASSERT returns from the test at once, so the reset sits in a destructor. The hooks
    // capture a test's locals by reference; one left set would be called by a later replace_file
    // after those locals are gone.
    ~Seams() {
        testing::before_swap = nullptr;
        testing::after_swap = nullptr;
        testing::after_park = nullptr;
        testing::park_only = false;
        testing::no_leases = false;
    }
};

TEST(ReplaceFile, ReplacedKeepsTheOldModificationTimeAndMode) {
    for (const bool park : {false, true}) {
        Seams seams;
        testing::park_only = park;
        // A new replacement is made with mode 0600, so that mode alone would prove nothing; the
        // others show that the target's bits are carried over.
        for (const auto mode : {0644, 0640, 0604, 0600, 0755}) {
            ReplaceFixture f;
            ASSERT_EQ(::chmod(f.target.c_str(), mode_t(mode)), 0);
            // Read again after chmod, so that the expected state describes the file exactly as
            // replace_file will find it.
            f.state = *current_state(f.target);
            auto r = replace_file(f.target, f.repl, f.state);
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_EQ(*r, ReplaceOutcome::Replaced) << park;
            EXPECT_EQ(read_file(f.target), "new");
            EXPECT_EQ(current_state(f.target)->mtime_ns, f.state.mtime_ns);
            struct stat st {};
            ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
            // The mask drops the file type and keeps the permission bits: a regular file's 0100644
            // becomes 0644.
            EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << std::oct << mode << (park ? " parking" : "");
            EXPECT_EQ(f.entries(), 1u) << "no parked copy and no replacement left";
        }
    }
}

TEST(ReplaceFile, TheGroupIsKeptWhereItMayBeSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting another group needs root";
    ReplaceFixture f;
    // A user id of -1 leaves the owner as it is, so only the group changes.
    ASSERT_EQ(::chown(f.target.c_str(), uid_t(-1), 100), 0);
    f.state = *current_state(f.target);
    ASSERT_EQ(*replace_file(f.target, f.repl, f.state), ReplaceOutcome::Replaced);
    struct stat st {};
    ASSERT_EQ(::stat(f.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 100u);
}

TEST(ReplaceFile, OutcomesThatLeaveTheTargetAlone) {
    // Each case spoils one thing in a fresh fixture. Trouble with the target or its recorded state
    // gives Changed, trouble with the replacement gives InUse.
    struct Case {
        const char* what;
        std::function<void(ReplaceFixture&)> arrange;
        ReplaceOutcome outcome;
    };
    const Case cases[] = {
        {"size differs", [](ReplaceFixture& f) { f.state.size += 1; }, ReplaceOutcome::Changed},
        {"time differs", [](ReplaceFixture& f) { f.state.mtime_ns -= 1; }, ReplaceOutcome::Changed},
        {"target gone", [](ReplaceFixture& f) { std::filesystem::remove(f.target); }, ReplaceOutcome::Changed},
        {"a second name", [](ReplaceFixture& f) { std::filesystem::create_hard_link(f.target, f.dir / "other.png"); },
         ReplaceOutcome::Changed},
        {"replacement missing", [](ReplaceFixture& f) { std::filesystem::remove(f.repl.path()); }, ReplaceOutcome::InUse},
        // Another file put under the replacement's name is never moved into the target's place.
        {"replacement swapped for another file",
         [](ReplaceFixture& f) {
             // Written under its own name and then renamed over the replacement, so the path holds
             // a different file from the one that repl made, not the same file with new content.
             write_file(f.dir / "planted", "planted");
             std::filesystem::rename(f.dir / "planted", f.repl.path());
         },
         ReplaceOutcome::InUse},
        {"replacement swapped for a link",
         [](ReplaceFixture& f) {
             std::filesystem::remove(f.repl.path());
             // Nothing named "elsewhere" exists, so the link dangles.
             std::filesystem::create_symlink(f.dir / "elsewhere", f.repl.path());
         },
         ReplaceOutcome::InUse},
    };
    for (const auto& c : cases) {
        ReplaceFixture f;
        c.arrange(f);
        // Noted after arrange and before the call: in the "target gone" case there are no old
        // bytes left to compare.
        const bool had_target = std::filesystem::exists(f.target);
        auto r = replace_file(f.target, f.repl, f.state);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_EQ(*r, c.outcome) << c.what;
        if (had_target) {
            EXPECT_EQ(read_file(f.target), "old bytes") << c.what;
        }
    }
}

TEST(ReplaceFile, ALinkIsLeftAsALink) {
    ReplaceFixture f;
    std::filesystem::create_symlink(f.target, f.dir / "link.png");
    // The state is that of the file behind the link, so a check that followed the link would find
    // size and time matching. Changed shows that the link itself is refused.
    auto r = replace_file(f.dir / "link.png", f.repl, f.state);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ReplaceOutcome::Changed);
    EXPECT_TRUE(std::filesystem::is_symlink(f.dir / "link.png"));
    EXPECT_EQ(read_file(f.target), "old bytes");
}

TEST(ReplaceFile, TargetLockedByAnotherHolderIsInUse) {
    ReplaceFixture f;
    int fd = ::open(f.target.c_str(), O_RDONLY);
    // A flock lock belongs to the open file, not to the process, so even a shared lock taken here
    // conflicts with an exclusive one asked for through another open of the same file. The
    // descriptor is closed only after the call, which keeps the lock held throughout it.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    auto r = replace_file(f.target, f.repl, f.state);
    ::close(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ReplaceOutcome::InUse);
    EXPECT_EQ(read_file(f.target), "old bytes");
}

// Another program that has the capture open, even only for reading (a viewer, `exec 7<shot.png` in
// a shell), keeps it: InUse and nothing changed, whether the kernel's lease or the look at every
// process's descriptors finds it. Once it has closed the file, the replace goes through.
TEST(ReplaceFile, TargetOpenInAnotherProgramIsInUseUntilItIsClosed) {
    struct Holder {
        const char* what;
        const char* redirect;  // a shell redirection of descriptor 7; none: this process holds it
    } holders[] = {{"a shell reading it", "<"}, {"a shell appending to it", ">>"}, {"this process", nullptr}};
    // Both ways of finding a holder must give the same answers, so the whole table runs once with
    // leases and once with them turned off.
    for (const bool leases : {true, false}) {
        for (const auto& h : holders) {
            Seams seams;
            testing::no_leases = !leases;
            const std::string where = std::string(h.what) + (leases ? " (lease)" : " (descriptors)");
            ReplaceFixture f;
            const auto ready = f.dir / "ready";
            process::Child child;
            int own = -1;
            if (h.redirect) {
                process::SpawnOptions holder;
                holder.program = "/bin/sh";
                // After the script, "sh" becomes $0, the target $1 and the marker $2. The shell
                // opens descriptor 7, creates the marker only if that worked, and then turns into
                // sleep, which inherits the descriptor; the process killed later is therefore the
                // holder itself. Neither redirection changes the file: ">>" opens it for writing
                // without truncating it, so size and time still match the recorded state.
                holder.args = {"-c", std::string("exec 7") + h.redirect + "\"$1\" && : >\"$2\" && exec sleep 600", "sh",
                               f.target.string(), ready.string()};
                auto started = process::spawn(holder);
                ASSERT_TRUE(started.ok()) << started.error().to_string();
                child = std::move(*started);
                // Without this wait replace_file could run before the shell has opened the target,
                // and would then find nobody holding it.
                ASSERT_TRUE(qm::testing::wait_for([&] { return std::filesystem::exists(ready); })) << where;
                // The marker lies in the same folder and would make entries() return 3 instead of
                // 2.
                std::filesystem::remove(ready);
            } else {
                own = ::open(f.target.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(own, 0);
            }
            auto r = replace_file(f.target, f.repl, f.state);
            ASSERT_TRUE(r.ok()) << where << ": " << r.error().to_string();
            EXPECT_EQ(*r, ReplaceOutcome::InUse) << where;
            EXPECT_EQ(read_file(f.target), "old bytes") << where;
            EXPECT_EQ(current_state(f.target)->mtime_ns, f.state.mtime_ns) << where;
            EXPECT_EQ(f.entries(), 2u) << where << ": the target and the replacement, nothing else";

            if (h.redirect) {
                child.signal(process::Child::Signal::Kill);
                // A kill signal takes effect some time after it is sent. Only when the process has
                // ended is its descriptor surely closed, and the second replace depends on that.
                ASSERT_TRUE(child.wait(std::chrono::seconds(60)).has_value()) << where;
            } else {
                ::close(own);
            }
            // The same replacement and the same recorded state are used again, which shows that an
            // InUse outcome leaves both fit for another try.
            r = replace_file(f.target, f.repl, f.state);
            ASSERT_TRUE(r.ok()) << where << ": " << r.error().to_string();
            EXPECT_EQ(*r, ReplaceOutcome::Replaced) << where << ", once it is closed";
            EXPECT_EQ(read_file(f.target), "new") << where;
        }
    }
}

// Writes `text` over the whole file through an open descriptor, as an editor saving in place does.
void save_through(int fd, std::string_view text) {
    // Truncating and writing through the descriptor keeps the same file, so the text lands in
    // whatever file the descriptor has open, under whichever name that file has by then.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
}

// The user saves the capture again while the swap runs; each way of saving is run at the exact
// moment of the swap where it hurts, on both swap paths. The newer save always stays under the
// name, and the replacement is left for the caller.
TEST(ReplaceFile, ASaveDuringTheSwapWins) {
    struct Case {
        const char* what;
        // Both hooks run inside replace_file and share held, through which a descriptor opened in
        // before reaches after. A null after means that the save is already complete before the
        // swap.
        std::function<void(ReplaceFixture&, int& held)> before, after;
    };
    const Case cases[] = {
        {"saved in place through the name just before the swap",
         [](ReplaceFixture& f, int&) { write_file(f.target, "newer save"); }, nullptr},
        {"saved by putting a new file under the name just before the swap",
         [](ReplaceFixture& f, int&) {
             write_file(f.dir / "editor.tmp", "newer save");
             std::filesystem::rename(f.dir / "editor.tmp", f.target);
         },
         nullptr},
        {"saved through a descriptor opened before the swap, just after it",
         [](ReplaceFixture& f, int& held) { held = ::open(f.target.c_str(), O_WRONLY); },
         [](ReplaceFixture&, int& held) { save_through(held, "newer save"); }},
    };
    for (const bool park : {false, true}) {
        for (const auto& c : cases) {
            Seams seams;
            testing::park_only = park;
            ReplaceFixture f;
            int held = -1;
            // The third case opens its descriptor here rather than before the call, because a
            // target that is already open would end in InUse. Its save then goes into the old file
            // after the swap, so finding "newer save" under the name means that the old file was
            // put back.
            testing::before_swap = [&] { c.before(f, held); };
            if (c.after) testing::after_swap = [&] { c.after(f, held); };
            auto r = replace_file(f.target, f.repl, f.state);
            // Closed before the assertions, so that a failing one does not leak the descriptor.
            if (held >= 0) ::close(held);
            const std::string where = std::string(c.what) + (park ? " (parking)" : "");
            ASSERT_TRUE(r.ok()) << where << ": " << r.error().to_string();
            EXPECT_EQ(*r, ReplaceOutcome::Changed) << where;
            EXPECT_EQ(read_file(f.target), "newer save") << where;
            EXPECT_EQ(read_file(f.repl.path()), "new") << where << ": the replacement stays for the caller";
            // With the replacement discarded, a count of 1 leaves room for the target alone, so a
            // forgotten parked copy would fail the test.
            f.repl.discard();
            EXPECT_EQ(f.entries(), 1u) << where << ": nothing else left";
        }
    }
}

TEST(ReplaceFile, NameTakenWhileParkedKeepsTheirsAndTheOriginal) {
    ReplaceFixture f;
    Seams seams;
    testing::park_only = true;
    log::Capture cap;
    // Runs when the original has left its name and the replacement has not yet taken it, so this
    // write creates a new file there. The original then cannot go back and gets a free name built
    // from its own: "shot.png" becomes "shot (original).png".
    testing::after_park = [&] { write_file(f.target, "someone else's"); };
    auto r = replace_file(f.target, f.repl, f.state);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, ReplaceOutcome::Changed);
    EXPECT_EQ(read_file(f.target), "someone else's");
    EXPECT_EQ(read_file(f.dir / "shot (original).png"), "old bytes") << "the original is never deleted";
    EXPECT_EQ(read_file(f.repl.path()), "new") << "the replacement stays for the caller";
    EXPECT_TRUE(cap.contains("was replaced meanwhile; keeping the original as"));
}

TEST(WriteTempBeside, NewFilesUnderUnguessableNames) {
    TempDir dir;
    const auto target = dir / "shot.png";
    auto a = write_temp_beside(target, 812, ".quillmark-tmp", bytes_of("a"));
    auto b = write_temp_beside(target, 812, ".quillmark-tmp", bytes_of("b"));
    ASSERT_TRUE(a.ok() && b.ok());
    const std::string name = a->path().filename().string();
    // The name is the target's name, 16 varying characters, the number and the suffix: 9 + 16 + 18
    // = 43 characters here.
    ASSERT_EQ(name.size(), std::string("shot.png.").size() + 16 + std::string(".812.quillmark-tmp").size()) << name;
    EXPECT_TRUE(name.starts_with("shot.png.") && name.ends_with(".812.quillmark-tmp")) << name;
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(read_file(a->path()), "a");
    EXPECT_EQ(std::filesystem::status(a->path()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Discarding removes only the file it made: another file put under its name stays.
    write_file(dir / "theirs", "theirs");
    // The rename puts another file under b's name while b still stands for the one it made, so a
    // discard that went by the path alone would delete the wrong file.
    std::filesystem::rename(dir / "theirs", b->path());
    b->discard();
    EXPECT_EQ(read_file(b->path()), "theirs");
    a->discard();
    EXPECT_FALSE(std::filesystem::exists(a->path()));
}

// A process id that is certainly not running: a child that has ended and been reaped.
std::uint32_t dead_pid() {
    pid_t p = fork();
    // _exit skips the exit handlers and the flushing of output buffers that the child copied from
    // the test program.
    if (p == 0) _exit(0);
    int status;
    // Until it is reaped, an ended child still occupies its process id and would look alive to a
    // check by id.
    waitpid(p, &status, 0);
    return static_cast<std::uint32_t>(p);
}

// A reader never meets a part of a new file: whenever the name is there, the whole file is.
TEST(WriteNewFile, TheNameAppearsWithTheWholeFileAndAFailureLeavesNothing) {
    TempDir dir;
    // 32 MiB, or 33554432 bytes, takes long enough to write that the spinning reader has a real
    // chance of seeing a partial file.
    const std::vector<uint8_t> bytes(32u << 20, uint8_t('x'));
    const auto path = dir / "report.txt";
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!done) {
            struct stat st {};
            // A failing stat means that the name is not there yet, which is fine; any size other
            // than the full one counts as partial, an empty file included.
            if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) != bytes.size()) ++partial;
        }
    });
    const auto made = write_new_file(path, bytes);
    // The reader is stopped and joined before the first ASSERT, since returning with a joinable
    // thread would end the whole test program.
    done = true;
    reader.join();
    ASSERT_TRUE(made.ok()) << made.error().to_string();
    EXPECT_TRUE(*made);
    EXPECT_EQ(partial, 0) << "a part of the file was seen under its name";
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    // A second write under a taken name changes nothing; the folder holds the one file.
    const std::vector<uint8_t> other{'o'};
    // A taken name is a normal answer, a result holding false, while the missing folder below is
    // an error.
    EXPECT_FALSE(*write_new_file(path, other));
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(write_new_file(dir / "missing" / "x.txt", other).ok());
}

TEST(RestoreSwaps, Entries) {
    TempDir dir;
    const auto dead = dead_pid();
    // Builds a parked copy's name from home name, process id and suffix, as in
    // "shot.png.4242.quillmark-old", with content that tells which home it came from.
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
    // This name carries a plus sign before the process id, as in "b.png.+4242.quillmark-old".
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
    // Process 1 always runs. The other names fail as parked copies: no home name before the
    // number, "12x" is not a number, the id is empty, 99999999999 is above the 32-bit limit of
    // 4294967295, or the suffix or the id is missing altogether.
    for (const auto& p : alone) {
        // The first two were already written by leftover; the rest are created here, so that a
        // refusal is not simply due to a missing file.
        if (!std::filesystem::exists(p)) write_file(p, "x");
        EXPECT_FALSE(portable::files::restore_swaps(p)) << p;
        EXPECT_TRUE(std::filesystem::exists(p)) << p;
    }
}

TEST(PathKey, ResolvesLinksAndDots) {
    TempDir dir;
    write_file(dir / "app", "x");
    std::filesystem::create_symlink(dir / "app", dir / "link");
    // There is no folder "sub", so the dots must be resolved without it.
    EXPECT_EQ(portable::files::path_key(dir / "link"), portable::files::path_key(dir / "sub/../app"));
    // Here "." is dropped and "dir/.." cancels out, although none of these folders need exist.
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
    // The opened file is dropped at once; only the mode it was created with matters here.
    ASSERT_TRUE(AppendFile::open(dir / "new.log").ok());
    EXPECT_EQ(std::filesystem::status(dir / "new.log").permissions(), kOwnerRw);
}

}  // namespace
}  // namespace qm::files
