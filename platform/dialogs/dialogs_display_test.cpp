// The dialogs answered the way a user does, with keys: the file dialogs through the real chooser
// built beside the tests, the question through zenity. Each dialog's window carries its title
// and the icon it was given.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/testing/testing.hpp"
#include "platform/dialogs/dialogs.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::dialogs {
namespace {
namespace fs = std::filesystem;

using testing::answer_dialog;

// Drives real dialogs on a virtual display with a window manager. The dialog functions block until
// answered, so each test runs them through std::async, finds the window by its title from the
// test's thread, sends keys and then collects the result. Window properties are read before the
// keys are sent, because the answer closes the dialog.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The size chosen here is what the tests look for as "Icon (32 x 32)".
        ASSERT_EQ(testing::run_command({"convert", "-size", "32x32", "xc:#7fd36a", icon.string()}), 0);
        set_window_icon(icon);
    }
    // The icon is a process-wide setting and would otherwise still name a file in this test's
    // folder.
    void TearDown() override { set_window_icon({}); }

    // The properties of the dialog window titled `title`, as xprop prints them.
    static std::string window_properties(const std::string& title) {
        // The anchors demand the whole title. With no such window the result is empty, and the
        // caller's search for a property fails.
        const std::string id = testing::find_window("^" + title + "$").value_or("");
        std::string props;
        if (!id.empty()) testing::run_command({"xprop", "-id", id, "_NET_WM_NAME", "_NET_WM_ICON"}, &props);
        return props;
    }

    // Members are built in this order and destroyed in reverse: the display exists before the
    // window manager and outlasts it, and `dir` must precede `icon`, whose path is made from it.
    testing::Xvfb xvfb{1024, 768};
    testing::WindowManager wm;
    testing::TempDir dir;
    fs::path icon = dir / "icon.png";
    testing::ScopedEnv chooser{"QUILLMARK_FILE_DIALOG", (testing::bin_dir() / "quillmark-file-dialog").string()};
};

TEST_F(Dialogs, SaveDialogGivesTheTypedPathOrNothingWhenCancelled) {
    SaveRequest request{"Save Capture As", dir.path(), "Quillmark_1", {{"PNG Image", "*.png"}, {"JPEG Image", "*.jpg;*.jpeg"}}};
    auto chosen = std::async(std::launch::async, [&] { return save_file(request); });
    const std::string props = window_properties("Save Capture As");
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Save Capture As\""), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)"), std::string::npos) << props;
    // Selecting all first makes the typed full path replace the proposed name "Quillmark_1"
    // instead of joining it.
    answer_dialog("Save Capture As", {"ctrl+a", "type:" + (dir / "chosen.png").string(), "Return"});
    auto result = chosen.get();
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(*result, std::optional<fs::path>(dir / "chosen.png"));

    auto cancelled = std::async(std::launch::async, [&] { return save_file(request); });
    answer_dialog("Save Capture As", {"Escape"});
    auto none = cancelled.get();
    // Cancelling is a success that holds no path, not an error.
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST_F(Dialogs, FolderDialogIsTitledAndChoosesTheFolderItOpensIn) {
    const fs::path start = dir / "start here";
    // The subfolder gives the dialog something else to pick, so the test shows that accepting at
    // once returns the start folder itself. The space in its name must survive being passed to the
    // chooser.
    fs::create_directories(start / "inner");
    auto chosen = std::async(std::launch::async, [&] { return pick_folder(start, std::nullopt, "History Folder"); });
    const std::string props = window_properties("History Folder");
    EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"History Folder\""), std::string::npos) << props;
    EXPECT_NE(props.find("Icon (32 x 32)"), std::string::npos) << props;
    answer_dialog("History Folder", {"Return"});  // the accept button is the default
    auto result = chosen.get();
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(*result, std::optional<fs::path>(start));
}

TEST_F(Dialogs, QuestionIsYesOnlyWhenYesIsChosen) {
    auto no = std::async(std::launch::async, [] { return ask_yes_no("Quillmark", "Discard them?"); });
    EXPECT_NE(window_properties("Quillmark").find("Icon (32 x 32)"), std::string::npos);
    answer_dialog("Quillmark", {"Return"});  // No is the default button
    EXPECT_FALSE(no.get());
    auto yes = std::async(std::launch::async, [] { return ask_yes_no("Quillmark", "Discard them?"); });
    // Tab moves the focus from the default No to Yes before Return presses it.
    answer_dialog("Quillmark", {"Tab", "Return"});
    EXPECT_TRUE(yes.get());
}

}  // namespace
}  // namespace qm::dialogs
