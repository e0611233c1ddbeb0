// Line wrapping of the error dialog.
#include "platform/sysutil/sysutil.hpp"

#include <gtest/gtest.h>

#include "platform/sysutil/windows.hpp"

namespace qm::sysutil {
namespace {

TEST(WrapText, AtBlanksAndLineBreaks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap_text("Quillmark could not start. Try starting it again.", 26),
              (V{"Quillmark could not start.", "Try starting it again."}));
    EXPECT_EQ(wrap_text("one\ntwo three", 5), (V{"one", "two", "three"}));
    EXPECT_EQ(wrap_text("averyveryverylongword x", 5), (V{"averyveryverylongword", "x"}));
    EXPECT_EQ(wrap_text("", 10), V{""});
    // Characters, not bytes: "está" is four wide.
    EXPECT_EQ(wrap_text("El disco está lleno.", 20), V{"El disco está lleno."});
    EXPECT_EQ(wrap_text("El disco está lleno.", 19), (V{"El disco está", "lleno."}));
    // A measure of its own, as the dialog's font gives: 10 per character here.
    const auto ten = [](std::string_view s) { return s.size() * 10; };
    EXPECT_EQ(wrap_text("ab cd ef", 50, ten), (V{"ab cd", "ef"}));
}

TEST(WindowIcons, PropertyValueIsSizeThenArgbPerPixel) {
    const std::vector<uint8_t> one{0x11, 0x22, 0x33, 0x44};
    const std::vector<uint8_t> four(2 * 2 * 4, 0xff);
    const std::vector<uint8_t> short_data(3, 0);
    const sysutil::IconPixels icons[] = {{1, one}, {2, four}, {2, short_data}};
    const auto v = sysutil::icon_property_value(icons);
    const std::vector<unsigned long> want{1, 1, 0x44112233, 2, 2, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
    EXPECT_EQ(v, want) << "an image whose pixels do not match its size is left out";
}

}  // namespace
}  // namespace qm::sysutil
