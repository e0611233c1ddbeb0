// The pixel size of an image file from its header alone, without decoding the pixels: PNG, GIF,
// WebP (lossy, lossless and extended) and JPEG.
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <fstream>

#include "core/base/log.hpp"
#include "history/store.hpp"
#include "history/store_internal.hpp"

namespace fs = std::filesystem;

namespace qm::history::store {

namespace {

using Size = std::pair<uint32_t, uint32_t>;

// PNG and JPEG store numbers high byte first, GIF and WebP low byte first: 01 2C is 300 to be16,
// and le16 needs 2C 01 for the same value. The casts widen each byte before the shift, since a
// byte promoted to int and shifted by 24 could run into the sign bit.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

enum class Format { Png, Gif, Webp, Jpeg, Unknown };

// Compares a signature only when the n bytes read cover all of it, so a very short file matches
// nothing instead of being read past its end.
Format sniff(const uint8_t* b, std::size_t n) {
    auto at = [&](std::size_t off, const char* s) {
        const std::size_t len = std::strlen(s);
        return n >= off + len && std::memcmp(b + off, s, len) == 0;
    };
    if (at(0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (at(0, "GIF87a") || at(0, "GIF89a")) return Format::Gif;
    // RIFF is a container shared with WAV and AVI, so the form name after the 4-byte size has to
    // match too.
    if (at(0, "RIFF") && at(8, "WEBP")) return Format::Webp;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
    return Format::Unknown;
}

Format from_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".png") return Format::Png;
    if (ext == ".gif") return Format::Gif;
    if (ext == ".webp") return Format::Webp;
    if (ext == ".jpg" || ext == ".jpeg") return Format::Jpeg;
    return Format::Unknown;
}

Result<Size> png_size(const uint8_t* b, std::size_t n) {
    // After the 8-byte signature and a 4-byte chunk length comes the name IHDR at 12, then the
    // width at 16 and the height at 20, which ends at byte 24.
    if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return Error("PNG header not found");
    return Size{be32(b + 16), be32(b + 20)};
}

Result<Size> gif_size(const uint8_t* b, std::size_t n) {
    if (n < 10 || std::memcmp(b, "GIF8", 4) != 0) return Error("GIF header not found");
    return Size{le16(b + 6), le16(b + 8)};
}

Result<Size> webp_size(const uint8_t* b, std::size_t n) {
    if (n < 30 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0)
        return Error("WebP header not found");
    // The first chunk's name is at 12 and its size at 16, so its payload starts at 20.
    const uint8_t* c = b + 12;
    if (std::memcmp(c, "VP8 ", 4) == 0) {
        // Lossy: a key frame starts with its start code, then 14-bit width and height.
        if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return Error("VP8 start code not found");
        // The top two bits of each field hold a scaling hint and are masked off.
        return Size{le16(b + 26) & 0x3fff, le16(b + 28) & 0x3fff};
    }
    if (std::memcmp(c, "VP8L", 4) == 0) {
        if (b[20] != 0x2f) return Error("VP8L signature not found");
        const uint32_t bits = uint32_t(b[21]) | uint32_t(b[22]) << 8 | uint32_t(b[23]) << 16 | uint32_t(b[24]) << 24;
        // Both sizes are stored less one in 14 bits each. For 35 by 11 the bytes 22 80 02 00 give
        // 0x28022: the low 14 bits are 34, the next 14 are 10.
        return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (std::memcmp(c, "VP8X", 4) == 0) return Size{le24(b + 24) + 1, le24(b + 27) + 1};
    return Error("unknown WebP chunk");
}

// JPEG: walks the marker segments up to the first start-of-frame.
Result<Size> jpeg_size(std::ifstream& in) {
    // Reading the 64-byte head of a shorter file leaves the stream failed, and seekg does nothing
    // until that is cleared. The walk then starts after the two-byte start-of-image marker.
    in.clear();
    in.seekg(2);
    for (;;) {
        int c = in.get();
        if (c == EOF) return Error("no frame header before the end of the file");
        if (c != 0xFF) return Error("malformed JPEG marker");
        int marker;
        do marker = in.get();
        while (marker == 0xFF);
        if (marker == EOF) return Error("no frame header before the end of the file");
        // These markers stand alone with no length field; reading one would throw the walk out of
        // step.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return Error("no frame header before the image data");
        uint8_t len_bytes[2];
        if (!in.read(reinterpret_cast<char*>(len_bytes), 2)) return Error("truncated JPEG segment");
        const uint32_t len = be16(len_bytes);
        // The length counts its own two bytes. A smaller value would make the unsigned len - 2
        // below wrap to about four billion.
        if (len < 2) return Error("malformed JPEG segment length");
        // C4, C8 and CC lie inside the start-of-frame range but carry no frame size.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            uint8_t f[5];
            if (len < 7 || !in.read(reinterpret_cast<char*>(f), 5)) return Error("truncated frame header");
            // The frame holds a precision byte, then the height before the width, so the pair is
            // swapped here: 08 00 09 00 21 is 33 by 9.
            return Size{be16(f + 3), be16(f + 1)};
        }
        // A length that reaches past the end of the file is caught by the next get, which returns
        // EOF.
        in.seekg(std::streamoff(len - 2), std::ios::cur);
    }
}

Result<Size> header_size(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::from_errno(errno).context(fmt::format("open {}", utf8_display(path)));
    std::array<uint8_t, 64> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::size_t n = std::size_t(in.gcount());
    Format f = sniff(head.data(), n);
    // The name counts only when the content is not recognised.
    if (f == Format::Unknown) f = from_extension(path);
    switch (f) {
        case Format::Png: return png_size(head.data(), n);
        case Format::Gif: return gif_size(head.data(), n);
        case Format::Webp: return webp_size(head.data(), n);
        case Format::Jpeg: return jpeg_size(in);
        case Format::Unknown: break;
    }
    return Error("the image format could not be determined");
}

}  // namespace

// Never reports an error to the caller: 0 by 0 stands for an unknown size, and the reason goes to
// the debug log.
std::pair<uint32_t, uint32_t> image_dimensions(const fs::path& path) {
    auto size = header_size(path);
    if (size) return *size;
    log::debug(kTarget, "history: no dimensions for {}: {}", utf8_display(path), size.error().to_string());
    std::ifstream in(path, std::ios::binary);
    uint8_t b[10];
    // Reached by a file that starts with GIF8 but goes on with neither 7a nor 9a, under a name
    // that does not end in .gif.
    if (in && in.read(reinterpret_cast<char*>(b), 10) && std::memcmp(b, "GIF8", 4) == 0) return {le16(b + 6), le16(b + 8)};
    return {0, 0};
}

}  // namespace qm::history::store
