/*
 * Adds up idle frames and their causes, and judges the streak when a frame arrives. There is no
 * timer, so a shell that draws nothing logs nothing, and a streak can run well past 60 s before
 * its report. A report and a frame with something open both start the count afresh, but the time
 * of the last Info line is kept.
 */
#include "app/shell/idle_watch/idle_watch.hpp"

#include <algorithm>

#include "core/base/log.hpp"

namespace qm::shell {

void IdleWatch::restart(Clock::time_point now) {
    streak_start_ = now;
    frames_ = 0;
    causes_.clear();
}

void IdleWatch::frame(Clock::time_point now, bool nothing_open, const std::vector<std::string>& causes) {
    using namespace std::chrono;
    if (!nothing_open) return restart(now);
    ++frames_;
    for (const auto& c : causes) ++causes_[c];
    const auto elapsed = now >= streak_start_ ? duration_cast<seconds>(now - streak_start_).count() : 0;
    if (elapsed < 60) return;
    log::debug("quillmark::idle_watch", "idle frames: {} in {} s", frames_, elapsed);
    std::optional<std::string> message;
    if (frames_ >= 121 && (!last_report_ || now - *last_report_ >= hours(1))) {
        std::vector<std::pair<std::string, std::uint32_t>> sorted(causes_.begin(), causes_.end());
        // The map yields causes in text order and a stable sort keeps that order among equal
        // counts, so the list is the same from run to run.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string list;
        for (std::size_t i = 0; i < sorted.size() && i < 5; ++i)
            list += (i ? ", " : "") + sorted[i].first + " x" + std::to_string(sorted[i].second);
        if (list.empty()) list = "(no recorded cause)";
        message = "idle frames: " + std::to_string(frames_) + " in " + std::to_string(elapsed) +
                  " s with nothing open; repaint requested by: " + list;
        last_report_ = now;
    }
    restart(now);
    if (message) log::info("quillmark::shell", "{}", *message);
}

}  // namespace qm::shell
