// The dialogs' command lines and how the file dialogs' exit status is read, with a stub program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/testing/testing.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace qm::dialogs {
namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Checks the argument lists without running anything, then runs pick_folder against a small shell
// script that stands in for the chooser. The script is selected through QUILLMARK_FILE_DIALOG,
// which file_dialog_program reads on each call, so one test can switch programs midway. The window
// icon is global to the process, so the first test clears it before and after its work; the exact
// argument comparison in the second relies on no icon being set.
TEST(DialogArgs, EveryDialogCarriesItsTitleAndOnceSetTheWindowIcon) {
    testing::TempDir dir;
    const SaveRequest save{"Save Capture As", dir.path(), "Quillmark_1", {{"PNG Image", "*.png"}, {"JPEG Image", "*.jpg;*.jpeg"}}};
    SaveRequest save_elsewhere = save;
    // Nothing creates this folder, so the arguments must fall back to the bare file name.
    save_elsewhere.folder = dir / "missing";  // only an existing folder is the start
    const std::string start = "--filename=" + (dir / "Quillmark_1").string();
    const Args filters = {"--file-filter=PNG Image | *.png", "--file-filter=JPEG Image | *.jpg *.jpeg"};
    auto with = [](Args head, const Args& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* what;
        Args args;
        Args want;  // without the icon: it follows the title when set
    };
    // A lambda rather than a fixed table: the builders read the icon when they run, so each call
    // gives the arguments for the icon set at that moment.
    auto cases = [&] {
        return std::vector<Case>{
            {"save", save_dialog_args(save),
             with({"--file-selection", "--save", "--confirm-overwrite", "--title=Save Capture As", start}, filters)},
            {"save, missing folder", save_dialog_args(save_elsewhere),
             with({"--file-selection", "--save", "--confirm-overwrite", "--title=Save Capture As", "--filename=Quillmark_1"},
                  filters)},
            {"folder, attached", folder_dialog_args("/home/u/Pictures", 0x2a00007, "History Folder"),
             {"--file-selection", "--directory", "--title=History Folder", "--filename=/home/u/Pictures/",
              "--attach=44040199"}},
            {"folder, start with its slash", folder_dialog_args("/home/u/", std::nullopt, "Carpeta del historial"),
             {"--file-selection", "--directory", "--title=Carpeta del historial", "--filename=/home/u/"}},
            {"question", question_args("Quillmark", "Discard <b>them</b>?"),
             {"--question", "--default-cancel", "--icon-name=dialog-warning", "--title=Quillmark",
              "--text=Discard <b>them</b>?", "--no-markup"}},
        };
    };
    set_window_icon({});
    for (const Case& c : cases()) EXPECT_EQ(c.args, c.want) << c.what;

    // The blank in the folder name shows that the path stays one argument. The file need not
    // exist, since the builders only pass its name on.
    const fs::path icon = dir / "icon dir" / "quillmark.png";
    set_window_icon(icon);
    for (Case& c : cases()) {
        // rfind with position 0 is a prefix test. Each expected list holds a title, so the
        // iterator can be stepped past without checking for the end.
        auto title = std::find_if(c.want.begin(), c.want.end(), [](const std::string& a) { return a.rfind("--title=", 0) == 0; });
        c.want.insert(title + 1, "--window-icon=" + icon.string());
        EXPECT_EQ(c.args, c.want) << c.what;
    }
    set_window_icon({});
}

TEST(FolderDialog, ExitStatusIsChoiceCancelOrFailure) {
    testing::TempDir dir;
    const fs::path stub = dir / "file-dialog";
    const fs::path args_file = dir / "args";
    struct Case {
        const char* body;
        bool ok;
        std::optional<fs::path> chosen;
    };
    // The bodies cover a path, a cancel, another status, success without a path, and death by a
    // signal, which arrives as 137.
    const Case cases[] = {
        {"printf '/tmp/chosen dir\\n'; exit 0", true, fs::path("/tmp/chosen dir")},
        {"exit 1", true, std::nullopt},
        {"exit 2", false, std::nullopt},
        {"exit 0", false, std::nullopt},
        {"kill -9 $$", false, std::nullopt},
    };
    testing::ScopedEnv program("QUILLMARK_FILE_DIALOG", stub.string());
    for (const Case& c : cases) {
        {
            // The inner block closes the script before it is run; otherwise its text might still
            // be buffered, and Linux refuses to execute a file that is open for writing.
            std::ofstream f(stub);
            // The script records its arguments one per line before the body runs, so they are on
            // disk even when the body kills the shell. The quoted "$@" keeps History Folder on a
            // single line.
            f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_file.string() << "'\n" << c.body << "\n";
        }
        // A file made by ofstream has no execute permission, so it is added before the run.
        fs::permissions(stub, fs::perms::owner_all);
        auto r = pick_folder(dir.path(), 7, "History Folder");
        // ASSERT leaves the test on a mismatch, so the branches below never read a value or an
        // error that is not there.
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        if (r.ok()) {
            EXPECT_EQ(*r, c.chosen) << c.body;
        } else {
            EXPECT_NE(r.error().to_string().find("show folder dialog: "), std::string::npos) << r.error().to_string();
        }
        EXPECT_EQ(testing::read_file(args_file),
                  "--file-selection\n--directory\n--title=History Folder\n--filename=" + dir.path().string() +
                      "/\n--attach=7\n");
    }
    // No file has this name, so starting the program itself must fail, and that is an error rather
    // than a cancel.
    testing::ScopedEnv missing("QUILLMARK_FILE_DIALOG", (dir / "missing").string());
    EXPECT_FALSE(pick_folder(dir.path(), std::nullopt, "History Folder").ok());
}

TEST(FileDialogProgram, IsTheChooserBesideTheProgramUnlessOverridden) {
    testing::ScopedEnv unset("QUILLMARK_FILE_DIALOG", std::nullopt);
    const fs::path program = file_dialog_program();
    EXPECT_EQ(program.filename(), "quillmark-file-dialog");
    // /proc/self/exe resolves to the running test binary, whose folder is where the chooser is
    // expected.
    EXPECT_EQ(program.parent_path(), fs::canonical("/proc/self/exe").parent_path());
    testing::ScopedEnv set("QUILLMARK_FILE_DIALOG", "/opt/stub");
    EXPECT_EQ(file_dialog_program(), "/opt/stub");
}

}  // namespace
}  // namespace qm::dialogs
