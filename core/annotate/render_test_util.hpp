// Helpers of the rendering tests: a font set pinned to copies of installed faces, so layouts do
// not depend on which other fonts the machine has, and small synthetic base images.
#pragma once

#include <filesystem>

#include "core/fonts/fonts.hpp"
#include "core/image/rgba.hpp"
#include "core/image/test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::annotate::test {

// The installed faces the tests pin (fonts-noto-core).
inline const std::filesystem::path kNotoDir = "/usr/share/fonts/truetype/noto";

// A folder holding copies of Noto Sans regular and bold, made once per test process.
inline const std::filesystem::path& pinned_font_dir() {
    static const qm::testing::TempDir tmp;  // removed when the process ends
    static const bool copied = [] {
        for (const char* f : {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf"})
            std::filesystem::copy_file(kNotoDir / f, tmp.path() / f);
        return true;
    }();
    (void)copied;
    return tmp.path();
}

// The pinned set: primary faces from the folder only, no system lookup.
inline const fonts::Fonts& pinned_fonts() {
    static const fonts::Fonts f = [] {
        auto r = fonts::Fonts::load_from(fonts::FontPlaces{pinned_font_dir(), false});
        if (!r) std::abort();
        return std::move(r).value();
    }();
    return f;
}

// A light, softly varying opaque picture, so that effects and blends are visible.
inline Rgba checker(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
            img.set_pixel(x, y, {uint8_t(dark ? 200 : 235), uint8_t(dark ? 210 : 240), uint8_t(220 + (x * 30) / (w ? w : 1)), 255});
        }
    return img;
}

using image::test::filled;
inline Rgba solid(uint32_t w, uint32_t h, Rgba::Pixel p) { return filled(w, h, p); }

}  // namespace qm::annotate::test
