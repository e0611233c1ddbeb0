// Handing work to the desktop and asking it about itself: showing a file selected in the file
// manager, opening a file, folder or web address with the user's default program, finding the
// Desktop folder, reading the accent colour and giving unused memory back to the system.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::system {

// Shows the file selected in a file-manager window (org.freedesktop.FileManager1.ShowItems on
// the session bus, on thread "quillmark-reveal"); when the file manager answers with an error,
// opens the file's folder instead. Blocks for at most about 4 s (and the open wait of the folder's
// opener); a file manager that takes longer counts as success. Errors: "path does not exist: {}",
// "spawn reveal thread: {}", and those of the opener as `shell_open` has them.
Status reveal_in_explorer(const std::filesystem::path& path);

// The body of the reveal thread: asks the file manager and sends the outcome.
void reveal_thread(std::filesystem::path absolute, Sender<Status> result);

// Opens a web address (http or https) or an existing file or folder with xdg-open, started with
// an argument list, never through a shell. Any other text is refused, so no text can choose a
// program to run: executable files and desktop launchers are not opened either. Waits for the
// opener's verdict for at most the open wait (2 s): an opener that fails within it, as xdg-open
// does at once when no program opens the item, fails the call with "xdg-open failed for {} (code
// {})"; one still running then has handed the item to its program and counts as success.
Status shell_open(std::string_view text);

// Sets how long `shell_open` and the reveal's folder fallback wait for the opener's verdict (tests
// lengthen it, so that a loaded machine never turns a failure into a success); returns the
// previous one.
std::chrono::milliseconds set_open_wait(std::chrono::milliseconds wait);

// The user's Desktop folder (XDG user dirs: XDG_DESKTOP_DIR, else $HOME/Desktop), or nothing.
std::optional<std::filesystem::path> known_folder();

// The desktop's accent colour (red, green, blue, alpha) from the settings portal, or nothing.
std::optional<std::array<uint8_t, 4>> accent_color();

// Hands freed heap pages back to the system.
void trim_working_set();
// Keeps the heap to one allocation arena, so that memory freed by the many short-lived threads
// is found again by the next ones instead of staying spread over an arena per thread, and the
// working-set trim reaches all of it. Called by a process that may become the instance, before
// it starts its threads.
void limit_heap_arenas();

// The absolute form of a path against the current folder; the path as given when that fails.
std::filesystem::path absolute_or_given(const std::filesystem::path& p);

// True when the text is an http or https address (any letter case) with no white space or
// control character in it.
bool is_web_address(std::string_view text);

// The Desktop folder named by a user-dirs.dirs text, with $HOME expanded; nothing when the file
// does not name it.
std::optional<std::filesystem::path> desktop_from_user_dirs(std::string_view text, const std::string& home);

}  // namespace qm::system
