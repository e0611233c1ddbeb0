// The image-file write: format by name, given PNG bytes, missing folders.
#include <gtest/gtest.h>

#include "app/workers/finish.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::workers {
namespace {
namespace fs = std::filesystem;

TEST(WriteImageFile, FormatComesFromTheName) {
    testing::TempDir dir;
    Rgba img = Rgba::new_(8, 6);
    for (auto& b : img.data()) b = 200;
    const std::vector<uint8_t> marker = {'n', 'o', 't', ' ', 'p', 'n', 'g'};  // proves the bytes are used
    struct Case {
        const char* name;
        bool give_png;
        std::string_view magic;
    };
    const Case cases[] = {
        {"a/b/c/shot.JPEG", true, "\xFF\xD8"},  // JPEG even with PNG bytes given; folders made
        {"noext", false, "\x89PNG"},
        {"given.png", true, "not png"},
        {"pic.webp", false, "RIFF"},
    };
    for (const auto& c : cases) {
        std::optional<std::span<const uint8_t>> png;
        if (c.give_png) png = std::span<const uint8_t>(marker);
        Status st = write_image_file(img, dir / c.name, 90, png);
        ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().to_string();
        EXPECT_EQ(testing::read_file(dir / c.name).substr(0, c.magic.size()), c.magic) << c.name;
    }
    // A folder that cannot be made: the error names it.
    testing::write_file(dir / "file", "x");
    Status st = write_image_file(img, dir / "file" / "sub" / "x.png", 90, std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().outermost(), "create " + (dir / "file" / "sub").string());
}

}  // namespace
}  // namespace qm::workers
