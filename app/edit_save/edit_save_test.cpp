// The format a file name asks for.
#include <gtest/gtest.h>

#include "app/edit_save/edit_save.hpp"

namespace qm::edit_save {
namespace {

TEST(FormatForPath, Extensions) {
    const std::pair<const char*, ImageFormat> cases[] = {
        {"a.jpg", ImageFormat::Jpeg}, {"a.JPEG", ImageFormat::Jpeg}, {"a.WebP", ImageFormat::Webp},
        {"a.png", ImageFormat::Png},  {"a", ImageFormat::Png},        {"a.gif", ImageFormat::Png},
        {".jpg", ImageFormat::Png},   // a hidden file's name has no extension
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(format_for_path(name), format) << name;
}

}  // namespace
}  // namespace qm::edit_save
