/*
 * Checks the textual forms of shell commands and their behaviour as plain values. The text tests
 * compare exact strings for the one-line form, the indented form, the kind names and the
 * durations, so a change in wording, field order or escaping fails here. The other tests copy,
 * move, assign and compare commands, with one boxed record among them to show that copies share no
 * state.
 */
#include "app/shell_command/shell_command.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Covers a kind without fields, named and unnamed fields, empty and set optionals, and nested
// records. Images print as their size and the document as a shape count, so no pixel data reaches
// the text.
TEST(ShellCommandText, Forms) {
    CaptureOutput out;
    out.base = Rgba::new_(4, 3);
    out.flattened = Rgba::new_(4, 3);
    out.rect = {1, 2, 4, 3};
    out.action = FinishAction::SaveAs;
    // The quotes in the title must come out escaped, and the scale is an optional that prints as
    // Some(1.5).
    out.source = {"gedit", "Notes \"draft\"", 1.5f};
    out.editing = 9;
    const struct {
        ShellCommand command;
        const char* text;
    } cases[] = {
        {cmd::CaptureRegion{}, "CaptureRegion"},
        {cmd::CaptureRegionDelayed{}, "CaptureRegionDelayed { secs: None }"},
        {cmd::CaptureRegionDelayed{3}, "CaptureRegionDelayed { secs: Some(3) }"},
        {cmd::CaptureSelectedText{true}, "CaptureSelectedText { paragraph: true }"},
        {cmd::OpenSettingsAt{SettingsPage::About}, "OpenSettingsAt(About)"},
        {cmd::StarItem{7, false}, "StarItem(7, false)"},
        {cmd::DeleteItem{42}, "DeleteItem(42)"},
        {cmd::Notify{"Saved", "a\nb", true}, "Notify { title: \"Saved\", body: \"a\\nb\", error: true }"},
        {cmd::OpenUrl{"https://example.org/"}, "OpenUrl(\"https://example.org/\")"},
        {cmd::TrimDone{1500ms, 2s, true, false}, "TrimDone { start: 1.5s, end: 2s, as_gif: true, as_mp4: false }"},
        {cmd::RegionChosen{RegionPurpose::RecordGif, {-1920, 0, 10, 20}, {}},
         "RegionChosen { purpose: RecordGif, rect: PxRect { x: -1920, y: 0, w: 10, h: 20 }, "
         "source: SourceInfo { app: \"\", window_title: \"\", scale: None } }"},
        {cmd::CaptureDone{Box<CaptureOutput>(out)},
         "CaptureDone(CaptureOutput { base: Rgba { width: 4, height: 3 }, doc: Doc { base_width: 0, base_height: 0, "
         "shapes: 0 }, flattened: Rgba { width: 4, height: 3 }, unframed: None, rect: PxRect { x: 1, y: 2, w: 4, h: 3 }, "
         "action: Some(SaveAs), source: SourceInfo { app: \"gedit\", window_title: \"Notes \\\"draft\\\"\", "
         "scale: Some(1.5) }, mode: \"region\", editing: Some(9) })"},
        {cmd::TrayDoubleClick{}, "TrayDoubleClick"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.command), c.text);
}

TEST(ShellCommandText, PrettyIndentsNestedFields) {
    // In this form a comma follows the last field too, unlike in the one-line form.
    EXPECT_EQ(to_string_pretty(cmd::StarItem{7, true}), "StarItem(\n    7,\n    true,\n)");
    EXPECT_EQ(to_string_pretty(cmd::RegionChosen{RegionPurpose::Ocr, {1, 2, 3, 4}, {}}),
              "RegionChosen {\n"
              "    purpose: Ocr,\n"
              "    rect: PxRect {\n        x: 1,\n        y: 2,\n        w: 3,\n        h: 4,\n    },\n"
              "    source: SourceInfo {\n        app: \"\",\n        window_title: \"\",\n        scale: None,\n    },\n"
              "}");
    EXPECT_EQ(to_string_pretty(cmd::Quit{}), "Quit");
}

TEST(ShellCommandText, KindNamesFollowTheFixedOrder) {
    EXPECT_EQ(command_name(cmd::CaptureRegion{}), "CaptureRegion");
    EXPECT_EQ(command_name(cmd::CaptureDone{}), "CaptureDone");
    // Pins two positions inside the variant, so a kind inserted, removed or moved ahead of them
    // fails here even when the total count still matches.
    EXPECT_EQ(ShellCommand(cmd::CaptureDone{}).index(), 21u);
    EXPECT_EQ(ShellCommand(cmd::Notify{}).index(), 38u);
    EXPECT_EQ(command_name(cmd::TrayDoubleClick{}), "TrayDoubleClick");
}

TEST(ShellCommandText, Durations) {
    const struct {
        std::chrono::nanoseconds d;
        // 1500ns and 1500ms need a fraction with its trailing zeros dropped, while 61s + 5ms needs
        // the zeros in front of the 5 kept.
        const char* text;
    } cases[] = {{0ns, "0ns"}, {7ns, "7ns"}, {1500ns, "1.5µs"}, {250ms, "250ms"}, {1500ms, "1.5s"},
                 {2s, "2s"},   {61s + 5ms, "61.005s"}};
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text);
}

TEST(ShellCommandBox, CopiesDeeplyAndComparesByValue) {
    cmd::CaptureDone a{Box<CaptureOutput>(CaptureOutput{})};
    a.output->rect = {0, 0, 5, 5};
    ShellCommand copy = a;
    // Writes through the copy's box; if both commands shared one record, the width in a would
    // change from 5 to 6 as well.
    std::get<cmd::CaptureDone>(copy).output->rect.w = 6;
    EXPECT_EQ(a.output->rect.w, 5);
    EXPECT_NE(ShellCommand(a), copy);
    // Moves the record out, leaving a default one in the box, so the box can still be read
    // afterwards.
    CaptureOutput taken = std::get<cmd::CaptureDone>(copy).output.take();
    EXPECT_EQ(taken.rect.w, 6);
}

TEST(ShellCommandValue, CopiesMovesAssignsComparesAndPrints) {
    ShellCommand none;
    // A default command holds the variant's first alternative, so there is no empty state to test
    // for.
    EXPECT_TRUE(std::holds_alternative<cmd::CaptureRegion>(none));
    const ShellCommand star = cmd::StarItem{7, true};
    ShellCommand b;
    b = star;
    EXPECT_EQ(b, star);
    ShellCommand c = std::move(b);
    EXPECT_EQ(c, star);
    EXPECT_NE(c, ShellCommand(cmd::StarItem{7, false}));
    // Assigning a different kind replaces the StarItem held so far, and the variant's index
    // changes with it.
    c = cmd::Notify{"Saved", "to disk", true};
    EXPECT_EQ(std::get<cmd::Notify>(c).body, "to disk");
    EXPECT_NE(c, star);
    // Failures show the command's textual form, not its bytes.
    EXPECT_EQ(::testing::PrintToString(star), to_string(star));
}

}  // namespace
}  // namespace qm
