// Reading Xft.dpi out of the server's resource database text.
#include "platform/x11/x11.hpp"

#include <gtest/gtest.h>

namespace qm::x11 {
namespace {

TEST(XftDpi, ValueOfItsLineElseNinetySix) {
    const struct {
        const char* resources;
        double dpi;
    } cases[] = {
        {"Xft.dpi:\t120\n", 120},
        {"Xcursor.size:\t24\nXft.dpi:\t144.5\nXft.hinting:\t1\n", 144.5},
        {"Xft.dpi: 192", 192},  // the last line without its newline
        {"", 96},
        {"Xcursor.size:\t24\n", 96},
        {"*Xft.dpi:\t120\n", 96},  // only the exact name counts
        {"Xft.dpi:\t0\n", 96},
        {"Xft.dpi:\t-120\n", 96},
        {"Xft.dpi:\tlarge\n", 96},
        {"Xft.dpi:\t10000\n", 96},
        {"Xft.dpi:\t9999\n", 9999},
    };
    for (const auto& c : cases) EXPECT_EQ(xft_dpi_in(c.resources), c.dpi) << c.resources;
}

}  // namespace
}  // namespace qm::x11
