// Config::load and Config::save against real files in a temporary data folder: each scenario
// must end in usable settings, the right log lines and backup files, and no loss of good keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/base/log.hpp"
#include "core/atomic/write_atomic.hpp"
#include "core/config/load.hpp"
#include "core/testing/testing.hpp"

namespace qm::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A global, because the sleep seam takes a plain function pointer and a lambda with captures would
// not convert to it.
int g_sleeps = 0;
void count_sleep(std::chrono::milliseconds) { ++g_sleeps; }
std::string fixed_stamp() { return "20240501-102030"; }
// The slash makes the backup name point into a folder that does not exist. Creating it then fails
// with "no such file", not "file exists", so create_backup gives up at the first candidate and
// does not count on.
std::string stamp_into_missing_folder() { return "20240501-102030/x"; }

// The sleep, the stamp and the unread flag are process-wide, so each test sets them before it
// starts and puts them back afterwards; the folder and the log capture belong to one test.
class ConfigLoad : public ::testing::Test {
protected:
    void SetUp() override {
        g_sleeps = 0;
        detail::set_retry_sleep(count_sleep);
        detail::set_stamp_source(fixed_stamp);
        // A flag left set by an earlier test would make the next save_to put an .unread- copy
        // beside the settings.
        detail::set_unread_flag(false);
    }
    void TearDown() override {
        // A null pointer makes the seam fall back to the real function.
        detail::set_retry_sleep(nullptr);
        detail::set_stamp_source(nullptr);
        detail::set_unread_flag(false);
    }

    fs::path settings() const { return dir / "config.toml"; }
    // The first name tried for a backup under the fixed stamp; when it is taken, create_backup
    // goes on to "-1", "-2" and so on.
    fs::path bad() const { return dir / "config.toml.bad-20240501-102030"; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no set order, so they are sorted before a test
        // compares them.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Also checks that each line has the config target. A test that provokes lines of another
    // target has to read the capture itself.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : log.lines()) {
            EXPECT_EQ(l.target, "quillmark_core::config");
            out.push_back(std::string(log::level_name(l.level)) + " " + l.message);
        }
        return out;
    }

    testing::TempDir dir;
    // The member has the name of the namespace, yet log::level_name above still compiles: name
    // lookup before "::" considers only namespaces and types, not objects.
    log::Capture log;
};

TEST_F(ConfigLoad, NoFileWritesTheDefaults) {
    const Config c = load_from(settings());
    EXPECT_EQ(c, Config::default_());
    EXPECT_EQ(read_file(settings()), Config::default_().to_toml());
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(detail::unread_flag());
}

// A load that succeeds writes nothing back. The byte-order mark and the quality of 0 therefore
// stay in the file, and the 1 exists only in the returned settings.
TEST_F(ConfigLoad, ValidFileWithByteOrderMarkLoadsUnchanged) {
    const std::string text = "\xEF\xBB\xBF[general]\ntheme = \"dark\"\n[capture]\njpeg_quality = 0\n";
    write_file(settings(), text);
    const Config c = load_from(settings());
    EXPECT_EQ(c.general.theme, "dark");
    EXPECT_EQ(c.capture.jpeg_quality, 1);  // normalised
    EXPECT_EQ(read_file(settings()), text);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(files(), std::vector<std::string>{"config.toml"});
}

// The normal read fails at "gif", and its error holds rendered text without an error code, so
// load_from goes on to the repair. There capture.format cannot be read alone and is dropped, while
// delay_seconds can and stays.
TEST_F(ConfigLoad, BadEnumerationValueIsDroppedAndTheRestKept) {
    const std::string text = "[capture]\nformat = \"gif\"\ndelay_seconds = 9\n";
    write_file(settings(), text);
    const Config c = load_from(settings());
    Config want;
    want.capture.delay_seconds = 9;
    EXPECT_EQ(c, want);
    const auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    const std::string p = settings().string();
    // The path appears twice, once from the log line and once from the "parsing" context of
    // read_and_parse. Column 10 is the opening quote of "gif". Searching backwards from position 0
    // can match only at the start, so this is a prefix test.
    EXPECT_EQ(m[0].rfind("ERROR config " + p + ": parsing " + p + ": TOML parse error at line 2, column 10\n", 0), 0u) << m[0];
    EXPECT_NE(m[0].find("unknown variant `gif`, expected one of `png`, `jpeg`, `webp`; reset to default: capture.format"),
              std::string::npos) << m[0];
    EXPECT_EQ(m[1], "WARN kept the config as it was in " + bad().string());
    EXPECT_EQ(read_file(bad()), text);
    EXPECT_EQ(read_file(settings()), want.to_toml());  // rewritten complete, every section
    EXPECT_FALSE(detail::unread_flag());
}

// The names come in the order of collect_key_paths, ascending by key, so capture precedes editor
// although it stands later in the file. The error text covers just the fault at which the normal
// read stopped, while the reset list names both keys; 4.0 and 90 are the defaults they return to.
TEST_F(ConfigLoad, TwoBadKeysAreNamedInKeyOrder) {
    write_file(settings(), "[general]\ntheme = \"dark\"\n[editor]\nstroke_width = \"x\"\n[capture]\njpeg_quality = 300\n");
    const Config c = load_from(settings());
    EXPECT_EQ(c.general.theme, "dark");
    EXPECT_EQ(c.editor.stroke_width, 4.0f);
    EXPECT_EQ(c.capture.jpeg_quality, 90);
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_TRUE(m[0].ends_with("invalid value: integer `300`, expected u8; reset to default: capture.jpeg_quality, editor.stroke_width"))
        << m[0];
}

// On a file system whose folders cannot be flushed, the backup copy and the repaired file are
// still written: the failed flush is a warning, not a failed copy or save.
TEST_F(ConfigLoad, AFolderThatCannotBeFlushedStillTakesTheBackupAndTheRepair) {
    image::DurableCalls failing;
    failing.flush_folder = [](const fs::path&) -> Status { return Error::from_errno(EIO); };
    // The former calls are kept and put back right after the load, before the checks, so that the
    // failing flush does not reach other tests.
    const image::DurableCalls old = image::install_durable_calls(failing);
    const std::string text = "[capture]\nformat = \"gif\"\n";
    write_file(settings(), text);
    const Config c = load_from(settings());
    image::install_durable_calls(old);
    EXPECT_EQ(c, Config::default_());
    EXPECT_EQ(read_file(bad()), text);
    EXPECT_EQ(read_file(settings()), Config::default_().to_toml());
    EXPECT_FALSE(detail::unread_flag());
    std::vector<std::string> kept, warnings;
    for (const auto& l : log.lines()) {
        // The capture is read directly here because messages() would report the lines of the
        // atomic target as failures.
        if (l.target == "quillmark_core::atomic") warnings.push_back(l.message);
        else if (l.message.starts_with("kept the config as it was in")) kept.push_back(l.message);
    }
    EXPECT_EQ(kept.size(), 1u);
    // One warning comes from the backup copy and one from writing the repaired settings, both
    // about the same parent folder.
    EXPECT_EQ(warnings, std::vector<std::string>(2, "flushing " + dir.path().string() + ": Input/output error (os error 5)"));
}

// A folder passes the type check of read_once and fails as a read error, which is retried. That
// error carries a code, so load_from neither repairs the file nor sets it aside, but uses the
// defaults and raises the flag.
TEST_F(ConfigLoad, FolderInPlaceOfTheFileLeavesDefaultsAndSetsTheUnreadFlag) {
    fs::create_directories(settings());
    const Config c = load_from(settings());
    EXPECT_EQ(c, Config::default_());
    // There is no wait after the last attempt, hence four waits for five reads.
    EXPECT_EQ(g_sleeps, 4);  // five reads in all
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("ERROR config " + settings().string() + " could not be read: reading " + settings().string() + ": ", 0), 0u) << m[0];
    EXPECT_TRUE(m[0].ends_with("; using defaults for this run"));
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_TRUE(detail::unread_flag());

    // The save cannot keep a copy of a folder: it reports that, writes nothing and tries again
    // next time.
    const Status st = save_to(Config::default_(), settings());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outermost(), "keeping a copy of " + settings().string() + " before saving");
    // save_to returns before it clears the flag, so the next save tries the copy again and cannot
    // overwrite what was never kept.
    EXPECT_TRUE(detail::unread_flag());
    EXPECT_TRUE(fs::is_directory(settings()));
}

TEST_F(ConfigLoad, FifoInPlaceOfTheFileIsRefusedWithoutOpeningIt) {
    // Opening a FIFO for reading would wait for a writer for ever.
    ASSERT_EQ(std::system(("mkfifo '" + settings().string() + "'").c_str()), 0);
    const Config c = load_from(settings());
    EXPECT_EQ(c, Config::default_());
    // read_with_retry returns at once for "invalid argument", the code read_once gives to anything
    // that is neither a regular file nor a folder.
    EXPECT_EQ(g_sleeps, 0) << "refused at once, not retried";
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "ERROR config " + settings().string() + " could not be read: reading " + settings().string() +
                        ": not a regular file; using defaults for this run");
    EXPECT_TRUE(detail::unread_flag());
    // Nor does a save read it for its copy, or put a file in its place.
    const Status st = save_to(Config::default_(), settings());
    // The copy fails in read_once before a target is created, and save_to returns without reaching
    // write_to.
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(fs::status(settings()).type(), fs::file_type::fifo);
}

TEST_F(ConfigLoad, FileInformationFailureIsNotTakenForAMissingFile) {
    // Checking the status follows the link and fails without the type "not found", so presence()
    // gives Unknown. Were it taken for Missing, the load would write the defaults in place of the
    // link.
    fs::create_symlink("config.toml", settings());  // a loop: its information cannot be read
    const Config c = load_from(settings());
    EXPECT_EQ(c, Config::default_());
    EXPECT_TRUE(fs::is_symlink(settings()));
    EXPECT_TRUE(detail::unread_flag());
    const auto m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("could not be read"), std::string::npos);
}

TEST_F(ConfigLoad, SaveKeepsTheUnreadFileOnceThenWrites) {
    write_file(settings(), "user's own text");
    // Stands for a load that could not use the file; save_to looks only at the flag and at whether
    // a file is there.
    detail::set_unread_flag(true);
    Config c;
    c.general.theme = "light";
    ASSERT_TRUE(save_to(c, settings()).ok());
    const fs::path kept = dir / "config.toml.unread-20240501-102030";
    EXPECT_EQ(read_file(kept), "user's own text");
    EXPECT_EQ(read_file(settings()), c.to_toml());
    EXPECT_EQ(messages(), std::vector<std::string>{"WARN kept the unread config in " + kept.string()});
    EXPECT_FALSE(detail::unread_flag());
    ASSERT_TRUE(save_to(c, settings()).ok());  // the flag is cleared: no second copy
    // The settings and the single .unread- copy.
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(ConfigLoad, BackupsWithinOneSecondNeverReplaceEachOther) {
    write_file(bad(), "older backup");
    write_file(dir / "config.toml.bad-20240501-102030-1", "another");
    write_file(settings(), "[capture]\nformat = \"gif\"\n");
    // The plain name and "-1" are taken, so the copy made by the repair becomes "-2".
    load_from(settings());
    EXPECT_EQ(read_file(bad()), "older backup");
    EXPECT_EQ(read_file(dir / "config.toml.bad-20240501-102030-2"), "[capture]\nformat = \"gif\"\n");
    // This text does not parse at all, so the file is renamed instead of copied. Both ways count
    // through create_backup, so it takes "-3", the next free name.
    write_file(settings(), "[broken");
    load_from(settings());
    EXPECT_EQ(read_file(dir / "config.toml.bad-20240501-102030-3"), "[broken");
    EXPECT_EQ(read_file(bad()), "older backup");
}

// The repair mends a file only by dropping keys. A file that is no TOML (a syntax error, bytes
// that are no UTF-8), a literal the plain tree cannot hold (an integer beyond 64 bits, a float that
// overflows) under a known key or an unknown one, and a file whose every value reads alone (a bare
// date-time where the normal read wants text) cannot be mended that way: the whole file is set
// aside and the run starts from the defaults.
TEST_F(ConfigLoad, FilesTheRepairCannotMendAreSetAsideWhole) {
    // The integer 9223372036854775808 is one more than the largest signed 64-bit value. In the
    // last two cases each key reads alone, so repair() has nothing to drop and gives up, although
    // the normal read refuses the date.
    const std::string cases[] = {
        "[capture\nformat = \"png\"\n",
        "[general]\ntheme = \"\xff\"\n",
        "[capture]\njpeg_quality = 99999999999999999999\nformat = \"webp\"\n[general]\ntheme = \"dark\"\n",
        "[capture]\nformat = \"webp\"\nscroll_delay_ms = 9223372036854775808\n",
        "[general]\ntheme = \"dark\"\nold = 1e400\n",
        "[editor]\nstroke_width = -1e999\n[general]\ntheme = \"dark\"\n",
        "[general]\ntheme = \"dark\"\n[privacy]\ncheck_for_updates = true\nlast_update_check = 2024-05-01T10:20:30Z\n",
        "[general]\ntheme = \"dark\"\nlanguage = 2024-05-01\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // With the stamp fixed, a backup left by the previous case would push this one to "-1",
        // and bad() would still hold the older text.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        // A capture for each case, so that the two lines expected below are those of this load
        // alone.
        log::Capture lines;
        write_file(settings(), text);
        const Config c = load_from(settings());
        EXPECT_EQ(c, Config::default_());
        EXPECT_EQ(read_file(bad()), text);
        EXPECT_EQ(read_file(settings()), Config::default_().to_toml());
        const auto l = lines.lines();
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0].level, log::Level::Error);
        EXPECT_EQ(l[0].message.rfind("config " + settings().string() + " is unreadable: parsing " + settings().string() +
                                         ": TOML parse error at line ",
                                     0),
                  0u)
            << l[0].message;
        EXPECT_EQ(l[1].level, log::Level::Warn);
        EXPECT_EQ(l[1].message, "backed up malformed config to " + bad().string());
        EXPECT_FALSE(detail::unread_flag());
    }
}

// With a plain value, general is itself a leaf and is dropped as a whole. In the pen style only
// the width is dropped: the colour stays and the width returns to 4.
TEST_F(ConfigLoad, PlainValueWhereASectionBelongsDropsTheSection) {
    write_file(settings(), "general = 5\n[pins]\nshow_in_task_view = false\n[editor.tool_styles]\npen = { color = \"#00ff00\", width = \"3\" }\n");
    const Config c = load_from(settings());
    EXPECT_EQ(c.general, General::default_());
    EXPECT_FALSE(c.pins.show_in_task_view);
    EXPECT_EQ(c.editor.tool_styles.at("pen"), (ToolStyle{"#00ff00", 4.0f}));
    EXPECT_TRUE(messages()[0].ends_with("reset to default: editor.tool_styles.pen.width, general")) << messages()[0];
}

// Covers both kinds of backup, the copy before a repair and the rename of a malformed file. When
// either fails, the settings file must not be written, and the raised flag makes the next save try
// to keep it.
TEST_F(ConfigLoad, FailedBackupsLeaveTheFileUntouchedAndSetTheUnreadFlag) {
    detail::set_stamp_source(stamp_into_missing_folder);
    const std::string repairable = "[capture]\nformat = \"gif\"\n";
    write_file(settings(), repairable);
    Config c = load_from(settings());
    // The repaired settings still serve this run although they were not written; only the file
    // stays as it was.
    EXPECT_EQ(c.capture.format, ImageFormat::Png);
    EXPECT_EQ(read_file(settings()), repairable);
    EXPECT_TRUE(detail::unread_flag());
    EXPECT_EQ(messages().back(), "WARN could not back up config: No such file or directory (os error 2)");

    const std::string broken = "[capture\n";
    write_file(settings(), broken);
    c = load_from(settings());
    EXPECT_EQ(c, Config::default_());
    EXPECT_EQ(read_file(settings()), broken);
    EXPECT_TRUE(detail::unread_flag());
    EXPECT_EQ(messages().back(), "WARN could not back up malformed config: No such file or directory (os error 2)");
}

// Generated settings survive a write and a load unchanged, and writing them again gives the same
// bytes.
Config generate(std::mt19937& rng) {
    auto coin = [&] { return std::bernoulli_distribution(0.5)(rng); };
    auto u32 = [&] { return std::uniform_int_distribution<uint32_t>()(rng); };
    auto text = [&] {
        // Quotes, backslashes, line breaks and control characters need escaping in a basic TOML
        // string. Each piece is whole UTF-8, so any joining of them is valid text and cannot make
        // the loader refuse the file.
        static const std::vector<std::string> pieces{"a", "Z", " ", "\"", "\\", "\n", "\t", "'", "#", "=", "[", "\xc3\xa9",
                                                     "\xe2\x82\xac", "\x01", "\x7f", "{yyyy}", "%HOME%", "."};
        std::string s;
        const int n = std::uniform_int_distribution<int>(0, 6)(rng);
        for (int i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        return s;
    };
    auto f32 = [&] { return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng); };
    auto list = [&] {
        std::vector<std::string> v;
        const int n = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int i = 0; i < n; ++i) v.push_back(text());
        return v;
    };
    Config c;
    // The values fill the members by position, so a change in the order or number of members must
    // be followed here. A braced list is evaluated from left to right, which keeps the draws in a
    // fixed order for a given seed.
    c.general = {coin(), text(), text(), text(), coin(), coin(), u32(), coin(), coin(), coin(), text(),
                 coin() ? std::optional<int64_t>(std::uniform_int_distribution<int64_t>()(rng)) : std::nullopt};
    c.hotkeys = {coin(), coin(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text()};
    c.capture.include_cursor = coin();
    c.capture.format = ImageFormat(u32() % 3);
    c.capture.jpeg_quality = uint8_t(u32() % 256);
    c.capture.filename_pattern = text();
    c.capture.scroll_max_height = u32();
    c.capture.delay_seconds = u32();
    // The casts turn the upper half of the unsigned range into negative numbers, for instance
    // 4294967295 into -1, so negative coordinates occur too.
    if (coin()) c.capture.last_region = PxRect{int32_t(u32()), int32_t(u32()), int32_t(u32()), int32_t(u32())};
    c.capture.after_region = AfterRegion(u32() % 3);
    c.editor.color = text();
    c.editor.stroke_width = f32();
    c.editor.blur_radius = f32();
    c.editor.pixelate_block = u32();
    c.editor.palette = list();
    c.editor.recent_colors = list();
    c.editor.picker_recent = list();
    // The same key can be drawn twice, so the map may end up with fewer than three entries.
    for (int i = 0; i < 3; ++i) c.editor.tool_styles[text()] = ToolStyle{text(), f32()};
    c.editor.beautify = {coin(), u32(), BeautifyBackground(u32() % 3), text(), text(), text(), f32(), coin(), BeautifyAspect(u32() % 4)};
    c.editor.last_tool = text();
    c.recording = {u32(), u32(), coin(), coin(), text(), coin(), text(), u32(), coin(), coin(), u32(), u32(), u32()};
    c.history = {text(), coin(), u32(), std::abs(f32()), coin()};
    if (coin()) {
        // Any instant of the years 0000 to 9999.
        const int64_t secs = std::uniform_int_distribution<int64_t>(-62167219200, 253402300799)(rng);
        // Half of the instants have a fraction of exactly zero, the others one below
        // 1,000,000,000.
        c.privacy.last_update_check = UtcDateTime::from_unix(secs, coin() ? 0 : u32() % 1000000000);
    }
    c.pins = {coin(), coin()};
    // load_from normalises what it reads. Without the same step here, a value out of range would
    // come back changed and the comparison would fail.
    c.normalize();
    return c;
}

TEST_F(ConfigLoad, WrittenSettingsLoadBackEqualAndRewriteByteIdentical) {
    // A fixed seed gives the same engine output on every run, so a failure can be repeated.
    std::mt19937 rng(20240501);
    for (int i = 0; i < 200; ++i) {
        const Config c = generate(rng);
        ASSERT_TRUE(c.write_to(settings()).ok());
        const std::string first = read_file(settings());
        const Config back = load_from(settings());
        ASSERT_EQ(back, c) << first;
        // The load itself left the file alone, so this second write is what shows that the text
        // form is stable.
        ASSERT_TRUE(back.write_to(settings()).ok());
        ASSERT_EQ(read_file(settings()), first);
    }
    // One line here would mean that at least one of the 200 files needed a repair or could not be
    // read.
    EXPECT_TRUE(messages().empty());
}

// Whatever damage a file has, the load ends with settings, and (unless it could not keep a
// backup) leaves a file that the next load reads as the same settings without any repair.
TEST_F(ConfigLoad, AfterAnyLoadTheFileReadsBackCleanly) {
    Config c;
    c.general.theme = "dark";
    c.editor.tool_styles["pen"] = ToolStyle{"#00ff00", 2.5f};
    c.capture.last_region = PxRect{1, 2, 3, 4};
    const std::string base = c.to_toml();
    // Mostly characters that carry meaning in TOML, plus 0xFF, a byte that occurs in no valid
    // UTF-8.
    const std::string alphabet = "[]{}=\".,'#\n 0123456789e+-:TZx\xff";
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::string text = base;
        for (int e = 0; e < 3; ++e) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
            // Overwrites one byte and keeps the length. Edits can hit the same place or leave the
            // text valid, so some rounds take the normal read and others the repair or the
            // set-aside.
            text[at] = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        }
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write_file(settings(), text);
        const Config first = load_from(settings());
        // In this folder a backup can be made, so a raised flag would mean that the damaged file
        // was left in place.
        ASSERT_FALSE(detail::unread_flag()) << text;
        log::Capture again;
        // The second load has to find either the untouched readable file or the one the first load
        // wrote, and gives the same settings without a log line.
        EXPECT_EQ(load_from(settings()), first) << text;
        EXPECT_TRUE(again.lines().empty()) << text;
    }
}

}  // namespace
}  // namespace qm::config
