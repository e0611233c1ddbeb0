#include "core/png_opt/png_opt.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>

#include "core/png_opt/internal.hpp"
#include "core/png_opt/test_png.hpp"
#include "core/testing/testing.hpp"

namespace qm::png_opt {
namespace {

using namespace qm::png_opt::testing;

// A small RGBA image of `colours` distinct colours in stripes, stored uncompressed so the
// optimiser always wins.
std::vector<uint8_t> striped(uint32_t w, uint32_t h, uint32_t colours, uint8_t alpha = 255) {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t k = (x / 2 + y) % colours;
            px.insert(px.end(), {uint8_t(k * 7), uint8_t(k * 13), uint8_t(k), alpha});
        }
    return px;
}

std::vector<uint8_t> small_png() { return make_png(rgba_spec(32, 16, striped(32, 16, 20))); }

const Smaller& smaller(const OptimizeReport& r) {
    const auto* s = std::get_if<Smaller>(&r.outcome);
    EXPECT_NE(s, nullptr);
    static const Smaller none;
    return s ? *s : none;
}

std::string error_of(std::span<const uint8_t> in) {
    auto r = optimize(in, Miniz{});
    return r.ok() ? std::string("no error") : r.error().to_string();
}

TEST(PngOpt, Errors) {
    const auto good = small_png();
    std::vector<uint8_t> cut_after_idat(good.begin(), good.end() - 12);  // IEND gone
    std::vector<uint8_t> cut_mid_chunk(good.begin(), good.end() - 30);  // inside IDAT
    std::vector<uint8_t> not_png = good;
    not_png[1] = 'X';
    auto huge = rgba_spec(1, 1, {0, 0, 0, 255});
    auto huge_png = make_png(huge);
    // 100000 x 100000 pixels declared (IHDR CRC fixed below): refused before any allocation.
    for (int at : {16, 20}) {
        huge_png[at + 1] = 0x01, huge_png[at + 2] = 0x86, huge_png[at + 3] = 0xA0;
    }
    {
        std::vector<uint8_t> ihdr(huge_png.begin() + 16, huge_png.begin() + 29);
        std::vector<uint8_t> fixed(huge_png.begin(), huge_png.begin() + 8);
        write_chunk(fixed, type("IHDR"), ihdr);
        fixed.insert(fixed.end(), huge_png.begin() + 33, huge_png.end());
        huge_png = fixed;
    }
    // A damaged metadata chunk in a file whose decode would be refused (or costly): the CRC is
    // what is reported, before any decode.
    std::vector<uint8_t> huge_bad_text = huge_png;
    {
        std::vector<uint8_t> text;
        write_chunk(text, type("tEXt"), std::vector<uint8_t>{'a', 0, 'b'});
        text.back() ^= 0xFF;
        huge_bad_text.insert(huge_bad_text.begin() + 33, text.begin(), text.end());
    }
    std::vector<uint8_t> bad_idat_crc = good;
    const std::size_t idat_end = good.size() - 12;  // the IDAT CRC is the 4 bytes before IEND
    bad_idat_crc[idat_end - 1] ^= 0xFF;
    struct Case {
        std::vector<uint8_t> in;
        std::string error;
    } cases[] = {
        {std::vector<uint8_t>(7, 137), "not a PNG file"},
        {not_png, "not a PNG file"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 8), "no IEND chunk"},
        {cut_after_idat, "no IEND chunk"},
        {cut_mid_chunk, "truncated chunk"},
        {bad_idat_crc, "PNG data: "},
        {huge_png, "100000 x 100000 pixels needs more than"},
        {huge_bad_text, "chunk tEXt has a wrong CRC"},
    };
    for (const auto& c : cases) EXPECT_NE(error_of(c.in).find(c.error), std::string::npos) << error_of(c.in);
}

TEST(PngOpt, Skips) {
    auto animated = rgba_spec(4, 4, striped(4, 4, 3));
    animated.before.push_back({"acTL", {0, 0, 0, 1, 0, 0, 0, 0}});
    auto animated_png = make_png(animated);
    animated_png[animated_png.size() - 20] ^= 0xFF;  // damaged image data: never decoded
    auto critical = rgba_spec(4, 4, striped(4, 4, 3));
    critical.before.push_back({"QMXX", {1, 2, 3}});
    PngSpec deep;
    deep.width = 2, deep.height = 2, deep.bit_depth = 16, deep.colour_type = 2;
    deep.rows.assign(2 * 2 * 6, 0x55);
    auto deep_png = make_png(deep);
    deep_png[deep_png.size() - 20] ^= 0xFF;
    struct Case {
        std::vector<uint8_t> in;
        std::string_view reason;
    } cases[] = {{animated_png, "animated PNG"}, {make_png(critical), "unknown critical chunk"}, {deep_png, "16-bit PNG"}};
    for (const auto& c : cases) {
        auto r = optimize(c.in, Miniz{});
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        const auto* s = std::get_if<Skipped>(&r.value().outcome);
        ASSERT_NE(s, nullptr) << c.reason;
        EXPECT_EQ(s->reason, c.reason);
        EXPECT_TRUE(r.value().colour.empty() && r.value().strategy.empty());
        EXPECT_EQ(r.value().trial_size, 0u);
        EXPECT_EQ(r.value().analyse_ms, 0.0);
        EXPECT_EQ(r.value().compress_ms, 0.0);
    }
}

TEST(PngOpt, PaletteDepthsAndStrategies) {
    struct Case {
        uint32_t colours;
        uint8_t depth;
        std::size_t strategies;
    } cases[] = {{1, 1, 2}, {2, 1, 2}, {3, 2, 2}, {4, 2, 2}, {5, 4, 2}, {16, 4, 2}, {17, 8, 7}, {256, 8, 7}};
    for (const auto& c : cases) {
        DecodedRgba img{c.colours, 2, {}};
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t k = 0; k < c.colours; ++k) img.pixels.insert(img.pixels.end(), {uint8_t(k), 9, 0, 255});
        const auto p = palette_candidate(img);
        ASSERT_TRUE(p) << c.colours;
        EXPECT_EQ(p->palette.size(), c.colours);
        EXPECT_EQ(p->bit_depth, c.depth) << c.colours;
        EXPECT_EQ(p->row_bytes, (std::size_t(img.width) * c.depth + 7) / 8);
        EXPECT_EQ(strategies_for(*p).size(), c.strategies) << c.colours;
    }
    DecodedRgba many{257, 1, {}};
    for (uint32_t k = 0; k < 257; ++k) many.pixels.insert(many.pixels.end(), {uint8_t(k), uint8_t(k >> 8), 0, 255});
    EXPECT_FALSE(palette_candidate(many).has_value());
    // Fully transparent pixels with different colour bytes are different entries.
    DecodedRgba clear{2, 1, {1, 2, 3, 0, 4, 5, 6, 0}};
    EXPECT_EQ(palette_candidate(clear)->palette.size(), 2u);
}

TEST(PngOpt, LowDepthPackingMostSignificantBitsFirst) {
    // Three colours (2 bits): indices 0 1 2 0 1 → 00 01 10 00 | 01 00 00 00.
    DecodedRgba img{5, 1, {}};
    const uint8_t cols[5] = {0, 1, 2, 0, 1};
    for (uint8_t k : cols) img.pixels.insert(img.pixels.end(), {uint8_t(k * 50), 0, 0, 255});
    const auto p = palette_candidate(img);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rows, (std::vector<uint8_t>{0b00011000, 0b01000000}));
}

TEST(PngOpt, TranslucentPaletteEntriesComeFirst) {
    // First-seen colour opaque, second half transparent: the translucent one becomes entry 0 and
    // tRNS holds one byte.
    std::vector<uint8_t> px;
    for (int i = 0; i < 64; ++i) {
        if (i % 3 == 0) px.insert(px.end(), {200, 10, 10, 255});
        else px.insert(px.end(), {10, 10, 200, 128});
    }
    auto r = optimize(make_png(rgba_spec(8, 8, px)), Miniz{});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const auto& out = smaller(r.value()).bytes;
    EXPECT_EQ(r.value().colour, "palette");
    EXPECT_EQ(chunk_data(out, "PLTE"), (std::vector<uint8_t>{10, 10, 200, 200, 10, 10}));
    EXPECT_EQ(chunk_data(out, "tRNS"), (std::vector<uint8_t>{128}));
    // All opaque: no tRNS.
    auto opaque = optimize(make_png(rgba_spec(32, 16, striped(32, 16, 5))), Miniz{});
    ASSERT_TRUE(opaque.ok());
    const auto types = chunk_types(smaller(opaque.value()).bytes);
    EXPECT_EQ(std::count(types.begin(), types.end(), "tRNS"), 0);
}

TEST(PngOpt, PaletteHelpers) {
    const std::vector<std::array<uint8_t, 4>> pal{{1, 2, 3, 0}, {4, 5, 6, 9}, {7, 8, 9, 255}, {1, 1, 1, 3}};
    EXPECT_EQ(palette_rgb(pal), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1}));
    EXPECT_EQ(palette_alphas(pal), (std::vector<uint8_t>{0, 9}));
    EXPECT_TRUE(palette_alphas(std::vector<std::array<uint8_t, 4>>{{1, 2, 3, 255}}).empty());
    EXPECT_TRUE(palette_alphas({}).empty());
}

TEST(PngOpt, DirectCandidates) {
    struct Case {
        std::vector<uint8_t> px;
        bool may_be_gray;
        std::string_view name;
        uint8_t colour_type;
    } cases[] = {
        {{9, 9, 9, 255, 7, 7, 7, 255}, true, "gray", 0},
        {{9, 9, 9, 255, 7, 7, 7, 10}, true, "gray+alpha", 4},
        {{9, 9, 9, 255, 7, 7, 7, 255}, false, "rgb", 2},  // an embedded profile: never gray
        {{9, 9, 9, 255, 7, 7, 7, 10}, false, "rgba", 6},
        {{9, 8, 9, 255, 7, 7, 7, 255}, true, "rgb", 2},
    };
    for (const auto& c : cases) {
        const auto d = direct_candidate(DecodedRgba{2, 1, c.px}, c.may_be_gray);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.colour_type, c.colour_type);
        EXPECT_EQ(d.filter_step, d.row_bytes / 2);
    }
}

TEST(PngOpt, ChunkHandling) {
    // Many colours so the direct candidate wins and the input's own palette chunks must go.
    std::vector<uint8_t> px;
    std::mt19937 rng(1);
    for (int i = 0; i < 40 * 20; ++i) px.insert(px.end(), {uint8_t(rng()), uint8_t(i), uint8_t(i / 7), 255});
    auto layout = rgba_spec(40, 20, px);
    layout.before = {{"gAMA", {0, 0, 0xB1, 0x8F}},
                   {"bKGD", {0, 1, 0, 2, 0, 3}},
                   {"sBIT", {8, 8, 8, 8}},
                   {"pHYs", {0, 0, 11, 19, 0, 0, 11, 19, 1}},
                   {"quNk", {1}},    // unknown, safe to copy: kept
                   {"quNK", {2}},    // unknown, unsafe to copy: dropped, the image data changed
                   {"hIST", {0, 1}}};
    layout.after = {{"tEXt", {'a', 0, 'b'}}, {"tIME", {7, 0xE9, 1, 1, 0, 0, 0}}};
    auto in = make_png(layout);
    in.insert(in.end(), {'j', 'u', 'n', 'k'});  // after IEND: never copied
    auto r = optimize(in, Miniz{});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    const auto& out = smaller(r.value()).bytes;
    EXPECT_EQ(chunk_types(out), (std::vector<std::string>{"IHDR", "gAMA", "pHYs", "quNk", "IDAT", "tEXt", "tIME", "IEND"}));
    EXPECT_EQ(std::string(out.end() - 8, out.end() - 4), "IEND");
    EXPECT_EQ(chunk_data(out, "pHYs"), (std::vector<uint8_t>{0, 0, 11, 19, 0, 0, 11, 19, 1}));
}

TEST(PngOpt, DamagedCopiedChunkLeavesTheFileAlone) {
    auto layout = rgba_spec(32, 16, striped(32, 16, 20));
    layout.after = {{"tEXt", {'a', 0, 'b'}}};
    auto in = make_png(layout);
    in[in.size() - 12 - 1] ^= 0x01;  // the tEXt CRC
    EXPECT_EQ(error_of(in), "chunk tEXt has a wrong CRC");
}

TEST(PngOpt, ColourProfileKeptOnlyForAMatchingColourModel) {
    // A gray image: with a profile it comes out as colour (never gray), so a GRAY profile no
    // longer matches and is dropped; an RGB profile stays; an unreadable one goes.
    std::vector<uint8_t> px;
    for (int i = 0; i < 40 * 20; ++i) px.insert(px.end(), {uint8_t(i * 31), uint8_t(i * 31), uint8_t(i * 31), 255});
    struct Case {
        std::vector<uint8_t> iccp;
        bool kept;
    } cases[] = {{iccp_payload("RGB "), true}, {iccp_payload("GRAY"), false}, {{'x', 0, 0, 1, 2, 3}, false}};
    for (const auto& c : cases) {
        auto layout = rgba_spec(40, 20, px);
        layout.before = {{"iCCP", c.iccp}};
        auto r = optimize(make_png(layout), Miniz{});
        ASSERT_TRUE(r.ok()) << r.error().to_string();
        EXPECT_NE(r.value().colour, "gray");
        const auto types = chunk_types(smaller(r.value()).bytes);
        EXPECT_EQ(std::count(types.begin(), types.end(), "iCCP"), c.kept ? 1 : 0);
    }
    // Without a profile the same image is gray.
    auto plain = optimize(make_png(rgba_spec(40, 20, px)), Miniz{});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value().colour, "gray");
}

TEST(PngOpt, SecondRunIsNotSmallerWithTheReportFilled) {
    auto first = optimize(small_png(), Miniz{});
    ASSERT_TRUE(first.ok());
    auto second = optimize(smaller(first.value()).bytes, Miniz{});
    ASSERT_TRUE(second.ok()) << second.error().to_string();
    EXPECT_TRUE(std::holds_alternative<NotSmaller>(second.value().outcome));
    EXPECT_EQ(second.value().colour, first.value().colour);
    EXPECT_EQ(second.value().strategy, first.value().strategy);
    EXPECT_GT(second.value().trial_size, 0u);
    EXPECT_GE(second.value().analyse_ms, 0.0);
}

TEST(PngOpt, ZopfliIterationsAreClamped) {
    EXPECT_EQ(debug_text(Miniz{}), "Miniz");
    EXPECT_EQ(debug_text(Zopfli{200}), "Zopfli(200)");
    const auto in = small_png();
    auto bytes = [&](uint8_t n) { return smaller(optimize(in, Zopfli{n}).value()).bytes; };
    EXPECT_EQ(bytes(0), bytes(1));
    EXPECT_EQ(bytes(200), bytes(15));
    const auto z = chunk_data(bytes(1), "IDAT");
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0xDA);
}

// A stream cut into blocks compressed apart is joined bit for bit: whatever bit each block ends
// on, the whole inflates to the input.
TEST(PngOpt, ZopfliBlocksJoinIntoOneStream) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(60000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 97 < 40 ? rng() % 4 : i / 300);
    const std::size_t n = data.size();
    const std::vector<std::vector<std::size_t>> cut_sets{
        {}, {n / 2}, {n / 3, 2 * n / 3}, {1, 2, 3, 999, 1000, 20001, 40003, n - 1}, {0, n / 2, n / 2, n}};
    auto inflates_back = [](const std::vector<uint8_t>& input, std::span<const std::size_t> cuts, bool split) {
        SCOPED_TRACE(::testing::Message() << input.size() << " bytes, " << cuts.size() << " cuts, split " << split);
        const auto z = detail::zopfli_compress(input, 1, cuts, split ? 1 : 4, split).value();
        std::vector<uint8_t> back(input.size() + 1);
        uLongf len = back.size();
        ASSERT_EQ(uncompress(back.data(), &len, z.data(), z.size()), Z_OK);
        back.resize(len);
        EXPECT_EQ(back, input);
    };
    for (const auto& cuts : cut_sets)
        for (bool split : {false, true}) inflates_back(data, cuts, split);
    // Codes of the fewest symbols: no input (the end of the block alone), one byte, one long run.
    const std::vector<std::size_t> none;
    for (const auto& few : {std::vector<uint8_t>{}, std::vector<uint8_t>{42}, std::vector<uint8_t>(5000, 0)})
        for (bool split : {false, true}) inflates_back(few, none, split);
}

// Blocks are cut where the kind of data changes: two halves of unlike statistics get a cut near
// their border, the cuts make the stream smaller rather than larger (on noise as well), there are
// never more than 15 blocks, and a long stream worth several threads has no block longer than an
// even share of them.
TEST(PngOpt, ZopfliBlockCutsFollowTheData) {
    std::mt19937 rng(9);
    std::vector<uint8_t> mixed(200000), noise(200000);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = i < 100000 ? uint8_t(rng() % 4) : uint8_t(64 + rng() % 64);
    for (auto& b : noise) b = uint8_t(rng() % 16);
    const auto cuts = detail::zopfli_block_cuts(mixed, 1000, 4);
    ASSERT_FALSE(cuts.empty());
    EXPECT_LE(cuts.size(), 14u);
    EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
    EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [](std::size_t c) { return c > 98000 && c < 102000; }));
    for (std::size_t c : cuts) EXPECT_TRUE(c > 0 && c < mixed.size());
    for (const auto* data : {&mixed, &noise}) {
        const auto with = detail::zopfli_compress(*data, 1, detail::zopfli_block_cuts(*data, 1000, 4), 4, false).value();
        const auto without = detail::zopfli_compress(*data, 1, {}, 1, false).value();
        EXPECT_LT(with.size(), without.size());
    }
    EXPECT_TRUE(detail::zopfli_block_cuts(std::vector<uint8_t>(5, 7), 1000, 1).empty());
    EXPECT_TRUE(detail::zopfli_block_cuts({}, 0, 1).empty());

    std::vector<uint8_t> long_noise(1'200'000);
    for (auto& b : long_noise) b = uint8_t(rng());
    auto bounds = detail::zopfli_block_cuts(long_noise, 1'200'000, 4);
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(long_noise.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) EXPECT_LE(bounds[i + 1] - bounds[i], 300'000u);
    EXPECT_EQ(detail::zopfli_parts(100'000, 50'000, 8), 1u) << "too little input";
    EXPECT_EQ(detail::zopfli_parts(3'000'000, 3'000, 8), 1u) << "too little output";
    EXPECT_EQ(detail::zopfli_parts(3'000'000, 500'000, 8), 8u);
    EXPECT_EQ(detail::zopfli_parts(3'000'000, 500'000, 2), 2u);
    EXPECT_EQ(detail::zopfli_parts(400'000, 500'000, 8), 3u);
}

// The general compressor's parts, compressed apart, join into one stream that inflates to the
// input, whatever bit each part ends on and whether it holds stored blocks (noise); one thread
// gives the single stream itself, and the parts cost little in size.
TEST(PngOpt, GeneralStreamPartsJoinIntoOneStream) {
    std::mt19937 rng(11);
    const std::size_t n = 1'600'000;
    std::vector<uint8_t> rows(n), noise(n), mixed(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i] = uint8_t(i % 1537 < 700 ? (i / 1537) % 5 : rng() % 3);
        noise[i] = uint8_t(rng());
        mixed[i] = i % 400'000 < 200'000 ? noise[i] : rows[i];
    }
    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
        int level;
    };
    for (const Case& c : {Case{"rows", &rows, 12}, Case{"noise", &noise, 1}, Case{"mixed", &mixed, 6}}) {
        const auto whole = detail::general_stream(*c.data, c.level, 1).value();
        EXPECT_EQ(whole, detail::zlib_compress(*c.data, c.level).value()) << c.name;
        for (unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
            const auto z = detail::general_stream(*c.data, c.level, threads).value();
            ASSERT_GE(z.size(), 6u);
            EXPECT_EQ(z[0], 0x78);
            EXPECT_EQ(z[1], 0xDA);
            std::vector<uint8_t> back(n + 1);
            uLongf len = back.size();
            ASSERT_EQ(uncompress(back.data(), &len, z.data(), z.size()), Z_OK);
            back.resize(len);
            EXPECT_TRUE(back == *c.data);
            EXPECT_LT(double(z.size()), double(whole.size()) * 1.02 + 64);
        }
    }
    const std::vector<uint8_t> small(1000, 9);
    EXPECT_EQ(detail::general_stream(small, 12, 8).value(), detail::zlib_compress(small, 12).value());
}

// The optimiser on one thread gives the bytes of its run on all of them: the same trial wins
// (the smallest, ties to the earlier one in list order, whatever order the trials ran in) and the
// final stream is cut into the same parts, whichever compressor makes it.
TEST(PngOpt, OneThreadGivesTheBytesOfManyThreads) {
    std::mt19937 rng(23);
    // Rows of few values with runs between them, as screenshots have: long enough for the final
    // stream to be cut into parts for several threads.
    auto screen = [&](uint32_t w, uint32_t h) {
        std::vector<uint8_t> px;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool text = (x / 7 + y / 11) % 5 == 0;
                const uint8_t v = text ? uint8_t(rng() % 200) : uint8_t(40 + (x / 64) * 9);
                px.insert(px.end(), {v, uint8_t(v / 2 + y % 3), uint8_t(255 - v), 255});
            }
        return make_png(rgba_spec(w, h, std::move(px)));
    };
    // One colour: the palette's two strategies filter it alike, a tie that "none", first in
    // the list, wins.
    std::vector<uint8_t> solid;
    for (int i = 0; i < 64 * 64; ++i) solid.insert(solid.end(), {200, 30, 40, 255});
    struct Case {
        const char* name;
        std::vector<uint8_t> png;
        Deflater deflater;
        std::string_view strategy;  // when the case pins the winner
    };
    const Case cases[] = {
        {"general stream in parts", screen(720, 500), Miniz{}, {}},
        {"zopfli blocks in parts", screen(400, 240), Zopfli{1}, {}},
        {"tie between trials", make_png(rgba_spec(64, 64, solid)), Miniz{}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto many = optimize(c.png, c.deflater).value();
        for (unsigned threads : {1u, 2u}) {
            const auto few = optimize(c.png, c.deflater, threads).value();
            EXPECT_TRUE(smaller(few).bytes == smaller(many).bytes) << threads << " threads";
            EXPECT_EQ(few.strategy, many.strategy);
            EXPECT_EQ(few.colour, many.colour);
            EXPECT_EQ(few.trial_size, many.trial_size);
        }
        if (!c.strategy.empty()) {
            EXPECT_EQ(many.strategy, c.strategy);
        }
    }
    // The parts depend on the threads they are cut for, not on those that run them, on a machine
    // of any size.
    std::vector<uint8_t> data(1'400'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 1531 < 600 ? (i / 1531) % 7 : rng() % 3);
    std::vector<uint8_t> runs(560'000);
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t(i % 997 < 900 ? (i / 997) % 11 : rng() % 5);
    const std::span<const uint8_t> head(runs.data(), 300'000);
    EXPECT_EQ(detail::general_stream(data, 12, 8, 1).value(), detail::general_stream(data, 12, 8).value());
    EXPECT_EQ(detail::zopfli_stream(runs, 1, 100'000, 8, 1).value(), detail::zopfli_stream(runs, 1, 100'000, 8).value());
    EXPECT_EQ(detail::zopfli_stream(head, 2, 100'000, 4, 1).value(), detail::zopfli_stream(head, 2, 100'000, 4).value());
}

// The round trip reads both files a row at a time: every row is the one the whole decode gives,
// for every colour type, with a transparent colour and interlaced; a file cut short or with a
// damaged final image-data chunk fails at its last row, as the whole decode fails.
TEST(PngOpt, RowsAreThoseOfTheWholeDecode) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    files.emplace_back("rgba", make_png(rgba_spec(33, 7, striped(33, 7, 300, 200))));
    PngSpec gray;
    gray.width = 9, gray.height = 5, gray.bit_depth = 2, gray.colour_type = 0, gray.level = 6;
    for (uint32_t y = 0; y < 5; ++y) gray.rows.insert(gray.rows.end(), {uint8_t(0x1B * (y + 1)), 0xE4, 0x40});
    gray.before.push_back({"tRNS", {0, 2}});
    files.emplace_back("gray 2-bit with a transparent level", make_png(gray));
    PngSpec palette;
    palette.width = 5, palette.height = 3, palette.colour_type = 3, palette.level = 9;
    palette.rows = {0, 1, 2, 1, 0, 2, 2, 1, 0, 0, 1, 1, 1, 1, 2};
    palette.before = {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {128}}};
    files.emplace_back("palette", make_png(palette));
    const auto interlaced = qm::testing::corpora_dir() / "png" / "pngsuite" / "ibasn2c08.png";
    ASSERT_TRUE(std::filesystem::exists(interlaced)) << interlaced;
    const std::string text = qm::testing::read_file(interlaced);
    files.emplace_back("interlaced", std::vector<uint8_t>(text.begin(), text.end()));
    for (const auto& [name, png] : files) {
        const auto whole = decode_rgba(png);
        ASSERT_TRUE(whole.ok() && whole.value()) << name;
        auto rows = detail::RgbaRows::open(png);
        ASSERT_TRUE(rows.ok()) << name << ": " << rows.error().to_string();
        ASSERT_EQ((*rows)->width(), whole.value()->width) << name;
        ASSERT_EQ((*rows)->height(), whole.value()->height) << name;
        const std::size_t row_bytes = std::size_t((*rows)->width()) * 4;
        for (uint32_t y = 0; y < (*rows)->height(); ++y) {
            auto row = (*rows)->next_row();
            ASSERT_TRUE(row.ok()) << name << " row " << y << ": " << row.error().to_string();
            const auto want = std::span<const uint8_t>(whole.value()->pixels).subspan(y * row_bytes, row_bytes);
            EXPECT_TRUE(std::equal(row->begin(), row->end(), want.begin(), want.end())) << name << " row " << y;
        }
        EXPECT_FALSE((*rows)->next_row().ok()) << name;
    }

    // Damaged: the data of the last rows missing, and the final IDAT's CRC wrong.
    PngSpec big = rgba_spec(40, 30, striped(40, 30, 50));
    big.level = 6;
    const std::vector<uint8_t> good = make_png(big);
    std::vector<uint8_t> bad_crc = good;
    const auto idat = std::search(bad_crc.begin(), bad_crc.end(), std::begin("IDAT"), std::begin("IDAT") + 4);
    ASSERT_NE(idat, bad_crc.end());
    const uint32_t len = uint32_t(idat[-4]) << 24 | uint32_t(idat[-3]) << 16 | uint32_t(idat[-2]) << 8 | idat[-1];
    idat[4 + len] ^= 0xFF;  // first byte of its CRC
    std::vector<uint8_t> cut = good;
    cut.erase(cut.begin() + (idat - bad_crc.begin()) + 4 + len - 20, cut.begin() + (idat - bad_crc.begin()) + 4 + len);
    for (const auto& [name, png] : {std::pair{"final chunk damaged", bad_crc}, std::pair{"data cut short", cut}}) {
        EXPECT_FALSE(decode_rgba(png).ok()) << name;
        auto rows = detail::RgbaRows::open(png);
        if (!rows) continue;  // refused up front
        bool failed = false;
        for (uint32_t y = 0; y < 30 && !failed; ++y) failed = !(*rows)->next_row().ok();
        EXPECT_TRUE(failed) << name;
    }
}

TEST(PngOpt, WriteChunkAndRebuiltTypes) {
    std::vector<uint8_t> out;
    write_chunk(out, type("IEND"), {});
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    for (const char* t : {"IHDR", "PLTE", "IDAT", "IEND", "bKGD", "hIST", "sBIT", "tRNS"}) EXPECT_TRUE(is_rebuilt_chunk(type(t))) << t;
    for (const char* t : {"gAMA", "iCCP", "tEXt", "pHYs", "idat"}) EXPECT_FALSE(is_rebuilt_chunk(type(t))) << t;
}

// Reverses one filter type, for checking filter_row against the PNG definition.
std::vector<uint8_t> unfilter(uint8_t t, std::size_t step, const std::vector<uint8_t>& prior, const std::vector<uint8_t>& f) {
    std::vector<uint8_t> cur(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
        const int a = i >= step ? cur[i - step] : 0, b = prior[i], c = i >= step ? prior[i - step] : 0;
        int pred = 0;
        if (t == 1) pred = a;
        else if (t == 2) pred = b;
        else if (t == 3) pred = (a + b) / 2;
        else if (t >= 4) {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        cur[i] = uint8_t(f[i] + pred);
    }
    return cur;
}

TEST(PngOpt, FiltersInvertPerTheirDefinition) {
    std::mt19937 rng(7);
    for (std::size_t step : {1u, 2u, 3u, 4u})
        for (uint8_t t : {0, 1, 2, 3, 4, 9}) {
            std::vector<uint8_t> prior(24), cur(24), out(24);
            for (auto& b : prior) b = uint8_t(rng());
            for (auto& b : cur) b = uint8_t(rng());
            filter_row(t, step, prior, cur, out);
            EXPECT_EQ(unfilter(t, step, prior, out), cur) << int(t) << " " << step;
        }
    // One worked example: Average floors the 9-bit sum, Paeth picks left on ties.
    std::vector<uint8_t> out(2);
    filter_row(3, 1, std::vector<uint8_t>{255, 1}, std::vector<uint8_t>{10, 20}, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(10 - 127), uint8_t(20 - 5)}));
    filter_row(4, 1, std::vector<uint8_t>{5, 5}, std::vector<uint8_t>{5, 9}, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 4}));
}

}  // namespace
}  // namespace qm::png_opt

namespace qm::png_opt {
namespace {

// Inputs the fuzzer found breaking the optimiser, kept as fixtures (under the sanitizer build
// these are the runs that showed the fault): each now optimises to the same pixels.
TEST(PngOpt, FuzzerFindings) {
    const auto dir = qm::testing::source_dir() / "core" / "png_opt" / "testdata";
    for (const char* name : {"fuzz-grey8-check-context.png"}) {
        const std::string bytes = qm::testing::read_file(dir / name);
        const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        auto r = optimize(in, Miniz{});
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().to_string();
        const auto before = decode_rgba(in);
        ASSERT_TRUE(before.ok() && *before) << name;
        if (const auto* s = std::get_if<Smaller>(&r->outcome)) {
            const auto after = decode_rgba(s->bytes);
            ASSERT_TRUE(after.ok() && *after) << name;
            EXPECT_EQ((*after)->pixels, (*before)->pixels) << name;
        }
    }
}

}  // namespace
}  // namespace qm::png_opt
