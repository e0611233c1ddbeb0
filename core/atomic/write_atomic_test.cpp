// The atomic file write: contents, temporary names, concurrent writers, the no-replace form and
// the error contexts of every step that can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/atomic/write_atomic.hpp"
#include "core/base/log.hpp"
#include "core/testing/testing.hpp"

namespace qm::image {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Installs calls for one test and restores the previous ones after it.
class ScopedCalls {
public:
    explicit ScopedCalls(DurableCalls calls) : old_(install_durable_calls(calls)) {}
    ~ScopedCalls() { install_durable_calls(old_); }

private:
    DurableCalls old_;
};

uint32_t fixed_pid() { return 4120; }

// Tokens 1, 2, 3, ... in place of random ones, so a test can name the next temporary file.
std::atomic<uint64_t> g_next_token{1};
uint64_t counting_token() { return g_next_token++; }
class ScopedTokens {
public:
    ScopedTokens() : old_(detail::install_temp_token_source(counting_token)) { g_next_token = 1; }
    ~ScopedTokens() { detail::install_temp_token_source(old_); }

private:
    uint64_t (*old_)();
};

TEST(WriteAtomic, WritesReplacesAndCreatesFolders) {
    TempDir dir;
    const auto deep = dir / "a" / "b" / "c" / "file.bin";
    ASSERT_TRUE(write_atomic(deep, std::string_view("first")).ok());
    EXPECT_EQ(read_file(deep), "first");
    ASSERT_TRUE(write_atomic(deep, std::string_view("second, longer")).ok());
    EXPECT_EQ(read_file(deep), "second, longer");
    ASSERT_TRUE(write_atomic(deep, std::string_view()).ok());
    EXPECT_EQ(read_file(deep), "");
    EXPECT_EQ(names_in(deep.parent_path()), std::vector<std::string>{"file.bin"});
}

TEST(WriteAtomic, TemporaryNames) {
    EXPECT_EQ(temp_path_for("/d/config.toml", 4120, 0x3f09a1c27b5e8d04),
              fs::path("/d/config.toml.quillmark-4120-3f09a1c27b5e8d04.tmp"));
    EXPECT_EQ(temp_path_for("config.toml", 4294967295u, 1), fs::path("config.toml.quillmark-4294967295-0000000000000001.tmp"));
    EXPECT_EQ(temp_path_for("/d/", 7, 3), fs::path("/d/.quillmark-7-0000000000000003.tmp"));
}

TEST(WriteAtomic, ExistingTemporaryNamesAreSkippedNeverFollowedOrTruncated) {
    ScopedCalls calls({.process_id = fixed_pid});
    ScopedTokens tokens;
    TempDir dir;
    const auto target = dir / "config.toml";
    const auto victim = dir / "victim";
    write_file(victim, "precious");
    // A link planted where the next temporary file would go, and a leftover file after it.
    fs::create_symlink(victim, temp_path_for(target, 4120, 1));
    write_file(temp_path_for(target, 4120, 2), "leftover");

    ASSERT_TRUE(write_atomic(target, std::string_view("new")).ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(read_file(temp_path_for(target, 4120, 2)), "leftover");
    EXPECT_EQ(g_next_token.load(), 4u) << "the third name was free";
}

// The temporary file's name as its flush sees it, through the open file.
std::vector<std::string> g_flushed_names;
Status naming_flush(std::FILE* f) {
    std::error_code ec;
    g_flushed_names.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fileno(f)), ec).filename().string());
    return ok();
}

TEST(WriteAtomic, TemporaryNamesCarryARandomPart) {
    TempDir dir;
    g_flushed_names.clear();
    ScopedCalls calls({.flush_file = naming_flush, .process_id = fixed_pid});
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(write_atomic(dir / "a.png", std::string_view("x")).ok());
    ASSERT_EQ(g_flushed_names.size(), 8u);
    std::set<uint64_t> tokens;
    for (const auto& name : g_flushed_names) {
        ASSERT_TRUE(name.starts_with("a.png.quillmark-4120-") && name.ends_with(".tmp")) << name;
        const std::string hex = name.substr(21, name.size() - 25);
        ASSERT_EQ(hex.size(), 16u) << name;
        tokens.insert(std::stoull(hex, nullptr, 16));
    }
    // Eight different values that do not count up one by one.
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_GT(*tokens.rbegin() - *tokens.begin(), 1000u);
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneWholeFile) {
    TempDir dir;
    const auto target = dir / "shared.bin";
    constexpr int kThreads = 8, kWrites = 25;
    std::vector<std::string> payloads;
    for (int t = 0; t < kThreads; ++t) payloads.push_back(std::string(64 * 1024 + t, static_cast<char>('a' + t)));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                if (!write_atomic(target, payloads[t]).ok()) ++failures;
                // Each thread also writes a file of its own, which no other writer touches.
                if (!write_atomic(dir / ("own-" + std::to_string(t)), payloads[t]).ok()) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string final_bytes = read_file(target);
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), final_bytes), payloads.end());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(read_file(dir / ("own-" + std::to_string(t))), payloads[t]);
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kThreads + 1));  // no temporary files left
}

Status failing_flush(std::FILE*) { return Error::from_errno(EIO); }
Status failing_folder_flush(const fs::path&) { return Error::from_errno(EIO); }

std::vector<fs::path> g_flushed_folders;
Status recording_folder_flush(const fs::path& folder) {
    g_flushed_folders.push_back(folder);
    return ok();
}

TEST(WriteAtomic, ErrorContexts) {
    ScopedCalls calls({.process_id = fixed_pid});
    ScopedTokens tokens;
    TempDir dir;
    write_file(dir / "plain", "x");
    fs::create_directories(dir / "full-folder" / "inside");
    write_file(dir / "kept", "old");

    struct Case {
        const char* what;
        fs::path target;
        std::function<std::string()> want_context;  // computed just before the call
        DurableCalls calls;
    };
    const Case cases[] = {
        {"parent is a file", dir / "plain" / "x.toml", [&] { return "creating " + (dir / "plain").string(); }, {}},
        {"rename onto a folder that holds files", dir / "full-folder",
         [&] { return "renaming into " + (dir / "full-folder").string(); }, {}},
        {"flush fails", dir / "kept",
         [&] { return "flushing " + temp_path_for(dir / "kept", 4120, g_next_token).string(); },
         {.flush_file = failing_flush, .process_id = fixed_pid}},
    };
    for (const auto& c : cases) {
        ScopedCalls scoped(c.calls.process_id ? c.calls : DurableCalls{.process_id = fixed_pid});
        const auto before = names_in(dir.path());
        const std::string want = c.want_context();
        const Status s = write_atomic(c.target, std::string_view("new"));
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_TRUE(s.error().outermost().starts_with(want)) << c.what << ": " << s.error().outermost();
        EXPECT_NE(s.error().to_string(), want) << c.what << ": the cause is kept below the context";
        // Nothing of the failed call is left, and the old target is as it was.
        EXPECT_EQ(names_in(dir.path()), before) << c.what;
        EXPECT_EQ(read_file(dir / "kept"), "old");
    }
}

// A folder that cannot be flushed does not undo a rename that took effect: the write is done (on a
// file system whose folders cannot be flushed every save would otherwise fail), and the failure
// is logged.
TEST(WriteAtomic, AFolderFlushThatFailsAfterTheRenameIsLoggedAndTheWriteIsDone) {
    TempDir dir;
    {
        g_flushed_folders.clear();
        ScopedCalls calls({.flush_folder = recording_folder_flush});
        ASSERT_TRUE(write_atomic(dir / "f", std::string_view("1")).ok());
        EXPECT_EQ(g_flushed_folders, std::vector<fs::path>{dir.path()});
    }
    ScopedCalls calls({.flush_folder = failing_folder_flush});
    const std::string warning = "flushing " + dir.path().string() + ": Input/output error (os error 5)";
    const std::function<Status()> writes[] = {
        [&] { return write_atomic(dir / "f", std::string_view("2")); },
        [&] { return write_atomic_new(dir / "g", bytes_of("2")); },
        [&] {
            write_file(dir / "h.part", "2");
            return rename_no_replace(dir / "h.part", dir / "h");
        },
    };
    for (const auto& write : writes) {
        log::Capture logs;
        const Status s = write();
        EXPECT_TRUE(s.ok()) << s.error().to_string();
        const auto lines = logs.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        EXPECT_EQ(lines[0].target, "quillmark_core::atomic");
        EXPECT_EQ(lines[0].message, warning);
    }
    EXPECT_EQ(read_file(dir / "f"), "2");
    EXPECT_EQ(read_file(dir / "g"), "2");
    EXPECT_EQ(read_file(dir / "h"), "2");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f", "g", "h"}));
}

// Where the usual temporary name would pass 255 bytes, the short one is used: any name that
// leaves room for ".tmp<pid>-<n>" can be written (and longer ones, up to 255 bytes, through a
// temporary name of their own), and a crash's leftover of that form is cleared like the others,
// while a short name of the same form stays a person's file.
TEST(WriteAtomic, LongTargetNamesGetAShortTemporaryName) {
    TempDir dir;
    DurableCalls fake;
    fake.process_id = [] { return 4120u; };
    fake.process_running = [](uint32_t) { return false; };
    ScopedCalls calls(fake);
    EXPECT_EQ(short_temp_path_for("/d/config.toml", 4120, 7), fs::path("/d/config.toml.tmp4120-7"));
    // ".tmp4120-0" is 10 bytes; the usual suffix would be 36.
    for (const std::size_t size : {std::size_t(219), std::size_t(220), std::size_t(232), std::size_t(245),
                                   std::size_t(246), std::size_t(255)}) {
        const auto target = dir / std::string(size, 'n');
        const auto before = names_in(dir.path());
        const Status s = write_atomic(target, std::string_view("data"));
        EXPECT_TRUE(s.ok()) << size << ": " << s.error().to_string();
        EXPECT_EQ(read_file(target), "data");
        // Only the target is new: no temporary file stays behind.
        auto after = before;
        after.push_back(target.filename().string());
        std::sort(after.begin(), after.end());
        after.erase(std::unique(after.begin(), after.end()), after.end());
        EXPECT_EQ(names_in(dir.path()), after) << size;
    }
    const std::string long_name(230, 'l');
    write_file(dir / (long_name + ".tmp300-4"), "x");   // left by an ended process
    write_file(dir / "notes.tmp300-4", "x");             // a person's file
    write_file(dir / (long_name + ".tmp0300-4"), "x");  // not of the form
    EXPECT_EQ(detail::remove_stale_temp_files(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir / (long_name + ".tmp300-4")));
    EXPECT_TRUE(fs::exists(dir / "notes.tmp300-4"));
    EXPECT_TRUE(fs::exists(dir / (long_name + ".tmp0300-4")));
}

// Temporary files of writes that a crash or a kill interrupted go the next time a process writes
// into their folder; those of running processes stay, and so does every name not of exactly the
// form this program gives its temporary files, however much it looks like one.
TEST(WriteAtomic, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    TempDir dir;
    DurableCalls fake;
    fake.process_id = [] { return 100u; };
    fake.process_running = [](uint32_t pid) { return pid == 200; };
    ScopedCalls calls(fake);
    const std::pair<const char*, bool> cases[] = {
        {"shot.png.quillmark-300-3f09a1c27b5e8d04.tmp", false},  // ended process
        {"config.toml.quillmark-4294967295-0000000000000000.tmp", false},
        {".quillmark-301-ffffffffffffffff.tmp", false},  // a target without a file name
        {"shot.png.quillmark-200-3f09a1c27b5e8d04.tmp", true},  // running process
        {"shot.png.quillmark-100-3f09a1c27b5e8d04.tmp", true},  // this process
        // A person's files.
        {"notes.tmp2024-05", true},
        {"budget.tmp2023-12", true},
        {"notes.tmp", true},
        {"shot.png.tmp300-0", true},
        {"a.quillmark-300-3F09A1C27B5E8D04.tmp", true},  // upper-case digits
        {"a.quillmark-300-3f09a1c27b5e8d0.tmp", true},   // 15 digits
        {"a.quillmark-300-3f09a1c27b5e8d04x.tmp", true},
        {"a.quillmark-0300-3f09a1c27b5e8d04.tmp", true},  // a leading zero
        {"a.quillmark-99999999999-3f09a1c27b5e8d04.tmp", true},
        {"a.quillmark--3f09a1c27b5e8d04.tmp", true},
        {"a-300-3f09a1c27b5e8d04.tmp", true},  // no marker
        {"a.quillmark-300-3f09a1c27b5e8d04.tmp.bak", true},
    };
    for (const auto& [name, stays] : cases) write_file(dir / name, "x");
    // A folder of that form is no file of ours either.
    fs::create_directory(dir / "b.quillmark-300-3f09a1c27b5e8d04.tmp");
    ASSERT_TRUE(write_atomic(dir / "new.png", std::string_view("data")).ok());
    for (const auto& [name, stays] : cases) EXPECT_EQ(fs::exists(dir / name), stays) << name;
    EXPECT_TRUE(fs::is_directory(dir / "b.quillmark-300-3f09a1c27b5e8d04.tmp"));
    // Only the first write into a folder looks.
    write_file(dir / "late.png.quillmark-300-0000000000000002.tmp", "x");
    ASSERT_TRUE(write_atomic(dir / "new.png", std::string_view("data")).ok());
    EXPECT_TRUE(fs::exists(dir / "late.png.quillmark-300-0000000000000002.tmp"));
    EXPECT_EQ(detail::remove_stale_temp_files(dir.path()), 1u);
}

TEST(WriteAtomic, PrivateFilesAndFolders) {
    TempDir dir;
    const auto folder = dir / "meta" / "edit";
    ASSERT_TRUE(make_private_folder(folder).ok());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    fs::permissions(folder, fs::perms::all);
    ASSERT_TRUE(make_private_folder(folder).ok()) << "an existing folder is made private too";
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    ASSERT_TRUE(write_atomic(folder / "a.png", std::string_view("data"), FileAccess::Private).ok());
    EXPECT_EQ(fs::status(folder / "a.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(folder / "a.png"), "data");
}

TEST(WriteAtomicNew, NeverReplacesAFile) {
    TempDir dir;
    const auto target = dir / "shot.png";
    ASSERT_TRUE(write_atomic_new(target, bytes_of("one")).ok());
    EXPECT_EQ(read_file(target), "one");
    const Status again = write_atomic_new(target, bytes_of("two"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code(), std::errc::file_exists);
    EXPECT_EQ(again.error().outermost(), "renaming into " + target.string());
    EXPECT_EQ(read_file(target), "one");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shot.png"});

    // A dangling link counts as taken too.
    fs::create_symlink(dir / "nowhere", dir / "link.png");
    EXPECT_FALSE(write_atomic_new(dir / "link.png", bytes_of("x")).ok());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(RenameNoReplace, MovesOnlyOntoAFreeName) {
    TempDir dir;
    write_file(dir / "a.tmp", "A");
    write_file(dir / "taken", "T");
    const Status s = rename_no_replace(dir / "a.tmp", dir / "taken");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "a.tmp"), "A");
    EXPECT_EQ(read_file(dir / "taken"), "T");
    ASSERT_TRUE(rename_no_replace(dir / "a.tmp", dir / "free").ok());
    EXPECT_EQ(read_file(dir / "free"), "A");
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
}

}  // namespace
}  // namespace qm::image
