// Tests of the sidecar JSON: the golden document holding every shape kind, the layout and
// number spelling, the reading rules, the error messages with their positions, and a
// write-then-read property over random documents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/annotate/json_reader.hpp"
#include "core/annotate/json_writer.hpp"
#include "core/annotate/sidecar_image.hpp"
#include "core/image/codec.hpp"
#include "core/annotate/sidecar_json.hpp"
#include "core/testing/testing.hpp"

namespace qm::annotate {
namespace {

using K = ShapeKind;
// Neither value has a spelling in JSON, so the writer must refuse it or, for the width of a text,
// store null. NonFiniteNumbersAreRefused and NonFiniteTextWidthIsStoredAsNone feed these two to
// the writer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The folder lies in the source tree, not among the build products, so a golden file rewritten
// through QM_WRITE_GOLDEN lands where it is kept and shows up as a change to the sources.
std::filesystem::path testdata() { return qm::testing::source_dir() / "core/annotate/testdata"; }

// The bytes are RGBA, four to a pixel, so the vector must hold w * h * 4 of them: 16 for the 2 by
// 2 cursor in golden_doc, 4 for the 1 by 1 image.
Rgba pixels(uint32_t w, uint32_t h, std::vector<uint8_t> bytes) { return Rgba::from_raw(w, h, std::move(bytes)); }

// One shape of every kind, with the optional keys both present and absent, and three baked
// region shapes.
Doc golden_doc() {
    // The golden file depends on each value here and on the order of the pushes. A changed or
    // added shape needs the file written anew, or the byte comparison fails.
    Doc d;
    d.base_width = 1920;
    d.base_height = 1080;
    const Style red{{255, 0, 0, 255}, 4, std::nullopt, true};
    const Style filled{{0, 128, 255, 200}, 2.5f, Color{10, 20, 30, 40}, false};
    d.push(K::Arrow{{10, 20}, {110, 20}}, red);
    // The coordinates are picked for their spelling: -0.0 keeps its sign, 1e13 and 1.5e-7 are
    // written with an exponent, and 0.000001 in the line below still comes out in plain decimals.
    d.push(K::Arrow{{0.5f, -0.0f}, {1e13f, 1.5e-7f}, PtF{50, 60}, true, ArrowHead::Triangle}, filled);
    d.push(K::Arrow{{1, 2}, {3, 4}, std::nullopt, false, ArrowHead::Open}, red);
    d.push(K::Line{{0, 0}, {100.25f, 0.000001f}}, red);
    // The width is negative on purpose: a rectangle dragged leftwards is stored as it stands, and
    // reading must not swap its edges.
    d.push(K::Rect{{10, 10, -50, 40}, 8}, filled);
    d.push(K::Ellipse{{5, 6, 7, 8}}, red);
    d.push(K::Pen{{{1, 1}, {2, 3}, {4.75f, 5}}}, red);
    d.push(K::Pen{}, red);
    d.push(K::Highlighter{{{0, 0}, {300, 2}}}, Style{{255, 255, 0, 96}, 18, std::nullopt, false});
    d.push(K::HighlightBox{{20, 30, 200, 24}}, red);
    // The string gathers what JSON has to escape (line break, tab, quotes, backslash, a control
    // character) next to a two-byte character that stays valid UTF-8. The space after \xA9 also
    // ends the hex escape, which would otherwise take in any hex digits that follow.
    d.push(K::Text{{40, 50}, "Line one\nTab\there \"quoted\" \\ caf\xC3\xA9 \x01", 24, Color{0, 0, 0, 160}, true,
                   320.5f, true},
           red);
    d.push(K::Text{{1, 2}, "plain", 12}, red);
    d.push(K::Step{{100, 100}, 3, 14}, filled);
    d.push(K::Blur{{0, 0, 64, 32}, 12}, red);
    d.push(K::Pixelate{{64, 0, 64, 32}, 10}, red);
    d.push(K::Redact{{128, 0, 64, 32}}, Style{{0, 0, 0, 255}, 0, std::nullopt, false});
    d.push(K::Magnifier{{10, 10, 40, 40}, {100, 100, 120, 120}, true}, red);
    d.push(K::Callout{{300, 300, 200, 100}, {550, 320}, "Look here", 18}, filled);
    d.push(K::Spotlight{{50, 50, 100, 80}, 0.55f}, red);
    // The four pixels are opaque black, opaque white, fully transparent and half transparent, so
    // that the alpha channel has to survive the trip through PNG and base64 too.
    d.push(K::Cursor{{500, 400, 2, 2}, shared_image(pixels(2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 12, 34, 56, 128}))},
           red);
    d.push(K::Image{{600, 400, 1, 1}, shared_image(pixels(1, 1, {200, 100, 50, 25}))}, red);
    // Baked shapes are placed in the list directly and carry their ids by hand. 90 to 92 stay
    // clear of the ids of the 21 shapes pushed above.
    d.baked = {
        Shape{90, K::Blur{{1, 1, 10, 10}, 4}, red},
        Shape{91, K::Pixelate{{2, 2, 10, 10}, 8}, red},
        Shape{92, K::Redact{{3, 3, 10, 10}}, red},
    };
    return d;
}

// The golden text with each "image" value replaced by the current PNG encoding of the pictures,
// in document order. How a picture's PNG bytes come out is the image encoder's business; the
// layout around them is this file's.
std::string with_current_pictures(std::string text, const Doc& doc) {
    // Only doc.shapes is searched. The baked shapes of the golden document are a blur, a pixelate
    // and a redact, which hold no picture; a baked cursor or image would need collecting here as
    // well, in the order in which it is written.
    std::vector<CursorImage> pictures;
    for (const auto& s : doc.shapes) {
        if (const auto* c = s.kind.get_if<K::Cursor>()) pictures.push_back(c->image);
        if (const auto* i = s.kind.get_if<K::Image>()) pictures.push_back(i->image);
    }
    const std::string key = "\"image\": \"";
    // The search position only moves forward, which is what pairs the first "image" key with the
    // first picture and the second with the second. Starting again from 0 would find the first key
    // each time.
    std::size_t at = 0;
    for (const auto& pic : pictures) {
        at = text.find(key, at);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the loop left by hand. Without the break, adding to npos would wrap round to a
        // small offset and the replacement would hit unrelated text.
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) break;
        at += key.size();
        // Base64 has no quote among its characters, so the next quote is the one that closes the
        // value.
        const std::size_t end = text.find('"', at);
        const std::string b64 = base64_encode(image::encode(pic.image(), ImageFormat::Png, 90).value());
        text.replace(at, end - at, b64);
        // Steps over the new value by its own length, which may differ from that of the text it
        // replaced.
        at += b64.size();
    }
    return text;
}

TEST(SidecarGolden, EveryShapeKindIsWrittenByteForByteAndReadsBackEqual) {
    const Doc doc = golden_doc();
    // One flag per kind, set by the kind's index. A kind added to ShapeKind leaves its flag false
    // and fails the test until golden_doc holds a shape of it.
    std::vector<bool> kinds(ShapeKind::kCount, false);
    for (const auto& s : doc.shapes) kinds[s.kind.index()] = true;
    ASSERT_EQ(std::count(kinds.begin(), kinds.end(), true), int(ShapeKind::kCount));

    const auto json = doc_to_json(doc);
    ASSERT_TRUE(json) << json.error().to_string();
    // QM_WRITE_GOLDEN=1 rewrites the file, for when the layout changes on purpose; look at the
    // difference before committing it.
    if (std::getenv("QM_WRITE_GOLDEN")) qm::testing::write_file(testdata() / "all_kinds.json", *json);
    // Read after the optional rewrite, so a run with QM_WRITE_GOLDEN compares against the file it
    // has just written and passes on the layout; only the reading back below still checks
    // something.
    const std::string golden = qm::testing::read_file(testdata() / "all_kinds.json");
    EXPECT_EQ(*json, with_current_pictures(golden, doc));

    // Reads the file's own text, not the JSON just written, so the PNG bytes stored in the file
    // are decoded too. Another encoder may pack a picture differently, yet the pixels must come
    // out the same.
    const auto back = doc_from_json(golden);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, doc);
}

// Fixes the frame around the shapes: two spaces of indent, an empty list on one line, no "baked"
// key when there is nothing baked, next_id last and starting at 1, and no line break after the
// closing brace.
TEST(SidecarWrite, EmptyDocumentLayout) {
    Doc d;
    d.base_width = 3;
    d.base_height = 4;
    const auto json = doc_to_json(d);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              "{\n  \"version\": 1,\n  \"base_width\": 3,\n  \"base_height\": 4,\n  \"shapes\": [],\n"
              "  \"next_id\": 1\n}");
    EXPECT_EQ(doc_from_json(*json).value(), d);
}

TEST(SidecarWrite, OptionalKindKeysAreLeftOut) {
    Doc d;
    d.push(K::Arrow{{1, 2}, {3, 4}}, Style{});
    d.push(K::Text{{1, 2}, "t", 10}, Style{});
    const std::string json = doc_to_json(d).value();
    // The search covers the whole text, style objects included. The "width": 1 entry therefore
    // works only as long as the width of a default Style does not begin with the digit 1.
    for (const char* absent : {"\"ctrl\"", "\"double\"", "\"head\"", "\"bold\"", "\"width\": 1", "\"cover\"", "\"baked\""})
        EXPECT_EQ(json.find(absent), std::string::npos) << absent;
    // These two optional values are treated unlike the ones above: a text without a background and
    // a style without a fill still write their key, with null as its value.
    EXPECT_NE(json.find("\"background\": null"), std::string::npos);
    EXPECT_NE(json.find("\"fill\": null"), std::string::npos);
}

TEST(FormatF32, SpellingTable) {
    struct Case {
        float v;
        const char* want;
    };
    // Plain decimals serve from 0.000001 up to 1e12, an exponent outside that range, and a whole
    // number keeps ".0". The digits are the fewest that give the same float again, hence "0.1" and
    // "1e-45". 16777217 is 2^24 + 1, which a float cannot hold; the literal itself rounds to
    // 16777216 before format_f32 sees it.
    const Case cases[] = {
        {3, "3.0"},
        {100, "100.0"},
        {12.5f, "12.5"},
        {0.25f, "0.25"},
        {0.000001f, "0.000001"},
        {0, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
        {0.1f, "0.1"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {1.5e-7f, "1.5e-7"},
        {1e-7f, "1e-7"},
        {-1.25e20f, "-1.25e+20"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {16777217.0f, "16777216.0"},
        {0.3f, "0.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.v), c.want) << c.want;
}

// A document around one shape whose kind and style objects are given as text.
std::string doc_text(std::string_view kind, std::string_view style = R"({"color":[1,2,3,4],"width":1,"shadow":false})") {
    // All on one line without spaces, so a column is simply a count of bytes; the kind starts
    // after the first 69. The kind comes before the style, so an error in the kind is met first.
    // The default style has no "fill", which shows in each test using it that the key may be
    // absent.
    return std::string(R"({"version":1,"base_width":1,"base_height":1,"shapes":[{"id":1,"kind":)") +
           std::string(kind) + ",\"style\":" + std::string(style) + "}],\"next_id\":2}";
}

TEST(SidecarRead, AcceptedForms) {
    struct Case {
        const char* name;
        std::string text;
        ShapeKind kind;
    };
    // The expected kinds are built with their defaults, so a case also shows what a missing key
    // means: no control point, a single notched head, no background, no width. With "type" at the
    // end of the object, the reader has to cope with the keys of a variant before it knows which
    // variant they belong to.
    const Case cases[] = {
        {"optional arrow keys spelt out", doc_text(R"({"type":"arrow","from":{"x":1,"y":2},"to":{"x":3,"y":4},"ctrl":null,"double":false,"head":"notched"})"),
         K::Arrow{{1, 2}, {3, 4}}},
        {"type after the variant's keys, keys in any order, unknown keys", doc_text(R"({"to":{"y":4,"x":3},"from":{"x":1,"y":2,"z":[1,{"q":null}]},"type":"arrow","extra":"x"})"),
         K::Arrow{{1, 2}, {3, 4}}},
        {"head given as a map", doc_text(R"({"type":"arrow","from":{"x":1,"y":2},"to":{"x":3,"y":4},"head":{"open":null}})"),
         K::Arrow{{1, 2}, {3, 4}, std::nullopt, false, ArrowHead::Open}},
        {"text width null", doc_text(R"({"type":"text","pos":{"x":1,"y":2},"text":"t","size":10,"background":null,"width":null})"),
         K::Text{{1, 2}, "t", 10}},
        {"text background absent", doc_text(R"({"type":"text","pos":{"x":1,"y":2},"text":"t","size":10,"bold":false,"cover":false})"),
         K::Text{{1, 2}, "t", 10}},
        {"integers and exponents as floats", doc_text(R"({"type":"rect","rect":{"x":1E2,"y":-2.5e-1,"w":3,"h":-4},"corner_radius":4})"),
         K::Rect{{100, -0.25f, 3, -4}, 4}},
        {"whitespace between tokens", " \t\r\n" + doc_text(R"( { "type" : "redact" , "rect" : { "x" : 0 , "y" : 0 , "w" : 1 , "h" : 1 } } )") + " \n\t ",
         K::Redact{{0, 0, 1, 1}}},
        {"empty pen", doc_text(R"({"type":"pen","points":[]})"), K::Pen{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = doc_from_json(c.text);
        ASSERT_TRUE(d) << d.error().to_string();
        // Ends the test if the list is empty, so that the index in the next line is valid.
        ASSERT_EQ(d->shapes.size(), 1u);
        EXPECT_EQ(d->shapes[0].kind, c.kind);
    }
}

TEST(SidecarRead, DocumentLevelDefaults) {
    const auto no_baked = doc_from_json(R"({"version":2,"base_width":5,"base_height":6,"shapes":[],"next_id":9})");
    ASSERT_TRUE(no_baked);
    EXPECT_EQ(no_baked->version, 2u);  // any version reads here
    EXPECT_TRUE(no_baked->baked.empty());
    // The writer leaves "baked" out when there is nothing in it, so an empty list and a missing
    // key must read as the same document.
    const auto empty_baked = doc_from_json(R"({"version":1,"base_width":5,"base_height":6,"shapes":[],"next_id":9,"baked":[]})");
    ASSERT_TRUE(empty_baked);
    EXPECT_EQ(*empty_baked, *doc_from_json(R"({"version":1,"base_width":5,"base_height":6,"shapes":[],"next_id":9})"));
    const auto style = doc_from_json(doc_text(R"({"type":"redact","rect":{"x":0,"y":0,"w":1,"h":1}})",
                                              R"({"shadow":true,"fill":[9,8,7,6],"width":2,"color":[0,0,0,255]})"));
    ASSERT_TRUE(style);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the Style at its commas into several macro arguments.
    EXPECT_EQ(style->shapes[0].style, (Style{{0, 0, 0, 255}, 2, Color{9, 8, 7, 6}, true}));
}

// The line and column of the end of the first `at` in `text`: where the reader stands when it
// has read that far (lines from 1, columns in bytes since the last line break).
std::string position_after(const std::string& text, std::string_view at) {
    // The first occurrence counts, so a case must give enough text to be unique up to its error.
    // Searching for "width":1} with its opening quote, for example, passes over "base_width":1.
    const std::size_t found = text.find(at);
    EXPECT_NE(found, std::string::npos) << at;
    const std::size_t n = found + at.size();
    const std::size_t nl = text.rfind('\n', n == 0 ? 0 : n - 1);
    const std::size_t line = 1 + std::size_t(std::count(text.begin(), text.begin() + long(n), '\n'));
    // Without an earlier break the column is n itself. The test nl >= n matters only for n = 0,
    // where rfind still looks at the first character and may find a break that has not been read
    // yet.
    const std::size_t col = nl == std::string::npos || nl >= n ? n : n - nl - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

TEST(SidecarRead, Errors) {
    // A valid kind, for the cases whose error lies in the style: the reader must get through it
    // without complaint to reach the style.
    const std::string redact = R"({"type":"redact","rect":{"x":0,"y":0,"w":1,"h":1}})";
    // The message lists every tag in a fixed order, so a new kind has to be added here at its
    // place or the four unknown-tag cases fail.
    const std::string kinds_expected =
        "expected one of `arrow`, `line`, `rect`, `ellipse`, `pen`, `highlighter`, `highlight_box`, `text`, "
        "`step`, `blur`, `pixelate`, `redact`, `magnifier`, `callout`, `spotlight`, `cursor`, `image`";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::string at;  // the error stands just after the first occurrence of this text
    };
    // The position is where the reader noticed the error: after the offending value, or, for a
    // missing key, after the closing brace, since the key could have come until then. The number
    // cases differ by size: 4294967296 (2^32) is still an integer and gives "invalid value", while
    // 18446744073709551616 (2^64) no longer fits 64 bits, is taken as floating point and gives
    // "invalid type".
    const Case cases[] = {
        {"missing document key", R"({"version":1,"base_width":1,"base_height":1,"shapes":[]})",
         "missing field `next_id`", "[]}"},
        {"missing style key", doc_text(redact, R"({"color":[1,2,3,4],"width":1})"), "missing field `shadow`", R"("width":1})"},
        {"kind without a tag", doc_text(R"({"rect":{"x":0,"y":0,"w":1,"h":1}})"), "missing field `type`", R"("h":1}})"},
        {"duplicate key", R"({"version":1,"version":1})", "duplicate field `version`", R"(1,"version")"},
        {"duplicate tag", doc_text(R"({"type":"redact","type":"redact"})"), "duplicate field `type`", R"("redact","type")"},
        {"duplicate point key", doc_text(R"({"type":"line","from":{"x":1,"x":1,"y":2},"to":{"x":1,"y":2}})"),
         "duplicate field `x`", R"("x":1,"x")"},
        {"unknown tag", doc_text(R"({"type":"circle"})"), "unknown variant `circle`, " + kinds_expected, R"("circle")"},
        {"tags are case-sensitive", doc_text(R"({"type":"Redact"})"), "unknown variant `Redact`, " + kinds_expected, R"("Redact")"},
        {"tag after the variant's keys", doc_text(R"({"rect":{"x":0,"y":0,"w":1,"h":1},"type":"square"})"),
         "unknown variant `square`, " + kinds_expected, R"("square")"},
        {"numeric tag", doc_text(R"({"type":3})"), "invalid type: integer `3`, expected variant identifier", R"("type":3)"},
        {"unknown head", doc_text(R"({"type":"arrow","from":{"x":1,"y":2},"to":{"x":1,"y":2},"head":"round"})"),
         "unknown variant `round`, expected one of `notched`, `triangle`, `open`", R"("round")"},
        {"head of the wrong type", doc_text(R"({"type":"arrow","from":{"x":1,"y":2},"to":{"x":1,"y":2},"head":1})"),
         "invalid type: integer `1`, expected string or map", R"("head":1)"},
        {"null float", doc_text(R"({"type":"blur","rect":{"x":0,"y":0,"w":1,"h":1},"radius":null})"),
         "invalid type: null, expected f32", "null"},
        {"string float", doc_text(R"({"type":"spotlight","rect":{"x":0,"y":"0","w":1,"h":1},"dim":1})"),
         "invalid type: string \"0\", expected f32", R"("y":"0")"},
        {"float for a u32", doc_text(R"({"type":"pixelate","rect":{"x":0,"y":0,"w":1,"h":1},"block":8.0})"),
         "invalid type: floating point `8.0`, expected u32", "8.0"},
        {"negative u32", doc_text(R"({"type":"step","center":{"x":0,"y":0},"n":-1,"radius":2})"),
         "invalid value: integer `-1`, expected u32", "-1"},
        {"u32 out of range", R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {"u64 beyond range", R"({"version":1,"base_width":1,"base_height":1,"shapes":[],"next_id":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64", "551616"},
        {"exponent integer", R"({"version":1e0})", "invalid type: floating point `1.0`, expected u32", "1e0"},
        {"short colour", doc_text(redact, R"({"color":[1,2,3],"width":1,"shadow":false})"),
         "invalid length 3, expected an array of length 4", "[1,2,3]"},
        {"long colour", doc_text(redact, R"({"color":[1,2,3,4,5],"width":1,"shadow":false})"), "trailing characters", "[1,2,3,4,5"},
        {"colour byte out of range", doc_text(redact, R"({"color":[1,256,3,4],"width":1,"shadow":false})"),
         "invalid value: integer `256`, expected u8", "256"},
        {"colour of the wrong type", doc_text(redact, R"({"color":"red","width":1,"shadow":false})"),
         "invalid type: string \"red\", expected an array of length 4", R"("red")"},
        {"fill of the wrong type", doc_text(redact, R"({"color":[1,2,3,4],"width":1,"fill":false,"shadow":false})"),
         "invalid type: boolean `false`, expected an array of length 4", R"("fill":false)"},
        {"baked null", R"({"version":1,"base_width":1,"base_height":1,"shapes":[],"next_id":1,"baked":null})",
         "invalid type: null, expected a sequence", "null"},
        {"shapes as a map", R"({"version":1,"base_width":1,"base_height":1,"shapes":{}})",
         "invalid type: map, expected a sequence", R"("shapes":{)"},
        {"shape as a sequence", R"({"version":1,"base_width":1,"base_height":1,"shapes":[[]]})",
         "invalid type: sequence, expected struct Shape", "[["},
        {"kind as a string", doc_text(R"("redact")"), "invalid type: string \"redact\", expected internally tagged enum ShapeKind",
         R"("redact")"},
        {"style as null", doc_text(redact, "null"), "invalid type: null, expected struct Style", "null"},
        {"point as a sequence", doc_text(R"({"type":"text","pos":[1,2],"text":"t","size":1,"background":null})"),
         "invalid type: sequence, expected struct PtF", R"("pos":[)"},
        {"rect as a boolean", doc_text(R"({"type":"ellipse","rect":true})"), "invalid type: boolean `true`, expected struct RectF",
         "true"},
        {"points as a map", doc_text(R"({"type":"pen","points":{}})"), "invalid type: map, expected a sequence", R"("points":{)"},
        {"boolean as a number", doc_text(redact, R"({"color":[1,2,3,4],"width":1,"shadow":0})"),
         "invalid type: integer `0`, expected a boolean", R"("shadow":0)"},
        {"text as a number",
         doc_text(R"({"type":"callout","rect":{"x":0,"y":0,"w":1,"h":1},"tail":{"x":0,"y":0},"text":5,"size":1})"),
         "invalid type: integer `5`, expected a string", R"("text":5)"},
        {"document as a sequence", "[]", "invalid type: sequence, expected struct Doc", "["},
        {"trailing text", R"({"version":1,"base_width":1,"base_height":1,"shapes":[],"next_id":1}  x)", "trailing characters", "  x"},
        {"second document", "{\"version\":1,\"base_width\":1,\"base_height\":1,\"shapes\":[],\"next_id\":1}\n{}",
         "trailing characters", "\n{"},
        {"position on a later line", "{\n  \"version\": 1,\n  \"base_width\": true\n}",
         "invalid type: boolean `true`, expected u32", "true"},
        {"truncated", R"({"version":1,)", "syntax error while parsing object key - unexpected end of input; expected string literal",
         R"(1,)"},
        {"missing colon", R"({"version" 1})",
         "syntax error while parsing object separator - unexpected number literal; expected ':'", R"(" 1)"},
        {"trailing comma", R"({"version":1,})", "syntax error while parsing object key - unexpected '}'; expected string literal",
         ",}"},
        {"bad escape", R"({"ver\xsion":1})",
         "syntax error while parsing object key - invalid string: forbidden character after backslash; expected string literal",
         R"(\x)"},
        {"leading zero", R"({"version":01})", "syntax error while parsing object - unexpected number literal; expected '}'", "01"},
        {"bad exponent", R"({"version":1e})",
         "syntax error while parsing value - invalid number; expected '+', '-', or digit after exponent", "1e}"},
        {"bad literal", R"({"version":tru})", "syntax error while parsing value - invalid literal", "tru}"},
        {"control character in a string", "{\"version\":\"a\tb\"}",
         "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
         "a\t"},
        {"ill-formed UTF-8", "{\"v\xFF" "ersion\":1}",
         "syntax error while parsing object key - invalid string: ill-formed UTF-8 byte; expected string literal", "v\xFF"},
        // A type error before a syntax error is reported: the first error in the text wins.
        {"first error wins", R"({"version":"1", )", "invalid type: string \"1\", expected u32", R"("1")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = doc_from_json(c.text);
        ASSERT_FALSE(d);
        // Compares the whole message with its position, so a change of wording and a reader that
        // stops one byte early or late both show.
        EXPECT_EQ(d.error().to_string(), c.message + position_after(c.text, c.at));
    }

    // An empty text ends before its first character.
    EXPECT_EQ(doc_from_json("").error().to_string(),
              "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0");
    EXPECT_EQ(doc_from_json("{\n").error().to_string(),
              "syntax error while parsing object key - unexpected end of input; expected string literal at line 2 column 0");
}

TEST(SidecarRead, DeepNestingIsRefusedNotRecursed) {
    // Unknown keys are skipped whatever they hold, but nesting beyond the limit is an error: the
    // document's object and 127 arrays are the deepest allowed, the 128th "[" is refused.
    const std::string deep = R"({"version":1,"junk":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The document also lacks its required keys, but the nesting error is met first, while "junk"
    // is being skipped. With a call per level, 100000 levels could exhaust the stack, which is why
    // the reader must stop at a fixed depth.
    const auto d = doc_from_json(deep);
    ASSERT_FALSE(d);
    // The text before the first bracket is 20 bytes long, and the 128th bracket ends at column 20
    // + 128 = 148.
    EXPECT_EQ(d.error().to_string(), "recursion limit exceeded at line 1 column 148");

    // Nesting up to the limit is skipped as any other unknown value.
    const std::string ok_depth = R"({"version":1,"base_width":1,"base_height":1,"shapes":[],"next_id":1,"junk":)" +
                                 std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(doc_from_json(ok_depth));
}

TEST(SidecarRead, AStrokeHoldsAtMostAHundredThousandPoints) {
    // Builds a pen of n equal points. A point takes 13 bytes and its comma one more, hence the 14
    // in the reserve. At six tokens a point, 100000 points make about 600000 tokens, far below the
    // token limit, so it is the point limit that is met.
    const auto stroke = [](std::size_t n) {
        std::string points;
        points.reserve(n * 14);
        for (std::size_t i = 0; i < n; ++i) points += i ? R"(,{"x":1,"y":2})" : R"({"x":1,"y":2})";
        return doc_text(R"({"type":"pen","points":[)" + points + "]}");
    };
    const auto most = doc_from_json(stroke(100'000));
    ASSERT_TRUE(most) << most.error().to_string();
    const auto over = doc_from_json(stroke(100'001));
    ASSERT_FALSE(over);
    // Only the start of the message is compared; the column depends on the length of the generated
    // text.
    EXPECT_TRUE(over.error().to_string().starts_with("too many points: a stroke holds at most 100000 at line 1 column "))
        << over.error().to_string();
}

// Whatever the file's size, the reader stops at its token limit instead of holding the rest,
// and says so where the limit was reached.
TEST(SidecarRead, ADocumentOverTheTokenLimitIsRefusedWhereTheLimitIsReached) {
    const std::string text = R"({"version":1,"junk":[0,1,2,3,4,5,6,7,8,9]})";
    // Five tokens come before the array's values, then ten values, the bracket and the brace.
    EXPECT_TRUE(JsonReader(text, 17).skip_value());
    struct Case {
        std::size_t limit;
        std::size_t at;  // where the token that no longer fits ends
    };
    // Tokens are counted without commas and colons, and the error stands after the first token
    // over the limit. With 16 allowed that is the closing brace, with 15 the closing bracket, with
    // 5 the digit 0 right after the opening bracket (hence + 2), and with 2 the version's value 1.
    for (const Case c : {Case{16, text.size()}, Case{15, text.find(']') + 1}, Case{5, text.find('[') + 2},
                         Case{2, text.find('1') + 1}}) {
        JsonReader r(text, c.limit);
        const Status st = r.skip_value();
        ASSERT_FALSE(st) << c.limit;
        const std::size_t column = c.at;
        EXPECT_EQ(st.error().to_string(),
                  fmt::format("document too large: more than {} tokens at line 1 column {}", c.limit, column));
    }
    // Pins the constant, because messages expected in other tests spell 4000000 out.
    EXPECT_EQ(kMaxJsonTokens, 4'000'000u);
}

// The number of tokens in a small text: the least limit under which the reader takes it whole.
std::size_t token_count(const std::string& text) {
    // Halves the range until one limit is left: hi is taken as enough and each limit below lo has
    // been refused. The text must be valid JSON of at most 4096 tokens. For a longer or broken one
    // every attempt fails and 4096 comes back as if it were the count.
    std::size_t lo = 1, hi = 4096;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        // A new reader for each attempt, since the limit is given on construction and a reader
        // that has run is no longer at the start of the text.
        if (JsonReader(text, mid).skip_value()) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// A document of exactly four million tokens reads; one token more is refused, on both sides.
TEST(SidecarRead, TheTokenLimitHoldsAtFourMillionExactly) {
    // The values sit under an unknown key inside the kind's object, so the test shows that skipped
    // content counts towards the limit too. Each value takes two bytes with its comma, which gives
    // the size to reserve.
    const auto with_junk = [](std::size_t values) {
        std::string junk;
        junk.reserve(values * 2);
        for (std::size_t i = 0; i < values; ++i) junk += i ? ",0" : "0";
        return doc_text(R"({"type":"pen","points":[{"x":1,"y":2}],"junk":[)" + junk + "]}");
    };
    // Each value of the unknown key's array is one token.
    const std::size_t fixed = token_count(with_junk(0));
    // Checks the assumption the sums below rest on, that one more value is exactly one more token.
    // The part around the values is measured, not counted by hand, so it follows if doc_text
    // changes.
    ASSERT_EQ(token_count(with_junk(3)), fixed + 3);
    // The fixed part plus this many values makes exactly 4000000 tokens; one value more in the
    // next document crosses the limit.
    const auto at = doc_from_json(with_junk(kMaxJsonTokens - fixed));
    EXPECT_TRUE(at) << at.error().to_string();
    const auto over = doc_from_json(with_junk(kMaxJsonTokens - fixed + 1));
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().to_string().starts_with("document too large: more than 4000000 tokens at line 1 column "))
        << over.error().to_string();
}

TEST(SidecarWrite, TheTokenLimitHoldsAtFourMillionExactly) {
    const Style pen{{255, 0, 0, 255}, 4, std::nullopt, false};
    const Style filled{{255, 0, 0, 255}, 4, Color{0, 0, 255, 255}, false};
    // A recipe for a document: strokes holds the number of points of each pen, so {1, 1} means two
    // pens of one point and {2} one pen of two; the other two fields say how many rectangles of
    // each style follow.
    struct Sizes {
        std::vector<std::size_t> strokes;
        std::size_t rects = 0, filled_rects = 0;
    };
    const auto doc_of = [&](const Sizes& z) {
        Doc d;
        for (const std::size_t n : z.strokes) {
            std::vector<PtF> points(n);
            // The values do not affect the count, as a number is one token however long it is;
            // small whole numbers just keep the text short.
            for (std::size_t i = 0; i < n; ++i) points[i] = PtF{float(i % 1000), float(i / 1000)};
            d.push(K::Pen{std::move(points)}, pen);
        }
        for (std::size_t i = 0; i < z.rects; ++i) d.push(K::Rect{RectF{1, 2, 3, 4}}, pen);
        // Without a fill the style writes null, one token; with one it writes two brackets and
        // four numbers, six tokens. A filled rectangle is thus five tokens longer than a plain
        // one, so one of the two counts is odd and the other even.
        for (std::size_t i = 0; i < z.filled_rects; ++i) d.push(K::Rect{RectF{1, 2, 3, 4}}, filled);
        return d;
    };
    const auto count = [&](const Sizes& z) {
        const auto text = doc_to_json(doc_of(z));
        EXPECT_TRUE(text);
        // On a failed write the failure is already recorded and 0 is returned, because a lambda
        // that returns a value cannot use ASSERT.
        return text ? token_count(*text) : 0;
    };
    // Tokens of the frame, of a stroke beside its points, of a point and of the two rectangles,
    // from small documents; then the sizes that make a given count: seven strokes (the points fill
    // six and part of a seventh), and as many rectangles as make the rest a whole number of points
    // (a filled one has an odd count, so both parities are reached).
    const std::size_t one = count({{1}}), point = count({{2}}) - one, stroke = count({{1, 1}}) - one - point;
    // What remains of the smallest document once its stroke and its point are taken off is the
    // frame, the part written once per document.
    const std::size_t frame = one - stroke - point, rect = count({{1}, 1}) - one, filled_rect = count({{1}, 0, 1}) - one;
    // Finds a recipe whose document has exactly `total` tokens. Seven strokes are assumed in the
    // sum before the points are shared out, so the result is right only if the loop below does
    // produce seven; the callers assert that.
    const auto sizes_for = [&](std::size_t total) {
        Sizes z;
        // Remainders by `point` repeat after `point` steps, so trying 0 to point - 1 of each
        // rectangle covers every remainder that can be reached: 36 pairs at six tokens a point.
        for (std::size_t a = 0; a < point; ++a) {
            for (std::size_t b = 0; b < point; ++b) {
                const std::size_t rest = total - frame - 7 * stroke - a * rect - b * filled_rect;
                if (rest % point != 0) continue;
                z.rects = a;
                z.filled_rects = b;
                // Fills strokes to the point limit and puts the rest into the last one. About
                // 666000 points give six strokes of 100000 and a seventh of some 66000.
                for (std::size_t points = rest / point; points > 0;) {
                    z.strokes.push_back(std::min(points, kMaxStrokePoints));
                    points -= z.strokes.back();
                }
                return z;
            }
        }
        // Reached when no pair of rectangle counts fits. The recipe is then empty, and the check
        // for seven strokes stops the test.
        return z;
    };
    const Sizes at_limit = sizes_for(kMaxJsonTokens);
    ASSERT_EQ(at_limit.strokes.size(), 7u);
    const auto at = doc_to_json(doc_of(at_limit));
    ASSERT_TRUE(at) << at.error().to_string();
    EXPECT_TRUE(doc_from_json(*at));
    // Reading succeeded under the limit; failing with one token less proves that the document
    // holds exactly 4000000, and so that the measured sizes add up.
    EXPECT_FALSE(JsonReader(*at, kMaxJsonTokens - 1).skip_value()) << "the document holds exactly the limit";

    const Sizes past_limit = sizes_for(kMaxJsonTokens + 1);
    ASSERT_EQ(past_limit.strokes.size(), 7u);
    const auto over = doc_to_json(doc_of(past_limit));
    ASSERT_FALSE(over);
    // The writer gives the true total, here one over, whereas the reader stops at its limit and
    // can only say "more than".
    EXPECT_EQ(over.error().to_string(), "document too large: 4000001 tokens, more than 4000000");
}

// The writer refuses what the reader would refuse, so that no saved document fails to load: a
// stroke over the reader's point limit, and a document over its token limit. At the limits the
// document reads back.
TEST(SidecarWrite, WhatTheReaderRefusesIsNotWritten) {
    const Style pen{{255, 0, 0, 255}, 4, std::nullopt, false};
    const auto stroke = [](std::size_t n) {
        std::vector<PtF> points(n);
        // Neighbouring points differ, point 2345 being (345, 2), so a point lost or out of order
        // would show when the shapes are compared.
        for (std::size_t i = 0; i < n; ++i) points[i] = PtF{float(i % 1000), float(i / 1000)};
        return points;
    };
    Doc most;
    most.push(K::Pen{stroke(kMaxStrokePoints)}, pen);
    // Two full strokes in one document: the limit applies to each stroke by itself, not to the
    // points of the document together.
    most.push(K::Highlighter{stroke(kMaxStrokePoints)}, pen);
    const auto text = doc_to_json(most);
    ASSERT_TRUE(text) << text.error().to_string();
    const auto back = doc_from_json(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->shapes, most.shapes);

    // Pens and highlighters both hold point lists, and the limit must apply to either.
    for (const bool highlighter : {false, true}) {
        Doc over;
        if (highlighter) over.push(K::Highlighter{stroke(kMaxStrokePoints + 1)}, pen);
        else over.push(K::Pen{stroke(kMaxStrokePoints + 1)}, pen);
        const auto refused = doc_to_json(over);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "too many points: shape 1 holds 100001, a stroke holds at most 100000");
    }

    // Each point takes six tokens ({, "x", x, "y", y, }): seven full strokes pass four million.
    Doc large;
    for (int i = 0; i < 7; ++i) large.push(K::Pen{stroke(kMaxStrokePoints)}, pen);
    const auto too_large = doc_to_json(large);
    ASSERT_FALSE(too_large);
    // The exact total depends on the keys written beside the points, so only the two ends of the
    // message are checked.
    EXPECT_TRUE(too_large.error().to_string().starts_with("document too large: "));
    EXPECT_TRUE(too_large.error().to_string().ends_with(" tokens, more than 4000000")) << too_large.error().to_string();
    // Six full strokes come to 3600000 tokens for the points and a few more for the rest, which is
    // under the limit again.
    large.shapes.pop_back();
    const auto fits = doc_to_json(large);
    ASSERT_TRUE(fits) << fits.error().to_string();
    EXPECT_TRUE(doc_from_json(*fits));
}

TEST(SidecarWrite, NonFiniteNumbersAreRefused) {
    struct Case {
        const char* name;
        ShapeKind kind;
        float width;
        const char* want;
    };
    // The message names the shape by its id and gives the key the number is stored under, not the
    // coordinate: a bad y of a start point is reported as `from`, a bad w of a rectangle as
    // `rect`. Each case has a single bad number, so the key named is not a matter of which field
    // is checked first.
    const Case cases[] = {
        {"point", K::Line{{0, kNaN}, {1, 1}}, 1, "shape 1 holds a number that cannot be stored in `from`: NaN"},
        {"rect", K::Redact{{0, 0, kInf, 1}}, 1, "shape 1 holds a number that cannot be stored in `rect`: infinity"},
        {"style width", K::Redact{{0, 0, 1, 1}}, -kInf, "shape 1 holds a number that cannot be stored in `width`: -infinity"},
        {"points", K::Pen{{{0, 0}, {kNaN, 0}}}, 1, "shape 1 holds a number that cannot be stored in `points`: NaN"},
        {"magnifier dest", K::Magnifier{{0, 0, 1, 1}, {0, kNaN, 1, 1}}, 1, "shape 1 holds a number that cannot be stored in `dest`: NaN"},
        {"spotlight dim", K::Spotlight{{0, 0, 1, 1}, kNaN}, 1, "shape 1 holds a number that cannot be stored in `dim`: NaN"},
        {"arrow ctrl", K::Arrow{{0, 0}, {1, 1}, PtF{kInf, 0}}, 1, "shape 1 holds a number that cannot be stored in `ctrl`: infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        d.push(c.kind, Style{{0, 0, 0, 255}, c.width, std::nullopt, false});
        const auto json = doc_to_json(d);
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error().to_string(), c.want);
    }
    // Baked shapes are checked too.
    Doc d;
    // Put in without push and with id 7, which shows that the message uses the id the shape
    // carries and not its place in the list.
    d.baked.push_back(Shape{7, K::Blur{{0, 0, 1, 1}, kNaN}, Style{}});
    EXPECT_EQ(doc_to_json(d).error().to_string(), "shape 7 holds a number that cannot be stored in `radius`: NaN");
}

TEST(SidecarWrite, TextThatIsNotUtf8IsRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The first text is given with its length, as a constructor from a plain literal would stop at
    // the NUL. The invalid ones sit at the borders of UTF-8: C0 AF and E0 80 AF spell "/" in too
    // many bytes, ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past the F4 8F
    // BF BF accepted above.
    const Case cases[] = {
        {"ASCII, NUL and controls", std::string("a\0\x01\x7f", 4), true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
        {"lone continuation byte", "a\x80", false},
        {"overlong", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "ab\xE2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Text and Callout both store a string under `text`, so both must pass through the same
        // check.
        for (const ShapeKind& kind : {ShapeKind(K::Text{{0, 0}, c.text, 10}), ShapeKind(K::Callout{{0, 0, 1, 1}, {5, 5}, c.text, 10})}) {
            Doc d;
            d.push(kind, Style{});
            const auto json = doc_to_json(d);
            ASSERT_EQ(json.ok(), c.ok);
            if (c.ok) {
                // Accepted text must also come back unchanged, the NUL and the control characters
                // included, which JSON can carry only as escapes.
                EXPECT_EQ(doc_from_json(*json).value(), d);
            } else {
                EXPECT_EQ(json.error().to_string(), "shape 1 holds text that is not valid UTF-8 in `text`");
            }
        }
    }
}

TEST(SidecarRead, NegativeZero) {
    // "-0" is the float -0.0: kept by a float field, refused by an integer field.
    const auto d = doc_from_json(doc_text(R"({"type":"redact","rect":{"x":-0,"y":0,"w":1,"h":1}})"));
    ASSERT_TRUE(d) << d.error().to_string();
    // The sign bit is read directly because -0.0 == 0.0 is true, so an ordinary comparison would
    // not notice a lost sign.
    EXPECT_TRUE(std::signbit(d->shapes[0].kind.get_if<K::Redact>()->rect.x));
    EXPECT_EQ(doc_from_json(R"({"version":-0})").error().to_string(),
              "invalid type: floating point `-0.0`, expected u32 at line 1 column 13");
}

TEST(SidecarWrite, NonFiniteTextWidthIsStoredAsNone) {
    // The width of a text is optional, so a value that cannot be stored has a substitute in "no
    // width"; other numbers have none and are refused. Such a document does not read back equal to
    // what was written, which is why RandomDoc keeps to finite widths.
    for (float w : {kNaN, kInf}) {
        Doc d;
        d.push(K::Text{{0, 0}, "t", 10, std::nullopt, false, w}, Style{});
        const auto json = doc_to_json(d);
        ASSERT_TRUE(json);
        EXPECT_NE(json->find("\"width\": null"), std::string::npos);
        const auto back = doc_from_json(*json);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->shapes[0].kind.get_if<K::Text>()->width.has_value());
    }
}

// Random documents: every kind, floats from random bit patterns (subnormals, extremes, -0.0),
// strings with control characters and multi-byte text, small pictures.
class RandomDoc {
public:
    // The same seed gives the same documents on each run, so a failure can be repeated. The
    // helpers take remainders of the generator's output and not the library's distributions, whose
    // results may differ between implementations.
    explicit RandomDoc(uint64_t seed) : rng_(seed) {}

    Doc make() {
        Doc d;
        d.version = u32();
        d.base_width = u32();
        d.base_height = u32();
        d.next_id = rng_();
        // Shapes go straight into the list with random ids, so ids need not be unique or lie below
        // next_id: the format must carry whatever the document holds. A count of 0 is possible for
        // both lists, which covers the document without a "baked" key.
        for (int n = int(below(8)); n > 0; --n) d.shapes.push_back(shape());
        for (int n = int(below(3)); n > 0; --n) d.baked.push_back(shape());
        return d;
    }

private:
    uint64_t below(uint64_t n) { return rng_() % n; }
    // One number in four spans all 32 bits, the others stay below 5000, so both extreme and
    // ordinary sizes turn up.
    uint32_t u32() { return below(4) == 0 ? uint32_t(rng_()) : uint32_t(below(5000)); }
    bool coin() { return below(2) == 0; }
    float f() {
        switch (below(4)) {
            // Gives quarters from -250 to 249.75, which a float holds exactly. The cast to int
            // comes before the subtraction, as an unsigned value would wrap below zero.
            case 0: return float(int(below(2000)) - 1000) / 4;
            case 1: return coin() ? 0.0f : -0.0f;
            default: {
                float v;
                // Draws again on NaN and infinity, about one pattern in 256, because the writer
                // refuses them and the round trip would fail for a reason this test is not about.
                // Half of all floats come through this branch.
                do {
                    const uint32_t bits = uint32_t(rng_());
                    std::memcpy(&v, &bits, 4);
                } while (!std::isfinite(v));
                return v;
            }
        }
    }
    PtF pt() { return {f(), f()}; }
    RectF rect() { return {f(), f(), f(), f()}; }
    Color color() { return {uint8_t(rng_()), uint8_t(rng_()), uint8_t(rng_()), uint8_t(rng_())}; }
    std::vector<PtF> points() {
        // From 0 to 5 points, so empty strokes occur as well.
        std::vector<PtF> p(below(6));
        for (auto& x : p) x = pt();
        return p;
    }
    std::string text() {
        // Each piece is a whole character, so pieces joined in any order stay valid UTF-8, as the
        // writer demands. NUL is left out because appending a C string would stop at it;
        // TextThatIsNotUtf8IsRefused covers it.
        static const char* pieces[] = {"a", "Z", " ", "\n", "\t", "\"", "\\", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "/"};
        std::string s;
        for (int n = int(below(10)); n > 0; --n) s += pieces[below(std::size(pieces))];
        return s;
    }
    CursorImage picture() {
        // Sides of 1 to 3 pixels: the added 1 rules out an empty picture, and the small size keeps
        // 300 documents quick to encode.
        const uint32_t w = 1 + uint32_t(below(3)), h = 1 + uint32_t(below(3));
        std::vector<uint8_t> bytes(std::size_t(w) * h * 4);
        for (auto& b : bytes) b = uint8_t(rng_());
        return shared_image(Rgba::from_raw(w, h, std::move(bytes)));
    }
    ShapeKind kind() {
        // The cases follow the order of the kinds, with Image as the default. A kind added later
        // would also end up there and never be generated, so it needs a case of its own.
        switch (below(ShapeKind::kCount)) {
            case 0: return K::Arrow{pt(), pt(), coin() ? std::optional(pt()) : std::nullopt, coin(), ArrowHead(below(3))};
            case 1: return K::Line{pt(), pt()};
            case 2: return K::Rect{rect(), f()};
            case 3: return K::Ellipse{rect()};
            case 4: return K::Pen{points()};
            case 5: return K::Highlighter{points()};
            case 6: return K::HighlightBox{rect()};
            case 7: return K::Text{pt(), text(), f(), coin() ? std::optional(color()) : std::nullopt, coin(),
                                   coin() ? std::optional(f()) : std::nullopt, coin()};
            case 8: return K::Step{pt(), u32(), f()};
            case 9: return K::Blur{rect(), f()};
            case 10: return K::Pixelate{rect(), u32()};
            case 11: return K::Redact{rect()};
            case 12: return K::Magnifier{rect(), rect(), coin()};
            case 13: return K::Callout{rect(), pt(), text(), f()};
            case 14: return K::Spotlight{rect(), f()};
            case 15: return K::Cursor{rect(), picture()};
            default: return K::Image{rect(), picture()};
        }
    }
    Shape shape() {
        // Values in braces are evaluated from left to right, unlike the arguments of a call, so
        // the generator is used in a fixed order and a seed means the same document with every
        // compiler.
        return Shape{rng_(), kind(), Style{color(), f(), coin() ? std::optional(color()) : std::nullopt, coin()}};
    }

    std::mt19937_64 rng_;
};

TEST(SidecarProperty, WriteThenReadGivesTheSameDocument) {
    RandomDoc gen(20261216);
    for (int i = 0; i < 300; ++i) {
        const Doc doc = gen.make();
        const auto json = doc_to_json(doc);
        ASSERT_TRUE(json) << json.error().to_string();
        const auto back = doc_from_json(*json);
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << *json;
        // An ASSERT, so the loop stops at the first document that differs and prints only that
        // one.
        ASSERT_EQ(*back, doc) << *json;
        // Writing the result again must give the same text. This is stricter than comparing floats
        // with ==, which takes -0.0 and 0.0 as equal while the text spells them differently.
        ASSERT_EQ(doc_to_json(*back).value(), *json);
    }
}

}  // namespace
}  // namespace qm::annotate
