// Tests of pictures inside the sidecar: base64, the header probe, and the "image" member's
// writing and reading with its size limit and error messages.
#include "core/annotate/sidecar_image.hpp"

#include <gtest/gtest.h>

#include "core/annotate/sidecar_json.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;

// A literal passed here becomes a string_view that ends at its first zero byte, so data with zeros
// inside needs a view with an explicit length.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Lengths 0 to 6 meet each remainder of the three-byte grouping. The last case reaches the two
// non-alphanumeric characters: FB FF BF splits into 62, 63, 62, 63, which is "+/+/".
TEST(Base64, EncodeTable) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes(c.in)), c.out);
        EXPECT_EQ(base64_decode(c.out), bytes(c.in));
    }
}

// A refusal is nullopt, while empty text is a successful decode to no bytes; the table keeps the
// two apart. In "Zh==" the 'h' is 33, binary 100001, and only its top two bits belong to the byte,
// so the result is still "f".
TEST(Base64, DecodeTable) {
    struct Case {
        const char* name;
        std::string_view in;
        std::optional<std::string_view> out;
    };
    const Case cases[] = {
        {"broken into lines", "Zm9v\nYmFy\r\n", "foobar"},
        {"spaces, tabs and form feeds between groups", " Zm9v\tYm\fFy ", "foobar"},
        {"unpadded 4k + 2", "Zg", "f"},
        {"unpadded 4k + 3", "Zm8", "fo"},
        {"padding not checked against the length", "Zm9v=", "foo"},
        {"leftover low bits ignored", "Zh==", "f"},
        {"empty", "", ""},
        {"only whitespace", " \n\t", ""},
        {"three trailing =", "Zg===", std::nullopt},
        {"= in the middle", "Zg==Zg==", std::nullopt},
        {"length 4k + 1", "Zm9vY", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
        {"vertical tab is no whitespace here", "Zm9v\vYmFy", std::nullopt},
        {"non-ASCII byte", "Zm9\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = base64_decode(c.in);
        // This has to be an ASSERT: the comparison below dereferences c.out, which is only valid
        // when both sides hold a value.
        ASSERT_EQ(got.has_value(), c.out.has_value());
        if (got) {
            EXPECT_EQ(*got, bytes(*c.out));
        }
    }
}

Rgba sample(uint32_t w, uint32_t h) {
    Rgba img = Rgba::new_(w, h);
    // 37 is odd, so the byte pattern repeats only after 256 steps, and swapped channels or shifted
    // rows show up. It starts 11, 48, 85, 122, which also gives pixels partial alpha.
    for (std::size_t i = 0; i < img.data().size(); ++i) img.data()[i] = uint8_t(i * 37 + 11);
    return img;
}

// The decoder serves as the reference for the probe's own header parsing. The generated pictures
// have unequal sides, so a probe that swapped width and height would fail.
TEST(ProbeImageSize, MatchesTheDecoderOnEveryFormat) {
    std::vector<std::vector<uint8_t>> files = {
        image::encode(sample(7, 3), ImageFormat::Png, 90).value(),
        image::encode(sample(5, 9), ImageFormat::Jpeg, 90).value(),
        image::encode(sample(6, 4), ImageFormat::Webp, 90).value(),
    };
    // Lossy WebP and a progressive JPEG from the test corpora.
    for (const char* rel : {"barcodes/samples/ean13-1/4.webp", "barcodes/samples/qrcode-2/#199b.jpg"}) {
        const auto p = qm::testing::corpora_dir() / rel;
        ASSERT_TRUE(std::filesystem::exists(p)) << p;
        files.push_back(bytes(qm::testing::read_file(p)));
    }
    for (const auto& f : files) {
        const auto size = probe_image_size(f);
        ASSERT_TRUE(size) << size.error().to_string();
        const auto img = image::decode(f);
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(size->first, img->width());
        EXPECT_EQ(size->second, img->height());
    }
    // The length of 10 is spelled out because the data holds zero bytes. 0A 00 and 14 00 are
    // little-endian 10 and 20.
    EXPECT_EQ(probe_image_size(bytes(std::string_view("GIF89a\x0A\x00\x14\x00", 10))).value(), (std::pair<uint32_t, uint32_t>{10, 20}));
    EXPECT_EQ(probe_image_size(bytes("")).error().message(), "unrecognised image format");
    EXPECT_EQ(probe_image_size(bytes("hello")).error().message(), "unrecognised image format");
    // The bare signature is enough to recognise a PNG, so the failure comes from the header
    // parser, with a different message from the two cases above.
    EXPECT_EQ(probe_image_size(bytes("\x89PNG\r\n\x1A\n")).error().message(), "image header could not be read");
}

// A PNG signature and header chunk declaring width x height, with nothing after it.
std::string png_header_only(uint32_t w, uint32_t h) {
    std::string s = "\x89PNG\r\n\x1A\n";
    // The count of 4 keeps the leading zeros of the chunk length, 13: two sides of four bytes each
    // and the five bytes added below.
    s += std::string("\0\0\0\x0D", 4) + "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods, all 0.
    // With the CRC the file has 33 bytes, more than the 24 the probe needs.
    s += std::string("\x08\x06\0\0\0", 5);
    s += std::string(4, '\0');  // CRC, never checked by the probe
    return s;
}

std::string image_doc(const std::string& image_value) {
    return R"({"version":1,"base_width":1,"base_height":1,"shapes":[{"id":1,"kind":{"type":"image","rect":{"x":0,"y":0,"w":1,"h":1},"image":)" +
           image_value + R"(},"style":{"color":[1,2,3,4],"width":1,"shadow":false}}],"next_id":2})";
}

std::string quoted_base64(std::string_view file) { return "\"" + base64_encode(bytes(file)) + "\""; }

// One picture is shared by a Cursor and an Image shape, so both kinds go through the writer and
// the reader. Equality must hold by content, since reading creates new pictures.
TEST(SidecarImage, PicturesRoundTripWithAlpha) {
    for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}}) {
        Doc d;
        const CursorImage pic = shared_image(sample(w, h));
        d.push(K::Cursor{{0, 0, float(w), float(h)}, pic}, Style{});
        d.push(K::Image{{1, 1, float(w), float(h)}, pic}, Style{});
        const std::string json = doc_to_json(d).value();
        const auto back = doc_from_json(json);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, d);
        // Pictures decoded separately from the same text are equal, though not shared.
        const auto again = doc_from_json(json).value();
        EXPECT_FALSE(again.shapes[0].kind.get_if<K::Cursor>()->image.same_handle(back->shapes[0].kind.get_if<K::Cursor>()->image));
        EXPECT_EQ(again, *back);
        EXPECT_EQ(back->shapes[0].kind.get_if<K::Cursor>()->image.image(), sample(w, h));
    }
}

TEST(SidecarImage, OtherFormatsAndBrokenBase64AreRead) {
    const Rgba img = sample(4, 4);
    const auto jpeg = image::encode(img, ImageFormat::Jpeg, 95).value();
    const auto d = doc_from_json(image_doc("\"" + base64_encode(jpeg) + "\""));
    ASSERT_TRUE(d) << d.error().to_string();
    // JPEG is lossy, so only the width is compared here; the PNG below must match pixel for pixel.
    EXPECT_EQ(d->shapes[0].kind.get_if<K::Image>()->image.width(), 4u);

    // Base64 broken into lines reads the same as the unbroken text.
    const auto png = image::encode(img, ImageFormat::Png, 90).value();
    const std::string b64 = base64_encode(png);
    std::string broken;  // lines of 76 characters, as JSON escapes
    // The doubled backslashes put the escapes \r\n into the JSON text, since a JSON string may not
    // hold raw line breaks. Unescaped, they become whitespace that base64_decode drops.
    for (std::size_t i = 0; i < b64.size(); i += 76) broken += b64.substr(i, 76) + "\\r\\n";
    const auto lines = doc_from_json(image_doc("\"" + broken + "\""));
    ASSERT_TRUE(lines) << lines.error().to_string();
    EXPECT_EQ(lines->shapes[0].kind.get_if<K::Image>()->image.image(), img);
}

// The cases follow the order of checks in image_from_json: base64, format, header, size, decoder.
// Each message shows which stage stopped the value, and the type error comes last.
TEST(SidecarImage, ReadErrors) {
    struct Case {
        const char* name;
        std::string value;
        std::string message;
    };
    const Case cases[] = {
        {"URL-safe base64", R"("iVBO-_")", "bad base64"},
        {"three trailing =", R"("Zg===")", "bad base64"},
        {"empty string passes base64 and fails at the header", R"("")", "unrecognised image format"},
        {"not an image", quoted_base64("plain text"), "unrecognised image format"},
        {"truncated header", quoted_base64("\x89PNG\r\n\x1A\n\0\0"), "image header could not be read"},
        {"too wide", quoted_base64(png_header_only(16385, 1)), "bad stored image size"},
        {"zero high", quoted_base64(png_header_only(1, 0)), "bad stored image size"},
        // The largest size passes the size check; this file then fails in the decoder, whose
        // outermost message is reported without its causes.
        {"largest size passes the check", quoted_base64(png_header_only(16384, 16384)), "image decode failed"},
        {"not a string", "42", "invalid type: integer `42`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = image_doc(c.value);
        const auto d = doc_from_json(text);
        ASSERT_FALSE(d);
        // The error stands just after the value.
        const std::size_t end = text.find(c.value) + c.value.size();
        // Comparing the whole text also pins the position: whichever stage fails, the error is
        // placed by the string token and not by an offset inside the picture.
        EXPECT_EQ(d.error().to_string(), c.message + " at line 1 column " + std::to_string(end));
    }
}

// A picture with a zero side and a Cursor never given one end in the same encoder message.
TEST(SidecarImage, WriteErrors) {
    Doc empty;
    empty.push(K::Image{{0, 0, 1, 1}, shared_image(Rgba::new_(0, 5))}, Style{});
    EXPECT_EQ(doc_to_json(empty).error().message(), "cannot encode an empty image");
    Doc no_picture;
    no_picture.push(K::Cursor{{0, 0, 1, 1}}, Style{});
    EXPECT_EQ(doc_to_json(no_picture).error().message(), "cannot encode an empty image");

    // Beyond the reader's limit: refused at writing, as the reader would refuse the sidecar.
    Doc wide;
    // push takes the shape's id from next_id, so the message below must name shape 4. The picture
    // is one pixel over the limit on one side only, which keeps it small in memory.
    wide.next_id = 4;
    wide.push(K::Image{{0, 0, 1, 1}, shared_image(Rgba::new_(16385, 1))}, Style{});
    EXPECT_EQ(doc_to_json(wide).error().to_string(),
              "shape 4 holds an image of 16385 x 1 pixels; stored images are at most 16384 x 16384");
}

}  // namespace
}  // namespace qm::annotate
