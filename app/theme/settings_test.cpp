// Setting rows settling over two frames, cards, headings, label/value cards, note lines, choice
// lists, segment buttons and the highlighted text of search matches.
#include "app/theme/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/gui/rect.hpp"
#include "app/theme/test_harness.hpp"
#include "app/theme/widgets.hpp"

namespace qm::theme {
namespace {

using test::Harness;

// Looks for the label that setting_row passes with its repaint request; the two strings have to
// stay the same. The causes seen after a frame are those requested in the frame before it, so the
// tests draw one more frame before they ask.
bool repainted_for_row(const gui::Context& ctx) {
    for (const auto& c : ctx.repaint_causes())
        if (std::string_view(c.label) == "setting row") return true;
    return false;
}

// Walks each width through three frames: the first measures the control, the second lays the row
// out with that measurement, and the third shows that no further repaint was requested.
TEST(ThemeSettingRow, SettlesOverTwoFrames) {
    struct Case {
        float width, control;
        bool stacked_second;
    };
    // 500 - 120 - 16 = 364; 300 - 120 - 16 = 164; 336 - 136 = 200 exactly; 335.9 is under.
    for (const auto& c : {Case{500, 120, false}, Case{300, 120, true}, Case{336, 120, false}, Case{335.9f, 120, true}}) {
        Harness hh(true, 1.0f, {800, 400});
        RectF content, first;
        gui::Id key = 0;
        auto fn = [&](gui::Ui& ui) {
            gui::Ui region = ui.child({0, 0, c.width, 400}, gui::Layout::top_down());
            // Built from the same region and the same parts as in setting_row, so it reads the
            // very entry in which the row stores its content width.
            key = region.make_id("setting_row", "Play sounds");
            const Palette& pal = palette(true);
            setting_row(region, "Play sounds", "", std::nullopt, nullptr, pal, {pal.on_accent, kDefaultAccent},
                        [&](gui::Ui& row, gui::Id) { content = row.allocate_space({c.control, 32}); });
        };
        hh.frame(fn);
        // Copied now, because the next frame overwrites `content`.
        first = content;
        EXPECT_EQ(first.y, 0) << c.width;  // the first frame is always side by side here
        // The width is already stored at the end of the first frame, although the layout of that
        // frame still used 0.
        EXPECT_EQ(hh.ctx.memory().get_or(key, -1.0f), c.control);
        hh.frame(fn);
        EXPECT_TRUE(repainted_for_row(hh.ctx)) << c.width;
        // Stacked content sits below the label and an extra gap of 6, so its top is past 6. Beside
        // the label, a control of 32 fills the line from 0.
        EXPECT_EQ(content.y > 6, c.stacked_second) << c.width;
        EXPECT_FLOAT_EQ(gui::right(content), c.width) << c.width;  // hugging the right edge
        hh.frame(fn);
        EXPECT_FALSE(repainted_for_row(hh.ctx)) << c.width;
    }
}

// The threshold of half a pixel is measured from the stored width, and a change below it must
// neither be stored nor cause a repaint.
TEST(ThemeSettingRow, SmallWidthChangesAndEmptyContent) {
    Harness h(true, 1.0f, {800, 400});
    float control = 120;
    bool add = true;
    gui::Id key = 0;
    auto fn = [&](gui::Ui& ui) {
        gui::Ui region = ui.child({0, 0, 500, 400}, gui::Layout::top_down());
        key = region.make_id("setting_row", "Row");
        const Palette& pal = palette(true);
        setting_row(region, "Row", "", std::nullopt, nullptr, pal, {pal.on_accent, kDefaultAccent},
                    [&](gui::Ui& row, gui::Id) {
                        if (add) row.allocate_space({control, 32});
                    });
    };
    h.frame(fn);
    h.frame(fn);
    // 0.4 away from the stored 120, so the old value stays.
    control = 120.4f;
    h.frame(fn);
    h.frame(fn);
    EXPECT_FALSE(repainted_for_row(h.ctx));
    EXPECT_EQ(h.ctx.memory().get_or(key, -1.0f), 120.0f);
    // Only 0.2 more than the last measured width but 0.6 more than the stored 120, so this one is
    // stored. Comparing with the previous frame instead would fail here.
    control = 120.6f;
    h.frame(fn);
    h.frame(fn);
    EXPECT_TRUE(repainted_for_row(h.ctx));
    EXPECT_EQ(h.ctx.memory().get_or(key, -1.0f), 120.6f);
    // A content that adds nothing measures 0.
    add = false;
    h.frame(fn);
    EXPECT_EQ(h.ctx.memory().get_or(key, -1.0f), 0.0f);
}

TEST(ThemeSettingRow, LoneLabelIsCentredOnTheControlLineOnlySideBySide) {
    Harness h(true, 1.0f, {800, 400});
    const Palette& pal = palette(true);
    std::optional<std::string> note;
    bool stacked = false;
    // Draws the block with the current `note` and `stacked` and returns the top of the label,
    // found as the area painted in the primary text colour. The three frames let the fonts settle
    // first.
    auto label_top = [&] {
        test::Painted p;
        for (int i = 0; i < 3; ++i)
            p = h.frame([&](gui::Ui& ui) {
                gui::Ui col = ui.child({0, 0, 300, 400}, gui::Layout::top_down());
                row_label_block(col, 300, "Play sounds", "", note, stacked, 1.0f, nullptr, pal, {});
            });
        return p.bounds_of(pal.text).y;
    };
    // Neither note nor description and not stacked: the one combination in which the label is
    // moved down.
    const float centred = label_top();
    stacked = true;
    const float plain = label_top();
    EXPECT_GT(centred, plain + 4);  // (32 - 14) / 2 = 9 minus the glyphs' own top gap
    stacked = false;
    // A note is a second line, so the label goes back to the top although the block is not
    // stacked.
    note = "Used by another program";
    EXPECT_FLOAT_EQ(label_top(), plain);
    // The note is drawn under the label in the error colour.
    test::Painted p = h.frame([&](gui::Ui& ui) {
        gui::Ui col = ui.child({0, 0, 300, 400}, gui::Layout::top_down());
        row_label_block(col, 300, "Play sounds", "", note, false, 1.0f, nullptr, pal, {});
    });
    EXPECT_GT(p.bounds_of(pal.error).y, gui::bottom(p.bounds_of(pal.text)));
}

// One card is taken through three states: with a note, hidden by the search, and matched by it.
// The marker allocated after the card shows how much height the card took.
TEST(ThemeCard, NoteOutlineHiddenRowsAndHighlights) {
    Harness h(true, 1.0f, {600, 400});
    const Palette& pal = palette(true);
    std::optional<std::string> note = "Ctrl+Shift+S is taken";
    RectF after;
    auto fn = [&](gui::Ui& ui) {
        card(ui, "Region capture", "Select an area", note, [&](gui::Ui& row, gui::Id) { row.allocate_space({60, 32}); });
        after = ui.allocate_space({10, 10});
    };
    h.settle(fn);
    test::Painted p = h.frame(fn);
    // The error colour scaled by 0.6, with alpha scaled too: 255, 90, 82, 255 becomes 153, 54, 49,
    // 153. This is the outline of a card with a note.
    EXPECT_TRUE(p.has(Color{153, 54, 49, 153}));
    EXPECT_TRUE(p.has(pal.surface));
    EXPECT_GT(after.y, 40);
    // A hidden row leaves no trace; a match highlights its ranges in the accent.
    settings_search::set_row_matcher([](std::string_view label, std::string_view) -> settings_search::RowMatch {
        if (label == "Region capture") return settings_search::Hidden{};
        return settings_search::Match{{{0, 4}}, {}, 1};
    });
    p = h.frame(fn);
    // The marker is back at the very top, so the hidden card left no item spacing behind either.
    EXPECT_EQ(after.y, 0);
    EXPECT_FALSE(p.has(pal.surface));
    // Matches any row on the first six characters of its label, here "Region", and leaves the
    // description without ranges.
    settings_search::set_row_matcher([](std::string_view, std::string_view) -> settings_search::RowMatch {
        return settings_search::Match{{{0, 6}}, {}, 1};
    });
    note.reset();
    p = h.frame(fn);
    // The accent is the background of the highlight and `on_accent` the colour of the text on it.
    EXPECT_TRUE(p.has(kDefaultAccent));
    EXPECT_TRUE(p.has(pal.on_accent));
    // The matcher is shared by the whole process; left in place, it would apply to the cards of
    // later tests.
    settings_search::set_row_matcher({});
}

// A card in a disabled region draws its label and description as disabled text.
TEST(ThemeCard, ADisabledRowIsDrawnAsDisabledText) {
    Harness h(true, 1.0f, {600, 400});
    const Palette& pal = palette(true);
    bool enabled = true;
    auto fn = [&](gui::Ui& ui) {
        // Disabled before the card is drawn, since the row asks its region for the state when it
        // picks the text colours.
        if (!enabled) ui.disable();
        card(ui, "Take Over Print Screen", "Print Screen opens Quillmark.", std::nullopt,
             [&](gui::Ui& row, gui::Id) { row.allocate_space({60, 24}); });
    };
    h.settle(fn);
    test::Painted p = h.frame(fn);
    EXPECT_TRUE(p.has(pal.text));
    EXPECT_TRUE(p.has(pal.text_tertiary));
    enabled = false;
    h.settle(fn);
    p = h.frame(fn);
    // The primary colour is gone altogether: the label has taken the tertiary colour that the
    // description had, and the description a fainter version of it.
    EXPECT_FALSE(p.has(pal.text));
    EXPECT_TRUE(p.has(pal.text_tertiary));
    EXPECT_TRUE(p.has(pal.text_tertiary.scaled(0.55f)));
}

TEST(ThemeCard, HeadingsLabelValueCardsAndNotes) {
    Harness h(true, 1.0f, {600, 400});
    const Palette& pal = palette(true);
    RectF before, after;
    auto heading = [&](gui::Ui& ui) {
        // Markers without height: their positions give the space the heading takes without adding
        // any of their own.
        before = ui.allocate_space({10, 0});
        section_heading(ui, true, "Capture", "");
        after = ui.allocate_space({10, 0});
    };
    h.settle(heading);
    test::Painted p = h.frame(heading);
    EXPECT_FALSE(p.has(pal.text_tertiary));  // no subtitle line
    const float spacing = h.ctx.style().spacing.item_spacing.y;
    EXPECT_GE(p.bounds_of(pal.text).y, before.y + spacing + 14);
    // Item spacing, the gap of 14, a title line taken as 14 high, item spacing again and the
    // closing 2. The tolerance absorbs the difference between font size and real line height.
    EXPECT_NEAR(after.y, before.y + spacing + 14 + 14 + spacing + 2, 3.0f);

    EXPECT_EQ(label_column_width(std::nullopt), 150);
    EXPECT_EQ(label_column_width(100), 150);
    EXPECT_EQ(label_column_width(200), 216);
    // A card whose content is 370 wide keeps two columns with a 150 column; 369 stacks.
    const LabelValueItem items[] = {{"Log", "quillmark.log"}, {"Data", "~/.local/share/Quillmark"}};
    // The frame's padding of 18 on both sides takes 36, so 406 leaves 370 inside. Less the column
    // of 150 that is exactly 220 for the values, which is just enough; 405 leaves 219 and stacks.
    for (const auto& [width, stacked] : {std::pair{406.0f, false}, std::pair{405.0f, true}}) {
        auto fn = [&](gui::Ui& ui) {
            gui::Ui region = ui.child({0, 0, width, 400}, gui::Layout::top_down());
            label_value_card(region, true, items);
        };
        h.settle(fn);
        p = h.frame(fn);
        // Values are the only text drawn in the secondary colour, so the left edge of its area is
        // where the values start.
        const RectF values = p.bounds_of(pal.text_secondary);
        // Stacked values start at the padding plus their indent of 12; otherwise they follow the
        // padding, the label column and one item spacing.
        if (stacked)
            EXPECT_NEAR(values.x, 18 + 12, 1.5f) << width;
        else
            EXPECT_NEAR(values.x, 18 + 150 + h.ctx.style().spacing.item_spacing.x, 1.5f) << width;
    }
    // Note lines start 19 in, each in its own colour.
    const Color red = Color::opaque(200, 0, 0), blue = Color::opaque(0, 0, 200);
    auto notes = [&](gui::Ui& ui) {
        // A left-to-right parent makes the leading space of note_lines an indent, which is what
        // the check on x below relies on.
        gui::Ui row = ui.child({0, 0, 500, 100}, gui::Layout::left_to_right(gui::Align::Min));
        note_lines(row, {{"One", red}, {"Two", blue}});
    };
    h.settle(notes);
    p = h.frame(notes);
    EXPECT_NEAR(p.bounds_of(red).x, 19, 1.5f);
    EXPECT_GT(p.bounds_of(blue).y, gui::bottom(p.bounds_of(red)));
}

// Covers the three forms of choice_list: a span of values with texts, a vector with a function
// that makes the texts, and devices compared by id.
TEST(ThemeChoice, PicksChangeOnlyOtherValues) {
    Harness h;
    std::vector<gui::Response> entries;
    uint32_t fps = 30;
    const std::pair<uint32_t, std::string_view> options[] = {{30, "30 fps"}, {60, "60 fps"}};
    auto fn = [&](gui::Ui& ui) {
        choice_list<uint32_t>(ui, options, fps);
    };
    h.settle(fn);
    ASSERT_NE(h.node("30 fps"), nullptr);
    EXPECT_EQ(h.node("30 fps")->state.selected, true);
    EXPECT_EQ(h.node("60 fps")->state.selected, false);
    EXPECT_EQ(h.node("30 fps")->rect.h, 34);
    // A pick is announced as a value change only when it changes the value.
    const auto changed = [&](std::string_view label) {
        // Counts only the events of the latest pass, so a change announced earlier cannot leak
        // into a later check.
        int n = 0;
        for (const auto& e : h.last().events) n += e.kind == gui::WidgetEvent::Kind::ValueChanged && e.label == label;
        return n;
    };
    // Picks the entry that is already selected: the value stays and no change may be announced.
    h.window().push(gui::InputEvent::a11y_action(h.node("30 fps")->id, gui::A11yAction::Click));
    h.frame(fn);
    EXPECT_EQ(fps, 30u);
    EXPECT_EQ(changed("30 fps"), 0);
    h.window().push(gui::InputEvent::a11y_action(h.node("60 fps")->id, gui::A11yAction::Click));
    h.frame(fn);
    EXPECT_EQ(fps, 60u);
    EXPECT_EQ(changed("60 fps"), 1);
    // Floats: a current value among none of the options selects nothing; NaN equals nothing.
    float limit = std::nanf("");
    auto floats = [&](gui::Ui& ui) {
        // The texts are ten times the value cut to an integer, so 1.0 and 2.5 are found below as
        // "10" and "25".
        choice_list(ui, std::vector<float>{1.0f, 2.5f}, limit, [](float v) { return std::to_string(int(v * 10)); });
    };
    h.settle(floats);
    EXPECT_EQ(h.node("10")->state.selected, false);
    EXPECT_EQ(h.node("25")->state.selected, false);
    h.window().push(gui::InputEvent::a11y_action(h.node("25")->id, gui::A11yAction::Click));
    h.frame(floats);
    EXPECT_EQ(limit, 2.5f);
    // Devices are matched by id, whatever their names say now.
    std::string device = "alsa:1";
    const Device devices[] = {{"alsa:0", "Built-in"}, {"alsa:1", "USB microphone (renamed)"}};
    auto devs = [&](gui::Ui& ui) { choice_list(ui, devices, device); };
    h.settle(devs);
    EXPECT_EQ(h.node("USB microphone (renamed)")->state.selected, true);
}

// Takes one segment through hovered, selected and disabled in both palettes, and checks the fill
// or text colour of each state.
TEST(ThemeSegment, FillsAndTextPerState) {
    for (bool dark : {true, false}) {
        Harness h(dark);
        const Palette& pal = palette(dark);
        bool selected = false, enabled = true;
        int clicks = 0;
        gui::Response r;
        auto fn = [&](gui::Ui& ui) {
            const gui::TextLayout t = ui.layout_text("Region", gui::kProportional, 13);
            r = segment_button(ui, {t.size.x + 16, 22}, "Region", t, selected, enabled, kDefaultAccent, dark, pal);
            if (r.clicked) ++clicks;
        };
        h.settle(fn);
        EXPECT_EQ(h.node("Region")->role, gui::Role::RadioButton);
        // The rectangle comes from the frames just settled. The two longer frames after the move
        // let the hover fade run to its end before the colours are compared.
        h.move(gui::centre(r.rect));
        h.frame(fn, 0.2);
        test::Painted p = h.frame(fn, 0.2);
        // Colours are premultiplied: four equal channels of 15 are a faint white, used on dark,
        // and 0, 0, 0, 11 is a faint black, used on light.
        EXPECT_TRUE(p.has(dark ? Color{15, 15, 15, 15} : Color{0, 0, 0, 11})) << dark;
        EXPECT_TRUE(p.has(pal.text)) << dark;  // fully hovered: the primary text colour
        selected = true;
        p = h.frame(fn);
        EXPECT_TRUE(p.has(with_opacity(kDefaultAccent, 70)));
        // The label uses the accent adjusted for contrast, while the fill behind it is the plain
        // accent at alpha 70.
        EXPECT_TRUE(p.has(readable_accent(kDefaultAccent, dark)));
        selected = false;
        enabled = false;
        // Press and release are sent in separate frames, as in a real click; a disabled segment
        // must not report one.
        h.press(gui::centre(r.rect));
        h.frame(fn);
        h.release(gui::centre(r.rect));
        p = h.frame(fn);
        EXPECT_EQ(clicks, 0);
        EXPECT_TRUE(p.has(pal.text_tertiary.scaled(0.7f)));
    }
}

// Checks which ranges survive and that the resulting sections still cover the text from start to
// end.
TEST(ThemeHighlight, JobRangesFollowTheRules) {
    const Color text{1, 1, 1, 255}, hl_text{2, 2, 2, 255}, hl_bg{3, 3, 3, 255};
    using Ranges = settings_search::Ranges;
    struct Case {
        Ranges ranges;
        std::vector<std::pair<std::size_t, std::size_t>> highlighted;
    };
    // "Play sounds" has 11 characters, so {5, 20} runs past the end and is dropped whole, not cut
    // short; being dropped, it does not block {6, 8}, which lies inside it. In the last case {3,
    // 7} starts before the accepted {0, 5} ends, while {7, 9} is clear of it.
    const Case cases[] = {
        {{}, {}},
        {{{0, 4}}, {{0, 4}}},
        {{{2, 2}, {5, 20}, {6, 8}}, {{6, 8}}},          // empty and out-of-text ranges are skipped
        {{{0, 5}, {3, 7}, {7, 9}}, {{0, 5}, {7, 9}}},  // an overlapping range is skipped
    };
    for (const auto& c : cases) {
        const gui::LayoutJob job = settings_search::highlight_job("Play sounds", c.ranges, text, hl_text, hl_bg);
        std::vector<std::pair<std::size_t, std::size_t>> got;
        std::size_t covered = 0;
        for (const auto& s : job.sections) {
            // Each section has to begin where the one before it ended, which rules out gaps and
            // overlaps.
            EXPECT_EQ(s.start, covered);
            covered = s.end;
            // A highlighted section is recognised by its background; the others must keep the
            // normal text colour.
            if (s.background == hl_bg) got.emplace_back(s.start, s.end);
            else EXPECT_EQ(s.color, text);
        }
        // Together with the check on each start, this proves that no text is lost after the last
        // range.
        EXPECT_EQ(covered, job.text.size());
        EXPECT_EQ(got, c.highlighted);
    }
}

}  // namespace
}  // namespace qm::theme
