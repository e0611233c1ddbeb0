// The settings model: colour texts, defaults that other parts rely on, and the equality rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/config/config.hpp"

namespace qm::config {
namespace {

// One row of the table: a text and the colour it must give, or nullopt where the text must be
// refused.
struct ColorCase {
    const char* text;
    std::optional<ColorBytes> want;
};

TEST(ParseHexColor, TableOfCases) {
    const ColorCase cases[] = {
        {" #ff8a3d ", ColorBytes{255, 138, 61, 255}},
        {"#FF8A3DCC", ColorBytes{255, 138, 61, 204}},
        {"#000000", ColorBytes{0, 0, 0, 255}},
        {"#aBcDeF01", ColorBytes{0xab, 0xcd, 0xef, 1}},
        {"\t#ffffff\n", ColorBytes{255, 255, 255, 255}},
        {"\u3000#010203\u00a0", ColorBytes{1, 2, 3, 255}},  // Unicode blanks are trimmed too
        {"ff8a3d", std::nullopt},
        {"#fff", std::nullopt},
        {"#ff8a3", std::nullopt},
        {"#ff8a3dc", std::nullopt},
        {"#gg8a3d", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"  ", std::nullopt},
        {"#ff8a3\u00e9", std::nullopt},  // 7 bytes, but a non-ASCII character
        {"#\u00e9\u00e9\u00e9", std::nullopt},
        {"# ff8a3d", std::nullopt},
        {"#+f8a3d", std::nullopt},
        {"#ff8a3d #", std::nullopt},
    };
    // EXPECT_EQ lets the loop go on after a failing row, and the brackets make leading and
    // trailing blanks visible in the message.
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << "text: [" << c.text << "]";
}

TEST(ConfigDefaults, SectionsHoldTheirDefaults) {
    const Config c = Config::default_();
    EXPECT_EQ(c.general.accent, "#7fd36a");
    EXPECT_FALSE(c.general.detailed_logging_until);
    EXPECT_EQ(c.hotkeys.repeat_last_region, "Shift+PrintScreen");
    EXPECT_EQ(c.hotkeys.pick_color, "");
    EXPECT_EQ(c.capture.filename_pattern, "Quillmark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss}");
    // Counts the braces and placeholders as they stand, before any expansion: 10 for "Quillmark_",
    // 26 for the six placeholders and 5 for the separators between them.
    EXPECT_EQ(c.capture.filename_pattern.size(), 41u);
    EXPECT_EQ(c.capture.format, ImageFormat::Png);
    EXPECT_EQ(c.capture.after_region, AfterRegion::Annotate);
    // An optional converts to true when it holds a value, whatever that value is: a window_shadow
    // set to false would fail here too.
    EXPECT_FALSE(c.capture.last_region || c.capture.window_padding || c.capture.window_padding_px ||
                 c.capture.window_shadow || c.capture.window_padding_color);
    EXPECT_EQ(c.editor.palette.size(), 8u);
    EXPECT_EQ(c.editor.palette.front(), "#ff8a3d");
    EXPECT_EQ(c.editor.palette.back(), "#111111");
    EXPECT_TRUE(c.editor.tool_styles.empty());
    EXPECT_EQ(c.editor.beautify, Beautify::default_());
    EXPECT_EQ(c.editor.beautify.background, BeautifyBackground::Gradient);
    EXPECT_EQ(c.recording.bitrate_kbps, 16000u);
    EXPECT_EQ(c.history.folder, "");
    EXPECT_FALSE(c.privacy.last_update_check);
    EXPECT_TRUE(c.pins.always_show_toolbar);
    // default_() and the members of Config take their values from the same member initialisers, so
    // a section made alone must equal the one inside a Config.
    EXPECT_EQ(Editor::default_(), c.editor);
    EXPECT_EQ(General::default_(), c.general);
    EXPECT_EQ(Hotkeys::default_(), c.hotkeys);
}

TEST(ConfigDefaults, EnumerationWords) {
    EXPECT_EQ(after_region_name(AfterRegion::Instant), "instant");
    EXPECT_EQ(beautify_background_name(BeautifyBackground::Blurred), "blurred");
    EXPECT_EQ(beautify_aspect_name(BeautifyAspect::Portrait), "portrait");
    EXPECT_EQ(static_cast<int>(BeautifyAspect::Square), 2);
}

TEST(ConfigEquality, BeautifyComparesRadiusAsFloat) {
    Beautify nan_radius;
    nan_radius.corner_radius = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan_radius == Beautify::default_());
    // A NaN differs even from itself, so settings holding one compare unequal to their own copy;
    // code that uses == to detect changes would see one each time.
    EXPECT_FALSE(nan_radius == nan_radius);

    Beautify a, b;
    a.corner_radius = 0.0f;
    b.corner_radius = -0.0f;
    EXPECT_TRUE(a == b);
    // The radii 0.0 and -0.0 still count as equal here, so the upper-case digits alone make the
    // two differ, although parse_hex_color reads the same colour from both texts.
    b.gradient_to = "#C43D8F";  // texts compare byte for byte
    EXPECT_FALSE(a == b);
}

TEST(ConfigEquality, PrivacyComparesToTheNanosecond) {
    using namespace std::chrono;
    // The sum has minute precision and converts to nanoseconds without loss when passed to
    // from_sys_time.
    const auto t = sys_days{2025y / March / 1} + 8h + 30min;
    Privacy a, b;
    EXPECT_TRUE(a == b);
    a.last_update_check = UtcDateTime::from_sys_time(t);
    // An absent date differs from a present one, while two absent ones were equal above.
    EXPECT_FALSE(a == b);
    b.last_update_check = UtcDateTime::from_sys_time(t + 1ns);
    EXPECT_FALSE(a == b);
    b.last_update_check = UtcDateTime::from_sys_time(t);
    EXPECT_TRUE(a == b);
    // The dates are equal by now, so only the flag can make the result false.
    b.clipboard_history = true;
    EXPECT_FALSE(a == b);
}

TEST(ConfigEquality, HotkeysCompareEveryText) {
    Hotkeys a, b;
    EXPECT_TRUE(a == b);
    b.open_history = "Control+KeyH";
    EXPECT_FALSE(a == b);
    // Takes over the empty open_history again, leaving the flag set next as the only difference.
    b = a;
    b.replace_snipping_tool = true;
    EXPECT_FALSE(a == b);
}

TEST(ConfigCopy, IsDeep) {
    Config a;
    a.editor.tool_styles["rect"] = ToolStyle{"#123456", 2.0f};
    // The copy is taken before the changes below, so a map or vector shared between the two would
    // show them in a.
    Config b = a;
    b.editor.tool_styles["rect"].color = "#000000";
    b.editor.palette[0] = "#000000";
    EXPECT_EQ(a.editor.tool_styles["rect"].color, "#123456");
    EXPECT_EQ(a.editor.palette[0], "#ff8a3d");
}

TEST(UtcDateTime, SplitsAnInstant) {
    using namespace std::chrono;
    // This instant is -999999995 ns from the epoch. Flooring to days gives day -1 and leaves 86399
    // s and 5 ns; rounding towards zero would give 1970-01-01 and a negative rest.
    const auto u = UtcDateTime::from_sys_time(sys_days{1969y / December / 31} + 23h + 59min + 59s + 5ns);
    EXPECT_EQ(u.date, 1969y / December / 31);
    EXPECT_EQ(u.second_of_day, 86399u);
    EXPECT_EQ(u.nanosecond, 5u);
}

TEST(UtcDateTime, FromUnixSecondsReachesEveryFourDigitYear) {
    using namespace std::chrono;
    // The count is exactly -719528 days of 86400 seconds, so nothing is left over for
    // second_of_day.
    const auto first = UtcDateTime::from_unix(-62167219200, 0);  // 0000-01-01T00:00:00Z
    EXPECT_EQ(first.date, year{0} / January / 1);
    EXPECT_EQ(first.second_of_day, 0u);
    // One second more would be exactly 2932897 days, so this is the last second of its day.
    const auto last = UtcDateTime::from_unix(253402300799, 999999999);  // 9999-12-31T23:59:59.999999999Z
    EXPECT_EQ(last.date, year{9999} / December / 31);
    EXPECT_EQ(last.second_of_day, 86399u);
    EXPECT_EQ(last.nanosecond, 999999999u);
    // Both ways of building a time before 1970 must agree: second -1 is 23:59:59 of 1969-12-31,
    // and the 5 ns count forward from it, not back.
    EXPECT_EQ(UtcDateTime::from_unix(-1, 5), UtcDateTime::from_sys_time(sys_days{1970y / January / 1} - 1s + 5ns));
}

}  // namespace
}  // namespace qm::config
