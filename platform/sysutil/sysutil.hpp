// Talking to the user outside the program's windows: making sure command-line output reaches
// the terminal the program was started from, and showing a fatal error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::sysutil {

// The program inherits its terminal's streams; this only makes sure standard input, output and
// error are open, so that files opened later never take their place.
void attach_parent_console();

// Shows a fatal error: the text on standard error, then, when an X display is reachable, a small
// dialog titled "Quillmark" with the text and an OK button; returns when the user has closed it.
// The environment variable QUILLMARK_NO_ERROR_DIALOG (any value) skips the dialog, for tests and
// scripted runs.
void error_box(std::string_view text);

// Splits a text into lines of at most `width` characters at blanks (for the dialog).
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

}  // namespace qm::sysutil
