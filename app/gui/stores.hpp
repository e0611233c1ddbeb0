// The stores of the GUI context that need neither a window nor ImGui: ids made from texts, the
// id-keyed temporary memory, easing curves and the animation store, and the repaint scheduler
// that any thread may ask for a frame.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <source_location>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm::gui {

// A widget, window or memory id. Ids made from texts are stable between runs.
using Id = uint64_t;
// The id of a text (64-bit FNV-1a).
Id make_id(std::string_view text);
// An id made from a parent id and a text, for ids inside a scope.
Id make_id(Id parent, std::string_view text);

// Temporary per-context memory: one typed value per id. A value read as another type than it
// was stored with counts as absent.
class MemoryStore {
public:
    template <class T>
    T* get(Id id) {
        auto it = values_.find(id);
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    T get_or(Id id, T fallback) {
        T* v = get<T>(id);
        return v ? *v : fallback;
    }
    template <class T>
    void insert(Id id, T value) {
        values_[id] = std::move(value);
    }
    // The value of `id`, made from `make` when absent (or of another type).
    template <class T, class Make>
    T& get_or_insert_with(Id id, Make&& make) {
        auto& slot = values_[id];
        if (T* v = std::any_cast<T>(&slot)) return *v;
        slot = T(make());
        return *std::any_cast<T>(&slot);
    }
    bool contains(Id id) const { return values_.count(id) != 0; }
    void remove(Id id) { values_.erase(id); }
    void clear() { values_.clear(); }
    std::size_t size() const { return values_.size(); }

private:
    std::unordered_map<Id, std::any> values_;
};

enum class Easing {
    Linear,
    QuadIn,
    QuadOut,
    QuadInOut,
    CubicIn,
    CubicOut,
    CubicInOut,
};

// The curve at t, with t clamped to 0 ... 1; every curve gives 0 at 0 and 1 at 1.
float ease(Easing e, float t);

// Bool and value animations keyed by id, on the context's clock. The first call for an id
// starts at its target (nothing animates into existence); later changes of the target move
// there over the given time.
class Animations {
public:
    // 0 ... 1 toward `value`: the linear progress moves at 1/seconds per second and is shaped by
    // `easing`. `moving` is set while the animation has not arrived.
    float animate_bool(Id id, bool value, float seconds, Easing easing, double now, bool& moving);
    // A value that reaches `target` `seconds` after the target last changed, linearly from
    // where it was then.
    float animate_value(Id id, float target, float seconds, double now, bool& moving);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        float from = 0;
        float to = 0;
        double start = 0;
        float seconds = 0;
    };
    std::unordered_map<Id, Entry> entries_;
};

// What asked for a frame: a source position, and a label when the caller gave one.
struct RepaintCause {
    const char* file = "";
    uint32_t line = 0;
    const char* label = "";
    static RepaintCause here(const char* label = "", std::source_location loc = std::source_location::current()) {
        return {loc.file_name(), loc.line(), label};
    }
    friend bool operator==(const RepaintCause& a, const RepaintCause& b) {
        return std::string_view(a.file) == b.file && a.line == b.line && std::string_view(a.label) == b.label;
    }
};

// Repaint requests from any thread. Each request carries a due time; the earliest pending
// request decides when the next frame runs. At the start of a frame the loop takes every due
// request: their causes are the frame's causes. Requests that are not due yet stay pending.
class RepaintScheduler {
public:
    using Clock = std::function<double()>;
    explicit RepaintScheduler(Clock clock);

    // Thread-safe.
    void request_at(double due, RepaintCause cause);
    void request_now(RepaintCause cause) { request_at(now(), cause); }
    void request_after(double seconds, RepaintCause cause) { request_at(now() + seconds, cause); }
    // Wakes the loop into a frame at once (a repaint request with this cause).
    void wake(RepaintCause cause = RepaintCause::here("wake")) { request_now(cause); }
    // Interrupts the loop's wait so that it looks at the requests again, asking for no frame.
    void interrupt();
    // The due time of the earliest pending request; infinity when none is pending.
    double next_due() const;
    double now() const { return clock_(); }

    // Takes the requests due at `now` into `causes` (cleared first); true when any was due.
    bool take_due(double now, std::vector<RepaintCause>& causes);

    // The call that interrupts the loop's wait (the backend's empty event); set by the loop,
    // cleared before the loop ends. Called with no lock of ours held.
    void set_waker(std::function<void()> waker);

private:
    struct Pending {
        double due;
        RepaintCause cause;
    };
    Clock clock_;
    mutable std::mutex mu_;
    std::vector<Pending> pending_;
    double earliest_ = std::numeric_limits<double>::infinity();
    std::mutex waker_mu_;
    std::function<void()> waker_;
};

}  // namespace qm::gui
