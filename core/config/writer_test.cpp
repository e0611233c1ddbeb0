// The settings file writer: the default file byte for byte, the value forms, and where nested
// tables and optional keys land.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <cmath>
#include <limits>

#include "core/config/config.hpp"
#include "core/config/writer.hpp"
#include "core/testing/testing.hpp"

namespace qm::config {
namespace {

using namespace std::chrono;
namespace form = toml_form;

std::string golden_default() {
    return testing::read_file(testing::source_dir() / "core/config/testdata/default_config.toml");
}

// The text between the header line `[name]` (exclusive) and the next empty line.
std::string table_body(const std::string& text, const std::string& name) {
    // The closing bracket and line feed are part of the search, so "editor" does not match
    // [editor.beautify].
    const std::string head = "[" + name + "]\n";
    const auto at = text.find(head);
    // A marker that no real body equals, so that a missing table shows clearly in a failed
    // comparison.
    if (at == std::string::npos) return "<missing>";
    const auto start = at + head.size();
    const auto end = text.find("\n\n", start);
    // The +1 keeps the line feed of the last key line and drops the empty line. The last table has
    // no empty line after it and runs to the end of the text.
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST(ConfigWriter, DefaultFileMatchesGoldenByteForByte) {
    const std::string text = Config::default_().to_toml();
    EXPECT_EQ(text, golden_default());
    // The searched line is 27 characters long, so this holds only if it ends the file, with no
    // empty line after it.
    EXPECT_EQ(text.rfind("always_show_toolbar = true\n"), text.size() - 27);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// A separate TOML parser reads the text, which the byte comparison alone would not prove valid.
TEST(ConfigWriter, DefaultFileIsValidToml) {
    const auto table = toml::parse(Config::default_().to_toml());
    EXPECT_EQ(table["editor"]["palette"].as_array()->size(), 8u);
    EXPECT_EQ(table["editor"]["beautify"]["corner_radius"].value<double>(), 12.0);
    // Holds for the default file because the writer puts out the bare tool_styles header when
    // there are no styles.
    EXPECT_TRUE(table["editor"]["tool_styles"].is_table());
}

struct FloatCase {
    float value;
    const char* want;
};

TEST(ConfigWriter, FloatForms) {
    // The rows reach all three placements of the decimal point: 1e-7 puts zeros in front, -2.25
    // splits the digits, and 100000000 pads behind. The negative NaN checks that its sign is
    // dropped.
    const FloatCase cases[] = {
        {4.0f, "4.0"},
        {12.0f, "12.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {-2.25f, "-2.25"},
        {1.0000001f, "1.0000001"},
        {100000000.0f, "100000000.0"},
        {16777216.0f, "16777216.0"},
        {1e-7f, "0.0000001"},
        {3.4028235e38f, "340282350000000000000000000000000000000.0"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-std::numeric_limits<float>::quiet_NaN(), "nan"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form::float_text(c.value), c.want);
        // Every finite form reads back as the same 32-bit value.
        if (std::isfinite(c.value)) {
            // NaN must stay out of this check, as it never equals itself. Negative zero does equal
            // zero, so only the text comparison above proves that its minus is kept.
            EXPECT_EQ(std::strtof(c.want, nullptr), c.value) << c.want;
        }
    }
}

struct StringCase {
    std::string value;
    std::string want;
};

TEST(ConfigWriter, StringForms) {
    // The rows are grouped by the form they must get, and each later group holds something that
    // rules out the forms before it. it's "x" contains both kinds of quote, so neither one-line
    // form fits, and its last quote touches the closing three.
    const StringCase cases[] = {
        // 1: basic
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"it's", "\"it's\""},
        {"tab\there", "\"tab\there\""},
        {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
        // 2: literal
        {"D:\\Shots", "'D:\\Shots'"},
        {"say \"hi\"", "'say \"hi\"'"},
        // 3: multi-line basic
        {"a\nb", "\"\"\"\na\nb\"\"\""},
        {"a\"'b", "\"\"\"\na\"'b\"\"\""},
        {"\nlead", "\"\"\"\n\nlead\"\"\""},
        {"it's \"x\"", "\"\"\"\nit's \"x\"\"\"\""},
        // 4: multi-line literal
        {"D:\\it's", "'''\nD:\\it's'''"},
        {"x\"\"\"y'z", "'''\nx\"\"\"y'z'''"},
        {"back\\slash\nline", "'''\nback\\slash\nline'''"},
        // 5: escapes
        {"bell\x07", "\"bell\\u0007\""},
        {"del\x7f", "\"del\\u007F\""},
        {"cr\r", "\"cr\\r\""},
        {"tab\t\x01", "\"tab\\t\\u0001\""},
        {"\b\f", "\"\\b\\f\""},
        {"\"\"\"'''\\", "\"\\\"\\\"\\\"'''\\\\\""},
        {"\x01\n", "\"\"\"\n\\u0001\n\"\"\""},
    };
    for (const auto& c : cases) {
        const std::string got = form::string_text(c.value);
        EXPECT_EQ(got, c.want) << "value: " << c.value;
        // And a TOML reader gives the text back unchanged.
        const auto table = toml::parse("k = " + got + "\n");
        // This catches a form that matches the expected text but means something else in TOML,
        // such as a leading line feed lost after the opening quotes.
        EXPECT_EQ(table["k"].value<std::string>(), c.value) << got;
    }
}

TEST(ConfigWriter, StringArrayForms) {
    EXPECT_EQ(form::string_array_entry("recent_colors", {}), "recent_colors = []\n");
    EXPECT_EQ(form::string_array_entry("palette", {"#fff"}), "palette = [\"#fff\"]\n");
    // Two items force the layout with one item per line. The second contains a backslash and so
    // becomes a literal string, while the first stays basic.
    EXPECT_EQ(form::string_array_entry("palette", {"#fff", "a\\b"}),
              "palette = [\n    \"#fff\",\n    'a\\b',\n]\n");
}

struct DateTimeCase {
    UtcDateTime t;
    const char* want;
};

TEST(ConfigWriter, DateTimeForms) {
    const auto day = sys_days{2025y / March / 1};
    // The parameter is in nanoseconds, so sums of hours, minutes or microseconds convert to it
    // without loss.
    const auto at = [](sys_time<nanoseconds> t) { return UtcDateTime::from_sys_time(t); };
    // The fractions cover none, 3, 6 and 9 digits. 1500us is 1500000ns, not a whole number of
    // milliseconds, so it needs six digits. The last row sets the fields directly: second 61 is
    // 00:01:01, and year 9 is padded to four digits.
    const DateTimeCase cases[] = {
        {at(day + 8h + 30min), "\"2025-03-01T08:30:00Z\""},
        {at(day + 8h + 30min + 250ms), "\"2025-03-01T08:30:00.250Z\""},
        {at(day + 8h + 30min + 1ns), "\"2025-03-01T08:30:00.000000001Z\""},
        {at(day + 23h + 59min + 59s + 1500us), "\"2025-03-01T23:59:59.001500Z\""},
        {at(day + 123456789ns), "\"2025-03-01T00:00:00.123456789Z\""},
        {UtcDateTime{9y / January / 2, 61, 0}, "\"0009-01-02T00:01:01Z\""},
    };
    for (const auto& c : cases) EXPECT_EQ(form::datetime_text(c.t), c.want);
}

TEST(ConfigWriter, TableNameForms) {
    // A dot, a blank, a non-ASCII letter and the empty name all force quotes. The last two rows
    // fit neither plain form, so they need escapes, and the line feed must not break the header
    // line.
    const std::pair<std::string, std::string> cases[] = {
        {"rect", "rect"},       {"my-tool_2", "my-tool_2"}, {"", "\"\""},
        {"a b", "\"a b\""},     {"a.b", "\"a.b\""},         {"\u00e9", "\"\u00e9\""},
        {"say\"x", "'say\"x'"}, {"a'\"b", "\"a'\\\"b\""},   {"line\nfeed", "\"line\\nfeed\""},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(form::key_text(name), want);
        const auto table = toml::parse("[t." + want + "]\nk = 1\n");
        // The lookup uses the original name, so it succeeds only if the parser decodes the quoted
        // form back to exactly that name.
        EXPECT_TRUE(table["t"][name]["k"].is_integer()) << want;
    }
}

TEST(ConfigWriter, RegionTableFollowsEveryCaptureKey) {
    Config c;
    c.capture.last_region = PxRect{-5, 10, 300, 200};
    const std::string text = c.to_toml();
    // The expected text runs on to the [editor] header, which shows that no capture key comes
    // after the region table. The negative x must keep its sign.
    EXPECT_NE(text.find("open_editor_after_capture = false\nafter_region = \"annotate\"\n\n"
                        "[capture.last_region]\nx = -5\ny = 10\nw = 300\nh = 200\n\n[editor]\n"),
              std::string::npos);
}

TEST(ConfigWriter, ToolStyleTablesInNameOrderAfterEditorKeys) {
    Config c;
    // rect is inserted before arrow, yet arrow is expected first: the order is by name, not by
    // insertion.
    c.editor.tool_styles["rect"] = ToolStyle{"#ff0000", 2.5f};
    c.editor.tool_styles["arrow"] = ToolStyle{};
    const std::string text = c.to_toml();
    EXPECT_NE(text.find("picker_recent = []\nlast_tool = \"\"\n\n"
                        "[editor.tool_styles.arrow]\ncolor = \"#ff8a3d\"\nwidth = 4.0\n\n"
                        "[editor.tool_styles.rect]\ncolor = \"#ff0000\"\nwidth = 2.5\n\n[editor.beautify]\n"),
              std::string::npos);
    // The bare parent header is for the empty case only. The search does not match the child
    // headers, which have a dot where this has the bracket.
    EXPECT_EQ(text.find("[editor.tool_styles]\n"), std::string::npos);
    const auto table = toml::parse(text);
    EXPECT_EQ(table["editor"]["tool_styles"]["rect"]["width"].value<double>(), 2.5);
}

TEST(ConfigWriter, OptionalKeysWrittenOnlyWhenPresent) {
    Config c;
    // A negative number shows that the value is written as a signed integer.
    c.general.detailed_logging_until = -1700000000;
    c.privacy.last_update_check = UtcDateTime::from_sys_time(sys_days{2024y / February / 29} + 1h);
    const std::string text = c.to_toml();
    // The comparison starts at last_version and runs to the end of the table, so it also proves
    // that the optional key comes directly after it and is the last one.
    EXPECT_EQ(table_body(text, "general").substr(table_body(text, "general").rfind("last_version")),
              "last_version = \"\"\ndetailed_logging_until = -1700000000\n");
    EXPECT_EQ(table_body(text, "privacy"),
              "check_for_updates = false\nlast_update_check = \"2024-02-29T01:00:00Z\"\nclipboard_history = false\n");
}

TEST(ConfigWriter, LegacyWindowFrameKeysAreNeverWritten) {
    Config c;
    c.capture.window_shadow = true;
    c.capture.window_padding = true;
    c.capture.window_padding_px = 12;
    c.capture.window_padding_color = "#000000";
    // The legacy fields hold values here, and the text must still equal the default file byte for
    // byte.
    EXPECT_EQ(c.to_toml(), golden_default());
}

TEST(ConfigWriter, ValuesOfEveryKind) {
    Config c;
    c.history.folder = "D:\\Shots";
    c.history.max_gb = 0.5f;
    // A whole number in a float field must still come out with ".0", as expected below.
    c.editor.stroke_width = 4;
    c.editor.palette = {"#abcdef"};
    c.capture.format = ImageFormat::Webp;
    c.capture.jpeg_quality = 255;
    c.capture.after_region = AfterRegion::Instant;
    c.editor.beautify.aspect = BeautifyAspect::Square;
    c.editor.beautify.background = BeautifyBackground::Solid;
    // The largest 32-bit unsigned value must not turn negative; the writer takes integers as
    // int64_t, which has room for it.
    c.recording.gif_max_width = 4294967295u;
    const std::string text = c.to_toml();
    EXPECT_EQ(table_body(text, "history"),
              "folder = 'D:\\Shots'\nocr_index = true\nkeep_days = 0\nmax_gb = 0.5\nkeep_editable = true\n");
    // Each text ends with its line feed, so a value with extra characters after it would not
    // match.
    for (const char* line : {"palette = [\"#abcdef\"]\n", "stroke_width = 4.0\n", "format = \"webp\"\n",
                             "jpeg_quality = 255\n", "after_region = \"instant\"\n", "aspect = \"square\"\n",
                             "background = \"solid\"\n", "gif_max_width = 4294967295\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ConfigWriter, WriteToReplacesTheFileAndPassesErrorsOn) {
    testing::TempDir dir;
    const auto path = dir / "sub" / "config.toml";
    testing::write_file(dir / "sub" / "config.toml", "old");
    ASSERT_TRUE(Config::default_().write_to(path).ok());
    EXPECT_EQ(testing::read_file(path), golden_default());

    // A plain file stands where the parent folder is needed, so creating that folder must fail.
    testing::write_file(dir / "blocker", "a file where a folder should be");
    const Status s = Config::default_().write_to(dir / "blocker" / "config.toml");
    ASSERT_FALSE(s.ok());
    // The outermost message is the one about creating the folder, so write_to has put no context
    // of its own around it.
    EXPECT_EQ(s.error().outermost(), "creating " + (dir / "blocker").string());
}

}  // namespace
}  // namespace qm::config
