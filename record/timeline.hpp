// The recording clock: time since the recording started, without paused spans and without
// stalls (gaps of more than 2 s between heartbeats, when the computer slept or the process
// hung). Every operation takes its instant from the caller, so tests drive it with a fake clock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace qm::recorder {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

class Timeline {
public:
    // A new timeline stands still (paused at its creation) until it is started.
    explicit Timeline(Instant now) : paused_at_(now), started_at_(now) {}

    // Runs from `now` with zero elapsed; time before (a countdown) never counts.
    void start(Instant now);
    // The first pause instant stays.
    void pause(Instant now);
    void resume(Instant now);
    Duration elapsed_at(Instant now) const;
    // The elapsed time at `now`; the clock stands still from then on.
    Duration freeze(Instant now);
    // Records that a recording thread is alive at `now`; a gap of more than 2 s since the last
    // beat is left out of the recording time (only its part before a pause).
    void beat(Instant now);

    bool paused() const { return paused_at_.has_value(); }
    std::optional<Instant> paused_at() const { return paused_at_; }
    Duration excluded() const { return excluded_; }

private:
    std::optional<Instant> paused_at_;
    std::optional<Instant> last_beat_;
    Instant started_at_;
    Duration excluded_{0};
};

// The stall limit between heartbeats.
inline constexpr Duration kStallLimit = std::chrono::seconds(2);

// `Timeline::beat` under the timeline lock.
void heartbeat(std::mutex& lock, Timeline& timeline, Instant now);

}  // namespace qm::recorder
