// Font faces through FreeType: outlines are loaded unscaled and unhinted, so every size is drawn
// from the same font-unit outline.
#include "core/fonts/face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>

namespace qm::fonts {

namespace {

// FreeType's library object may not create or destroy faces from two threads at once.
std::mutex& library_mutex() {
    // A local static is initialised once, on first use, even when several threads arrive together.
    static std::mutex mu;
    return mu;
}

FT_Library library() {
    // A failed start is remembered as null and not tried again, so every later open then returns
    // null. open first calls this with the library mutex held.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) return FT_Library{nullptr};
        return l;
    }();
    return lib;
}

struct Collect {
    std::vector<OutlineOp>* ops;
};

// FreeType reports no end of a contour, so the start of the next one closes the one before;
// glyph() closes the last. Returning 0 tells FreeType to go on.
int move_to(const FT_Vector* to, void* user) {
    auto* ops = static_cast<Collect*>(user)->ops;
    if (!ops->empty() && ops->back().kind != OutlineOp::Close) ops->push_back({OutlineOp::Close});
    ops->push_back({OutlineOp::Move, float(to->x), float(to->y)});
    return 0;
}
int line_to(const FT_Vector* to, void* user) {
    static_cast<Collect*>(user)->ops->push_back({OutlineOp::Line, float(to->x), float(to->y)});
    return 0;
}
int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
    // Control points come before the end point, so where the end point sits in an OutlineOp
    // depends on its kind.
    static_cast<Collect*>(user)->ops->push_back(
        {OutlineOp::Quad, float(c->x), float(c->y), float(to->x), float(to->y)});
    return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<Collect*>(user)->ops->push_back({OutlineOp::Cubic, float(c1->x), float(c1->y),
                                                 float(c2->x), float(c2->y), float(to->x),
                                                 float(to->y)});
    return 0;
}

}  // namespace

std::shared_ptr<Face> Face::parse(std::span<const uint8_t> bytes, uint32_t index) { return open(bytes, index, false); }

std::shared_ptr<Face> Face::parse_bitmaps(std::span<const uint8_t> bytes, uint32_t index) {
    return open(bytes, index, true);
}

std::shared_ptr<Face> Face::open(std::span<const uint8_t> bytes, uint32_t index, bool bitmaps) {
    if (bytes.empty()) return nullptr;
    std::shared_ptr<Face> f(new Face());
    // Declared after f, so an early return releases the mutex before ~Face runs. The destructor
    // then finds face_ null and leaves at once.
    std::lock_guard lock(library_mutex());
    FT_Library lib = library();
    if (!lib) return nullptr;
    FT_Face face = nullptr;
    // FreeType reads from the caller's memory and makes no copy, which is why the bytes must
    // outlive the face.
    if (FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), FT_Long(index), &face) != 0)
        return nullptr;
    // A face without outlines is accepted only for parse_bitmaps, and only if it has bitmap sizes.
    // A refused face is freed here because f does not own it yet.
    if (!FT_IS_SCALABLE(face) && !(bitmaps && FT_HAS_FIXED_SIZES(face))) {
        FT_Done_Face(face);
        return nullptr;
    }
    f->face_ = face;
    f->has_kerning_ = FT_HAS_KERNING(face);
    // Left empty, not zero, when the font gives no such value.
    if (face->units_per_EM > 0) f->units_per_em_ = face->units_per_EM;
    f->ascent_ = float(face->ascender);
    f->descent_ = float(face->descender);
    return f;
}

Face::~Face() {
    if (!face_) return;
    std::lock_guard lock(library_mutex());
    FT_Done_Face(static_cast<FT_Face>(face_));
}

float Face::height() const { return std::max(ascent_ - descent_, 1.0f); }

uint16_t Face::glyph_index(char32_t c) const {
    std::lock_guard lock(mu_);
    auto it = cmap_.find(c);
    if (it != cmap_.end()) return it->second;
    const FT_UInt g = FT_Get_Char_Index(static_cast<FT_Face>(face_), FT_ULong(c));
    // An id that does not fit 16 bits becomes 0, the missing glyph; a plain cast would turn
    // 0x10001 into glyph 1. Zeros are cached too.
    const uint16_t id = g > 0xFFFF ? 0 : uint16_t(g);
    cmap_.emplace(c, id);
    return id;
}

// The caller must hold mu_, since each load overwrites the face's single glyph slot. The returned
// reference survives later insertions, because unordered_map does not move its elements. A failed
// load is cached as advance 0 with no outline.
const Face::Glyph& Face::glyph(uint16_t id) const {
    auto it = glyphs_.find(id);
    if (it != glyphs_.end()) return it->second;
    Glyph g;
    auto face = static_cast<FT_Face>(face_);
    if (FT_Load_Glyph(face, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        g.advance = float(face->glyph->metrics.horiAdvance);
        FT_Outline& o = face->glyph->outline;
        // A space has no points, so it keeps its advance and a null outline.
        if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && o.n_points > 0) {
            auto out = std::make_shared<Outline>();
            Collect c{&out->ops};
            FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
            if (FT_Outline_Decompose(&o, &funcs, &c) == 0 && !out->ops.empty()) {
                if (out->ops.back().kind != OutlineOp::Close) out->ops.push_back({OutlineOp::Close});
                FT_BBox box;
                // This box also covers the control points, so it can be larger than the drawn
                // curve.
                FT_Outline_Get_CBox(&o, &box);
                out->x_min = float(box.xMin);
                out->y_min = float(box.yMin);
                out->x_max = float(box.xMax);
                out->y_max = float(box.yMax);
                g.outline = std::move(out);
            }
        }
    }
    return glyphs_.emplace(id, std::move(g)).first->second;
}

float Face::advance(uint16_t id) const {
    std::lock_guard lock(mu_);
    return glyph(id).advance;
}

std::shared_ptr<const Outline> Face::outline(uint16_t id) const {
    std::lock_guard lock(mu_);
    // The shared pointer is copied under the lock, so the outline stays valid for the caller even
    // after the face is gone.
    return glyph(id).outline;
}

float Face::kerning(uint16_t left, uint16_t right) const {
    // Read without the lock, as it is set only in open, before the face is handed out.
    if (!has_kerning_) return 0;
    std::lock_guard lock(mu_);
    FT_Vector v{0, 0};
    if (FT_Get_Kerning(static_cast<FT_Face>(face_), left, right, FT_KERNING_UNSCALED, &v) != 0) return 0;
    return float(v.x);
}

}  // namespace qm::fonts
