// HangGuard runs a call that can block for ever on a named helper thread with a deadline, and
// refuses new calls while an abandoned one is still blocked or within a cool-down after it.
// The hang note (wgc_memo) remembers hangs across restarts in "wgc-hang.txt" in the data folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/base/thread.hpp"

namespace qm::capture {

struct HangGuardError {
    enum Kind { Skipped, TimedOut, Panicked, Spawn } kind;
    std::string detail;  // the reason (Skipped) or the system error (Spawn)
    std::string to_string() const;
};

class HangGuard {
public:
    using Clock = std::chrono::steady_clock;
    explicit HangGuard(std::chrono::seconds cool_down = std::chrono::seconds(300),
                       std::function<Clock::time_point()> now = [] { return Clock::now(); });

    // None when a call may start, else "an earlier call is still blocked" or
    // "an earlier call hung recently".
    std::optional<std::string> check() const;

    // Runs `job` on a new thread named `name` and waits at most `deadline` for its value.
    template <class T>
    std::variant<T, HangGuardError> run(const std::string& name, std::chrono::milliseconds deadline,
                                        std::function<T()> job);

    uint64_t blocked() const { return blocked_.load(); }

private:
    void note_abandoned();
    std::atomic<uint64_t> blocked_{0};
    mutable std::mutex mu_;
    std::optional<Clock::time_point> last_hang_;
    std::chrono::seconds cool_down_;
    std::function<Clock::time_point()> now_;
};

namespace detail {
enum class CallState : uint8_t { Running, Finished, Abandoned };
template <class T>
struct GuardedCall {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool done = false;  // the helper ended (with or without a value)
    std::atomic<CallState> state{CallState::Running};
};
}  // namespace detail

template <class T>
std::variant<T, HangGuardError> HangGuard::run(const std::string& name, std::chrono::milliseconds deadline,
                                               std::function<T()> job) {
    if (auto reason = check()) return HangGuardError{HangGuardError::Skipped, *reason};
    auto call = std::make_shared<detail::GuardedCall<T>>();
    try {
        spawn_named(name, [call, job = std::move(job), this] {
            std::optional<T> v;
            try {
                v.emplace(job());
            } catch (...) {
                // A job that throws is a helper that died: nothing is sent.
            }
            {
                std::lock_guard lock(call->mu);
                call->value = std::move(v);
                call->done = true;
            }
            call->cv.notify_all();
            if (call->state.exchange(detail::CallState::Finished) == detail::CallState::Abandoned && call->value)
                blocked_.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        return HangGuardError{HangGuardError::Spawn, e.what()};
    }
    std::unique_lock lock(call->mu);
    if (!call->cv.wait_for(lock, deadline, [&] { return call->done; })) {
        auto expected = detail::CallState::Running;
        if (call->state.compare_exchange_strong(expected, detail::CallState::Abandoned)) {
            lock.unlock();
            note_abandoned();
            return HangGuardError{HangGuardError::TimedOut, {}};
        }
        // The helper finished right at the deadline: its value counts.
        call->cv.wait(lock, [&] { return call->done; });
    }
    if (!call->value) return HangGuardError{HangGuardError::Panicked, {}};
    return std::move(*call->value);
}

// The hang note.
struct HangNote {
    uint64_t at = 0;
    uint32_t count = 0;
    friend bool operator==(const HangNote&, const HangNote&) = default;
};

namespace wgc_memo {
// Parses a note file; none when it is missing or malformed.
std::optional<HangNote> read_note(const std::filesystem::path& path);
std::optional<HangNote> parse_note(std::string_view text);
bool hung_recently();
bool retry_due();
void note_hang();
void clear_note();

// The decisions at a given Unix time, for tests and the calls above.
bool hung_recently_at(const HangNote& n, uint64_t now);
// The note file: data folder + "wgc-hang.txt"; `set_note_path` points it elsewhere and forgets
// the cached copy (tests).
std::filesystem::path note_path();
void set_note_path_for_tests(std::filesystem::path p);
}  // namespace wgc_memo

}  // namespace qm::capture
