/*
 * Refuses JPEG, GIF and WebP work with a fixed error, whatever the input; the encoders leave the
 * output vector untouched and add the failed step as context.
 */
#include "core/image/codec_internal.hpp"
namespace qm::image::detail {
Result<Rgba> decode_jpeg(std::span<const uint8_t>) { return Error("JPEG reading is not available yet"); }
Result<Rgba> decode_gif(std::span<const uint8_t>) { return Error("GIF reading is not available yet"); }
Result<Rgba> decode_webp(std::span<const uint8_t>) { return Error("WebP reading is not available yet"); }
Status encode_jpeg(const Rgba&, int, std::vector<uint8_t>&) { return Error("not available yet").context("JPEG encode failed"); }
Status encode_webp(const Rgba&, std::vector<uint8_t>&) { return Error("not available yet").context("WebP encode failed"); }
}
