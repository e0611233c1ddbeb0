// The parser's own behaviour beyond the corpus: full-precision integer literals, float overflow,
// the plain-tree check of the repair path, byte ranges and the error report, and agreement with
// toml++ (used here only as an oracle) on the corpus documents it accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <toml++/toml.h>

#include "core/testing/testing.hpp"
#include "core/toml/parser.hpp"

namespace qm::tomldoc {
namespace {

// Parses the literal as the value of a one-key document, so byte offsets in the result count from
// the "v", with the literal itself at offset 4. EXPECT is used because gtest's ASSERT macros need
// a function returning void. After a failed parse the caller goes on with a default Value instead
// of an exception from at().
Value parse_one(const std::string& literal) {
    Parsed p = parse("v = " + literal + "\n");
    EXPECT_TRUE(p.ok()) << literal << ": " << (p.error ? p.error->message : "");
    return p.ok() ? p.root.table.at("v") : Value{};
}

TEST(TomlIntegers, LiteralsKeepTheirFullValue) {
    struct Case {
        const char* literal;
        // The four flags are independent, not a ladder: -9223372036854775808 fits both signed
        // widths and neither unsigned one.
        bool i64, u64, i128, u128;
        const char* decimal;  // as i128 where it fits, else as u128, else ""
    };
    // The rows sit on the edges of each width: 2^63-1, -2^63, 2^63, 2^64-1 and 2^64, then 2^100,
    // -2^127 and 2^127, and one literal of 40 digits that is above 2^128. "-0" must count as plain
    // zero, so it fits the unsigned types too and prints without a sign.
    const Case cases[] = {
        {"9_223_372_036_854_775_807", true, true, true, true, "9223372036854775807"},
        {"-9223372036854775808", true, false, true, false, "-9223372036854775808"},
        {"9223372036854775808", false, true, true, true, "9223372036854775808"},
        {"0xffff_ffff_ffff_ffff", false, true, true, true, "18446744073709551615"},
        {"18446744073709551616", false, false, true, true, "18446744073709551616"},
        {"1267650600228229401496703205376", false, false, true, true, "1267650600228229401496703205376"},
        {"-170141183460469231731687303715884105728", false, false, true, false,
         "-170141183460469231731687303715884105728"},
        {"170141183460469231731687303715884105728", false, false, false, true,
         "170141183460469231731687303715884105728"},
        {"1234567890123456789012345678901234567890", false, false, false, false, ""},
        {"-0", true, true, true, true, "0"},
        {"0o777", true, true, true, true, "511"},
        {"0b1010", true, true, true, true, "10"},
    };
    for (const Case& c : cases) {
        const Value v = parse_one(c.literal);
        ASSERT_EQ(v.kind, Kind::Integer) << c.literal;
        EXPECT_EQ(v.integer.fits_i64(), c.i64) << c.literal;
        EXPECT_EQ(v.integer.fits_u64(), c.u64) << c.literal;
        EXPECT_EQ(v.integer.fits_i128(), c.i128) << c.literal;
        EXPECT_EQ(v.integer.fits_u128(), c.u128) << c.literal;
        // The signed form goes first because a negative value needs its sign, which the magnitude
        // alone does not print. Only 2^127 takes the second branch. The 40-digit literal takes
        // neither, so its empty text is not compared.
        if (v.integer.fits_i128()) {
            EXPECT_EQ(to_decimal(v.integer.as_i128()), c.decimal) << c.literal;
        } else if (v.integer.fits_u128()) {
            EXPECT_EQ(to_decimal(v.integer.magnitude), c.decimal) << c.literal;
        }
    }
    // The lowest 64-bit value is read back on its own because its magnitude, 2^63, has no positive
    // int64_t counterpart; a conversion that negates a signed 64-bit number would overflow here.
    EXPECT_EQ(parse_one("-9223372036854775808").integer.as_i64(), INT64_MIN);
}

// A double ends near 1.8e308, so 1e400 cannot be held and sets the flag. A written inf is a legal
// value and must not set it, which is why readers test the flag and not std::isinf. Underflow is
// no error either: 1e-400 becomes 0.0, unmarked.
TEST(TomlFloats, OverflowIsMarkedNotRefused) {
    EXPECT_TRUE(parse_one("1e400").floating.overflow);
    EXPECT_TRUE(parse_one("-1_0e999").floating.overflow);
    EXPECT_FALSE(parse_one("inf").floating.overflow);
    EXPECT_TRUE(std::isinf(parse_one("-inf").floating.value));
    const Value tiny = parse_one("1e-400");
    EXPECT_FALSE(tiny.floating.overflow);
    EXPECT_EQ(tiny.floating.value, 0.0);
    // The sign bit is tested directly, since -0.0 compares equal to 0.0 and a NaN compares equal
    // to nothing.
    EXPECT_TRUE(std::signbit(parse_one("-0.0").floating.value));
    EXPECT_TRUE(std::signbit(parse_one("-nan").floating.value));
}

TEST(TomlPlain, RepairTreeRefusesWhatSixtyFourBitsCannotHold) {
    EXPECT_TRUE(parse_plain("a = 9223372036854775807\nb = -9223372036854775808\n").ok());
    // The oversized integer, 2^63, sits in an inline table inside an array inside a table, so
    // check_plain has to descend through every kind of container to find it.
    EXPECT_FALSE(parse_plain("[x]\ny = [1, {z = 9223372036854775808}]\n").ok());
    EXPECT_FALSE(parse_plain("u = 1e400\n").ok());
    EXPECT_TRUE(parse_plain("u = inf\n").ok());
}

TEST(TomlDocument, KeysSortedBytewiseAndRepeatsRefused) {
    // The last key is a two-byte UTF-8 letter. Its first byte, 0xC3, is above all ASCII, and "Z"
    // (0x5A) comes before "a" (0x61), so the expected order is neither alphabetical nor that of
    // the document.
    Parsed p = parse("b = 1\nZ = 2\na = 3\n\"\xc3\xa9\" = 4\n");
    ASSERT_TRUE(p.ok());
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.root.table) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xc3\xa9"}));
    Parsed dup = parse("[capture]\nformat = \"png\"\nformat = \"jpeg\"\n");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error->span.begin, 25u);
}

TEST(TomlDocument, ValuesKeepTheirByteRange) {
    const std::string text = "[capture]\nformat = \"gif\"\nlast_region = { x = 1 }\n";
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok());
    const Value& cap = p.root.table.at("capture");
    const Span f = cap.table.at("format").span;
    // A span is half-open, so its length is end minus begin, and it takes in the quotes of a
    // string or the braces of an inline table.
    EXPECT_EQ(text.substr(f.begin, f.end - f.begin), "\"gif\"");
    const Span r = cap.table.at("last_region").span;
    EXPECT_EQ(text.substr(r.begin, r.end - r.begin), "{ x = 1 }");
    // The value starts after the 9 characters of "format = ", hence column 10, and its 5
    // characters with quotes give five carets.
    EXPECT_EQ(render_report(text, f, "unknown variant `gif`, expected one of `png`, `jpeg`, `webp`"),
              "TOML parse error at line 2, column 10\n"
              "  |\n"
              "2 | format = \"gif\"\n"
              "  |          ^^^^^\n"
              "unknown variant `gif`, expected one of `png`, `jpeg`, `webp`\n");
}

TEST(TomlDocument, InvalidUtf8AndSyntaxErrorsAreRefusedWithAPosition) {
    Parsed bad = parse("a = \"\xff\"\n");
    ASSERT_FALSE(bad.ok());
    // The byte 0xFF occurs nowhere in valid UTF-8. It follows the 5 bytes of a = and the opening
    // quote, so the error points at the byte itself and not at the start of the string.
    EXPECT_EQ(bad.error->span.begin, 5u);
    Parsed open = parse("[capture\nformat = 1\n");
    ASSERT_FALSE(open.ok());
    // The missing bracket must be reported on the header's own line, not on the line after it.
    EXPECT_EQ(line_col("[capture\nformat = 1\n", open.error->span.begin).line, 1u);
}

TEST(TomlDocument, DeepNestingIsRefusedNotOverflowingTheStack) {
    EXPECT_TRUE(parse("a = " + std::string(100, '[') + std::string(100, ']') + "\n").ok());
    EXPECT_FALSE(parse("a = " + std::string(100000, '[') + std::string(100000, ']') + "\n").ok());
    std::string tables = "a = ";
    for (int i = 0; i < 100000; ++i) tables += "{b = ";
    EXPECT_FALSE(parse(tables).ok());
    // Dotted keys nest without any brackets: each further part puts a table inside the last one,
    // so the depth limit has to hold for them too, both in a key and in a header.
    std::string dotted = "a";
    for (int i = 0; i < 100000; ++i) dotted += ".b";
    EXPECT_FALSE(parse(dotted + " = 1\n").ok());
    EXPECT_FALSE(parse("[" + dotted + "]\n").ok());
    EXPECT_FALSE(parse("[" + dotted.substr(0, 200) + "]\n" + dotted.substr(0, 200) + " = [[1]]\n").ok());
}

TEST(TomlDateTime, TextFormOfEachKind) {
    // The text form is normalised: a space becomes T, a small z becomes Z, and seconds left out
    // are written as 00. Trailing zeros of a fraction are dropped (.500 to .5), while leading ones
    // stay, as in .000001.
    EXPECT_EQ(parse_one("1979-05-27 07:32z").datetime.to_string(), "1979-05-27T07:32:00Z");
    EXPECT_EQ(parse_one("1979-05-27T00:32:00.500-07:00").datetime.to_string(), "1979-05-27T00:32:00.5-07:00");
    EXPECT_EQ(parse_one("1979-05-27").datetime.to_string(), "1979-05-27");
    EXPECT_EQ(parse_one("07:32:00.000001").datetime.to_string(), "07:32:00.000001");
}

// toml++ as an oracle: on every corpus document it accepts, both parsers give the same tree.
bool same(const Value& v, const ::toml::node& n, std::string& why, const std::string& where) {
    // Returns false so that it can end a return statement or stand on the right of ||, where it
    // runs only on a mismatch. The recursive calls pass false up without calling it again, so the
    // text keeps the path of the innermost difference.
    auto fail = [&](const char* what) {
        why = where + ": " + what;
        return false;
    };
    switch (n.type()) {
        case ::toml::node_type::table: {
            const auto& t = *n.as_table();
            // Equal sizes plus every oracle key being found mean the key sets are equal, so no
            // second loop over our own table is needed.
            if (v.kind != Kind::Table || v.table.size() != t.size()) return fail("table differs");
            for (const auto& [k, child] : t) {
                auto it = v.table.find(std::string(k.str()));
                if (it == v.table.end()) return fail("key missing");
                if (!same(it->second, child, why, where + "." + std::string(k.str()))) return false;
            }
            return true;
        }
        case ::toml::node_type::array: {
            const auto& a = *n.as_array();
            if (v.kind != Kind::Array || v.array.size() != a.size()) return fail("array differs");
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(v.array[i], a[i], why, where + "[" + std::to_string(i) + "]")) return false;
            return true;
        }
        case ::toml::node_type::string:
            return (v.kind == Kind::String && v.string == n.as_string()->get()) || fail("string differs");
        case ::toml::node_type::integer:
            // The range test must come before as_i64: toml++ holds integers as signed 64-bit, so a
            // wider value of ours is a difference and must not be converted.
            return (v.kind == Kind::Integer && v.integer.fits_i64() && v.integer.as_i64() == n.as_integer()->get()) ||
                   fail("integer differs");
        case ::toml::node_type::floating_point: {
            const double d = n.as_floating_point()->get();
            // NaN is unequal to itself, so it needs its own test; two NaNs count as equal whatever
            // their sign.
            return (v.kind == Kind::Float && (std::isnan(d) ? std::isnan(v.floating.value) : d == v.floating.value)) ||
                   fail("float differs");
        }
        case ::toml::node_type::boolean:
            return (v.kind == Kind::Boolean && v.boolean == n.as_boolean()->get()) || fail("boolean differs");
        case ::toml::node_type::date: {
            const auto d = n.as_date()->get();
            // Dates, times and date-times share one Kind here, so which parts are present tells
            // them apart; a date must have no time.
            return (v.kind == Kind::DateTime && v.datetime.date && !v.datetime.time && v.datetime.date->year == d.year &&
                    v.datetime.date->month == d.month && v.datetime.date->day == d.day) ||
                   fail("date differs");
        }
        case ::toml::node_type::time: {
            const auto t = n.as_time()->get();
            return (v.kind == Kind::DateTime && v.datetime.time && !v.datetime.date && v.datetime.time->hour == t.hour &&
                    v.datetime.time->minute == t.minute && v.datetime.time->second == t.second &&
                    v.datetime.time->nanosecond == t.nanosecond) ||
                   fail("time differs");
        }
        case ::toml::node_type::date_time: {
            const auto dt = n.as_date_time()->get();
            // A local date-time differs from one at offset zero, so the offset must be absent on
            // both sides, or present on both with equal minutes.
            const bool offset_same = dt.offset ? (v.datetime.offset_minutes && *v.datetime.offset_minutes == dt.offset->minutes)
                                               : !v.datetime.offset_minutes;
            return (v.kind == Kind::DateTime && v.datetime.date && v.datetime.time && offset_same &&
                    v.datetime.date->day == dt.date.day && v.datetime.time->nanosecond == dt.time.nanosecond) ||
                   fail("date-time differs");
        }
        default: return fail("unknown node");
    }
}

TEST(TomlOracle, AgreesWithTomlPlusPlusOnTheDocumentsItAccepts) {
    const auto root = testing::corpora_dir() / "toml-test" / "tests";
    std::ifstream list(root / "files-toml-1.1.0");
    int compared = 0;
    for (std::string f; std::getline(list, f);) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. Entries
        // that are not valid TOML documents are passed over.
        if (f.rfind("valid/", 0) != 0 || f.size() < 5 || f.substr(f.size() - 5) != ".toml") continue;
        const std::string text = testing::read_file(root / f);
        ::toml::table oracle;
        try {
            oracle = ::toml::parse(text, std::string_view(f));
        } catch (const ::toml::parse_error&) {
            continue;  // TOML 1.1 forms and 64-bit limits toml++ 3.3 does not take
        }
        Parsed ours = parse(text);
        // Whatever the oracle accepts, our parser must accept as well; the trees are compared only
        // after that.
        ASSERT_TRUE(ours.ok()) << f;
        std::string why;
        EXPECT_TRUE(same(ours.root, oracle, why, f)) << why;
        ++compared;
    }
    // Guards against an empty pass: if the list could not be opened, the loop would not run at all
    // and nothing else here would fail.
    EXPECT_GT(compared, 150);
}

}  // namespace
}  // namespace qm::tomldoc
