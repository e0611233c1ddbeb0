// Ids, easing, the animation store and the repaint scheduler.
#include "app/gui/stores.hpp"

#include <algorithm>
#include <cmath>

namespace qm::gui {

namespace {
// Turns names into 64-bit ids, moves values toward targets over time, and keeps track of when the
// next frame is due. Each animated id has one entry with a start, an end and a duration; a call
// works out the position at the given time and reports in moving whether it has yet to arrive. In
// the scheduler, request_at adds causes and take_due removes the due ones, both keeping earliest_
// in step with pending_ under mu_. The waker has its own mutex and is called after mu_ is
// released.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv(uint64_t h, std::string_view text) {
    // unsigned char keeps bytes above 127 from sign-extending into the upper bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}
}  // namespace

Id make_id(std::string_view text) { return fnv(kFnvOffset, text); }

Id make_id(Id parent, std::string_view text) {
    uint64_t h = kFnvOffset;
    // The parent's bytes go in lowest first by shifting, so the id does not depend on the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) {
        h ^= (parent >> (i * 8)) & 0xff;
        h *= kFnvPrime;
    }
    return fnv(h, text);
}

float ease(Easing e, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (e) {
        case Easing::Linear:
            return t;
        case Easing::QuadIn:
            return t * t;
        case Easing::QuadOut:
            return 1 - (1 - t) * (1 - t);
        case Easing::QuadInOut:
            return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
        case Easing::CubicIn:
            return t * t * t;
        case Easing::CubicOut:
            return 1 - (1 - t) * (1 - t) * (1 - t);
        case Easing::CubicInOut:
            return t < 0.5f ? 4 * t * t * t : 1 - 4 * (1 - t) * (1 - t) * (1 - t);
    }
    return t;
}

namespace {
// Where an entry stands at `now`, linear between from and to.
float position(float from, float to, double start, float seconds, double now) {
    if (seconds <= 0) return to;
    const float t = std::clamp(float((now - start) / seconds), 0.0f, 1.0f);
    return from + (to - from) * t;
}
}  // namespace

float Animations::animate_bool(Id id, bool value, float seconds, Easing easing, double now, bool& moving) {
    const float target = value ? 1.0f : 0.0f;
    // An id seen for the first time starts at rest on its target, so nothing moves on first show.
    auto [it, fresh] = entries_.try_emplace(id, Entry{target, target, now, 0});
    Entry& e = it->second;
    if (!fresh && e.to != target) {
        // Turning around mid-way keeps the speed: the remaining distance takes its share of
        // the full time.
        const float here = position(e.from, e.to, e.start, e.seconds, now);
        e.from = here;
        e.to = target;
        e.start = now;
        // With 0.2 seconds for the whole way, turning back at 0.25 takes 0.05 seconds.
        e.seconds = seconds * std::fabs(target - here);
    }
    // Entries hold the linear position and easing shapes only the returned value, so a turn never
    // starts from an eased one.
    const float raw = position(e.from, e.to, e.start, e.seconds, now);
    moving = raw != e.to;
    return ease(easing, raw);
}

float Animations::animate_value(Id id, float target, float seconds, double now, bool& moving) {
    auto [it, fresh] = entries_.try_emplace(id, Entry{target, target, now, 0});
    Entry& e = it->second;
    if (!fresh && e.to != target) {
        e.from = position(e.from, e.to, e.start, e.seconds, now);
        e.to = target;
        e.start = now;
        e.seconds = seconds;
    }
    const float v = position(e.from, e.to, e.start, e.seconds, now);
    moving = v != e.to;
    return v;
}

RepaintScheduler::RepaintScheduler(Clock clock) : clock_(std::move(clock)) { pending_.reserve(32); }

void RepaintScheduler::request_at(double due, RepaintCause cause) {
    bool earlier;
    {
        std::lock_guard lock(mu_);
        earlier = due < earliest_;
        if (earlier) earliest_ = due;
        // One entry per cause, holding its earliest due time, keeps the list as short as the
        // number of distinct callers however often they ask.
        auto same = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.cause == cause; });
        if (same == pending_.end())
            pending_.push_back({due, cause});
        else
            same->due = std::min(same->due, due);
    }
    // Only a request that moves the next frame forward needs to interrupt the wait.
    if (earlier) interrupt();
}

void RepaintScheduler::interrupt() {
    // Held during the call, so set_waker cannot replace the function while it runs.
    std::lock_guard lock(waker_mu_);
    if (waker_) waker_();
}

double RepaintScheduler::next_due() const {
    std::lock_guard lock(mu_);
    return earliest_;
}

bool RepaintScheduler::take_due(double now, std::vector<RepaintCause>& causes) {
    causes.clear();
    std::lock_guard lock(mu_);
    if (earliest_ > now) return false;
    double next = std::numeric_limits<double>::infinity();
    std::size_t keep = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].due <= now) {
            if (std::find(causes.begin(), causes.end(), pending_[i].cause) == causes.end())
                causes.push_back(pending_[i].cause);
        } else {
            next = std::min(next, pending_[i].due);
            // Entries not yet due slide down over the taken ones; keep never passes i, so none is
            // overwritten unread.
            pending_[keep++] = pending_[i];
        }
    }
    pending_.resize(keep);
    // Pending times 1.0 and 2.5 at now 2.0 leave 2.5 here; with none left it is infinity.
    earliest_ = next;
    return true;
}

void RepaintScheduler::set_waker(std::function<void()> waker) {
    std::lock_guard lock(waker_mu_);
    waker_ = std::move(waker);
}

}  // namespace qm::gui
