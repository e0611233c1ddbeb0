// The font set with which the program measures and draws its own text on images: a regular and
// a bold primary face loaded at once, and six fallback families (Chinese, Japanese, Korean,
// Traditional Chinese, emoji, symbols) loaded only when a character first needs them.
//
// Faces are found first in the folder named by QUILLMARK_FONT_DIR, when it is set, then through
// fontconfig: Noto Sans (else DejaVu Sans) for the primary faces, the Noto Sans CJK faces for
// the East Asian families, and outline faces for emoji (Symbola) and symbols. Font file bytes are kept
// until the process ends; fallback files are shared by every set through one process-wide
// cache.
//
// Sizes are pixel heights from the descender to the ascender of a face (not em sizes); every
// operation uses max(size, 1).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/fonts/face.hpp"

namespace qm::fonts {

// The bytes of a font file that parses, kept until the process ends, with the face index used
// inside it (collections hold several faces) and the path it came from.
struct FontFile {
    std::span<const uint8_t> bytes;
    uint32_t index = 0;
    std::filesystem::path path;
};

// Where faces are looked for: a folder searched first, then (unless turned off) fontconfig.
struct FontPlaces {
    std::optional<std::filesystem::path> folder;
    bool system = true;
    // The places of this process: QUILLMARK_FONT_DIR (when set and not empty), then fontconfig.
    static FontPlaces from_env();
    // "FOLDER or the system fonts", "the system fonts", "FOLDER" or "nowhere", for messages.
    std::string describe() const;
};

// One file a face may come from: its file name in the pinned folder, and the family, style and
// face index that fontconfig is asked for.
struct FontFileSpec {
    std::string file;
    std::string family;
    std::string style;
    uint32_t index = 0;
};

// A fallback face: the parsed face and the file it was parsed from.
struct LoadedFace {
    std::shared_ptr<Face> face;
    FontFile file;
};

// One fallback family with its two lazily filled slots (one per weight).
class FallbackFamily {
public:
    FallbackFamily(std::string name, std::vector<FontFileSpec> regular, std::vector<FontFileSpec> bold);
    const std::string& name() const { return name_; }
    const std::vector<FontFileSpec>& regular_files() const { return regular_; }
    const std::vector<FontFileSpec>& bold_files() const { return bold_; }
    // The face of a weight, loaded on first use (exactly once, also under concurrent callers);
    // null when no file of the weight's list gives one.
    const LoadedFace* slot(bool bold, const FontPlaces& places) const;

private:
    struct Slot;
    std::string name_;
    std::vector<FontFileSpec> regular_, bold_;
    std::shared_ptr<Slot> slots_[2];
};

// The fallback table and the places its files come from.
struct FallbackSet {
    std::vector<std::unique_ptr<FallbackFamily>> families;
    std::optional<FontPlaces> places;  // none: no fallback is ever looked up
    // The six families of Fonts::load, in their fixed order.
    static std::vector<std::unique_ptr<FallbackFamily>> standard_families();
};

// The emoji family's index in the table of Fonts::load: where a drawer of colour glyphs asks the
// colour emoji face.
inline constexpr std::size_t kEmojiFamily = 4;

enum class ScriptPreference { Neutral, Japanese, Korean };

// Which face draws a glyph: the primary face of the call's weight, or a fallback family.
struct GlyphSource {
    enum Kind { Primary, Fallback } kind = Primary;
    std::size_t family = 0;
    static GlyphSource primary() { return {}; }
    static GlyphSource fallback(std::size_t f) { return {Fallback, f}; }
    bool operator==(const GlyphSource&) const = default;
};

// The answer of Fonts::find_glyph.
struct FallbackFont {
    std::string family;
    std::span<const uint8_t> bytes;
    uint32_t index = 0;
    std::filesystem::path path;
};

// One positioned glyph of a laid-out line.
struct PlacedGlyph {
    uint16_t id = 0;
    float scale = 0;           // the pixel size chosen by Fonts::face_scale
    float x = 0, y = 0;        // pen position; y is the baseline
    float h_factor = 0;        // pixels per font unit, horizontally
    float v_factor = 0;        // and vertically
    std::shared_ptr<const Outline> outline;  // segments and bounds in font units
    // The pixel box, whole numbers held as floats.
    float left = 0, top = 0, right = 0, bottom = 0;
};

class Fonts {
public:
    // The set of this process's font places (FontPlaces::from_env).
    static Result<Fonts> load();
    static Result<Fonts> load_from(const FontPlaces& places);
    // A set from font bytes that stay valid until the process ends, without fallbacks.
    static Result<Fonts> from_data(std::span<const uint8_t> regular, std::span<const uint8_t> bold);

    // The advance width in pixels of one line of text.
    float text_width(std::string_view text, float size, bool bold) const;
    // The glyphs of one line of text whose pen starts at x on the baseline y.
    std::vector<PlacedGlyph> layout_glyphs(std::string_view text, float size, bool bold, float x,
                                           float baseline) const;
    std::pair<GlyphSource, uint16_t> glyph_face(char32_t c, bool bold, ScriptPreference pref) const;
    // The face that draws glyphs of `source` and the pixel size at which to use it.
    std::pair<const Face*, float> face_scale(GlyphSource source, bool bold, float size) const;
    // The fallback that can draw a character the regular face lacks, or nothing.
    std::optional<FallbackFont> find_glyph(char32_t c) const;
    // The first of the fallback families first .. end - 1 (in table order, regular slots) that
    // has the character, whatever the primary faces hold; nothing when none has it.
    std::optional<FallbackFont> find_fallback(char32_t c, std::size_t first, std::size_t end) const;

    const Face& primary(bool bold) const { return bold ? *bold_ : *regular_; }
    // The primary font files (the bold one is the regular one when no bold file was found).
    const FontFile& regular_file() const { return regular_file_; }
    const FontFile& bold_file() const { return bold_file_; }
    std::span<const uint8_t> regular_data() const { return regular_file_.bytes; }
    std::span<const uint8_t> bold_data() const { return bold_file_.bytes; }
    const FallbackSet& fallbacks() const { return *fallbacks_; }

private:
    Fonts() = default;
    const LoadedFace* fallback_slot(std::size_t family, bool bold) const;
    template <class Emit>
    float walk(std::string_view text, float size, bool bold, float x, Emit&& emit) const;

    std::shared_ptr<Face> regular_, bold_;
    FontFile regular_file_, bold_file_;
    std::shared_ptr<FallbackSet> fallbacks_;
};

// The bytes of a font file whose face `index` parses, kept until the process ends; nothing
// (with a log line) when the file cannot be read or parsed.
std::optional<std::span<const uint8_t>> map_file(const std::filesystem::path& path, uint32_t index = 0);

// The system's colour emoji face (Noto Color Emoji: fixed bitmap strikes in colour, no outlines),
// for drawers of bitmap glyphs such as the interface's; images keep the outline fallbacks above.
// Found in this process's places (FontPlaces::from_env) on the first call and kept; null when
// none is installed.
const LoadedFace* colour_emoji_face();

// The face of the first usable file of the list, through the process-wide fallback file cache.
std::optional<LoadedFace> fallback_face(std::span<const FontFileSpec> files, const FontPlaces& places);

// The characters skipped in layout: zero-width spaces and joiners, word joiners, variation
// selectors, the byte order mark, skin-tone modifiers and tags.
bool is_invisible(char32_t c);

// Japanese when a kana comes first, Korean when a Hangul does, else neutral. `has_fallbacks`
// false answers neutral at once.
ScriptPreference script_preference(std::string_view text, bool has_fallbacks = true);

// The files a list of specs may come from, in search order: every wanted face's file in the pinned
// folder (when it exists there), then every wanted face through fontconfig, with the face index
// fontconfig reports. Duplicates are dropped.
std::vector<std::pair<std::filesystem::path, uint32_t>> candidates(std::span<const FontFileSpec> specs,
                                                                   const FontPlaces& places);

}  // namespace qm::fonts
