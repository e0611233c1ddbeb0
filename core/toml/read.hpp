// Typed reading of the TOML tree, the engine under every settings reader. Each reader serves both
// read paths, told apart by `Path`:
//
// - Path::Document, the normal load: number literals are range-checked in full precision, a
//   literal that has no value at all fails with "integer number overflowed" or "floating-point
//   number overflowed" wherever it stands (under an unknown key too), a date-time is seen as a
//   table ("map") whose one private entry matches no field, errors carry the byte range of the
//   failing value, and surplus elements of a record's array form are dropped.
// - Path::Value, the key-by-key repair over the plain tree (check_plain has passed, so every
//   integer fits 64 bits): a date-time is seen as its TOML text, a string, errors carry no
//   position, and a record's array form with surplus elements fails with "invalid length".
//
// Messages follow fixed templates: "invalid type: {found}, expected {what}", "invalid value:
// {found}, expected {what}", "invalid length {n}, expected fewer elements in array", "unknown
// variant `{name}`, expected {list}", and the enum-form texts of read_enum.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/toml/read_error.hpp"
#include "core/toml/value.hpp"

namespace qm::tomldoc {

enum class Path { Document, Value };

// How a value is named inside "invalid type" and "invalid value": "boolean `true`", "integer
// `5`" (with " as i128" / " as u128" beyond 64 bits), "floating point `64.0`", "string \"x\"",
// "sequence", "map" (a table, and a date-time on the document path; on the value path a
// date-time is a string of its text).
std::string describe(const Value& v, Path path);
// A float as the messages print it: plain decimal with at least one digit after the point, inf,
// -inf or NaN.
std::string describe_float(double d);
// A text as the messages quote it: in double quotes, with quotes, backslashes and control
// characters escaped by a backslash.
std::string quote_string(std::string_view s);

ReadError invalid_type(const Value& v, Path path, std::string_view expected);
ReadError invalid_length(std::size_t count);

// Document path: the overflow error of a number literal that has no value, if `v` is one.
std::optional<ReadError> literal_overflow(const Value& v, Path path);

ReadResult<bool> read_bool(const Value& v, Path path);
// The string as written (escapes resolved); on the value path also a date-time as its text.
ReadResult<std::string> read_string(const Value& v, Path path);
ReadResult<uint8_t> read_u8(const Value& v, Path path);
ReadResult<uint32_t> read_u32(const Value& v, Path path);
ReadResult<int32_t> read_i32(const Value& v, Path path);
ReadResult<int64_t> read_i64(const Value& v, Path path);
// A float narrowed to the nearest f32 (sign kept, NaN included; beyond the f32 range an
// infinity), or an integer converted to the nearest f32.
ReadResult<float> read_f32(const Value& v, Path path);
// An array of texts, each element read by read_string; expected text "a sequence".
ReadResult<std::vector<std::string>> read_string_list(const Value& v, Path path);

// The name match of an enumeration: the index of `name` in `names`, or the "unknown variant"
// error listing the names.
ReadResult<std::size_t> variant_from_name(std::string_view name, std::span<const std::string_view> names);
// An enumerated value: a string naming a variant, or a table of one entry whose key names it and
// whose value is an empty table or an empty array.
ReadResult<std::size_t> read_enum(const Value& v, Path path, std::span<const std::string_view> names);

// The value of a key that matches no field: never fails on the value path; on the document path
// walks the value and fails only on a number literal that has no value.
ReadStatus skip_value(const Value& v, Path path);

// ---- records ----

template <class R>
struct Field {
    std::string_view name;
    ReadStatus (*read)(const Value& v, Path path, R& out);
};

template <class T, class U>
ReadStatus assign(T& out, ReadResult<U>&& r) {
    if (!r.ok()) return std::move(r).error();
    out = std::move(r).value();
    return Unit{};
}

// Reads one record by the shared rules: a table entry by entry in ascending key order (known keys
// by their field's reader, others skipped, missing ones keep `defaults`), an array by position,
// a date-time as an empty table on the document path, anything else "invalid type" with
// `expected` ("struct Capture").
template <class R>
ReadResult<R> read_record(const Value& v, Path path, std::string_view expected, R defaults,
                          std::span<const Field<R>> fields);

namespace detail {
// The record steps that do not depend on the record type. Each returns an error to stop with.
std::optional<ReadError> record_kind_error(const Value& v, Path path, std::string_view expected);
ReadError tag_entry(ReadError e, const std::string& key, const Value& v, Path path);
bool record_as_defaults(const Value& v, Path path);
}  // namespace detail

template <class R>
ReadResult<R> read_record(const Value& v, Path path, std::string_view expected, R defaults,
                          std::span<const Field<R>> fields) {
    if (detail::record_as_defaults(v, path)) return defaults;
    if (auto e = detail::record_kind_error(v, path, expected)) return std::move(*e);
    R out = std::move(defaults);
    if (v.kind == Kind::Table) {
        for (const auto& [key, entry] : v.table) {
            const Field<R>* field = nullptr;
            for (const Field<R>& f : fields)
                if (f.name == key) field = &f;
            ReadStatus st = field ? field->read(entry, path, out) : skip_value(entry, path);
            if (!st.ok()) return detail::tag_entry(std::move(st).error(), key, entry, path);
        }
        return out;
    }
    // The array form: element N is key N.
    const std::size_t n = std::min(v.array.size(), fields.size());
    for (std::size_t i = 0; i < n; ++i) {
        ReadStatus st = fields[i].read(v.array[i], path, out);
        if (!st.ok()) return std::move(st).error();
    }
    if (path == Path::Value && v.array.size() > fields.size()) return invalid_length(v.array.size());
    return out;
}

}  // namespace qm::tomldoc
