// The payload sets of an image, a file and a text, prepared before the clipboard is touched.
#include "platform/clipboard/clipboard.hpp"

#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "platform/clipboard/payloads.hpp"

namespace qm::clipboard {
namespace {

// Turns an image, a file or a text into an ordered payload list and hands file and text lists to
// put_formats. A list is complete before put_formats sees it, so a failed build leaves the current
// clipboard contents alone. A payload may carry a make function in place of bytes; it searches the
// list passed to it, so its source must stay in that list.
constexpr const char* kLog = "quillmark_platform::clipboard";

ClipFormat text_format(std::string target, std::string_view text) {
    return {std::move(target), std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace

Result<std::vector<ClipFormat>> image_formats(const Rgba& image, std::optional<std::span<const uint8_t>> png) {
    if (image.empty()) return Error("cannot copy an empty image");
    std::vector<ClipFormat> out;
    // The given bytes go out unchecked against the image, and the later BMP is decoded from them,
    // not from the pixels.
    if (png) {
        out.push_back({"image/png", std::vector<uint8_t>(png->begin(), png->end())});
    } else if (auto encoded = image::encode(image, ImageFormat::Png, 90)) {
        out.push_back({"image/png", std::move(*encoded)});
    } else {
        log::warn(kLog, "PNG clipboard format skipped: {}", encoded.error().to_string());
    }
    // Empty only when encoding failed: with no PNG to decode later, the BMP must be built now.
    if (out.empty()) {
        out.push_back({"image/bmp", bmp_file(dib_payload(image))});
        return out;
    }
    // Captures nothing, so the queued set does not depend on the caller's image outliving this
    // call.
    out.push_back({"image/bmp", {}, [](const std::vector<ClipFormat>& set) {
                       for (const auto& f : set)
                           if (f.target == "image/png")
                               if (auto img = image::decode(f.bytes)) return bmp_file(dib_payload(*img));
                       return std::vector<uint8_t>();
                   }});
    return out;
}

std::vector<uint8_t> payload_of(const ClipFormat& format, const std::vector<ClipFormat>& set) {
    return format.make ? format.make(set) : format.bytes;
}

std::vector<ClipFormat> with_exclusion_markers(std::vector<ClipFormat> formats) {
    if (!ALLOW_HISTORY.load(std::memory_order_relaxed))
        formats.push_back(text_format(std::string(kHistoryHintTarget), kHistoryHintValue));
    return formats;
}

Result<std::vector<ClipFormat>> file_format_list(const std::filesystem::path& path, const Rgba* image) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // A failed lookup keeps the path as given instead of failing the copy.
    if (ec) abs = path;
    std::vector<ClipFormat> out;
    out.push_back(text_format("text/uri-list", uri_list(abs)));
    out.push_back(text_format("x-special/gnome-copied-files", gnome_copied_files(abs)));
    if (image) {
        // An empty image fails the whole list, file targets included.
        auto img = QM_TRY(image_formats(*image, std::nullopt));
        for (auto& f : img) out.push_back(std::move(f));
    }
    return out;
}

std::vector<ClipFormat> text_format_list(std::string_view text) {
    return {text_format("UTF8_STRING", text), text_format("text/plain;charset=utf-8", text)};
}

Status file_formats(const std::filesystem::path& path, const Rgba* image) {
    auto list = QM_TRY(file_format_list(path, image));
    return put_formats(std::move(list));
}

// Empty text still offers both targets, each with zero bytes.
Status copy_text(std::string_view text) { return put_formats(text_format_list(text)); }

}  // namespace qm::clipboard
