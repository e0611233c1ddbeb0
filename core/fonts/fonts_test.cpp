// Tests of the font set: choosing the primary faces, the character walk that measures and lays
// out a line (tabs, control and invisible characters, sizes below 1), script preferences and
// fallback families, and the process-wide cache of fallback files.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/log.hpp"
#include "core/fonts/fonts.hpp"
#include "core/naming/utf8.hpp"
#include "core/testing/testing.hpp"

namespace qm::fonts {
namespace {

namespace fs = std::filesystem;
using qm::testing::TempDir;

const fs::path kNoto = "/usr/share/fonts/truetype/noto";
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

Fonts load_pinned(const fs::path& dir) {
    auto f = Fonts::load_from(FontPlaces{dir, false});
    EXPECT_TRUE(f) << f.error().to_string();
    return std::move(f).value();
}

class FontFolder : public ::testing::Test {
protected:
    void add(const fs::path& from) { fs::copy_file(from, dir.path() / from.filename()); }
    TempDir dir;
};

TEST_F(FontFolder, PrimaryFacesComeFromTheFolderInOrder) {
    add(kDejaVu / "DejaVuSans.ttf");
    const Fonts only_regular = load_pinned(dir.path());
    EXPECT_EQ(only_regular.regular_file().path, dir.path() / "DejaVuSans.ttf");
    EXPECT_EQ(only_regular.bold_data().data(), only_regular.regular_data().data());  // bold is regular

    add(kNoto / "NotoSans-Regular.ttf");
    add(kNoto / "NotoSans-Bold.ttf");
    const Fonts both = load_pinned(dir.path());
    EXPECT_EQ(both.regular_file().path, dir.path() / "NotoSans-Regular.ttf");
    EXPECT_EQ(both.bold_file().path, dir.path() / "NotoSans-Bold.ttf");
    EXPECT_EQ(both.fallbacks().families.size(), 6u);
}

TEST_F(FontFolder, AnUnusableFolderFailsAndACorruptFileFallsThrough) {
    const auto none = Fonts::load_from(FontPlaces{dir.path(), false});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no usable regular font in " + dir.path().string());

    qm::testing::write_file(dir.path() / "NotoSans-Regular.ttf", "");
    add(kDejaVu / "DejaVuSans.ttf");
    log::Capture cap;
    const Fonts f = load_pinned(dir.path());
    EXPECT_TRUE(cap.contains("font " + (dir.path() / "NotoSans-Regular.ttf").string() + " could not be parsed"));
    EXPECT_EQ(f.regular_file().path, dir.path() / "DejaVuSans.ttf");

    auto bad = Fonts::from_data(f.regular_data(), std::span<const uint8_t>());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "invalid bold font data");
}

TEST_F(FontFolder, TheCharacterWalk) {
    add(kNoto / "NotoSans-Regular.ttf");
    const Fonts f = load_pinned(dir.path());
    auto w = [&](std::string_view s, float size = 20) { return f.text_width(s, size, false); };
    EXPECT_EQ(w(""), 0);
    EXPECT_FLOAT_EQ(w("a\tb"), w("a") + 4 * w(" ") + w("b"));
    EXPECT_FLOAT_EQ(w("a\r\nb"), w("ab"));
    EXPECT_FLOAT_EQ(w("a\xE2\x80\x8D" "b"), w("ab"));      // zero-width joiner
    EXPECT_FLOAT_EQ(w("a\xEF\xB8\x8F" "b"), w("ab"));      // variation selector
    EXPECT_FLOAT_EQ(w("ab", 0), w("ab", 1));
    EXPECT_FLOAT_EQ(w("ab", -5), w("ab", 1));
    EXPECT_NEAR(w("ab", 40), 2 * w("ab", 20), 1e-3);
    // A character no face has is drawn as the missing-glyph box of the primary face.
    const auto [src, id] = f.glyph_face(U'\U0010FFFD', false, ScriptPreference::Neutral);
    EXPECT_EQ(src, GlyphSource::primary());
    EXPECT_EQ(id, 0);
    const Face& p = f.primary(false);
    EXPECT_FLOAT_EQ(w("\xF4\x8F\xBF\xBD"), p.advance(0) * 20 / p.height());

    // Laid-out glyphs sit on the baseline with whole-pixel boxes; spaces emit nothing.
    const auto glyphs = f.layout_glyphs("A b", 20, false, 10.5f, 30.25f);
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_FLOAT_EQ(glyphs[0].x, 10.5f);
    EXPECT_FLOAT_EQ(glyphs[0].y, 30.25f);
    EXPECT_FLOAT_EQ(glyphs[1].x, 10.5f + w("A "));
    for (const auto& g : glyphs) {
        EXPECT_EQ(g.left, std::floor(g.left));
        EXPECT_LT(g.top, 30.25f);
        EXPECT_GE(g.bottom, 30);
    }
}

TEST(Fonts, ScriptPreference) {
    EXPECT_EQ(script_preference("plain"), ScriptPreference::Neutral);
    EXPECT_EQ(script_preference("\xE6\xBC\xA2 \xE3\x81\x8B"), ScriptPreference::Japanese);  // han, kana
    EXPECT_EQ(script_preference("\xED\x95\x9C \xE3\x81\x8B"), ScriptPreference::Korean);    // hangul first
    EXPECT_EQ(script_preference("\xE3\x81\x8B", false), ScriptPreference::Neutral);
    EXPECT_TRUE(is_invisible(0x200D));
    EXPECT_TRUE(is_invisible(0x1F3FB));
    EXPECT_FALSE(is_invisible(U'a'));
}

TEST(Fonts, FallbackFamiliesFromTheSystem) {
    const FontPlaces system{std::nullopt, true};
    auto loaded = Fonts::load_from(system);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    const Fonts& f = *loaded;
    const char32_t han = U'\u6F22';
    EXPECT_EQ(f.glyph_face(han, false, ScriptPreference::Neutral).first, GlyphSource::fallback(0));
    EXPECT_EQ(f.glyph_face(han, false, ScriptPreference::Japanese).first, GlyphSource::fallback(1));
    EXPECT_EQ(f.glyph_face(U'\uD55C', false, ScriptPreference::Korean).first, GlyphSource::fallback(2));
    // A kana anywhere in the line makes the line's Han characters Japanese.
    const auto mixed = f.layout_glyphs("\xE6\xBC\xA2\xE3\x81\x8B", 20, false, 0, 20);
    ASSERT_EQ(mixed.size(), 2u);

    EXPECT_FALSE(f.find_glyph(U'a'));
    const auto emoji = f.find_glyph(U'\U0001F600');
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->family, "Symbola") << "scripts/install-deps installs fonts-symbola";
    const auto cjk = f.find_glyph(han);
    ASSERT_TRUE(cjk);
    EXPECT_EQ(cjk->family, "Noto Sans CJK SC");

    // A fallback glyph gets the em size of a primary glyph at the same size.
    const auto [face, scale] = f.face_scale(GlyphSource::fallback(0), false, 20);
    const Face& p = f.primary(false);
    const float em_primary = 20 / p.height() * float(*p.units_per_em());
    const float em_fallback = scale / face->height() * float(*face->units_per_em());
    EXPECT_NEAR(em_fallback, em_primary, 1e-3);
}

// Emoji are drawn from outlines in the text's colour: each of these lays out as one glyph with an
// outline from the emoji family, also in bold and beside CJK text, never as the missing-glyph box.
TEST(Fonts, EmojiHaveOutlines) {
    auto loaded = Fonts::load_from(FontPlaces{std::nullopt, true});
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    const Fonts& f = *loaded;
    // 🎉 😀 👍 🚀 🐱 🙂 🤔 (up to Unicode 9), and 🎉 with its emoji presentation selector.
    for (const char* text : {"\xF0\x9F\x8E\x89", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "\xF0\x9F\x9A\x80",
                             "\xF0\x9F\x90\xB1", "\xF0\x9F\x99\x82", "\xF0\x9F\xA4\x94", "\xF0\x9F\x8E\x89\xEF\xB8\x8F"}) {
        for (const bool bold : {false, true}) {
            SCOPED_TRACE(::testing::Message() << text << (bold ? " bold" : " regular"));
            std::size_t i = 0;
            char32_t c = 0;
            utf8::decode(text, i, c);
            const auto [source, id] = f.glyph_face(c, bold, ScriptPreference::Japanese);
            EXPECT_NE(id, 0) << "drawn as the missing-glyph box";
            EXPECT_EQ(source, GlyphSource::fallback(kEmojiFamily));
            const auto glyphs = f.layout_glyphs(text, 24, bold, 0, 24);
            ASSERT_EQ(glyphs.size(), 1u);
            ASSERT_TRUE(glyphs[0].outline);
            EXPECT_GT(glyphs[0].right - glyphs[0].left, 8);
        }
    }
    // 会議 🎉 𠮟 é: five glyphs with outlines (the spaces have none).
    EXPECT_EQ(f.layout_glyphs("\xE4\xBC\x9A\xE8\xAD\xB0 \xF0\x9F\x8E\x89 \xF0\xA0\xAE\x9F \xC3\xA9", 24, false, 0, 24).size(), 5u);
}

TEST_F(FontFolder, AFallbackFileThatFailedIsNotTriedAgain) {
    add(kNoto / "NotoSans-Regular.ttf");
    qm::testing::write_file(dir.path() / "NotoSansSymbols2-Regular.ttf", "broken");
    const std::string broken = "font " + (dir.path() / "NotoSansSymbols2-Regular.ttf").string() + " could not be parsed";
    auto count = [&](const log::Capture& cap) {
        int n = 0;
        for (const auto& l : cap.lines()) n += l.message == broken;
        return n;
    };
    {
        log::Capture cap;
        const Fonts a = load_pinned(dir.path());
        EXPECT_EQ(a.glyph_face(U'\u2B50', false, ScriptPreference::Neutral).second, 0);
        EXPECT_EQ(count(cap), 1);
    }
    log::Capture cap;
    const Fonts b = load_pinned(dir.path());
    EXPECT_EQ(b.glyph_face(U'\u2B50', false, ScriptPreference::Neutral).second, 0);
    EXPECT_EQ(count(cap), 0);
}

// A font collection gives several fallback families faces of one file (Chinese, Japanese and
// Korean from the one CJK collection): the file is read, and logged as loaded, once.
TEST_F(FontFolder, AFontCollectionIsLoggedOnceForAllItsFaces) {
    add(kNoto / "NotoSans-Regular.ttf");
    add("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    const std::string loaded = "fallback font loaded: " + (dir.path() / "NotoSansCJK-Regular.ttc").string();
    log::Capture cap;
    const Fonts f = load_pinned(dir.path());
    const char32_t han = U'\u6F22';
    EXPECT_EQ(f.glyph_face(han, false, ScriptPreference::Neutral).first, GlyphSource::fallback(0));
    EXPECT_EQ(f.glyph_face(han, false, ScriptPreference::Japanese).first, GlyphSource::fallback(1));
    EXPECT_EQ(f.glyph_face(U'\uD55C', false, ScriptPreference::Korean).first, GlyphSource::fallback(2));
    int n = 0;
    for (const auto& l : cap.lines()) n += l.message == loaded;
    EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace qm::fonts
