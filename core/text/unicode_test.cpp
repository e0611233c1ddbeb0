/*
 * Checks the character classes on one sample from each kind of letter and number, plus symbols and
 * blanks that must be refused.
 */
#include "core/text/unicode.hpp"

#include <gtest/gtest.h>

namespace qm::text {

TEST(Unicode, AlphanumericCoversLettersAndEveryNumericCategory) {
    struct Case {
        char32_t c;
        bool alnum;
    } cases[] = {
        {U'a', true},  {U'Z', true},  {U'7', true},   {U'-', false},  {U' ', false},
        {U'é', true},  {U'ж', true},  {U'中', true},  {U'٣', true},   // Arabic-Indic digit (Nd)
        {U'Ⅻ', true},  // Roman numeral (Nl)
        {U'½', true},  // vulgar fraction (No)
        {U'€', false}, {U'•', false}, {0x00A0, false},
    };
    for (const auto& k : cases) EXPECT_EQ(is_alphanumeric(k.c), k.alnum) << uint32_t(k.c);
    // ½ is numeric yet not alphabetic, so its entry above passes only through the numeric half of
    // is_alphanumeric.
    EXPECT_TRUE(is_numeric(U'½'));
    EXPECT_FALSE(is_alphabetic(U'½'));
}

}  // namespace qm::text
