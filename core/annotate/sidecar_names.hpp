// The words the sidecar stores for shape kinds and arrow heads, shared by its writer and
// reader. Internal to the annotate module.
#pragma once

#include <array>
#include <string_view>

#include "core/annotate/doc.hpp"

namespace qm::annotate {

// The "type" tag of each kind, in the kinds' fixed order.
inline constexpr std::array<std::string_view, ShapeKind::kCount> kKindTags = {
    "arrow", "line",     "rect",   "ellipse",   "pen",       "highlighter",
    "highlight_box", "text", "step", "blur", "pixelate", "redact",
    "magnifier", "callout", "spotlight", "cursor", "image"};

inline constexpr std::array<std::string_view, 3> kHeadNames = {"notched", "triangle", "open"};

}  // namespace qm::annotate
