// Colour texts, dates, counts, decimals, byte sizes and the monitor to place a window on.
#include <gtest/gtest.h>

#include "app/theme/ui_common.hpp"

namespace qm::ui_common {
namespace {

// Checks the texts and the monitor choice against fixed values, mostly at the limits where a
// result changes. The language is global state: LanguageScope switches it for one block and its
// destructor goes back to "en", which the assertions outside such a block count on.
struct LanguageScope {
    explicit LanguageScope(const char* lang) { l10n::set_language(lang); }
    ~LanguageScope() { l10n::set_language("en"); }
};

TEST(UiFormat, ColourHexBothWays) {
    EXPECT_EQ(color_hex(Color::opaque(0x7F, 0xD3, 0x6A)), "#7fd36a");
    // The channels are premultiplied, so 128 at alpha 128 stands for full white.
    EXPECT_EQ(color_hex({128, 128, 128, 128}), "#ffffff80");
    EXPECT_EQ(color_hex({0, 0, 0, 0}), "#00000000");
    const Color accent = Color::opaque(0x7F, 0xD3, 0x6A);
    // Case, a missing or doubled #, and blanks at either end make no difference; the last text has
    // a no-break space in front and an ideographic space behind.
    for (std::string_view t : {"#7fd36a", "#7FD36A", "7fd36a", "  #7fd36a\t", "##7fd36a", "\xC2\xA0#7fd36a\xE3\x80\x80"})
        EXPECT_EQ(parse_color_hex(t), accent) << t;
    // The text ending in a two-byte letter is six bytes long after the #, so it passes the length
    // check and fails on the digits.
    for (std::string_view t : {"#7fd36", "#7fd36a0", "#7fd36g", "#7fd3\xC3\xA9", "", "#"})
        EXPECT_EQ(parse_color_hex(t), std::nullopt) << t;
    EXPECT_EQ(parse_color_hex("#12345600"), (Color{0, 0, 0, 0}));
    // At alpha 128, 255 becomes 128, 128 becomes 64 (64.25 rounded) and 64 becomes 32.
    EXPECT_EQ(parse_color_hex("#ff804080"), (Color{128, 64, 32, 128}));
    EXPECT_EQ(parse_color_hex(color_hex(accent)), accent);
    const Color translucent{100, 50, 20, 200};
    const Color back = *parse_color_hex(color_hex(translucent));
    // Dividing and multiplying by alpha each round to a whole step, so channels may come back one
    // off; alpha itself is not converted.
    EXPECT_NEAR(back.r, translucent.r, 1);
    EXPECT_NEAR(back.g, translucent.g, 1);
    EXPECT_EQ(back.a, translucent.a);
}

TEST(UiFormat, DatesCountsDecimalsAndSizes) {
    EXPECT_EQ(month_day(5, 3, true, 2025), "Mar 5 2025");
    EXPECT_EQ(month_day(5, 3, false, 0), "Mar 5");
    EXPECT_EQ(month_day(1, 13, false, 0), "Dec 1");
    EXPECT_EQ(month_day(1, 0, false, 0), "Dec 1");
    struct Count {
        uint64_t n;
        const char *en, *es;
    };
    for (const auto& c : {Count{999, "999", "999"}, Count{1000, "1,000", "1000"}, Count{9999, "9,999", "9999"},
                          Count{12345, "12,345", "12.345"}, Count{1234567, "1,234,567", "1.234.567"}}) {
        EXPECT_EQ(format_count(c.n), c.en);
        // The scope ends with each pass of the loop, so the next English check runs in English
        // again.
        LanguageScope es("es");
        EXPECT_EQ(format_count(c.n), c.es);
    }
    EXPECT_EQ(format_decimal(0.25, l10n::Language::english), "0.2");  // ties to even
    EXPECT_EQ(format_decimal(0.35, l10n::Language::english), "0.3");  // just below 0.35
    EXPECT_EQ(format_decimal(1.5, l10n::Language::spanish), "1,5");
    EXPECT_EQ(format_decimal(2.0, l10n::Language::pseudo), "2.0");
    struct Bytes {
        uint64_t n;
        const char *en, *es;
    };
    // The KB values 1.5 and 2.5 both round to the even 2, and one byte below 1048576 still counts
    // in KB.
    for (const auto& c : {Bytes{512, "512 B", "512 B"}, Bytes{1023, "1023 B", "1023 B"}, Bytes{1024, "1 KB", "1 KB"},
                          Bytes{1536, "2 KB", "2 KB"}, Bytes{2560, "2 KB", "2 KB"}, Bytes{1048575, "1024 KB", "1024 KB"},
                          Bytes{1048576, "1.0 MB", "1,0 MB"}, Bytes{1073741824, "1.0 GB", "1,0 GB"},
                          Bytes{1610612736, "1.5 GB", "1,5 GB"}}) {
        EXPECT_EQ(format_bytes(c.n), c.en);
        LanguageScope es("es");
        EXPECT_EQ(format_bytes(c.n), c.es);
    }
    auto [title, body] = ocr_none_notice();
    EXPECT_EQ(title, l10n::tr("shell.ocr.none"));
    EXPECT_FALSE(body.empty());
}

TEST(UiFormat, MonitorForAPoint) {
    // Work areas are lower than the full rectangles, so the checks can tell which of the two is
    // returned.
    monitors::Monitor left{"L", 1, {0, 0, 1000, 800}, {0, 0, 1000, 760}, 1.0f, false};
    monitors::Monitor right{"R", 2, {1000, 0, 1000, 800}, {1000, 0, 1000, 780}, 0.0f, true};
    const monitors::Monitor both[] = {left, right};
    EXPECT_EQ(monitor_at_in(both, 10, 10), (std::pair{PxRect{0, 0, 1000, 760}, 1.0f}));
    // A scale that is not above 0 reads 1.0.
    EXPECT_EQ(monitor_at_in(both, 1500, 10), (std::pair{PxRect{1000, 0, 1000, 780}, 1.0f}));
    // Outside every monitor: the primary one, not the nearest.
    EXPECT_EQ(monitor_at_in(both, -500, 10).first, (PxRect{1000, 0, 1000, 780}));
    // None primary: the first listed; none listed: the fixed work area.
    const monitors::Monitor only_left[] = {left};
    EXPECT_EQ(monitor_at_in(only_left, 5000, 5000).first, left.work);
    // The third argument is left out, so this also fixes the default work area.
    EXPECT_EQ(monitor_at_in({}, 0, 0), (std::pair{PxRect{0, 0, 1920, 1040}, 1.0f}));
}

}  // namespace
}  // namespace qm::ui_common
