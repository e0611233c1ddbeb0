// The message templates and value rules of the typed readers, on both read paths, with the places
// where the two paths differ side by side.
#include <gtest/gtest.h>

#include <cmath>

#include "core/toml/parser.hpp"
#include "core/toml/read.hpp"
#include "core/toml/rfc3339.hpp"

namespace qm::tomldoc {
namespace {

constexpr Path D = Path::Document;
constexpr Path V = Path::Value;

// Parses the literal as the value of a one-line document. If that fails, the test is marked as
// failed and goes on with a default Value. Oversized numbers still have to parse here, because it
// is the readers that refuse them.
Value lit(const std::string& text) {
    Parsed p = parse("v = " + text + "\n");
    EXPECT_TRUE(p.ok()) << text;
    return p.ok() ? p.root.table.at("v") : Value{};
}

template <class T>
std::string msg(const ReadResult<T>& r) {
    // Success becomes a text of its own, so one table column can hold both outcomes. The value
    // that was read is dropped; tests that care about it call value() instead.
    return r.ok() ? "<ok>" : r.error().message();
}

struct MsgCase {
    const char* literal;
    const char* doc;  // message on the document path, "<ok>" when read
    // May be null where a test checks for it, as U32MessagesOnBothPaths does for literals tried on
    // the document path only. BothFormsAndTheirErrors makes no such check, so its rows must fill
    // both columns.
    const char* val;  // message on the value path
};

// Walks up the sizes at which the wording changes. Past the u32 limit the message is "invalid
// value"; past 64 bits it becomes "invalid type" with " as i128", then " as u128"; past 128 bits
// it is the overflow text. The date row shows the two paths apart: a map on one, a string on the
// other.
TEST(ReadScalars, U32MessagesOnBothPaths) {
    const MsgCase cases[] = {
        {"4294967295", "<ok>", "<ok>"},
        {"0", "<ok>", "<ok>"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
        {"60.0", "invalid type: floating point `60.0`, expected u32", "invalid type: floating point `60.0`, expected u32"},
        {"\"60\"", "invalid type: string \"60\", expected u32", "invalid type: string \"60\", expected u32"},
        {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected u32"},
        {"[1]", "invalid type: sequence, expected u32", "invalid type: sequence, expected u32"},
        {"{}", "invalid type: map, expected u32", "invalid type: map, expected u32"},
        {"2024-05-01", "invalid type: map, expected u32", "invalid type: string \"2024-05-01\", expected u32"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32", nullptr},
        {"1267650600228229401496703205376", "invalid type: integer `1267650600228229401496703205376` as i128, expected u32", nullptr},
        {"170141183460469231731687303715884105728", "invalid type: integer `170141183460469231731687303715884105728` as u128, expected u32", nullptr},
        {"1234567890123456789012345678901234567890", "integer number overflowed", nullptr},
        {"1e400", "floating-point number overflowed", nullptr},
    };
    for (const MsgCase& c : cases) {
        const Value v = lit(c.literal);
        EXPECT_EQ(msg(read_u32(v, D)), c.doc) << c.literal;
        // Numbers beyond 64 bits and overflowing literals do not belong on the value path, so
        // those rows are read once only.
        if (c.val) { EXPECT_EQ(msg(read_u32(v, V)), c.val) << c.literal; }
    }
}

TEST(ReadScalars, IntegerWidths) {
    EXPECT_EQ(read_u8(lit("255"), D).value(), 255);
    EXPECT_EQ(msg(read_u8(lit("256"), V)), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_i32(lit("-2147483648"), D).value(), INT32_MIN);
    EXPECT_EQ(msg(read_i32(lit("2147483648"), D)), "invalid value: integer `2147483648`, expected i32");
    // 9223372036854775808 is one more than int64_t holds but still fits uint64_t, so the message
    // stays "invalid value" even for a 32-bit target.
    EXPECT_EQ(msg(read_i32(lit("9223372036854775808"), D)), "invalid value: integer `9223372036854775808`, expected i32");
    EXPECT_EQ(msg(read_i32(lit("1.5"), V)), "invalid type: floating point `1.5`, expected i32");
    EXPECT_EQ(read_i64(lit("-9223372036854775808"), D).value(), INT64_MIN);
    EXPECT_EQ(msg(read_i64(lit("9223372036854775808"), D)), "invalid value: integer `9223372036854775808`, expected i64");
    // One above the uint64_t maximum, which is where the wording changes to "invalid type" and
    // gains its suffix.
    EXPECT_EQ(msg(read_i64(lit("18446744073709551616"), D)), "invalid type: integer `18446744073709551616` as i128, expected i64");
}

TEST(ReadScalars, F32Conversions) {
    // 16777217 is 2^24 + 1, half-way between the floats 16777216 and 16777218. The tie goes to the
    // even one, 16777216.
    EXPECT_EQ(read_f32(lit("16777217"), D).value(), 16777216.0f);
    EXPECT_EQ(read_f32(lit("3"), V).value(), 3.0f);
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so it narrows to
    // infinity. That is no error, unlike 1e400 below, which has no double value either.
    EXPECT_TRUE(std::isinf(read_f32(lit("1e39"), D).value()));
    EXPECT_TRUE(std::isinf(read_f32(lit("1e300"), V).value()));
    // The sign bit is checked because -0.0 == 0.0 holds, so a plain comparison would not notice a
    // lost sign.
    EXPECT_TRUE(std::signbit(read_f32(lit("-0.0"), D).value()));
    EXPECT_TRUE(std::signbit(read_f32(lit("-nan"), V).value()));
    EXPECT_TRUE(std::isnan(read_f32(lit("nan"), V).value()));
    EXPECT_TRUE(std::isinf(read_f32(lit("-inf"), D).value()));
    EXPECT_FLOAT_EQ(read_f32(lit("18446744073709551615"), D).value(), 1.8446744e19f);
    EXPECT_EQ(msg(read_f32(lit("1e400"), D)), "floating-point number overflowed");
    EXPECT_EQ(msg(read_f32(lit("\"2\""), V)), "invalid type: string \"2\", expected f32");
    EXPECT_EQ(msg(read_f32(lit("true"), D)), "invalid type: boolean `true`, expected f32");
    EXPECT_EQ(msg(read_f32(lit("2024-05-01T10:00:00Z"), D)), "invalid type: map, expected f32");
}

TEST(ReadScalars, TextBooleanAndLists) {
    // The text is escaped twice, once for C++ and once for TOML: the parser sees \t and turns it
    // into a tab. The blanks at both ends must survive, since nothing is trimmed.
    EXPECT_EQ(read_string(lit("\" a\\tb \""), D).value(), " a\tb ");
    EXPECT_EQ(msg(read_string(lit("1979-05-27"), D)), "invalid type: map, expected a string");
    // The value path gives the date-time in its normalized form, not as typed: the blank becomes
    // `T` and the small `z` becomes `Z`.
    EXPECT_EQ(read_string(lit("1979-05-27 07:32:00z"), V).value(), "1979-05-27T07:32:00Z");
    EXPECT_EQ(msg(read_string(lit("5"), V)), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(msg(read_bool(lit("1"), D)), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(msg(read_bool(lit("\"false\""), V)), "invalid type: string \"false\", expected a boolean");
    EXPECT_EQ(msg(read_bool(lit("\"a\\\"b\\\\c\\u0001\""), V)), "invalid type: string \"a\\\"b\\\\c\\u{1}\", expected a boolean");
    EXPECT_EQ(read_string_list(lit("[\"#fff\", 'x']"), D).value(), (std::vector<std::string>{"#fff", "x"}));
    EXPECT_EQ(msg(read_string_list(lit("[\"a\", 1]"), D)), "invalid type: integer `1`, expected a string");
    // The array itself is accepted; it is the element that fails, hence "a string" and not "a
    // sequence". The next line reads the same array on the value path, where the date is a text.
    EXPECT_EQ(msg(read_string_list(lit("[1979-05-27]"), D)), "invalid type: map, expected a string");
    EXPECT_EQ(read_string_list(lit("[1979-05-27]"), V).value(), (std::vector<std::string>{"1979-05-27"}));
    EXPECT_EQ(msg(read_string_list(lit("\"a\""), V)), "invalid type: string \"a\", expected a sequence");
    EXPECT_EQ(msg(read_string_list(lit("07:00:00"), D)), "invalid type: map, expected a sequence");
}

// Covers each placement of the point: after all digits (64.0, 1e21), before them (0.1, 1.5e-7) and
// between them (-1.5, with the sign put back at the end).
TEST(ReadDescribe, FloatsInPlainDecimal) {
    EXPECT_EQ(describe_float(64.0), "64.0");
    EXPECT_EQ(describe_float(0.1), "0.1");
    EXPECT_EQ(describe_float(-1.5), "-1.5");
    EXPECT_EQ(describe_float(1e21), "1000000000000000000000.0");
    EXPECT_EQ(describe_float(1.5e-7), "0.00000015");
    EXPECT_EQ(describe_float(INFINITY), "inf");
    EXPECT_EQ(describe_float(-INFINITY), "-inf");
    EXPECT_EQ(describe_float(NAN), "NaN");
}

// The two paths give the same text for strings and tables. They part only in the last three rows,
// where the value is neither, and where a date counts as neither on both paths.
TEST(ReadEnum, BothFormsAndTheirErrors) {
    static constexpr std::string_view names[] = {"png", "jpeg", "webp"};
    const MsgCase cases[] = {
        {"\"webp\"", "<ok>", "<ok>"},
        {"{ webp = {} }", "<ok>", "<ok>"},
        {"{ webp = [] }", "<ok>", "<ok>"},
        {"\"JPEG\"", "unknown variant `JPEG`, expected one of `png`, `jpeg`, `webp`",
         "unknown variant `JPEG`, expected one of `png`, `jpeg`, `webp`"},
        {"\"\"", "unknown variant ``, expected one of `png`, `jpeg`, `webp`",
         "unknown variant ``, expected one of `png`, `jpeg`, `webp`"},
        {"{ gif = 1 }", "unknown variant `gif`, expected one of `png`, `jpeg`, `webp`",
         "unknown variant `gif`, expected one of `png`, `jpeg`, `webp`"},
        {"{ webp = 1 }", "expected table, found integer", "expected table, found integer"},
        {"{ webp = 1979-05-27 }", "expected table, found datetime", "expected table, found datetime"},
        {"{ webp = { a = 1 } }", "expected empty table", "expected empty table"},
        {"{ webp = [1] }", "expected empty array", "expected empty array"},
        {"{}", "wanted exactly 1 element, found 0 elements", "wanted exactly 1 element, found 0 elements"},
        {"{ png = {}, webp = {} }", "wanted exactly 1 element, more than 1 element",
         "wanted exactly 1 element, more than 1 element"},
        {"5", "wanted string or table", "invalid type: unit variant, expected string only"},
        {"[]", "wanted string or table", "invalid type: unit variant, expected string only"},
        {"2024-01-02", "wanted string or table", "invalid type: unit variant, expected string only"},
    };
    for (const MsgCase& c : cases) {
        const Value v = lit(c.literal);
        EXPECT_EQ(msg(read_enum(v, D, names)), c.doc) << c.literal;
        EXPECT_EQ(msg(read_enum(v, V, names)), c.val) << c.literal;
    }
    // Lists of one and two names have their own wording; the three names above cover the "one of"
    // form.
    static constexpr std::string_view two[] = {"a", "b"};
    static constexpr std::string_view one[] = {"a"};
    EXPECT_EQ(msg(variant_from_name("c", two)), "unknown variant `c`, expected `a` or `b`");
    EXPECT_EQ(msg(variant_from_name("c", one)), "unknown variant `c`, expected `a`");
}

// A small record to exercise the shared record rules.
struct Rect {
    // The zeros are the defaults that a record keeps for keys or elements that are not given.
    int32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
// The order is part of the rules: in the array form element 0 goes to `x`, element 1 to `y`, and
// so on. The lambdas capture nothing, which lets them convert to the plain function pointer in
// Field.
const Field<Rect> kRectFields[] = {
    {"x", [](const Value& v, Path p, Rect& r) { return assign(r.x, read_i32(v, p)); }},
    {"y", [](const Value& v, Path p, Rect& r) { return assign(r.y, read_i32(v, p)); }},
    {"w", [](const Value& v, Path p, Rect& r) { return assign(r.w, read_i32(v, p)); }},
    {"h", [](const Value& v, Path p, Rect& r) { return assign(r.h, read_i32(v, p)); }},
};
// <Rect> has to be written out: the type cannot be deduced through the span parameter from a plain
// array.
ReadResult<Rect> read_rect(const Value& v, Path p) { return read_record<Rect>(v, p, "struct PxRect", Rect{}, kRectFields); }

TEST(ReadRecord, TableArrayDateTimeAndScalarForms) {
    // Keys are case-sensitive, so `X` is an unknown key, skipped like `width`; it does not
    // overwrite `x`.
    EXPECT_EQ(read_rect(lit("{ x = 10, y = 20, X = 5, width = 3 }"), D).value(), (Rect{10, 20, 0, 0}));
    // Five elements meet four fields. The document path drops the fifth, while the value path on
    // the next line reports the full count, 5.
    EXPECT_EQ(read_rect(lit("[1, 2, 3, 4, 5]"), D).value(), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(msg(read_rect(lit("[1, 2, 3, 4, 5]"), V)), "invalid length 5, expected fewer elements in array");
    // A short array is no error on either path: the fields without an element keep their defaults.
    EXPECT_EQ(read_rect(lit("[7]"), V).value(), (Rect{7, 0, 0, 0}));
    // On the document path a date-time acts as a table without known keys, so the result is all
    // defaults. On the value path it is a string and is refused.
    EXPECT_EQ(read_rect(lit("1979-05-27T07:32:00Z"), D).value(), Rect{});
    EXPECT_EQ(msg(read_rect(lit("1979-05-27T07:32:00Z"), V)), "invalid type: string \"1979-05-27T07:32:00Z\", expected struct PxRect");
    EXPECT_EQ(msg(read_rect(lit("\"r\""), D)), "invalid type: string \"r\", expected struct PxRect");
    EXPECT_EQ(msg(read_rect(lit("1e999"), D)), "floating-point number overflowed");
}

TEST(ReadRecord, FirstFailingKeyInByteOrderWithKeyAndPosition) {
    // Both `y` and `h` are wrong, and `y` is written first. The table is read in ascending key
    // order, so the error must name `h`.
    const std::string text = "v = { y = 1.5, h = \"a\", zz = 1 }\n";
    Parsed p = parse(text);
    auto r = read_rect(p.root.table.at("v"), D);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid type: string \"a\", expected i32");
    EXPECT_EQ(r.error().key_path(), std::vector<std::string>{"h"});
    ASSERT_TRUE(r.error().position().has_value());
    // The span counts bytes from the start of the whole document and includes the opening quote,
    // so the three bytes found there are "a" with its quotes.
    EXPECT_EQ(text.substr(r.error().position()->begin, 3), "\"a\"");
    auto rv = read_rect(p.root.table.at("v"), V);
    ASSERT_FALSE(rv.ok());
    EXPECT_FALSE(rv.error().position().has_value());
}

// The skipped value is searched through a table and an array down to 1e400. Only `extra` gets into
// the key path, because `deep` is passed inside skip_value, which adds no keys.
TEST(ReadRecord, UnknownKeysAreSkippedButOverflowingLiteralsFailOnTheDocumentPath) {
    const Value v = lit("{ x = 1, extra = { deep = [1e400] } }");
    auto d = read_rect(v, D);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "floating-point number overflowed");
    EXPECT_EQ(d.error().key_path(), std::vector<std::string>{"extra"});
    // Skipped strings, tables and dates do no harm, and reading goes on to `x`.
    EXPECT_TRUE(read_rect(lit("{ extra = [\"s\", { t = 1979-05-27 }], x = 2 }"), D).ok());
    EXPECT_EQ(msg(read_rect(lit("{ extra = 99999999999999999999999999999999999999999 }"), D)), "integer number overflowed");
}

TEST(ReadErrorRender, WithAndWithoutPosition) {
    ReadError e("invalid type: integer `5`, expected struct General");
    e.prepend_key("general");
    EXPECT_EQ(e.render(), "invalid type: integer `5`, expected struct General\nin `general`\n");
    // Byte 10 is the `5` in `general = 5`; columns count from 1, hence column 11 in the report.
    // Once position and text are both there, the "in `general`" line is gone.
    e.set_position_if_none(Span{10, 11}).attach_document("general = 5\n");
    EXPECT_EQ(e.render(),
              "TOML parse error at line 1, column 11\n  |\n1 | general = 5\n  |           ^\n"
              "invalid type: integer `5`, expected struct General\n");
}

// Builds the expected instant from UTC fields. Nanoseconds stay apart from the seconds and count
// forward, also for the 1969 row.
UtcInstant at(int y, unsigned mo, unsigned d, int h, int mi, int s, uint32_t ns = 0) {
    return {days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, ns};
}

// A positive offset is subtracted and a negative one added: 12:20:30.5+02:00 is 10:20:30 plus
// 500000000 ns, and 23:30-01:00 falls on the next day. A trailing blank is accepted, while more
// text after it is not, as the next test shows.
TEST(Rfc3339, AcceptedFormsAndUtcConversion) {
    const struct {
        const char* text;
        UtcInstant want;
    } ok[] = {
        {"2024-05-01T12:20:30.5+02:00", at(2024, 5, 1, 10, 20, 30, 500000000)},
        {"2024-05-01 10:20:30Z", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01t10:20:30z", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30UTC", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30utc", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30Z ", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T23:30:00-01:00", at(2024, 5, 2, 0, 30, 0)},
        {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
        {"1969-12-31T23:59:59.123456789Z", at(1969, 12, 31, 23, 59, 59, 123456789)},
    };
    for (const auto& c : ok) {
        auto r = parse_rfc3339(c.text);
        // The error text is taken from the variant only if the check fails, so the std::get does
        // not throw for a row that parsed.
        ASSERT_TRUE(std::holds_alternative<UtcInstant>(r)) << c.text << ": " << std::get<std::string_view>(r);
        EXPECT_EQ(std::get<UtcInstant>(r), c.want) << c.text;
    }
}

// Month 13 is out of range by itself. February 30 has a valid month and day number, and only the
// two together are impossible, so it gets another text. A date without a time, or a time without
// an offset, counts as input that ended too early.
TEST(Rfc3339, RefusedFormsAndTheirTexts) {
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"", "premature end of input"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T10:20:30", "premature end of input"},
        {"2024-05-01T10:20:30Z x", "trailing input"},
        {"2024-05-01T10:20:30+24:00", "input is out of range"},
        {"2024-13-01T10:20:30Z", "input is out of range"},
        {"2024-02-30T10:20:30Z", "no possible date and time matching input"},
        {"2024/05/01T10:20:30Z", "input contains invalid characters"},
        {"2024-05-01X10:20:30Z", "input contains invalid characters"},
    };
    for (const auto& c : bad) {
        auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string_view>(r)) << c.text;
        EXPECT_EQ(std::get<std::string_view>(r), c.error) << c.text;
    }
}

}  // namespace
}  // namespace qm::tomldoc
