// Font definitions, the shared ImGui atlas and its rebuilds.
#include "app/gui/fonts.hpp"

#include <imgui.h>
#include <misc/freetype/imgui_freetype.h>

#include <algorithm>
#include <cmath>

#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::gui {

namespace {
constexpr std::string_view kLog = "quillmark::gui::fonts";

// Scripts and signs that the interface's own texts use; other characters come in as texts
// that hold them are noted.
constexpr uint32_t kBaseRanges[] = {
    0x0020, 0x024F,  // Latin
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2000, 0x206F,  // punctuation
    0x20A0, 0x20CF,  // currency
    0x2190, 0x21FF,  // arrows
    0x2300, 0x23FF,  // technical signs (keys)
    0x25A0, 0x25FF,  // geometric shapes
    0x2713, 0x2718,  // check marks and crosses
    0xFFFD, 0xFFFD,  // the replacement character, in place of the bytes of a name that are no text
};

bool in_base_ranges(char32_t c) {
    for (std::size_t i = 0; i < std::size(kBaseRanges); i += 2)
        if (c >= kBaseRanges[i] && c <= kBaseRanges[i + 1]) return true;
    return false;
}
}  // namespace

char32_t next_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + std::size_t(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            i += std::size_t(k);
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += std::size_t(len);
    return c;
}

FontDefinitions FontDefinitions::builtin() {
    FontDefinitions d;
    d.fonts.push_back({std::string(kBuiltinFont), {}, 0});
    d.family(kProportional) = {std::string(kBuiltinFont)};
    d.family(kMonospace) = {std::string(kBuiltinFont)};
    return d;
}

FontDefinitions FontDefinitions::from_fonts(const fonts::Fonts& set) {
    FontDefinitions d = builtin();
    d.set_font({"quillmark.regular", set.regular_data(), set.regular_file().index});
    d.set_font({"quillmark.bold", set.bold_data(), set.bold_file().index});
    auto& prop = d.family(kProportional);
    prop.insert(prop.begin(), "quillmark.regular");

    add_system_monospace(d);
    // Latin text in a monospace field still finds every other character in the interface font.
    d.family(kMonospace).insert(d.family(kMonospace).end() - 1, "quillmark.regular");

    std::vector<std::string> semibold{"quillmark.bold"};
    for (const auto& name : prop)
        if (name != "quillmark.regular") semibold.push_back(name);
    d.family("QuillMark.Semibold") = std::move(semibold);
    return d;
}

void add_system_monospace(FontDefinitions& d) {
    const fonts::FontFileSpec mono_specs[] = {
        {"DejaVuSansMono.ttf", "DejaVu Sans Mono", "Book", 0},
        {"NotoSansMono-Regular.ttf", "Noto Sans Mono", "Regular", 0},
    };
    for (const auto& [path, index] : fonts::candidates(mono_specs, fonts::FontPlaces::from_env())) {
        if (auto bytes = fonts::map_file(path, index)) {
            d.set_font({"quillmark.mono", *bytes, index});
            auto& mono = d.family(kMonospace);
            mono.insert(mono.begin(), "quillmark.mono");
            return;
        }
    }
}

std::vector<std::string>& FontDefinitions::family(std::string_view name) {
    for (auto& [n, list] : families)
        if (n == name) return list;
    families.emplace_back(std::string(name), std::vector<std::string>{});
    return families.back().second;
}

const std::vector<std::string>* FontDefinitions::find_family(std::string_view name) const {
    for (const auto& [n, list] : families)
        if (n == name) return &list;
    return nullptr;
}

const FontData* FontDefinitions::find_font(std::string_view name) const {
    for (const auto& f : fonts)
        if (f.name == name) return &f;
    return nullptr;
}

void FontDefinitions::set_font(FontData font) {
    for (auto& f : fonts)
        if (f.name == font.name) {
            f = std::move(font);
            return;
        }
    fonts.push_back(std::move(font));
}

FallbackHook fallback_hook(std::shared_ptr<const fonts::Fonts> set) {
    // The fallback table's order, with the colour emoji face asked in the emoji family's place:
    // a sign that a CJK face also has (〽, ㊗) comes from that face, as in drawn images.
    return [set = std::move(set)](char32_t c) -> std::optional<FontData> {
        if (set->primary(false).glyph_index(c) != 0) return std::nullopt;
        auto found = set->find_fallback(c, 0, fonts::kEmojiFamily);
        if (!found) {
            if (const fonts::LoadedFace* emoji = fonts::colour_emoji_face(); emoji && emoji->face->glyph_index(c) != 0)
                return FontData{"Noto Color Emoji", emoji->file.bytes, emoji->file.index, true};
            found = set->find_fallback(c, fonts::kEmojiFamily, set->fallbacks().families.size());
        }
        if (!found) return std::nullopt;
        return FontData{found->family, found->bytes, found->index};
    };
}

FontAtlas::FontAtlas() : defs_(FontDefinitions::builtin()), atlas_(std::make_unique<ImFontAtlas>()) {
    wanted_.emplace_back(std::string(kProportional), default_size_);
}

FontAtlas::~FontAtlas() = default;

void FontAtlas::set_definitions(FontDefinitions defs) {
    defs_ = std::move(defs);
    dirty_ = true;
}

void FontAtlas::add_fallback_hook(FallbackHook hook) {
    hooks_.push_back(std::move(hook));
    // Characters seen before this source came may be drawable now.
    for (char32_t c : seen_) {
        if (auto font = hooks_.back()(c)) add_fallback(std::move(*font), c);
    }
    dirty_ = true;
}

void FontAtlas::add_fallback(FontData font, char32_t c) {
    const auto known = std::find_if(fallbacks_.begin(), fallbacks_.end(), [&](const FontData& f) {
        return f.name == font.name && f.bytes.data() == font.bytes.data();
    });
    const std::size_t at = std::size_t(known - fallbacks_.begin());
    if (known == fallbacks_.end()) {
        log::debug(kLog, "fallback font {} for U+{:04X}", font.name, uint32_t(c));
        fallbacks_.push_back(std::move(font));
        fallback_chars_.emplace_back();
    }
    if (fallbacks_[at].colour) fallback_chars_[at].push_back(c);
}

void FontAtlas::set_default_size(float size) {
    default_size_ = std::max(size, 1.0f);
    font(kProportional, default_size_);
}

void FontAtlas::set_scale(float scale) {
    if (!(scale > 0) || std::fabs(scale - scale_) < 1e-4f) return;
    scale_ = scale;
    dirty_ = true;
}

void FontAtlas::note_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = next_utf8(text, i);
        if (in_base_ranges(c) || !seen_.insert(c).second) continue;
        dirty_ = true;
        glyphs_pending_ = true;
        for (const auto& hook : hooks_) {
            auto font = hook(c);
            if (!font) continue;
            add_fallback(std::move(*font), c);
            break;
        }
    }
}

ImFont* FontAtlas::font(std::string_view family, float size) {
    size = std::max(size, 1.0f);
    ImFont* nearest = nullptr;
    float best = 0;
    for (const auto& b : built_) {
        if (b.family != family) continue;
        const float d = std::fabs(b.size - size);
        if (d < 0.01f) return b.font;
        if (!nearest || d < best) {
            nearest = b.font;
            best = d;
        }
    }
    const bool queued = std::any_of(wanted_.begin(), wanted_.end(), [&](const auto& w) {
        return w.first == family && std::fabs(w.second - size) < 0.01f;
    });
    if (!queued) {
        wanted_.emplace_back(std::string(family), size);
        dirty_ = true;
    }
    if (nearest) return nearest;
    return built_.empty() ? nullptr : built_.front().font;
}

ImFont* FontAtlas::default_font() { return font(kProportional, default_size_); }

bool FontAtlas::rebuild_if_needed() {
    if (!dirty_) return false;
    build();
    return true;
}

void FontAtlas::build() {
    dirty_ = false;
    glyphs_pending_ = false;
    ++version_;
    atlas_->Clear();
    built_.clear();

    ranges_.assign(std::begin(kBaseRanges), std::end(kBaseRanges));
    std::vector<char32_t> extra(seen_.begin(), seen_.end());
    std::sort(extra.begin(), extra.end());
    for (char32_t c : extra) {
        ranges_.push_back(uint32_t(c));
        ranges_.push_back(uint32_t(c));
    }
    ranges_.push_back(0);
    // A colour font draws only the characters it was taken for: the others keep the faces of
    // their text.
    colour_ranges_.assign(fallbacks_.size(), {});
    for (std::size_t k = 0; k < fallbacks_.size(); ++k) {
        if (!fallbacks_[k].colour) continue;
        for (char32_t c : fallback_chars_[k]) {
            colour_ranges_[k].push_back(uint32_t(c));
            colour_ranges_[k].push_back(uint32_t(c));
        }
        colour_ranges_[k].push_back(0);
    }

    for (const auto& [family, size] : wanted_) {
        const auto* names = defs_.find_family(family);
        if (!names) names = defs_.find_family(kProportional);
        if (!names) continue;
        ImFont* font = nullptr;
        auto add = [&](const FontData& data, const std::vector<uint32_t>& ranges) {
            ImFontConfig cfg;
            cfg.SizePixels = size * scale_;
            cfg.MergeMode = font != nullptr;
            cfg.GlyphRanges = ranges.data();
            if (data.colour) cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_LoadColor;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            cfg.PixelSnapH = true;
            snprintf(cfg.Name, sizeof(cfg.Name), "%s, %.0fpx", data.name.c_str(), double(size));
            ImFont* f;
            if (data.bytes.empty()) {
                f = atlas_->AddFontDefault(&cfg);
            } else {
                cfg.FontData = const_cast<uint8_t*>(data.bytes.data());
                cfg.FontDataSize = int(data.bytes.size());
                cfg.FontDataOwnedByAtlas = false;
                cfg.FontNo = int(data.index);
                f = atlas_->AddFont(&cfg);
            }
            if (!font) font = f;
        };
        for (const auto& name : *names)
            if (const FontData* data = defs_.find_font(name); data && name != kBuiltinFont) add(*data, ranges_);
        // Colour fonts first: another fallback that also has their characters (in outlines,
        // without colour) comes after them.
        for (std::size_t k = 0; k < fallbacks_.size(); ++k)
            if (fallbacks_[k].colour) add(fallbacks_[k], colour_ranges_[k]);
        for (const auto& data : fallbacks_)
            if (!data.colour) add(data, ranges_);
        // The built-in font closes every family, so that a family always has one font.
        if (std::find(names->begin(), names->end(), kBuiltinFont) != names->end() || !font)
            add(FontData{std::string(kBuiltinFont), {}, 0}, ranges_);
        built_.push_back({family, size, font});
    }
    if (!atlas_->Build()) {
        // A face that FreeType cannot read takes the atlas down with it; the built-in font
        // alone keeps the interface readable.
        log::error(kLog, "font atlas build failed; using the built-in font");
        atlas_->Clear();
        built_.clear();
        for (const auto& [family, size] : wanted_) {
            ImFontConfig cfg;
            cfg.SizePixels = size * scale_;
            built_.push_back({family, size, atlas_->AddFontDefault(&cfg)});
        }
        atlas_->Build();
    }
    // ImGui takes a copy of a face's bytes for every font it is added to (each family at each
    // size), some megabytes in all. The glyphs are rasterised now and every rebuild adds the
    // faces again, so the copies go; the faces themselves stay mapped in the definitions.
    atlas_->ClearInputData();
}

}  // namespace qm::gui
