/*
 * Derives, tests and deletes the document and base image that lie beside a saved image. Paths are
 * computed from the image's name on each call, first from the full file name and then from the
 * stem, and no state is kept. Deletion works on the list that sidecar_files builds, so both follow
 * the same rule about who owns the stem pair.
 */
#include "history/sidecars.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/naming/utf8.hpp"

namespace fs = std::filesystem;

namespace qm::history::sidecars {

namespace {

using Pair = std::pair<fs::path, fs::path>;

fs::path dir_of(const fs::path& image) { return image.parent_path() / ".quillmark" / "edit"; }

// For shot.png the full name gives shot.png.json and shot.png.base.png, while the stem gives
// shot.json and shot.base.png. A path without a name has no pair.
std::optional<Pair> pair_named(const fs::path& image, const fs::path& part) {
    if (part.empty()) return std::nullopt;
    const std::string text = utf8::to_lossy(part.native());
    const fs::path dir = dir_of(image);
    return Pair{dir / (text + ".json"), dir / (text + ".base.png")};
}

std::optional<Pair> current_pair(const fs::path& image) { return pair_named(image, image.filename()); }
std::optional<Pair> stem_pair(const fs::path& image) { return pair_named(image, image.stem()); }

bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec));
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// Another image of the folder claims the stem, so the stem-named pair is not this image's.
bool stem_is_shared(const fs::path& image) {
    const fs::path stem = image.stem(), name = image.filename(), folder = image.parent_path();
    if (stem.empty() || name.empty()) return false;
    for (const char* ext : {"png", "jpg", "jpeg", "webp"}) {
        const std::string candidate = stem.native() + "." + ext;
        // The image itself does not count as a rival: for shot.png, only shot.jpg, shot.jpeg or
        // shot.webp makes the stem shared.
        if (candidate == name.native()) continue;
        if (path_exists(folder / candidate)) return true;
    }
    return false;
}

// An image 3 seconds newer than its document makes it stale; exactly 2 seconds does not. If either
// time cannot be read, the document counts as current.
bool is_stale(const fs::path& image, const fs::path& doc) {
    std::error_code e1, e2;
    const auto ti = fs::last_write_time(image, e1);
    const auto td = fs::last_write_time(doc, e2);
    if (e1 || e2) return false;
    return ti - td > std::chrono::seconds(2);
}

bool usable(const fs::path& image, const Pair& pair) {
    return regular(pair.first) && regular(pair.second) && !is_stale(image, pair.first);
}

}  // namespace

std::vector<fs::path> sidecar_files(const fs::path& image) {
    std::vector<fs::path> out;
    auto add = [&](const std::optional<Pair>& pair) {
        if (!pair) return;
        // Each file is tested by itself, so half a pair is still listed and deleted, although
        // has_sidecar would refuse it.
        if (regular(pair->first)) out.push_back(pair->first);
        if (regular(pair->second)) out.push_back(pair->second);
    };
    add(current_pair(image));
    if (!stem_is_shared(image)) add(stem_pair(image));
    return out;
}

bool has_sidecar(const fs::path& image) {
    // An incomplete or stale current pair does not end the search; the stem pair can still
    // qualify.
    if (auto pair = current_pair(image); pair && usable(image, *pair)) return true;
    if (stem_is_shared(image)) return false;
    auto pair = stem_pair(image);
    return pair && usable(image, *pair);
}

Status delete_sidecar(const fs::path& image) {
    for (const fs::path& p : sidecar_files(image)) {
        std::error_code ec;
        // A file that vanished after it was listed is already in the wanted state and is not an
        // error.
        if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return Error::from_code(ec).context(fmt::format("deleting {}", utf8::display(p)));
    }
    return ok();
}

}  // namespace qm::history::sidecars
