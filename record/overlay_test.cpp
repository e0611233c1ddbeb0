/*
 * Tests the overlay's input state and its drawing with hand-picked recording times, so no clock or
 * input hook takes part. The key and click tests feed events into a fresh OverlayState and read
 * back its label, times and opacity. The metrics test checks the scaled sizes, bubble position and
 * colours that the drawing tests then rely on. Those tests paint into an in-memory black canvas
 * and probe single pixels or compare whole buffers. Text tests need a font on the machine: one
 * skips without it, the other fails.
 */
#include "record/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qm::overlay {
namespace {

using std::chrono::milliseconds;
Duration ms(int64_t v) { return milliseconds(v); }

// Virtual-key codes as the input hook reports them.
constexpr uint32_t kLCtrl = 162, kLShift = 160, kLAlt = 164, kAltGr = 165, kLWin = 91;
// Letters use their uppercase ASCII value as the virtual-key code, so a character literal serves
// as the code.
constexpr uint32_t kA = 'A', kC = 'C', kQ = 'Q', kS = 'S', kTab = 9, kEnter = 13, kEsc = 27, kF5 = 116;

// The codes sit on the edges of the ranges: 33 and 40 are Named but 41 is Other, 112 and 135 are
// Named but 136 is Other. 165 must stand apart from its neighbours, 164 being a Modifier and 166
// Other.
TEST(OverlayKeys, ClassesAndRanks) {
    const std::vector<std::pair<uint32_t, KeyClass>> classes = {
        {16, KeyClass::Shift},     {160, KeyClass::Shift},    {161, KeyClass::Shift},    {17, KeyClass::Modifier},
        {18, KeyClass::Modifier},  {91, KeyClass::Modifier},  {92, KeyClass::Modifier},  {162, KeyClass::Modifier},
        {163, KeyClass::Modifier}, {164, KeyClass::Modifier}, {165, KeyClass::AltGr},    {9, KeyClass::Named},
        {13, KeyClass::Named},     {19, KeyClass::Named},     {20, KeyClass::Named},     {27, KeyClass::Named},
        {33, KeyClass::Named},     {40, KeyClass::Named},     {44, KeyClass::Named},     {46, KeyClass::Named},
        {93, KeyClass::Named},     {144, KeyClass::Named},    {145, KeyClass::Named},    {112, KeyClass::Named},
        {135, KeyClass::Named},    {32, KeyClass::Other},     {41, KeyClass::Other},     {'A', KeyClass::Other},
        {136, KeyClass::Other},    {166, KeyClass::Other},
    };
    for (auto [vk, want] : classes) EXPECT_EQ(key_class(vk), want) << vk;
    // Mixed spellings such as CONTROL and alt check that case is ignored. Super shares rank 3 with
    // Win, and an empty name falls through to 4 like an ordinary key.
    const std::vector<std::pair<const char*, int>> ranks = {
        {"Ctrl", 0}, {"CONTROL", 0}, {"alt", 1}, {"Shift", 2}, {"Super", 3}, {"Win", 3}, {"windows", 3}, {"Meta", 3}, {"A", 4}, {"", 4}};
    for (auto [name, want] : ranks) EXPECT_EQ(modifier_rank(name), want) << name;
}

// One key event. The name matters only on a press, since a release is matched by its code alone.
struct Step {
    bool down;
    const char* name;
    uint32_t vk;
};

// Replays short key sequences and checks the chip they leave. In "release to Shift only", Shift at
// 0 ms shows nothing, Ctrl at 100 ms brings up "Ctrl + Shift", and Ctrl's release at 200 ms ends
// the hold although Shift is still down. The label stays, so the chip can fade out with its text.
TEST(OverlayKeys, ChipTable) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* label;
        bool held;
        std::optional<int64_t> shown_at_ms;  // the step index x 100
    };
    // The label order follows modifier_rank, not the order of presses: Super then Alt reads "Alt +
    // Super". A key that joins a visible chip changes the label but keeps the first shown time, so
    // the fade-in does not restart.
    const std::vector<Case> cases = {
        {"Ctrl then S", {{true, "Ctrl", kLCtrl}, {true, "S", kS}}, "Ctrl + S", true, 0},
        {"then Shift: no new fade", {{true, "Ctrl", kLCtrl}, {true, "S", kS}, {true, "Shift", kLShift}},
         "Ctrl + Shift + S", true, 0},
        {"plain letters", {{true, "A", kA}, {false, "A", kA}, {true, "C", kC}}, "", false, std::nullopt},
        {"Shift + A", {{true, "Shift", kLShift}, {true, "A", kA}}, "", false, std::nullopt},
        {"Shift alone", {{true, "Shift", kLShift}}, "", false, std::nullopt},
        {"Shift then Tab", {{true, "Shift", kLShift}, {true, "Tab", kTab}}, "Shift + Tab", true, 100},
        {"AltGr + Q never shows Q", {{true, "Alt", kAltGr}, {true, "Q", kQ}}, "Alt", true, 0},
        {"AltGr with Ctrl + Q", {{true, "Ctrl", kLCtrl}, {true, "Alt", kAltGr}, {true, "Q", kQ}}, "Ctrl + Alt", true, 0},
        {"F5 alone", {{true, "F5", kF5}}, "F5", true, 0},
        {"Enter alone", {{true, "Enter", kEnter}}, "Enter", true, 0},
        {"Esc alone", {{true, "Esc", kEsc}}, "Esc", true, 0},
        {"Ctrl alone, then C", {{true, "Ctrl", kLCtrl}, {true, "C", kC}}, "Ctrl + C", true, 0},
        {"Super then Alt sorts Alt first", {{true, "Super", kLWin}, {true, "Alt", kLAlt}}, "Alt + Super", true, 0},
        {"auto-repeat", {{true, "Ctrl", kLCtrl}, {true, "S", kS}, {true, "S", kS}, {true, "S", kS}}, "Ctrl + S", true, 0},
        {"release keeps the label", {{true, "Ctrl", kLCtrl}, {true, "S", kS}, {false, "S", kS}, {false, "Ctrl", kLCtrl}},
         "Ctrl + S", false, 0},
        {"release to Shift only", {{true, "Shift", kLShift}, {true, "Ctrl", kLCtrl}, {false, "Ctrl", kLCtrl}},
         "Ctrl + Shift", false, 100},
        {"a new chip after a release fades in again",
         {{true, "Ctrl", kLCtrl}, {false, "Ctrl", kLCtrl}, {true, "Alt", kLAlt}}, "Alt", true, 200},
    };
    for (const auto& c : cases) {
        OverlayState st;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Duration t = ms(int64_t(i) * 100);
            if (c.steps[i].down) st.key_down(t, c.steps[i].name, c.steps[i].vk, false);
            else st.key_up(t, c.steps[i].vk, true);
        }
        EXPECT_EQ(st.chip_label, c.label) << c.what;
        EXPECT_EQ(st.chip_held, c.held) << c.what;
        // The ASSERT must come before the dereference: it leaves the test when the time is absent,
        // where an EXPECT would go on to read an empty optional.
        if (c.shown_at_ms) {
            ASSERT_TRUE(st.chip_shown_at) << c.what;
            EXPECT_EQ(*st.chip_shown_at, ms(*c.shown_at_ms)) << c.what;
        } else {
            EXPECT_FALSE(st.chip_shown_at) << c.what;
        }
    }
}

TEST(OverlayKeys, OpacityOverTime) {
    OverlayState st;
    EXPECT_EQ(st.chip_opacity(ms(0)), 0.0f);
    // The fade-in counts from Ctrl at 1000 ms, not from S at 1010: at 1040 that gives 40 / 80 =
    // 0.5, while counting from S would give 0.375.
    st.key_down(ms(1000), "Ctrl", kLCtrl, false);
    st.key_down(ms(1010), "S", kS, false);
    EXPECT_FLOAT_EQ(st.chip_opacity(ms(900)), 0.0f) << "before it appeared";
    EXPECT_FLOAT_EQ(st.chip_opacity(ms(1040)), 0.5f) << "fading in over 80 ms";
    EXPECT_FLOAT_EQ(st.chip_opacity(ms(5000)), 1.0f) << "held";
    st.key_up(ms(6000), kS, true);
    EXPECT_TRUE(st.chip_held) << "Ctrl still held";
    st.key_up(ms(7000), kLCtrl, true);
    // After the last release at 7000 the chip stays full for 950 ms, then falls linearly over 250
    // ms. At 8050 that is 1 - 100 / 250 = 0.6, and it reaches 0 at 8200.
    const std::vector<std::pair<int64_t, float>> fade = {{7000, 1.0f}, {7950, 1.0f}, {8050, 0.6f},
                                                         {8100, 0.4f}, {8200, 0.0f}, {9000, 0.0f}};
    for (auto [t, want] : fade) EXPECT_NEAR(st.chip_opacity(ms(t)), want, 1e-5) << t;

    // A password field takes no new keys, but releases still end the chip.
    OverlayState pw;
    pw.key_down(ms(0), "Ctrl", kLCtrl, false);
    pw.key_down(ms(10), "S", kS, true);
    EXPECT_EQ(pw.chip_label, "Ctrl");
    pw.key_up(ms(500), kLCtrl, true);
    EXPECT_FALSE(pw.chip_held);
    // Comparing the optional with a plain value also fails when it is empty, so this checks both
    // that a release was noted and its time.
    EXPECT_EQ(pw.chip_released_at, ms(500));

    // Input stops (a pause): held keys dropped, the chip released at that time.
    OverlayState paused;
    paused.key_down(ms(0), "Ctrl", kLCtrl, false);
    paused.input_stopped(ms(300));
    EXPECT_TRUE(paused.held.empty());
    EXPECT_EQ(paused.chip_released_at, ms(300));
    // At 301 ms the chip would still be in its full-opacity stretch after the release at 300, so
    // the 0 below can only come from clear().
    paused.clear();
    EXPECT_EQ(paused.chip_opacity(ms(301)), 0.0f);
}

// A mark's life ends at exactly 400 ms: the one made at 100 has age 399 at 499 and stays, and age
// 400 at 500 and goes. The mark at 900 has a negative age at both times and must survive. At 600
// the mark from 300 is 300 ms old, hence still young.
TEST(OverlayClicks, MarksLiveFourHundredMilliseconds) {
    OverlayState st;
    st.mouse(ms(100), 5, 6, false, 0, false);
    EXPECT_TRUE(st.clicks.empty()) << "clicks off";
    st.mouse(ms(100), 5, 6, false, 0, true);
    st.mouse(ms(300), 7, 8, true, 0, true);
    st.mouse(ms(900), 7, 8, false, 1, true);  // later than the expiry time: stays
    st.expire_clicks(ms(499));
    EXPECT_EQ(st.clicks.size(), 3u);
    st.expire_clicks(ms(500));
    EXPECT_EQ(st.clicks.size(), 2u);
    EXPECT_TRUE(st.any_young_click(ms(600)));
    EXPECT_FALSE(OverlayState{}.any_young_click(ms(0)));
}

// Builds options with a fixed accent whose red is the lowest byte: 0xFF6AD37F is R 7F, G D3, B 6A,
// alpha FF. The diameter alone gives no bubble; a webcam kind must be chosen too.
recorder::RecordOptions options(uint32_t diameter = 240, bool webcam = false) {
    recorder::RecordOptions o;
    o.accent = 0xFF6AD37F;  // #7fd36a
    o.webcam_diameter = diameter;
    if (webcam) o.webcam.kind = recorder::WebcamChoice::Kind::Default;
    return o;
}

TEST(OverlayMetrics, ScaleBubbleAndColours) {
    // 720 / 1080 is about 0.67 and is raised to 0.8; 4320 / 1080 is 4 and is cut to 2.0 below.
    EXPECT_FLOAT_EQ(OverlayMetrics::make(1280, 720, options()).s, 0.8f);
    EXPECT_FLOAT_EQ(OverlayMetrics::make(1920, 1080, options()).s, 1.0f);
    EXPECT_FLOAT_EQ(OverlayMetrics::make(7680, 4320, options()).s, 2.0f);

    const auto m = OverlayMetrics::make(1920, 1080, options(240, true));
    EXPECT_EQ(m.d, 240u);
    EXPECT_EQ(m.margin, 24);
    EXPECT_EQ(m.bubble_origin(), (std::pair<int32_t, int32_t>{1920 - 240 - 24, 1080 - 240 - 24}));
    // A region smaller than the bubble: it shrinks to the smaller side and sits at 0 along it.
    auto small = OverlayMetrics::make(300, 100, options(240, true));
    EXPECT_EQ(small.d, 100u);
    // With d equal to the height, a bottom corner would give 100 - 100 - 19 = -19 and a top corner
    // would push the bubble 19 px past the lower edge, so both must end at 0.
    for (uint8_t corner = 0; corner < 4; ++corner) {
        small.corner = corner;
        EXPECT_EQ(small.bubble_origin().second, 0) << int(corner);
    }
    small.corner = 3;
    // The width still has room, so the margin applies there: 24 x 0.8 = 19.2, kept as 19.
    EXPECT_EQ(small.bubble_origin().first, 300 - 100 - 19);
    EXPECT_EQ(OverlayMetrics::make(300, 100, options(240, false)).d, 0u);
    // A requested diameter of 10 is raised to 32.
    EXPECT_EQ(OverlayMetrics::make(1920, 1080, options(10, true)).d, 32u);

    EXPECT_EQ(m.buttons[0].r, 0x7f);
    // Right and middle are the accent moved 0.55 and 0.85 of the way to white: red 127 + 128 x
    // 0.55 = 197.4 gives 197, green 211 + 44 x 0.85 = 248.4 gives 248.
    EXPECT_EQ(m.buttons[1].r, uint8_t(std::round(0x7f + (255 - 0x7f) * 0.55)));
    EXPECT_EQ(m.buttons[2].g, uint8_t(std::round(0xd3 + (255 - 0xd3) * 0.85)));
    EXPECT_EQ(m.buttons[2].a, 0xff);
}

// An opaque black canvas that owns its pixels, four bytes each in B, G, R, A order.
struct Pixels {
    uint32_t w, h;
    std::vector<uint8_t> px;
    Pixels(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4, 0) {
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    }
    // The canvas only points into px, so this object must outlive it.
    Canvas canvas() { return {px.data(), w, h}; }
    // No bounds check: callers keep x below w and y below h.
    const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(std::size_t(y) * w + x) * 4]; }
};

TEST(OverlayDraw, RingsByButton) {
    // Only the height sets the scale, so a narrow 200 px canvas still gives s = 1 and radii in
    // plain pixels.
    const auto m = OverlayMetrics::make(200, 1080, options());  // s = 1
    OverlayState st;
    st.mouse(ms(0), 50, 50, false, 0, true);   // left: filled, 3 px outline
    st.mouse(ms(0), 150, 50, false, 1, true);  // right: outline only, 5 px
    Pixels p(200, 1080);
    draw_click_rings(p.canvas(), st, m, ms(0));
    // Left centre: the accent at alpha 0.3 over black (B, G, R in memory).
    const uint8_t* c = p.at(50, 50);
    EXPECT_NEAR(c[2], 0x7f * 0.3, 1.5);
    EXPECT_NEAR(c[1], 0xd3 * 0.3, 1.5);
    EXPECT_NEAR(c[0], 0x6a * 0.3, 1.5);
    // On the left ring at radius 10: the outline's 0.9 alpha over the fill.
    EXPECT_GT(p.at(60, 50)[1], 0xd3 * 0.8);
    // Right centre untouched; its ring at radius 10 drawn in the lighter colour.
    EXPECT_EQ(p.at(150, 50)[1], 0);
    const uint8_t* r = p.at(160, 50);
    EXPECT_NEAR(r[2], m.buttons[1].r * 0.9, 25);
    EXPECT_GT(r[2], r[1] - 60);
    // Gone at 400 ms.
    Pixels later(200, 1080);
    // The marks are still in the state, as expire_clicks was not called; drawing has to skip a
    // mark of age 400 ms by itself.
    draw_click_rings(later.canvas(), st, m, ms(400));
    EXPECT_EQ(later.px, Pixels(200, 1080).px);
}

TEST(OverlayDraw, ChipGeometryAndPixels) {
    const ChipFont* font = load_chip_font();
    if (!font) GTEST_SKIP() << "no font";
    const auto m = OverlayMetrics::make(1280, 720, options());  // s = 0.8
    const ChipBox b = chip_box(*font, "Ctrl + S", m);
    // Text height plus padding above and below: 17.6 + 16 = 33.6. With a bottom margin of 38.4 the
    // chip's top lies at 720 - 33.6 - 38.4 = 648.
    EXPECT_FLOAT_EQ(b.h, 22 * 0.8f + 20 * 0.8f);
    EXPECT_FLOAT_EQ(b.y, 720 - b.h - 48 * 0.8f);
    EXPECT_FLOAT_EQ(b.x, (1280 - b.w) / 2);
    EXPECT_GT(b.w, 40 * 0.8f + 30) << "the padding and the text";
    const ChipBox wide = chip_box(*font, "Ctrl + Shift + S", m);
    EXPECT_GT(wide.w, b.w);
    EXPECT_FLOAT_EQ(chip_box(*font, std::string(400, 'W'), m).w, 1280.0f) << "never wider than the frame";

    Pixels p(1280, 720);
    draw_key_chip(p.canvas(), *font, "Ctrl + S", m, 1.0f);
    // Inside the chip near its left edge: RGB (20, 20, 24) at alpha 0.86 over black.
    const uint8_t* in = p.at(uint32_t(b.x + 4), uint32_t(b.y + b.h / 2));
    EXPECT_NEAR(in[2], 20 * 219 / 255.0, 1.5);
    EXPECT_NEAR(in[0], 24 * 219 / 255.0, 1.5);
    // White text somewhere in the middle row band; nothing above the chip.
    int white = 0;
    // The chip's own background has a green value of about 17, so a value over 200 can only be
    // text.
    for (uint32_t y = uint32_t(b.y); y < uint32_t(b.y + b.h); ++y)
        for (uint32_t x = uint32_t(b.x); x < uint32_t(b.x + b.w); ++x) white += p.at(x, y)[1] > 200;
    EXPECT_GT(white, 50);
    EXPECT_EQ(p.at(640, uint32_t(b.y) - 2)[1], 0);
    // Nothing at opacity 0.
    Pixels none(1280, 720);
    draw_key_chip(none.canvas(), *font, "Ctrl + S", m, 0.0f);
    EXPECT_EQ(none.px, Pixels(1280, 720).px);
}

// Characters the bold face lacks (CJK, kana, Hangul, emoji) come from the font set's fallback
// faces in the chip's white. Each label is drawn against the same label with a character no
// installed face holds in that place, which is the bold face's missing-glyph box: the glyph's
// pixels are its own, the text stays white and centred, so the chip grew by the glyph's advance.
TEST(OverlayDraw, ChipDrawsWhatTheBoldFaceLacksFromTheFallbacks) {
    const ChipFont* font = load_chip_font();
    ASSERT_NE(font, nullptr) << "no UI font";
    const auto m = OverlayMetrics::make(1280, 720, options());  // s = 0.8
    const std::string missing = "\U0010FFFD";                   // private use: in no face
    struct Case {
        const char* prefix;
        const char* glyph;
    };
    const Case cases[] = {{"", "\u4f1a"},         {"Ctrl + ", "\u4f1a\u8b70"}, {"", "\U0001F389"},
                          {"Alt + ", "\U0001F600"}, {"Ctrl + ", "\u30a2"},      {"Ctrl + ", "\ud55c"}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.prefix) + c.glyph;
        // Counts characters by UTF-8 lead bytes: continuation bytes have 10 as their top bits and
        // are skipped. The three bytes E4 BC 9A therefore add one box, and a two-character label
        // adds two.
        std::string boxed = c.prefix;
        for (unsigned char ch : std::string_view(c.glyph))
            if ((ch & 0xC0) != 0x80) boxed += missing;  // one for each character's first byte
        Pixels drawn(1280, 720), box(1280, 720);
        draw_key_chip(drawn.canvas(), *font, label, m, 1.0f);
        draw_key_chip(box.canvas(), *font, boxed, m, 1.0f);
        const ChipBox b = chip_box(*font, label, m);
        // The starting bounds make the first bright pixel replace both. If none is found they stay
        // far apart and the centre check fails as well.
        int differ = 0, ink = 0, ink_left = INT32_MAX, ink_right = -1;
        bool grey = true;
        for (uint32_t y = uint32_t(b.y) + 1; y + 1 < uint32_t(b.y + b.h); ++y)
            for (uint32_t x = uint32_t(b.x) + 1; x + 1 < uint32_t(b.x + b.w); ++x) {
                const uint8_t* d = drawn.at(x, y);
                differ += d[1] != box.at(x, y)[1];
                ink += d[1] > 64;
                // White blended over the (20, 20, 24) background keeps red equal to green and blue
                // no lower than green, at any coverage. A glyph painted in its own colours would
                // break this.
                grey = grey && d[1] == d[2] && d[0] >= d[1];
                if (d[1] > 128) ink_left = std::min<int>(ink_left, int(x)), ink_right = std::max<int>(ink_right, int(x));
            }
        EXPECT_GT(differ, 40) << label << ": drawn as the missing-glyph box";
        EXPECT_GT(ink, 8) << label << ": no white ink";
        EXPECT_TRUE(grey) << label << ": a glyph in another colour than the text's white";
        // The + 1 takes the right edge of the last inked pixel: ink from column 600 to 679 covers
        // 600 to 680, centred on 640.
        EXPECT_NEAR((ink_left + ink_right + 1) / 2.0, b.x + b.w / 2, 2.5) << label << ": the text is off the chip's centre";
    }
}

TEST(OverlayDraw, WebcamBubbleShowsTheCentreSquare) {
    // The scale here is 0.8, yet the bubble stays 100 px wide: only the margin is scaled, to 19.
    auto m = OverlayMetrics::make(400, 300, options(100, true));
    auto slot = std::make_shared<webcam::FrameSlotData>();
    Pixels p(400, 300);
    EXPECT_FALSE(draw_webcam_bubble(p.canvas(), slot, m)) << "empty slot";
    // A 6 x 2 frame: blue sides, a red 2 x 2 centre square.
    webcam::WebcamFrame f{std::vector<uint8_t>(6 * 2 * 4), 6, 2};
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            uint8_t* px = &f.pixels[(y * 6 + x) * 4];
            const bool centre = x >= 2 && x < 4;
            px[0] = centre ? 0 : 255, px[1] = 0, px[2] = centre ? 255 : 0, px[3] = 255;
        }
    slot->frame = f;
    ASSERT_TRUE(draw_webcam_bubble(p.canvas(), slot, m));
    const auto [x, y] = m.bubble_origin();  // bottom right: (400 - 100 - 19, 300 - 100 - 19)
    EXPECT_EQ(x, 281);
    EXPECT_EQ(y, 181);
    const uint8_t* centre = p.at(uint32_t(x + 50), uint32_t(y + 50));
    EXPECT_EQ(centre[2], 255);
    EXPECT_EQ(centre[0], 0);
    // This point is about 68 px from the bubble's centre, beyond the 50 px radius, so the canvas
    // stays black there.
    EXPECT_EQ(p.at(uint32_t(x + 2), uint32_t(y + 2))[2], 0) << "outside the circle";
    // The frame holds no green at all, so green at the top edge must come from the border.
    EXPECT_GT(p.at(uint32_t(x + 50), uint32_t(y + 1))[1], 100) << "the white border";
}

}  // namespace
}  // namespace qm::overlay
