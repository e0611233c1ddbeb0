// What the store needs of an image's editable sidecar (the document and base image kept in
// ".quillmark/edit" beside a saved image): whether a usable one exists, which of its files
// exist, and their deletion. The rules follow the annotation module's sidecar files exactly.
#pragma once

#include <filesystem>
#include <vector>

#include "core/base/result.hpp"

namespace qm::history::sidecars {

// The existing sidecar files of the image (current names first, then the older stem-named
// pair when no other image claims the stem).
std::vector<std::filesystem::path> sidecar_files(const std::filesystem::path& image);
// Both files of a pair exist as regular files and the document is not older than the image.
bool has_sidecar(const std::filesystem::path& image);
// Deletes every file of sidecar_files; the first failure other than a missing file stops and
// is returned with the context "deleting {}".
Status delete_sidecar(const std::filesystem::path& image);

}  // namespace qm::history::sidecars
