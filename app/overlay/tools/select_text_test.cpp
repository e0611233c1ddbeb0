#include <gtest/gtest.h>

#include "app/overlay/tools/tools_test_util.hpp"

namespace qm::overlay {
namespace {

using test::FakeOcr;

TextWord w(std::string t, float x, float y, uint64_t line) { return TextWord{std::move(t), RectF{x, y, 20, 10}, line}; }

TEST(SelectText, WordsOfRecognisedLines) {
    ocr::OcrOutput out;
    out.lines.push_back(ocr::RecognizedLine{"  lone  ", PxRect{5, 6, 40, 0}, {}});
    out.lines.push_back(ocr::RecognizedLine{"   ", PxRect{0, 20, 10, 10}, {}});
    out.lines.push_back(ocr::RecognizedLine{"a b", PxRect{0, 40, 30, 10},
                                            {ocr::RecognizedWord{" a", PxRect{0, 40, 0, 10}}, ocr::RecognizedWord{"  ", PxRect{10, 40, 5, 10}},
                                             ocr::RecognizedWord{"b", PxRect{20, 40, 10, 10}}}});
    const std::vector<TextWord> expected = {
        TextWord{"lone", RectF{5, 6, 40, 1}, 0},  // a line without word boxes: one word, its box raised to 1
        TextWord{"a", RectF{0, 40, 1, 10}, 2},    // the line of blanks still counts
        TextWord{"b", RectF{20, 40, 10, 10}, 2},
    };
    EXPECT_EQ(select_text::words_of(out), expected);
}

TEST(SelectText, CopiedTextAndHitTests) {
    const std::vector<TextWord> words = {w("A", 0, 0, 0), w("B", 30, 0, 0), w("C", 0, 30, 1)};
    EXPECT_EQ(select_text::selected_text(words, 0, 2), "A B\nC");
    EXPECT_EQ(select_text::selected_text(words, 2, 0), "A B\nC");
    EXPECT_EQ(select_text::selected_text(words, 1, 9), "B\nC");  // stops at the end of the list

    struct Case {
        PtF p;
        std::optional<std::size_t> hit;
    };
    const Case cases[] = {
        {{35, 5}, 1},   // inside B
        {{-50, 4}, 0},  // left of the line's first word
        {{45, 14}, 1},  // between the lines, nearer line 0; right of its last word
        {{90, 26}, 2},  // between the lines, nearer line 1
    };
    for (const Case& c : cases) EXPECT_EQ(select_text::hit_test(words, c.p), c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(select_text::hit_test({}, PtF{0, 0}), std::nullopt);
}

// The region is at the desktop's corner with no zoom, so overlay points are image pixels.
TEST(SelectText, PressDragShiftSelectAllAndCopy) {
    auto ocr = std::make_shared<FakeOcr>();
    ocr->lines({{{"A", 10}, {"B", 40}}, {{"C", 10}}});  // A (10..18, 10..20), B (40..48), C on y 30..40
    auto s = test::with_region(ocr);
    (*s)->select_tool(Tool::SelectText);
    s->frame(FrameInput{});
    ASSERT_EQ(s->ports.spawned, std::vector<std::string>{"select-text-ocr"});
    ToolStates& st = tools::states(**s);
    ASSERT_TRUE(st.select_text);
    ASSERT_EQ(st.select_text->words.kind, WordsState::Kind::Ready);
    ASSERT_EQ(st.select_text->words.words.size(), 3u);
    EXPECT_EQ(ocr->seen.at(0).width(), 300u);  // the region's picture was read

    s->click(42, 22);  // 2 pixels below B: still B
    EXPECT_EQ(st.select_text->selection, (std::pair<uint64_t, uint64_t>{1, 1}));
    s->click(14, 31, Mods{false, false, true});  // Shift: extend to C
    EXPECT_EQ(st.select_text->selection, (std::pair<uint64_t, uint64_t>{1, 2}));
    s->key(Key::C, Mods{true});
    EXPECT_EQ(s->ports.copied.back(), "B\nC");
    EXPECT_TRUE(st.select_text->copied_at);

    s->click(42, 23);  // 3 pixels below B: nothing, and the selection goes
    EXPECT_FALSE(st.select_text->selection);

    s->drag(12, 15, 14, 35);  // a drag from A to C
    EXPECT_EQ(st.select_text->selection, (std::pair<uint64_t, uint64_t>{0, 2}));
    s->key(Key::Escape);
    EXPECT_FALSE(st.select_text->selection);
    EXPECT_EQ((*s)->tool, Tool::SelectText);  // Esc only cleared the selection
    s->key(Key::A, Mods{true});
    EXPECT_EQ(st.select_text->selection, (std::pair<uint64_t, uint64_t>{0, 2}));
    s->key(Key::C, Mods{true});
    EXPECT_EQ(s->ports.copied.back(), "A B\nC");

    s->ports.clipboard_fails = true;
    st.select_text->copied_at.reset();
    s->key(Key::C, Mods{true});
    EXPECT_EQ(test::notice_of(**s), "Clipboard Busy · Try Again");
    EXPECT_TRUE(st.select_text->selection);  // kept for another try
    EXPECT_FALSE(st.select_text->copied_at);
}

TEST(SelectText, ReadingOutcomes) {
    struct Case {
        const char* name;
        bool backend, fails, refuse_thread, no_words;
        WordsState::Kind kind;
        const char* notice;
    };
    const Case cases[] = {
        {"no engine", false, false, false, false, WordsState::Kind::NoBackend, "Select Text (Needs OCR Language)"},
        {"engine fails", true, true, false, false, WordsState::Kind::Failed, "Could Not Read Text"},
        {"thread refused", true, false, true, false, WordsState::Kind::Failed, "Could Not Read Text"},
        {"no words", true, false, false, true, WordsState::Kind::Ready, "No Text Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ocr = std::make_shared<FakeOcr>();
        ocr->fails = c.fails;
        if (!c.no_words) ocr->lines({{{"A", 10}}});
        auto s = test::with_region(c.backend ? ocr : nullptr);
        if (c.refuse_thread) s->ports.threads = FakePorts::Threads::Refuse;
        (*s)->select_tool(Tool::SelectText);
        s->frame(FrameInput{});
        EXPECT_EQ(tools::states(**s).select_text->words.kind, c.kind);
        EXPECT_EQ(test::notice_of(**s), c.notice);
        // Not retried, and not shown again, for the same picture.
        (*s)->notice.reset();
        s->frame(FrameInput{});
        EXPECT_FALSE((*s)->notice);
        EXPECT_LE(s->ports.spawned.size(), 1u);
        // Ctrl+A while nothing is ready selects nothing (and no shapes either).
        s->key(Key::A, Mods{true});
        EXPECT_EQ(tools::states(**s).select_text->selection.has_value(), c.kind == WordsState::Kind::Ready && !c.no_words);
    }
}

TEST(SelectText, AnotherRegionReadsAgain) {
    auto ocr = std::make_shared<FakeOcr>();
    ocr->lines({{{"A", 10}}});
    auto s = test::with_region(ocr);
    (*s)->select_tool(Tool::SelectText);
    s->frame(FrameInput{});
    (*s)->set_region(PxRect{0, 0, 200, 50});
    s->frame(FrameInput{});
    EXPECT_EQ(s->ports.spawned.size(), 2u);
    EXPECT_EQ(ocr->seen.at(1).width(), 200u);
}

}  // namespace
}  // namespace qm::overlay
