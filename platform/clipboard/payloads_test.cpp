// Payload bytes as another program reads them, and the readers fed with what other programs
// (and hostile ones) put.
#include <gtest/gtest.h>

#include <cstring>

#include "core/image/codec.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/payloads.hpp"

namespace qm::clipboard {
namespace {

// Builds small payloads and checks their bytes at fixed offsets, then feeds hand-made headers to
// the bitmap and text readers to see which are accepted and what they decode to. The layout tests
// build an image, run it through a payload builder and read single fields back with the two
// helpers below. The reader tests start from a header maker with free fields, which they cut,
// patch or extend before reading. The last tests check the format lists offered to other programs;
// one of them changes a shared history setting and puts it back.
uint32_t u32_at(const Bytes& b, std::size_t at) {
    uint32_t v;
    // The copy works at an unaligned offset and takes the host's byte order, so it matches the
    // little-endian payloads on a little-endian host. Nothing checks that four bytes exist at the
    // offset, so callers need a buffer that is long enough.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16_at(const Bytes& b, std::size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

Rgba one_pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Rgba::from_raw(1, 1, {r, g, b, a}); }

TEST(ClipboardPayloads, Dibv5HeaderFieldsTable) {
    // Width and height differ so that swapping them would show up in the fields at offsets 4 and
    // 8.
    Rgba img = Rgba::new_(3, 2);
    const Bytes b = dibv5_payload(img);
    ASSERT_EQ(b.size(), 124u + 3 * 2 * 4);
    struct Field {
        std::size_t at;
        // Selects the 16-bit or the 32-bit reader. The plane count and the bit depth sit side by
        // side at 12 and 14, so a four-byte read at 12 would mix them.
        int width;
        uint32_t value;
    };
    // The value at offset 20 is the pixel byte count, 3 * 2 * 4 = 24. The table jumps from 56 to
    // 96 because the 36 endpoint bytes between them are checked by the loop further down.
    const Field fields[] = {
        {0, 4, 124},        {4, 4, 3},          {8, 4, 2},           {12, 2, 1},          {14, 2, 32},
        {16, 4, 3},         {20, 4, 24},        {24, 4, 3780},       {28, 4, 3780},       {32, 4, 0},
        {36, 4, 0},         {40, 4, 0x00FF0000}, {44, 4, 0x0000FF00}, {48, 4, 0x000000FF}, {52, 4, 0xFF000000},
        {56, 4, 0x73524742}, {96, 4, 0},         {100, 4, 0},         {104, 4, 0},         {108, 4, 4},
        {112, 4, 0},        {116, 4, 0},        {120, 4, 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.width == 2 ? u16_at(b, f.at) : u32_at(b, f.at), f.value) << "offset " << f.at;
    for (std::size_t i = 60; i < 96; ++i) EXPECT_EQ(b[i], 0) << "endpoint byte " << i;
}

TEST(ClipboardPayloads, DibHeaderFieldsTable) {
    Rgba img = Rgba::new_(5, 7);
    const Bytes b = dib_payload(img);
    ASSERT_EQ(b.size(), 40u + 5 * 7 * 4);
    // The image size at offset 20 is 5 * 7 * 4 = 140. Offset 12 is left out because two 16-bit
    // fields share those four bytes; they are checked separately after the loop.
    const std::pair<std::size_t, uint32_t> fields[] = {{0, 40},   {4, 5},     {8, 7},  {16, 0},
                                                       {20, 140}, {24, 3780}, {28, 3780}, {32, 0}, {36, 0}};
    for (auto [at, v] : fields) EXPECT_EQ(u32_at(b, at), v) << "offset " << at;
    EXPECT_EQ(u16_at(b, 12), 1);
    EXPECT_EQ(u16_at(b, 14), 32);
}

TEST(ClipboardPayloads, PixelConversionsTable) {
    struct Case {
        Rgba::Pixel in;
        std::array<uint8_t, 4> v5;   // B, G, R, A
        std::array<uint8_t, 4> dib;  // composited on white
    };
    // In the first case red 200 at alpha 128 becomes (200 * 128 + 255 * 127 + 127) / 255 = 227 on
    // white, green 100 becomes 177 and blue 0 becomes 127. With alpha 0 the V5 form keeps the
    // hidden colour, while the composited form turns pure white.
    const Case cases[] = {
        {{200, 100, 0, 128}, {0, 100, 200, 128}, {127, 177, 227, 255}},
        {{10, 20, 30, 0}, {30, 20, 10, 0}, {255, 255, 255, 255}},
        {{10, 20, 30, 255}, {30, 20, 10, 255}, {30, 20, 10, 255}},
        {{0, 0, 0, 128}, {0, 0, 0, 128}, {127, 127, 127, 255}},
    };
    for (const auto& c : cases) {
        const Rgba img = one_pixel(c.in[0], c.in[1], c.in[2], c.in[3]);
        // The pixel starts right after each header, at byte 124 for V5 and at byte 40 for the
        // plain one.
        const Bytes v5 = dibv5_payload(img), dib = dib_payload(img);
        EXPECT_EQ((std::array<uint8_t, 4>{v5[124], v5[125], v5[126], v5[127]}), c.v5);
        EXPECT_EQ((std::array<uint8_t, 4>{dib[40], dib[41], dib[42], dib[43]}), c.dib);
    }
}

TEST(ClipboardPayloads, RowsAreStoredBottomUpAndReadBack) {
    // Two rows: red on top, blue below. The stored first row is the blue one.
    const Rgba img = Rgba::from_raw(1, 2, {255, 0, 0, 255, 0, 0, 255, 255});
    const Bytes px = to_bgra_bottom_up(img);
    // Blue as B, G, R, A is 255, 0, 0, 255, the same bytes as red in R, G, B, A. The expected list
    // therefore looks like the input although both the row order and the channel order have
    // changed.
    EXPECT_EQ(px, (Bytes{255, 0, 0, 255, 0, 0, 255, 255}));
    auto back = read_dib(dibv5_payload(img));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, img);
    // This round trip is exact only because both pixels are opaque: compositing on white would
    // change a translucent one for good.
    auto bmp = read_bmp_file(bmp_file(dib_payload(img)));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(*bmp, img);
}

TEST(ClipboardPayloads, DropFilesAndFileLists) {
    const Bytes b = dropfiles_payload("/tmp/a é.png");
    const std::pair<std::size_t, uint32_t> fields[] = {{0, 20}, {4, 0}, {8, 0}, {12, 0}, {16, 1}};
    for (auto [at, v] : fields) EXPECT_EQ(u32_at(b, at), v) << "offset " << at;
    const std::u16string path = u"/tmp/a \u00e9.png";
    // The two extra units are the path's own NUL and the empty entry that ends the list. Here that
    // gives 20 + (12 + 2) * 2 = 48 bytes.
    ASSERT_EQ(b.size(), 20 + (path.size() + 2) * 2);
    for (std::size_t i = 0; i < path.size(); ++i) EXPECT_EQ(u16_at(b, 20 + 2 * i), path[i]);
    EXPECT_EQ(u16_at(b, b.size() - 4), 0);
    EXPECT_EQ(u16_at(b, b.size() - 2), 0);

    // Escaping works on UTF-8 bytes, so é gives two escapes, C3 and A9. The percent sign is
    // escaped too, otherwise a literal one in a file name would be read as the start of an escape.
    EXPECT_EQ(uri_list("/tmp/a é%#.png"), "file:///tmp/a%20%C3%A9%25%23.png\r\n");
    EXPECT_EQ(gnome_copied_files("/x/y.png"), "copy\nfile:///x/y.png");
    EXPECT_EQ(u32_payload(1), (Bytes{1, 0, 0, 0}));
}

TEST(ClipboardPayloads, TextEncodingsTable) {
    EXPECT_EQ(utf16_payload(""), (Bytes{0, 0})) << "an empty text is one NUL unit";
    // U+1F600 less 0x10000 is 0xF600. Its top ten bits, 0x3D, give the unit D83D and its low ten
    // bits, 0x200, give DE00; each unit is stored low byte first.
    EXPECT_EQ(utf16_payload("a\xF0\x9F\x98\x80"), (Bytes{'a', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    struct Case {
        Bytes in;
        std::string out;
    };
    // A high surrogate followed by an ordinary unit costs only itself: the x after it is still
    // decoded. Only a high unit directly followed by a low one is joined.
    const Case utf16[] = {
        {{'a', 0, 'b', 0, 0, 0, 'c', 0}, "ab"},
        {{'a', 0, 'b'}, "a"},
        {{'a', 0, 'b', 0}, "ab"},
        {{0x00, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {{0x00, 0xDC}, "\xEF\xBF\xBD"},
        {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : utf16) EXPECT_EQ(text_from_utf16(c.in), c.out);
    EXPECT_EQ(text_from_utf8(Bytes{'o', 0xFF, 'k', 0, 'x'}), "o\xEF\xBF\xBDk");
    EXPECT_EQ(text_from_latin1(Bytes{'a', 0xE9}), "a\xC3\xA9");
}

// A DIB header with the given fields and `pixel_bytes` bytes of pixels after it.
Bytes dib(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t clr_used, std::size_t pixel_bytes,
          uint32_t header = 40) {
    // The header size must be at least 36, because the colour count is written to bytes 32 to 35.
    Bytes b(header, 0);
    std::memcpy(b.data(), &header, 4);
    std::memcpy(b.data() + 4, &w, 4);
    std::memcpy(b.data() + 8, &h, 4);
    b[12] = 1;
    std::memcpy(b.data() + 14, &bits, 2);
    std::memcpy(b.data() + 16, &compression, 4);
    std::memcpy(b.data() + 32, &clr_used, 4);
    // The added bytes stand for everything after the header, so callers must count masks and
    // colour table entries in them as well. The non-zero fill also gives 32-bit pixels a non-zero
    // alpha.
    b.resize(b.size() + pixel_bytes, 0x40);
    return b;
}

TEST(ClipboardPayloads, ForeignBitmapsTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool readable;
    };
    // Three 24-bit pixels take 9 bytes, padded to 12, so 11 bytes are refused. Bit fields after a
    // 40-byte header move the pixels to 52, hence 12 + 4 bytes. The colour count 0xFFFFFFFF would
    // wrap the offset round to 36 in 32-bit arithmetic; in 64 bits it lands far past the data. The
    // 160000-byte cases hold enough pixels, so it is the side limit that refuses them.
    const Case cases[] = {
        {"32-bit 2x2", dib(2, 2, 32, 0, 0, 16), true},
        {"24-bit 3x1 rows padded to 12", dib(3, 1, 24, 0, 0, 12), true},
        {"24-bit 3x1 one byte short of its padding", dib(3, 1, 24, 0, 0, 11), false},
        {"bit fields after an info header", dib(1, 1, 32, 3, 0, 12 + 4), true},
        {"bit fields without room for the masks", dib(1, 1, 32, 3, 0, 4), false},
        {"24-bit with bit fields", dib(1, 1, 24, 3, 0, 100), false},
        {"8-bit palette", dib(1, 1, 8, 0, 0, 100), false},
        {"run-length compression", dib(1, 1, 32, 1, 0, 100), false},
        {"width 0", dib(0, 1, 32, 0, 0, 100), false},
        {"negative width", dib(-1, 1, 32, 0, 0, 100), false},
        {"height 0", dib(1, 0, 32, 0, 0, 100), false},
        {"width 40000", dib(40000, 1, 32, 0, 0, 160000), false},
        {"height -40000", dib(1, -40000, 32, 0, 0, 160000), false},
        {"height INT32_MIN", dib(1, INT32_MIN, 32, 0, 0, 100), false},
        {"huge colour table", dib(1, 1, 32, 0, 0xFFFFFFFF, 100), false},
        {"colour table that fits", dib(1, 1, 32, 0, 2, 8 + 4), true},
        {"header size below 40", dib(1, 1, 32, 0, 0, 4, 36), false},
        {"header size beyond the data", [] { auto b = dib(1, 1, 32, 0, 0, 4); b[0] = 0xFF; b[1] = 0xFF; b[2] = 0xFF; b[3] = 0xFF; return b; }(), false},
        {"32768 wide, rows missing", dib(32768, 2, 32, 0, 0, 32768 * 4), false},
        {"35 bytes", Bytes(35, 0), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_dib(c.bytes).has_value(), c.readable) << c.what;
}

TEST(ClipboardPayloads, MutatedBitmapsNeverReadOutOfBounds) {
    // Header fields drawn from the values that break size arithmetic, over payloads cut at
    // every length: whatever is read must fit, everything else is refused (run under the
    // sanitizers, an out-of-bounds read fails the test).
    const int32_t sides[] = {1, 2, 3, 7, -1, -3, 0, 32768, -32768, 32769, INT32_MAX, INT32_MIN};
    const uint32_t headers[] = {40, 52, 56, 108, 124, 39, 0xFFFFFFFF, 0x80000000};
    // Four times 0x40000000 is exactly 2^32, which would become 0 in 32 bits.
    const uint32_t colours[] = {0, 1, 3, 0x3FFFFFFF, 0x40000000, 0xFFFFFFFF};
    uint32_t seed = 7;
    // Unsigned wrap-around is intended here. Callers shift the result right by 8 because the low
    // bits of such a generator repeat quickly; the lowest one simply alternates.
    const auto next = [&] { return seed = seed * 1664525 + 1013904223; };
    for (int i = 0; i < 4000; ++i) {
        const uint16_t bits = (next() >> 8) % 2 ? 32 : 24;
        // The header is built at 40 bytes and its size field overwritten afterwards, so an extreme
        // size such as 0xFFFFFFFF never becomes an allocation. The order in which the arguments
        // call the generator is up to the compiler, so the sequence of cases may differ between
        // builds.
        Bytes b = dib(sides[(next() >> 8) % std::size(sides)], sides[(next() >> 8) % std::size(sides)], bits,
                      (next() >> 8) % 2 ? 0 : 3, colours[(next() >> 8) % std::size(colours)], (next() >> 8) % 200,
                      40);
        const uint32_t header = headers[(next() >> 8) % std::size(headers)];
        std::memcpy(b.data(), &header, 4);
        // The new length runs from 0 to the full size, so the cut can fall inside the header or
        // leave nothing at all.
        b.resize((next() >> 8) % (b.size() + 1));
        if (auto img = read_dib(b)) { EXPECT_EQ(img->data().size(), std::size_t(img->width()) * img->height() * 4); }
        Bytes file = bmp_file(b);
        const uint32_t off = next();
        // Even for an empty DIB the file has its 14-byte header, so bytes 10 to 13 exist. The
        // random offset replaces the correct one to exercise the fallback.
        std::memcpy(file.data() + 10, &off, 4);
        (void)read_bmp_file(file);
    }
}

TEST(ClipboardPayloads, ForeignBitmapOrientationAndAlpha) {
    // Two rows: stored first (0x10) and second (0x20), alpha bytes all 0.
    Bytes up = dib(1, 2, 32, 0, 0, 0);
    // The DIB was made with no pixel bytes so that these two rows, one pixel each, start right at
    // its offset 40.
    up.insert(up.end(), {0x10, 0x10, 0x10, 0, 0x20, 0x20, 0x20, 0});
    Bytes down = up;
    const int32_t neg = -2;
    std::memcpy(down.data() + 8, &neg, 4);
    auto a = read_dib(up), b = read_dib(down);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixel(0, 0), (Rgba::Pixel{0x20, 0x20, 0x20, 255})) << "positive height: bottom-up, all-zero alpha opaque";
    EXPECT_EQ(b->pixel(0, 0), (Rgba::Pixel{0x10, 0x10, 0x10, 255})) << "negative height: top-down";

    Bytes alpha = dib(1, 2, 32, 0, 0, 0);
    // The first stored pixel belongs to the bottom row, so it is read back at y = 1.
    alpha.insert(alpha.end(), {1, 2, 3, 0, 4, 5, 6, 9});
    auto c = read_dib(alpha);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pixel(0, 1), (Rgba::Pixel{3, 2, 1, 0})) << "one non-zero alpha keeps every alpha";
    EXPECT_EQ(c->pixel(0, 0), (Rgba::Pixel{6, 5, 4, 9}));

    Bytes rgb = dib(1, 1, 24, 0, 0, 0);
    // The fourth byte is row padding, not alpha: a 24-bit row of one pixel takes 3 bytes rounded
    // up to 4.
    rgb.insert(rgb.end(), {7, 8, 9, 0});
    EXPECT_EQ(read_dib(rgb)->pixel(0, 0), (Rgba::Pixel{9, 8, 7, 255}));
}

TEST(ClipboardPayloads, BmpFileHeader) {
    const Bytes d = dib_payload(one_pixel(1, 2, 3, 255));
    const Bytes f = bmp_file(d);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(u32_at(f, 2), 14 + d.size());
    // 14 bytes of file header plus 40 of DIB header.
    EXPECT_EQ(u32_at(f, 10), 54u);
    // A file header that points past the data, or no "BM", is refused.
    Bytes bad = f;
    // The offset goes from 54 to 255, which is 241 within the DIB. That lies beyond its 44 bytes,
    // so the reader uses its own computed start, 40.
    bad[10] = 0xFF;
    EXPECT_TRUE(read_bmp_file(bad)) << "an offset beyond the data falls back to the computed one";
    bad = f;
    bad[0] = 'X';
    EXPECT_FALSE(read_bmp_file(bad));
    EXPECT_FALSE(read_bmp_file(Bytes(13, 'B')));
}

TEST(ClipboardFormats, ImageSetAndEmptyImage) {
    const Rgba img = one_pixel(200, 100, 0, 128);
    auto set = image_formats(img, std::nullopt);
    ASSERT_TRUE(set.ok());
    ASSERT_EQ(set->size(), 2u);
    EXPECT_EQ((*set)[0].target, "image/png");
    EXPECT_EQ(image::decode((*set)[0].bytes).value(), img);
    EXPECT_EQ((*set)[1].target, "image/bmp");
    EXPECT_TRUE((*set)[1].bytes.empty()) << "the set keeps no uncompressed copy";
    // The comparison is byte for byte, so it relies on the PNG holding the exact pixels, alpha 128
    // included.
    EXPECT_EQ(payload_of((*set)[1], *set), bmp_file(dib_payload(img))) << "made from the PNG when asked for";

    // These bytes are no PNG, so the list can be made without decoding them, and only the later
    // request for a BMP fails.
    const std::vector<uint8_t> given{1, 2, 3};
    auto with_png = image_formats(img, std::span<const uint8_t>(given));
    EXPECT_EQ((*with_png)[0].bytes, given) << "a caller's PNG is used as it is";
    EXPECT_TRUE(payload_of((*with_png)[1], *with_png).empty()) << "a BMP that cannot be made is refused";

    for (auto empty : {Rgba::new_(0, 5), Rgba::new_(5, 0), Rgba()}) {
        auto r = image_formats(empty, std::nullopt);
        // Stops here on failure, since the next line reads an error that would not exist.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), "cannot copy an empty image");
    }
}

TEST(ClipboardFormats, ExclusionMarkerFollowsTheHistorySetting) {
    // The setting outlives the test, so it is put back to false at the end. The assertion that can
    // leave early comes while it is still false.
    ALLOW_HISTORY = false;
    auto off = with_exclusion_markers(text_format_list("x"));
    ASSERT_EQ(off.size(), 3u);
    EXPECT_EQ(off.back().target, "x-kde-passwordManagerHint");
    EXPECT_EQ(std::string(off.back().bytes.begin(), off.back().bytes.end()), "secret");
    ALLOW_HISTORY = true;
    EXPECT_EQ(with_exclusion_markers(text_format_list("x")).size(), 2u);
    ALLOW_HISTORY = false;
}

TEST(ClipboardFormats, FileSetMakesThePathAbsoluteAndAddsTheImage) {
    const auto cwd = std::filesystem::current_path();
    auto set = file_format_list("rel dir/shot.png", nullptr);
    ASSERT_TRUE(set.ok());
    ASSERT_EQ(set->size(), 2u);
    EXPECT_EQ((*set)[0].target, "text/uri-list");
    // The expected text goes through the same URI builder, so this checks that the path was made
    // absolute, not how it is escaped.
    const std::string uri = file_uri(cwd / "rel dir/shot.png");
    EXPECT_EQ(std::string((*set)[0].bytes.begin(), (*set)[0].bytes.end()), uri + "\r\n");
    EXPECT_EQ((*set)[1].target, "x-special/gnome-copied-files");

    const Rgba img = one_pixel(1, 2, 3, 255);
    auto both = file_format_list("/a.png", &img);
    // The two file entries come first and the image entries follow.
    ASSERT_EQ(both->size(), 4u);
    EXPECT_EQ((*both)[2].target, "image/png");
    EXPECT_EQ((*both)[3].target, "image/bmp");
    const Rgba empty;
    EXPECT_FALSE(file_format_list("/a.png", &empty).ok()) << "an image error puts nothing";
}

}  // namespace
}  // namespace qm::clipboard
