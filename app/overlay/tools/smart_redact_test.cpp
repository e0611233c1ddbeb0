#include <gtest/gtest.h>

#include "app/overlay/tools/tools_test_util.hpp"

namespace qm::overlay {
namespace {

using sensitive::SensitiveHit;
using sensitive::SensitiveKind;
using test::FakeOcr;
using K = SmartRedactState::Kind;

SensitiveHit hit(PxRect r) { return SensitiveHit{"a•••@b.c", r, SensitiveKind::Email}; }

TEST(SmartRedact, PaddingAndClipping) {
    struct Case {
        PxRect in;
        std::optional<PxRect> out;
    };
    const Case cases[] = {
        {{50, 50, 40, 10}, PxRect{48, 48, 44, 14}},  // round(1.5) = 2
        {{50, 50, 40, 17}, PxRect{47, 47, 46, 23}},  // round(2.55) = 3
        {{50, 50, 40, 40}, PxRect{44, 44, 52, 52}},  // round(6.0) = 6
        {{0, 0, 10, 10}, PxRect{0, 0, 12, 12}},      // clipped at the corner
        {{195, 95, 10, 10}, PxRect{193, 93, 7, 7}},  // clipped at the far edges
        {{300, 300, 5, 5}, std::nullopt},            // wholly outside: dropped
    };
    for (const Case& c : cases) {
        const auto out = smart_redact::pad_findings({hit(c.in)}, 200, 100);
        if (!c.out) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].rect, *c.out) << c.in.h;
        EXPECT_EQ(out[0].label, "a•••@b.c");
    }
}

TEST(SmartRedact, StyleWords) {
    const std::pair<const char*, RedactStyle> cases[] = {
        {" Pixelate\t", RedactStyle::Pixelate}, {"BLUR", RedactStyle::Blur}, {"box", RedactStyle::Box},
        {"", RedactStyle::Box},                  {"fog", RedactStyle::Box},   {"pix elate", RedactStyle::Box},
    };
    for (const auto& [text, style] : cases) EXPECT_EQ(smart_redact::parse_style(text), style) << text;
}

// A session showing `hits` (all chosen) in `style`.
std::unique_ptr<test::Session> found(std::vector<SensitiveHit> hits, RedactStyle style) {
    auto s = test::with_region(nullptr);
    SmartRedactState& st = tools::states(**s).smart_redact;
    st.kind = K::Found;
    st.chosen.assign(hits.size(), true);
    st.hits = std::move(hits);
    st.style = style;
    st.image = (*s)->composed_base();
    return s;
}

// Opening the beautify panel (F) closes the smart-redaction panel and the scan panel.
TEST(SmartRedact, BeautifyClosesTheRedactionAndScanPanels) {
    for (const bool scanning : {false, true}) {
        auto ocr = std::make_shared<FakeOcr>();
        ocr->lines({{{"hello", 10}}});
        auto s = scanning ? test::with_region(ocr) : found({hit({10, 10, 40, 10})}, RedactStyle::Box);
        if (scanning) {
            s->key(Key::Q);
            s->frame(FrameInput{});
            ASSERT_TRUE(tools::states(**s).scan);
        }
        s->key(Key::F);
        EXPECT_TRUE((*s)->beautify_panel_open) << scanning;
        EXPECT_EQ(tools::states(**s).smart_redact.kind, K::Idle) << scanning;
        EXPECT_FALSE(tools::states(**s).scan) << scanning;
    }
}

TEST(SmartRedact, ApplyingTwoOfThreeIsOneUndoStep) {
    auto s = found({hit({10, 10, 40, 10}), hit({10, 30, 40, 10}), hit({10, 50, 40, 10})}, RedactStyle::Box);
    tools::states(**s).smart_redact.chosen[1] = false;
    (*s)->select_tool(Tool::Arrow);
    const std::size_t undo_before = (*s)->undo.undo.size();
    s->key(Key::Enter);
    const Doc& doc = (*s)->doc;
    ASSERT_EQ(doc.shapes.size(), 2u);
    EXPECT_EQ(doc.shapes[1].id, doc.shapes[0].id + 1);
    EXPECT_EQ(doc.shapes[0].kind, ShapeKind(ShapeKind::Redact{RectF{10, 10, 40, 10}}));
    EXPECT_EQ(doc.shapes[1].kind, ShapeKind(ShapeKind::Redact{RectF{10, 50, 40, 10}}));
    EXPECT_EQ(doc.shapes[0].style.color, (Color{0, 0, 0, 255}));
    EXPECT_EQ((*s)->undo.undo.size(), undo_before + 1);
    EXPECT_EQ((*s)->tool, Tool::Select);
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::Idle);
    EXPECT_FALSE(s->ports.copied.size());  // Enter did not finish the capture
    EXPECT_FALSE((*s)->close);
    (*s)->undo_step();
    EXPECT_TRUE((*s)->doc.shapes.empty());
}

TEST(SmartRedact, BlurAndPixelateSizesAndTheStoredStyle) {
    struct Case {
        RedactStyle style;
        int32_t height;
        ShapeKind expected;
    };
    const Case cases[] = {
        {RedactStyle::Blur, 30, ShapeKind::Blur{RectF{0, 0, 10, 30}, 12}},
        {RedactStyle::Blur, 60, ShapeKind::Blur{RectF{0, 0, 10, 60}, 20}},
        {RedactStyle::Pixelate, 3, ShapeKind::Pixelate{RectF{0, 0, 10, 3}, 12}},
        {RedactStyle::Pixelate, 40, ShapeKind::Pixelate{RectF{0, 0, 10, 40}, 20}},
    };
    for (const Case& c : cases) {
        auto s = found({hit({0, 0, 10, c.height})}, c.style);
        (*s)->blur_radius = 12;
        (*s)->pixelate_block = 12;
        smart_redact::apply(**s);
        ASSERT_EQ((*s)->doc.shapes.size(), 1u);
        EXPECT_EQ((*s)->doc.shapes[0].kind, c.expected);
        EXPECT_EQ(s->shell.cfg.editor.smart_redact_style, smart_redact::style_word(c.style));
        EXPECT_TRUE(s->shell.settings_changed);
    }
    // A small block becomes 2.
    auto s = found({hit({0, 0, 10, 3})}, RedactStyle::Pixelate);
    (*s)->pixelate_block = 1;
    smart_redact::apply(**s);
    EXPECT_EQ((*s)->doc.shapes[0].kind, ShapeKind(ShapeKind::Pixelate{RectF{0, 0, 10, 3}, 2}));
}

TEST(SmartRedact, SearchFromCtrlR) {
    auto ocr = std::make_shared<FakeOcr>();
    ocr->lines({{{"mail", 10}, {"ann@example.com", 60}}, {{"nothing", 10}}}, 20);
    auto s = test::with_region(ocr);
    s->shell.cfg.editor.smart_redact_style = " blur ";
    s->key(Key::R, Mods{true});
    EXPECT_EQ(s->ports.spawned, std::vector<std::string>{"smart-redact"});
    s->frame(FrameInput{});
    const SmartRedactState& st = tools::states(**s).smart_redact;
    ASSERT_EQ(st.kind, K::Found);
    ASSERT_EQ(st.hits.size(), 1u);
    EXPECT_EQ(st.hits[0].kind, SensitiveKind::Email);
    EXPECT_EQ(st.hits[0].rect, (PxRect{57, 7, 126, 26}));  // 120 × 20 padded by 3
    EXPECT_EQ(st.chosen, std::vector<bool>{true});
    EXPECT_EQ(st.style, RedactStyle::Blur);
    // Ctrl+R again closes the panel without a new search.
    s->key(Key::R, Mods{true});
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::Idle);
    EXPECT_EQ(s->ports.spawned.size(), 1u);
}

// Ctrl+R held down: the keyboard's repeats neither close the panel nor start another search,
// while the answer is awaited and once it is shown.
TEST(SmartRedact, AHeldCtrlROpensThePanelOnce) {
    auto ocr = std::make_shared<FakeOcr>();
    ocr->lines({{{"nothing", 10}}});
    auto s = test::with_region(ocr);
    s->ports.threads = FakePorts::Threads::Later;
    const auto held = [&](int repeats) {
        FrameInput f;
        f.mods = Mods{true};
        for (int i = 0; i < repeats; ++i) {
            FrameEvent e = FrameEvent::key_press(Key::R, Mods{true});
            e.repeat = true;
            f.events.push_back(e);
        }
        s->frame(std::move(f));
    };
    s->key(Key::R, Mods{true});
    ASSERT_EQ(tools::states(**s).smart_redact.kind, K::Reading);
    for (const int repeats : {1, 2, 1}) held(repeats);
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::Reading);
    s->ports.run_pending();
    s->frame(FrameInput{});
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::NoneFound);
    for (const int repeats : {1, 3}) held(repeats);
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::NoneFound);
    EXPECT_EQ(s->ports.spawned, std::vector<std::string>{"smart-redact"});
}

TEST(SmartRedact, IntakeOutcomes) {
    struct Case {
        const char* name;
        std::optional<SmartRedactResult> answer;  // none: the worker vanished
        K kind;
        const char* notice;
    };
    const Case cases[] = {
        {"nothing found", SmartRedactResult{std::vector<SensitiveHit>{}}, K::NoneFound, ""},
        {"engine failed", SmartRedactResult{std::string("the engine gave up")}, K::Idle, "Could Not Read the Text in This Image"},
        {"worker vanished", std::nullopt, K::Idle, "Could Not Read the Text in This Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = test::with_region(nullptr);
        auto [tx, rx] = channel<SmartRedactResult>();
        SmartRedactState& st = tools::states(**s).smart_redact;
        st.kind = K::Reading;
        st.rx = std::move(rx);
        st.image = (*s)->composed_base();
        // Enter while reading is swallowed.
        s->key(Key::Enter);
        EXPECT_FALSE((*s)->close);
        EXPECT_EQ(st.kind, K::Reading);
        if (c.answer) tx.send(*c.answer);
        tx = Sender<SmartRedactResult>{};
        s->frame(FrameInput{});
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(test::notice_of(**s), c.notice);
    }
    // "Nothing found" lasts 2.5 s.
    auto s = test::with_region(nullptr);
    auto [tx, rx] = channel<SmartRedactResult>();
    SmartRedactState& st = tools::states(**s).smart_redact;
    st = SmartRedactState{K::Reading, std::move(rx), {}, {}, {}, RedactStyle::Box, {}, (*s)->composed_base()};
    tx.send(std::vector<SensitiveHit>{});
    s->frame(FrameInput{});
    s->ports.advance(std::chrono::milliseconds(2499));
    s->frame(FrameInput{});
    EXPECT_EQ(st.kind, K::NoneFound);
    s->ports.advance(std::chrono::milliseconds(1));
    s->frame(FrameInput{});
    EXPECT_EQ(st.kind, K::Idle);
}

TEST(SmartRedact, ResultsForAnotherPictureAreDroppedSilently) {
    auto s = found({hit({0, 0, 10, 10})}, RedactStyle::Box);
    (*s)->set_region(PxRect{0, 0, 100, 100});
    (*s)->composed_base();
    s->frame(FrameInput{});
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::Idle);
    EXPECT_FALSE((*s)->notice);
}

TEST(SmartRedact, WithoutAnEngineOffersTheLanguagePage) {
    auto s = test::with_region(nullptr);
    s->key(Key::R, Mods{true});
    EXPECT_EQ(tools::states(**s).smart_redact.kind, K::NoOcr);
    EXPECT_TRUE(s->ports.spawned.empty());
    UiAction open;
    open.kind = UiAction::Kind::SmartRedact;
    open.a = 7;
    (*s)->apply_ui_actions({open}, 1);
    s->frame(FrameInput{});
    EXPECT_EQ(s->ports.opened, std::vector<std::string>{std::string(tools::kLanguagePage)});
    EXPECT_EQ(test::notice_of(**s), "Language Install Page Opened");

    // A page that does not open shows nothing.
    (*s)->notice.reset();
    s->ports.open_fails = true;
    (*s)->apply_ui_actions({open}, 1);
    s->frame(FrameInput{});
    EXPECT_FALSE((*s)->notice);
}

}  // namespace
}  // namespace qm::overlay
