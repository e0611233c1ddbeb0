// The log line format, masking, levels, detailed logging, rotation by the owner only, the
// rename-back when a rotation cannot open the new file, timing marks and the expiry check.
#include "app/logger/logger.hpp"
#include "app/cli/cli.hpp"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "core/testing/testing.hpp"

namespace qm::logger {
namespace {

using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;

// Counts newline characters, so a last line without one is not counted and a message holding a
// newline counts twice. The log tests rely on each single-line record ending in exactly one
// newline.
std::size_t count_lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(LogLine, LayoutAndHomeMasking) {
    // 2024-05-01 13:45:07.123 local time, whatever the zone: the date part comes from the same
    // conversion, the rest of the layout is fixed.
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714571107123));
    // The stamp stops at whole seconds. The 123 ms left over from 1714571107123 are the same in
    // every zone, so they stand as ".123" in the expected rest of each case.
    const auto stamp = fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(when)));
    const std::optional<std::string> home = "/home/ann";
    struct Case {
        log::Level level;
        const char* target;
        const char* message;
        const char* rest;
    };
    // Level names are padded to five columns, hence two spaces after INFO and WARN. The home path
    // is replaced at each occurrence as plain text, not as a path component: "/home/annex" becomes
    // "~ex". The match is case-sensitive, and a newline inside a message stays as it is.
    const Case cases[] = {
        {log::Level::Info, "quillmark::shell", "saved /home/ann/Pictures/a.png",
         ".123 INFO  quillmark::shell - saved ~/Pictures/a.png\n"},
        {log::Level::Error, "quillmark::errors", "x", ".123 ERROR quillmark::errors - x\n"},
        {log::Level::Warn, "t", "/home/ann:/home/ann/", ".123 WARN  t - ~:~/\n"},
        {log::Level::Debug, "t", "/home/annex", ".123 DEBUG t - ~ex\n"},
        {log::Level::Trace, "t", "/HOME/ANN", ".123 TRACE t - /HOME/ANN\n"},
        {log::Level::Info, "t", "panic: boom\nsecond line", ".123 INFO  t - panic: boom\nsecond line\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_line(when, c.level, c.target, c.message, home), stamp + c.rest) << c.message;
    // Without a known home folder there is nothing to mask, so the path is written in full.
    EXPECT_EQ(format_line(when, log::Level::Info, "t", "/home/ann", std::nullopt), stamp + ".123 INFO  t - /home/ann\n");
}

TEST(LogLevel, FromEnvironment) {
    // Only "trace" and "debug" in any letter case change the level. The value is not trimmed, so "
    // debug" and "debug\n" fall back to Info, and "warn" or "error" cannot make the log quieter
    // than Info.
    const std::pair<std::optional<std::string>, log::Level> cases[] = {
        {std::nullopt, log::Level::Info}, {"trace", log::Level::Trace}, {"DEBUG", log::Level::Debug},
        {"Debug", log::Level::Debug},     {" debug", log::Level::Info}, {"warn", log::Level::Info},
        {"error", log::Level::Info},      {"", log::Level::Info},       {"debug\n", log::Level::Info},
    };
    for (const auto& [value, level] : cases) EXPECT_EQ(level_from_env(value), level) << value.value_or("(unset)");
}

TEST(FileLogger, QuietTargetsAndDetailedLoggingWindow) {
    TempDir dir;
    // The logger gets this clock, while the end of the detailed window is given in real Unix
    // seconds. Starting from the real time keeps the two in line.
    auto clock = std::chrono::system_clock::now();
    FileLogger::Options o;
    o.path = dir / "quillmark.log";
    // Captured by reference, so adding to `clock` below moves the logger's time on without any
    // waiting.
    o.now = [&] { return clock; };
    auto logger = FileLogger::create(o).value();

    // Of these three lines only the glfw warning reaches the file: Info from imgui::core is held
    // back, and Debug is dropped while no detailed window is open.
    logger->log(log::Level::Info, "imgui::core", "chatter");
    logger->log(log::Level::Warn, "glfw", "a warning");
    logger->log(log::Level::Debug, "quillmark::shell", "debug while off");
    {
        log::Capture cap;  // keeps the facade's sink away from the real one
        // The window ends 100 s from now. The callback supplies the text that follows the version
        // in the one Info line announcing it.
        apply_detailed_logging(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() + 100,
                               [] { return std::string("SYSTEM FACTS"); });
        // An ASSERT, because the next lines index the first entry and must not run on an empty
        // list.
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].level, log::Level::Info);
        EXPECT_NE(cap.lines()[0].message.find("; Quillmark " + std::string(cli::kVersion) + "\nSYSTEM FACTS"), std::string::npos);
        // The facade's limit has to rise together with the file logger's, or debug lines would be
        // dropped before they reach a sink.
        EXPECT_EQ(log::max_level(), log::Level::Debug);
        // Written straight to the file logger and not through the facade, so the captured count
        // stays at one while the file gets the line. Trace is still refused, as the window opens
        // Debug only.
        logger->log(log::Level::Debug, "quillmark::shell", "debug while on");
        logger->log(log::Level::Trace, "quillmark::shell", "trace while on");
        clock += std::chrono::seconds(101);  // one second after the end
        logger->log(log::Level::Debug, "quillmark::shell", "debug after the end");
        apply_detailed_logging(1, [] { return std::string("SYSTEM FACTS"); });  // long past: off, nothing logged
        EXPECT_EQ(cap.lines().size(), 1u);
        // A copy the package manager installed says so after its version.
        apply_detailed_logging(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() + 100,
                               [] { return std::string("SYSTEM FACTS"); }, true);
        ASSERT_EQ(cap.lines().size(), 2u);
        EXPECT_NE(cap.lines()[1].message.find("; Quillmark " + std::string(cli::kVersion) + " (system package)\nSYSTEM FACTS"),
                  std::string::npos);
        apply_detailed_logging(1, [] { return std::string("SYSTEM FACTS"); });
        // Closing the window brings back the level chosen at start, and an end time of 0 stands
        // for no window.
        EXPECT_EQ(log::max_level(), base_log_level());
        EXPECT_EQ(detailed_until(), 0);
    }
    // The logger is still open here, so its lines must be readable in the file without closing it
    // first.
    const std::string text = read_file(o.path);
    EXPECT_EQ(text.find("chatter"), std::string::npos);
    EXPECT_NE(text.find("WARN  glfw - a warning"), std::string::npos);
    EXPECT_EQ(text.find("debug while off"), std::string::npos);
    EXPECT_NE(text.find("DEBUG quillmark::shell - debug while on"), std::string::npos);
    EXPECT_EQ(text.find("trace while on"), std::string::npos);
    EXPECT_EQ(text.find("debug after the end"), std::string::npos);
}

TEST(FileLogger, RotatesAt5MiBOnlyInTheOwningInstance) {
    TempDir dir;
    const auto log = dir / "quillmark.log";
    const auto old = dir / "quillmark.log.1";
    write_file(old, "an older rotated log\n");
    // Kept just under the limit: kRotateBytes - 100 characters and a newline make kRotateBytes -
    // 99 bytes.
    write_file(log, std::string(kRotateBytes - 100, 'x') + "\n");  // another process's lines
    FileLogger::Options o;
    o.path = log;
    auto logger = FileLogger::create(o).value();
    // The size starts from what the file already holds, not from zero, so lines of earlier runs
    // count toward the limit.
    EXPECT_EQ(logger->size(), kRotateBytes - 99);

    // Not the owner: the file grows past the limit and stays.
    ASSERT_FALSE(instance_owner());
    // Each line takes 95 bytes: 34 up to the message, 60 letters and the newline. Starting 99
    // bytes below the limit, the second line already crosses it.
    for (int i = 0; i < 3; ++i) logger->log(log::Level::Info, "t", std::string(60, 'a'));
    EXPECT_GT(std::filesystem::file_size(log), kRotateBytes);
    EXPECT_EQ(read_file(old), "an older rotated log\n");

    // The owner rotates right after the next line: that line ends the old file.
    set_instance_owner();
    logger->log(log::Level::Info, "t", "crossing line");
    const std::string rotated = read_file(old);
    // "crossing line" has 13 characters and the newline makes 14.
    EXPECT_EQ(rotated.substr(rotated.size() - 14), "crossing line\n");
    // The x line, the three lines written before ownership and the crossing line make five; the
    // earlier content of the .1 file was replaced.
    EXPECT_EQ(count_lines(rotated), 5u) << "the older rotated log is gone";
    EXPECT_EQ(read_file(log), "") << "a new, empty file takes the name";
    // The count restarts with the new file; a stale count would rotate again at the next line.
    EXPECT_EQ(logger->size(), 0u);
    logger->log(log::Level::Info, "t", "first of the new file");
    EXPECT_NE(read_file(log).find("first of the new file"), std::string::npos);
    EXPECT_EQ(count_lines(read_file(log)), 1u);
}

TEST(FileLogger, FailedReopenPutsTheLogNameBackAndWaitsBeforeTheNextTry) {
    // Ownership holds for the whole process and no test here takes it back. The rotation test
    // above asserts that it is unset at first, so it has to run before this one.
    set_instance_owner();
    TempDir dir;
    const auto log = dir / "quillmark.log";
    int opens = 0;
    bool fail = false;
    auto now = std::chrono::system_clock::now();
    FileLogger::Options o;
    o.path = log;
    // A small limit in place of the default, so two lines are enough to cross it.
    o.rotate_at = 200;
    // Stands in for opening the log file: it counts the attempts and refuses them on demand.
    o.open = [&](const std::filesystem::path& p) -> Result<files::AppendFile> {
        ++opens;
        if (fail) return Error("refused for the test");
        return files::AppendFile::open(p);
    };
    o.now = [&] { return now; };
    auto logger = FileLogger::create(o).value();
    // Creating the logger has already opened the file once; from here on only rotation attempts
    // count.
    opens = 0;
    fail = true;
    auto write_lines = [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            logger->log(log::Level::Info, "t", fmt::format("line {} {}", i, std::string(80, 'z')));
    };
    // The line past the limit tries to rotate and the name goes back to the open file; the lines
    // that follow at once, as a process out of descriptors logs its failures, try nothing.
    write_lines(0, 50);
    // The first line takes 122 bytes and stays below 200, the second brings 244 and triggers the
    // one attempt. The other 48 lines are over the limit too but fall within the waiting time.
    EXPECT_EQ(opens, 1);
    // The rename was undone, so the rotated name must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "quillmark.log.1"));
    // All 50 lines are under the log name, including those written after the failed attempt.
    EXPECT_EQ(count_lines(read_file(log)), 50u);
    // A while later the next line tries again, and once more waits after a failure.
    now += std::chrono::minutes(1);
    // The minute is longer than the wait, so the first of these ten lines tries again; its failure
    // starts a new wait that covers the other nine.
    write_lines(50, 10);
    EXPECT_EQ(opens, 2);
    now += std::chrono::minutes(1);
    fail = false;
    write_lines(60, 1);
    EXPECT_EQ(opens, 3);
    // 50 + 10 + 1 lines: the line that triggers a rotation is written before the file is renamed.
    EXPECT_EQ(count_lines(read_file(dir / "quillmark.log.1")), 61u) << "no line was lost";
    EXPECT_EQ(read_file(log), "");
}

TEST(TimingMark, LineWhenDebugIsOn) {
    log::Capture cap;  // Trace while it lives
    set_timing_start();
    timing_mark("config loaded");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].target, "quillmark::timing");
    // regex_match has to cover the whole message, so extra text before or after would fail. The
    // numbers vary per run; only their form is fixed, with one decimal for the milliseconds.
    EXPECT_TRUE(std::regex_match(cap.lines()[0].message,
                                 std::regex(R"(timing: \+\d+\.\d ms \[priv \d+ MB\] config loaded)")))
        << cap.lines()[0].message;
    // Below Debug the mark writes nothing, though the capture is still in place to receive it.
    log::set_max_level(log::Level::Info);
    timing_mark("not written");
    EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(DateStamp, ExpiryCheck) {
    // A fixed day keeps the results independent of when the test runs.
    const timing::Date today{2026, 3, 15};
    // A null message marks input that must pass. Blank text sets no expiry, outer spaces are
    // ignored and the expiry day itself still counts as valid. 2024-02-29 exists and is reported
    // as expired, while 2025-02-29 is no date at all.
    const std::pair<const char*, const char*> cases[] = {
        {"", nullptr},
        {"  ", nullptr},
        {"2026-03-15", nullptr},
        {" 2026-3-16 ", nullptr},
        {"2027-01-01", nullptr},
        {"2024-02-29", "release manifest failed verification: release info expired on 2024-02-29"},
        {"2026-03-14", "release manifest failed verification: release info expired on 2026-03-14"},
        {"2026-13-01", "release manifest failed verification: manifest expiry 2026-13-01 is not a date"},
        {"2025-02-29", "release manifest failed verification: manifest expiry 2025-02-29 is not a date"},
        {"tomorrow", "release manifest failed verification: manifest expiry tomorrow is not a date"},
        {"2026-03-15T00:00", "release manifest failed verification: manifest expiry 2026-03-15T00:00 is not a date"},
    };
    for (const auto& [text, message] : cases) {
        auto r = timing::date_stamp(text, today);
        if (!message) {
            EXPECT_TRUE(r.ok()) << text;
        } else {
            // An ASSERT, so the error is not read from a result that holds none.
            ASSERT_FALSE(r.ok()) << text;
            EXPECT_EQ(r.error().to_string(), message);
        }
    }
}

}  // namespace
}  // namespace qm::logger

namespace qm::logger {
namespace {

// These install the process's sink, so they come last.
TEST(InitLogger, SetUpTwiceAndTheTerminateHook) {
    TempDir dir;
    qm::testing::ScopedEnv appdata("APPDATA", dir.path().string());
    qm::testing::ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt);
    qm::testing::ScopedEnv level("QUILLMARK_LOG", "DEBUG");
    init_logger();
    EXPECT_EQ(base_log_level(), log::Level::Debug);
    {
        // A different level for the second call shows that it is not taken up.
        qm::testing::ScopedEnv other("QUILLMARK_LOG", "trace");
        init_logger();  // keeps the first sink and its level, logs its start line again
    }
    EXPECT_EQ(base_log_level(), log::Level::Debug);
    EXPECT_EQ(log::max_level(), log::Level::Debug);
    const auto path = dir / "Quillmark" / "quillmark.log";
    const std::string text = read_file(path);
    // One start line per call, both in the same file.
    EXPECT_EQ(count_lines(text), 2u);
    EXPECT_NE(text.find(" INFO  quillmark::logger - Quillmark " + std::string(cli::kVersion) + " starting (pid "), std::string::npos);

    // An exception that escapes a thread ends the process through the terminate handler.
    EXPECT_DEATH(std::thread([] { throw std::runtime_error("boom"); }).join(), "");
    // The death test runs its statement in a child process, so this one lives on and can read what
    // the child's terminate handler added to the shared file.
    EXPECT_NE(read_file(path).find("ERROR quillmark::logger - panic: uncaught exception: boom\n"), std::string::npos);
}

TEST(InitLogger, UnusableDataFolderIsReportedOnStandardError) {
    TempDir dir;
    // A plain file stands where the data folder should be, so no folder can be created beneath it,
    // whatever the user's rights.
    write_file(dir / "file", "");
    qm::testing::ScopedEnv appdata("APPDATA", (dir / "file").string());
    ::testing::internal::CaptureStderr();
    init_logger();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix only, since the system's own error text after the
    // colon varies.
    EXPECT_EQ(err.rfind("quillmark: cannot create " + (dir / "file" / "Quillmark").string() + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace qm::logger
