// A real xterm started by a test.
#include "platform/testing/xterm.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/testing/xvfb.hpp"

namespace qm::testing {
namespace {

// A folder of its own for the text an xterm shows, made before the xterm starts.
std::filesystem::path text_folder(const std::vector<std::string>& lines) {
    static int serial = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("qm-xterm-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    std::ofstream text(dir / "text");
    for (std::size_t i = 0; i < lines.size(); ++i) text << lines[i] << (i + 1 < lines.size() ? "\n" : "");
    return dir;
}

}  // namespace

Xterm::Xterm(const std::string& title, int x, int y, int columns, int rows, const std::vector<std::string>& lines)
    : dir_(text_folder(lines)),
      child_({"env", "LC_ALL=C.UTF-8", "xterm", "-T", title, "-geometry",
              std::to_string(columns) + "x" + std::to_string(rows) + "+" + std::to_string(x) + "+" + std::to_string(y),
              "-fg", "black", "-bg", "white", "+sb", "-e", "sh", "-c",
              // Hides the cursor, shows the text and says so through a file of its own.
              "printf '\\033[?25l'; cat \"$0/text\"; : > \"$0/shown\"; exec sleep 3600", dir_.string()}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        std::string out;
        if (window == 0 && run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(child_.pid())}, &out) == 0)
            window = std::stoull(out);
        if (window != 0 && std::filesystem::exists(dir_ / "shown")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("xterm \"" + title + "\" did not show its window");
}

Xterm::~Xterm() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace qm::testing
