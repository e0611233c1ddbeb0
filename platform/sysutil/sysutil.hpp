// Talking to the user outside the program's windows: making sure command-line output reaches
// the terminal the program was started from, and showing a fatal error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::sysutil {

// The program inherits its terminal's streams; this only makes sure standard input, output and
// error are open, so that files opened later never take their place.
void attach_parent_console();

// Shows a fatal error: the text on standard error, then, when an X display is reachable, a small
// dialog titled "Quillmark" with an error icon, the text (drawn with a fontconfig face, so any
// language reads right) and an OK button; returns when the user has closed it.
// The environment variable QUILLMARK_NO_ERROR_DIALOG (any value) skips the dialog, for tests and
// scripted runs.
void error_box(std::string_view text);

// Splits a UTF-8 text into lines no wider than `width` at blanks and line breaks (for the
// dialog); a word wider than that keeps a line of its own. `measure` gives a text's width; without
// one, a text is as wide as its characters (code points) are many.
using Measure = std::function<std::size_t(std::string_view)>;
std::vector<std::string> wrap_text(std::string_view text, std::size_t width, const Measure& measure = {});

}  // namespace qm::sysutil
