// The quality downscale of Rgba::downscale_to_fit made from an image's rows as they come: a
// reader that decodes a large picture row by row hands each row over and keeps only the few that
// the filters still need, never the whole picture.
#pragma once

#include <cstdint>
#include <memory>

#include "core/image/rgba.hpp"

namespace qm::image {

class FitScaler {
public:
    // For a width x height source and the bound max_width x max_height of downscale_to_fit.
    FitScaler(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);
    ~FitScaler();
    FitScaler(FitScaler&&) noexcept;
    FitScaler& operator=(FitScaler&&) noexcept;

    // The next row of the source, top-down: width x 4 bytes of straight RGBA.
    void push(const uint8_t* row);
    // Once every row is pushed: the image downscale_to_fit gives for the source.
    Rgba finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace qm::image
