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

std::string GtkWindow::program(std::string_view title, int x, int y, int width, int height, std::string_view body) {
    std::ostringstream out;
    out << "import sys, gi\n"
           "gi.require_version('Gtk', '3.0')\n"
           "gi.require_version('GdkX11', '3.0')\n"
           "from gi.repository import Gtk, GLib, GdkX11\n"
        << "w = Gtk.Window(title=\"" << title << "\")\n"
        << "w.move(" << x << ", " << y << ")\n"
        << "w.set_default_size(" << width << ", " << height << ")\n"
        << body
        << "\nw.show_all()\n"
           "def ready():\n"
           "    print(\"ready\", w.get_window().get_xid(), flush=True)\n"
           "    return False\n"
           "GLib.timeout_add(300, ready)\n"
           "Gtk.main()\n";
    return out.str();
}

void GtkWindow::send(const std::string& command) {
    if (!child_.write(command + "\n")) throw std::runtime_error("write to the GTK window");
}

}  // namespace qm::testing
