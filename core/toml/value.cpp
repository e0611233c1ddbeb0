// Small helpers of the TOML tree: integer classification, date-time text, constructors.
#include "core/toml/value.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <limits>

namespace qm::tomldoc {

namespace {
constexpr u128 kI64Max = u128(std::numeric_limits<int64_t>::max());
constexpr u128 kU64Max = u128(std::numeric_limits<uint64_t>::max());
// All 128 bits set, shifted right once, leaves 2^127 - 1.
constexpr u128 kI128Max = (~u128(0)) >> 1;
}  // namespace

bool Integer::fits_i64() const {
    if (overflow) return false;
    // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
    return negative ? magnitude <= kI64Max + 1 : magnitude <= kI64Max;
}

// The sign alone refuses a value, so a negative zero does not fit either.
bool Integer::fits_u64() const { return !overflow && !negative && magnitude <= kU64Max; }

bool Integer::fits_i128() const {
    if (overflow) return false;
    return negative ? magnitude <= kI128Max + 1 : magnitude <= kI128Max;
}

int64_t Integer::as_i64() const {
    // Negating in unsigned arithmetic keeps the most negative value exact.
    const uint64_t m = uint64_t(magnitude);
    return negative ? int64_t(~m + 1) : int64_t(m);
}

i128 Integer::as_i128() const {
    // Complement and add one negates in unsigned arithmetic, so a magnitude of 2^127 becomes the
    // lowest value without signed overflow.
    return negative ? i128(~magnitude + 1) : i128(magnitude);
}

Integer Integer::from_i64(int64_t v) {
    Integer n;
    n.negative = v < 0;
    // Negating after the conversion to unsigned handles the lowest value too, giving magnitude
    // 2^63, where `-v` would overflow.
    n.magnitude = v < 0 ? u128(~uint64_t(v) + 1) : u128(uint64_t(v));
    return n;
}

std::string to_decimal(u128 v) {
    // The loop below writes nothing for zero, so it needs its own answer.
    if (v == 0) return "0";
    std::string s;
    while (v != 0) {
        // Digits come out lowest first, so each goes in front of those before it.
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    }
    return s;
}

std::string to_decimal(i128 v) {
    if (v >= 0) return to_decimal(u128(v));
    return "-" + to_decimal(~u128(v) + 1);
}

std::string DateTime::to_string() const {
    std::string out;
    if (date) out += fmt::format("{:04}-{:02}-{:02}", date->year, date->month, date->day);
    if (date && time) out += 'T';
    if (time) {
        out += fmt::format("{:02}:{:02}:{:02}", time->hour, time->minute, time->second);
        if (time->nanosecond != 0) {
            // Padding to nine digits keeps leading zeros: 50000000 becomes "050000000" and then
            // "05". The nonzero test above guarantees a digit that stops the trimming.
            std::string frac = fmt::format("{:09}", time->nanosecond);
            while (frac.back() == '0') frac.pop_back();
            out += '.' + frac;
        }
    }
    if (offset_minutes) {
        if (z) {
            out += 'Z';
        } else {
            // The sign is printed on its own, so the split works on the absolute value: -90 gives
            // "-01:30". Division of the negative number would put a sign on both parts.
            const int m = std::abs(*offset_minutes);
            out += fmt::format("{}{:02}:{:02}", *offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        }
    }
    return out;
}

// Like the other constructors here, this fills only the kind and its matching field. The span
// stays empty at 0 and the origin stays `Origin::Value`.
Value Value::make_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
}

Value Value::make_integer(int64_t i) {
    Value v;
    v.kind = Kind::Integer;
    v.integer = Integer::from_i64(i);
    return v;
}

Value Value::make_float(double d) {
    Value v;
    v.kind = Kind::Float;
    // The overflow flag stays false even for an infinite `d`, since it describes a literal and
    // there is none here.
    v.floating.value = d;
    return v;
}

Value Value::make_boolean(bool b) {
    Value v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}

Value Value::make_table() {
    Value v;
    v.kind = Kind::Table;
    return v;
}

Value Value::make_array() {
    Value v;
    v.kind = Kind::Array;
    return v;
}

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::String: return "string";
        case Kind::Integer: return "integer";
        case Kind::Float: return "float";
        case Kind::Boolean: return "boolean";
        case Kind::DateTime: return "datetime";
        case Kind::Array: return "array";
        case Kind::Table: return "table";
    }
    // Reached only by a value outside the listed kinds; the switch has no default, so compilers
    // can warn when a new kind lacks a word.
    return "value";
}

}  // namespace qm::tomldoc
