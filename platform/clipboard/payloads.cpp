// Clipboard payload bytes: bitmap headers, file lists and text encodings, and the readers of
// what other programs put. Everything is little-endian, as the Windows layouts are.
#include "platform/clipboard/payloads.hpp"

#include <cstring>

#include "core/naming/utf8.hpp"

namespace qm::clipboard {
namespace {

constexpr uint32_t kPelsPerMeter96Dpi = 3780;

void put_u16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_i32(Bytes& b, int32_t v) { put_u32(b, uint32_t(v)); }

uint16_t get_u16(std::span<const uint8_t> b, std::size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t get_u32(std::span<const uint8_t> b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
int32_t get_i32(std::span<const uint8_t> b, std::size_t at) { return int32_t(get_u32(b, at)); }

// The fields both bitmap headers share, from bV5Width / biWidth to the important-colour count.
void put_common_header(Bytes& b, uint32_t header_size, const Rgba& image, uint32_t compression) {
    put_u32(b, header_size);
    put_i32(b, int32_t(image.width()));
    put_i32(b, int32_t(image.height()));  // positive: rows bottom-up
    put_u16(b, 1);
    put_u16(b, 32);
    put_u32(b, compression);
    put_u32(b, uint32_t(uint64_t(image.width()) * image.height() * 4));
    put_i32(b, kPelsPerMeter96Dpi);
    put_i32(b, kPelsPerMeter96Dpi);
    put_u32(b, 0);
    put_u32(b, 0);
}

uint8_t over_white(uint32_t c, uint32_t a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

}  // namespace

Bytes to_bgra_bottom_up(const Rgba& image) {
    const std::size_t w = image.width(), h = image.height();
    Bytes out(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t* src = image.row(uint32_t(y));
        uint8_t* dst = out.data() + (h - 1 - y) * w * 4;
        for (std::size_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
    }
    return out;
}

Bytes dibv5_payload(const Rgba& image) {
    Bytes b;
    b.reserve(124 + std::size_t(image.width()) * image.height() * 4);
    put_common_header(b, 124, image, 3 /* BI_BITFIELDS */);
    put_u32(b, 0x00FF0000);  // red mask
    put_u32(b, 0x0000FF00);
    put_u32(b, 0x000000FF);
    put_u32(b, 0xFF000000);  // alpha mask
    put_u32(b, 0x73524742);  // LCS_sRGB
    b.insert(b.end(), 36, 0);  // endpoints
    for (int i = 0; i < 3; ++i) put_u32(b, 0);  // gamma
    put_u32(b, 4);  // LCS_GM_IMAGES
    for (int i = 0; i < 3; ++i) put_u32(b, 0);  // profile data, profile size, reserved
    const Bytes px = to_bgra_bottom_up(image);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

Bytes dib_payload(const Rgba& image) {
    Bytes px = to_bgra_bottom_up(image);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const uint32_t a = px[i + 3];
        if (a == 255) continue;
        px[i] = over_white(px[i], a);
        px[i + 1] = over_white(px[i + 1], a);
        px[i + 2] = over_white(px[i + 2], a);
        px[i + 3] = 255;
    }
    Bytes b;
    b.reserve(40 + px.size());
    put_common_header(b, 40, image, 0 /* BI_RGB */);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

Bytes bmp_file(std::span<const uint8_t> dib) {
    Bytes b;
    b.reserve(14 + dib.size());
    b.push_back('B');
    b.push_back('M');
    put_u32(b, uint32_t(std::min<uint64_t>(14 + dib.size(), UINT32_MAX)));
    put_u32(b, 0);
    // The pixels follow the header directly: neither header written here has a colour table,
    // and a V5 header carries its masks inside itself.
    const uint32_t header = dib.size() >= 4 ? get_u32(dib, 0) : 0;
    put_u32(b, 14 + header);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

Bytes dropfiles_payload(const std::filesystem::path& absolute_path) {
    Bytes b;
    put_u32(b, 20);  // pFiles: the list starts right after the structure
    put_i32(b, 0);
    put_i32(b, 0);
    put_u32(b, 0);  // fNC
    put_u32(b, 1);  // fWide
    Bytes path = utf16_payload(absolute_path.string());  // ends with its NUL unit
    b.insert(b.end(), path.begin(), path.end());
    put_u16(b, 0);  // the empty entry that ends the list
    return b;
}

Bytes u32_payload(uint32_t value) {
    Bytes b;
    put_u32(b, value);
    return b;
}

Bytes utf16_payload(std::string_view s) {
    Bytes b;
    b.reserve(s.size() * 2 + 2);
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        utf8::decode(s, i, cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16(b, uint16_t(0xD800 + (cp >> 10)));
            put_u16(b, uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            put_u16(b, uint16_t(cp));
        }
    }
    put_u16(b, 0);
    return b;
}

std::string file_uri(const std::filesystem::path& absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute_path.string()) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string uri_list(const std::filesystem::path& p) { return file_uri(p) + "\r\n"; }

std::string gnome_copied_files(const std::filesystem::path& p) { return "copy\n" + file_uri(p); }

std::string text_from_utf16(std::span<const uint8_t> bytes) {
    std::vector<char16_t> units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = char16_t(get_u16(bytes, i));
        if (u == 0) break;
        units.push_back(u);
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            utf8::append(out, utf8::kReplacement);
        } else {
            utf8::append(out, u);
        }
    }
    return out;
}

std::string text_from_utf8(std::span<const uint8_t> bytes) {
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return utf8::to_lossy(s.substr(0, s.find('\0')));
}

std::string text_from_latin1(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t c : bytes) {
        if (c == 0) break;
        utf8::append(out, c);
    }
    return out;
}

namespace {

// The DIB reader behind both entry points. `file_offset`, from a BMP file header, overrides the
// computed start of the pixels when it lies inside the bytes after the header.
std::optional<Rgba> read_dib_at(std::span<const uint8_t> b, std::optional<uint64_t> file_offset) {
    if (b.size() < 36) return std::nullopt;
    const uint64_t header = get_u32(b, 0);
    if (header < 40 || b.size() < 40) return std::nullopt;
    const int64_t width = get_i32(b, 4);
    const int64_t height = get_i32(b, 8);  // 64 bits: the magnitude of INT32_MIN fits
    const uint16_t bits = get_u16(b, 14);
    const uint32_t compression = get_u32(b, 16);
    if (width <= 0 || height == 0) return std::nullopt;
    if (bits != 32 && bits != 24) return std::nullopt;
    if (compression != 0 && compression != 3) return std::nullopt;
    if (compression == 3 && bits == 24) return std::nullopt;
    const int64_t rows = height < 0 ? -height : height;
    if (width > kMaxDibSide || rows > kMaxDibSide) return std::nullopt;

    // A plain info header with bit fields is followed by three masks; then the colour table.
    // The colour-table count comes from the other program, so it is bounded by the bytes
    // present rather than trusted: 4 * 2^32 - 4 still fits in 64 bits.
    uint64_t offset = header + (header == 40 && compression == 3 ? 12 : 0) + 4 * uint64_t(get_u32(b, 32));
    if (file_offset && *file_offset >= header && *file_offset <= b.size()) offset = *file_offset;
    const uint64_t bpp = bits / 8;
    const uint64_t stride = (uint64_t(width) * bpp + 3) / 4 * 4;
    const uint64_t need = stride * uint64_t(rows);  // at most 131072 * 32768: no overflow
    if (offset > b.size() || need > b.size() - offset) return std::nullopt;

    const uint32_t w = uint32_t(width), h = uint32_t(rows);
    std::vector<uint8_t> out(std::size_t(w) * h * 4);
    bool any_alpha = false;
    for (uint32_t y = 0; y < h; ++y) {
        // Positive heights store the image's last row first.
        const uint32_t src_row = height > 0 ? h - 1 - y : y;
        const uint8_t* src = b.data() + offset + std::size_t(src_row) * stride;
        uint8_t* dst = out.data() + std::size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, src += bpp, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = bpp == 4 ? src[3] : 255;
            any_alpha |= dst[3] != 0;
        }
    }
    // Many programs leave the fourth byte of 32-bit pixels at 0: such an image is opaque.
    if (bpp == 4 && !any_alpha)
        for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return Rgba::from_raw(w, h, std::move(out));
}

}  // namespace

std::optional<Rgba> read_dib(std::span<const uint8_t> bytes) { return read_dib_at(bytes, std::nullopt); }

std::optional<Rgba> read_bmp_file(std::span<const uint8_t> bytes) {
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    const uint64_t off = get_u32(bytes, 10);
    return read_dib_at(bytes.subspan(14), off >= 14 ? std::optional<uint64_t>(off - 14) : std::nullopt);
}

}  // namespace qm::clipboard
