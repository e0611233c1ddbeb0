// A real xterm in another process, for tests of the X clients of the old kind: the server paints
// their background, they draw their text on each Expose event, and they set a title past Latin-1
// as COMPOUND_TEXT in WM_NAME only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child.hpp"

namespace qm::testing {

class Xterm {
public:
    // Starts xterm in the UTF-8 locale, titled `title`, `columns` x `rows` characters at (x, y),
    // black on white without a scrollbar, showing `lines` with its cursor hidden. Returns once its
    // window is shown and the text has been handed to it (xterm draws it a moment later); throws
    // when that does not happen within 15 s.
    Xterm(const std::string& title, int x, int y, int columns, int rows, const std::vector<std::string>& lines = {});
    ~Xterm();
    Xterm(const Xterm&) = delete;
    Xterm& operator=(const Xterm&) = delete;

    // Its top-level client window (the one the window manager frames).
    uint64_t window = 0;

private:
    std::filesystem::path dir_;
    Child child_;
};

}  // namespace qm::testing
