// The typed readers and the message templates shared by every settings reader.
#include "core/toml/read.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/debug_text.hpp"
#include "core/toml/parser.hpp"

namespace qm::tomldoc {

namespace {

// On the value path a date-time is its TOML text; `scratch` holds that string value.
const Value& seen(const Value& v, Path path, Value& scratch) {
    // Only a date-time on the value path is rebuilt; any other value comes back as the same
    // object, uncopied. The result may refer to `scratch`, so the caller must keep `scratch` alive
    // for as long as it uses the reference.
    if (path == Path::Value && v.kind == Kind::DateTime) {
        scratch = Value::make_string(v.datetime.to_string());
        scratch.span = v.span;
        return scratch;
    }
    return v;
}

// Tries the narrowest type first, so the suffix appears only beyond 64 bits: 18446744073709551615
// prints plain, 18446744073709551616 prints with " as i128". The last line prints the bare
// magnitude, without a sign. On the document path the readers here call literal_overflow before
// they describe a number, so one that fits no 128-bit type is already reported.
std::string describe_integer(const Integer& n) {
    if (n.fits_i64()) return fmt::format("integer `{}`", n.as_i64());
    if (n.fits_u64()) return fmt::format("integer `{}`", n.as_u64());
    if (n.fits_i128()) return fmt::format("integer `{}` as i128", to_decimal(n.as_i128()));
    return fmt::format("integer `{}` as u128", to_decimal(n.magnitude));
}

ReadError invalid_value(const Integer& n, std::string_view expected) {
    return ReadError(fmt::format("invalid value: {}, expected {}", describe_integer(n), expected));
}

// The integer rule of both paths for a target range [lo, hi].
ReadResult<int64_t> read_integer_in(const Value& raw, Path path, i128 lo, i128 hi, std::string_view expected) {
    // Has to run before the kind check: an oversized literal still has kind Integer and would
    // otherwise end as "invalid type".
    if (auto e = literal_overflow(raw, path)) return std::move(*e);
    Value scratch;
    const Value& v = seen(raw, path, scratch);
    if (v.kind != Kind::Integer) return invalid_type(v, path, expected);
    const Integer& n = v.integer;
    if (n.fits_i64() || n.fits_u64()) {
        // Widening to i128 keeps the comparison exact. 18446744073709551615 stays above an i64
        // limit here, while as an int64_t it would turn into -1 and pass.
        const i128 x = n.fits_i64() ? i128(n.as_i64()) : i128(n.as_u64());
        if (x < lo || x > hi) return invalid_value(n, expected);
        // Loses nothing, because each range passed to this helper lies within int64_t.
        return int64_t(x);
    }
    // Beyond 64 bits (document path only): the value cannot be taken for any settings width.
    return invalid_type(v, path, expected);
}

// Picks the nearest float without casting a finite double that lies beyond the float range, a
// conversion for which C++ promises no result. 1e39 becomes infinity and -1e39 becomes -infinity.
float narrow(double d) {
    constexpr double kMax = double(std::numeric_limits<float>::max());
    // Half a unit in the last place above the largest f32: from there on, rounding gives infinity.
    const double kRoundsToInf = std::ldexp(0x1.ffffffp0, 127);
    if (std::isnan(d) || std::isinf(d)) return static_cast<float>(d);
    const double a = std::fabs(d);
    if (a >= kRoundsToInf) return std::copysign(std::numeric_limits<float>::infinity(), float(d < 0 ? -1 : 1));
    // Between the largest float and the half-way point the nearest float is still the largest one,
    // so this band must not become infinity.
    if (a > kMax) return std::copysign(std::numeric_limits<float>::max(), float(d < 0 ? -1 : 1));
    return static_cast<float>(d);
}

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`. The names
// keep the order of the caller's table.
std::string list_names(std::span<const std::string_view> names) {
    if (names.empty()) return "no variants";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace

std::string ReadError::dotted_path() const {
    std::string out;
    for (std::size_t i = 0; i < key_path_.size(); ++i) {
        if (i) out += '.';
        out += key_path_[i];
    }
    return out;
}

// The line-and-column report needs both the position and the document text. If either is absent
// the key path takes over as the locator; it is not printed along with the report.
std::string ReadError::render() const {
    if (position_ && document_) return render_report(*document_, *position_, message_);
    std::string out = message_ + "\n";
    if (!key_path_.empty()) out += "in `" + dotted_path() + "`\n";
    return out;
}

// NaN and the infinities must leave first, since the digit handling below expects a mantissa and
// an exponent. Zero needs no special case: "0e+00" gives digits "0" and point 1, hence "0.0".
std::string describe_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The shortest digits that give `d` back, written out without an exponent.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const std::size_t e = sci.find('e');
    // stoi accepts the sign that to_chars puts in front of the exponent, so "+01" gives 1 and
    // "-07" gives -7.
    const int exp = std::stoi(sci.substr(e + 1));
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // The point stands after digit (exp + 1).
    const int point = exp + 1;
    std::string out;
    if (point <= 0) {
        // The value is below 1, so zeros fill the gap after the point: 1.5e-7 has digits "15" and
        // point -6, giving "0." + six zeros + "15".
        out = "0." + std::string(std::size_t(-point), '0') + digits;
    } else if (std::size_t(point) >= digits.size()) {
        // All digits stand before the point. 64.0 has digits "64" and point 2, so nothing is
        // padded; 1e21 has the one digit "1" and point 22, so 21 zeros follow.
        out = digits + std::string(std::size_t(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    }
    return sign + out;
}

std::string quote_string(std::string_view s) { return debug_quote(s); }

// Calls `seen` itself, so callers may pass either the raw value or one they already converted: a
// date-time turned into a string goes through unchanged. The DateTime case below is therefore
// reached only on the document path.
std::string describe(const Value& raw, Path path) {
    Value scratch;
    const Value& v = seen(raw, path, scratch);
    switch (v.kind) {
        case Kind::Boolean: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
        case Kind::Integer: return describe_integer(v.integer);
        case Kind::Float: return fmt::format("floating point `{}`", describe_float(v.floating.value));
        case Kind::String: return "string " + quote_string(v.string);
        case Kind::Array: return "sequence";
        case Kind::Table:
        case Kind::DateTime: return "map";
    }
    return "value";
}

// Sets no position. On the document path detail::tag_entry adds one when the error passes through
// the table entry that holds the value.
ReadError invalid_type(const Value& v, Path path, std::string_view expected) {
    return ReadError(fmt::format("invalid type: {}, expected {}", describe(v, path), expected));
}

ReadError invalid_length(std::size_t count) {
    return ReadError(fmt::format("invalid length {}, expected fewer elements in array", count));
}

std::optional<ReadError> literal_overflow(const Value& v, Path path) {
    if (path != Path::Document) return std::nullopt;
    if (v.kind == Kind::Integer && !v.integer.fits_i128() && !v.integer.fits_u128()) {
        ReadError e("integer number overflowed");
        // Set here, at the literal itself, so that an enclosing entry cannot later replace it with
        // its wider span.
        e.set_position_if_none(v.span);
        return e;
    }
    if (v.kind == Kind::Float && v.floating.overflow) {
        ReadError e("floating-point number overflowed");
        e.set_position_if_none(v.span);
        return e;
    }
    return std::nullopt;
}

// Needs no `seen`: a date-time is not a boolean on either path, and invalid_type finds the right
// wording for it.
ReadResult<bool> read_bool(const Value& v, Path path) {
    if (auto e = literal_overflow(v, path)) return std::move(*e);
    if (v.kind != Kind::Boolean) return invalid_type(v, path, "a boolean");
    return v.boolean;
}

ReadResult<std::string> read_string(const Value& raw, Path path) {
    if (auto e = literal_overflow(raw, path)) return std::move(*e);
    Value scratch;
    const Value& v = seen(raw, path, scratch);
    if (v.kind != Kind::String) return invalid_type(v, path, "a string");
    return v.string;
}

ReadResult<uint8_t> read_u8(const Value& v, Path path) {
    auto r = read_integer_in(v, path, 0, 255, "u8");
    if (!r.ok()) return std::move(r).error();
    return uint8_t(r.value());
}

ReadResult<uint32_t> read_u32(const Value& v, Path path) {
    auto r = read_integer_in(v, path, 0, std::numeric_limits<uint32_t>::max(), "u32");
    if (!r.ok()) return std::move(r).error();
    return uint32_t(r.value());
}

ReadResult<int32_t> read_i32(const Value& v, Path path) {
    auto r = read_integer_in(v, path, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "i32");
    if (!r.ok()) return std::move(r).error();
    return int32_t(r.value());
}

ReadResult<int64_t> read_i64(const Value& v, Path path) {
    return read_integer_in(v, path, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "i64");
}

ReadResult<float> read_f32(const Value& raw, Path path) {
    if (auto e = literal_overflow(raw, path)) return std::move(*e);
    Value scratch;
    const Value& v = seen(raw, path, scratch);
    if (v.kind == Kind::Float) return narrow(v.floating.value);
    if (v.kind == Kind::Integer) {
        // Converts straight to float so that only one rounding takes place. Integers beyond 64
        // bits match neither line and fall through to "invalid type".
        if (v.integer.fits_i64()) return static_cast<float>(v.integer.as_i64());
        if (v.integer.fits_u64()) return static_cast<float>(v.integer.as_u64());
    }
    return invalid_type(v, path, "f32");
}

ReadResult<std::vector<std::string>> read_string_list(const Value& raw, Path path) {
    if (auto e = literal_overflow(raw, path)) return std::move(*e);
    Value scratch;
    const Value& v = seen(raw, path, scratch);
    if (v.kind != Kind::Array) return invalid_type(v, path, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.array.size());
    for (const Value& e : v.array) {
        // A bad element stops the list, and its message names the element, with "a string" as the
        // expected text. Its index is not recorded.
        auto s = read_string(e, path);
        if (!s.ok()) return std::move(s).error();
        out.push_back(std::move(s).value());
    }
    return out;
}

// Compares exact bytes, so `JPEG` does not match `jpeg`. With duplicate names the first index is
// returned.
ReadResult<std::size_t> variant_from_name(std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return ReadError(fmt::format("unknown variant `{}`, expected {}", name, list_names(names)));
}

// Looks at the real kind and not through `seen`, so a date-time does not count as a string even on
// the value path; it ends at the last return.
ReadResult<std::size_t> read_enum(const Value& v, Path path, std::span<const std::string_view> names) {
    if (v.kind == Kind::String) return variant_from_name(v.string, names);
    if (v.kind == Kind::Table) {
        if (v.table.empty()) return ReadError("wanted exactly 1 element, found 0 elements");
        if (v.table.size() > 1) return ReadError("wanted exactly 1 element, more than 1 element");
        const auto& [key, inner] = *v.table.begin();
        auto idx = variant_from_name(key, names);
        // The name is judged before the value: `{ gif = 1 }` reports the unknown variant and not
        // the integer.
        if (!idx.ok()) return idx;
        switch (inner.kind) {
            case Kind::Table:
                if (!inner.table.empty()) return ReadError("expected empty table");
                return idx;
            case Kind::Array:
                if (!inner.array.empty()) return ReadError("expected empty array");
                return idx;
            default: return ReadError(fmt::format("expected table, found {}", kind_name(inner.kind)));
        }
    }
    if (path == Path::Document) {
        // An oversized number must report its overflow, not the general text below.
        if (auto e = literal_overflow(v, path)) return std::move(*e);
        return ReadError("wanted string or table");
    }
    return ReadError("invalid type: unit variant, expected string only");
}

// Walks depth first and stops at the first failing literal. Keys passed on the way are not added
// to the error; only the record entry where the skipping began is named.
ReadStatus skip_value(const Value& v, Path path) {
    if (path != Path::Document) return Unit{};
    if (auto e = literal_overflow(v, path)) return std::move(*e);
    if (v.kind == Kind::Array) {
        for (const Value& e : v.array) {
            ReadStatus st = skip_value(e, path);
            if (!st.ok()) return st;
        }
    } else if (v.kind == Kind::Table) {
        for (const auto& [k, e] : v.table) {
            ReadStatus st = skip_value(e, path);
            if (!st.ok()) return st;
        }
    }
    return Unit{};
}

namespace detail {

// Must be asked before record_kind_error, which would refuse the date-time as "invalid type: map".
bool record_as_defaults(const Value& v, Path path) { return path == Path::Document && v.kind == Kind::DateTime; }

// No error means that the value is a table or an array, which is what the rest of read_record
// relies on.
std::optional<ReadError> record_kind_error(const Value& v, Path path, std::string_view expected) {
    if (v.kind == Kind::Table || v.kind == Kind::Array) return std::nullopt;
    if (auto e = literal_overflow(v, path)) return e;
    return invalid_type(v, path, expected);
}

// Runs once per enclosing table entry, from the inside out. The innermost span therefore stays,
// while keys gather at the front: `b` first, then `a`, gives `a.b`.
ReadError tag_entry(ReadError e, const std::string& key, const Value& v, Path path) {
    if (path == Path::Document) e.set_position_if_none(v.span);
    e.prepend_key(key);
    return e;
}

}  // namespace detail

}  // namespace qm::tomldoc
