// The parsed TOML tree. One tree serves both ways the settings are read: the normal load reads
// it as a document (every value keeps the byte range of its text, and number literals keep their
// full written value so that each reader can range-check them itself), and the key-by-key repair
// reads it as plain values once `check_plain` has confirmed that every integer fits 64 bits and
// every float is finite where its literal is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::tomldoc {

// Byte offsets into the document text, end exclusive.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

enum class Kind { String, Integer, Float, Boolean, DateTime, Array, Table };

using u128 = unsigned __int128;
using i128 = __int128;

// An integer literal in full precision: a sign and a magnitude of up to 128 bits. `overflow`
// marks a literal whose magnitude does not fit 128 bits at all.
struct Integer {
    bool negative = false;
    u128 magnitude = 0;
    bool overflow = false;

    bool fits_i64() const;
    bool fits_u64() const;
    bool fits_i128() const;
    bool fits_u128() const { return !overflow && !negative; }
    // Valid only where the matching fits_* holds.
    int64_t as_i64() const;
    uint64_t as_u64() const { return uint64_t(magnitude); }
    i128 as_i128() const;
    static Integer from_i64(int64_t v);
};

// A float literal: its 64-bit value and whether the literal overflowed the 64-bit range
// (a finite literal whose value came out infinite; inf and nan literals never overflow).
struct Float {
    double value = 0;
    bool overflow = false;
};

struct Date {
    int year = 0, month = 0, day = 0;
    friend bool operator==(const Date&, const Date&) = default;
};
struct Time {
    int hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

// A TOML date and time of any of the four forms: offset date-time (date, time, offset), local
// date-time (date, time), local date (date) or local time (time). The offset is in minutes east
// of UTC; `z` is set when it was written as Z.
struct DateTime {
    std::optional<Date> date;
    std::optional<Time> time;
    std::optional<int> offset_minutes;
    bool z = false;

    // The TOML text: the date, the letter T, the time (seconds always, a fraction only when not
    // zero), then Z or the signed offset; each part only where the value has it.
    std::string to_string() const;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Value;
using Array = std::vector<Value>;
// Keys in ascending byte order, as every reader visits them.
using Table = std::map<std::string, Value>;

class Value {
public:
    Kind kind = Kind::Table;
    Span span;
    std::string string;
    Integer integer;
    Float floating;
    bool boolean = false;
    DateTime datetime;
    Array array;
    Table table;

    // How a table or array came to be; the parser uses it to refuse redefinitions.
    enum class Origin : uint8_t { Implicit, Header, Dotted, Inline, Value, ArrayOfTables };
    Origin origin = Origin::Value;

    bool is_table() const { return kind == Kind::Table; }
    bool is_array() const { return kind == Kind::Array; }

    static Value make_string(std::string s);
    static Value make_integer(int64_t v);
    static Value make_float(double v);
    static Value make_boolean(bool b);
    static Value make_table();
    static Value make_array();
};

// The lower-case word for a kind as the enum-form errors name it: "string", "integer", "float",
// "boolean", "datetime", "array", "table".
const char* kind_name(Kind k);

// Decimal text of 128-bit integers (fmt cannot print them portably everywhere).
std::string to_decimal(u128 v);
std::string to_decimal(i128 v);

}  // namespace qm::tomldoc
