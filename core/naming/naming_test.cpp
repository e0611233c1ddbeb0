// File naming: cleaning of names, the template's tokens, reserved names, unique paths and the
// final write that never replaces a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "core/naming/naming.hpp"
#include "core/testing/testing.hpp"

namespace qm::naming {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 2025-03-01 14:05:09.250 local time, one hour east of UTC.
NameContext context(std::string app = "", std::string title = "", uint32_t w = 0, uint32_t h = 0) {
    NameContext c;
    // The sum is the instant in UTC; the offset of one hour turns 13:05:09.250 into the local
    // 14:05:09.250 that the expected names show.
    c.time = LocalDateTime::from_sys_time(sys_days{2025y / March / 1} + 13h + 5min + 9s + 250ms, hours{1});
    c.app = std::move(app);
    c.title = std::move(title);
    c.w = w;
    c.h = h;
    return c;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The span points into the caller's text without copying it, so the text must outlive its use; the
// literals passed here do.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Replacement comes first, one underscore per character, then blanks go from both ends and dots
// from the end. An empty result stays empty here; the fallback name belongs to expand_pattern.
TEST(SanitizeFileName, TableOfCases) {
    const std::pair<std::string, std::string> cases[] = {
        {"a:b", "a_b"},
        {"\"*/:<>?\\|", "_________"},
        {"  x  ", "x"},
        {"name. . ", "name"},
        {"...", ""},
        {"", ""},
        {"tab\t", "tab_"},             // controls are replaced before trimming
        {"\nlead", "_lead"},
        {"x\u0085", "x_"},             // U+0085 is a control character and white space
        {"a\x7f\xc2\x9f", "a__"},      // U+007F and U+009F
        {"\u3000caf\u00e9\u00a0", "caf\u00e9"},
        {"\u00e9t\u00e9.", "\u00e9t\u00e9"},
        {"keep {braces} & stuff", "keep {braces} & stuff"},
        {"a .b", "a .b"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(sanitize_file_name(text), want) << text;
}

struct ExpandCase {
    std::string pattern;
    NameContext ctx;
    std::string want;
};

// Only exact, case-sensitive token names are replaced, and the rest stays as text. A token runs
// from its brace to the next closing one, so "{a{w}" holds the unknown name "a{w". Inserted text
// is not scanned again: the title "a{w}b" keeps its braces. Cleaning covers the pattern's own
// characters too, as the colon in "{HH}:{mm}" shows.
TEST(ExpandPattern, TokensAndLiterals) {
    // The letter changes exactly at the limit of 40, so a cut one character late would let a 'u'
    // into the result.
    const std::string title60 = std::string(40, 't') + std::string(20, 'u');
    const ExpandCase cases[] = {
        {"Quillmark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss}", context(), "Quillmark_2025-03-01_14-05-09"},
        {"{fff}", context(), "250"},
        {"{YYYY} {size} {}", context(), "{YYYY} {size} {}"},
        {"{HH}:{mm}", context(), "14_05"},
        {"shot {title", context("", "T"), "shot {title"},
        {"a}b{", context(), "a}b{"},
        {"{a{w}", context("", "", 5), "{a{w}"},
        {"{w}x{h}", context("", "", 1920, 1080), "1920x1080"},
        {"{app}", context("Notepad.EXE "), "Notepad"},
        {"{app}-x", context(".exe"), "-x"},
        {"{app}", context("  my:app.exe.bak "), "my_app.exe.bak"},
        {"{title}", context("", title60), std::string(40, 't')},
        {"{title}", context("", std::string(39, 'x') + " yyy"), std::string(39, 'x')},
        {"{title}", context("", "<>:"), "___"},
        {"{title}", context("", "a{w}b"), "a{w}b"},
        // Characters, not bytes, are counted.
        {"{title}", context("", repeat("\u00e9", 42) + "zz"), repeat("\u00e9", 40)},
        {"", context(), "Quillmark"},
        {" . . ", context(), "Quillmark"},
        {"{app}", context(), "Quillmark"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_pattern(c.pattern, c.ctx), c.want) << c.pattern;
}

TEST(ExpandPattern, DateFieldsInTheContextsOwnOffset) {
    NameContext c = context();
    // 23:30 UTC less 5 h 30 min is 18:00 on the same day, which shows that the minutes of an
    // offset count too.
    c.time = LocalDateTime::from_sys_time(sys_days{2024y / December / 31} + 23h + 30min, -hours{5} - minutes{30});
    EXPECT_EQ(expand_pattern("{yyyy}-{MM}-{dd} {HH}.{mm}.{ss}.{fff}", c), "2024-12-31 18.00.00.000");
    // The same instant one hour east is 00:30 on the next day, so day, month and year all have to
    // carry.
    c.time = LocalDateTime::from_sys_time(sys_days{2024y / December / 31} + 23h + 30min, hours{1});
    EXPECT_EQ(expand_pattern("{yyyy}-{MM}-{dd} {HH}", c), "2025-01-01 00");
    // Only the calendar date is replaced. Years are padded to four digits but never cut to four.
    c.time.date = year{12} / 1 / 2;
    EXPECT_EQ(expand_pattern("{yyyy}", c), "0012");
    c.time.date = year{12345} / 1 / 2;
    EXPECT_EQ(expand_pattern("{yyyy}", c), "12345");
}

TEST(ExpandPattern, ReservedDeviceNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"aux", "aux_"},
        {"COM1.backup", "COM1_.backup"},
        {"con.final", "con_.final"},
        {"LPT1", "LPT1_"},
        {"lpt9.tar.gz", "lpt9_.tar.gz"},
        {"CONIN$", "CONIN$_"},
        {"conout$.log", "conout$_.log"},
        {"Nul", "Nul_"},
        {"prn .txt", "prn_ .txt"},
        {"com\u00b9", "com\u00b9_"},
        {"COM\u00b3.x", "COM\u00b3_.x"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"COM", "COM"},
        {"com\u2074", "com\u2074"},
        {"auxiliary", "auxiliary"},
        {"my.aux", "my.aux"},
    };
    for (const auto& [pattern, want] : cases) EXPECT_EQ(expand_pattern(pattern, context()), want) << pattern;
}

TEST(ExpandPattern, LongNamesAreCutTo150Characters) {
    EXPECT_EQ(expand_pattern(std::string(200, 'a'), context()), std::string(150, 'a'));
    // Cut at 150, then trailing dots and blanks go again.
    EXPECT_EQ(expand_pattern(std::string(147, 'a') + ". ." + std::string(50, 'b'), context()), std::string(147, 'a'));
    // Characters, not bytes, are counted.
    const std::string e150 = repeat("\u00e9", 150);
    // The input is 152 characters in 304 bytes. A limit counted in bytes would leave only 75
    // characters.
    EXPECT_EQ(expand_pattern(e150 + "\u00e9\u00e9", context()), e150);
}

TEST(UniqueSavePath, NumbersPastExistingAndHandedOutNames) {
    TempDir dir;
    const std::string pattern = "Shot_{yyyy}";
    const auto first = unique_save_path(dir.path(), pattern, context(), "png");
    EXPECT_EQ(first, dir / "Shot_2025.png");
    // Handed out but not yet written: the next call must not get it again.
    const auto second = unique_save_path(dir.path(), pattern, context(), "png");
    EXPECT_EQ(second, dir / "Shot_2025 (2).png");
    // Now one name is taken on disk and "Shot_2025 (2).png" only by having been handed out, so
    // reaching 3 takes both checks.
    write_file(first, "x");
    // The first file now exists: its key is pruned, and the file itself keeps the name taken.
    EXPECT_EQ(unique_save_path(dir.path(), pattern, context(), "png"), dir / "Shot_2025 (3).png");
}

TEST(UniqueSavePath, ExistingFilesAndExtensionForms) {
    TempDir dir;
    write_file(dir / "A.png", "");
    write_file(dir / "A (2).png", "");
    EXPECT_EQ(unique_save_path(dir.path(), "A", context(), ".png"), dir / "A (3).png");
    // Leading dots of the extension are dropped, so this asks for the same name as the call
    // before. That call's "A (3).png" was never written but counts as taken, hence 4.
    EXPECT_EQ(unique_save_path(dir.path(), "A", context(), "..png"), dir / "A (4).png");
    EXPECT_EQ(unique_save_path(dir.path(), "A", context(), ""), dir / "A");
    // An extension of dots alone is the same as none, so it meets the "A" just handed out. "A
    // (2).png" on disk does not block "A (2)", because whole file names are compared.
    EXPECT_EQ(unique_save_path(dir.path(), "A", context(), "..."), dir / "A (2)");
    // A folder that does not exist yet is no error: nothing in it can hold the name.
    EXPECT_EQ(unique_save_path(dir / "missing" / "deep", "A", context(), "png"), dir / "missing" / "deep" / "A.png");
}

// Nothing is written here, so the clashes come from the remembered keys and not from the file
// system's own treatment of case. The returned path keeps the case that was asked for.
TEST(UniqueSavePath, KeysIgnoreCase) {
    TempDir dir;
    EXPECT_EQ(unique_save_path(dir.path(), "Shot", context(), "PNG"), dir / "Shot.PNG");
    EXPECT_EQ(unique_save_path(dir.path(), "shot", context(), "png"), dir / "shot (2).png");
    EXPECT_EQ(unique_save_path(dir.path(), "\u00c4RGER", context(), "png"), dir / "\u00c4RGER.png");
    EXPECT_EQ(unique_save_path(dir.path(), "\u00e4rger", context(), "png"), dir / "\u00e4rger (2).png");
}

TEST(UniqueSavePath, PathKeysUseTheFullLowerCaseMapping) {
    EXPECT_EQ(path_key("/A/\u0130x.PNG"), "/a/i\u0307x.png");
    EXPECT_EQ(path_key("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");  // final sigma
    EXPECT_EQ(path_key(fs::path("bad\xff.PNG")), "bad\ufffd.png");
}

TEST(UniqueSavePath, AllNumbersTakenGivesTheTimeStampedName) {
    TempDir dir;
    write_file(dir / "B.png", "");
    // Takes every number the search tries, 2 to 9999, beside the plain name, so that only the
    // time-stamped form is left.
    for (int n = 2; n <= 9999; ++n) write_file(dir / ("B (" + std::to_string(n) + ").png"), "");
    const NameContext ctx = context();
    const auto got = unique_save_path(dir.path(), "B", ctx, "png");
    EXPECT_EQ(got, dir / ("B (" + std::to_string(*ctx.time.unix_nanos()) + ").png"));
    // The stamp is the UTC instant, with the offset taken off: midnight of 2025-03-01 is
    // 1740787200 s, and 13:05:09 adds 47109 s.
    EXPECT_EQ(*ctx.time.unix_nanos(), 1740834309250000000);
    // A time beyond the 64-bit nanosecond range gives 0.
    NameContext far = ctx;
    far.time.date = year{3000} / 1 / 1;
    EXPECT_EQ(unique_save_path(dir.path(), "B", far, "png"), dir / "B (0).png");
}

TEST(UniqueSavePath, ConcurrentCallersNeverShareAName) {
    TempDir dir;
    constexpr int kThreads = 8, kCalls = 40;
    std::mutex lock;
    std::set<fs::path> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                // The call stays outside the lock, which guards only the set; holding it here
                // would make the threads take turns and hide a race.
                auto p = unique_save_path(dir.path(), "C", context(), "png");
                std::lock_guard<std::mutex> g(lock);
                seen.insert(p);
            }
        });
    for (auto& th : threads) th.join();
    // None of the 320 names is written, so only the record of handed-out names keeps them apart.
    // The set drops duplicates, and a name given twice would leave fewer than 320.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(WriteNewFile, MovesOnWhenTheNameWasTakenMeanwhile) {
    TempDir dir;
    const auto handed = unique_save_path(dir.path(), "D", context(), "png");
    // Another program (or instance) saves under the same name before our write.
    write_file(handed, "theirs");
    // The folder, pattern, context and extension are passed again so that a new name can be formed
    // when the handed one exists. Callers must go on with the returned path, which may differ from
    // the one they passed in.
    const auto written = write_new_file(handed, bytes_of("ours"), dir.path(), "D", context(), "png");
    ASSERT_TRUE(written.ok()) << written.error().to_string();
    EXPECT_EQ(*written, dir / "D (2).png");
    EXPECT_EQ(read_file(handed), "theirs");
    EXPECT_EQ(read_file(*written), "ours");

    // A free name is written as handed out.
    const auto next = unique_save_path(dir.path(), "D", context(), "png");
    const auto plain = write_new_file(next, bytes_of("more"), dir.path(), "D", context(), "png");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, next);
}

TEST(WriteNewFile, OtherErrorsAreReturned) {
    TempDir dir;
    write_file(dir / "file", "");
    // The folder is a regular file here, so it cannot be created. Another number would not help,
    // and the error comes back at once.
    const auto r = write_new_file(dir / "file" / "E.png", bytes_of("x"), dir / "file", "E", context(), "png");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "creating " + (dir / "file").string());
}

TEST(MoveToNewFile, MovesAFinishedFileOntoAFreeName) {
    TempDir dir;
    write_file(dir / "rec.tmp.mp4", "video");
    const auto handed = unique_save_path(dir.path(), "R", context(), "mp4");
    write_file(handed, "theirs");
    // A plain rename may silently replace its target, so the check for "theirs" below proves that
    // this move does not.
    const auto moved = move_to_new_file(dir / "rec.tmp.mp4", handed, dir.path(), "R", context(), "mp4");
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, dir / "R (2).mp4");
    EXPECT_EQ(read_file(*moved), "video");
    EXPECT_EQ(read_file(handed), "theirs");
    EXPECT_FALSE(fs::exists(dir / "rec.tmp.mp4"));
}

TEST(LocalDateTime, InstantsAndOffsets) {
    const auto t = sys_days{2025y / March / 1} + 13h + 5min + 9s + 250ms;
    const auto east = LocalDateTime::from_sys_time(t, hours{1});
    EXPECT_EQ(east.date, 2025y / March / 1);
    EXPECT_EQ(east.time_of_day, 14h + 5min + 9s + 250ms);
    EXPECT_EQ(east.unix_nanos(), duration_cast<nanoseconds>(t.time_since_epoch()).count());
    // 01:00 less three hours is 22:00 on the day before, which also changes the year.
    const auto west = LocalDateTime::from_sys_time(sys_days{2025y / January / 1} + 1h, -hours{3});
    EXPECT_EQ(west.date, 2024y / December / 31);
    EXPECT_EQ(west.time_of_day, 22h);
    LocalDateTime far = east;
    // Signed 64-bit nanoseconds since 1970 end in April 2262, so this date has no count and the
    // result is empty.
    far.date = year{2263} / 1 / 1;
    EXPECT_FALSE(far.unix_nanos());
}

// Adding the offset to these instants in 64-bit nanoseconds would overflow, so the date and the
// time of day must be worked out without forming that sum.
TEST(LocalDateTime, InstantsAtTheEndsOfTheRangeInAnyZone) {
    using Ns = sys_time<nanoseconds>;
    struct Case {
        Ns t;
        seconds offset;
        year_month_day date;
        nanoseconds time_of_day;
    };
    constexpr auto kMax = Ns::max(), kMin = Ns::min();  // 2262-04-11 23:47:16.854775807, 1677-09-21 00:12:43.145224192
    // In the first row 23:47:16 plus 14 hours is 37:47:16, that is 13:47:16 on the next day. The
    // last row shows rounding down, not towards zero: 1 ns before 1970 belongs to the end of 1969.
    const Case cases[] = {
        {kMax, hours{14}, 2262y / April / 12, 13h + 47min + 16s + 854775807ns},
        {kMax, -hours{12}, 2262y / April / 11, 11h + 47min + 16s + 854775807ns},
        {kMin, -hours{12}, 1677y / September / 20, 12h + 12min + 43s + 145224192ns},
        {kMin, hours{1}, 1677y / September / 21, 1h + 12min + 43s + 145224192ns},
        {Ns{} - 1ns, seconds{0}, 1969y / December / 31, 24h - 1ns},
    };
    for (const auto& c : cases) {
        const auto got = LocalDateTime::from_sys_time(c.t, c.offset);
        EXPECT_EQ(got.date, c.date) << c.offset.count();
        EXPECT_EQ(got.time_of_day, c.time_of_day) << c.offset.count();
        // The way back has the same trap: the local time of the first row lies past the range
        // although its instant fits.
        EXPECT_EQ(got.unix_nanos(), c.t.time_since_epoch().count()) << "the same instant";
    }
}

TEST(LocalDateTime, LocalZoneOffset) {
    // POSIX zone strings count westward, so the minus sign means east.
    testing::ScopedEnv tz("TZ", "XST-3");  // three hours east of UTC
    // Taken before local_now() and rounded down, so the difference below cannot be negative while
    // the clock runs forward. The limit of a minute leaves room for a slow machine.
    const auto t = floor<seconds>(system_clock::now());
    EXPECT_EQ(local_offset_at(t), hours{3});
    const auto now = local_now();
    EXPECT_EQ(now.offset, hours{3});
    const auto diff = *now.unix_nanos() - duration_cast<nanoseconds>(t.time_since_epoch()).count();
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 60'000'000'000);
}

}  // namespace
}  // namespace qm::naming
