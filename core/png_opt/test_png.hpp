// Builders of PNG files for the optimiser's tests: any colour type and bit depth, raw rows,
// chosen ancillary chunks, damaged CRCs.
#pragma once

#include <libdeflate.h>

#include <string>
#include <vector>

#include "core/png_opt/png_opt.hpp"

namespace qm::png_opt::testing {

inline ChunkType type(const char* s) { return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])}; }

struct ExtraChunk {
    std::string type;
    std::vector<uint8_t> data;
};

struct PngSpec {
    uint32_t width = 0, height = 0;
    uint8_t bit_depth = 8, colour_type = 6;
    std::vector<uint8_t> rows;  // unfiltered scanlines
    std::vector<ExtraChunk> before;  // before IDAT (PLTE and tRNS go here too)
    std::vector<ExtraChunk> after;   // after IDAT
    int level = 0;                   // deflate level of the IDAT stream: 0 stores
};

inline std::vector<uint8_t> zlib(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

inline std::vector<uint8_t> make_png(const PngSpec& s) {
    std::vector<uint8_t> out{137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {s.width, s.height})
        for (int k = 24; k >= 0; k -= 8) ihdr.push_back(uint8_t(v >> k));
    ihdr.insert(ihdr.end(), {s.bit_depth, s.colour_type, 0, 0, 0});
    write_chunk(out, type("IHDR"), ihdr);
    for (const auto& c : s.before) write_chunk(out, type(c.type.c_str()), c.data);
    const std::size_t row_bytes = s.height == 0 ? 0 : s.rows.size() / s.height;
    std::vector<uint8_t> filtered;
    for (uint32_t y = 0; y < s.height; ++y) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), s.rows.begin() + long(y * row_bytes), s.rows.begin() + long((y + 1) * row_bytes));
    }
    write_chunk(out, type("IDAT"), zlib(filtered, s.level));
    for (const auto& c : s.after) write_chunk(out, type(c.type.c_str()), c.data);
    write_chunk(out, type("IEND"), {});
    return out;
}

// An RGBA image as a PNG layout, colour type 6.
inline PngSpec rgba_spec(uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
    PngSpec s;
    s.width = w, s.height = h, s.rows = std::move(rgba);
    return s;
}

// The chunk types of a file in order.
inline std::vector<std::string> chunk_types(const std::vector<uint8_t>& png) {
    std::vector<std::string> out;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        out.emplace_back(png.begin() + long(pos + 4), png.begin() + long(pos + 8));
        pos += 12 + len;
    }
    return out;
}

// The data of the first chunk of a type.
inline std::vector<uint8_t> chunk_data(const std::vector<uint8_t>& png, const std::string& t) {
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t len = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        if (std::string(png.begin() + long(pos + 4), png.begin() + long(pos + 8)) == t)
            return {png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len)};
        pos += 12 + len;
    }
    return {};
}

// A compressed ICC profile payload (iCCP data) whose header names `space` ("RGB " or "GRAY").
inline std::vector<uint8_t> iccp_payload(const char* space) {
    std::vector<uint8_t> profile(132, 0);
    profile[3] = 132;
    for (int i = 0; i < 4; ++i) profile[16 + i] = uint8_t(space[i]);
    std::vector<uint8_t> out{'i', 'c', 'c', 0, 0};
    const auto z = zlib(profile, 6);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

}  // namespace qm::png_opt::testing
