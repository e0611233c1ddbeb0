// A GTK test program in another process.
#include "platform/testing/gtk_window.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace qm::testing {

GtkWindow::GtkWindow(const std::filesystem::path& script) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(in[0], 0);
        close(out[0]);
        close(in[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 15000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    std::istringstream words(line);
    std::string ready;
    words >> ready >> xid;
    if (ready != "ready") throw std::runtime_error("the GTK window did not start: " + line);
}

GtkWindow::~GtkWindow() {
    close(in_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
}

void GtkWindow::send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("write to the GTK window");
}

}  // namespace qm::testing
