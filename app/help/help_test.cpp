// The Help page's hotkey list and its failure notice for a file that is not there.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/help/help.hpp"
#include "app/l10n/l10n.hpp"
#include "core/testing/testing.hpp"
#include "platform/testing/fake_opener.hpp"

namespace qm::help {
namespace {

// What an open of the page pushes once the desktop has answered it.
std::vector<ShellCommand> pushed_by(const std::filesystem::path& path, bool reveal) {
    std::vector<ShellCommand> pushed;
    Opens opens;
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> done = answered->get_future();
    open_help_file(path, reveal, opens, [answered] { answered->set_value(); });
    done.wait();
    EXPECT_FALSE(opens.poll([&](ShellCommand c) { pushed.push_back(std::move(c)); }));
    return pushed;
}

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
    const std::vector<ShellCommand> pushed = pushed_by(dir / "quillmark.log", true);
    ASSERT_EQ(pushed.size(), 1u);
    const auto& n = std::get<cmd::Notify>(pushed[0]);
    EXPECT_EQ(n.title, l10n::tr("settings.help.open_failed"));
    EXPECT_EQ(n.body, l10n::tr("settings.help.open_failed.hint"));
    EXPECT_TRUE(n.error);
}

// A folder that the desktop has no program for (the opener fails, as xdg-open does with exit 3)
// is a failure the page tells, not an open that silently did nothing; so is a file to show whose
// folder cannot be opened either.
TEST(Help, AnOpenerThatFailsBecomesAnErrorNotice) {
    l10n::set_language("en");
    qm::testing::FakeOpener opener(qm::testing::FakeOpener::kFails);
    qm::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    qm::testing::write_file(opener.dir() / "quillmark.log", "x");
    for (const auto& [path, reveal] : {std::pair{opener.dir() / "captures", false}, {opener.dir() / "quillmark.log", true}}) {
        const std::vector<ShellCommand> pushed = pushed_by(path, reveal);
        ASSERT_EQ(pushed.size(), 1u) << path;
        const auto& n = std::get<cmd::Notify>(pushed[0]);
        EXPECT_EQ(n.title, l10n::tr("settings.help.open_failed"));
        EXPECT_EQ(n.body, l10n::tr("settings.help.open_failed.hint"));
        EXPECT_TRUE(n.error);
    }
    EXPECT_TRUE(opener.ran());
}

}  // namespace
}  // namespace qm::help
