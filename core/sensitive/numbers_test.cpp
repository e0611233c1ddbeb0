#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// "kind:text" for every number match, in acceptance order.
std::vector<std::string> numbers(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : find_numbers(text))
        out.push_back(std::string(kind_name(m.kind)) + ":" + std::string(m.range.of(text)));
    return out;
}

using V = std::vector<std::string>;

TEST(NumberDetector, Cases) {
    struct Case {
        const char* text;
        V found;
    } cases[] = {
        // Phones.
        {"555-123-4567", {"phone:555-123-4567"}},
        {"(555) 123-4567", {"phone:(555) 123-4567"}},
        {"555.123.4567", {"phone:555.123.4567"}},
        {"+1 555 123 4567", {"phone:+1 555 123 4567"}},
        {"+15551234567", {"phone:+15551234567"}},
        {"1-800-555-0199", {"phone:1-800-555-0199"}},
        {"call 555 123 4567 now", {"phone:555 123 4567"}},
        {"1 555 123 4567", {"phone:1 555 123 4567"}},
        {"020 7946 0958", {"phone:020 7946 0958"}},
        {"01234 567890", {"phone:01234 567890"}},
        {"120 7946 0958", {}},
        {"11234 567890", {}},
        {"5551234567", {}},
        // Cards.
        {"4111111111111111", {"card:4111111111111111"}},
        {"4111 1111 1111 1111", {"card:4111 1111 1111 1111"}},
        {"4111-1111-1111-1111", {"card:4111-1111-1111-1111"}},
        {"4111 1111 1111 1112", {}},
        {"3782 822463 10005", {"card:3782 822463 10005"}},
        {"4111111 111111111", {}},
        // ID numbers.
        {"123-45-6789", {"ssn:123-45-6789"}},
        {"000-12-3456", {}},
        {"666-12-3456", {}},
        {"900-12-3456", {}},
        {"123-00-4567", {}},
        {"123-45-0000", {}},
        // Neither.
        {"2024-01-15", {}},
        {"ID1234567890", {}},
        {"555-123-4567x", {}},
        {"555-123-4567 x", {"phone:555-123-4567"}},
        {"abc-555-123-4567", {"phone:555-123-4567"}},
        {"no digits here", {}},
        // Two phones in one blank-joined run: the blank rule needs the whole run, so neither is
        // a phone, but a window of 17 digits that happens to pass Luhn is a card.
        {"555 123 4567 555 765 4321", {"card:555 123 4567 555 765"}},
        {"tel: 555-123-4567 or 555-765-4321", {"phone:555-123-4567", "phone:555-765-4321"}},
        // The digit before a letter rule uses Unicode letters too.
        {"555-123-4567é", {}},
        {"٣555-123-4567", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(numbers(c.text), c.found) << c.text;
}

TEST(NumberDetector, PlusAndParenthesisBelongToTheMatchButBlanksDoNot) {
    EXPECT_EQ(numbers("x +(555) 123-4567"), V{"phone:+(555) 123-4567"});
    EXPECT_EQ(numbers("x - 555-123-4567"), V{"phone:555-123-4567"});
}

TEST(NumberDetector, PushRunTrimsToDigits) {
    const std::string_view t = " +(12) 3. ";
    std::vector<Range> runs;
    push_number_run(t, runs, 0, t.size());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].of(t), "+(12) 3");
    push_number_run(t, runs, 6, 7);  // a lone blank: nothing
    EXPECT_EQ(runs.size(), 1u);
    push_number_run(t, runs, 3, 5);  // the parenthesis lies before the raw run's start
    EXPECT_EQ(runs.back().of(t), "12");
}

TEST(NumberDetector, DigitGroups) {
    const auto g = digit_groups("+1 (555) 12-3");
    EXPECT_EQ(g, (std::vector<std::string_view>{"1", "555", "12", "3"}));
    EXPECT_TRUE(digit_groups("abc").empty());
}

}  // namespace
}  // namespace qm::sensitive
