// Logging facade: level filter and the replaceable sink.
#include "core/base/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qm::log {
namespace {
std::atomic<Level> g_level{Level::Info};

// The sink and its lock outlive every other global: a thread that still logs while the process
// exits finds them, and its lines are dropped once the sink is closed.
struct SinkState {
    std::mutex mu;
    Sink sink;
    bool closed = false;
};
SinkState& state() {
    static SinkState* s = new SinkState;
    return *s;
}

// Closes the sink when the process's globals go; the sink itself (the log file) is released here.
struct CloseAtExit {
    CloseAtExit() { state(); }
    ~CloseAtExit() {
        Sink gone;
        std::lock_guard lock(state().mu);
        state().closed = true;
        std::swap(gone, state().sink);
    }
} g_close_at_exit;

void stderr_sink(Level level, std::string_view target, std::string_view message) {
    fmt::print(stderr, "{:<5} {} - {}\n", level_name(level), target, message);
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

void set_max_level(Level level) { g_level.store(level); }
Level max_level() { return g_level.load(); }
bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(g_level.load()); }

Sink set_sink(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (!s.closed) std::swap(s.sink, sink);
    return sink;
}

void write(Level level, std::string_view target, std::string_view message) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.closed) return;
    if (s.sink)
        s.sink(level, target, message);
    else
        stderr_sink(level, target, message);
}

struct Capture::Impl {
    mutable std::mutex mu;
    std::vector<Line> lines;
    Sink previous;
    Level previous_level;
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
    impl_->previous_level = max_level();
    set_max_level(Level::Trace);
    Impl* impl = impl_.get();
    impl_->previous = set_sink([impl](Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(impl->mu);
        impl->lines.push_back({level, std::string(target), std::string(message)});
    });
}

Capture::~Capture() {
    set_sink(std::move(impl_->previous));
    set_max_level(impl_->previous_level);
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(impl_->mu);
    return impl_->lines;
}

bool Capture::contains(std::string_view fragment) const {
    std::lock_guard lock(impl_->mu);
    for (const auto& l : impl_->lines)
        if (l.message.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace qm::log
