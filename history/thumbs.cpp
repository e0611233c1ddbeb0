// Thumbnails: one small PNG per item in ".quillmark/thumbs", made on demand from the item's
// file and remade when the file is newer or the thumbnail too small for the size asked for.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/image/codec.hpp"
#include "core/image/rows.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history {

namespace {

constexpr uint32_t kMaxEdge = 4096;

bool known_signature(const std::vector<uint8_t>& b) {
    auto starts = [&](std::string_view s, std::size_t at = 0) {
        return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
    };
    return starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && starts("WEBP", 8));
}

// Reads the item's file; its content must be one of the image formats the decoders know.
Result<std::vector<uint8_t>> read_image_file(const fs::path& path) {
    const auto fail = [&](Error e) { return std::move(e).context(fmt::format("open {}", utf8_display(path))); };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Error::from_errno(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(Error::from_errno(errno));
    if (!known_signature(bytes)) return fail(Error("the image format could not be recognised"));
    return bytes;
}

}  // namespace

Status HistoryStore::write_thumbnail(int64_t id, const Rgba& image) const {
    return write_thumbnail_raw(id, image.width(), image.height(), image.data());
}

Status HistoryStore::write_thumbnail_raw(int64_t id, uint32_t width, uint32_t height,
                                         std::span<const uint8_t> data) const {
    uint64_t need;
    if (__builtin_mul_overflow(uint64_t(width) * uint64_t(height), uint64_t(4), &need) || data.size() < need)
        return Error("thumbnail buffer does not match its dimensions");

    const fs::path path = thumb_path(id);
    std::error_code ec;
    set_aside_unless_folder(path.parent_path());
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error::from_code(ec);

    // The picture goes to "<id>.png.tmp" beside the thumbnail, then is renamed over it. A leftover
    // of an earlier failed write is removed first rather than opened, so a link put in its place
    // is never followed.
    fs::path tmp = path;
    tmp += ".tmp";
    const auto write_fail = [&](Error e) { return std::move(e).context(fmt::format("write {}", utf8_display(tmp))); };
    if (width == 0 || height == 0) return write_fail(Error("PNG cannot hold an image without pixels"));
    const Rgba image = Rgba::from_raw(width, height, std::vector<uint8_t>(data.begin(), data.begin() + std::ptrdiff_t(need)));
    auto png = image::encode_png(image, image::PngSamples::Rgba);
    if (!png) return write_fail(std::move(png).error());
    fs::remove(tmp, ec);
    errno = 0;
    std::FILE* f = std::fopen(tmp.c_str(), "wbx");
    if (!f) return write_fail(Error::from_errno(errno ? errno : EIO));
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
    const bool written = !ec && std::fwrite(png->data(), 1, png->size(), f) == png->size();
    const int err = errno;
    if (std::fclose(f) != 0 || !written) return write_fail(ec ? Error::from_code(ec) : Error::from_errno(err ? err : EIO));
    fs::rename(tmp, path, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("replace {}", utf8_display(path)));
    return ok();
}

Result<std::optional<fs::path>> HistoryStore::ensure_thumbnail(int64_t id, uint32_t largest_edge) const {
    const auto item = QM_TRY(get(id));
    if (!item) return std::optional<fs::path>();
    const fs::path thumb = thumb_path(id);
    const bool exists = metadata_readable(thumb);
    std::pair<uint32_t, uint32_t> tsize{0, 0};
    if (exists) tsize = store::image_dimensions(thumb);

    if (item->kind == ItemKind::Video) return exists ? std::optional<fs::path>(thumb) : std::nullopt;

    const uint32_t edge = std::clamp<uint32_t>(largest_edge, 1, kMaxEdge);
    std::error_code ec;
    const auto source_time = fs::last_write_time(item->path, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("stat {}", utf8_display(item->path)));

    if (exists) {
        const auto thumb_time = fs::last_write_time(thumb, ec);
        const bool fresh = !ec && thumb_time >= source_time;
        const auto [sw, sh] = store::image_dimensions(item->path);
        if (fresh && std::max(tsize.first, tsize.second) >= std::min(std::max(sw, sh), edge)) return std::optional(thumb);
    }

    std::vector<uint8_t> bytes = QM_TRY(read_image_file(item->path));
    // The decoder refuses images whose header asks for more pixels than its cap, and the picture
    // is scaled down as its rows are decoded: a thumbnail of the largest picture the decoder reads
    // holds a few of its rows, not the gigabyte of all of them.
    auto scaled = image::decode_fit(std::move(bytes), edge, edge);
    if (!scaled) return std::move(scaled).error().context(fmt::format("decode {}", utf8_display(item->path)));
    QM_TRY(write_thumbnail(id, *scaled));
    return std::optional(thumb);
}

}  // namespace qm::history
