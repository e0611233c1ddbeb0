// PNG reading and writing: the corpora against libpng as a reference decoder, round trips, the
// colour type and chunk layout of written files, 16-bit scaling and the decode limits.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>

#include "core/image/codec.hpp"
#include "core/image/test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::image {
namespace {

using test::bytes_of;
using test::make_png;
using test::pattern;

// The reference: libpng's own reader, expanded to 8-bit RGBA by its transforms, 16-bit samples
// scaled to 8 bits as (v + 128) / 257.
struct RefDecode {
    // Set true only as the last step of a decode. After a failure w and h may already be filled,
    // so read the other fields only when this is true.
    bool ok = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

struct RefSource {
    // Not owned: the string has to outlive the decode.
    const std::string* bytes;
    std::size_t pos;
};

// Serves libpng's requests from the string, moving pos on by each read.
void ref_read(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<RefSource*>(png_get_io_ptr(png));
    // png_error does not return. It jumps back to the setjmp in ref_decode_into, so the copy below
    // never runs past the end of the string.
    if (src->pos + n > src->bytes->size()) png_error(png, "truncated");
    std::memcpy(out, src->bytes->data() + src->pos, n);
    src->pos += n;
}

// libpng reports errors by longjmp, which runs no destructors for the frames it leaves. The two
// buffers therefore belong to the caller, ref_decode, and are freed normally whether the decode
// succeeds or fails.
void ref_decode_into(const std::string& bytes, RefDecode& r, std::vector<uint8_t>& wide,
                     std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    RefSource src{&bytes, 0};
    // setjmp returns 0 when first called and non-zero when png_error jumps here. It has to come
    // before the first read, since any later libpng call may fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        r.ok = false;
        return;
    }
    png_set_read_fn(png, &src, ref_read);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Turns palette entries into RGB, grey below 8 bits into 8 bits, and a tRNS chunk into alpha.
    // With grey made RGB and a filler added where there is no alpha, every file ends up with four
    // channels.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    // PNG stores 16-bit samples high byte first; swapping them lets the loop below read them as
    // uint16_t on a little-endian machine.
    if (depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Has to follow all the transforms: only then does png_get_rowbytes give the size of the
    // converted row, 4 bytes a pixel, or 8 at depth 16.
    png_read_update_info(png, info);
    r.w = png_get_image_width(png, info);
    r.h = png_get_image_height(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    wide.resize(rowbytes * r.h);
    rows.resize(r.h);
    // The row pointers lead into wide, so it must not be resized from here on.
    for (uint32_t y = 0; y < r.h; ++y) rows[y] = wide.data() + y * rowbytes;
    png_read_image(png, rows.data());
    // Reads on through IEND, so a file cut off after its pixels counts as refused as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    r.rgba.resize(std::size_t(r.w) * r.h * 4);
    if (depth == 16) {
        const auto* s = reinterpret_cast<const uint16_t*>(wide.data());
        // Adding 128, half of 257 rounded down, makes the division round to nearest: 128 gives 256
        // / 257 = 0, while 129 gives 257 / 257 = 1.
        for (std::size_t i = 0; i < r.rgba.size(); ++i) r.rgba[i] = uint8_t((uint32_t(s[i]) + 128) / 257);
    } else {
        r.rgba = wide;
    }
    r.ok = true;
}

RefDecode ref_decode(const std::string& bytes) {
    RefDecode r;
    std::vector<uint8_t> wide;
    std::vector<png_bytep> rows;
    ref_decode_into(bytes, r, wide, rows);
    return r;
}

// Compares size and pixels with libpng for each file we decode. A refusal has to be shared by
// libpng, except for files directly inside a directory named crashers.
TEST(PngDecode, CorporaMatchReferenceDecoder) {
    namespace fs = std::filesystem;
    const fs::path root = qm::testing::corpora_dir() / "png";
    ASSERT_TRUE(fs::exists(root)) << root;
    int decoded = 0, refused = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() != ".png") continue;
        SCOPED_TRACE(e.path().string());
        const std::string bytes = qm::testing::read_file(e.path());
        const auto ours = decode(bytes_of(bytes));
        const bool crasher = e.path().parent_path().filename() == "crashers";
        if (!ours) {
            EXPECT_EQ(ours.error().outermost(), "image decode failed");
            ++refused;
            // The crashers are broken files (libpng itself spends seconds on some): refusing
            // them is right. Any other file we refuse must be refused by the reference too.
            if (!crasher) {
                EXPECT_FALSE(ref_decode(bytes).ok) << ours.error().to_string();
            }
            continue;
        }
        const RefDecode ref = ref_decode(bytes);
        ++decoded;
        ASSERT_TRUE(ref.ok) << "the reference refuses a file we decode";
        ASSERT_EQ(ours->width(), ref.w);
        ASSERT_EQ(ours->height(), ref.h);
        ASSERT_TRUE(ours->data() == ref.rgba);
    }
    // Without a lower bound, an empty or misplaced corpus would pass with nothing compared.
    EXPECT_GT(decoded, 150);
    RecordProperty("refused", refused);
}

TEST(PngDecode, SixteenBitSamplesScaleToNearest8Bit) {
    // Values on both sides of a rounding step. 129 is 0x0081, so a decoder that merely kept the
    // high byte would give 0 instead of 1.
    const uint16_t samples[] = {0, 128, 129, 32639, 32896, 65535};
    const uint8_t expect[] = {0, 0, 1, 127, 128, 255};
    std::string raw(1, '\0');  // filter byte
    for (uint16_t v : samples) {
        // High byte first, as PNG stores samples; the row comes to 1 + 6 * 2 = 13 bytes.
        raw += char(v >> 8);
        raw += char(v & 0xff);
    }
    const auto img = decode(bytes_of(make_png(6, 1, 16, 0, raw)));
    ASSERT_TRUE(img) << img.error().to_string();
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(img->pixel(x, 0), (Rgba::Pixel{expect[x], expect[x], expect[x], 255})) << x;
}

TEST(PngEncode, OpaqueImagesAreRgbOthersRgbaAndOnlyCriticalChunks) {
    // 254 is the closest alpha to opaque, so even this slight transparency has to select RGBA.
    for (uint8_t alpha : {uint8_t(255), uint8_t(254)}) {
        const Rgba px = Rgba::from_raw(1, 1, {10, 20, 30, alpha});
        const auto png = encode(px, ImageFormat::Png, 90);
        ASSERT_TRUE(png) << png.error().to_string();
        // The signature takes 8 bytes and the chunk's length and type 8 more, so IHDR data starts
        // at 16: width at 16, height at 20, depth at 24, colour type at 25.
        EXPECT_EQ((*png)[25], alpha == 255 ? 2 : 6);  // IHDR colour type
        EXPECT_EQ((*png)[24], 8);                    // bit depth
        EXPECT_EQ((*png)[28], 0);                    // no interlacing
        const auto types = test::png_chunk_types(*png);
        // Also keeps front() and back() below from being called on an empty list.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), "IHDR");
        EXPECT_EQ(types.back(), "IEND");
        for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
        const auto back = decode(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, px);
    }
}

TEST(PngEncode, RoundTripsExactly) {
    // The largest is compressed in bands side by side (on a machine with more than one core),
    // joined into one stream that the reference decoder must take as it is.
    for (bool opaque : {true, false})
        for (auto [w, h] : {std::pair{1u, 1u}, {3u, 7u}, {257u, 31u}, {640u, 480u}, {1601u, 1303u}}) {
            const Rgba img = pattern(w, h, opaque);
            const auto png = encode(img, ImageFormat::Png, 90);
            ASSERT_TRUE(png);
            const auto back = decode(*png);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, img) << w << "x" << h << " opaque " << opaque;
            // Our own decoder could share a mistake with the encoder and still give the image
            // back, so libpng has to agree on the same bytes.
            const RefDecode ref = ref_decode(std::string(png->begin(), png->end()));
            ASSERT_TRUE(ref.ok) << w << "x" << h << " opaque " << opaque;
            EXPECT_EQ(ref.rgba, img.data()) << w << "x" << h << " opaque " << opaque;
        }
}

TEST(PngEncode, ScreenRowsGiveTheImagesFile) {
    // Rows as an X server lays them out: blue first, a top byte that means nothing, and padding
    // past each row; the file must be byte for byte the one of the image of the same pixels.
    for (auto [w, h] : {std::pair{1u, 1u}, {3u, 7u}, {1601u, 1303u}}) {
        // Opaque, because the fourth byte of each word is to be ignored and the file has to come
        // out as RGB.
        const Rgba img = pattern(w, h, true);
        const std::size_t stride = std::size_t(w) * 4 + 12;
        // The filling stays in the 12 padding bytes of each row, so an encoder that took the
        // stride for w * 4 would give a different file.
        std::vector<uint8_t> rows(stride * h, 0xA5);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* px = img.row(y) + std::size_t(x) * 4;
                uint8_t* word = rows.data() + y * stride + std::size_t(x) * 4;
                // The top byte varies from pixel to pixel, so reading it as alpha would change the
                // output.
                word[0] = px[2], word[1] = px[1], word[2] = px[0], word[3] = uint8_t(x * 7 + y);
            }
        const auto ours = encode_png_bgrx(w, h, rows.data(), stride);
        const auto expected = encode(img, ImageFormat::Png, 90);
        ASSERT_TRUE(ours && expected) << w << "x" << h;
        EXPECT_TRUE(*ours == *expected) << w << "x" << h;
    }
    EXPECT_FALSE(encode_png_bgrx(0, 1, nullptr, 0));
    const uint8_t one[4] = {};
    EXPECT_FALSE(encode_png_bgrx(2, 1, one, 4));  // rows shorter than their pixels
}

TEST(Encode, RefusesEmptyAndMismatchedImagesForEveryFormat) {
    Rgba bad = Rgba::new_(2, 2);
    bad.data().pop_back();  // 15 bytes for 2 x 2
    for (auto f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Webp}) {
        for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}}) {
            const auto r = encode(Rgba::new_(w, h), f, 90);
            ASSERT_FALSE(r);
            // The wording is the same for all three formats and whichever side is zero.
            EXPECT_EQ(r.error().to_string(), "cannot encode an empty image");
        }
        const auto r = encode(bad, f, 90);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "image buffer size does not match its dimensions");
    }
}

TEST(Decode, LimitsAreCheckedFromTheHeader) {
    struct Case {
        // 64-bit, so that sizes beyond any real image can be asked for. In the last case w * h
        // still fits in 64 bits, but multiplying by 8 would wrap, and the check has to refuse it
        // all the same.
        uint64_t w, h, bpp;
        bool ok;
    } cases[] = {
        {16384, 16384, 4, true},     // 2^28 pixels: the largest image decoded
        {16384, 16385, 4, false},
        {65536, 65536, 1, false},    // 2^32 grey bytes, but 16 GiB as RGBA
        {32768, 32769, 4, false},    // beyond 2^32 bytes
        {1, uint64_t(1) << 28, 8, true},
        {4294967295, 4294967295, 8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(check_decode_size(c.w, c.h, c.bpp)), c.ok) << c.w << "x" << c.h << "x" << c.bpp;
}

TEST(Decode, BadInputTable) {
    // A real PNG to cut short.
    const auto good = *encode(pattern(64, 64, false), ImageFormat::Png, 90);
    // One filter byte and four RGBA pixels: a full row for the images 4 wide, but only one of the
    // three that the 4 x 3 case declares.
    std::string raw_row(1 + 4 * 4, '\0');
    // Bytes with embedded zeros are built with an explicit length, as a plain literal would stop
    // at the first zero. Dropping the last 12 bytes removes exactly IEND, which is length, type
    // and CRC with no data.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"plain text", "hello, this is not an image"},
        {"bmp", std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(40, '\0')},
        {"tiff", std::string("II*\0\x08\0\0\0", 8)},
        {"png signature only", "\x89PNG\r\n\x1a\n"},
        {"png truncated in IDAT", std::string(good.begin(), good.begin() + long(good.size() / 2))},
        {"png without IEND", std::string(good.begin(), good.end() - 12)},
        {"png 100000 x 100000 declared", make_png(100000, 100000, 8, 6, raw_row)},
        {"png 2^31-1 x 2^31-1 declared", make_png(0x7fffffff, 0x7fffffff, 16, 6, raw_row)},
        {"png zero width", make_png(0, 1, 8, 6, raw_row)},
        {"png bad colour type", make_png(4, 1, 8, 5, raw_row)},
        {"png rows missing", make_png(4, 3, 8, 6, raw_row)},
    };
    for (const auto& c : cases) {
        const auto r = decode(bytes_of(c.bytes));
        ASSERT_FALSE(r) << c.name;
        // Callers see the same outer context whatever the cause; the message underneath has to say
        // something too.
        EXPECT_EQ(r.error().outermost(), "image decode failed") << c.name;
        EXPECT_FALSE(r.error().message().empty()) << c.name;
    }
}

TEST(LoadFile, FormatComesFromContentAndErrorsNameThePath) {
    qm::testing::TempDir dir;
    const Rgba img = pattern(5, 4, false);
    const auto png = *encode(img, ImageFormat::Png, 90);
    // PNG bytes under a .jpg name: choosing the decoder by extension would fail here.
    qm::testing::write_file(dir / "shot.jpg", std::string(png.begin(), png.end()));
    const auto loaded = load_file(dir / "shot.jpg");
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(*loaded, img);

    const auto missing = load_file(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "reading " + (dir / "missing.png").string());
    // The not-found kind has to survive the added context, so that callers can tell a missing file
    // from an unreadable one.
    EXPECT_TRUE(missing.error().is_not_found());

    qm::testing::write_file(dir / "notes.png", "not an image");
    const auto bad = load_file(dir / "notes.png");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().outermost(), "decoding " + (dir / "notes.png").string());
    ASSERT_EQ(bad.error().contexts().size(), 2u);
    // Contexts are kept in the order they were added: the decoder's is first, and the path, added
    // last, is the outermost.
    EXPECT_EQ(bad.error().contexts()[0], "image decode failed");
}

}  // namespace
}  // namespace qm::image

namespace qm::image {
namespace {

TEST(SaveFile, WritesWholeFileAndKeepsTargetOnEncodeError) {
    qm::testing::TempDir dir;
    const Rgba img = pattern(9, 6, false);
    // The test does not create sub itself, so save_file has to make the parent directory.
    ASSERT_TRUE(save_file(img, dir / "sub" / "a.png", ImageFormat::Png, 90));
    EXPECT_EQ(*load_file(dir / "sub" / "a.png"), img);
    qm::testing::write_file(dir / "b.png", "old");
    const auto st = save_file(Rgba::new_(0, 3), dir / "b.png", ImageFormat::Png, 90);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().to_string(), "cannot encode an empty image");
    // The old content has to survive, so the target may not be truncated before encoding has
    // succeeded.
    EXPECT_EQ(qm::testing::read_file(dir / "b.png"), "old");
}

}  // namespace
}  // namespace qm::image
