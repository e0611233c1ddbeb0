#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/test_util.hpp"

namespace qm::history {
namespace {

using namespace test;
using qm::testing::TempDir;

std::pair<uint32_t, uint32_t> size_of(const fs::path& p) { return store::image_dimensions(p); }

fs::path ensure(const HistoryStore& s, int64_t id, uint32_t edge) {
    auto r = s.ensure_thumbnail(id, edge);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : fs::path();
}

TEST(EnsureThumbnail, MadeOnceThenReusedUntilTheSourceChanges) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path file = write_image(dir / "big.png", 1000, 600);
    set_age(file, std::chrono::hours(2));
    const int64_t id = record(*store, file);
    const fs::path thumb = ensure(*store, id, 512);
    EXPECT_EQ(thumb, store->thumb_path(id));
    EXPECT_EQ(size_of(thumb), std::pair(512u, 307u));
    const auto first = fs::last_write_time(thumb);

    // A second request reuses the file; a request for a smaller edge too.
    fs::last_write_time(thumb, first - std::chrono::minutes(1));
    const auto marked = fs::last_write_time(thumb);
    EXPECT_EQ(ensure(*store, id, 512), thumb);
    EXPECT_EQ(ensure(*store, id, 100), thumb);
    EXPECT_EQ(fs::last_write_time(thumb), marked);

    // A larger edge remakes it.
    EXPECT_EQ(size_of(ensure(*store, id, 800)), std::pair(800u, 480u));

    // A source newer than the thumbnail remakes it.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(thumb, now - std::chrono::minutes(60));
    fs::last_write_time(file, now - std::chrono::minutes(30));
    const auto stale = fs::last_write_time(thumb);
    ensure(*store, id, 256);
    EXPECT_GT(fs::last_write_time(thumb), stale);
    EXPECT_EQ(size_of(thumb), std::pair(256u, 154u));
}

TEST(EnsureThumbnail, SmallSourceAndEdgeLimits) {
    TempDir dir;
    auto store = open_store(dir.path());
    const fs::path small = write_image(dir / "small.png", 100, 50);
    set_age(small, std::chrono::hours(1));
    const int64_t id = record(*store, small);
    const fs::path thumb = ensure(*store, id, 512);
    EXPECT_EQ(size_of(thumb), std::pair(100u, 50u));
    const auto made = fs::last_write_time(thumb);
    EXPECT_EQ(ensure(*store, id, 4000), thumb);
    EXPECT_EQ(fs::last_write_time(thumb), made);
    // Edge 0 counts as 1.
    EXPECT_EQ(size_of(ensure(*store, record(*store, write_image(dir / "z.png", 30, 20)), 0)), std::pair(1u, 1u));
    // Edge above 4096 counts as 4096.
    const fs::path huge = write_image(dir / "wide.png", 5000, 10);
    EXPECT_EQ(size_of(ensure(*store, record(*store, huge), 10000)), std::pair(4096u, 8u));
}

TEST(EnsureThumbnail, VideosOnlyGetTheExportedThumbnail) {
    TempDir dir;
    auto store = open_store(dir.path());
    qm::testing::write_file(dir / "clip.mp4", "not decoded here");
    const int64_t id = record(*store, dir / "clip.mp4");
    auto none = store->ensure_thumbnail(id, 512);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(fs::exists(dir / ".quillmark" / "thumbs"));
    ASSERT_TRUE(store->write_thumbnail(id, solid(32, 20)).ok());
    fs::last_write_time(store->thumb_path(id), fs::file_time_type::clock::now() - std::chrono::hours(100));
    EXPECT_EQ(ensure(*store, id, 4096), store->thumb_path(id));
}

TEST(EnsureThumbnail, GifGivesItsFirstFrame) {
    TempDir dir;
    auto store = open_store(dir.path());
    // A two-frame GIF: a red first frame and a blue second one, 4 x 2 pixels each.
    const std::string gif = std::string("GIF89a\x04\x00\x02\x00\x80\x00\x00", 13) + std::string("\xff\x00\x00\x00\x00\xff", 6) +
                            std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) +
                            std::string("\x2c\x00\x00\x00\x00\x04\x00\x02\x00\x00\x02\x03\x84\x8f\x05\x00", 16) +
                            std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) +
                            std::string("\x2c\x00\x00\x00\x00\x04\x00\x02\x00\x00\x02\x04\x8c\x8f\x09\x05\x00", 17) +
                            ";";
    qm::testing::write_file(dir / "anim.gif", gif);
    auto decoded = image::load_file(dir / "anim.gif");
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
    const int64_t id = record(*store, dir / "anim.gif");
    const fs::path thumb = ensure(*store, id, 64);
    auto t = image::load_file(thumb);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->width(), 4u);
    EXPECT_EQ(t->pixel(0, 0), (Rgba::Pixel{255, 0, 0, 255}));
}

TEST(EnsureThumbnail, Failures) {
    TempDir dir;
    auto store = open_store(dir.path());
    // No such item.
    auto none = store->ensure_thumbnail(4242, 64);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // The file is gone.
    const int64_t gone = record(*store, write_image(dir / "gone.png", 4, 4));
    fs::remove(dir / "gone.png");
    auto r = store->ensure_thumbnail(gone, 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "stat " + (dir / "gone.png").string());

    // Content that is no image.
    qm::testing::write_file(dir / "text.png", "just some words, not a picture");
    r = store->ensure_thumbnail(record(*store, dir / "text.png"), 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "open " + (dir / "text.png").string());

    // A broken GIF whose signature is right.
    r = store->ensure_thumbnail(record(*store, write_broken_gif(dir / "bad.gif", 10, 10)), 64);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "decode " + (dir / "bad.gif").string());
}

// A tiny file whose header claims 60000 x 60000 pixels: the decoder's cap refuses it before any
// pixel buffer exists, so the thumbnail worker cannot be made to allocate gigabytes.
TEST(EnsureThumbnail, CraftedHugeHeaderIsRefusedUnderThePixelCap) {
    TempDir dir;
    auto store = open_store(dir.path());
    auto png = image::encode(solid(1, 1), ImageFormat::Png, 90);
    ASSERT_TRUE(png.ok());
    std::string bytes(png->begin(), png->end());
    // Patch the size in IHDR (the CRC no longer matches, which a reader may or may not check:
    // either way no buffer of 14 GB may be allocated).
    const char big[8] = {0, 0, char(0xea), 0x60, 0, 0, char(0xea), 0x60};
    bytes.replace(16, 8, big, 8);
    qm::testing::write_file(dir / "bomb.png", bytes);
    const int64_t id = record(*store, dir / "bomb.png");
    EXPECT_EQ((**store->get(id)).width, 60000u);
    auto r = store->ensure_thumbnail(id, 512);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "decode " + (dir / "bomb.png").string());
    EXPECT_FALSE(fs::exists(store->thumb_path(id)));
}

TEST(WriteThumbnail, BufferChecksAndReplacement) {
    TempDir dir;
    auto store = open_store(dir.path());
    EXPECT_EQ(store->write_thumbnail_raw(7, 10, 10, std::vector<uint8_t>(399, 1)).error().to_string(),
              "thumbnail buffer does not match its dimensions");
    EXPECT_EQ(store->write_thumbnail_raw(7, 0xffffffff, 0xffffffff, {}).error().to_string(),
              "thumbnail buffer does not match its dimensions");
    std::vector<uint8_t> data(500, 0);
    for (std::size_t i = 0; i < 400; ++i) data[i] = i % 4 == 3 ? 255 : 200;
    ASSERT_TRUE(store->write_thumbnail_raw(7, 10, 10, data).ok());
    auto t = image::load_file(store->thumb_path(7));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->width(), 10u);
    EXPECT_EQ(t->pixel(9, 9), (Rgba::Pixel{200, 200, 200, 255}));
    // Opaque pixels too are stored as 8-bit RGBA: bit depth and colour type follow the IHDR size.
    const std::string png = qm::testing::read_file(store->thumb_path(7));
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(int(png[24]), 8) << "bit depth";
    EXPECT_EQ(int(png[25]), 6) << "colour type";
    // Replaced whole by the next write.
    ASSERT_TRUE(store->write_thumbnail(7, solid(3, 2)).ok());
    EXPECT_EQ(size_of(store->thumb_path(7)), std::pair(3u, 2u));
    EXPECT_FALSE(fs::exists(dir / ".quillmark" / "thumbs" / "7.png.tmp"));

    // A failure names the file it was writing: the temporary one, or the thumbnail for the rename.
    const fs::path thumbs = dir / ".quillmark" / "thumbs";
    auto empty = store->write_thumbnail(8, Rgba());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().outermost(), "write " + (thumbs / "8.png.tmp").string());
    fs::create_directories(thumbs / "9.png" / "x");
    auto blocked = store->write_thumbnail(9, solid(3, 2));
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().outermost(), "replace " + (thumbs / "9.png").string());
}

}  // namespace
}  // namespace qm::history
