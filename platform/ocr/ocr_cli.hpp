// The headless text recognition of an image file: what `quillmark ocr --file IMAGE` does.
#pragma once

#include <cstdio>
#include <filesystem>

#include "core/base/result.hpp"

namespace qm::ocr_cli {

// Reads the image, creates the engine and writes the recognised text and one line feed to
// `out`. Errors carry the contexts "read {}" (the path) and "no OCR language installed".
Status print_image_text(const std::filesystem::path& file, std::FILE* out = stdout);

// As print_image_text; on failure logs "headless job failed: {}", writes "quillmark: {}" with
// the error chain to standard error and returns 1; 0 on success.
int run_ocr_file(const std::filesystem::path& file);

}  // namespace qm::ocr_cli
