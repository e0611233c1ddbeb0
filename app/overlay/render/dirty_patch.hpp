// The rectangle of base-image pixels that can differ between the document the overlay shows
// and the next one, so the render worker re-renders only that.
#pragma once

#include <cstdint>
#include <optional>

#include "core/annotate/doc.hpp"
#include "core/fonts/fonts.hpp"
#include "core/geom/geom.hpp"

namespace qm::overlay::render {

// The drawn extent of a shape grown by its stroke width + 8 (+ 0.3 x the text size for text and
// callouts), rounded outwards.
PxRect padded_bounds(const annotate::Shape& shape, const fonts::Fonts& fonts);

// None: render the whole image (a spotlight changed, the change covers half the image or more,
// or the image is empty). An empty rectangle: nothing visible changed.
std::optional<PxRect> dirty_patch(const annotate::Doc& prev, const annotate::Doc& next, const fonts::Fonts& fonts,
                                  uint32_t width, uint32_t height);

}  // namespace qm::overlay::render
