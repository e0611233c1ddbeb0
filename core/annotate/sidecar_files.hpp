// Editable sidecars: beside a saved image, in the folder ".quillmark/edit", the base image
// ("NAME.base.png") and the annotation document ("NAME.json") needed to open the image in the
// editor again with its annotations editable. NAME is the image's file name with its extension;
// an older pair named after the file stem is still read and deleted while no other image of the
// folder claims that stem.
//
// The stored base image never holds pixels that a Blur, Pixelate or Redact shape hides: region
// effects are applied before it is written, and shapes a region covers are drawn into it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/base/result.hpp"
#include "core/fonts/fonts.hpp"
#include "core/image/rgba.hpp"

namespace qm::annotate {

// The two files of a sidecar.
struct SidecarPair {
    std::filesystem::path document;  // the JSON document
    std::filesystem::path base;      // the base image (PNG)
    friend bool operator==(const SidecarPair&, const SidecarPair&) = default;
};

std::filesystem::path sidecar_dir(const std::filesystem::path& image);
// The current pair, named after the image's file name byte for byte; none when the path has no
// file name. A name that leaves no room for the pair's endings within the 255 bytes a file name
// may have is shortened: its start and a hash of the whole name.
std::optional<SidecarPair> sidecar_paths(const std::filesystem::path& image);
// The older pair named after the file stem; none when the path has no stem.
std::optional<SidecarPair> stem_sidecar_paths(const std::filesystem::path& image);
// True when another image of the folder (STEM.png, .jpg, .jpeg or .webp) claims the stem.
bool stem_is_shared(const std::filesystem::path& image);
// True when the image was written more than 2 seconds after the document file.
bool sidecar_is_stale(const std::filesystem::path& image, const std::filesystem::path& document);
bool sidecar_usable(const std::filesystem::path& image, const SidecarPair& pair);
bool has_sidecar(const std::filesystem::path& image);
// The sidecar files that exist, current pair first.
std::vector<std::filesystem::path> sidecar_files(const std::filesystem::path& image);
Status delete_sidecar(const std::filesystem::path& image);
// The base image and document of the image's sidecar; none when it has no usable one.
Result<std::optional<std::pair<Rgba, Doc>>> load_sidecar(const std::filesystem::path& image);
// Writes the sidecar of the image: the base image and the document are written whole under
// staged names, then moved in together; a failure leaves the previous pair as it was, and a
// crash or a kill leaves the previous pair or the new one, never a mix (see sidecar_replace.hpp).
// Covered shapes are flattened with the process's sidecar font set.
Status save_sidecar(const std::filesystem::path& image, const Rgba& base, const Doc& doc);
// As save_sidecar, with the font set given by `fonts`, asked only when shapes may need baking
// (null: no fonts).
Status save_sidecar_with(const std::filesystem::path& image, const Rgba& base, const Doc& doc,
                         const std::function<const fonts::Fonts*()>& fonts);

// Settles the sidecars in the image folder's ".quillmark/edit" that a crash or a kill left in the
// middle of a save: each becomes the pair it stands for, old or new, and no staged file stays.
// Failures are logged at Warn; the first is returned.
Status repair_sidecars(const std::filesystem::path& image_folder);

// The process-wide font set of sidecar saves, loaded on first use; null when it cannot be.
const fonts::Fonts* shared_fonts();

}  // namespace qm::annotate
