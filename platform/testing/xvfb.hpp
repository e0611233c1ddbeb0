// A private X server for display tests: each test that needs a screen of its own (known size,
// nothing else drawing on it) starts one, and it is stopped when the object goes away. While it
// lives, DISPLAY points at it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/child.hpp"

namespace qm::testing {

class Xvfb {
public:
    // Starts Xvfb with one screen of `width` x `height` at 24 bits; aborts the test run when the
    // server does not come up within a few seconds.
    Xvfb(int width = 640, int height = 480);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
    std::string old_display_;
    bool had_display_ = false;
};

// Runs a command (argument list, no shell) with the current environment; returns its exit status
// and, in `out`, what it printed on standard output.
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr);

// Runs xdotool with `args` (keys typed on the current display); its exit status.
int xdotool(std::vector<std::string> args);

// What `xdotool search args...` prints: the ids of the matching windows, one a line. xdotool
// ends at the first X error it meets, which a window closing while it looks gives, and prints
// nothing then, as when nothing matches: such a search is made again.
std::string xdotool_search(std::vector<std::string> args);

// The id (as xdotool prints it) of the first window whose title matches the regular expression
// `pattern`, waiting up to `limit` for one; none when there is none by then.
std::optional<std::string> find_window(const std::string& pattern,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// The inner top-left corner on the root window of the first visible window titled `title`,
// whatever frame the window manager adds; none while no such window is mapped.
std::optional<std::pair<int, int>> window_origin(const std::string& title);

}  // namespace qm::testing
