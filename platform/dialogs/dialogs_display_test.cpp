// The save dialog and the question answered the way a user does, with keys.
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

class Dialogs : public ::testing::Test {
protected:
    testing::Xvfb xvfb{1024, 768};
    testing::WindowManager wm;
    testing::TempDir dir;
};

TEST_F(Dialogs, SaveDialogGivesTheTypedPathOrNothingWhenCancelled) {
    SaveRequest request{"Save Capture As", dir.path(), "Quillmark_1", {{"PNG Image", "*.png"}, {"JPEG Image", "*.jpg;*.jpeg"}}};
    auto chosen = std::async(std::launch::async, [&] { return save_file(request); });
    answer_dialog("Save Capture As", {"ctrl+a", "type:" + (dir / "chosen.png").string(), "Return"});
    auto result = chosen.get();
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(*result, std::optional<fs::path>(dir / "chosen.png"));

    auto cancelled = std::async(std::launch::async, [&] { return save_file(request); });
    answer_dialog("Save Capture As", {"Escape"});
    auto none = cancelled.get();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST_F(Dialogs, QuestionIsYesOnlyWhenYesIsChosen) {
    auto no = std::async(std::launch::async, [] { return ask_yes_no("Quillmark", "Discard them?"); });
    answer_dialog("Quillmark", {"Return"});  // No is the default button
    EXPECT_FALSE(no.get());
    auto yes = std::async(std::launch::async, [] { return ask_yes_no("Quillmark", "Discard them?"); });
    answer_dialog("Quillmark", {"Tab", "Return"});
    EXPECT_TRUE(yes.get());
}

TEST(DialogArgs, ArgumentListsAreFixed) {
    testing::TempDir dir;
    SaveRequest r{"T", dir.path(), "name", {{"PNG Image", "*.png"}, {"JPEG Image", "*.jpg;*.jpeg"}}};
    EXPECT_EQ(save_dialog_args(r),
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=T",
                                        "--filename=" + (dir / "name").string(), "--file-filter=PNG Image | *.png",
                                        "--file-filter=JPEG Image | *.jpg *.jpeg"}));
    r.folder = dir / "missing";
    EXPECT_EQ(save_dialog_args(r)[4], "--filename=name");
}

}  // namespace
}  // namespace qm::dialogs
