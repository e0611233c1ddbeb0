// Trimming: the part of a recording between two times re-encoded into a new MP4 through a
// temporary sibling, frame times kept (shifted to start at 0), audio cut sample-exactly.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/base/result.hpp"

namespace qm::media {

Status trim(const std::filesystem::path& source, const std::filesystem::path& output, std::chrono::nanoseconds start,
            std::chrono::nanoseconds end, const std::function<void(float)>& progress);

// The temporary file of an output: "{stem}.trim.tmp.mp4" (or of a GIF: "{stem}.gif.tmp") beside
// it; `fallback` when the output has no file name.
std::filesystem::path temp_sibling(const std::filesystem::path& output, std::string_view suffix,
                                   std::string_view fallback);

}  // namespace qm::media
