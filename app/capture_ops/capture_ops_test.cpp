// Finishing of window captures.
#include <gtest/gtest.h>

#include "app/capture_ops/capture_ops.hpp"

namespace qm::capture_ops {
namespace {

// Starts at byte 3 and steps by 4 to set each pixel's alpha, so a lower alpha found later comes
// from the finishing.
Rgba opaque(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    for (std::size_t i = 3; i < img.data().size(); i += 4) img.data()[i] = 255;
    return img;
}

TEST(CaptureOps, WindowFinishing) {
    config::Config s;
    s.capture.window_rounded_corners = true;
    s.capture.beautify_window = false;
    auto rounded = finish_window_image(opaque(100, 80), s, false, 1.0f);
    EXPECT_EQ(rounded.row(0)[3], 0) << "the corner pixel is cut away";
    // Byte 50 * 4 + 3 is the alpha of the pixel at (50, 40), far from every corner.
    EXPECT_EQ(rounded.row(40)[50 * 4 + 3], 255);
    auto maximised = finish_window_image(opaque(100, 80), s, true, 1.0f);
    EXPECT_EQ(maximised.row(0)[3], 255) << "maximised windows keep square corners";
    // At scale 2 the radius doubles: a pixel 6 px in along the diagonal is still cut.
    auto big = finish_window_image(opaque(100, 80), s, false, 2.0f);
    // No scale means radius 8, against 16 for `big`. With circular corners, the centre of pixel
    // (3, 3) is about 17.7 from the arc's centre at radius 16, so outside, but about 6.4 at radius
    // 8, so inside.
    auto small = finish_window_image(opaque(100, 80), s, false, std::nullopt);
    EXPECT_LT(big.row(3)[3 * 4 + 3], small.row(3)[3 * 4 + 3]);
    s.capture.window_rounded_corners = false;
    s.capture.beautify_window = true;
    auto framed = finish_window_image(opaque(100, 80), s, false, 1.0f);
    EXPECT_GT(framed.width(), 100u) << "beautify puts the window on a larger canvas";
}

}  // namespace
}  // namespace qm::capture_ops
