// Pictures inside the sidecar: the "image" value of Cursor and Image shapes is the picture as
// PNG, base64-encoded on one line (standard alphabet, "=" padding). Reading also takes any
// format the image decoder recognises, within a size limit checked from the header before any
// pixel is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/base/result.hpp"

namespace qm::annotate {

class JsonReader;
class JsonWriter;

// Stored pictures are 1 to this many pixels wide and high.
inline constexpr uint32_t kMaxStoredImageSide = 16384;

std::string base64_encode(std::span<const uint8_t> bytes);
// Whitespace anywhere is ignored, padding is optional (at most two "="); any other character
// outside the standard alphabet, or a length of 4k + 1, refuses the text.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// Writes the member "image" with the picture as base64 PNG; fails with the encoder's message
// ("cannot encode an empty image"), or when the picture is beyond the reader's size limit.
Status image_to_json(JsonWriter& w, const CursorImage& image);
// Reads the value of an "image" member into a shared picture.
Result<CursorImage> image_from_json(JsonReader& r);

// The width and height from an image file's header, the format recognised from the content;
// no pixel is decoded.
Result<std::pair<uint32_t, uint32_t>> probe_image_size(std::span<const uint8_t> bytes);

}  // namespace qm::annotate
