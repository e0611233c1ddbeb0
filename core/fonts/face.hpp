// One parsed font face: the few things the font set needs of a face (units per em, ascent and
// descent, glyph ids, advances, pair kerning, glyph outlines with their bounds), all in font
// units with y pointing up. A face may be used from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace qm::fonts {

// One step of a glyph outline, points in font units.
struct OutlineOp {
    enum Kind : uint8_t { Move, Line, Quad, Cubic, Close };
    Kind kind = Move;
    float x1 = 0, y1 = 0;  // the end point (Move, Line) or the first control point
    float x2 = 0, y2 = 0;  // the end point (Quad) or the second control point (Cubic)
    float x3 = 0, y3 = 0;  // the end point (Cubic)
};

struct Outline {
    std::vector<OutlineOp> ops;
    // The bounding box of the outline's points, in font units.
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

class Face {
public:
    // Face `index` of the font file in `bytes`; the bytes must outlive the face. Nothing when the
    // bytes do not hold such a face.
    static std::shared_ptr<Face> parse(std::span<const uint8_t> bytes, uint32_t index);
    // The same, also for a face of bitmaps only (a colour emoji face): its characters can be
    // looked up; it has no outlines.
    static std::shared_ptr<Face> parse_bitmaps(std::span<const uint8_t> bytes, uint32_t index);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    std::optional<uint16_t> units_per_em() const { return units_per_em_; }
    float ascent() const { return ascent_; }
    float descent() const { return descent_; }  // negative below the baseline
    // Ascent minus descent, never below 1, so that scales stay finite.
    float height() const;

    // The glyph of a character; 0 when the face has none.
    uint16_t glyph_index(char32_t c) const;
    float advance(uint16_t glyph) const;
    float kerning(uint16_t left, uint16_t right) const;
    // The outline of a glyph; null for a glyph without one (a space).
    std::shared_ptr<const Outline> outline(uint16_t glyph) const;

private:
    struct Glyph {
        float advance = 0;
        std::shared_ptr<const Outline> outline;
    };
    Face() = default;
    static std::shared_ptr<Face> open(std::span<const uint8_t> bytes, uint32_t index, bool bitmaps);
    const Glyph& glyph(uint16_t id) const;  // with mu_ held

    void* face_ = nullptr;  // FT_Face
    bool has_kerning_ = false;
    std::optional<uint16_t> units_per_em_;
    float ascent_ = 0, descent_ = 0;
    mutable std::mutex mu_;  // FreeType faces are not safe for concurrent use
    mutable std::unordered_map<char32_t, uint16_t> cmap_;
    mutable std::unordered_map<uint16_t, Glyph> glyphs_;
};

}  // namespace qm::fonts
