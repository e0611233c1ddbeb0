// What of a rectangle is visible under the rectangles above it: visible area, the largest fully
// visible rectangle, the visible piece around a point, and the highlight rectangles of the
// overlay's hover snapping. Pure geometry; no system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/geom/geom.hpp"

namespace qm::occlusion {

struct CoverageGrid {
    std::vector<int32_t> xs;
    std::vector<int32_t> ys;
    std::vector<std::vector<bool>> cells;  // [row][column]: true = visible
};

CoverageGrid build_grid(const PxRect& r, std::span<const PxRect> occluders);
int64_t visible_area(const PxRect& r, std::span<const PxRect> occluders);
std::optional<PxRect> largest_visible_rect(const PxRect& r, std::span<const PxRect> occluders);
std::optional<PxRect> visible_piece_at(const PxRect& r, int32_t px, int32_t py, std::span<const PxRect> occluders);
std::vector<PxRect> highlight_rects(const PxRect& r, int32_t px, int32_t py, std::span<const PxRect> occluders);
std::vector<std::pair<std::size_t, PxRect>> highlight_candidates(std::span<const PxRect> rects, int32_t px, int32_t py,
                                                                 std::span<const PxRect> occluders);

}  // namespace qm::occlusion
