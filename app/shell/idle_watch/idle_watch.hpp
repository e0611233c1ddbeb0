// The idle watch: counts the frames the shell draws while nothing is open, with the repaint
// causes that asked for them. Every streak of at least 60 s ends with a Debug line; a streak of
// more than 120 frames also gives one Info line naming the top five causes, at most once an hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::shell {

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit IdleWatch(Clock::time_point now) : streak_start_(now) {}

    // One frame. `nothing_open` false ends the streak without a word; else the frame and its
    // causes ("{file}:{line} {reason}") are counted.
    void frame(Clock::time_point now, bool nothing_open, const std::vector<std::string>& causes);

    std::uint32_t frames() const { return frames_; }

private:
    void restart(Clock::time_point now);
    Clock::time_point streak_start_;
    std::optional<Clock::time_point> last_report_;
    std::map<std::string, std::uint32_t> causes_;
    std::uint32_t frames_ = 0;
};

}  // namespace qm::shell
