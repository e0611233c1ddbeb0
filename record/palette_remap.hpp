// Remapping RGBA pixels onto a fixed palette of up to 256 colours: an exact nearest-colour
// search over a lazily built grid of candidate lists, and error diffusion that dithers smooth
// areas and leaves exact, edgy and noisy ones alone. The GIF export uses it for the frames that
// reuse an earlier frame's palette.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qm::gifenc {

class PaletteMap {
public:
    // `rgba`: the palette's colours, four bytes each; an alpha of 0 marks a transparent entry,
    // any other alpha an opaque one.
    explicit PaletteMap(std::span<const uint8_t> rgba);

    // The first transparent entry, if any.
    std::optional<uint8_t> transparent() const { return transparent_; }
    bool has_opaque() const { return !opaque_.empty(); }
    const uint8_t* colour(uint8_t index) const { return &colours_[size_t(index) * 3]; }

    // The opaque entry nearest to (r, g, b) in squared RGB distance, the lowest index on a tie;
    // needs has_opaque().
    uint8_t nearest(int r, int g, int b);

private:
    // The search grid: 2^kCellBits cells a channel, each looked up in one of 2^kCoarseBits
    // coarse cells a channel when it is first used.
    static constexpr int kCellBits = 5, kCoarseBits = 2, kCellShift = 8 - kCellBits;
    uint32_t build_cell(uint32_t cell);
    uint32_t select(std::span<const uint8_t> from, const int lo[3], int side);

    std::vector<uint8_t> colours_;  // RGB triplets, every entry
    std::vector<uint8_t> opaque_;   // indices of the opaque entries, ascending
    std::optional<uint8_t> transparent_;
    // Per cell and coarse cell: 0 until built, then (offset into candidates_ + 1) << 8 | (count - 1);
    // a cell has 1 to 256 candidates, and all of them fit below 2^23 + 2^14.
    std::vector<uint32_t> cells_, coarse_;
    std::vector<uint8_t> candidates_;
};

// Remaps a w x h block of RGBA pixels (alpha 0: transparent, else opaque) onto `map` with
// dithering, one index per pixel into `indices`: transparent pixels get the map's transparent
// entry, opaque ones an opaque entry. Gives the mean squared RGB error per opaque pixel, or none
// when the palette cannot show the block (transparent pixels and no transparent entry, or opaque
// pixels and no opaque entry).
std::optional<double> remap_dithered(const uint8_t* rgba, uint32_t w, uint32_t h, PaletteMap& map, uint8_t* indices);

}  // namespace qm::gifenc
