// Typed and shown numbers, change detection, choice lists, swatches and the pages' rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/l10n/l10n.hpp"
#include "app/settings_ui/values.hpp"

namespace qm::settings_ui {
namespace {

// Checks the value functions directly, without a window, mostly through tables of inputs and
// expected results that sit on the edges of each rule. Configs are built in memory, and each
// change is made to a fresh copy so that one field at a time decides the outcome. The last-check
// test sets the language first, because it compares whole English sentences. In this first test
// the row positions matter most, since page_entry indexes the table by enum value.
TEST(SettingsValues, PagesInSidebarOrderAndByName) {
    ASSERT_EQ(page_table().size(), 9u);
    for (std::size_t i = 0; i < page_table().size(); ++i) EXPECT_EQ(static_cast<std::size_t>(page_table()[i].page), i);
    EXPECT_EQ(page_named("History"), SettingsPage::History);
    EXPECT_EQ(page_named("about"), SettingsPage::About);
    EXPECT_EQ(page_named("abou"), std::nullopt);
    EXPECT_TRUE(page_entry(SettingsPage::Help).keyword_key.empty());
    EXPECT_EQ(searched_pages().size(), 8u);
}

TEST(SettingsValues, FormatTrimmed) {
    const std::pair<double, const char*> cases[] = {{0.0, "0"},   {4.0, "4"},   {4.5, "4.5"}, {16.0, "16"},
                                                    {12.04, "12"}, {12.06, "12.1"}, {-1.0, "-1"}};
    for (auto [v, text] : cases) EXPECT_EQ(format_trimmed(v), text) << v;
}

TEST(SettingsValues, TypedNumbers) {
    struct Case {
        const char* text;
        std::uint32_t quality;  // JPEG quality slider, 40..100, stored 80
    };
    // The literals are split after the hex escapes because an escape takes in every hex digit that
    // follows, so the 5 would become part of it. U+2212 followed by 5 reads as -5 and clamps to
    // 40; the no-break space inside "7 5" is removed, giving 75.
    const Case cases[] = {
        {"7 5", 75}, {"150", 100}, {"300", 100}, {"10", 40}, {"nan", 80}, {"NaN", 80}, {"inf", 80},
        {"abc", 80}, {"", 80},     {"  ", 80},   {"\xE2\x88\x92" "5", 40}, {"74.6", 75}, {"7\xC2\xA0" "5", 75},
        {"1e2", 100}, {"+60", 60}, {"+-60", 80}, {"60x", 80},
    };
    for (const Case& c : cases) EXPECT_EQ(typed_value(c.text, 80u, 40u, 100u), c.quality) << c.text;
    // Goes to the parser directly, since a slider's minimum would hide whether the sign was read.
    EXPECT_EQ(parse_typed_number("\xE2\x88\x92" "2.5"), -2.5);
    EXPECT_EQ(typed_value("2.25", 4.0f, 1.0f, 40.0f), 2.25f);
    EXPECT_EQ(typed_value("nan", 4.0f, 1.0f, 40.0f), 4.0f);
    // The kept value 4 shows that the text was refused; clamping minus infinity would have given
    // 1.
    EXPECT_EQ(typed_value("-inf", 4.0f, 1.0f, 40.0f), 4.0f);
}

TEST(SettingsValues, ChangesCompareFloatsBitForBit) {
    Config a;
    a.editor.blur_radius = std::numeric_limits<float>::quiet_NaN();
    // A NaN inside the tool style map as well, so the per-tool loop is covered along with the
    // plain fields.
    a.editor.tool_styles["pen"] = {"#ff0000", std::numeric_limits<float>::quiet_NaN()};
    Config b = a;
    // NaN never equals itself by value, so a plain comparison would report a change between these
    // identical copies.
    EXPECT_FALSE(settings_differ(a, b));  // an idle window never saves a NaN back
    b.editor.blur_radius = 12.0f;
    EXPECT_TRUE(settings_differ(a, b));
    b = a;
    // By value -0.0f equals 0.0f; only the sign bit tells them apart.
    b.history.max_gb = -0.0f;
    EXPECT_TRUE(settings_differ(a, b));
    b = a;
    b.editor.tool_styles["pen"].width = 3.0f;
    EXPECT_TRUE(settings_differ(a, b));
    b = a;
    // The widths still match bit for bit here, so the colour has to be caught by the final
    // comparison by value.
    b.editor.tool_styles["pen"].color = "#00ff00";
    EXPECT_TRUE(settings_differ(a, b));
    b = a;
    b.general.start_with_windows = true;
    EXPECT_TRUE(settings_differ(a, b));
}

TEST(SettingsValues, ChoiceListsKeepACustomValueLast) {
    const std::vector<std::uint32_t> keep{0, 7, 30, 90, 180, 365};
    // 14 goes to the end rather than between 7 and 30: the presets keep their order and are not
    // sorted again.
    EXPECT_EQ(choice_values(keep, 14u), (std::vector<std::uint32_t>{0, 7, 30, 90, 180, 365, 14}));
    EXPECT_EQ(choice_values(keep, 30u), keep);
    EXPECT_EQ(choice_values(std::vector<std::uint32_t>{30, 60, 120}, 50u).back(), 50u);
}

TEST(SettingsValues, SwatchCaseRules) {
    EXPECT_TRUE(swatch_selected("#ff8a3d", "#FF8A3D"));
    EXPECT_TRUE(swatch_selected("#FF8A3D", "#ff8a3d"));
    // A colour with extra digits is not matched by its prefix, as the lengths are compared first.
    EXPECT_FALSE(swatch_selected("#ff8a3dff", "#ff8a3d"));
    EXPECT_FALSE(swatch_selected("#ff8a3e", "#ff8a3d"));
}

TEST(SettingsValues, LastCheckTexts) {
    l10n::set_language("en");
    const std::int64_t now = 1'800'000'000;
    // Ages in seconds on both sides of each change of unit, plus a check 500 seconds in the
    // future.
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "Last checked just now"},     {60, "Last checked 1 min ago"},   {3599, "Last checked 59 min ago"},
        {3600, "Last checked 1 h ago"},    {86399, "Last checked 23 h ago"}, {86400, "Last checked 1 days ago"},
        {-500, "Last checked just now"},
    };
    for (auto [age, text] : cases)
        EXPECT_EQ(last_check_text(UtcDateTime::from_unix(now - age, 0), now), text) << age;
    EXPECT_EQ(last_check_text(std::nullopt, now), "Never checked");
    // The second argument, 5 here, must leave the whole seconds unchanged.
    EXPECT_EQ(unix_seconds(UtcDateTime::from_unix(now, 5)), now);
}

TEST(SettingsValues, DetailedLoggingRunsADay) { EXPECT_EQ(detailed_logging_until_from(1000), 87400); }

TEST(SettingsValues, RetentionRule) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t cur_days;
        float cur_gb;
        std::uint32_t new_days;
        float new_gb;
        bool not_tighter;
    };
    // Each row varies one limit and leaves the other at 0, which means unlimited. NaN and -1 count
    // as unlimited too: going from 5 to NaN loosens the limit, and from NaN to 5 tightens it.
    const Case cases[] = {
        {0, 0, 7, 0, false},    // forever to a week: tighter
        {30, 0, 7, 0, false},   {30, 0, 90, 0, true},  {30, 0, 0, 0, true},  {30, 0, 30, 0, true},
        {0, 0, 0, 5, false},    {0, 10, 0, 5, false},  {0, 5, 0, 10, true},  {0, 5, 0, 0, true},
        {0, 5, 0, nan, true},   {0, nan, 0, 5, false}, {0, 0, 0, -1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retention_not_tighter(c.cur_days, c.cur_gb, c.new_days, c.new_gb), c.not_tighter)
            << c.cur_days << " " << c.cur_gb << " " << c.new_days << " " << c.new_gb;
    EXPECT_EQ(retention_byte_cap(1.0f), 1073741824u);
    EXPECT_EQ(retention_byte_cap(nan), 0u);
    EXPECT_EQ(retention_byte_cap(-3.0f), 0u);
    // 1e30 GiB is far beyond 2^64 bytes, so the cap stays at the largest value instead of
    // overflowing.
    EXPECT_EQ(retention_byte_cap(1e30f), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace qm::settings_ui
