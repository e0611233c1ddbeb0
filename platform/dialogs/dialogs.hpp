// The desktop's own dialogs, shown without an owner window unless one is given: the file-save
// dialog of Save As, the folder dialog and the yes/no warning question. The file dialogs run the
// program's file chooser, quillmark-file-dialog, which stands beside the program; the question
// runs zenity. Each is started with an argument list, never through a shell, and blocks the
// calling thread until the user answers, so callers run them on a thread of their own. Every
// dialog carries its title and the program's window icon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::dialogs {

// One entry of the file-type list: its label and its patterns ("*.jpg;*.jpeg").
struct FileType {
    std::string label;
    std::string patterns;
};

struct SaveRequest {
    std::string title;
    std::filesystem::path folder;  // the start folder; used only when it is an existing folder
    std::string file_name;         // the proposed name
    std::vector<FileType> types;   // in the order shown
};

// The arguments after the program name that show the request.
std::vector<std::string> save_dialog_args(const SaveRequest& request);

// Shows the save dialog; it asks before a chosen existing file is replaced. The chosen path, or
// none when the user cancelled. Errors: "show save dialog: {}" when the dialog cannot be shown
// or gives no path.
Result<std::optional<std::filesystem::path>> save_file(const SaveRequest& request);

// The arguments of the folder dialog: titled `title`, opens in `start` (always given with a
// trailing "/", so the folder itself is the start rather than its parent) and, with a window id,
// is kept above that window.
std::vector<std::string> folder_dialog_args(const std::filesystem::path& start, std::optional<unsigned long> attach,
                                            std::string_view title);

// Shows the folder dialog. The chosen folder, or none when the user cancelled. Errors: "show
// folder dialog: {}" when the dialog cannot be shown, ends with another status or gives no path.
Result<std::optional<std::filesystem::path>> pick_folder(const std::filesystem::path& start,
                                                        std::optional<unsigned long> attach, std::string_view title);

// Asks a yes/no question with a warning icon, No the default. True only for Yes; a question that
// cannot be shown counts as No.
bool ask_yes_no(std::string_view title, std::string_view text);

// The arguments of the question.
std::vector<std::string> question_args(std::string_view title, std::string_view text);

// The icon (a PNG file) that every dialog shown from now on gives its window; an empty path
// gives none. Safe from any thread.
void set_window_icon(const std::filesystem::path& png);
std::filesystem::path window_icon();

// The program the question runs: $QUILLMARK_ZENITY when set (tests), else "zenity".
std::string zenity_program();

// The program the file dialogs run: $QUILLMARK_FILE_DIALOG when set (tests), else
// quillmark-file-dialog beside the running program.
std::string file_dialog_program();

}  // namespace qm::dialogs
