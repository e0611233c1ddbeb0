// The logging facade: every module logs through it with its module path as target
// ("quillmark::shell", "quillmark_platform::capture"). Where the lines go is decided once by the
// program (the log file, standard error, a test's capture); until then they go to standard error.
#pragma once

#include <fmt/core.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

void set_max_level(Level level);
Level max_level();
bool enabled(Level level);

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;
// Replaces the sink; an empty function restores the standard-error sink. Returns the old one.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Error, target, f, std::forward<A>(args)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Warn, target, f, std::forward<A>(args)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Info, target, f, std::forward<A>(args)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Debug, target, f, std::forward<A>(args)...); }
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) { log(Level::Trace, target, f, std::forward<A>(args)...); }

// Collects the lines logged while it lives (for tests and for tools that print the log).
class Capture {
public:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Line> lines() const;
    bool contains(std::string_view fragment) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::log
