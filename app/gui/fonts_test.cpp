// Font definitions from the shared font set, sizes built on demand and fallback fonts.
#include "app/gui/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <imgui.h>

#include "app/gui/context.hpp"
#include "app/gui/headless_backend.hpp"
#include "app/gui/viewport.hpp"
#include "core/fonts/fonts.hpp"

namespace qm::gui {
namespace {

std::shared_ptr<const fonts::Fonts> system_fonts() {
    static std::shared_ptr<const fonts::Fonts> set = [] {
        auto r = fonts::Fonts::load();
        return r ? std::make_shared<const fonts::Fonts>(std::move(r).value()) : nullptr;
    }();
    return set;
}

TEST(GuiFonts, FamiliesFromTheSharedFontSet) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    const FontDefinitions d = FontDefinitions::from_fonts(*set);
    const auto* prop = d.find_family(kProportional);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->front(), "quillmark.regular");
    EXPECT_EQ(prop->back(), kBuiltinFont);
    const auto* semi = d.find_family("QuillMark.Semibold");
    ASSERT_NE(semi, nullptr);
    EXPECT_EQ(semi->front(), "quillmark.bold");
    EXPECT_EQ(std::count(semi->begin(), semi->end(), "quillmark.regular"), 0);
    const auto* mono = d.find_family(kMonospace);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->back(), kBuiltinFont);
    for (const auto& [name, list] : d.families)
        for (const auto& font : list) EXPECT_NE(d.find_font(font), nullptr) << name << " " << font;
    // The faces are shared, never copied.
    EXPECT_EQ(d.find_font("quillmark.regular")->bytes.data(), set->regular_data().data());
}

TEST(GuiFonts, NewSizesAreBuiltAtTheNextRebuildWithTheNearestStandingIn) {
    FontAtlas atlas;
    atlas.rebuild_if_needed();
    ImFont* base = atlas.default_font();
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(atlas.rebuild_pending());
    ImFont* big = atlas.font(kProportional, 30);
    EXPECT_EQ(big, base);
    EXPECT_TRUE(atlas.rebuild_pending());
    const uint64_t v = atlas.version();
    EXPECT_TRUE(atlas.rebuild_if_needed());
    EXPECT_EQ(atlas.version(), v + 1);
    big = atlas.font(kProportional, 30);
    EXPECT_FLOAT_EQ(big->FontSize, 30);
    EXPECT_FALSE(atlas.rebuild_pending());
    // An unknown family falls back to the proportional fonts.
    atlas.font("no such family", 12);
    atlas.rebuild_if_needed();
    EXPECT_FLOAT_EQ(atlas.font("no such family", 12)->FontSize, 12);
}

// ImGui copies a face's bytes into the atlas for every family and size it is added to; once
// the glyphs are rasterised none of those copies may stay, and later rebuilds still find the
// faces (they come from the definitions again).
TEST(GuiFonts, BuiltAtlasKeepsNoCopyOfTheFaces) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    FontAtlas atlas;
    atlas.set_definitions(FontDefinitions::from_fonts(*set));
    atlas.font("QuillMark.Semibold", 20);
    atlas.rebuild_if_needed();
    ImFontAtlas* im = atlas.imgui_atlas();
    EXPECT_EQ(im->ConfigData.Size, 0);
    EXPECT_TRUE(im->IsBuilt());

    atlas.font(kProportional, 31);
    atlas.font(kMonospace, 12);
    ASSERT_TRUE(atlas.rebuild_if_needed());
    EXPECT_EQ(im->ConfigData.Size, 0);
    const std::pair<std::string_view, float> built[] = {{kProportional, 31}, {"QuillMark.Semibold", 20}, {kMonospace, 12}};
    for (auto [family, size] : built) {
        ImFont* f = atlas.font(family, size);
        EXPECT_FLOAT_EQ(f->FontSize, size) << family;
        const ImFontGlyph* g = f->FindGlyphNoFallback(U'W');
        ASSERT_NE(g, nullptr) << family;
        EXPECT_GT(g->X1 - g->X0, 0.0f) << family << " drew no glyph";
    }
    EXPECT_FALSE(atlas.rebuild_pending());
}

TEST(GuiFonts, MissingCharactersAskTheFallbackHooksOnce) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    FontAtlas atlas;
    atlas.set_definitions(FontDefinitions::from_fonts(*set));
    std::vector<char32_t> asked;
    atlas.add_fallback_hook([&](char32_t c) {
        asked.push_back(c);
        return std::optional<FontData>{};
    });
    atlas.add_fallback_hook(fallback_hook(set));
    atlas.rebuild_if_needed();
    atlas.note_text("plain ASCII and Latin: café");
    EXPECT_FALSE(atlas.rebuild_pending());
    EXPECT_TRUE(asked.empty());
    atlas.note_text("かな");
    atlas.note_text("かな");
    EXPECT_EQ(asked, (std::vector<char32_t>{U'か', U'な'}));
    EXPECT_TRUE(atlas.rebuild_pending());
    atlas.rebuild_if_needed();
    ASSERT_TRUE(set->find_glyph(U'か')) << "no CJK face: scripts/install-deps installs fonts-noto-cjk";
    ASSERT_EQ(atlas.fallback_fonts().size(), 1u);
    ImFont* f = atlas.default_font();
    EXPECT_NE(f->FindGlyphNoFallback(U'か'), nullptr);
    EXPECT_NE(f->FindGlyphNoFallback(U'A'), nullptr);
}

// A file name whose bytes are no UTF-8 shows U+FFFD in their place (one_line puts it there, and
// ImGui draws any malformed byte it meets as its fallback character): every family has the
// glyph, so the name never reads as one with question marks in it.
TEST(GuiFonts, TheReplacementCharacterIsDrawnInEveryFamily) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    FontAtlas atlas;
    atlas.set_definitions(FontDefinitions::from_fonts(*set));
    atlas.add_fallback_hook(fallback_hook(set));
    for (std::string_view family : {kProportional, kMonospace, std::string_view("QuillMark.Semibold")}) atlas.font(family, 14);
    atlas.note_text("bad\xEF\xBF\xBDname.png");
    atlas.rebuild_if_needed();
    for (std::string_view family : {kProportional, kMonospace, std::string_view("QuillMark.Semibold")}) {
        SCOPED_TRACE(std::string(family));
        ImFont* f = atlas.font(family, 14);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->FindGlyphNoFallback(0xFFFD), nullptr);
        EXPECT_EQ(f->FallbackChar, ImWchar(0xFFFD));
    }
}

// Characters past U+FFFF reach the atlas: an emoji from the colour emoji face, drawn in its own
// colours (only the characters it was taken for), and a CJK Extension B character from a CJK
// face. The atlas then goes to the GPU in RGBA.
TEST(GuiFonts, EmojiInColourAndCharactersPastTheBasicPlane) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    ASSERT_TRUE(fonts::colour_emoji_face()) << "no colour emoji face: scripts/install-deps installs fonts-noto-color-emoji";
    Context ctx([] { return 0.0; });
    HeadlessBackend::FakeTextures gpu;
    ctx.textures().set_uploader(&gpu);
    ctx.fonts().set_definitions(FontDefinitions::from_fonts(*set));
    ctx.fonts().add_fallback_hook(fallback_hook(set));
    ctx.note_text("Shot \xF0\x9F\x98\x80 \xF0\xA0\xAE\x9F");  // U+1F600, U+20B9F
    ctx.begin_frame();
    const auto& fallbacks = ctx.fonts().fallback_fonts();
    ASSERT_EQ(fallbacks.size(), 2u);
    EXPECT_TRUE(fallbacks[0].colour);
    EXPECT_FALSE(fallbacks[1].colour);
    ImFont* f = ctx.fonts().default_font();
    const ImFontGlyph* emoji = f->FindGlyphNoFallback(ImWchar(0x1F600));
    ASSERT_NE(emoji, nullptr);
    EXPECT_TRUE(emoji->Colored);
    // Scaled from the 109-pixel strike to the font's size.
    EXPECT_GT(emoji->X1 - emoji->X0, 8);
    EXPECT_LT(emoji->Y1 - emoji->Y0, 2 * ctx.fonts().default_size());
    EXPECT_NE(f->FindGlyphNoFallback(ImWchar(0x20B9F)), nullptr);
    // The colour face has digits and the copyright sign too; they stay the interface face's.
    EXPECT_FALSE(f->FindGlyphNoFallback(U'1')->Colored);
    EXPECT_FALSE(f->FindGlyphNoFallback(U'\u00A9')->Colored);
    const Texture& tex = ctx.font_texture();
    EXPECT_FALSE(tex.options().coverage);
    const std::vector<uint8_t>& px = gpu.live.at(tex.id()).pixels;
    ASSERT_EQ(px.size(), std::size_t(tex.width()) * tex.height() * 4);
    // Somewhere the emoji's yellow: red and green well above blue, opaque.
    bool yellow = false;
    for (std::size_t i = 0; i + 3 < px.size() && !yellow; i += 4)
        yellow = px[i + 3] == 255 && px[i] > 200 && px[i + 1] > 150 && px[i + 2] < 100;
    EXPECT_TRUE(yellow);
}

// The fallback hook keeps the fallback table's order and asks the colour emoji face in the emoji
// family's place: signs that a CJK face has (〽 ㊗ ㊙ 〰) come from it in the text's colour, though
// the colour face has them too; an emoji no earlier family has comes in colour.
TEST(GuiFonts, TheColourEmojiFaceIsAskedInTheEmojiFamilysPlace) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    ASSERT_TRUE(fonts::colour_emoji_face()) << "no colour emoji face: scripts/install-deps installs fonts-noto-color-emoji";
    const FallbackHook hook = fallback_hook(set);
    for (const char32_t c : {U'\u303D', U'\u3297', U'\u3299', U'\u3030'}) {
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << uint32_t(c));
        ASSERT_NE(fonts::colour_emoji_face()->face->glyph_index(c), 0) << "the colour face lacks it: nothing to show";
        const auto font = hook(c);
        ASSERT_TRUE(font);
        EXPECT_FALSE(font->colour);
        EXPECT_EQ(font->name, "Noto Sans CJK SC");
    }
    const auto party = hook(U'\U0001F389');
    ASSERT_TRUE(party);
    EXPECT_TRUE(party->colour);
    // Past the colour face, the emoji family's outlines, then the symbols.
    const auto chess = hook(U'\u2654');  // ♔: Symbola, not in the colour face
    ASSERT_TRUE(chess);
    EXPECT_FALSE(chess->colour);
    EXPECT_EQ(hook(U'A'), std::nullopt);
}

// A pass that draws characters whose glyphs the atlas takes in only at its next rebuild is not
// put on the screen, where they would show as "?": the next pass, asked for at once, is, with
// the glyphs from their faces. Passes of text the atlas holds are presented as they come.
TEST(GuiFonts, APassIsNotPresentedBeforeTheAtlasHoldsItsCharacters) {
    auto set = system_fonts();
    if (!set) GTEST_SKIP() << "no system fonts";
    double now = 0;
    Context ctx([&] { return now; });
    HeadlessBackend backend(ctx);
    ViewportRegistry registry(ctx, backend);
    ctx.fonts().set_definitions(FontDefinitions::from_fonts(*set));
    ctx.fonts().add_fallback_hook(fallback_hook(set));
    const std::string title = "App - \xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x8E\x89";  // 会議 🎉
    auto pass = [&](const std::string& text) {
        now += 0.1;
        ctx.begin_frame();
        ViewportDesc d;
        d.inner_size = PtF{400, 100};
        ctx.show_viewport_immediate(make_id("v"), d, [&](Context& c) {
            ImGui::Begin("w");
            c.note_text(text);
            ImGui::TextUnformatted(text.c_str());
            ImGui::End();
        });
        ctx.end_frame();
        return backend.passes().back().draw_lists;
    };
    pass("Plain");  // ImGui shows a new window from its second pass
    EXPECT_GT(pass("Plain"), 0);
    EXPECT_EQ(pass(title), 0) << "presented with glyphs the atlas lacks";
    EXPECT_TRUE(ctx.repaint_handle()->next_due() <= now) << "no pass asked for at once";
    EXPECT_GT(pass(title), 0);
    ImFont* f = ctx.fonts().default_font();
    for (const ImWchar c : {ImWchar(0x4F1A), ImWchar(0x8B70), ImWchar(0x1F389)})
        EXPECT_NE(f->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << uint32_t(c);
    EXPECT_GT(pass(title), 0);
}

// A rebuild that keeps the atlas's size refills the texture in place (same id, new glyphs); one
// that grows it makes a new texture and frees the old.
TEST(GuiFonts, ContextRebuildsBetweenFramesIntoTheFontTexture) {
    // A large size whose atlas leaves room for a small one (the atlas's height is a power of two).
    float large = 0;
    for (float size = 40; size <= 80 && large == 0; size += 4) {
        FontAtlas probe;
        probe.font(kProportional, size);
        probe.rebuild_if_needed();
        const int alone = probe.imgui_atlas()->TexHeight;
        probe.font("QuillMark.Semibold", 9);
        probe.rebuild_if_needed();
        if (probe.imgui_atlas()->TexHeight == alone) large = size;
    }
    ASSERT_GT(large, 0) << "no size leaves room for a small one";
    Context ctx([] { return 0.0; });
    HeadlessBackend::FakeTextures gpu;
    ctx.textures().set_uploader(&gpu);
    ctx.font(kProportional, large);
    ctx.begin_frame();
    const Texture& tex = ctx.font_texture();
    const uint64_t first = tex.id();
    ASSERT_NE(first, 0u);
    const std::vector<uint8_t> before = gpu.live.at(first).pixels;

    // A small size fits in the room the large one left.
    const uint32_t height = tex.height();
    ctx.font("QuillMark.Semibold", 9);
    ctx.begin_frame();
    ASSERT_EQ(tex.height(), height);
    ASSERT_EQ(ctx.font_texture().id(), first) << "a rebuild at the same size made a new texture";
    EXPECT_NE(gpu.live.at(first).pixels, before) << "the new glyphs never reached the texture";
    EXPECT_EQ(gpu.live.size(), 1u);

    for (float size : {60.0f, 80.0f, 100.0f}) ctx.font(kProportional, size);
    ctx.begin_frame();
    ASSERT_GT(tex.height(), height) << "the atlas did not grow";
    EXPECT_NE(ctx.font_texture().id(), first);
    EXPECT_EQ(gpu.live.size(), 1u) << "the smaller texture stayed";
    EXPECT_EQ(ctx.textures().live(), 1u);
    EXPECT_EQ(ctx.fonts().imgui_atlas()->TexID, ctx.font_texture().imgui_id());
}

// The atlas goes to the GPU as one byte a pixel and samples exactly as ImGui's RGBA form of
// the same atlas: white with the glyphs' coverage as alpha.
TEST(GuiFonts, FontTextureSamplesAsTheRgbaAtlas) {
    Context ctx([] { return 0.0; });
    HeadlessBackend::FakeTextures gpu;
    ctx.textures().set_uploader(&gpu);
    ctx.font("QuillMark.Semibold", 20);
    ctx.begin_frame();
    const Texture& tex = ctx.font_texture();
    ASSERT_TRUE(tex.options().coverage);

    FontAtlas same;
    same.set_definitions(ctx.fonts().definitions());
    (void)same.font("QuillMark.Semibold", 20);
    same.rebuild_if_needed();
    unsigned char* rgba = nullptr;
    int w = 0, h = 0;
    same.imgui_atlas()->GetTexDataAsRGBA32(&rgba, &w, &h);
    ASSERT_EQ(tex.width(), uint32_t(w));
    ASSERT_EQ(tex.height(), uint32_t(h));
    const std::vector<uint8_t>& sampled = gpu.live.at(tex.id()).pixels;
    ASSERT_EQ(sampled.size(), std::size_t(w) * std::size_t(h) * 4);
    EXPECT_TRUE(std::equal(sampled.begin(), sampled.end(), rgba));
    EXPECT_TRUE(std::any_of(sampled.begin(), sampled.end(), [](uint8_t b) { return b != 0 && b != 255; }))
        << "no glyph edges drawn";

    // Updates are RGBA patches: a coverage texture keeps its pixels.
    ctx.textures().update(tex, 0, 0, Rgba::new_(4, 4));
    EXPECT_TRUE(std::equal(sampled.begin(), sampled.end(), rgba));
}

TEST(GuiFonts, Utf8Decoding) {
    const std::string s = "a\xC3\xA9\xE3\x81\x8B\xF0\x9F\x98\x80\xC3";
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < s.size();) got.push_back(next_utf8(s, i));
    EXPECT_EQ(got, (std::vector<char32_t>{U'a', U'é', U'か', U'\U0001F600', 0xFFFD}));
}

}  // namespace
}  // namespace qm::gui
