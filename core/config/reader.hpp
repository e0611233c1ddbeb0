// The settings file reader: the readers that turn a parsed config.toml into Config, on the two
// read paths. The document path (every normal load) reads the parsed document, whose values
// keep their position in the text; the value path (only the key-by-key repair of Config::load)
// reads the plain tree. One engine (core/toml/read.hpp) serves both; the records' own readers
// are the static deserialize_document / deserialize_value members declared in config.hpp.
//
// Readers of value forms that are no record are the free functions below, named after the form
// and the path. Enumerations and PxRect cannot carry members, so their readers are free too.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/toml/read.hpp"
#include "core/toml/read_error.hpp"
#include "core/toml/value.hpp"

namespace qm::config {

using ReadError = tomldoc::ReadError;
template <class T>
using ReadResult = tomldoc::ReadResult<T>;

// ---- scalar value forms ----
ReadResult<bool> deserialize_bool_document(const tomldoc::Value& v);
ReadResult<bool> deserialize_bool_value(const tomldoc::Value& v);
ReadResult<std::string> deserialize_string_document(const tomldoc::Value& v);
ReadResult<std::string> deserialize_string_value(const tomldoc::Value& v);
ReadResult<uint8_t> deserialize_u8_document(const tomldoc::Value& v);
ReadResult<uint8_t> deserialize_u8_value(const tomldoc::Value& v);
ReadResult<uint32_t> deserialize_u32_document(const tomldoc::Value& v);
ReadResult<uint32_t> deserialize_u32_value(const tomldoc::Value& v);
ReadResult<int32_t> deserialize_i32_document(const tomldoc::Value& v);
ReadResult<int32_t> deserialize_i32_value(const tomldoc::Value& v);
ReadResult<int64_t> deserialize_i64_document(const tomldoc::Value& v);
ReadResult<int64_t> deserialize_i64_value(const tomldoc::Value& v);
ReadResult<float> deserialize_f32_document(const tomldoc::Value& v);
ReadResult<float> deserialize_f32_value(const tomldoc::Value& v);
ReadResult<std::vector<std::string>> deserialize_string_list_document(const tomldoc::Value& v);
ReadResult<std::vector<std::string>> deserialize_string_list_value(const tomldoc::Value& v);
// A UTC instant from RFC 3339 text with an offset; the value path also takes a TOML offset
// date-time through its text. Expected text "an RFC 3339 formatted date and time string".
ReadResult<UtcDateTime> deserialize_datetime_document(const tomldoc::Value& v);
ReadResult<UtcDateTime> deserialize_datetime_value(const tomldoc::Value& v);
// RFC 3339 text to UTC, or the parser's failure text.
ReadResult<UtcDateTime> parse_utc_datetime(std::string_view text);

// ---- nested forms without members of their own ----
ReadResult<std::map<std::string, ToolStyle>> deserialize_tool_styles_document(const tomldoc::Value& v);
ReadResult<std::map<std::string, ToolStyle>> deserialize_tool_styles_value(const tomldoc::Value& v);
ReadResult<PxRect> deserialize_px_rect_document(const tomldoc::Value& v);
ReadResult<PxRect> deserialize_px_rect_value(const tomldoc::Value& v);

// ---- enumerations: the name match and the reader of each path ----
ReadResult<ImageFormat> image_format_variant_from_name(std::string_view name);
ReadResult<AfterRegion> after_region_variant_from_name(std::string_view name);
ReadResult<BeautifyBackground> beautify_background_variant_from_name(std::string_view name);
ReadResult<BeautifyAspect> beautify_aspect_variant_from_name(std::string_view name);
ReadResult<ImageFormat> deserialize_image_format_document(const tomldoc::Value& v);
ReadResult<ImageFormat> deserialize_image_format_value(const tomldoc::Value& v);
ReadResult<AfterRegion> deserialize_after_region_document(const tomldoc::Value& v);
ReadResult<AfterRegion> deserialize_after_region_value(const tomldoc::Value& v);
ReadResult<BeautifyBackground> deserialize_beautify_background_document(const tomldoc::Value& v);
ReadResult<BeautifyBackground> deserialize_beautify_background_value(const tomldoc::Value& v);
ReadResult<BeautifyAspect> deserialize_beautify_aspect_document(const tomldoc::Value& v);
ReadResult<BeautifyAspect> deserialize_beautify_aspect_value(const tomldoc::Value& v);

// ---- the records, each serving both paths (the static members forward to these) ----
ReadResult<Config> read_config(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<General> read_general(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Hotkeys> read_hotkeys(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Capture> read_capture(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Editor> read_editor(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Beautify> read_beautify(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<ToolStyle> read_tool_style(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Recording> read_recording(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<HistoryCfg> read_history(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Privacy> read_privacy(const tomldoc::Value& v, tomldoc::Path path);
ReadResult<Pins> read_pins(const tomldoc::Value& v, tomldoc::Path path);

}  // namespace qm::config
