#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

using Line = std::vector<OcrWord>;

OcrWord w(std::string text, int32_t x, int32_t y = 0, int32_t width = 40, int32_t h = 10) {
    return {std::move(text), {x, y, width, h}};
}

// A line of words laid out left to right with `gap` pixels between them.
Line spaced(const std::vector<std::string>& texts, int32_t gap, int32_t h = 10) {
    Line line;
    int32_t x = 0;
    for (const auto& t : texts) {
        line.push_back(w(t, x, 0, 40, h));
        x += 40 + gap;
    }
    return line;
}

TEST(MaskedLabel, EveryKind) {
    const std::string b = "\u2022";
    struct Case {
        SensitiveKind kind;
        const char* text;
        std::string label;
    } cases[] = {
        {SensitiveKind::Email, "ann@example.com", "a" + b + b + b + "@example.com"},
        {SensitiveKind::Email, "\u00e9ric@example.com", "\u00e9" + b + b + b + "@example.com"},
        {SensitiveKind::Email, "@example.com", b + b + b + "@example.com"},
        {SensitiveKind::Email, "no at sign", bullets(6)},
        {SensitiveKind::Phone, "555-123-4567", b + b + b + " 4567"},
        {SensitiveKind::Phone, "1-2-3", b + b + b + " 123"},
        {SensitiveKind::Card, "4111 1111 1111 1234", bullets(4) + " 1234"},
        {SensitiveKind::Ssn, "123-45-6789", b + b + b + "-" + b + b + "-6789"},
        {SensitiveKind::Ip, "192.168.1.1:8080", "192.168." + b + "." + b},
        {SensitiveKind::Ip, "10.0", "10.0." + b + "." + b},
        {SensitiveKind::Ip, "2001:db8::1", bullets(6)},
        {SensitiveKind::Secret, "ghp_aB3dE5", "ghp_" + bullets(6)},
        {SensitiveKind::Secret, "\u00e9x", "\u00e9x" + bullets(6)},
        {SensitiveKind::Password, "hunter42", bullets(8)},
    };
    for (const auto& c : cases) EXPECT_EQ(masked_label(c.kind, c.text), c.label) << c.text;
    EXPECT_EQ(bullets(2), "\xe2\x80\xa2\xe2\x80\xa2");
}

TEST(FindSensitive, NothingToFind) {
    EXPECT_TRUE(find_sensitive({}).empty());
    EXPECT_TRUE(find_sensitive({Line{}, Line{}}).empty());
    EXPECT_TRUE(find_sensitive({Line{w("hello", 0), w("world", 50)}}).empty());
}

TEST(FindSensitive, SegmentsCutStrictlyAboveOneAndAHalfHeights) {
    // "Password:" and its value: one segment finds the value; cut apart, only the whole line
    // does, and its password finding still comes through.
    for (int32_t gap : {15, 16}) {
        const auto hits = find_sensitive({spaced({"Password:", "hunter42"}, gap)});
        ASSERT_EQ(hits.size(), 1u) << gap;
        EXPECT_EQ(hits[0].rect, (PxRect{40 + gap, 0, 40, 10})) << gap;
        EXPECT_EQ(hits[0].kind, SensitiveKind::Password);
    }
    // A phone split over two segments is lost; kept together it is one finding over both words.
    auto phone = [](int32_t gap, int32_t h) { return find_sensitive({spaced({"555", "123-4567"}, gap, h)}); };
    ASSERT_EQ(phone(15, 10).size(), 1u);
    EXPECT_EQ(phone(15, 10)[0].rect, (PxRect{0, 0, 95, 10}));
    EXPECT_TRUE(phone(16, 10).empty());
}

TEST(FindSensitive, TinyHeightsCutAtTwoPixels) {
    // Heights 0 and 1 give the threshold 1.5 pixels. The first word has no real box, so the
    // phone's box is the second word's alone.
    for (int32_t gap : {1, 2}) {
        Line line{w("555", 0, 0, 30, 0), w("123-4567", 30 + gap, 0, 80, 1)};
        const auto hits = find_sensitive({line});
        if (gap == 1) {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].rect, (PxRect{31, 0, 80, 1}));
            EXPECT_EQ(hits[0].label, "\u2022\u2022\u2022 4567");
        } else {
            EXPECT_TRUE(hits.empty());
        }
    }
    // A match whose words all lack a real box yields nothing.
    EXPECT_TRUE(find_sensitive({Line{w("555-123-4567", 0, 0, 0, 10)}}).empty());
}

TEST(FindSensitive, BoxIsTheUnionOfTheWordsUnderTheMatch) {
    Line line{w("Card", 0, 0, 40, 10), w("4111", 50, 2, 40, 10), w("1111", 100, 0, 40, 12),
              w("1111", 150, 1, 40, 10), w("1111", 200, 0, 40, 10)};
    const auto hits = find_sensitive({line});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].kind, SensitiveKind::Card);
    EXPECT_EQ(hits[0].rect, (PxRect{50, 0, 190, 12}));
    EXPECT_EQ(hits[0].label, bullets(4) + " 1111");
}

TEST(FindSensitive, WhiteSpaceWordsAddNothingAndAreNeverUnderAMatch) {
    Line line{w("555-123-4567", 0, 0, 90, 10), w(" \t", 95, 50, 5, 5), w("ok", 110, 0, 20, 10)};
    const auto hits = find_sensitive({line});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rect, (PxRect{0, 0, 90, 10}));
}

TEST(FindSensitive, WholeLinePasswordsOnlyAndOnlyWhereNothingOverlaps) {
    // The label and its value sit in different segments: only the whole line sees the pair.
    Line apart = spaced({"Password:", "hunter42"}, 100);
    ASSERT_EQ(find_sensitive({apart}).size(), 1u);
    // The same pair where the value word is also an e-mail address found by its segment: the
    // password candidate overlaps that finding and is dropped.
    Line mail = spaced({"Password:", "ann@example.com"}, 100);
    const auto hits = find_sensitive({mail});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].kind, SensitiveKind::Email);
    // A phone split by a wide gap is found by neither the segments nor the whole line, which
    // keeps only passwords.
    EXPECT_TRUE(find_sensitive({spaced({"555-123", "4567"}, 100)}).empty());
}

TEST(FindSensitive, OrderLeftToRightThenTopWithinALineAndLinesInInputOrder) {
    Line line{w("10.0.0.1", 300, 0, 60, 10), w("x", 370, 0, 5, 10),
              w("ann@example.com", 100, 20, 60, 10)};
    Line stacked{w("10.0.0.2", 500, 30, 60, 10), w("ann@example.org", 500, 5, 60, 10)};
    Line later{w("10.0.0.3", 0, 100, 60, 10)};
    const auto hits = find_sensitive({line, stacked, later});
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0].kind, SensitiveKind::Email);  // x 100
    EXPECT_EQ(hits[1].kind, SensitiveKind::Ip);     // x 300
    EXPECT_EQ(hits[2].rect.y, 5);                   // same left: top first
    EXPECT_EQ(hits[3].rect.y, 30);
    EXPECT_EQ(hits[4].rect.x, 0);                   // a later line, though further left
}

}  // namespace
}  // namespace qm::sensitive
