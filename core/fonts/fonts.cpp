// The font set: loading the primary faces, the fallback table with its lazily filled slots, and
// the character walk that measures and lays out one line of text.
#include "core/fonts/fonts.hpp"

#include <cmath>
#include <mutex>

#include <fmt/core.h>

#include "core/naming/utf8.hpp"

namespace qm::fonts {

namespace {

// Order is preference, but candidates lists every folder match before asking fontconfig, so a
// DejaVuSans.ttf in the pinned folder wins over a Noto Sans that only the system has.
const std::vector<FontFileSpec>& regular_specs() {
    static const std::vector<FontFileSpec> v{{"NotoSans-Regular.ttf", "Noto Sans", "Regular", 0},
                                             {"DejaVuSans.ttf", "DejaVu Sans", "Book", 0}};
    return v;
}
const std::vector<FontFileSpec>& bold_specs() {
    static const std::vector<FontFileSpec> v{{"NotoSans-Bold.ttf", "Noto Sans", "Bold", 0},
                                             {"DejaVuSans-Bold.ttf", "DejaVu Sans", "Bold", 0}};
    return v;
}

// map_file parses the face at the given index, so a file that is missing or corrupt only moves the
// search on to the next candidate. The span it returns stays valid until the process ends, which
// lets FontFile hold it without owning the bytes.
std::optional<FontFile> first_usable(std::span<const FontFileSpec> specs, const FontPlaces& places) {
    for (const auto& [path, index] : candidates(specs, places))
        if (auto bytes = map_file(path, index)) return FontFile{*bytes, index, path};
    return std::nullopt;
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

}  // namespace

// A once_flag can be neither copied nor moved, so slots live on the heap behind shared_ptr, and
// copies of a family share both the flag and the face.
struct FallbackFamily::Slot {
    std::once_flag once;
    std::optional<LoadedFace> face;
};

FallbackFamily::FallbackFamily(std::string name, std::vector<FontFileSpec> regular,
                               std::vector<FontFileSpec> bold)
    : name_(std::move(name)), regular_(std::move(regular)), bold_(std::move(bold)),
      slots_{std::make_shared<Slot>(), std::make_shared<Slot>()} {}

const LoadedFace* FallbackFamily::slot(bool bold, const FontPlaces& places) const {
    Slot& s = *slots_[bold ? 1 : 0];
    // The places of the first call decide the answer for good: later calls ignore theirs, and a
    // failed search is remembered as an empty face. If the loading throws, the flag stays unset
    // and the next caller tries again.
    std::call_once(s.once, [&] { s.face = fallback_face(bold ? bold_ : regular_, places); });
    return s.face ? &*s.face : nullptr;
}

// Positions in this table are relied on elsewhere: glyph_face takes 1 as Japanese and 2 as Korean,
// and kEmojiFamily is 4. The number given to cjk is something else, the face inside the
// collection, so Japanese is family 1 but face 0. Earlier families win when several have a
// character, which gives Han text without kana or Hangul to the first one.
std::vector<std::unique_ptr<FallbackFamily>> FallbackSet::standard_families() {
    auto cjk = [](std::string family, uint32_t index) {
        return std::make_unique<FallbackFamily>(
            family,
            std::vector<FontFileSpec>{{"NotoSansCJK-Regular.ttc", family, "Regular", index},
                                      {"NotoSansCJK-Medium.ttc", family, "Medium", index}},
            std::vector<FontFileSpec>{{"NotoSansCJK-Bold.ttc", family, "Bold", index}});
    };
    std::vector<std::unique_ptr<FallbackFamily>> v;
    v.push_back(cjk("Noto Sans CJK SC", 2));  // Chinese (simplified)
    v.push_back(cjk("Noto Sans CJK JP", 0));  // Japanese
    v.push_back(cjk("Noto Sans CJK KR", 1));  // Korean
    v.push_back(cjk("Noto Sans CJK TC", 3));  // Chinese (traditional)
    // Emoji: the colour emoji face holds bitmaps only, which the outline rasteriser cannot draw.
    // Symbola has outlines for the emoji through Unicode 9, drawn in the text's colour; DejaVu
    // Sans, which has a few, stands in where Symbola is not installed.
    v.push_back(std::make_unique<FallbackFamily>(
        "Symbola",
        std::vector<FontFileSpec>{{"Symbola_hint.ttf", "Symbola", "Regular", 0},
                                  {"Symbola.ttf", "Symbola", "Regular", 0},
                                  {"DejaVuSans.ttf", "DejaVu Sans", "Book", 0}},
        std::vector<FontFileSpec>{}));
    // The empty bold list makes fallback_slot use the regular face for bold text too.
    v.push_back(std::make_unique<FallbackFamily>(
        "Noto Sans Symbols2",
        std::vector<FontFileSpec>{{"NotoSansSymbols2-Regular.ttf", "Noto Sans Symbols2", "Regular", 0},
                                  {"NotoSansSymbols-Regular.ttf", "Noto Sans Symbols", "Regular", 0}},
        std::vector<FontFileSpec>{}));
    return v;
}

Result<Fonts> Fonts::load() { return load_from(FontPlaces::from_env()); }

Result<Fonts> Fonts::load_from(const FontPlaces& places) {
    auto regular = first_usable(regular_specs(), places);
    if (!regular) return Error(fmt::format("no usable regular font in {}", places.describe()));
    auto bold = first_usable(bold_specs(), places);
    // With no bold file both weights share one file, so bold text is measured and drawn with the
    // regular face.
    if (!bold) bold = regular;
    auto fonts = QM_TRY(from_data(regular->bytes, bold->bytes));
    // from_data parsed face 0; a collection's chosen face is parsed again.
    if (regular->index != 0 || bold->index != 0) {
        // Both faces are parsed again even if just one index is nonzero; for the other this gives
        // the same face 0.
        fonts.regular_ = Face::parse(regular->bytes, regular->index);
        fonts.bold_ = Face::parse(bold->bytes, bold->index);
        if (!fonts.regular_) return Error("invalid regular font data");
        if (!fonts.bold_) return Error("invalid bold font data");
    }
    // from_data left index 0 and an empty path here, so the real file records have to be stored
    // after it has run.
    fonts.regular_file_ = *regular;
    fonts.bold_file_ = *bold;
    auto set = std::make_shared<FallbackSet>();
    set->families = FallbackSet::standard_families();
    set->places = places;
    fonts.fallbacks_ = std::move(set);
    return fonts;
}

// The fallback set made here is empty and has no places, which switches every lookup off. It must
// still exist, because the other methods dereference fallbacks_ without a null check.
Result<Fonts> Fonts::from_data(std::span<const uint8_t> regular, std::span<const uint8_t> bold) {
    Fonts f;
    f.regular_ = Face::parse(regular, 0);
    if (!f.regular_) return Error("invalid regular font data");
    f.bold_ = Face::parse(bold, 0);
    if (!f.bold_) return Error("invalid bold font data");
    f.regular_file_ = FontFile{regular, 0, {}};
    f.bold_file_ = FontFile{bold, 0, {}};
    f.fallbacks_ = std::make_shared<FallbackSet>();
    return f;
}

// Both glyph_face and face_scale pick their face here. They must agree, since a glyph id means
// something only in the face it came from. Bold falls back to the regular slot when the family
// lists no bold file or none loads, but not when a loaded bold face merely lacks a character.
const LoadedFace* Fonts::fallback_slot(std::size_t family, bool bold) const {
    if (!fallbacks_->places || family >= fallbacks_->families.size()) return nullptr;
    const FallbackFamily& fam = *fallbacks_->families[family];
    if (bold && !fam.bold_files().empty())
        if (const LoadedFace* f = fam.slot(true, *fallbacks_->places)) return f;
    return fam.slot(false, *fallbacks_->places);
}

// Asks the primary face, then the family the script prefers, then the rest in table order. Each
// family asked may load its file on the spot, so a character that no face has loads the whole
// table once. That case ends as glyph 0 of the primary face, the missing-glyph box.
std::pair<GlyphSource, uint16_t> Fonts::glyph_face(char32_t c, bool bold, ScriptPreference pref) const {
    if (uint16_t id = primary(bold).glyph_index(c); id != 0) return {GlyphSource::primary(), id};
    const std::size_t n = fallbacks_->places ? fallbacks_->families.size() : 0;
    std::optional<std::size_t> first;
    if (pref == ScriptPreference::Japanese && n > 1) first = 1;
    if (pref == ScriptPreference::Korean && n > 2) first = 2;
    auto try_family = [&](std::size_t f) -> uint16_t {
        const LoadedFace* face = fallback_slot(f, bold);
        return face ? face->face->glyph_index(c) : 0;
    };
    if (first)
        if (uint16_t id = try_family(*first); id != 0) return {GlyphSource::fallback(*first), id};
    for (std::size_t f = 0; f < n; ++f) {
        if (first && f == *first) continue;
        if (uint16_t id = try_family(f); id != 0) return {GlyphSource::fallback(f), id};
    }
    return {GlyphSource::primary(), 0};
}

// Sizes measure descender to ascender, so equal sizes in two faces would give unequal em sizes.
// The ratio of height to em corrects this: with a primary of 1200 units and a fallback of 1500,
// both on a 1000-unit em, size 24 becomes 24 * 1.5 / 1.2 = 30, and both ems come out at 20 pixels.
std::pair<const Face*, float> Fonts::face_scale(GlyphSource source, bool bold, float size) const {
    float scale = std::max(size, 1.0f);
    const Face& p = primary(bold);
    if (source.kind == GlyphSource::Primary) return {&p, scale};
    const LoadedFace* f = fallback_slot(source.family, bold);
    if (!f) return {&p, scale};
    auto ratio = [](const Face& face) {
        return face.height() / float(face.units_per_em().value_or(1000));
    };
    scale *= ratio(*f->face) / std::max(ratio(p), 0.001f);
    return {f->face.get(), scale};
}

// Only the regular face is checked, so a character missing from just the bold face still gets a
// fallback here.
std::optional<FallbackFont> Fonts::find_glyph(char32_t c) const {
    if (regular_->glyph_index(c) != 0) return std::nullopt;
    return find_fallback(c, 0, fallbacks_->families.size());
}

std::optional<FallbackFont> Fonts::find_fallback(char32_t c, std::size_t first, std::size_t end) const {
    if (!fallbacks_->places) return std::nullopt;
    end = std::min(end, fallbacks_->families.size());
    for (std::size_t i = first; i < end; ++i) {
        // Bold slots are never used here, so the answer can differ from the face glyph_face picks
        // for bold text.
        const FallbackFamily& fam = *fallbacks_->families[i];
        const LoadedFace* f = fam.slot(false, *fallbacks_->places);
        if (f && f->face->glyph_index(c) != 0)
            return FallbackFont{fam.name(), f->file.bytes, f->file.index, f->file.path};
    }
    return std::nullopt;
}

// Measuring and layout share this one loop so that their pen positions agree. The emitter gets the
// pen after kerning and before the advance.
template <class Emit>
float Fonts::walk(std::string_view text, float size, bool bold, float x, Emit&& emit) const {
    // The preference is settled from the whole text before the first glyph, so a kana late in the
    // line also affects the Han characters ahead of it.
    const ScriptPreference pref = script_preference(text, !fallbacks_->families.empty() && fallbacks_->places);
    const float px = std::max(size, 1.0f);
    float pen = x;
    bool has_prev = false;
    GlyphSource prev_source;
    uint16_t prev_id = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        utf8::decode(text, i, c);
        // Skipped characters leave the previous glyph in place, so kerning still applies across a
        // zero-width joiner. A tab, by contrast, clears it.
        if (c == U'\r' || is_invisible(c)) continue;
        if (c == U'\t') {
            const Face& p = primary(bold);
            pen += 4 * p.advance(p.glyph_index(U' ')) * px / p.height();
            has_prev = false;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        const auto [source, id] = glyph_face(c, bold, pref);
        const auto [face, scale] = face_scale(source, bold, size);
        // Pixels per font unit for the chosen face: scale 30 on a face 1500 units high gives 0.02,
        // so an advance of 600 units moves the pen 12 pixels.
        const float k = scale / face->height();
        // Kerning looks up two ids in one face, so it is left out where the source changes.
        if (has_prev && prev_source == source) pen += face->kerning(prev_id, id) * k;
        emit(*face, id, scale, k, pen);
        pen += face->advance(id) * k;
        has_prev = true;
        prev_source = source;
        prev_id = id;
    }
    return pen;
}

float Fonts::text_width(std::string_view text, float size, bool bold) const {
    return walk(text, size, bold, 0, [](const Face&, uint16_t, float, float, float) {});
}

std::vector<PlacedGlyph> Fonts::layout_glyphs(std::string_view text, float size, bool bold, float x,
                                              float baseline) const {
    std::vector<PlacedGlyph> out;
    walk(text, size, bold, x, [&](const Face& face, uint16_t id, float scale, float k, float pen) {
        auto outline = face.outline(id);
        // Glyphs without an outline, such as spaces, are dropped, yet walk still advances the pen.
        // The result can therefore be shorter than the text.
        if (!outline) return;
        PlacedGlyph g;
        g.id = id;
        g.scale = scale;
        g.x = pen;
        g.y = baseline;
        g.h_factor = k;
        g.v_factor = k;
        // The box is rounded outwards to whole pixels. With the pen at 10.5 and scaled bounds 1.25
        // to 9.75, left is floor(1.75) + 10 = 11 and right is ceil(10.25) + 10 = 21. Font units
        // grow upwards and pixels downwards, so top comes from y_max.
        const float tx = std::trunc(pen), fx = pen - tx;
        const float ty = std::trunc(baseline), fy = baseline - ty;
        g.left = std::floor(outline->x_min * k + fx) + tx;
        g.right = std::ceil(outline->x_max * k + fx) + tx;
        g.top = std::floor(fy - outline->y_max * k) + ty;
        g.bottom = std::ceil(fy - outline->y_min * k) + ty;
        g.outline = std::move(outline);
        out.push_back(std::move(g));
    });
    return out;
}

bool is_invisible(char32_t c) {
    return in(c, 0x200B, 0x200F) || in(c, 0x2060, 0x2064) || in(c, 0xFE00, 0xFE0F) || c == 0xFEFF ||
           in(c, 0x1F3FB, 0x1F3FF) || in(c, 0xE0000, 0xE007F) || in(c, 0xE0100, 0xE01EF);
}

ScriptPreference script_preference(std::string_view text, bool has_fallbacks) {
    if (!has_fallbacks) return ScriptPreference::Neutral;
    bool high = false;
    // The unsigned type matters: with a signed char no byte would reach 128. Pure ASCII text
    // leaves here without being decoded.
    for (unsigned char b : text) high |= b >= 128;
    if (!high) return ScriptPreference::Neutral;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        utf8::decode(text, i, c);
        // Han characters are shared between the languages and decide nothing, so the scan passes
        // over them until a kana or Hangul turns up.
        if (in(c, 0x3040, 0x30FF) || in(c, 0x31F0, 0x31FF) || in(c, 0xFF66, 0xFF9F))
            return ScriptPreference::Japanese;
        if (in(c, 0xAC00, 0xD7AF) || in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F))
            return ScriptPreference::Korean;
    }
    return ScriptPreference::Neutral;
}

}  // namespace qm::fonts
