// Item texts and time labels.
#include "app/history_ui/test_fixture.hpp"
#include "app/l10n/l10n.hpp"

namespace qm::history_ui::test {
namespace {

// Runs tables of inputs through the text functions and compares whole strings, so separators and
// spacing are checked too. The expected words are English, so the tests rely on the English texts
// being active. Items come from the fixture's item() and times from at(), and each test then
// overrides the fields it is about. Time labels are tested with an explicit clock, while the
// subtitle test follows the clock setting of the machine it runs on.
TEST(HistoryLabels, Titles) {
    // The first rows walk down the order of sources: app with title, title alone, then the file
    // name when both are blank, then "Capture" for a path without a file name. In the later rows a
    // run such as "\r\n\r\n" shrinks to one space, and two invalid bytes in a row give two
    // replacement characters.
    struct Case {
        std::string app, title, path, want;
    } cases[] = {
        {"code.exe", "main.cpp", "/h/a.png", "Code - main.cpp"},
        {"", "Report", "/h/a.png", "Report"},
        {"  ", " \t", "/h/shot.png", "shot.png"},
        {"", "", "/", "Capture"},
        {"notepad.EXE ", "", "/h/a.png", "Notepad"},
        // Stored as an older version read them: drawn on one line, as valid UTF-8.
        {"", "first line\nsecond\tline", "/h/a.png", "first line second line"},
        {"xterm", "bad\xff title\r\n", "/h/a.png", "Xterm - bad\xef\xbf\xbd title"},
        // A file name is shown on one line, whatever bytes it holds.
        {"", "", "/h/line\nbreak.png", "line break.png"},
        {"", "", "/h/bad-\xff\xfe\t.png", "bad-\xEF\xBF\xBD\xEF\xBF\xBD .png"},
        {"", "", "/h/crlf\r\n\r\nx.png", "crlf x.png"},
        {"", "Report\n\tdraft", "/h/a.png", "Report draft"},
        {"gimp", "two\nlines", "/h/a.png", "Gimp - two lines"},
    };
    for (const auto& c : cases) {
        HistoryItem i = item(1, ItemKind::Image, c.app, c.title);
        // The path is set for each row because it decides the title once app and title are blank.
        i.path = c.path;
        EXPECT_EQ(item_title(i), c.want) << c.app << "|" << c.title;
    }
}

// ".exe" leaves nothing once its ending is cut, so it reads as unknown. "tool.Exe" shows that
// mixed case is not cut, and "ß-tool" that the first letter may grow into two.
TEST(HistoryLabels, AppLabels) {
    const std::pair<std::string, std::string> cases[] = {
        {"chrome.exe", "Chrome"}, {" notepad.EXE ", "Notepad"}, {".exe", "Unknown"}, {"", "Unknown"},
        {"éditeur", "Éditeur"},   {"ß-tool", "SS-tool"},         {"tool.Exe", "Tool.Exe"}, {"vlc", "Vlc"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(app_label(in), want) << in;
}

TEST(HistoryLabels, ClockRuleFromTheLocaleFormat) {
    // An empty format must give nullopt rather than false, because uses_12_hour_clock turns to the
    // language only for nullopt.
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"%r", true},              // en_US
        {"%I:%M:%S %p", true},
        {"%l:%M %p", true},
        {"%H:%M:%S", false},       // C
        {"%T", false},             // de_DE
        {"%k.%M", false},
        {"%%I %H", false},         // a literal percent sign, then the 24-hour clock
        {"", std::nullopt},        // no format: the language decides
    };
    for (const auto& [fmt, want] : cases) EXPECT_EQ(twelve_hour_from_format(fmt), want) << fmt;
}

TEST(HistoryLabels, TimeLabels) {
    struct Case {
        // Both times are given, so no row depends on the day the test runs. Two minutes across
        // midnight already read as yesterday, and 31 December seen on 1 January does too, since
        // the day count is checked before the year. One day earlier the label becomes a date with
        // its year. A date six days ahead gives -6 and falls through to the plain date.
        naming::LocalDateTime created, now;
        bool twelve;
        std::string want;
    } cases[] = {
        {at(2025, 3, 13, 23, 59), at(2025, 3, 14, 0, 1), false, "Yesterday 23:59"},
        {at(2025, 3, 14, 9, 5), at(2025, 3, 14, 10), false, "Today 9:05"},
        {at(2025, 3, 14, 12, 0), at(2025, 3, 14, 13), false, "Today 12:00"},
        {at(2025, 3, 14, 0, 0), at(2025, 3, 14, 13), true, "Today 12:00 AM"},
        {at(2025, 3, 14, 12, 0), at(2025, 3, 14, 13), true, "Today 12:00 PM"},
        {at(2025, 3, 14, 17, 30), at(2025, 3, 14, 18), true, "Today 5:30 PM"},
        {at(2025, 1, 1, 8), at(2025, 12, 31, 8), false, "Jan 1"},
        {at(2024, 12, 30, 8), at(2025, 1, 1, 8), false, "Dec 30 2024"},
        {at(2024, 12, 31, 22, 15), at(2025, 1, 1, 8), false, "Yesterday 22:15"},
        {at(2025, 3, 20, 8), at(2025, 3, 14, 8), false, "Mar 20"},  // later than now
    };
    for (const auto& c : cases) EXPECT_EQ(format_item_time_with(c.created, c.now, c.twelve), c.want) << c.want;
}

TEST(HistoryLabels, Subtitles) {
    // The empty parts are modes that add nothing to the subtitle. "Region" with a capital is an
    // unknown mode and appears as written.
    const std::pair<std::string, std::string> modes[] = {
        {"", ""}, {"region", ""}, {"external", ""}, {"window", " · Window"}, {"text", " · Selected Text"},
        {"scrolling", " · Scrolling"}, {"recording", " · Recording"}, {"fullscreen", " · Full Screen"},
        {"Region", " · Region"},
    };
    for (const auto& [mode, part] : modes) {
        HistoryItem i = item(1);
        i.mode = mode;
        // A date in another year gives a label without a time of day, so these rows hold on either
        // clock.
        i.created = at(2023, 12, 31, 10);
        EXPECT_EQ(item_subtitle(i, at(2025, 1, 2)), "Dec 31 2023" + part + " · 800 × 600") << mode;
    }
    HistoryItem i = item(1);
    // One zero side is enough to drop the size, although the height is still set.
    i.width = 0;
    i.created = at(2025, 1, 2, 9, 5);
    // This label does hold a time, and item_subtitle offers no way to choose the clock, so the
    // expected text follows the same cached setting.
    const std::string time = uses_12_hour_clock() ? "9:05 AM" : "9:05";
    EXPECT_EQ(item_subtitle(i, at(2025, 1, 2, 11)), "Today " + time);
}

TEST(HistoryLabels, ReasonsAndLabels) {
    HistoryItem img = item(1), gif = item(2, ItemKind::Gif), blank = item(3), texted = item(4);
    // Two spaces stand for an image that was read without finding text. The plain image has no
    // text set at all, which is why it is reported as still being indexed.
    blank.ocr_text = "  ";
    texted.ocr_text = "Invoice";
    EXPECT_EQ(disabled_reason(ItemAction::Edit, gif, true), "Images Only");
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, gif, true), "Images Only");
    // With both obstacles present, the missing language package is reported before the item kind.
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, gif, false), "Needs a Tesseract Language Package");
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, img, true), "Still Indexing Text");
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, blank, true), "No Text Found");
    // Text that is already stored does not enable the action while OCR is off.
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, texted, false), "Needs a Tesseract Language Package");
    EXPECT_EQ(disabled_reason(ItemAction::CopyText, texted, true), std::nullopt);
    // A recording with OCR off is refused the other actions, so it is the strictest item on which
    // to show that these four stay available.
    for (auto a : {ItemAction::Open, ItemAction::Reveal, ItemAction::Star, ItemAction::Delete})
        EXPECT_EQ(disabled_reason(a, gif, false), std::nullopt);
    EXPECT_EQ(action_label(ItemAction::Open, false, true), "Play");
    EXPECT_EQ(action_label(ItemAction::Open, false, false), "Open");
    EXPECT_EQ(action_label(ItemAction::Star, true, false), "Remove Star");
    EXPECT_EQ(action_label(ItemAction::Delete, false, false), "Delete…");
}

TEST(HistoryLabels, SizesFormatsAndRetention) {
    // 0.96 and 2.04 lie 0.04 from a whole number and lose their decimals; 0.5 and 2.5 lie half a
    // unit away and keep them.
    const std::pair<float, std::string> gb[] = {{0.5f, "0.5 GB"}, {0.96f, "1 GB"}, {10, "10 GB"}, {2.04f, "2 GB"}, {2.5f, "2.5 GB"}};
    for (const auto& [v, want] : gb) EXPECT_EQ(format_gb(v), want) << v;
    // Letter case is ignored and only the last ending counts. A name that is nothing but ".webp"
    // has no extension, so it gets PNG like the unrecognised ones.
    const std::pair<std::string, ImageFormat> paths[] = {
        {"a.JPEG", ImageFormat::Jpeg}, {"a.jpg", ImageFormat::Jpeg}, {"a.tar.webp", ImageFormat::Webp},
        {".webp", ImageFormat::Png},   {"noext", ImageFormat::Png},  {"a.gif", ImageFormat::Png}};
    for (const auto& [p, want] : paths) EXPECT_EQ(format_for_path(p), want) << p;
    EXPECT_EQ(retention_summary({0, 0}, 2048), "Keeping everything. 2 KB used.");
    // NaN compares false with zero and must read as no size limit, exactly like the row above.
    EXPECT_EQ(retention_summary({0, std::nanf("")}, 2048), "Keeping everything. 2 KB used.");
    EXPECT_EQ(retention_summary({1, 0}, 0), "Keeping 1 day. Starred stay forever. 0 B used.");
    EXPECT_EQ(retention_summary({30, 2}, 0), "Keeping 30 days or 2 GB. Starred stay forever. 0 B used.");
    EXPECT_EQ(retention_summary({0, 1.5f}, 0), "Keeping up to 1.5 GB. Starred stay forever. 0 B used.");
}

// The strings are compared whole because the display test waits for these exact lines. The body
// "x" of the notification must not appear, and a command without fields prints just its name.
TEST(HistoryLabels, CommandLines) {
    EXPECT_EQ(command_line(cmd::EditItem{7}), "EditItem 7");
    EXPECT_EQ(command_line(cmd::StarItem{5, true}), "StarItem 5 true");
    EXPECT_EQ(command_line(cmd::OpenSettingsAt{SettingsPage::History}), "OpenSettingsAt History");
    EXPECT_EQ(command_line(cmd::Notify{"Could Not Open Folder", "x", true}), "Notify error Could Not Open Folder");
    EXPECT_EQ(command_line(cmd::CaptureRegion{}), "CaptureRegion");
}

}  // namespace
}  // namespace qm::history_ui::test
