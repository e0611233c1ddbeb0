// Query words, folding, scoring, highlight ranges, the search context and page order.
#include <gtest/gtest.h>

#include "app/settings_search/settings_search.hpp"

namespace qm::settings_search {
namespace {

using Words = std::vector<std::string>;

TEST(SettingsSearch, QueryWordsSplitAtEveryWhiteSpaceFoldedSortedUnique) {
    EXPECT_TRUE(parse_query("").empty());
    // Includes the no-break space U+00A0 and the ideographic space U+3000, so splitting at ASCII
    // blanks alone would fail here. Empty pieces must not become words.
    EXPECT_TRUE(parse_query(" \t\n\xC2\xA0\xE3\x80\x80").empty());
    EXPECT_EQ(parse_query("Foo foo FOO"), (Words{"foo"}));
    EXPECT_EQ(parse_query("zeta Alpha"), (Words{"alpha", "zeta"}));
    // Every White_Space character splits.
    for (const char* sep : {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                            "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
        EXPECT_EQ(parse_query(std::string("a") + sep + "b"), (Words{"a", "b"})) << sep;
    // A zero-width space is no white space.
    EXPECT_EQ(parse_query("a\xE2\x80\x8B" "b").size(), 1u);
}

TEST(SettingsSearch, FoldingKeepsTheWayBackToWholeCharacters) {
    // The two-byte capital folds to i plus the two-byte combining dot U+0307. With x that makes
    // four folded bytes from three original ones, so folded and original positions differ.
    const FoldedText f = fold_text("\xC4\xB0x");  // U+0130 then x
    EXPECT_EQ(f.folded, "i\xCC\x87x");
    ASSERT_EQ(f.source.size(), 4u);
    EXPECT_EQ(f.source[0], (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(f.source[2], (std::pair<std::size_t, std::size_t>{0, 2}));
    EXPECT_EQ(f.source[3], (std::pair<std::size_t, std::size_t>{2, 3}));
    // Only the first of three folded bytes matches, yet the range covers the whole original
    // character.
    EXPECT_EQ(find_matches(f, "i"), (Ranges{{0, 2}}));
    EXPECT_TRUE(find_matches(f, "").empty());
    // The search goes on at the end of each hit, so the "aa" at position 1 is not reported.
    EXPECT_EQ(find_matches(fold_text("aaaa"), "aa"), (Ranges{{0, 2}, {2, 4}}));
    EXPECT_EQ(fold_text("\xC3\x89T\xC3\x89").folded, "\xC3\xA9t\xC3\xA9");
}

TEST(SettingsSearch, RangesMergeWhenTheyOverlapOrTouch) {
    // Sorted, {0, 3} and {3, 4} touch and become {0, 4}, while {5, 7} and {6, 9} overlap and
    // become {5, 9}. The gap from 4 to 5 keeps those two apart.
    EXPECT_EQ(merge_ranges({{5, 7}, {0, 3}, {3, 4}, {6, 9}, {12, 13}}), (Ranges{{0, 4}, {5, 9}, {12, 13}}));
    // Two words that meet at 3 give a single highlight across the whole label.
    EXPECT_EQ(highlight_ranges({"cap", "ture"}, fold_text("capture")), (Ranges{{0, 7}}));
}

TEST(SettingsSearch, RowScoresFollowTheRuleTable) {
    struct Case {
        Words words;
        const char* label;
        const char* description;
        std::optional<std::uint32_t> score;
    };
    const char* title = "Capture";
    const char* keywords = "screenshot, snip";
    // The title and keywords are the same for all cases, so a word missing from label and
    // description can still score through them. Keywords match only from their start, the title
    // anywhere.
    const Case cases[] = {
        {{"inc"}, "Include mouse cursor", "", 6},
        {{"cur"}, "Include mouse cursor", "", 5},
        {{"clude"}, "Include mouse cursor", "", 3},
        {{"poi"}, "Include mouse cursor", "Shows the pointer", 2},
        {{"inter"}, "Include mouse cursor", "Shows the pointer", 1},
        {{"apt"}, "Include mouse cursor", "", 1},     // page title
        {{"scree"}, "Include mouse cursor", "", 1},   // starts a keyword
        {{"snip"}, "Include mouse cursor", "", 1},
        {{"shot"}, "Include mouse cursor", "", std::nullopt},  // inside a keyword only
        {{"cur", "zzz"}, "Include mouse cursor", "", std::nullopt},
        {{"cur", "inc"}, "Include mouse cursor", "", 11},
        {{}, "Include mouse cursor", "", std::nullopt},
        {{"i"}, "\xC4\xB0mage", "", 6},
        {{"2"}, "x2 y", "", 3},  // after a letter: inside a word
        {{"y"}, "x2-y", "", 5},
    };
    for (const Case& c : cases) {
        const auto m = match_text(c.words, c.label, c.description, title, keywords);
        // Fatal on purpose: the score may be read only when both sides agree that there is a
        // match.
        ASSERT_EQ(m.has_value(), c.score.has_value()) << c.label << " " << (c.words.empty() ? "" : c.words[0]);
        if (m) {
            EXPECT_EQ(m->score, *c.score) << c.words[0];
        }
    }
    // Highlight ranges count bytes of the original label, so the two-byte capital gives {0, 2}
    // although the query is one byte.
    const auto m = match_text({"i"}, "\xC4\xB0mage", "", title, keywords);
    EXPECT_EQ(m->label, (Ranges{{0, 2}}));
    // The row matches through the page title, which leaves nothing to highlight in the row itself.
    const auto title_only = match_text({"apt"}, "Include mouse cursor", "", title, keywords);
    EXPECT_TRUE(title_only->label.empty());
    EXPECT_TRUE(title_only->description.empty());
}

TEST(SettingsSearch, ContextCountsRowsAndTheBestScore) {
    // With neither a context nor a matcher on this thread, rows report no search and the history
    // check lets everything through.
    EXPECT_TRUE(std::holds_alternative<NoSearch>(match_row("Include mouse cursor", "")));
    EXPECT_TRUE(match_row_history("anything", ""));
    {
        ContextScope scope({{"cur"}, "Capture", "screenshot snip"});
        EXPECT_TRUE(search_active());
        EXPECT_TRUE(std::holds_alternative<Hidden>(match_row("Delay", "Seconds to wait")));
        EXPECT_TRUE(std::holds_alternative<Match>(match_row("Include mouse cursor", "")));
        EXPECT_TRUE(std::holds_alternative<Match>(match_row("Cursor", "")));
        EXPECT_TRUE(match_row_history("Cursor trail", ""));
        EXPECT_FALSE(match_row_history("Delay", ""));
        // Two rows matched, with "cur" scoring 5 at a word start and 6 at a label start. The
        // hidden row and both history checks leave the count alone, and best is the maximum, not
        // the sum.
        EXPECT_EQ(scope.context().matched, 2u);
        EXPECT_EQ(scope.context().best, 6u);
    }
    // Leaving the block destroyed the scope, which emptied the slot.
    EXPECT_FALSE(search_active());
    EXPECT_TRUE(std::holds_alternative<NoSearch>(match_row("Include mouse cursor", "")));
}

TEST(SettingsSearch, PageOrderByScoreTiesKeepTheListOrder) {
    // The list skips 7, so the values are page identities and not positions.
    const std::vector<int> pages{0, 1, 2, 3, 4, 5, 6, 8};
    EXPECT_EQ(page_order<int>(pages, {}), pages);
    // Pages 2 and 6 tie at 6 and come out in list order, although the scores name 6 first. Pages
    // without a score follow in their old order.
    EXPECT_EQ(page_order<int>(pages, {{6, 6}, {2, 6}}), (std::vector<int>{2, 6, 0, 1, 3, 4, 5, 8}));
    // Page 8 moves from last to first with 11, ahead of page 3 with 6.
    EXPECT_EQ(page_order<int>(pages, {{3, 6}, {8, 11}}), (std::vector<int>{8, 3, 0, 1, 2, 4, 5, 6}));
}

}  // namespace
}  // namespace qm::settings_search
