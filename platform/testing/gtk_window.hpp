// A small GTK program in another process, for tests that read another program's window: the
// test gives the Python script, which prints "ready XID" once its window is shown and then reads
// commands, one per line, on its standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/testing/child.hpp"

namespace qm::testing {

class GtkWindow {
public:
    // A program for the constructor: a window titled `title` at (x, y) of w x h that `body`
    // (Python, indented at the top level) fills through the variable `w`; the program shows it,
    // prints "ready XID" and runs GTK's main loop.
    static std::string program(std::string_view title, int x, int y, int width, int height, std::string_view body);

    // Runs `script` with python3 and waits (up to 15 s) for its "ready XID" line; throws when it
    // does not come.
    explicit GtkWindow(const std::filesystem::path& script);
    GtkWindow(const GtkWindow&) = delete;
    GtkWindow& operator=(const GtkWindow&) = delete;

    // Writes one command line to the program.
    void send(const std::string& command);

    uint64_t xid = 0;

private:
    Child child_;
};

}  // namespace qm::testing
