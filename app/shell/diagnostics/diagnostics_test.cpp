// The diagnostics report's pieces on real files: the log tail, the profile mask, the stamps,
// the sections in order, and the exclusive creation that never overwrites or follows a name
// that appeared meanwhile.
#include "app/shell/diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include "app/l10n/l10n.hpp"
#include "app/shell/test_platform.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/fake_opener.hpp"

namespace qm::shell::diagnostics {
namespace {

using qm::testing::read_file;
using qm::testing::TempDir;
using qm::testing::write_file;

// Covers the whole file, a limit larger than the file, a cut inside a line, a cut without a line
// feed, invalid UTF-8 and a missing file.
TEST(Diagnostics, ReadTail) {
    TempDir dir;
    write_file(dir / "log", "first line\nsecond line\nthird\n");
    EXPECT_EQ(read_tail(dir / "log", std::nullopt), "first line\nsecond line\nthird\n");
    EXPECT_EQ(read_tail(dir / "log", 1000), "first line\nsecond line\nthird\n") << "a limit beyond the file keeps it whole";
    // The file has 29 bytes, so the last 15 are "ond line", a line feed, "third" and a line feed;
    // everything up to the first line feed is dropped.
    EXPECT_EQ(read_tail(dir / "log", 15), "third\n") << "the partial first line goes";
    write_file(dir / "one", "no line feed at all");
    EXPECT_EQ(read_tail(dir / "one", 5), "t all") << "kept whole without a line feed";
    write_file(dir / "bad", std::string("a\xff\nb\n"));
    // The lone 0xff byte comes back as the three bytes of U+FFFD.
    EXPECT_EQ(read_tail(dir / "bad", std::nullopt), "a\xEF\xBF\xBD\nb\n");
    EXPECT_EQ(read_tail(dir / "missing", std::nullopt).rfind("(not readable: ", 0), 0u);

    // A 3 MB rotated log gives its last 1 MiB less the partial first line.
    std::string big;
    while (big.size() < 3'000'000) big += "line of the previous log " + std::to_string(big.size()) + "\n";
    write_file(dir / "big", big);
    const std::string tail = read_tail(dir / "big", kPreviousLogLimit);
    // Strictly less, because at least the line feed that ends the partial line is removed.
    EXPECT_LT(tail.size(), kPreviousLogLimit);
    // A line here is at most 33 bytes: 25 of text, up to 7 digits and the line feed. The loss
    // therefore stays well under 80.
    EXPECT_GT(tail.size(), kPreviousLogLimit - 80);
    EXPECT_EQ(tail.rfind("line of the previous log ", 0), 0u);
    // The result must be an exact suffix of the file, so nothing after the dropped line may be
    // lost or altered.
    EXPECT_EQ(big.substr(big.size() - tail.size()), tail);
}

TEST(Diagnostics, MaskPath) {
    // Each case is text, path and expected result. "/home/annie" pins down that a match need not
    // end at a folder boundary, and "/home/an" that a text shorter than the path is left alone.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {R"(C:\Users\Ann\AppData and c:\users\ann\x)", R"(C:\Users\Ann)", R"(~\AppData and ~\x)"},
        {"/home/ann/a /home/ann/b", "/home/ann", "~/a ~/b"},
        {"/home/annie", "/home/ann", "~ie"},
        {"abc", "", "abc"},
        {"/HOME/ANN/x", "/home/ann", "~/x"},
        {"/home/an", "/home/ann", "/home/an"},
    };
    for (const auto& [text, path, want] : cases) EXPECT_EQ(mask_path(text, path), want) << text;

    // Unescaped, the text holds three spellings of one folder: with single backslashes, with
    // slashes in lower case, and with doubled backslashes as in a quoted setting.
    const std::string report = "a C:\\Users\\Ann\\x b c:/users/ann/y c folder = \"C:\\\\Users\\\\Ann\\\\shots\"";
    // Only the folder itself is replaced, so the doubled backslash before "shots" stays.
    EXPECT_EQ(mask_profile(report, "C:\\Users\\Ann"), "a ~\\x b ~/y c folder = \"~\\\\shots\"");
    EXPECT_EQ(mask_profile("C:\\x", "C:\\"), "C:\\x") << "under 4 bytes";
}

TEST(Diagnostics, StampsAndNames) {
    naming::LocalDateTime t;
    t.date = std::chrono::year{2025} / 3 / 1;
    t.time_of_day = std::chrono::hours(14) + std::chrono::minutes(5) + std::chrono::seconds(9);
    t.offset = std::chrono::hours(1);
    EXPECT_EQ(stamp_seconds(t), "2025-03-01 14:05:09 +01:00");
    EXPECT_EQ(stamp_minutes(t), "2025-03-01 14:05");
    EXPECT_EQ(stamp_file(t), "2025-03-01 1405");
    // An offset that is not a whole number of hours and lies west of UTC: -330 minutes is -19800
    // seconds, giving a minus sign, 19800 / 3600 = 5 and 330 % 60 = 30.
    t.offset = -std::chrono::minutes(330);
    EXPECT_EQ(stamp_seconds(t), "2025-03-01 14:05:09 -05:30");
    // The first name carries no number; counting shows from 2 on.
    EXPECT_EQ(report_name("2025-03-01 1405", 1), "Quillmark Diagnostics 2025-03-01 1405.txt");
    EXPECT_EQ(report_name("2025-03-01 1405", 2), "Quillmark Diagnostics 2025-03-01 1405 (2).txt");
}

TEST(Diagnostics, ReportNeverOverwritesOrFollowsATakenName) {
    TempDir dir;
    const auto first = write_report(dir.path(), "2025-03-01 1405", "one");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->filename(), "Quillmark Diagnostics 2025-03-01 1405.txt");
    // It holds the whole configuration and the log: for its owner only, whatever the umask.
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(*first).permissions() & perms::all, perms::owner_read | perms::owner_write);
    // A link planted under the next name is neither followed nor replaced.
    write_file(dir / "target", "keep");
    // An ordinary open for writing would go through this link and overwrite the target, which is
    // why the target's content is checked below.
    std::filesystem::create_symlink(dir / "target", dir / "Quillmark Diagnostics 2025-03-01 1405 (2).txt");
    const auto next = write_report(dir.path(), "2025-03-01 1405", "two");
    ASSERT_TRUE(next.ok());
    // The plain name belongs to the first report and the link holds number 2, so the search stops
    // at 3.
    EXPECT_EQ(next->filename(), "Quillmark Diagnostics 2025-03-01 1405 (3).txt");
    EXPECT_EQ(read_file(dir / "target"), "keep");
    EXPECT_EQ(read_file(*first), "one");
    EXPECT_EQ(read_file(*next), "two");
    // A missing folder must come back as an error at once; taken for a used name, it would send
    // the loop through every 32-bit number.
    EXPECT_FALSE(write_report(dir / "missing", "x", "three").ok());
}

TEST(Diagnostics, ReportSectionsInOrder) {
    TempDir dir;
    write_file(dir / "config.toml", "[history]\nfolder = \"x\"\n");
    write_file(dir / "quillmark.log", "current\n");
    ReportInputs in;
    // Only the date is set. The time of day and the offset keep their defaults, hence 00:00:00
    // +00:00 in the expected text.
    in.now.date = std::chrono::year{2025} / 3 / 1;
    in.version = "1.2.3";
    in.language = "system";
    in.system_text = "OS: test\n";
    in.capture_status = {"screen: plain grab"};
    in.settings_path = dir / "config.toml";
    in.log_path = dir / "quillmark.log";
    // Named but not created yet, so the first report has to leave its section out.
    in.previous_log_path = dir / "quillmark.log.1";
    const std::string base = "Quillmark diagnostics\nCreated: 2025-03-01 00:00:00 +00:00\n"
                             "Version: 1.2.3 (installer or portable)\nDetailed logging: off\nLanguage setting: system\n"
                             "\n== PC ==\nOS: test\n\n== Capture ==\nscreen: plain grab\n\n== Settings (" +
                             (dir / "config.toml").string() + ") ==\n[history]\nfolder = \"x\"\n\n== Log (" +
                             (dir / "quillmark.log").string() + ") ==\ncurrent\n";
    EXPECT_EQ(build_report(in), base) << "without a rotated log the current log ends it";

    write_file(dir / "quillmark.log.1", "old\n");
    naming::LocalDateTime until;
    until.date = std::chrono::year{2025} / 3 / 2;
    until.time_of_day = std::chrono::hours(9) + std::chrono::minutes(30);
    in.detailed_until = until;
    // With the settings file gone, the same inputs now take the unreadable branch.
    std::filesystem::remove(dir / "config.toml");
    const std::string report = build_report(in);
    EXPECT_NE(report.find("Detailed logging: on until 2025-03-02 09:30\n"), std::string::npos);
    // Both logs exist at this point, so a "not readable" line directly under a heading can come
    // only from the settings section.
    EXPECT_NE(report.find(") ==\n(not readable: "), std::string::npos);
    // The heading gives the limit in KB: 1048576 / 1024 = 1024. The short old log is below it and
    // appears whole.
    EXPECT_TRUE(report.ends_with("\n== Previous log (" + (dir / "quillmark.log.1").string() + ", last 1024 KB) ==\nold\n"));
    in.packaged = true;
    EXPECT_NE(build_report(in).find("Version: 1.2.3 (system package)\n"), std::string::npos);
}

// The report is shown in its folder off the shell's thread: the file manager, or the desktop's
// opener that shows the folder in its stead, takes its time to answer, and the shell goes on at
// once with its notice.
class SaveReport : public test::ShellFixtureBase {};

TEST_F(SaveReport, TheReportIsShownOffTheShellsThread) {
    l10n::set_language("en");
    TempDir dir;
    // save_report accepts the desktop folder only if it exists; without this the report would land
    // in the data folder and the last check would fail.
    std::filesystem::create_directories(dir / "Desktop");
    qm::testing::ScopedEnv home("HOME", dir.path().string());
    // These variables point into the temporary folder, so that the settings of whoever runs the
    // test play no part.
    qm::testing::ScopedEnv user_dirs("XDG_CONFIG_HOME", (dir / "config").string());
    qm::testing::ScopedEnv appdata("APPDATA", (dir / "appdata").string());
    // No bus answers at this address, so showing the file has to fall back on the opener, which
    // the test can observe.
    qm::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    qm::testing::FakeOpener opener;
    ShellHandlers h;
    install_diagnostics_handlers(h);
    // The handlers are moved into the shell, so they must be installed before this call.
    auto shell = construct(StartupState{}, std::move(h));
    shell->handlers.save_diagnostics(*shell);
    ASSERT_FALSE(notices(*shell).empty());
    // The notice is already there although the worker has not run: it reports the saving, not the
    // showing.
    EXPECT_EQ(notices(*shell).back(), l10n::tr("shell.diagnostics.saved"));
    EXPECT_FALSE(opener.ran()) << "the shell's thread waited for the desktop";
    // The test platform keeps the thread's function instead of running it. This has to be an
    // ASSERT, since the next line indexes the list.
    ASSERT_EQ(platform->thread_names, std::vector<std::string>{"diagnostics-reveal"});
    // Runs the worker's job by hand; only now may the opener be started.
    platform->threads[0]();
    // The opener is given the folder that holds the report, not the file.
    EXPECT_EQ(opener.wait_log(), (dir / "Desktop").string() + "\n");
}

}  // namespace
}  // namespace qm::shell::diagnostics
