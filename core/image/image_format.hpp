// ImageFormat: the output format of saved images, stored in the settings and taken by the
// encoder. Header-only so the settings model can use it without linking the codecs.
#pragma once

#include <optional>
#include <string_view>

namespace qm {

enum class ImageFormat { Png = 0, Jpeg = 1, Webp = 2 };

// The lower-case word the settings file stores: "png", "jpeg", "webp".
constexpr std::string_view image_format_name(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpeg";
        case ImageFormat::Webp: return "webp";
    }
    return "png";
}

// The extension given to saved files: "png", "jpg", "webp".
constexpr std::string_view image_format_extension(ImageFormat f) {
    switch (f) {
        case ImageFormat::Png: return "png";
        case ImageFormat::Jpeg: return "jpg";
        case ImageFormat::Webp: return "webp";
    }
    return "png";
}

}  // namespace qm
