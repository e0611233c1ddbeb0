// Editable sidecars of saved captures.
#include "app/edit_save/edit_save.hpp"

#include "core/annotate/sidecar_files.hpp"
#include "core/base/log.hpp"
#include "core/naming/utf8.hpp"

namespace qm::edit_save {
namespace {
// Picks an image format from a file name and keeps the editable sidecar beside a saved image up to
// date. Each save ends in one of three ways: the annotated document is written, the unframed image
// is written with an empty document, or an old sidecar is deleted. Failures reach only the log
// under this target.
constexpr std::string_view kTarget = "quillmark::edit_save";

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

ImageFormat format_for_path(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Drops the leading dot; a name ending in a bare "." leaves an empty text and so PNG.
    if (!ext.empty()) ext.erase(0, 1);
    if (ascii_iequals(ext, "jpg") || ascii_iequals(ext, "jpeg")) return ImageFormat::Jpeg;
    if (ascii_iequals(ext, "webp")) return ImageFormat::Webp;
    return ImageFormat::Png;
}

void save_sidecar(bool keep_editable, const std::filesystem::path& path, const Rgba& base, const annotate::Doc& doc,
                  const std::optional<Rgba>& unframed) {
    Status saved;
    if (keep_editable && !doc.shapes.empty()) {
        saved = annotate::save_sidecar(path, base, doc);
    } else if (unframed) {
        annotate::Doc empty;
        // The empty document takes its size from the unframed image it is stored with, not from
        // `base`.
        empty.base_width = unframed->width();
        empty.base_height = unframed->height();
        saved = annotate::save_sidecar(path, *unframed, empty);
    } else {
        if (Status removed = annotate::delete_sidecar(path); !removed.ok())
            log::warn(kTarget, "could not remove stale sidecar for {}: {}", utf8::display(path),
                      removed.error().to_string());
        // Nothing was written on this path, so `saved` must not be examined.
        return;
    }
    if (!saved.ok())
        log::warn(kTarget, "could not save editable sidecar for {}: {}", utf8::display(path),
                  saved.error().to_string());
}

}  // namespace qm::edit_save
