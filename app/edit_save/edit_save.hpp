// Keeping a saved capture editable: the sidecar beside an image saved into the history holds
// the image under the annotations and the annotation document, so the capture can be opened
// again with its shapes still editable. Also the rule that picks a file's image format from its
// name, which every re-save and Save As follows.
#pragma once

#include <filesystem>
#include <optional>

#include "core/annotate/doc.hpp"
#include "core/image/image_format.hpp"
#include "core/image/rgba.hpp"

namespace qm::edit_save {

// The format a file's extension asks for: "jpg" or "jpeg" JPEG, "webp" WebP, anything else (or
// none) PNG; ASCII letter case ignored.
ImageFormat format_for_path(const std::filesystem::path& path);

// Keeps the sidecar of the image at `path` in step with it: with `keep_editable` and at least
// one shape, the sidecar holds `base` and `doc`; else, when there is an unframed image, it holds
// that image with an empty document; else any old sidecar is removed. Failures are logged and
// swallowed.
void save_sidecar(bool keep_editable, const std::filesystem::path& path, const Rgba& base, const annotate::Doc& doc,
                  const std::optional<Rgba>& unframed);

}  // namespace qm::edit_save
