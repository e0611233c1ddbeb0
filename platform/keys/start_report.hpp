// The start handshake of the platform's service threads: the spawner waits a bounded time for
// the new thread's one report (its own error, or what the owner needs to talk to it), so a
// thread that hangs while setting up never blocks the caller for long.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::platform_thread {

// The wait's own failure texts, as the owners show them inside their "did not start" message.
inline constexpr const char* kTimedOut = "timed out waiting on channel";
inline constexpr const char* kClosed = "channel is empty and sending half is closed";

// The thread's report, or none when it did not come within `limit`; `why` then holds the
// reason (a time-out, or a thread that ended without reporting).
template <class T, class Rep, class Period>
std::optional<T> await_start(Receiver<T>& rx, std::chrono::duration<Rep, Period> limit, std::string& why) {
    T report{Error("")};
    switch (rx.recv_timeout(report, limit)) {
        case RecvStatus::Value: return report;
        case RecvStatus::Timeout: why = kTimedOut; return std::nullopt;
        default: why = kClosed; return std::nullopt;
    }
}

}  // namespace qm::platform_thread
