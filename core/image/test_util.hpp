// Helpers for the image tests: synthetic images and a minimal PNG writer that can put any header
// value into a file (stored deflate blocks), for fixtures no ordinary encoder would produce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/rgba.hpp"
#include "core/image/rows.hpp"

namespace qm::image::test {

// The image a RowReader gives, its rows gathered.
inline Result<Rgba> by_rows(std::vector<uint8_t> bytes) {
    RowReader reader = QM_TRY(RowReader::open(std::move(bytes)));
    std::vector<uint8_t> all;
    for (uint32_t y = 0; y < reader.height(); ++y) {
        const auto row = QM_TRY(reader.next_row());
        all.insert(all.end(), row.begin(), row.end());
    }
    return Rgba::from_raw(reader.width(), reader.height(), std::move(all));
}

// A deterministic image with smooth gradients, sharp edges and, unless opaque, varied alpha.
inline Rgba pattern(uint32_t w, uint32_t h, bool opaque) {
    Rgba img = Rgba::new_(w, h);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = uint8_t(seed >> 24);
            const bool band = ((x / 7) + (y / 5)) % 3 == 0;
            img.set_pixel(x, y, {uint8_t(x * 255 / (w ? w : 1)), uint8_t(band ? 30 : y * 3), noise,
                                 opaque ? uint8_t(255) : uint8_t((x * 37 + y * 11) & 0xff)});
        }
    return img;
}

// An image of one colour.
inline Rgba filled(uint32_t w, uint32_t h, Rgba::Pixel p) {
    Rgba img = Rgba::new_(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) img.set_pixel(x, y, p);
    return img;
}

inline uint32_t crc32(std::string_view data, uint32_t crc = 0) {
    crc = ~crc;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put_be32(std::string& s, uint32_t v) {
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    put_be32(out, uint32_t(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_be32(out, crc32(body));
    return out;
}

// A zlib stream of stored blocks.
inline std::string zlib_stored(std::string_view raw) {
    std::string out = "\x78\x01";
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        out += char(last ? 1 : 0);
        out += char(n & 0xff);
        out += char(n >> 8);
        out += char(~n & 0xff);
        out += char((~n >> 8) & 0xff);
        out += raw.substr(pos, n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(out, (b << 16) | a);
    return out;
}

// A PNG with the given header and raw (already filtered) scanline bytes.
inline std::string make_png(uint32_t w, uint32_t h, uint8_t depth, uint8_t color_type, std::string_view raw,
                            std::string_view extra_chunks = {}) {
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += char(depth);
    ihdr += char(color_type);
    ihdr += std::string("\0\0\0", 3);
    std::string out = "\x89PNG\r\n\x1a\n";
    out += png_chunk("IHDR", ihdr);
    out += extra_chunks;
    out += png_chunk("IDAT", zlib_stored(raw));
    out += png_chunk("IEND", "");
    return out;
}

// The chunk types of a PNG file, in order.
inline std::vector<std::string> png_chunk_types(const std::vector<uint8_t>& png) {
    std::vector<std::string> types;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        types.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        pos += 12 + std::size_t(len);
    }
    return types;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace qm::image::test
