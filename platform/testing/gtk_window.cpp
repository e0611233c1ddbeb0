// A GTK test program in another process.
#include "platform/testing/gtk_window.hpp"

#include <sstream>
#include <stdexcept>

namespace qm::testing {

// The system interpreter: it is the one with the GTK bindings.
GtkWindow::GtkWindow(const std::filesystem::path& script) : child_({"/usr/bin/python3", script.string()}) {
    const std::string line = child_.read_line().value_or("");
    std::istringstream words(line);
    std::string ready;
    words >> ready >> xid;
    if (ready != "ready") throw std::runtime_error("the GTK window did not start: " + line);
}

void GtkWindow::send(const std::string& command) {
    if (!child_.write(command + "\n")) throw std::runtime_error("write to the GTK window");
}

}  // namespace qm::testing
