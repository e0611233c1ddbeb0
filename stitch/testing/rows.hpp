// Small frames described row by row, for the stitcher's unit tests: a frame is a list of row
// kinds (unique noise, a plain colour, a placeholder bar) turned into pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image/rgba.hpp"
#include "stitch/stitch.hpp"

namespace qm::stitch::testing {

struct RowSpec {
    enum class Kind : uint8_t { Noise, Solid, Placeholder } kind = Kind::Noise;
    uint64_t seed = 0;  // Noise: the row's identity; equal seeds give equal rows
    Rgb color{255, 255, 255};  // Solid: the colour; Noise and Placeholder: the background
};

inline RowSpec noise_row(uint64_t seed, Rgb background = {255, 255, 255}) {
    return {RowSpec::Kind::Noise, seed, background};
}
inline RowSpec solid_row(Rgb color) { return {RowSpec::Kind::Solid, 0, color}; }
// White with a grey (214) bar over columns width/8 .. width/2.
inline RowSpec placeholder_row() { return {RowSpec::Kind::Placeholder, 0, {255, 255, 255}}; }

// Noise rows with seeds first .. first + count - 1.
std::vector<RowSpec> noise_rows(uint64_t first, uint64_t count, Rgb background = {255, 255, 255});

Rgba frame_of(uint32_t width, const std::vector<RowSpec>& rows);

// Appends `more` to `rows`.
void add(std::vector<RowSpec>& rows, const std::vector<RowSpec>& more);
void add(std::vector<RowSpec>& rows, uint64_t count, const RowSpec& row);

void set_pixel(Rgba& img, uint32_t x, uint32_t y, Rgb c);

}  // namespace qm::stitch::testing
