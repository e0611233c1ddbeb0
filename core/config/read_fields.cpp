// The readers of the settings' value forms that are no record: scalars, lists of text, the UTC
// date-time, the four enumerations, the pixel rectangle and the tool-style map, on both paths.
#include <fmt/core.h>

#include <chrono>

#include "core/config/reader.hpp"
#include "core/toml/rfc3339.hpp"

namespace qm::config {

using tomldoc::Path;
using tomldoc::Value;

namespace {
// Short names for the two ways a value reaches the readers. The public functions below come in
// pairs that differ only in which of these they pass on.
constexpr Path kDoc = Path::Document;
constexpr Path kVal = Path::Value;

// The position of a name is the number of its enumerator, since as_enum casts the index: "jpeg" is
// found at 1 and becomes ImageFormat(1). Reordering these arrays without the enums would silently
// read one setting as another.
constexpr std::string_view kImageFormatNames[] = {"png", "jpeg", "webp"};
constexpr std::string_view kAfterRegionNames[] = {"annotate", "window", "instant"};
constexpr std::string_view kBackgroundNames[] = {"solid", "gradient", "blurred"};
constexpr std::string_view kAspectNames[] = {"free", "wide", "square", "portrait"};

// Turns a looked-up name index into an enumerator and passes an error on unchanged. The cast
// checks no range, so the index must come from the name array that belongs to E.
template <class E>
ReadResult<E> as_enum(ReadResult<std::size_t>&& r) {
    if (!r.ok()) return std::move(r).error();
    return static_cast<E>(r.value());
}

constexpr std::string_view kDateTimeExpected = "an RFC 3339 formatted date and time string";

// Accepts RFC 3339 text on both paths, and a native TOML date-time on the value path only. The
// overflow check comes first, so its error wins over the general type error at the end.
ReadResult<UtcDateTime> read_datetime(const Value& v, Path path) {
    if (auto e = tomldoc::literal_overflow(v, path)) return std::move(*e);
    if (v.kind == tomldoc::Kind::String) return parse_utc_datetime(v.string);
    // The value path takes a TOML date-time through its text, so only an offset date-time reads.
    if (path == kVal && v.kind == tomldoc::Kind::DateTime) return parse_utc_datetime(v.datetime.to_string());
    // A native date-time on the document path ends here too, and is refused as the wrong type.
    return tomldoc::invalid_type(v, path, kDateTimeExpected);
}

// One table serves both paths, because the path is handed to each entry when it is called.
const tomldoc::Field<PxRect> kPxRectFields[] = {
    {"x", [](const Value& v, Path p, PxRect& r) { return tomldoc::assign(r.x, tomldoc::read_i32(v, p)); }},
    {"y", [](const Value& v, Path p, PxRect& r) { return tomldoc::assign(r.y, tomldoc::read_i32(v, p)); }},
    {"w", [](const Value& v, Path p, PxRect& r) { return tomldoc::assign(r.w, tomldoc::read_i32(v, p)); }},
    {"h", [](const Value& v, Path p, PxRect& r) { return tomldoc::assign(r.h, tomldoc::read_i32(v, p)); }},
};

// Reads a table of named styles, all or nothing: the first bad entry ends the reading with its
// error and the styles gathered so far are dropped.
ReadResult<std::map<std::string, ToolStyle>> read_tool_styles(const Value& v, Path path) {
    if (path == kDoc && v.kind == tomldoc::Kind::DateTime) {
        // The document hands a date-time over as a table of one entry holding its text; that
        // entry is read as a style and fails as a string does, without adding a key.
        Value text = Value::make_string(v.datetime.to_string());
        // Carries the position over, so that an error about this text can point at the date-time
        // it was made from.
        text.span = v.span;
        auto style = read_tool_style(text, path);
        // This branch has to end in an error whatever the style reader says, so a style that did
        // read is turned into one as well.
        ReadError e = style.ok() ? ReadError("invalid type: map, expected a map") : std::move(style).error();
        // Fills in the position only if the style reader gave none; a more exact one is kept.
        e.set_position_if_none(v.span);
        return e;
    }
    // On the value path a date-time also lands here and gets the plain type error.
    if (v.kind != tomldoc::Kind::Table) {
        if (auto e = tomldoc::literal_overflow(v, path)) return std::move(*e);
        return tomldoc::invalid_type(v, path, "a map");
    }
    std::map<std::string, ToolStyle> out;
    for (const auto& [name, entry] : v.table) {
        auto style = read_tool_style(entry, path);
        // The entry's name and value go along with the error, which otherwise would not tell which
        // style failed.
        if (!style.ok()) return tomldoc::detail::tag_entry(std::move(style).error(), name, entry, path);
        out.emplace(name, std::move(style).value());
    }
    // An empty table gives an empty map, not an error. The result is sorted by name, so the order
    // in the file is not kept.
    return out;
}

}  // namespace

// Parses the text, then checks the instant after its offset has been applied. Text whose written
// year has four digits can therefore still be refused.
ReadResult<UtcDateTime> parse_utc_datetime(std::string_view text) {
    auto r = tomldoc::parse_rfc3339(text);
    if (auto* err = std::get_if<std::string_view>(&r)) return ReadError(std::string(*err));
    const tomldoc::UtcInstant t = std::get<tomldoc::UtcInstant>(r);
    // Only instants of the years 0000 to 9999 can be written back as four-digit years, so an
    // offset that carries the time past either end is out of range.
    static const int64_t kFirst = tomldoc::days_from_civil(0, 1, 1) * 86400;
    // The end is exclusive, the first second of year 10000. For example 9999-12-31T23:30:00-01:00
    // is 00:30 UTC on the next day, 1800 seconds past it, and is refused.
    static const int64_t kEnd = tomldoc::days_from_civil(10000, 1, 1) * 86400;
    // Whole seconds are enough for the comparison: a fraction within the last second of 9999 stays
    // below the end.
    if (t.unix_seconds < kFirst || t.unix_seconds >= kEnd) return ReadError("input is out of range");
    return UtcDateTime::from_unix(t.unix_seconds, t.nanosecond);
}

// These wrappers fix the path, so that each form has a plain function taking just the value. They
// add no checks of their own.
ReadResult<bool> deserialize_bool_document(const Value& v) { return tomldoc::read_bool(v, kDoc); }
ReadResult<bool> deserialize_bool_value(const Value& v) { return tomldoc::read_bool(v, kVal); }
ReadResult<std::string> deserialize_string_document(const Value& v) { return tomldoc::read_string(v, kDoc); }
ReadResult<std::string> deserialize_string_value(const Value& v) { return tomldoc::read_string(v, kVal); }
ReadResult<uint8_t> deserialize_u8_document(const Value& v) { return tomldoc::read_u8(v, kDoc); }
ReadResult<uint8_t> deserialize_u8_value(const Value& v) { return tomldoc::read_u8(v, kVal); }
ReadResult<uint32_t> deserialize_u32_document(const Value& v) { return tomldoc::read_u32(v, kDoc); }
ReadResult<uint32_t> deserialize_u32_value(const Value& v) { return tomldoc::read_u32(v, kVal); }
ReadResult<int32_t> deserialize_i32_document(const Value& v) { return tomldoc::read_i32(v, kDoc); }
ReadResult<int32_t> deserialize_i32_value(const Value& v) { return tomldoc::read_i32(v, kVal); }
ReadResult<int64_t> deserialize_i64_document(const Value& v) { return tomldoc::read_i64(v, kDoc); }
ReadResult<int64_t> deserialize_i64_value(const Value& v) { return tomldoc::read_i64(v, kVal); }
ReadResult<float> deserialize_f32_document(const Value& v) { return tomldoc::read_f32(v, kDoc); }
ReadResult<float> deserialize_f32_value(const Value& v) { return tomldoc::read_f32(v, kVal); }
ReadResult<std::vector<std::string>> deserialize_string_list_document(const Value& v) { return tomldoc::read_string_list(v, kDoc); }
ReadResult<std::vector<std::string>> deserialize_string_list_value(const Value& v) { return tomldoc::read_string_list(v, kVal); }
// This pair can give different results for the same value: a native offset date-time is a type
// error here but reads through the value function below.
ReadResult<UtcDateTime> deserialize_datetime_document(const Value& v) { return read_datetime(v, kDoc); }
ReadResult<UtcDateTime> deserialize_datetime_value(const Value& v) { return read_datetime(v, kVal); }

ReadResult<std::map<std::string, ToolStyle>> deserialize_tool_styles_document(const Value& v) { return read_tool_styles(v, kDoc); }
ReadResult<std::map<std::string, ToolStyle>> deserialize_tool_styles_value(const Value& v) { return read_tool_styles(v, kVal); }
// Starts from a fresh PxRect{} and fills it through the shared field table, as does the value
// version.
ReadResult<PxRect> deserialize_px_rect_document(const Value& v) {
    return tomldoc::read_record<PxRect>(v, kDoc, "struct PxRect", PxRect{}, kPxRectFields);
}
ReadResult<PxRect> deserialize_px_rect_value(const Value& v) {
    return tomldoc::read_record<PxRect>(v, kVal, "struct PxRect", PxRect{}, kPxRectFields);
}

// These four look up a bare name, without a Value around it, in the same arrays as the readers
// below, so both routes agree: "instant" is at 2 and gives AfterRegion(2).
ReadResult<ImageFormat> image_format_variant_from_name(std::string_view n) { return as_enum<ImageFormat>(tomldoc::variant_from_name(n, kImageFormatNames)); }
ReadResult<AfterRegion> after_region_variant_from_name(std::string_view n) { return as_enum<AfterRegion>(tomldoc::variant_from_name(n, kAfterRegionNames)); }
ReadResult<BeautifyBackground> beautify_background_variant_from_name(std::string_view n) { return as_enum<BeautifyBackground>(tomldoc::variant_from_name(n, kBackgroundNames)); }
ReadResult<BeautifyAspect> beautify_aspect_variant_from_name(std::string_view n) { return as_enum<BeautifyAspect>(tomldoc::variant_from_name(n, kAspectNames)); }

// The enum type and the name array must be paired by hand in each line. The compiler would accept
// a mismatch, since the lookup returns a mere index: kAspectNames has four names, so with a
// three-value enum index 3 would match no enumerator.
ReadResult<ImageFormat> deserialize_image_format_document(const Value& v) { return as_enum<ImageFormat>(tomldoc::read_enum(v, kDoc, kImageFormatNames)); }
ReadResult<ImageFormat> deserialize_image_format_value(const Value& v) { return as_enum<ImageFormat>(tomldoc::read_enum(v, kVal, kImageFormatNames)); }
ReadResult<AfterRegion> deserialize_after_region_document(const Value& v) { return as_enum<AfterRegion>(tomldoc::read_enum(v, kDoc, kAfterRegionNames)); }
ReadResult<AfterRegion> deserialize_after_region_value(const Value& v) { return as_enum<AfterRegion>(tomldoc::read_enum(v, kVal, kAfterRegionNames)); }
ReadResult<BeautifyBackground> deserialize_beautify_background_document(const Value& v) { return as_enum<BeautifyBackground>(tomldoc::read_enum(v, kDoc, kBackgroundNames)); }
ReadResult<BeautifyBackground> deserialize_beautify_background_value(const Value& v) { return as_enum<BeautifyBackground>(tomldoc::read_enum(v, kVal, kBackgroundNames)); }
ReadResult<BeautifyAspect> deserialize_beautify_aspect_document(const Value& v) { return as_enum<BeautifyAspect>(tomldoc::read_enum(v, kDoc, kAspectNames)); }
ReadResult<BeautifyAspect> deserialize_beautify_aspect_value(const Value& v) { return as_enum<BeautifyAspect>(tomldoc::read_enum(v, kVal, kAspectNames)); }

}  // namespace qm::config
