// Loading and saving config.toml: read with retries, the normal read on the document path, the
// key-by-key repair on the value path, the .bad- and .unread- copies beside the file, and the
// process-wide unread flag that carries from a load to the first save.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "core/config/reader.hpp"
#include "core/toml/value.hpp"

namespace qm::config {

// The log target of loading and saving.
inline constexpr std::string_view kConfigLogTarget = "quillmark_core::config";

// The file's bytes, or the last I/O error: "not found" and "invalid data" at once, any other
// failure after up to five reads with 150 ms between them.
Result<std::string> read_with_retry(const std::filesystem::path& path);

// Reads, drops a byte-order mark, reads the document into a Config and normalises it. Errors:
// the I/O error under "reading {}", or the rendered parse or read error under "parsing {}".
Result<Config> read_and_parse(const std::filesystem::path& path);

// One read path over a whole text, without repair or normalisation (a leading byte-order mark
// is dropped): the document path (parse, then Config::deserialize_document) or the value path
// (the plain parse, then Config::deserialize_value). Errors carry the text.
ReadResult<Config> read_text_document(std::string_view text);
ReadResult<Config> read_text_value(std::string_view text);

// Appends the key path of every leaf of `table` (depth first, keys in ascending byte order) to
// `out`; `prefix` is the working list of keys, empty at the first call.
void collect_key_paths(const tomldoc::Value& table, std::vector<std::string>& prefix,
                       std::vector<std::vector<std::string>>& out);

// Config::load and Config::save on an explicit settings path (the members use config_path()).
Config load_from(const std::filesystem::path& settings_path);
Status save_to(const Config& config, const std::filesystem::path& settings_path);

namespace detail {
// Test seams: the wait between reads, and the local-time stamp of backup names.
using SleepFn = void (*)(std::chrono::milliseconds);
SleepFn set_retry_sleep(SleepFn fn);
using StampFn = std::string (*)();
StampFn set_stamp_source(StampFn fn);
bool unread_flag();
void set_unread_flag(bool value);
}  // namespace detail

}  // namespace qm::config
