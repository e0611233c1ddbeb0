// The font atlas shared by every viewport of the GUI context: font definitions (named fonts from
// shared bytes, and families as ordered lists of font names), one ImGui atlas built from them for
// each family and size in use, and the fallback-font hooks that supply faces for characters the
// installed fonts lack. A new size or a newly needed fallback face only marks the atlas for a
// rebuild, which the loop does between frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace qm::fonts {
class Fonts;
}

namespace qm::gui {

inline constexpr std::string_view kProportional = "proportional";
inline constexpr std::string_view kMonospace = "monospace";
// The name of ImGui's built-in bitmap font in font definitions.
inline constexpr std::string_view kBuiltinFont = "imgui.default";

// A font from bytes that outlive the atlas (memory-mapped or static), face `index` of the file.
// A colour font (bitmap glyphs in colour, such as emoji) draws in its own colours, and only the
// characters it was taken for.
struct FontData {
    std::string name;
    std::span<const uint8_t> bytes;
    uint32_t index = 0;
    bool colour = false;
};

struct FontDefinitions {
    std::vector<FontData> fonts;
    std::vector<std::pair<std::string, std::vector<std::string>>> families;

    // The toolkit's defaults: ImGui's built-in font alone in the proportional and monospace
    // families.
    static FontDefinitions builtin();
    // The program's defaults from the shared font set: the regular face first in the
    // proportional family, a monospace face (DejaVu Sans Mono or Noto Sans Mono when found)
    // first in the monospace family, and the family "QuillMark.Semibold" with the bold face
    // followed by the proportional family; ImGui's built-in font ends every family.
    static FontDefinitions from_fonts(const fonts::Fonts& fonts);

    // The family's list of font names, made empty when missing.
    std::vector<std::string>& family(std::string_view name);
    const std::vector<std::string>* find_family(std::string_view name) const;
    const FontData* find_font(std::string_view name) const;
    // Adds or replaces a font.
    void set_font(FontData font);
};

// Puts a monospace face of the system (DejaVu Sans Mono or Noto Sans Mono when found) first in
// the monospace family.
void add_system_monospace(FontDefinitions& defs);

// A source of fallback fonts: given a character, the font that draws it, or nothing.
using FallbackHook = std::function<std::optional<FontData>(char32_t)>;

class FontAtlas {
public:
    FontAtlas();
    ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

    void set_definitions(FontDefinitions defs);
    const FontDefinitions& definitions() const { return defs_; }

    void add_fallback_hook(FallbackHook hook);
    std::size_t fallback_hook_count() const { return hooks_.size(); }
    // Fallback fonts taken into the atlas so far, in the order they were first needed.
    const std::vector<FontData>& fallback_fonts() const { return fallbacks_; }

    // Notes the characters of `text`; those never seen before are added to the atlas's glyph
    // ranges and, when a fallback hook answers for them, their font joins every family. Both
    // take effect at the next rebuild. ASCII text costs one pass over the bytes.
    void note_text(std::string_view text);

    // The font of `family` at `size` points. A pair not made yet is queued for the next rebuild
    // and the nearest built size of the family (else the default font) stands in. The pointer
    // is valid until the next rebuild.
    ImFont* font(std::string_view family, float size);
    // The proportional family at the default size.
    ImFont* default_font();
    float default_size() const { return default_size_; }
    void set_default_size(float size);

    // The pixels per point the glyphs are rasterised at: a font of `size` points is built at
    // size × scale pixels (and drawn with ImGui's FontGlobalScale at 1 / scale), so that text
    // stays sharp on a scaled desktop. A new scale marks the atlas for a rebuild.
    void set_scale(float scale);
    float scale() const { return scale_; }

    bool rebuild_pending() const { return dirty_; }
    // Whether a text noted since the last rebuild holds characters the atlas has no glyphs for
    // yet: drawn now, they would show as the atlas's fallback sign.
    bool glyphs_pending() const { return glyphs_pending_; }
    // Rebuilds the ImGui atlas when pending (GUI thread, between frames); true when it did.
    bool rebuild_if_needed();
    // Bumped by every rebuild.
    uint64_t version() const { return version_; }
    ImFontAtlas* imgui_atlas() { return atlas_.get(); }

private:
    struct Built {
        std::string family;
        float size;
        ImFont* font;
    };
    void build();
    // Adds a fallback font (found for `c`) unless the same font is there already; a colour
    // font notes `c` among its characters.
    void add_fallback(FontData font, char32_t c);

    FontDefinitions defs_;
    std::vector<FallbackHook> hooks_;
    std::vector<FontData> fallbacks_;
    // Per fallback font: the characters a colour font was taken for (empty for the others).
    std::vector<std::vector<char32_t>> fallback_chars_;
    std::unordered_set<char32_t> seen_;
    std::vector<std::pair<std::string, float>> wanted_;
    std::vector<Built> built_;
    std::vector<uint32_t> ranges_;
    std::vector<std::vector<uint32_t>> colour_ranges_;
    std::unique_ptr<ImFontAtlas> atlas_;
    float default_size_ = 15.0f;
    float scale_ = 1.0f;
    bool dirty_ = true;
    bool glyphs_pending_ = false;
    uint64_t version_ = 0;
};

// Decodes one UTF-8 character at `i` and advances `i`; U+FFFD for a bad sequence.
char32_t next_utf8(std::string_view s, std::size_t& i);

}  // namespace qm::gui

namespace qm::gui {
// A fallback hook answered by the shared font set: the fallback family that draws a character
// the regular face lacks (loaded on its first need), or nothing. A character of the system's
// colour emoji face comes from that face, in colour.
FallbackHook fallback_hook(std::shared_ptr<const fonts::Fonts> fonts);
}  // namespace qm::gui
