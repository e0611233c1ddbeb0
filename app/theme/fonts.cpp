// The interface fonts: the regular face of the shared font set, a semibold face of its family
// (the bold face when none is installed), the families built from them, and the fallback source.
#include <algorithm>
#include <cctype>

#include "app/theme/theme.hpp"
#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::theme {

namespace {
constexpr std::string_view kLog = "quillmark::theme";

bool named_semibold(const std::filesystem::path& p) {
    std::string name = p.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name.find("semibold") != std::string::npos || name.find("semi-bold") != std::string::npos ||
           name.find("demibold") != std::string::npos;
}

// A weight-600 face of the regular face's family: from the pinned folder or fontconfig.
std::optional<gui::FontData> semibold_face() {
    static const fonts::FontFileSpec kSpecs[] = {
        {"NotoSans-SemiBold.ttf", "Noto Sans", "SemiBold", 0},
        {"DejaVuSans-SemiBold.ttf", "DejaVu Sans", "SemiBold", 0},
    };
    for (const auto& [path, index] : fonts::candidates(kSpecs, fonts::FontPlaces::from_env())) {
        // fontconfig answers with its nearest face when there is no semibold one.
        if (!named_semibold(path)) continue;
        if (auto bytes = fonts::map_file(path, index)) return gui::FontData{std::string(kSemiboldFont), *bytes, index};
    }
    return std::nullopt;
}
}  // namespace

void install_fonts(gui::Context& ctx, const std::shared_ptr<const fonts::Fonts>& set) {
    const gui::Id marker = gui::make_id(kFontsKey);
    if (ctx.memory().get_or(marker, false)) return;
    gui::FontDefinitions defs = gui::FontDefinitions::builtin();
    if (set) {
        gui::add_system_monospace(defs);
        defs.set_font({std::string(kRegularFont), set->regular_data(), set->regular_file().index});
        auto& prop = defs.family(gui::kProportional);
        prop.insert(prop.begin(), std::string(kRegularFont));
        auto semibold = semibold_face();
        if (!semibold) {
            log::debug(kLog, "no semibold face; the bold face stands in");
            semibold = gui::FontData{std::string(kSemiboldFont), set->bold_data(), set->bold_file().index};
        }
        defs.set_font(std::move(*semibold));
        // Latin text in a monospace field still finds every other character in the interface font.
        auto& mono = defs.family(gui::kMonospace);
        mono.insert(mono.end() - 1, std::string(kRegularFont));
    }
    std::vector<std::string> semi{std::string(kSemiboldFont)};
    for (const auto& name : defs.family(gui::kProportional))
        if (name != kRegularFont) semi.push_back(name);
    if (!set) semi.erase(semi.begin());
    defs.family(kSemiboldFamily) = std::move(semi);
    ctx.fonts().set_definitions(std::move(defs));
    if (set)
        ctx.fonts().add_fallback_hook(gui::fallback_hook(set));
    ctx.request_repaint(gui::RepaintCause::here("fonts"));
    ctx.memory().insert(marker, true);
}

std::optional<FallbackFont> fallback_font(const fonts::Fonts& set, std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    const char32_t c = gui::next_utf8(text, i);
    auto found = set.find_glyph(c);
    if (!found) return std::nullopt;
    return FallbackFont{found->family, gui::FontData{found->family, found->bytes, found->index}};
}

}  // namespace qm::theme
