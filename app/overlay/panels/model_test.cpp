// The panels' view-models against the examples of their behaviour: placement, status text and
// hints, the accessibility status, exact sizes, width choice, picker swatches, loupe flips,
// beautify clean-up, smart redaction's hover report, scan previews and the sheet's column plan.
#include <gtest/gtest.h>

#include <cmath>

#include "app/overlay/panels/context_bar.hpp"
#include "app/overlay/panels/model.hpp"
#include "app/overlay/session/session_test_util.hpp"
#include "app/overlay/tools/tools.hpp"

namespace qm::overlay::panels {
namespace {

using test::Session;
using namespace std::chrono_literals;

// Sizes are whole numbers and the scale is 1, so points equal pixels and each expected value can
// be added up by hand from the region, the gaps and the bar sizes.
TEST(Placement, BarsBelowAboveInsideAndStacked) {
    const PtF tools{760, 46}, actions{280, 46};
    const PxRect mon{0, 0, 1920, 1080};
    // Room below: 14 under the region, left-aligned.
    BarPlacement p = automatic_placement({100, 100, 200, 150}, mon, tools, actions, 1);
    // The region ends at 100 + 150 = 250, and the gap of 14 gives 264. The extra parentheses are
    // needed because the preprocessor would take the comma inside the braces as a separator
    // between macro arguments.
    EXPECT_EQ(p.tools, (PtF{100, 264}));
    EXPECT_EQ(p.actions, (PtF{100 + 760 + 8, 264}));
    EXPECT_TRUE(p.side);
    // A region touching the monitor's bottom: 42 + 14 + the block's height above its top.
    p = automatic_placement({100, 800, 200, 280}, mon, tools, actions, 1);
    // Below, the block would start at 1094, past the monitor's 1080, so it goes above to 698. The
    // 42 matches the distance by which chips_position lifts the size chips over the region.
    EXPECT_EQ(p.tools.y, 800 - 14 - 46 - 42);
    // A full-height region: inside it, 12 above its bottom.
    p = automatic_placement({100, 0, 400, 1080}, mon, tools, actions, 1);
    // Neither side has room here: below starts at 1094 and above would be negative, so the bars
    // cover part of the region at 1022.
    EXPECT_EQ(p.tools.y, 1080 - 46 - 12);
    // Never above the monitor's top + 8.
    p = automatic_placement({100, 0, 400, 40}, PxRect{0, 0, 1920, 90}, tools, actions, 1);
    // With a monitor 90 high, below would end at 40 + 14 + 46 = 100 and inside would start at 40 -
    // 46 - 12 = -18, so the top margin has the last word.
    EXPECT_EQ(p.tools.y, 8);
    // Near the right edge the block moves left; never left of the margin.
    p = automatic_placement({1800, 100, 100, 100}, mon, tools, actions, 1);
    // The block moves as a whole: 760 + 8 + 280 = 1048 wide with a margin of 8 puts it at 864,
    // left of the region's 1800.
    EXPECT_EQ(p.tools.x, 1920 - 8 - (760 + 8 + 280));
    // A narrow monitor stacks: narrower than 16 + 8 + both widths.
    const Block side = bar_block(16 + 8 + 760 + 280, tools, actions, 1), stacked = bar_block(16 + 8 + 760 + 279, tools, actions, 1);
    // The limit is inclusive: 1064 pixels still hold both bars in a row, 1063 do not.
    EXPECT_TRUE(side.side);
    EXPECT_FALSE(stacked.side);
    EXPECT_EQ(stacked.h, 46 + 8 + 46);
    p = automatic_placement({10, 10, 50, 50}, PxRect{0, 0, 1000, 700}, tools, actions, 1);
    EXPECT_FALSE(p.side);
    // Stacked bars share their left edge, and the actions bar stands 8 under the tools bar.
    EXPECT_EQ(p.actions, (PtF{p.tools.x, p.tools.y + 46 + 8}));
    // A region wider than its monitor, partly on the next: aligned with the part on the monitor.
    p = automatic_placement({1500, 100, 1000, 100}, mon, {100, 46}, {100, 46}, 1);
    // The region runs to 2500 but its visible part is 1500 to 1920. The bars are cut to 100 each
    // so that the block of 208 fits there and no shift to the left hides the alignment.
    EXPECT_EQ(p.tools.x, 1500);
}

// A remembered place must not pull the bars onto a monitor where the region is not, so it is held
// back until a region on its own monitor appears.
TEST(Placement, RememberedPositionOnlyOnTheRegionsMonitor) {
    auto s = Session::capture(3840, 1080);
    Overlay& ov = **s;
    ov.monitors = {MonitorRect{0, 0, 1920, 1080}, MonitorRect{1920, 0, 1920, 1080}};
    // x = 2000 lies on the second monitor, which starts at 1920.
    ov.toolbar_pos = PtF{2000, 500};
    ov.toolbar_remembered = true;
    // The region is on the first monitor: the remembered place (second monitor) waits.
    EXPECT_EQ(place_bars(ov, {100, 100, 200, 150}, 1).tools, (PtF{100, 264}));
    // A region on the second monitor takes it.
    EXPECT_EQ(place_bars(ov, {2100, 100, 200, 150}, 1).tools, (PtF{2000, 500}));
    // place_bars also writes the place it chose into the overlay, which is why it takes a
    // non-const reference.
    EXPECT_EQ(ov.toolbar_placed, (PtF{2000, 500}));
}

// An anchor's pivot tells which point of the panel sits on the position: y pivot 0 hangs the panel
// down from it, 1 stands the panel's bottom edge on it.
TEST(Placement, HangingPanelsAndChips) {
    const RectF mon{0, 0, 1920, 1080};
    // From a button: below when room, else above; a narrow monitor takes the lower bound.
    EXPECT_EQ(hang_from_button({500, 100, 46, 34}, mon, 141, 44), (Anchor{{523, 142}, {0.5f, 0}}));
    // Below would start at 1040 + 34 + 8 = 1082, off the monitor, so the panel's bottom edge goes
    // to 1040 - 8 = 1032.
    EXPECT_EQ(hang_from_button({500, 1040, 46, 34}, mon, 141, 44), (Anchor{{523, 1032}, {0.5f, 1}}));
    // The button's centre is 33, but half the panel plus the margin needs 141 + 8 = 149.
    EXPECT_EQ(hang_from_button({10, 100, 46, 34}, mon, 141, 44).pos.x, 149);
    // On a monitor 200 wide the bounds cross: the upper one is 200 - 149 = 51, the lower one 149.
    // The lower must win by an explicit order of min and max, since std::clamp is undefined when
    // its bounds are crossed.
    EXPECT_EQ(hang_from_button({10, 100, 46, 34}, RectF{0, 0, 200, 1080}, 141, 44).pos.x, 149);
    // From the actions bar's right edge; on a monitor narrower than the panel, the lower bound.
    EXPECT_EQ(hang_from_actions({800, 100, 300, 46}, mon, 350, 430), (Anchor{{1100, 154}, {1, 0}}));
    // Below would span 754 to 1184, past 1080, so the panel ends 8 above the bar.
    EXPECT_EQ(hang_from_actions({800, 700, 300, 46}, mon, 350, 430), (Anchor{{1100, 692}, {1, 1}}));
    // The lower bound is 350 + 8 = 358, which wins over the bar's right edge at 310 even though it
    // lies outside the monitor.
    EXPECT_EQ(hang_from_actions({10, 100, 300, 46}, RectF{0, 0, 300, 1080}, 350, 430).pos.x, 358);
    // Ten findings count as six rows, so the estimate stops at 324 and a long list does not push
    // the panel above the bar by its length.
    EXPECT_EQ(smart_panel_height(uint8_t(SmartRedactState::Kind::Found), 10), 120 + 34 * 6);
    // The estimate adds up a base of 90, 104 for the two codes and 110 for the text block, 304 in
    // all.
    EXPECT_EQ(scan_panel_height(false, 2, true), 90 + 104 + 110);
    // Chips: inside a region at the top, else 42 above; never right of monitor right − 260.
    EXPECT_EQ(chips_position({100, 30, 200, 100}, mon), (PtF{106, 36}));
    EXPECT_EQ(chips_position({100, 100, 200, 100}, mon), (PtF{100, 58}));
    EXPECT_EQ(chips_position({1800, 300, 100, 100}, mon).x, 1920 - 260);
    // The right bound is 200 - 260 = -60 here, and the left margin of 6 wins over it.
    EXPECT_EQ(chips_position({100, 300, 100, 100}, RectF{0, 0, 200, 1080}).x, 6);
    // Element label: inside at 39 points, above at 40.
    EXPECT_EQ(element_label_position({50, 39}), (PtF{56, 45}));
    EXPECT_EQ(element_label_position({50, 40}), (PtF{50, 6}));
    // Context bar: above, below near the top, at bounds bottom − 44 near both edges.
    const RectF bounds{0, 48, 1920, 1032};
    // Centred on the anchor: 550 - 100 = 450. The bar's 40 plus a gap of 10 lifts it from 400 to
    // 350.
    EXPECT_EQ(context_bar_position({500, 400, 100, 50}, bounds, 200), (PtF{450, 350}));
    // Above would be 10, over the bounds' top at 48, so the bar goes to 60 + 50 + 10 = 120.
    EXPECT_EQ(context_bar_position({500, 60, 100, 50}, bounds, 200).y, 120);
    // The anchor fills the height: above gives 10 and below 1090, so neither fits and the bar is
    // laid over the anchor.
    EXPECT_EQ(context_bar_position({500, 60, 100, 1020}, bounds, 200).y, 1080 - 44);
    EXPECT_EQ(context_bar_position({0, 400, 20, 50}, bounds, 200).x, 4);
}

// Normally the box stands 24 right of and below the pointer. Each axis flips by itself, so the
// first case moves left yet keeps y = 500 + 24.
TEST(Loupe, FlipsPerAxis) {
    const RectF mon{0, 0, 1920, 1080};
    EXPECT_EQ(loupe_box({1820, 500}, mon), (PtF{1820 - 156, 524})) << "100 points from the right edge";
    EXPECT_EQ(loupe_box({1900, 1060}, mon), (PtF{1900 - 156, 1060 - 210})) << "both axes near the corner";
    EXPECT_EQ(loupe_box({5, 5}, mon), (PtF{29, 29}));
}

// The steps build on each other: the colour copy, the Esc time and the notice stay set on one
// overlay while the test clock moves, so the order of the blocks matters.
TEST(Status, PrecedenceAndRepaints) {
    auto s = Session::capture();
    Overlay& ov = **s;
    EXPECT_EQ(status_text(ov, false).text, std::nullopt);
    ov.colour_copy = ColourCopy{"#FF8A3D", s->ports.clock, true};
    Status st = status_text(ov, false);
    EXPECT_EQ(st.text, "Copied #FF8A3D");
    // The repaint request keeps frames coming without input, so the message can vanish on time.
    EXPECT_EQ(st.repaint_after, 100ms);
    EXPECT_EQ(status_text(ov, true).text, std::nullopt) << "with the loupe, the plate reports the copy";
    // The discard prompt beats the copy, and wakes when its 3 s end.
    ov.last_escape_at = s->ports.clock - 1s;
    st = status_text(ov, false);
    EXPECT_EQ(st.text, "Press Esc Again to Discard");
    // The prompt has 2 s left, yet the live copy mark still asks for 100 ms, and the shorter wait
    // is the one returned.
    EXPECT_EQ(st.repaint_after, 100ms);
    s->ports.clock += 1500ms;
    EXPECT_EQ(status_text(ov, false).text, "Press Esc Again to Discard");
    // The first Esc is now 2.5 s old and the copy mark no longer counts, so what remains is
    // exactly the prompt's last 500 ms.
    EXPECT_EQ(status_text(ov, false).repaint_after, 500ms);
    s->ports.clock += 600ms;
    EXPECT_EQ(status_text(ov, false).text, std::nullopt) << "copy mark and prompt both over";
    // A notice without a deadline lasts until a region is selected.
    ov.notice = std::pair{std::string("Hello"), std::optional<Instant>{}};
    EXPECT_EQ(status_text(ov, false).text, "Hello");
    ov.region = PxRect{10, 10, 50, 50};
    EXPECT_EQ(status_text(ov, false).text, std::nullopt);
    ov.notice->second = s->ports.clock + 1s;
    // The deadline changes the rule: a notice that has one shows beside a selected region until
    // its time is up.
    EXPECT_EQ(status_text(ov, false).text, "Hello");
    // A full second is left, but the wait is 250 ms, so a timed notice is looked at again well
    // before it ends.
    EXPECT_EQ(status_text(ov, false).repaint_after, 250ms);
    // Purposes.
    auto pick = Session::purpose(4);
    // The setting is text from the configuration, and the blanks around it must not keep the
    // format from being recognised.
    pick->shell.cfg.editor.picker_format = " RGB ";
    EXPECT_EQ(status_text(**pick, false).text, "Pick a Color · RGB");
    // The temporary session lives until the end of the full expression, so the overlay inside it
    // is still valid while status_text runs.
    EXPECT_EQ(status_text(**Session::purpose(2), false).text, "Select Area to Record");
}

// Joins key and text into one string per hint, so a failed comparison prints readable lines and
// the expected lists stay short.
std::vector<std::string> rendered(const std::vector<KeyHint>& hints) {
    std::vector<std::string> out;
    for (const KeyHint& h : hints) out.push_back(h.key + " " + h.text);
    return out;
}
using Lines = std::vector<std::string>;

// Walks one overlay through its states and compares whole lists, because the order of the hints is
// part of what the bar shows.
TEST(Hints, ListsByState) {
    auto s = Session::capture();
    Overlay& ov = **s;
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Drag Region", "Click Window or Element", "Wheel Parent or Child", "Enter Select Highlight", "Esc Cancel",
                     "? Shortcuts"}));
    EXPECT_EQ(rendered(shown_hints(hint_list(ov), true)), (Lines{"Drag Region", "Click Window or Element", "Esc Cancel", "? Shortcuts"}));
    ov.region = PxRect{10, 10, 100, 100};
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Enter Copy", "Ctrl+S Save", "Ctrl+Z Undo", "Arrows Nudge", "Esc Cancel", "? Shortcuts"}));
    // A region taken from a window: Free Resize before the last two.
    ov.region_stacks.push_back(RegionStack{{PxRect{10, 10, 100, 100}}, PxRect{10, 10, 100, 100}});
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Enter Copy", "Ctrl+S Save", "Ctrl+Z Undo", "Arrows Nudge", "Alt Free Resize", "Esc Cancel", "? Shortcuts"}));
    // The stacks must be emptied first, or the region would still count as taken from a window in
    // the lists that follow.
    ov.region_stacks.clear();
    ov.tool = Tool::Arrow;
    // With a drawing tool active, Esc first puts the tool down, so its hint reads Deselect and not
    // Cancel.
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Enter Copy", "Ctrl+S Save", "Ctrl+Z Undo", "V Adjust Region", "Esc Deselect", "? Shortcuts"}));
    ov.tool = Tool::Measure;
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Drag Measure", "Shift Straight", "Alt No Edge Snapping", "Esc Deselect", "? Shortcuts"}));
    ov.tool = Tool::Select;
    // Discard for 3 s after a first Esc, then Cancel.
    ov.last_escape_at = s->ports.clock;
    // Index 4 is the Esc hint, after Enter, Ctrl+S, Ctrl+Z and Arrows. A hint added before it
    // would shift this index.
    EXPECT_EQ(hint_list(ov)[4].text, "Discard");
    s->ports.clock += 3s;
    // At exactly 3 s the prompt is already over, so the comparison with the limit is strict.
    EXPECT_EQ(hint_list(ov)[4].text, "Cancel");
    ov.after_region = config::AfterRegion::Window;
    // Enter now opens the window, so copying is listed under Ctrl+C, and the Arrows hint drops
    // out.
    EXPECT_EQ(rendered(hint_list(ov)),
              (Lines{"Enter Edit in Window", "Ctrl+C Copy", "Ctrl+S Save", "Ctrl+Z Undo", "Esc Cancel", "? Shortcuts"}));
    ov.help_shown = true;
    EXPECT_EQ(rendered(hint_list(ov)), (Lines{"F1 Close Shortcuts", "Esc Close Shortcuts"}));
    s->shell.cfg.capture.show_key_hints = false;
    // The setting wins over the open sheet: even its two closing hints disappear.
    EXPECT_TRUE(hint_list(ov).empty());
    // A new session has its own settings, so the switch turned off above does not reach it.
    EXPECT_EQ(rendered(hint_list(**Session::purpose(4))), (Lines{"Click Copy Color", "Tab Change Format", "Esc Cancel"}));
}

// The bar belongs to the time before a region exists and reports which of its seven entries is
// current.
TEST(ModeBar, CurrentEntryAndTooltips) {
    auto s = Session::capture();
    Overlay& ov = **s;
    s->shell.cfg.hotkeys.scrolling = "";
    auto mb = mode_bar(ov);
    ASSERT_TRUE(mb);
    EXPECT_EQ(mb->current, 0);
    EXPECT_FALSE(mb->copy_text_enabled);
    EXPECT_EQ(mb->tips[0], "Region Capture (Print Screen)");
    EXPECT_EQ(mb->tips[3], "Scrolling Capture") << "unbound: no parentheses";
    ov.window_only = true;
    EXPECT_EQ(mode_bar(ov)->current, 1);
    EXPECT_EQ(mode_bar(**Session::purpose(0))->current, 6);
    // Colour picking has no mode bar at all, so callers must test the optional before reading it.
    EXPECT_FALSE(mode_bar(**Session::purpose(4)));
    ov.region = PxRect{0, 0, 10, 10};
    EXPECT_FALSE(mode_bar(ov));
}

TEST(A11yStatus, BeforeAndAfterARegion) {
    auto s = Session::capture();
    Overlay& ov = **s;
    const auto mb = mode_bar(ov);
    // The hints pass through shown_hints first, as for the bar on screen, so the text read aloud
    // leaves out Enter and Wheel too.
    EXPECT_EQ(a11y_status(ov, std::nullopt, shown_hints(hint_list(ov), mb.has_value())),
              "Drag: Region. Click: Window or Element. Esc: Cancel. ?: Shortcuts");
    ov.region = PxRect{100, 100, 200, 150};
    // Once a region exists the text holds the tool's name and the size, and the hints passed in
    // are ignored.
    EXPECT_EQ(a11y_status(ov, std::nullopt, hint_list(ov)), "Select. 200 by 150");
    ov.tool = Tool::Arrow;
    // A status message comes first, ahead of the tool and the size.
    EXPECT_EQ(a11y_status(ov, std::string("Note"), hint_list(ov)), "Note. Arrow. 200 by 150");
}

TEST(HintFade, NearTheBar) {
    const RectF bar{800, 18, 300, 30};
    // Without a bar from an earlier frame there is nothing to be near, so the hints stay fully
    // visible.
    EXPECT_EQ(hint_fade_target(std::nullopt, PtF{900, 30}, true, false, std::nullopt), 1);
    EXPECT_EQ(hint_fade_target(bar, PtF{900, 30}, false, true, std::nullopt), 1) << "resting over the mode bar";
    EXPECT_EQ(hint_fade_target(bar, PtF{900, 30}, true, true, std::nullopt), 0.15f) << "dragging near it";
    // The bar ends at y = 48, so a pointer 47 points below it still counts as near. With no mode
    // bar, no drag is needed.
    EXPECT_EQ(hint_fade_target(bar, PtF{900, 95}, false, false, std::nullopt), 0.15f);
    // The pointer is 152 points away and plays no part. The selection starts 32 under the bar, so
    // touching includes a margin around it.
    EXPECT_EQ(hint_fade_target(bar, PtF{900, 200}, false, false, RectF{850, 80, 50, 50}), 0.15f) << "the selection touches it";
}

TEST(ExactSize, Entries) {
    using P = std::optional<std::pair<uint32_t, uint32_t>>;
    // The table covers both limits and the overflow cases: 4294967296 is 2 to the 32nd and would
    // wrap to 0 in 32 bits, so a number must be checked against the limit while its digits are
    // read. Counting digits would not do, because leading zeros are allowed.
    const std::vector<std::pair<std::string, P>> cases = {
        {"1280x720", std::pair{1280u, 720u}},
        {"1280 \xC3\x97 720", std::pair{1280u, 720u}},
        {"w1280 h720", std::pair{1280u, 720u}},
        {"1280 -720", std::pair{1280u, 720u}},
        {"1280", std::nullopt},
        {"1 2 3", std::nullopt},
        {"0 x 720", std::nullopt},
        {"2147483648 x 10", std::nullopt},
        {"4294967296 x 10", std::nullopt},
        {"2147483647x1", std::pair{2147483647u, 1u}},
        // Leading zeros are part of the number, however many there are.
        {"00000000000640x480", std::pair{640u, 480u}},
        {"640x0000000000000000000000000480", std::pair{640u, 480u}},
        {"000000000000 x 480", std::nullopt},
        {"0000000002147483648 x 10", std::nullopt},
        {"99999999999999999999999999 x 10", std::nullopt},
        {"\xD9\xA1\xD9\xA2 x 5", std::nullopt},  // Arabic-Indic digits are blanks
    };
    // The streamed text names the entry that failed, since the loop gives each case the same line.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_exact_size(text), want) << text;
}

TEST(Chips, AspectRowAndZoom) {
    // With the ratio switched off the row is Free, even though 16 by 9 is still stored.
    EXPECT_EQ(aspect_row(false, 16, 9), 0);
    EXPECT_EQ(aspect_row(true, 16, 9), 1);
    EXPECT_EQ(aspect_row(true, 2, 1), std::nullopt) << "2:1 highlights nothing";
    auto s = Session::capture();
    Overlay& ov = **s;
    EXPECT_FALSE(chips_model(ov, std::nullopt));
    ov.region = PxRect{10, 10, 300, 200};
    ov.other_regions = {PxRect{400, 400, 10, 10}};
    auto m = chips_model(ov, std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->w, 300u);
    EXPECT_FALSE(m->zoom);
    EXPECT_TRUE(m->aspect);
    // The count includes the main region: one other plus the current one makes 2.
    EXPECT_EQ(m->regions, 2u);
    ov.view_offset = PtF{0.01f, 0};
    // Any shift of the view counts, even 0.01, so the zoom chip appears at 100 percent although
    // nothing is enlarged.
    EXPECT_EQ(chips_model(ov, std::nullopt)->zoom, 100);
    EXPECT_FALSE(chips_model(ov, PxRect{0, 0, 5, 5})->aspect) << "drawing a new region";
    ov.interaction.kind = Interaction::Kind::MoveShapes;
    EXPECT_TRUE(chips_model(ov, std::nullopt)) << "a move not under way yet";
    // A press on a shape alone must not make the chips flicker; they hide once the pointer has
    // really moved it.
    ov.interaction.moved = true;
    EXPECT_FALSE(chips_model(ov, std::nullopt));
}

TEST(Width, ChoiceAndDots) {
    EXPECT_TRUE(width_selected(4, 4.4f));
    EXPECT_FALSE(width_selected(4, 4.5f));
    // 4.5 selects neither 4 nor 6, so a width between the choices leaves all of them unmarked.
    EXPECT_FALSE(width_selected(6, 4.5f));
    // Half of 1 would be a dot too small to see, so the radius does not go below 1. From 3 on it
    // is half the width.
    EXPECT_EQ(width_dot_radius(1), 1);
    EXPECT_EQ(width_dot_radius(3), 1.5f);
    EXPECT_EQ(width_dot_radius(16), 8);
    EXPECT_EQ(width_number(3.5f), 4);
    EXPECT_EQ(width_number(2.49f), 2);
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the cast.
    EXPECT_EQ(width_number(std::nanf("")), 0);
}

TEST(Toolbar, StateFromTheSelectedShape) {
    auto s = Session::capture();
    Overlay& ov = **s;
    ov.tool = Tool::Highlighter;
    ov.highlighter_box = true;
    ToolbarState t = toolbar_state(ov);
    EXPECT_EQ(t.highlighter_box, true);
    EXPECT_EQ(hex_rgb(t.colour), "#FF8A3D");
    // The shape's stored width is 40 and its alpha 0, so the checks can tell the shape's raw style
    // from what the toolbar shows.
    const uint64_t id = ov.doc.push(ShapeKind::Highlighter{{{0, 0}, {10, 10}}}, Style{{10, 20, 30, 0}, 40, std::nullopt, false});
    ov.selection = {id};
    t = toolbar_state(ov);
    EXPECT_EQ(t.width, 10) << "highlighters keep four times the width";
    // The colour is shown opaque whatever alpha the shape holds.
    EXPECT_EQ(t.colour, (Color{10, 20, 30, 255}));
    ov.tool = Tool::Pen;
    // The highlighter is still selected, but the box switch follows the active tool and so goes
    // away with the pen.
    EXPECT_FALSE(toolbar_state(ov).highlighter_box);
}

TEST(Picker, SwatchesSkipButCountBadEntries) {
    const auto sw = picker_swatches({"#FF0000", "nope", "#00ff00"}, "rgb");
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(sw[0].index, 0u);
    // The index is the position in the stored list, not among the swatches shown. Numbering the
    // swatches 0 and 1 would make a click on green address the bad entry.
    EXPECT_EQ(sw[1].index, 2u);
    EXPECT_EQ(sw[1].tooltip, "Copy rgb(0, 255, 0)") << "the tooltip is what a click copies";
    EXPECT_EQ(picker_swatches({"#FF0000"}, "HEX")[0].tooltip, "Copy #FF0000");
}

TEST(Beautify, NormaliseAndNotes) {
    config::Beautify b;
    b.padding = 300;
    b.corner_radius = 12.5f;
    normalise_beautify(b);
    EXPECT_EQ(b.padding, 256u);
    // Halves round up, 12.5 to 13, so the value lands on one of the slider's whole steps.
    EXPECT_EQ(b.corner_radius, 13);
    b.corner_radius = 60;
    normalise_beautify(b);
    EXPECT_EQ(b.corner_radius, 48);
    EXPECT_TRUE(same_text_ignoring_case("#FF8A3D", "#ff8a3d"));
    EXPECT_FALSE(same_text_ignoring_case("#FF8A3E", "#ff8a3d"));
    config::Beautify d;
    EXPECT_EQ(beautify_size_note(1000, 1000, d), std::nullopt);
    EXPECT_EQ(beautify_size_note(20000, 20000, d), "Too large to frame. Exported as is.");
    d.aspect = config::BeautifyAspect::Square;
    // Padding alone fits a 20000 by 100 image, but a square frame would need at least 20000 on
    // both sides. The ratio is given up and the padding kept.
    EXPECT_EQ(beautify_size_note(20000, 100, d), "Too large for 1:1, so padding only.");
}

TEST(SmartRedact, HoverSentOnlyOnChange) {
    using Op = std::optional<std::pair<uint32_t, uint32_t>>;
    // The op carries a tag and an index. It is compared with the last index stored, so a pointer
    // resting on one finding sends nothing frame after frame.
    EXPECT_EQ(redact_hover_op(3, std::nullopt), (Op{{1, 3}}));
    EXPECT_EQ(redact_hover_op(3, 3), Op{});
    EXPECT_EQ(redact_hover_op(5, 3), (Op{{1, 5}}));
    // Leaving the findings must be sent once, with tag 0, or the last one would stay marked as
    // hovered.
    EXPECT_EQ(redact_hover_op(std::nullopt, 5), (Op{{0, 0}}));
    EXPECT_EQ(redact_hover_op(std::nullopt, std::nullopt), Op{});
}

TEST(Scan, PreviewsAndCopiedMarks) {
    // Blank lines, including one with just a carriage return, use up none of the three. The
    // ellipsis shows that another line with text, d, was left out.
    EXPECT_EQ(split_lines("a\n\r\n  \nb\nc\nd", 3), "a\nb\nc\xE2\x80\xA6");
    EXPECT_EQ(split_lines("one\ntwo\nthree\nfour\nfive", 2), "one\ntwo\xE2\x80\xA6");
    // Kept lines are not trimmed, and a trailing line break alone brings no ellipsis.
    EXPECT_EQ(split_lines(" x \n", 3), " x ");
    EXPECT_EQ(split_lines("\n \n", 3), "");
    const Instant t0{};
    EXPECT_EQ(live_copied_kind(0, t0, t0 + 1499ms), 0u);
    // The limit is exclusive: at exactly 1500 ms the kind turns to 3, which stands for no mark.
    EXPECT_EQ(live_copied_kind(0, t0, t0 + 1500ms), 3u);
    EXPECT_TRUE(shows_copied(0, 2, 0, 2));
    EXPECT_FALSE(shows_copied(0, 1, 0, 2));
    // For kind 1 the index is ignored, so 0 and 7 match, while kind 0 compares it to mark the one
    // button that was clicked.
    EXPECT_TRUE(shows_copied(1, 0, 1, 7));
}

TEST(Sheet, RowsAndLabels) {
    const auto l0 = shortcut_rows(0);
    // ASSERT ends the test here on a wrong count, so the indexing below cannot run past the
    // vector.
    ASSERT_EQ(l0.size(), 2u);
    EXPECT_EQ(l0[0].rows.size(), 11u);
    EXPECT_EQ(l0[1].rows[0].description, "Use This Region");
    EXPECT_EQ(l0[1].rows[2].keys, "F1 or ?");
    const auto l1 = shortcut_rows(1);
    ASSERT_EQ(l1.size(), 6u);
    EXPECT_EQ(l1[0].rows.size(), 13u);
    EXPECT_EQ(l1[1].rows.size(), 17u);
    EXPECT_EQ(l1[1].rows[16].keys, "W");
    EXPECT_EQ(l1[1].rows[16].description, "Select Text");
    EXPECT_EQ(l1[2].rows[4].keys, "Ctrl+Y or Ctrl+Shift+Z");
    const auto l2 = shortcut_rows(2);
    EXPECT_EQ(l2[0].title, "Tools");
    EXPECT_EQ(l2[4].rows.size(), 8u);
    EXPECT_EQ(l2[4].rows[5].keys, "Space+Drag");
    EXPECT_EQ(shortcut_rows(9).size(), 6u) << "any other layout is the capture one";
    EXPECT_EQ(ui::tool_label(17), "Select");
    // Numbers outside the tool range fall back to Select instead of reading past the labels.
    EXPECT_EQ(ui::tool_label(255), "Select");
    EXPECT_EQ(ui::tool_label(11), "Solid Redact Box");
}

TEST(Sheet, ColumnPlanner) {
    const GroupMeasure narrow{3, 30, 60, 40};
    // Four narrow groups that fit: one per column without a search.
    ColumnPlan p = plan_columns({narrow, narrow, narrow, narrow}, 1920);
    EXPECT_EQ(p.counts, (std::vector<std::size_t>{1, 1, 1, 1}));
    // A group is 21 per row plus 20 for its title: 83 here.
    EXPECT_EQ(p.height, 3 * 21 + 20);
    // Five groups: never five columns.
    p = plan_columns({narrow, narrow, narrow, narrow, narrow}, 1920);
    EXPECT_EQ(p.counts, (std::vector<std::size_t>{1, 2, 2})) << "as short as four columns, with fewer; the lowest mask";
    // Two groups share a column with 18 between them: 83 + 18 + 83 = 184. Two columns would need
    // three groups in one of them, 285 high, so three columns are the fewest that reach 184.
    EXPECT_EQ(p.height, 2 * (3 * 21 + 20) + 18);
    // Too narrow for anything: one column.
    p = plan_columns({narrow, narrow, narrow}, 100);
    // One column is the last resort and is returned even when it is wider than the space.
    EXPECT_EQ(p.counts, (std::vector<std::size_t>{3}));
    // Equal heights: fewer columns win. A tall group fixes the height either way.
    const GroupMeasure tall{20, 30, 60, 40}, tiny{1, 30, 60, 40};
    p = plan_columns({tall, tiny, tiny}, 400);
    // The tall group is 20 * 21 + 20 = 440 high and the two tiny ones together 41 + 18 + 41 = 100,
    // so a third column would gain nothing.
    EXPECT_EQ(p.counts, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(plan_columns({}, 1000).counts.empty());
    // Column widths: the title wins when it is wider; an empty group is 10.
    EXPECT_EQ(group_width(GroupMeasure{1, 5, 5, 100}), 100);
    EXPECT_EQ(group_width(GroupMeasure{}), 10);
}

}  // namespace
}  // namespace qm::overlay::panels

namespace qm::overlay::panels {
namespace {

TEST(ContextBar, LadderWidthsAndTargets) {
    // Each row is a size with its next smaller and next larger step. 11 lies between steps, 10 and
    // 128 are the ends and stay put, and 200 is above the ladder: smaller brings it back to 128,
    // larger leaves it alone.
    const std::vector<std::tuple<float, float, float>> ladder = {{11, 10, 12}, {10, 10, 12}, {128, 96, 128}, {200, 128, 200}};
    for (const auto& [size, smaller, larger] : ladder) {
        EXPECT_EQ(smaller_size(size), smaller) << size;
        EXPECT_EQ(larger_size(size), larger) << size;
    }
    auto s = test::Session::capture();
    Overlay& ov = **s;
    EXPECT_FALSE(context_target(ov));
    const uint64_t arrow = ov.doc.push(ShapeKind::Arrow{{0, 0}, {10, 10}, PtF{5, 0}, true, annotate::ArrowHead::Open}, test::red());
    ov.selection = {arrow};
    const auto t = context_target(ov);
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(t);
    EXPECT_EQ(std::tuple(t->kind, t->f1, t->f2, t->f3), std::tuple(uint8_t(1), uint8_t(2), uint8_t(1), uint8_t(1)));
    EXPECT_EQ(context_bar_width(*t), 214) << "a curved arrow has Straighten";
    // The arrow stays in the document, so the empty result that follows comes from the selection
    // alone.
    ov.selection = {ov.doc.push(ShapeKind::Rect{}, test::red())};
    EXPECT_FALSE(context_target(ov)) << "rectangles have no context bar";
}

}  // namespace
}  // namespace qm::overlay::panels
