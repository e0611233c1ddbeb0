#include <gtest/gtest.h>

#include <string>

#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// Mixed case, entropy about 3.72: above the mixed-case threshold, below the one-case one.
constexpr std::string_view kMixedLowEntropy = "L3De37BgD7LH3BggHc5B79BgagcFH7ek5FgmF5Dc";
constexpr std::string_view kRandom32 = "sQMjARHTQeRa8HtNrpYHM8NHCTkrTkLB";

std::string repeat_to(std::string_view unit, std::size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
}

TEST(SecretToken, Cases) {
    const std::string random256 = repeat_to("q7Xk2Lp9Zr4Mv8Nw3Bt6Hy1Jc5Gd0Fs", 256);
    struct Case {
        std::string token;
        bool secret;
        const char* why;
    } cases[] = {
        {std::string(kRandom32), true, "32 bytes can be a secret"},
        {std::string(kRandom32.substr(0, 31)), false, "31 bytes is too short"},
        {random256, true, "256 bytes can be a secret"},
        {random256 + "x", false, "257 bytes is too long"},
        {std::string(kMixedLowEntropy), true, "mixed case needs entropy 3.5"},
        {"l3de37bgd7lh3bgghc5b79bgagcfh7ek5fgmf5dc", false, "one case needs entropy 4.2"},
        {std::string(kRandom32) + "é", false, "non-ASCII letter"},
        {std::string(kRandom32) + ".x", false, "full stop"},
        {std::string(kRandom32) + ":x", false, "colon"},
        {"550e8400-e29b-41d4-a716-446655440000", false, "UUID"},
        {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", false, "hex digest"},
        {"react-native-community-datetimepicker-fixes", false, "words joined by hyphens"},
        {"q7Xk2Lp9Zr4Mv8Nw-alpha-beta-J3c5Gd0Fs9Hk2L", false, "half of the pieces are words"},
        {"LtGgQAvcEfqyKSAkyuXMfwWxwnfTkZXwHmZdfRM7", false, "one digit only"},
        {"1234567890123456789012345678abcDEFG", false, "seven letters only"},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_token(c.token), c.secret) << c.why << ": " << c.token;
}

TEST(LooksLikeWords, PiecesAndWordShapes) {
    struct Case {
        const char* text;
        bool words;
    } cases[] = {
        {"alpha-BETA", true},       {"Gamma_delta", true},     {"gAMMA-x7Qz", false},
        {"alpha", false},           {"ab-cd", false},          {"alpha-x7Qz", true},   // exactly half
        {"alpha-x7Qz-k9Pq", false}, {"ab1-alpha", true},       {"--alpha--", false},  // one piece
        {"my.package/name", true},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_words(c.text), c.words) << c.text;
}

TEST(VendorPrefix, TailLengthsAndAlphabet) {
    struct Case {
        std::string token;
        bool match;
        const char* why;
    } cases[] = {
        {"ghp_" + std::string("aB3dE5fG7hJ"), false, "tail of 11"},
        {"ghp_" + std::string("aB3dE5fG7hJ9"), true, "tail of 12"},
        {"AKIA" + std::string("IOSFODNN7EXA"), true, "upper-case tail"},
        {"sk-" + std::string("aB3dE5fG7hJ9kL1mN2p"), false, "first entry, 19 bytes"},
        {"sk-" + std::string("aB3dE5fG7hJ9kL1mN2pQ"), true, "first entry, 20 bytes"},
        {"sk-" + std::string("proj-aB3-d5f"), true, "sub-prefix: 12 bytes of tail"},
        {"sk-" + std::string("proj-aB3-d5"), false, "sub-prefix: 11 bytes of tail"},
        {"sk-" + std::string("ant-aB3-dE5fG"), true, "second sub-prefix"},
        {"sk-" + std::string("proj-aB3dE5fG"), false, "sub-prefix and one random piece read as words"},
        {"ghp_" + std::string("aB3dE5fG7hJ9+x"), false, "plus sign"},
        {"ghp_" + std::string("aB3dE5fG7hJ9/x"), false, "slash"},
        {"ghp_" + std::string("aB3dE5fG7hJ9=x"), false, "equals sign"},
        {"glpat-" + std::string("feature-branch-name"), false, "tail of words"},
        {"GHP_" + std::string("aB3dE5fG7hJ9"), false, "prefixes are case-sensitive"},
    };
    for (const auto& c : cases) EXPECT_EQ(match_vendor_prefix(c.token), c.match) << c.why << ": " << c.token;
}

TEST(VendorPrefix, JsonWebTokens) {
    const std::string h = "eyJhbGciOiJIUzI1NiJ9", p = "eyJzdWIiOiIxMjM0In0", s = "dBjftJeZ4CVPmB92K27uhbUJU1p1r";
    struct Case {
        std::string token;
        bool match;
    } cases[] = {
        {h + "." + p + "." + s, true},
        {h + "." + p + ".dBjftJe", false},            // signature of 7 bytes
        {h + "." + p + ".dBjftJeZ", true},            // 8 bytes
        {h + "." + p + "." + s + "." + s, false},     // four pieces
        {h + ".." + s, false},                        // empty middle piece
        {"abJhbGciOiJIUzI1NiJ9." + p + "." + s, false},  // not a JSON object header
        {h + "." + p + "." + s + "+", false},
    };
    for (const auto& c : cases) EXPECT_EQ(match_vendor_prefix(c.token), c.match) << c.token;
}

}  // namespace
}  // namespace qm::sensitive
