// The recording clock.
#include "record/timeline.hpp"

#include "core/base/log.hpp"

namespace qm::recorder {

void Timeline::start(Instant now) {
    paused_at_.reset();
    // Without this, a beat from before the start could open a gap over the limit and be cut from
    // the new recording.
    last_beat_.reset();
    started_at_ = now;
    excluded_ = Duration(0);
}

void Timeline::pause(Instant now) {
    if (!paused_at_) paused_at_ = now;
}

void Timeline::resume(Instant now) {
    if (!paused_at_) return;
    if (now > *paused_at_) excluded_ += now - *paused_at_;
    paused_at_.reset();
}

Duration Timeline::elapsed_at(Instant now) const {
    const Instant end = paused_at_ && *paused_at_ < now ? *paused_at_ : now;
    const Duration span = end > started_at_ ? end - started_at_ : Duration(0);
    return span > excluded_ ? span - excluded_ : Duration(0);
}

Duration Timeline::freeze(Instant now) {
    const Duration e = elapsed_at(now);
    if (!paused_at_) paused_at_ = now;
    return e;
}

void Timeline::beat(Instant now) {
    if (!last_beat_) {
        last_beat_ = now;
        return;
    }
    // `now` is read before `heartbeat` takes the lock, so another thread's later beat may already
    // be stored; stepping back to an older one would lengthen the next gap.
    if (now <= *last_beat_) return;
    const Instant old = *last_beat_;
    const Duration gap = now - old;
    last_beat_ = now;
    if (gap <= kStallLimit) return;
    if (!paused_at_) {
        excluded_ += gap;
    } else if (*paused_at_ > old) {
        // The time from the pause onwards is left to `resume`, which would otherwise count it
        // twice: beats at 11 s and 14 s with a pause at 11.5 s exclude 0.5 s here.
        excluded_ += *paused_at_ - old;
    } else {
        return;  // the whole gap lies in paused time
    }
    log::warn("quillmark_record::recorder", "recording clock jumped {:.1f} s (sleep or a stall); left out of the recording",
              std::chrono::duration<double>(gap).count());
}

void heartbeat(std::mutex& lock, Timeline& timeline, Instant now) {
    std::lock_guard g(lock);
    timeline.beat(now);
}

}  // namespace qm::recorder
