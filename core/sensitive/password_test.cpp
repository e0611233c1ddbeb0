/*
 * Checks label recognition on its own and then value extraction from whole texts, each through a
 * table of inputs and expected results. The extraction cases pass through tokenize first, so their
 * results depend on where it puts token borders as well as on the password rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// Turns the ranges back into text, in the order found, so that the table can list plain strings.
std::vector<std::string> values(std::string_view text) {
    std::vector<std::string> out;
    for (const Range& r : find_password_values(text, tokenize(text))) out.emplace_back(r.of(text));
    return out;
}

using V = std::vector<std::string>;

// Near misses sit beside the matches: "pwd" against "xpwd", "db_pass" against "dbpass". "::==" and
// a label of quotes alone are trimmed to nothing and must be refused.
TEST(PasswordLabel, Cases) {
    struct Case {
        const char* label;
        bool is_label;
    } cases[] = {
        {"User_Password", true}, {"DB-PASSWORD", true}, {"'apiKey'", true},  {"my_secret_access_key", true},
        {"Bearer-Token", true},  {"db_pass", true},      {"db-pass", true},  {"PIN", true},
        {"pwd", true},           {"pass", true},         {"Password:=", true}, {"\"token\"", true},
        {"dbpass", false},       {"mypin", false},       {"passport", false}, {"keyword", false},
        {"username", false},     {"key", false},         {"::==", false},    {"\"'\"", false},
        {"_pass", true},         {"-pass", true},        {"xpwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_password_label(c.label), c.is_label) << c.label;
}

// An empty list means that nothing may be found. "Password: ab" and "Password:ab" differ because
// only a value in a token of its own needs three characters; "**ab**" passes since not all of it
// is masking.
TEST(PasswordValues, Cases) {
    struct Case {
        const char* text;
        V found;
    } cases[] = {
        {"Password: hunter42", {"hunter42"}},
        {"password=hunter42", {"hunter42"}},
        {"PIN: 1234", {"1234"}},
        {"pin=1234", {"1234"}},
        {"API key: abc123xyz", {"abc123xyz"}},
        {"Secret Key: abc123xyz", {"abc123xyz"}},
        {"api_key=abc123xyz", {"abc123xyz"}},
        {"Door key: abc123xyz", {}},
        {"Secret Key= abc123xyz", {}},
        {"Secret Key=abc123xyz", {}},
        {"password= hunter42", {}},
        {"Password : hunter42", {}},
        {"Password: ab", {}},
        {"Password:ab", {"ab"}},
        {"Password: ******", {}},
        {"Password: \u2022\u2022\u2022\u2022", {}},
        {"Password: **ab**", {"**ab**"}},
        {"Password: \u00e9\u00e9\u00e9", {"\u00e9\u00e9\u00e9"}},  // three characters, six bytes
        {"{\"password\": \"hunter42\"}", {"hunter42"}},
        {"Username: alice", {}},
        {"passport: X1234567", {}},
        {"my password:", {}},
        {"password", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(values(c.text), c.found) << c.text;
}

}  // namespace
}  // namespace qm::sensitive
