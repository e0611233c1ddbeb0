// A program started by a test, with its standard output readable line by line and its standard
// input writable; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm::testing {

class Child {
public:
    // Starts argv (searched in PATH); standard error goes to /dev/null.
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output without its line feed; none at the end of the output or
    // when no line comes within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The same, empty when none comes.
    std::string next_line(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return read_line(timeout).value_or(std::string());
    }
    // Writes the text to standard input.
    bool write(const std::string& text);
    void signal(int sig);
    // Waits for the end: the exit status, or -1 when it was ended by a signal.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string pending_;
    bool reaped_ = false;
};

}  // namespace qm::testing
