// The Help page's hotkey list and its failure notice for a file that is not there.
#include <gtest/gtest.h>

#include "app/help/help.hpp"
#include "app/l10n/l10n.hpp"
#include "core/testing/testing.hpp"

namespace qm::help {
namespace {

TEST(Help, HotkeyListHoldsTheBoundActionsInOrder) {
    l10n::set_language("en");
    config::Hotkeys keys;  // the defaults
    std::vector<std::string> actions;
    for (const HotkeyLine& l : hotkey_lines(keys)) actions.push_back(l.action);
    const std::vector<std::string> want{"Region", "Window", "Full Screen", "Scrolling Capture", "Copy Text (OCR)",
                                        "Repeat Last Region", "Record MP4", "Record GIF"};
    EXPECT_EQ(actions, want);
    EXPECT_EQ(hotkey_lines(keys).front().keys, "Print Screen");
    keys = config::Hotkeys{};
    keys.region = keys.window = keys.fullscreen = keys.scrolling = keys.ocr = keys.repeat_last_region = "";
    keys.record_mp4 = keys.record_gif = "   ";
    EXPECT_TRUE(hotkey_lines(keys).empty());
}

TEST(Help, AMissingFileBecomesAnErrorNotice) {
    l10n::set_language("en");
    qm::testing::TempDir dir;
    std::vector<ShellCommand> pushed;
    open_help_file(dir / "quillmark.log", true, [&](ShellCommand c) { pushed.push_back(std::move(c)); });
    ASSERT_EQ(pushed.size(), 1u);
    const auto& n = std::get<cmd::Notify>(pushed[0]);
    EXPECT_EQ(n.title, l10n::tr("settings.help.open_failed"));
    EXPECT_EQ(n.body, l10n::tr("settings.help.open_failed.hint"));
    EXPECT_TRUE(n.error);
}

}  // namespace
}  // namespace qm::help
