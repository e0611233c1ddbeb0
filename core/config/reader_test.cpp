// The settings readers on both read paths: the message of each kind of fault, the key path and
// position it carries, the places where the document path and the value path differ, and the
// values the sections read.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/config/load.hpp"
#include "core/config/reader.hpp"
#include "core/toml/parser.hpp"

namespace qm::config {
namespace {

// Joins message and key path into one string, so a single comparison covers both. The position in
// the text is left out, since the value path has none to compare.
std::string outcome(const ReadResult<Config>& r) {
    if (r.ok()) return "<ok>";
    return r.error().message() + " @ " + r.error().dotted_path();
}

// One input with its expected outcome on each path. Keeping both results side by side shows where
// the paths agree and where they part.
struct PathCase {
    const char* text;
    const char* doc;  // "<ok>" or "message @ key.path"
    // nullptr leaves the value path untested for that row. The rows that use it hold numbers
    // outside the range of a 64-bit signed integer or a double, such as 9223372036854775808, which
    // is one more than the i64 maximum.
    const char* val;
};

// Several rows hold two faults to pin down which one is reported. The order is that of the sorted
// keys, not of the text or the field tables: capture comes before recording, keep_days before
// ocr_index, and Zed before arrow because upper-case letters sort first. Unknown keys such as
// "General" are skipped, though an overflowing number under an unknown key still fails.
TEST(ConfigReader, MessagesAndKeyPathsOnBothPaths) {
    // The oversized integers step through the wider types named in the messages.
    // 1267650600228229401496703205376 is 2^100 and is reported as i128;
    // 170141183460469231731687303715884105728 is 2^127, one past the i128 maximum, and is reported
    // as u128. The next step up fails as "integer number overflowed" before any field sees it.
    const PathCase cases[] = {
        {"", "<ok>", "<ok>"},
        {"General = 5\n[Capture]\nformat = 1\n", "<ok>", "<ok>"},
        {"[capture]\nformat = \"gif\"\n",
         "unknown variant `gif`, expected one of `png`, `jpeg`, `webp` @ capture.format",
         "unknown variant `gif`, expected one of `png`, `jpeg`, `webp` @ capture.format"},
        {"[capture]\nformat = \"JPEG\"\n", "unknown variant `JPEG`, expected one of `png`, `jpeg`, `webp` @ capture.format",
         "unknown variant `JPEG`, expected one of `png`, `jpeg`, `webp` @ capture.format"},
        {"[capture]\nafter_region = \"later\"\n",
         "unknown variant `later`, expected one of `annotate`, `window`, `instant` @ capture.after_region",
         "unknown variant `later`, expected one of `annotate`, `window`, `instant` @ capture.after_region"},
        {"[editor.beautify]\nbackground = \"Solid\"\n",
         "unknown variant `Solid`, expected one of `solid`, `gradient`, `blurred` @ editor.beautify.background",
         "unknown variant `Solid`, expected one of `solid`, `gradient`, `blurred` @ editor.beautify.background"},
        {"[editor.beautify]\naspect = { wide = 1 }\n", "expected table, found integer @ editor.beautify.aspect",
         "expected table, found integer @ editor.beautify.aspect"},
        {"general = 5\n", "invalid type: integer `5`, expected struct General @ general",
         "invalid type: integer `5`, expected struct General @ general"},
        {"capture = 5\n", "invalid type: integer `5`, expected struct Capture @ capture",
         "invalid type: integer `5`, expected struct Capture @ capture"},
        {"privacy = 5\nrecording = \"x\"\n", "invalid type: integer `5`, expected struct Privacy @ privacy",
         "invalid type: integer `5`, expected struct Privacy @ privacy"},
        {"[recording]\nfps = -1\n[capture]\njpeg_quality = 300\n",
         "invalid value: integer `300`, expected u8 @ capture.jpeg_quality",
         "invalid value: integer `300`, expected u8 @ capture.jpeg_quality"},
        {"[history]\nocr_index = 1\nkeep_days = -1\n", "invalid value: integer `-1`, expected u32 @ history.keep_days",
         "invalid value: integer `-1`, expected u32 @ history.keep_days"},
        {"[capture]\nscroll_delay_ms = 120.0\n", "invalid type: floating point `120.0`, expected u32 @ capture.scroll_delay_ms",
         "invalid type: floating point `120.0`, expected u32 @ capture.scroll_delay_ms"},
        {"[editor]\npixelate_block = 12.0\n", "invalid type: floating point `12.0`, expected u32 @ editor.pixelate_block",
         "invalid type: floating point `12.0`, expected u32 @ editor.pixelate_block"},
        {"[hotkeys]\ntake_over_printscreen = \"true\"\n",
         "invalid type: string \"true\", expected a boolean @ hotkeys.take_over_printscreen",
         "invalid type: string \"true\", expected a boolean @ hotkeys.take_over_printscreen"},
        {"[editor]\npalette = [\"#fff\", 1]\n", "invalid type: integer `1`, expected a string @ editor.palette",
         "invalid type: integer `1`, expected a string @ editor.palette"},
        {"[editor]\ntool_styles = \"x\"\n", "invalid type: string \"x\", expected a map @ editor.tool_styles",
         "invalid type: string \"x\", expected a map @ editor.tool_styles"},
        {"[[editor.tool_styles]]\n", "invalid type: sequence, expected a map @ editor.tool_styles",
         "invalid type: sequence, expected a map @ editor.tool_styles"},
        {"[editor.tool_styles]\npen = \"red\"\n", "invalid type: string \"red\", expected struct ToolStyle @ editor.tool_styles.pen",
         "invalid type: string \"red\", expected struct ToolStyle @ editor.tool_styles.pen"},
        {"[editor.tool_styles]\npen.width = \"3\"\narrow = 1\n",
         "invalid type: integer `1`, expected struct ToolStyle @ editor.tool_styles.arrow",
         "invalid type: integer `1`, expected struct ToolStyle @ editor.tool_styles.arrow"},
        {"[editor.tool_styles]\narrow.width = \"3\"\nZed = true\n",
         "invalid type: boolean `true`, expected struct ToolStyle @ editor.tool_styles.Zed",
         "invalid type: boolean `true`, expected struct ToolStyle @ editor.tool_styles.Zed"},
        {"[privacy]\nlast_update_check = \"2024-05-01T10:20:30\"\n", "premature end of input @ privacy.last_update_check",
         "premature end of input @ privacy.last_update_check"},
        {"[privacy]\nlast_update_check = 2024-05-01T10:20:30\n",
         "invalid type: map, expected an RFC 3339 formatted date and time string @ privacy.last_update_check",
         "premature end of input @ privacy.last_update_check"},
        {"[privacy]\nlast_update_check = \"0000-01-01T00:30:00+01:00\"\n", "input is out of range @ privacy.last_update_check",
         "input is out of range @ privacy.last_update_check"},
        {"[general]\ndetailed_logging_until = \"2024-05-01T10:20:30Z\"\n",
         "invalid type: string \"2024-05-01T10:20:30Z\", expected i64 @ general.detailed_logging_until",
         "invalid type: string \"2024-05-01T10:20:30Z\", expected i64 @ general.detailed_logging_until"},
        {"[general]\ndetailed_logging_until = 2024-05-01T10:20:30Z\n",
         "invalid type: map, expected i64 @ general.detailed_logging_until",
         "invalid type: string \"2024-05-01T10:20:30Z\", expected i64 @ general.detailed_logging_until"},
        // Where the two paths differ.
        {"[general]\nlanguage = 2024-01-02\n", "invalid type: map, expected a string @ general.language", "<ok>"},
        {"[privacy]\nlast_update_check = 2024-05-01T10:20:30Z\n",
         "invalid type: map, expected an RFC 3339 formatted date and time string @ privacy.last_update_check", "<ok>"},
        {"hotkeys = 2024-01-02\n", "<ok>", "invalid type: string \"2024-01-02\", expected struct Hotkeys @ hotkeys"},
        {"[capture]\nlast_region = [1, 2, 3, 4, 5]\n", "<ok>",
         "invalid length 5, expected fewer elements in array @ capture.last_region"},
        {"[capture]\nformat = 5\n", "wanted string or table @ capture.format",
         "invalid type: unit variant, expected string only @ capture.format"},
        {"[editor.beautify]\naspect = 2024-01-02\n", "wanted string or table @ editor.beautify.aspect",
         "invalid type: unit variant, expected string only @ editor.beautify.aspect"},
        {"[editor.tool_styles]\npen = 2024-01-02\n", "<ok>",
         "invalid type: string \"2024-01-02\", expected struct ToolStyle @ editor.tool_styles.pen"},
        {"[editor]\ntool_styles = 2024-01-02\n", "invalid type: string \"2024-01-02\", expected struct ToolStyle @ editor.tool_styles",
         "invalid type: string \"2024-01-02\", expected a map @ editor.tool_styles"},
        {"[editor.tool_styles]\nrect = [\"#112233\", 6.5, true]\n", "<ok>",
         "invalid length 3, expected fewer elements in array @ editor.tool_styles.rect"},
        {"[editor.tool_styles]\nrect = { color = 1979-05-27 }\n",
         "invalid type: map, expected a string @ editor.tool_styles.rect.color", "<ok>"},
        {"pins = [false, false, 7]\n", "<ok>", "invalid length 3, expected fewer elements in array @ pins"},
        {"general = [true, \"a\", \"b\", \"c\", true, true, 6, false, true, false, \"v\", 5, 9]\n", "<ok>",
         "invalid length 13, expected fewer elements in array @ general"},
        {"[capture]\nextra = 1e400\n", "floating-point number overflowed @ capture.extra", nullptr},
        {"zzz = [1, { a = 99999999999999999999999999999999999999999 }]\n", "integer number overflowed @ zzz", nullptr},
        {"[recording]\nfps = 1267650600228229401496703205376\n",
         "invalid type: integer `1267650600228229401496703205376` as i128, expected u32 @ recording.fps", nullptr},
        {"[recording]\nfps = 170141183460469231731687303715884105728\n",
         "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u32 @ recording.fps", nullptr},
        {"[general]\ndetailed_logging_until = 9223372036854775808\n",
         "invalid value: integer `9223372036854775808`, expected i64 @ general.detailed_logging_until", nullptr},
        {"[[capture]]\ninclude_cursor = true\n", "invalid type: map, expected a boolean @ capture",
         "invalid type: map, expected a boolean @ capture"},
    };
    // EXPECT_EQ does not stop the test, so one run reports all rows that differ. The streamed text
    // identifies the row, which has no name of its own.
    for (const PathCase& c : cases) {
        EXPECT_EQ(outcome(read_text_document(c.text)), c.doc) << c.text;
        // The null check must come first, because comparing a std::string with a null C string is
        // undefined behaviour.
        if (c.val) { EXPECT_EQ(outcome(read_text_value(c.text)), c.val) << c.text; }
    }
}

// Checks the position three ways: as line and column, as the rendered excerpt, and as the exact
// slice of text it covers.
TEST(ConfigReader, DocumentErrorsPointAtTheFailingValue) {
    // The faulty value is on the fifth line, counting the blank one. "format = " takes nine
    // characters, so the opening quote is at column 10, and the five carets expected below cover
    // "gif" with both quotes.
    const std::string text = "[general]\ntheme = \"dark\"\n\n[capture]\nformat = \"gif\"\n";
    auto r = read_text_document(text);
    ASSERT_FALSE(r.ok());
    // The position is optional and is dereferenced right after this, so the test has to stop here
    // if it is missing.
    ASSERT_TRUE(r.error().position().has_value());
    const tomldoc::LineCol lc = tomldoc::line_col(text, r.error().position()->begin);
    EXPECT_EQ(lc.line, 5u);
    EXPECT_EQ(lc.column, 10u);
    EXPECT_EQ(r.error().render(),
              "TOML parse error at line 5, column 10\n  |\n5 | format = \"gif\"\n  |          ^^^^^\n"
              "unknown variant `gif`, expected one of `png`, `jpeg`, `webp`\n");
    // An element of an array form takes the position of the whole array.
    const std::string arr = "capture = [true, 3]\n";
    // The 3 lands on cursor_object, the second capture field, which wants a boolean. The error
    // still covers the whole array, as elements have no position of their own to report.
    auto a = read_text_document(arr);
    ASSERT_FALSE(a.ok());
    // The span is half open, so end minus begin is its length. "capture = " is ten characters
    // long, which gives begin 10, end 19 and a slice of nine characters.
    EXPECT_EQ(arr.substr(a.error().position()->begin, a.error().position()->end - a.error().position()->begin),
              "[true, 3]");
}

TEST(ConfigReader, SectionValuesAndMissingKeys) {
    // The sections are out of declaration order on purpose of none of the readers: lookup is by
    // key. Format uses the table form of a variant, "pen" and "Pen" are two tools because keys
    // keep their case, and the quotes make "my.tool" one key rather than a nested table.
    const char* text =
        "[recording]\ngif_fps = 10\n"
        "[capture]\nformat = { jpeg = {} }\njpeg_quality = 255\nlast_region = { x = 10, y = 20 }\nfilename_pattern = \"\"\n"
        "window_padding = true\n"
        "[editor]\nstroke_width = 3\n"
        "[editor.tool_styles]\npen = { color = \"#00ff00\", Color = \"x\", opacity = 1 }\nPen.width = 6\n\"my.tool\" = []\n"
        "rect = [\"#112233\"]\n"
        "[history]\nmax_gb = 1e300\nfolder = \" %USERPROFILE% \"\n"
        "[privacy]\nlast_update_check = \"2024-05-01T23:30:00-01:00\"\n"
        "[general]\ndetailed_logging_until = -86400\n";
    // Both functions must have the same signature for this braced list to deduce one element type.
    // The input avoids the forms on which the paths differ, so one set of expectations serves
    // both.
    for (auto read : {read_text_document, read_text_value}) {
        auto r = read(text);
        // The message is evaluated just when the assertion fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(r.ok()) << r.error().message();
        const Config& c = r.value();
        Recording rec;
        rec.gif_fps = 10;
        // Comparing the whole record with a default one that differs in gif_fps also shows that
        // the missing keys kept their defaults.
        EXPECT_EQ(c.recording, rec);
        EXPECT_EQ(c.capture.format, ImageFormat::Jpeg);
        EXPECT_EQ(c.capture.jpeg_quality, 255);
        // The table gives x and y alone; the other two members come back as 0 instead of causing a
        // missing-key error.
        EXPECT_EQ(c.capture.last_region, (PxRect{10, 20, 0, 0}));
        // An empty string counts as a given value and does not fall back to the default pattern.
        EXPECT_EQ(c.capture.filename_pattern, "");
        EXPECT_EQ(c.capture.window_padding, true);
        // The key is absent from [capture], so the optional must stay empty rather than turn into
        // false.
        EXPECT_FALSE(c.capture.window_shadow.has_value());
        EXPECT_EQ(c.editor.stroke_width, 3.0f);
        EXPECT_EQ(c.editor.palette, default_palette());
        const std::map<std::string, ToolStyle> styles{{"Pen", {"#ff8a3d", 6.0f}},
                                                      {"my.tool", {}},
                                                      {"pen", {"#00ff00", 4.0f}},
                                                      {"rect", {"#112233", 4.0f}}};
        // The pen entry also holds "Color" and opacity, which match no field and must not affect
        // the result.
        EXPECT_EQ(c.editor.tool_styles, styles);
        // 1e300 fits a double but lies far above the float maximum of about 3.4e38, so narrowing
        // yields infinity and the read still succeeds.
        EXPECT_TRUE(std::isinf(c.history.max_gb));
        EXPECT_EQ(c.history.folder, " %USERPROFILE% ");
        // 23:30 at offset -01:00 is 00:30 UTC on the following day, so both the hour and the date
        // have to move.
        EXPECT_EQ(c.privacy.last_update_check, parse_utc_datetime("2024-05-02T00:30:00Z").value());
        EXPECT_EQ(c.general.detailed_logging_until, -86400);
        General want;
        want.detailed_logging_until = -86400;
        EXPECT_EQ(c.general, want);
        // The text has no [hotkeys] section at all, so the section must equal its defaults.
        EXPECT_EQ(c.hotkeys, Hotkeys::default_());
    }
}

// Covers arrays that are too short and too long. Pins and hotkeys stop early and keep defaults for
// the rest, while history has six elements for five fields and capture 23 for 22; the document
// path ignores the surplus.
TEST(ConfigReader, ArrayFormsFillFieldsByPosition) {
    auto doc = read_text_document(
        "pins = [false]\nhotkeys = [false, true, \"F1\"]\n"
        "history = [\"f\", false, 7, 1.5, false, \"extra\"]\n"
        "capture = [true, true, true, true, true, true, true, true, true, true, 5, \"c\", \"webp\", 80, \"p\", 1, 2, false,"
        " 3, [1, 2, 3, 4], true, \"instant\", \"dropped\"]\n");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc.value().pins, (Pins{false, true}));
    EXPECT_EQ(doc.value().hotkeys.region, "F1");
    EXPECT_TRUE(doc.value().hotkeys.replace_snipping_tool);
    EXPECT_EQ(doc.value().history, (HistoryCfg{"f", false, 7, 1.5f, false}));
    // This is the last capture field, at position 21, so it reads correctly when none of the rows
    // before it has been added, removed or shifted without the array following.
    EXPECT_EQ(doc.value().capture.after_region, AfterRegion::Instant);
    EXPECT_EQ(doc.value().capture.window_padding_px, 5u);
    // The nested array fills the rectangle by position too, inside the position its parent array
    // gives it.
    EXPECT_EQ(doc.value().capture.last_region, (PxRect{1, 2, 3, 4}));

    // The root's own array form exists only on the value path (a document's root is a table).
    tomldoc::Value nine = tomldoc::Value::make_array();
    // Empty tables are valid sections, so the eight real positions read without fault and the
    // ninth element alone causes the error. The message gives the full length, 9.
    for (int i = 0; i < 9; ++i) nine.array.push_back(tomldoc::Value::make_table());
    EXPECT_EQ(Config::deserialize_value(nine).error().message(), "invalid length 9, expected fewer elements in array");
    tomldoc::Value one = tomldoc::Value::make_array();
    tomldoc::Value general = tomldoc::Value::make_table();
    general.table.emplace("theme", tomldoc::Value::make_string("dark"));
    one.array.push_back(general);
    // The single element goes to general, the first section, and the other seven sections keep
    // their defaults.
    auto r = Config::deserialize_value(one);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().general.theme, "dark");
    EXPECT_EQ(Config::deserialize_value(tomldoc::Value::make_string("x")).error().message(),
              "invalid type: string \"x\", expected struct Config");
}

TEST(ConfigReader, EnumNameMatchers) {
    EXPECT_EQ(image_format_variant_from_name("webp").value(), ImageFormat::Webp);
    EXPECT_EQ(beautify_aspect_variant_from_name("portrait").value(), BeautifyAspect::Portrait);
    // Matching is exact, so "Wide" is refused although "wide" is a valid name. The message lists
    // the accepted names in a fixed order that this comparison depends on.
    EXPECT_EQ(beautify_aspect_variant_from_name("Wide").error().message(),
              "unknown variant `Wide`, expected one of `free`, `wide`, `square`, `portrait`");
    EXPECT_EQ(after_region_variant_from_name("window").value(), AfterRegion::Window);
    EXPECT_EQ(beautify_background_variant_from_name("blurred").value(), BeautifyBackground::Blurred);
}

}  // namespace
}  // namespace qm::config

namespace qm::config {
namespace {

// Damaged settings files of every kind end in a Config or an error, never in a crash (run under
// the sanitizers too).
TEST(ConfigReader, MutatedSettingsNeverCrash) {
    // The rectangle, tool style and date-time are set so that the Config being written out holds
    // more than plain defaults before the damage starts.
    Config c;
    c.capture.last_region = PxRect{1, 2, 3, 4};
    c.editor.tool_styles["pen"] = ToolStyle{};
    c.privacy.last_update_check = parse_utc_datetime("2024-05-01T10:20:30Z").value();
    const std::string base = c.to_toml();
    // Mostly characters with a meaning in TOML: brackets, quotes, the comment sign, digits, date
    // separators and the letters of true, false, inf and nan. The last three bytes are the two
    // halves of a UTF-8 "é", which can be picked singly, and 0xff, which is never valid in UTF-8.
    const std::string alphabet = "[]{}=\".,'#\n\\ 0123456789eE+-_:TZtrufalsnix\xc3\xa9\xff";
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // are implementation-defined, so another library may produce other texts.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string text = base;
        const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int e = 0; e < edits; ++e) {
            // The range includes text.size(), so an insertion can also append. It is drawn anew
            // for each edit because the length changes, and it stays valid even if the text
            // becomes empty.
            const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
            // The upper bound of the distribution is inclusive, hence the minus 1.
            const char ch = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
            switch (rng() % 3) {
                case 0: text.insert(text.begin() + std::ptrdiff_t(at), ch); break;
                // Position text.size() is valid for inserting but has no character to erase or
                // overwrite, so that draw leaves the text unchanged here and in the default case.
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = ch; break;
            }
        }
        (void)read_text_document(text);
        (void)read_text_value(text);
    }
}

}  // namespace
}  // namespace qm::config
