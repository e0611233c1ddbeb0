// Click rings, key chips and the webcam bubble: the state behind them and their drawing, with
// cairo for the shapes and FreeType for the chip's text. The canvas is B, G, R, A in memory,
// which is cairo's native-endian ARGB32 here, so colours go to cairo as they appear. A chip's
// characters come from the bold face; those it lacks (CJK, emoji) come from the font set's
// fallback families, whose outlines cairo turns into coverage.
#include "record/overlay.hpp"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"
#include "record/convert.hpp"

namespace qm::overlay {
namespace {

double secs(Duration d) { return std::chrono::duration<double>(d).count(); }

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which a UTF-8
// byte can be. Unequal lengths fail before std::equal runs, so it cannot read past b.
bool ascii_ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A cairo context on the canvas; both are released with it.
struct Painter {
    // The surface borrows the canvas bytes rather than copying them, so the canvas memory must
    // outlive the Painter. Rows are taken as tightly packed, width * 4 bytes apart.
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    explicit Painter(Canvas c) {
        surface = cairo_image_surface_create_for_data(c.data, CAIRO_FORMAT_ARGB32, int(c.width), int(c.height),
                                                      int(c.width) * 4);
        cr = cairo_create(surface);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    }
    // The context goes first because it draws on the surface. The flush makes pending drawing land
    // in the canvas bytes before other code reads or writes them directly.
    ~Painter() {
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
    }
    // cairo_create on a failed surface returns a context already in an error state, so this one
    // check covers both objects.
    bool ok() const { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
    void colour(Colour c, double alpha) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha); }
};

// Rounds the opacity to a whole 8-bit alpha step before cairo sees it: amount 0.5 with a = 200
// gives 100, so 100 / 255. Amounts outside 0 to 1 are clamped first.
double alpha_of(double amount, uint8_t a) { return std::round(std::clamp(amount, 0.0, 1.0) * a) / 255.0; }

}  // namespace

// The class decides what key_down does with a key: Named keys make a chip by themselves, Other
// keys need a Modifier held, and Shift alone makes none. 165 is kept apart from 164 because AltGr
// blocks Other keys instead of admitting them. A code not listed here is Other.
KeyClass key_class(uint32_t vk) {
    switch (vk) {
        case 16: case 160: case 161: return KeyClass::Shift;
        case 17: case 18: case 91: case 92: case 162: case 163: case 164: return KeyClass::Modifier;
        case 165: return KeyClass::AltGr;
        case 9: case 13: case 19: case 20: case 27: case 44: case 45: case 46: case 93: case 144: case 145:
            return KeyClass::Named;
        default: break;
    }
    if ((vk >= 33 && vk <= 40) || (vk >= 112 && vk <= 135)) return KeyClass::Named;
    return KeyClass::Other;
}

// Sort key for the parts of a chip's label, taken from the key's name and not its code. Names it
// does not know get 4 and so follow the four modifier groups.
int modifier_rank(std::string_view name) {
    if (ascii_ieq(name, "ctrl") || ascii_ieq(name, "control")) return 0;
    if (ascii_ieq(name, "alt")) return 1;
    if (ascii_ieq(name, "shift")) return 2;
    if (ascii_ieq(name, "super") || ascii_ieq(name, "win") || ascii_ieq(name, "windows") || ascii_ieq(name, "meta")) return 3;
    return 4;
}

// Moves each colour channel the given share of its distance to 255 and leaves alpha alone: a
// channel of 100 at 0.55 becomes 100 + 85.25, rounded to 185.
Colour Colour::toward_white(double amount) const {
    auto mixc = [&](uint8_t c) { return uint8_t(std::clamp(std::round(c + (255 - c) * amount), 0.0, 255.0)); };
    return {mixc(r), mixc(g), mixc(b), a};
}

OverlayMetrics OverlayMetrics::make(uint32_t width, uint32_t height, const recorder::RecordOptions& o) {
    OverlayMetrics m;
    m.width = width;
    m.height = height;
    // Sizes are designed for a height of 1080, where s is 1. A height of 1440 gives 1.33, while
    // 720 would give 0.67 and is held at 0.8 so the chip stays readable.
    m.s = std::clamp(float(height) / 1080.0f, 0.8f, 2.0f);
    m.font_size = 22 * m.s;
    m.pad_x = 20 * m.s;
    m.pad_y = 10 * m.s;
    m.chip_radius = 10 * m.s;
    m.chip_margin = 48 * m.s;
    m.bubble = o.webcam.kind != recorder::WebcamChoice::Kind::Off;
    m.corner = o.webcam_corner;
    // The minimum of 32 is applied before the limit of the canvas's sides, so the canvas wins: on
    // one 20 pixels high the bubble is 20 across. A diameter of 0 means no bubble.
    m.d = m.bubble ? std::min({width, height, std::max<uint32_t>(o.webcam_diameter, 32)}) : 0;
    const float mf = 24 * m.s;
    // Converting a float that is NaN or out of range to an integer is undefined, so those cases
    // are settled before the cast. The cast truncates: s = 0.8 gives 19.2, hence 19.
    m.margin = std::isnan(mf) ? 0 : mf >= 2147483647.0f ? INT32_MAX : mf <= 0 ? 0 : int32_t(mf);
    // Signed 64-bit copies let w - d - mg go below zero and be clamped, where the unsigned
    // originals would wrap to a huge number.
    const int64_t w = width, h = height, d = m.d, mg = m.margin;
    // With little room the margin shrinks before the bubble leaves the canvas: width 250 and
    // diameter 240 leave 10, not 24. With width 1920 the left edge is 24 and the right-hand
    // position is 1920 - 240 - 24 = 1656.
    m.left_x = int32_t(std::min(std::max<int64_t>(w - d, 0), mg));
    m.top_y = int32_t(std::min(std::max<int64_t>(h - d, 0), mg));
    m.right_x = int32_t(std::max<int64_t>(w - d - mg, 0));
    m.bottom_y = int32_t(std::max<int64_t>(h - d - mg, 0));
    m.image_radius = float(m.d) / 2 - 1;
    m.border_radius = float(m.d) / 2 - std::max(m.s, 1.0f);
    const Colour accent = Colour::from_u32(o.accent);
    m.buttons[0] = accent;
    m.buttons[1] = accent.toward_white(0.55);
    m.buttons[2] = accent.toward_white(0.85);
    return m;
}

std::pair<int32_t, int32_t> OverlayMetrics::bubble_origin() const {
    switch (corner) {
        case 0: return {left_x, top_y};
        case 1: return {right_x, top_y};
        case 2: return {left_x, bottom_y};
        // A corner value other than 0, 1 or 2 lands here, at the bottom right.
        default: return {right_x, bottom_y};
    }
}

// A press and its release are stored as separate marks, each with its own ring. The list grows
// until expire_clicks or clear is called.
void OverlayState::mouse(Duration t, float x, float y, bool release, uint8_t button, bool show_clicks) {
    if (show_clicks) clicks.push_back(ClickMark{t, x, y, release, button});
}

void OverlayState::key_down(Duration t, std::string name, uint32_t vk, bool chips_hidden) {
    if (chips_hidden) return;
    if (std::any_of(held.begin(), held.end(), [&](const HeldKey& k) { return k.vk == vk; })) return;  // auto-repeat
    // Letters and similar keys typed alone, or with only Shift, go no further, so ordinary typing
    // never enters held or the label. AltGr combinations are typing too, and AltGr can arrive
    // together with a Ctrl, so it overrules a held modifier.
    if (key_class(vk) == KeyClass::Other) {
        const bool modifier =
            std::any_of(held.begin(), held.end(), [](const HeldKey& k) { return key_class(k.vk) == KeyClass::Modifier; });
        const bool altgr =
            std::any_of(held.begin(), held.end(), [](const HeldKey& k) { return key_class(k.vk) == KeyClass::AltGr; });
        if (!modifier || altgr) return;
    }
    held.push_back(HeldKey{vk, std::move(name)});
    // Puts modifiers in a fixed order whatever order they were pressed in: Shift, Ctrl, S reads as
    // Ctrl, Shift, S. Being stable, the sort keeps keys of equal rank in press order.
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldKey& a, const HeldKey& b) { return modifier_rank(a.name) < modifier_rank(b.name); });
    // Shift stays in held although it shows nothing yet, so that a later Ctrl or named key
    // produces a label that includes it.
    if (std::all_of(held.begin(), held.end(), [](const HeldKey& k) { return key_class(k.vk) == KeyClass::Shift; }))
        return;
    // The fade-in starts only with a new chip. Adding a key to a chip already held changes its
    // text without making it fade in again.
    if (!chip_held) {
        chip_shown_at = t;
        chip_released_at.reset();
    }
    chip_held = true;
    // The label is rebuilt on presses only. key_up leaves it alone, so the chip still shows the
    // full combination while it fades out.
    chip_label.clear();
    for (const auto& k : held) {
        if (!chip_label.empty()) chip_label += " + ";
        chip_label += k.name;
    }
}

void OverlayState::key_up(Duration t, uint32_t vk, bool show_keys) {
    if (!show_keys) return;
    std::erase_if(held, [&](const HeldKey& k) { return k.vk == vk; });
    // all_of is true for an empty list, so this covers both the last key going up and Shift alone
    // remaining. With Ctrl, Shift and S held, letting go of S keeps the chip up because Ctrl is
    // still down.
    if (chip_held &&
        std::all_of(held.begin(), held.end(), [](const HeldKey& k) { return key_class(k.vk) == KeyClass::Shift; })) {
        chip_held = false;
        chip_released_at = t;
    }
}

// Releases every held key at once. Without it a key whose release is never reported would keep the
// chip on screen; with it the chip fades out from t as after a normal release.
void OverlayState::input_stopped(Duration t) {
    held.clear();
    if (chip_held) {
        chip_held = false;
        chip_released_at = t;
    }
}

// chip_shown_at can keep its old value: an empty label makes the opacity 0, and the next chip sets
// the time again because chip_held is false.
void OverlayState::clear() {
    clicks.clear();
    held.clear();
    chip_held = false;
    chip_released_at.reset();
    chip_label.clear();
}

void OverlayState::expire_clicks(Duration t) {
    std::erase_if(clicks, [&](const ClickMark& c) { return c.at <= t && t - c.at >= kClickLife; });
}

// The exact opposite of the test in expire_clicks, so a click stamped after t counts as young here
// and is kept there.
bool OverlayState::any_young_click(Duration t) const {
    return std::any_of(clicks.begin(), clicks.end(), [&](const ClickMark& c) { return c.at > t || t - c.at < kClickLife; });
}

float OverlayState::chip_opacity(Duration t) const {
    if (chip_label.empty()) return 0;
    float fade_in = 1;
    // Rises from 0 to 1 over 0.08 seconds. A chip with no start time counts as fully faded in.
    if (chip_shown_at) fade_in = float(std::min(1.0, std::max(0.0, secs(t - *chip_shown_at)) / 0.08));
    if (chip_held) return fade_in;
    if (!chip_released_at) return 0;
    const double e = std::max(0.0, secs(t - *chip_released_at));
    if (e >= 1.2) return 0;
    // Full strength for 0.95 seconds after release, then a straight fall to zero at 1.2: at 1.0
    // seconds it is 0.8.
    const double fade_out = e <= 0.95 ? 1.0 : 1.0 - 4.0 * (e - 0.95);
    // The smaller value wins, so a quick tap finishes its fade-in after release. Shown at 0 and
    // released at 0.03 seconds, the chip is at 0.625 at 0.05 seconds.
    return float(std::min<double>(fade_in, fade_out));
}

void draw_click_rings(Canvas canvas, const OverlayState& state, const OverlayMetrics& m, Duration t) {
    if (state.clicks.empty()) return;
    Painter p(canvas);
    if (!p.ok()) return;
    cairo_set_miter_limit(p.cr, 4);
    cairo_set_line_cap(p.cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(p.cr, CAIRO_LINE_JOIN_MITER);
    for (const auto& c : state.clicks) {
        // A click stamped later than the frame is drawn at age zero instead of with a negative
        // age.
        const Duration age = c.at > t ? Duration(0) : t - c.at;
        if (age >= kClickLife) continue;
        // k falls from 1 to 0 over 0.4 seconds and drives the opacity; e eases the radius outward,
        // fast at first. At 0.2 seconds k is 0.5 and e 0.875, so a press has radius 39.75 and a
        // release 20, both times s, with the release at 0.6 of the opacity.
        const double k = 1 - secs(age) / 0.4, e = 1 - k * k * k;
        const double radius = (c.release ? 6 + 16 * e : 10 + 34 * e) * m.s, f = c.release ? 0.6 : 1.0;
        if (!(radius > 0)) continue;
        const Colour col = m.buttons[std::min<uint8_t>(c.button, 2)];
        cairo_new_path(p.cr);
        cairo_arc(p.cr, c.x, c.y, radius, 0, 2 * M_PI);
        // Button 1 gets no fill, only a thicker ring. For the others fill_preserve keeps the
        // circle's path for the stroke below.
        if (c.button != 1) {
            p.colour(col, alpha_of(0.3 * k * f, col.a));
            cairo_fill_preserve(p.cr);
        }
        p.colour(col, alpha_of(0.9 * k * f, col.a));
        cairo_set_line_width(p.cr, (c.button == 1 ? 5 : 3) * m.s);
        cairo_stroke(p.cr);
    }
}

// Holds one FreeType face shared by all callers. mu is mutable so that it can be locked through
// the const pointer load_chip_font hands out.
struct ChipFont {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    double ascent = 0, descent = 0;  // font units; descent negative
    // The set the bold face came from, for the fallback faces of characters the bold face lacks.
    std::optional<fonts::Fonts> set;
    mutable std::mutex mu;  // FreeType faces are not for two threads at once
};

const ChipFont* load_chip_font() {
    // A function-local static is initialised once, even with several threads calling. Failure is
    // remembered as well: a null result is returned to every later caller without another attempt,
    // so callers must test for it.
    static const ChipFont* font = [] () -> const ChipFont* {
        auto fonts = fonts::Fonts::load();
        if (!fonts) return nullptr;
        const fonts::FontFile& file = fonts->bold_file();
        auto* f = new ChipFont;
        // Scaling needs an outline font, and shape divides by ascender minus descender, so a face
        // where that is not positive is refused here.
        if (FT_Init_FreeType(&f->lib) != 0 ||
            FT_New_Memory_Face(f->lib, file.bytes.data(), FT_Long(file.bytes.size()), FT_Long(file.index), &f->face) != 0 ||
            !FT_IS_SCALABLE(f->face) || f->face->ascender - f->face->descender <= 0) {
            log::warn("quillmark_record::recorder", "chip font {} cannot be used", file.path.string());
            return nullptr;
        }
        f->ascent = f->face->ascender;
        f->descent = f->face->descender;
        // FT_New_Memory_Face reads the font's bytes in place, so the font set is kept as long as
        // the face and not dropped when loading ends.
        f->set.emplace(std::move(*fonts));
        return f;
    }();
    return font;
}

namespace {

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length. An unknown lead byte or a sequence
        // cut off by the end of the string becomes one U+FFFD and advances a single byte, so the
        // loop always moves on. E2 82 AC has length 3 and decodes to U+20AC.
        const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + std::size_t(n) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
        out.push_back(v);
        i += std::size_t(n);
    }
    return out;
}

// One glyph of a label: of the bold face (no fallback face), or of the fallback face that has a
// character the bold face lacks, drawn from its outline at `k` pixels per font unit.
struct ShapedGlyph {
    FT_UInt id = 0;
    const fonts::Face* fallback = nullptr;
    double k = 0;
    double advance = 0, kern = 0;  // pixels
};

struct Shaped {
    std::vector<ShapedGlyph> glyphs;
    double width = 0, f = 0;
};

// Glyphs, advances and kerning of a label, in pixels (font lock held). A character no face of
// the set holds keeps the bold face's missing glyph; kerning applies between glyphs of one face.
// Fallback glyphs are as large per em as the bold face's, as in the font set's own layout.
Shaped shape(const ChipFont& font, const std::string& label, float size) {
    Shaped s;
    // Pixels per font unit, with size spanning ascent to descent and not the em. Ascent 1900,
    // descent -500 and size 24 give 0.01.
    s.f = size / (font.ascent - font.descent);
    const fonts::ScriptPreference pref = fonts::script_preference(label);
    for (char32_t c : decode_utf8(label)) {
        ShapedGlyph g;
        g.id = FT_Get_Char_Index(font.face, c);  // 0 is the missing glyph
        if (g.id == 0 && font.set) {
            // Joiners, variation selectors and skin tones shape emoji the faces draw plain.
            if (fonts::is_invisible(c)) continue;
            const auto [source, id] = font.set->glyph_face(c, true, pref);
            if (source.kind == fonts::GlyphSource::Fallback) {
                const auto [face, scale] = font.set->face_scale(source, true, size);
                g.id = id;
                g.fallback = face;
                g.k = double(scale) / double(face->height());
            }
        }
        // Points into the vector, so it is valid only until the push_back below. Skipped invisible
        // characters leave no entry, so the glyphs on either side of one count as neighbours.
        const ShapedGlyph* prev = s.glyphs.empty() ? nullptr : &s.glyphs.back();
        if (g.fallback) {
            g.advance = double(g.fallback->advance(uint16_t(g.id))) * g.k;
            // Glyph ids number the glyphs of one face only, so a pair from two faces has no
            // meaningful kerning entry.
            if (prev && prev->fallback == g.fallback)
                g.kern = double(g.fallback->kerning(uint16_t(prev->id), uint16_t(g.id))) * g.k;
        } else {
            FT_Fixed adv = 0;
            // NO_SCALE returns font units, as FT_KERNING_UNSCALED does below, so shaping does not
            // depend on the pixel size last set on the shared face.
            FT_Get_Advance(font.face, g.id, FT_LOAD_NO_SCALE, &adv);
            g.advance = double(adv) * s.f;
            if (prev && !prev->fallback && FT_HAS_KERNING(font.face)) {
                FT_Vector k{};
                if (FT_Get_Kerning(font.face, prev->id, g.id, FT_KERNING_UNSCALED, &k) == 0) g.kern = double(k.x) * s.f;
            }
        }
        s.width += g.kern + g.advance;
        s.glyphs.push_back(g);
    }
    return s;
}

// Centres the chip above the bottom margin. On 1920 by 1080 with s = 1, text 100 wide gives a box
// of 140 by 42 at (890, 990). The width stops at the canvas's and y at 0.
ChipBox box_for(const Shaped& s, const OverlayMetrics& m) {
    const double text_h = m.font_size;
    const double w = std::min<double>(m.width, s.width + 2 * m.pad_x);
    const double h = text_h + 2 * m.pad_y;
    const double x = (double(m.width) - w) / 2;
    const double y = std::max(0.0, double(m.height) - h - m.chip_margin);
    return ChipBox{float(x), float(y), float(w), float(h)};
}

// Coverage values (rows of `width`, `pitch` bytes apart, 0 to 255) blended in white at `opacity`
// into the canvas with their top-left at (left, top); pixels outside the canvas are left out.
void blend_white(Canvas canvas, int64_t left, int64_t top, unsigned width, unsigned rows, const uint8_t* cov,
                 std::ptrdiff_t pitch, float opacity) {
    for (unsigned row = 0; row < rows; ++row) {
        const int64_t py = top + row;
        if (py < 0 || py >= int64_t(canvas.height)) continue;
        for (unsigned col = 0; col < width; ++col) {
            const int64_t px = left + col;
            if (px < 0 || px >= int64_t(canvas.width)) continue;
            const double c = cov[std::ptrdiff_t(row) * pitch + col] / 255.0;
            const double a = std::min(1.0, std::abs(c) * opacity);
            if (a <= 0) continue;
            uint8_t* d = canvas.data + (std::size_t(py) * canvas.width + std::size_t(px)) * 4;
            // Plain mixing toward 255: value 100 under coverage 128 at full opacity becomes 178.
            // The touched pixel is then made opaque, where premultiplied and straight colour are
            // the same.
            for (int ch = 0; ch < 3; ++ch) d[ch] = uint8_t(std::clamp(std::round(d[ch] * (1 - a) + 255 * a), 0.0, 255.0));
            d[3] = 255;
        }
    }
}

// Cairo has only cubic curves, so each control point is put two thirds of the way from an end to
// the quadratic's control point. From (0, 0) through (3, 0) to (3, 3) they are (2, 0) and (3, 1).
// The path needs a current point.
void quad_to(cairo_t* cr, double cx, double cy, double x, double y) {
    double x0, y0;
    cairo_get_current_point(cr, &x0, &y0);
    cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x), y + 2.0 / 3 * (cy - y),
                   x, y);
}

// A fallback glyph's outline scaled by k with its origin at (pen, baseline): its pixel box is the
// outline's bounds rounded outward after the position is split into whole and fractional parts,
// filled non-zero into coverage by cairo and blended as the bold face's glyphs are.
void draw_outline(Canvas canvas, const fonts::Outline& o, double k, double pen, double baseline, float opacity) {
    const double tx = std::floor(pen), fx = pen - tx, ty = std::floor(baseline), fy = baseline - ty;
    const double left = std::floor(o.x_min * k + fx) + tx, right = std::ceil(o.x_max * k + fx) + tx;
    // Font y grows upward and canvas y downward, so y_max gives the top edge and y_min the bottom.
    const double top = std::floor(fy - o.y_max * k) + ty, bottom = std::ceil(fy - o.y_min * k) + ty;
    // A glyph is about an em across; a box beyond the canvas's sides is a broken outline.
    const double w = right - left, h = bottom - top;
    // The negated comparisons also turn away NaN, which would pass a plain w <= 0 test.
    if (!(w > 0) || !(h > 0) || w > 4 * double(canvas.width) + 64 || h > 4 * double(canvas.height) + 64) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, int(w), int(h));
    cairo_t* cr = cairo_create(mask);
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
        const double ox = pen - left, oy = baseline - top;  // the glyph's origin inside the box
        auto X = [&](float x) { return ox + double(x) * k; };
        auto Y = [&](float y) { return oy - double(y) * k; };
        for (const fonts::OutlineOp& op : o.ops) {
            switch (op.kind) {
                case fonts::OutlineOp::Move: cairo_move_to(cr, X(op.x1), Y(op.y1)); break;
                case fonts::OutlineOp::Line: cairo_line_to(cr, X(op.x1), Y(op.y1)); break;
                case fonts::OutlineOp::Quad: quad_to(cr, X(op.x1), Y(op.y1), X(op.x2), Y(op.y2)); break;
                case fonts::OutlineOp::Cubic:
                    cairo_curve_to(cr, X(op.x1), Y(op.y1), X(op.x2), Y(op.y2), X(op.x3), Y(op.y3));
                    break;
                case fonts::OutlineOp::Close: cairo_close_path(cr); break;
            }
        }
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        // A new context paints opaque black and an A8 surface stores only alpha, so the mask's
        // bytes are the coverage itself.
        cairo_fill(cr);
        cairo_surface_flush(mask);
        if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS)
            blend_white(canvas, int64_t(left), int64_t(top), unsigned(w), unsigned(h), cairo_image_surface_get_data(mask),
                        cairo_image_surface_get_stride(mask), opacity);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(mask);
}

}  // namespace

// Measures with the same shape and box_for calls as draw_key_chip, so the result matches what is
// drawn. It takes the font lock, which the caller must not already hold.
ChipBox chip_box(const ChipFont& font, const std::string& label, const OverlayMetrics& m) {
    std::lock_guard g(font.mu);
    return box_for(shape(font, label, m.font_size), m);
}

void draw_key_chip(Canvas canvas, const ChipFont& font, const std::string& label, const OverlayMetrics& m,
                   float opacity) {
    if (label.empty() || !(opacity > 0)) return;
    // Held to the end, because drawing sets the size, transform and glyph slot of the shared face.
    std::lock_guard lock(font.mu);
    const Shaped s = shape(font, label, m.font_size);
    const ChipBox b = box_for(s, m);
    // Capped at half of each side so that opposite corners of a small chip cannot overlap.
    const double r = std::min({double(m.chip_radius), double(b.w) / 2, double(b.h) / 2});
    {
        // This scope ends before the text is drawn: the Painter's flush must come before
        // blend_white writes to the same bytes behind cairo's back.
        Painter p(canvas);
        if (!p.ok() || !(b.w > 0) || !(b.h > 0)) return;
        cairo_t* cr = p.cr;
        const double x = b.x, y = b.y, w = b.w, h = b.h;
        cairo_move_to(cr, x + r, y);
        cairo_line_to(cr, x + w - r, y);
        quad_to(cr, x + w, y, x + w, y + r);
        cairo_line_to(cr, x + w, y + h - r);
        quad_to(cr, x + w, y + h, x + w - r, y + h);
        cairo_line_to(cr, x + r, y + h);
        quad_to(cr, x, y + h, x, y + h - r);
        cairo_line_to(cr, x, y + r);
        quad_to(cr, x, y, x + r, y);
        cairo_close_path(cr);
        p.colour(Colour{20, 20, 24, 255}, std::round(std::min(1.0, 0.86 * opacity) * 255) / 255);
        cairo_fill_preserve(cr);
        cairo_set_miter_limit(cr, 4);
        cairo_set_line_width(cr, m.s);
        p.colour(Colour{255, 255, 255, 255}, std::round(std::min(1.0, 0.18 * opacity) * 255) / 255);
        cairo_stroke(cr);
    }

    // The text, white, glyph by glyph at fractional pen positions.
    const double ppem = s.f * font.face->units_per_EM;
    if (FT_Set_Char_Size(font.face, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72) != 0) return;
    // For a label wider than the capped box this starts left of the box, and blend_white drops
    // what falls outside the canvas.
    double pen = b.x + (double(b.w) - s.width) / 2;
    const double baseline = b.y + (double(b.h) - m.font_size) / 2 + font.ascent * s.f;
    for (const ShapedGlyph& g : s.glyphs) {
        pen += g.kern;
        if (g.fallback) {
            if (const auto outline = g.fallback->outline(uint16_t(g.id)))
                draw_outline(canvas, *outline, g.k, pen, baseline, opacity);
            pen += g.advance;
            continue;
        }
        const double ix = std::floor(pen), iy = std::floor(baseline);
        // FreeType shifts the outline by the fraction before rendering, and the bitmap is then
        // placed at whole pixels: pen 100.25 gives 100 and a shift of 16. The y shift is negated
        // because FreeType's y axis points up.
        FT_Vector delta{FT_Pos(std::lround((pen - ix) * 64)), FT_Pos(-std::lround((baseline - iy) * 64))};
        FT_Set_Transform(font.face, nullptr, &delta);
        if (FT_Load_Glyph(font.face, g.id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot gs = font.face->glyph;
            const FT_Bitmap& bm = gs->bitmap;
            blend_white(canvas, int64_t(ix) + gs->bitmap_left, int64_t(iy) - gs->bitmap_top, bm.width, bm.rows,
                        bm.buffer, bm.pitch, opacity);
        }
        // The pen advances even when a glyph could not be loaded, which keeps the following ones
        // in place.
        pen += g.advance;
    }
    // The transform stays on the face until changed, so it is reset for later users of the shared
    // face.
    FT_Set_Transform(font.face, nullptr, nullptr);
}

bool draw_webcam_bubble(Canvas canvas, const webcam::FrameSlot& slot, const OverlayMetrics& m) {
    if (!m.bubble || m.d == 0 || !slot) return false;
    const auto [x, y] = m.bubble_origin();
    const uint32_t d = m.d;
    // f below refers to the frame inside the slot, so the lock has to last as long as f is used;
    // it is released on return.
    std::lock_guard lock(slot->mu);
    if (!slot->frame || slot->frame->width == 0 || slot->frame->height == 0) return false;
    const webcam::WebcamFrame& f = *slot->frame;
    const uint32_t q = std::min(f.width, f.height);
    // Crops the centred square and scales it to d by d: a 640 by 480 frame gives q = 480 with 80
    // columns cut from each side.
    std::vector<uint8_t> square = convert::scale_region(f.pixels.data(), f.pixels.size(), f.width, f.height,
                                                        (f.width - q) / 2, (f.height - q) / 2, q, q, d, d);
    // Cairo would read d * d * 4 bytes from this buffer, so a shorter result is refused.
    if (square.size() < std::size_t(d) * d * 4) return false;
    // Declared after square so that it is destroyed first: its context can still hold an image
    // that reads square's memory.
    Painter p(canvas);
    if (!p.ok()) return false;
    cairo_surface_t* img =
        cairo_image_surface_create_for_data(square.data(), CAIRO_FORMAT_ARGB32, int(d), int(d), int(d) * 4);
    const double cx = x + d / 2.0, cy = y + d / 2.0;
    cairo_set_source_surface(p.cr, img, x, y);
    // The image is already d by d and placed on whole pixels, so nearest sampling copies it
    // without blurring.
    cairo_pattern_set_filter(cairo_get_source(p.cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(p.cr), CAIRO_EXTEND_PAD);
    if (m.image_radius > 0) {
        cairo_arc(p.cr, cx, cy, m.image_radius, 0, 2 * M_PI);
        cairo_fill(p.cr);
    }
    // Drops only this function's reference; the context keeps the surface alive while it is the
    // source.
    cairo_surface_destroy(img);
    if (m.border_radius > 0) {
        cairo_new_path(p.cr);
        cairo_arc(p.cr, cx, cy, m.border_radius, 0, 2 * M_PI);
        p.colour(Colour{255, 255, 255, 255}, 1.0);
        cairo_set_line_width(p.cr, 2);
        cairo_set_miter_limit(p.cr, 4);
        cairo_stroke(p.cr);
    }
    return true;
}

}  // namespace qm::overlay
