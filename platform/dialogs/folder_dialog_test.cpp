// The folder dialog's arguments and how its exit status is read, with a stub zenity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/testing/testing.hpp"
#include "platform/dialogs/dialogs.hpp"

namespace qm::dialogs {
namespace {
namespace fs = std::filesystem;

// Compares the folder dialog's argument list with expected ones, then calls pick_folder once per
// case and compares the result with a path, no path or an error. Each case rewrites a small shell
// script that notes its arguments in a file before it acts.
TEST(FolderDialog, ArgumentsStartInsideTheFolderAndAttach) {
    EXPECT_EQ(folder_dialog_args("/home/u/Pictures", 0x2a00007),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=/home/u/Pictures/",
                                        "--attach=44040199"}));
    // A start that already ends in a slash must not gain a second one.
    EXPECT_EQ(folder_dialog_args("/home/u/", std::nullopt),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=/home/u/"}));
}

TEST(FolderDialog, ExitStatusIsChoiceCancelOrFailure) {
    testing::TempDir dir;
    const fs::path stub = dir / "zenity";
    const fs::path args_file = dir / "args";
    struct Case {
        const char* body;
        bool ok;
        std::optional<fs::path> chosen;
    };
    // The chosen path matters only where ok is true; cancelling is a success without a path.
    const Case cases[] = {
        {"printf '/tmp/chosen dir\\n'; exit 0", true, fs::path("/tmp/chosen dir")},
        {"exit 1", true, std::nullopt},
        {"exit 5", false, std::nullopt},
        {"exit 0", false, std::nullopt},
        {"kill -9 $$", false, std::nullopt},
    };
    ::setenv("QUILLMARK_ZENITY", stub.c_str(), 1);
    for (const Case& c : cases) {
        {
            // The stream's scope ends before pick_folder is called, so the script is complete and
            // closed by then.
            std::ofstream f(stub);
            f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_file.string() << "'\n" << c.body << "\n";
        }
        fs::permissions(stub, fs::perms::owner_all);
        auto r = pick_folder(dir.path(), 7);
        // Stops the test on a mismatch, before a value or error that is absent could be read.
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        if (r.ok()) {
            EXPECT_EQ(*r, c.chosen) << c.body;
        } else {
            EXPECT_NE(r.error().to_string().find("show folder dialog: "), std::string::npos) << r.error().to_string();
        }
        std::ifstream a(args_file);
        // Reads the whole file; one that could not be opened gives an empty string.
        std::string all((std::istreambuf_iterator<char>(a)), {});
        EXPECT_EQ(all, "--file-selection\n--directory\n--filename=" + dir.path().string() + "/\n--attach=7\n");
    }
    ::setenv("QUILLMARK_ZENITY", (dir / "missing").c_str(), 1);
    EXPECT_FALSE(pick_folder(dir.path(), std::nullopt).ok());
    ::unsetenv("QUILLMARK_ZENITY");
}

}  // namespace
}  // namespace qm::dialogs
