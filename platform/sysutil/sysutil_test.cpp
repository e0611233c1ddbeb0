// Line wrapping of the error dialog.
#include "platform/sysutil/sysutil.hpp"

#include <gtest/gtest.h>

namespace qm::sysutil {
namespace {

TEST(WrapText, AtBlanksAndLineBreaks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wrap_text("Quillmark could not start. Try starting it again.", 26),
              (V{"Quillmark could not start.", "Try starting it again."}));
    EXPECT_EQ(wrap_text("one\ntwo three", 5), (V{"one", "two", "three"}));
    EXPECT_EQ(wrap_text("averyveryverylongword x", 5), (V{"averyveryverylongword", "x"}));
    EXPECT_EQ(wrap_text("", 10), V{""});
}

}  // namespace
}  // namespace qm::sysutil
