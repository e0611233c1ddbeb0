// Frames described row by row (see rows.hpp).
#include "stitch/testing/rows.hpp"

namespace qm::stitch::testing {

std::vector<RowSpec> noise_rows(uint64_t first, uint64_t count, Rgb background) {
    std::vector<RowSpec> rows;
    for (uint64_t i = 0; i < count; ++i) rows.push_back(noise_row(first + i, background));
    return rows;
}

void add(std::vector<RowSpec>& rows, const std::vector<RowSpec>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
}

void add(std::vector<RowSpec>& rows, uint64_t count, const RowSpec& row) { rows.insert(rows.end(), count, row); }

void set_pixel(Rgba& img, uint32_t x, uint32_t y, Rgb c) {
    uint8_t* p = img.row(y) + uint64_t(x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
}

Rgba frame_of(uint32_t width, const std::vector<RowSpec>& rows) {
    Rgba img = Rgba::new_(width, uint32_t(rows.size()));
    for (uint32_t y = 0; y < rows.size(); ++y) {
        const RowSpec& r = rows[y];
        uint64_t s = r.seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
        uint8_t* p = img.row(y);
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            Rgb c = r.color;
            if (r.kind == RowSpec::Kind::Noise) {
                s ^= s << 13, s ^= s >> 7, s ^= s << 17;
                // Half the pixels are ink of a random dark colour: far more than 8 runs per row,
                // and rows of different seeds differ in about half their pixels.
                if (s & 1) c = Rgb{uint8_t((s >> 8) & 0x7f), uint8_t((s >> 16) & 0x7f), uint8_t((s >> 24) & 0x7f)};
            } else if (r.kind == RowSpec::Kind::Placeholder && x >= width / 8 && x < width / 2) {
                c = Rgb{214, 214, 214};
            }
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
    }
    return img;
}

}  // namespace qm::stitch::testing
