#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/naming/utf8.hpp"
#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// "kind:text" for every span of the scan, in result order.
std::vector<std::string> scan(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& s : scan_text(text))
        out.push_back(std::string(kind_name(s.kind)) + ":" + std::string(text.substr(s.start, s.end - s.start)));
    return out;
}

using V = std::vector<std::string>;

TEST(ScanText, EveryKindWithItsSpan) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dBjftJeZ4CVPmB92K27uhbUJU1p1r";
    const std::string secret = "L3De37BgD7LH3BggHc5B79BgagcFH7ek5FgmF5Dc";
    struct Case {
        std::string text;
        V found;
    } cases[] = {
        // E-mail addresses.
        {"Write to ann.lee@example.com.", {"email:ann.lee@example.com"}},
        {"<ann@example.com>", {"email:ann@example.com"}},
        {"\"ann@example.com\"", {"email:ann@example.com"}},
        {"mailto:ann@example.com", {"email:ann@example.com"}},
        {"ann@example.c", {}},
        {"ann@localhost", {}},
        {"ann@-example.com", {}},
        {"ann@example-.com", {"email:ann@example-.com"}},
        {"ann@ex@ample.com", {}},
        {"\u00e4nn@example.com", {}},
        // IP addresses.
        {"192.168.1.1", {"ip:192.168.1.1"}},
        {"host 192.168.1.1:8080 up", {"ip:192.168.1.1:8080"}},
        {"10.0.0.0/8", {"ip:10.0.0.0/8"}},
        {"10.0.0.0/33", {"ip:10.0.0.0"}},
        {"1.2.3.4:123456", {"ip:1.2.3.4"}},
        {"010.1.1.1", {"ip:010.1.1.1"}},
        {"256.1.1.1", {}},
        {"1.2.3", {}},
        {"addr=10.1.2.3/x", {"ip:10.1.2.3"}},
        {"2001:db8::1", {"ip:2001:db8::1"}},
        {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", {"ip:2001:0db8:85a3:0000:0000:8a2e:0370:7334"}},
        {"2001:db8::1/64", {"ip:2001:db8::1/64"}},
        {"::1", {}},
        {"fe80::1", {}},
        {"2001::db8::1", {}},
        {"2001:db8:::1", {}},
        // Secrets, and the priority of earlier passes.
        {"token ghp_aB3dE5fG7hJ9kL1m here", {"secret:ghp_aB3dE5fG7hJ9kL1m"}},
        {jwt, {"secret:" + jwt}},
        {"Authorization: Bearer " + secret, {"secret:" + secret}},
        {"Password: " + secret, {"secret:" + secret}},
        {"password:" + secret, {"secret:" + secret}},
        // An equals sign is in the secret alphabet: the whole token is the secret.
        {"password=" + secret, {"secret:password=" + secret}},
        {"Password: hunter42", {"password:hunter42"}},
        {"key=ghp_aB3dE5fG7hJ9kL1m", {"secret:ghp_aB3dE5fG7hJ9kL1m"}},
        // The vendor test refuses a tail that reads as words ("...@example", "com"), so the
        // e-mail test takes the token.
        {"ghp_aB3dE5fG7hJ9kL1m@example.com", {"email:ghp_aB3dE5fG7hJ9kL1m@example.com"}},
        {"me+4111111111111111@example.com", {"email:me+4111111111111111@example.com"}},
        // Numbers among the rest, sorted by position.
        {"Call 555-123-4567 or write ann@example.com",
         {"phone:555-123-4567", "email:ann@example.com"}},
        {"ssn 123-45-6789 ip 10.1.1.1 card 4111 1111 1111 1111",
         {"ssn:123-45-6789", "ip:10.1.1.1", "card:4111 1111 1111 1111"}},
        // Nothing.
        {"", {}},
        {" \t ( ) [ ] \"\" '' \u201c\u201d ", {}},
        {"Just a plain sentence, nothing to hide.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.found) << c.text;
}

TEST(ScanText, TokensTrimWrappersThenTrailingPunctuation) {
    const std::string_view t = "(abc). \u201cx\u201d ... [[y]]: ,;";
    std::vector<std::string> toks;
    for (const Range& r : tokenize(t)) toks.emplace_back(r.of(t));
    EXPECT_EQ(toks, (V{"abc)", "x", "y]]"}));
}

TEST(ScanText, PiecesSplitAtSeparators) {
    const std::string_view t = "a=b.!//c:d ";
    const auto pieces = split_pieces(t, {0, 10});
    std::vector<std::string> got;
    for (const Range& r : pieces) got.emplace_back(r.of(t));
    EXPECT_EQ(got, (V{"a", "b", "c", "d"}));
    EXPECT_TRUE(split_pieces("plain", {0, 5}).empty());
}

TEST(ScanText, Ipv4AndIpv6Predicates) {
    EXPECT_TRUE(is_ipv4("1.2.3.4/+8"));
    EXPECT_FALSE(is_ipv4("1.2.3.4/+"));
    EXPECT_FALSE(is_ipv4("1.2.3.4/-1"));
    EXPECT_FALSE(is_ipv4("1.2.3.4/008"));
    EXPECT_TRUE(is_ipv4("1.2.3.4:99999"));
    EXPECT_TRUE(is_ipv6("1:2:3:4:5:6:7:8/0000128"));
    EXPECT_FALSE(is_ipv6("1:2:3:4:5:6:7:8/129"));
    EXPECT_FALSE(is_ipv6("1:2:3:4:5:6:7:8/"));
    EXPECT_FALSE(is_ipv6("1:2:3:4:5:6:7"));
    EXPECT_FALSE(is_ipv6("1:2:3:4:5:6:7:12345"));
    EXPECT_TRUE(is_ipv6("1:2:3:4::5:6:7"));
    EXPECT_FALSE(is_ipv6("1:2:3:4:5::6:7:8:9"));  // ten parts
}

// Random texts built from fragments that trigger every detector, mixed with multi-byte
// characters: whatever the scanner finds must lie on character boundaries, be sorted and never
// overlap.
TEST(ScanText, RandomTextsGiveSortedDisjointSpansOnCharacterBoundaries) {
    const std::vector<std::string> parts = {
        "ann@example.com", "555-123-4567", "4111 1111 1111 1111", "123-45-6789", "10.0.0.1:80",
        "2001:db8::1", "ghp_aB3dE5fG7hJ9kL1m", "Password:", "pin=1234", "key", "API", " ", "  ", ".",
        ":", "=", "(", ")", "\"", "'", "-", "+", "/", "\u00e9", "\u2022", "\u201c", "\u3000", "\u00a0",
        "\u0663", "\u4e2d", "\xf0\x9f\x98\x80", "x", "7", "L3De37BgD7LH3BggHc5B79BgagcFH7ek5FgmF5Dc"};
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = int(rng() % 12);
        for (int i = 0; i < n; ++i) text += parts[rng() % parts.size()];
        const auto spans = scan_text(text);
        auto on_boundary = [&](std::size_t off) {
            if (off == text.size()) return true;
            return (static_cast<unsigned char>(text[off]) & 0xC0) != 0x80;
        };
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const auto& s = spans[i];
            ASSERT_LT(s.start, s.end) << text;
            ASSERT_LE(s.end, text.size()) << text;
            ASSERT_TRUE(on_boundary(s.start) && on_boundary(s.end)) << text;
            if (i > 0) {
                ASSERT_LE(spans[i - 1].end, s.start) << text;
            }
        }
        ASSERT_TRUE(utf8::is_valid(text));
    }
}

}  // namespace
}  // namespace qm::sensitive
