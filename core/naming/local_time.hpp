// Local date and time with its offset from UTC, to the nanosecond: the time of a save as the
// file-name template and the backup stamps use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qm::naming {

struct LocalDateTime {
    std::chrono::year_month_day date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
    std::chrono::nanoseconds time_of_day{0};  // since local midnight, below 24 hours
    std::chrono::seconds offset{0};           // local time minus UTC

    // The instant as nanoseconds since 1970-01-01 00:00:00 UTC; nothing when that does not fit
    // a signed 64-bit integer.
    std::optional<int64_t> unix_nanos() const;
    // The instant in whole milliseconds since 1970 (rounded down); every date the calendar holds
    // fits.
    int64_t unix_millis() const;

    // The instant `t` as seen in a zone `offset` away from UTC.
    static LocalDateTime from_sys_time(std::chrono::sys_time<std::chrono::nanoseconds> t, std::chrono::seconds offset);

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The current time in the system's local zone.
LocalDateTime local_now();

// The local zone's offset from UTC at the instant `t`.
std::chrono::seconds local_offset_at(std::chrono::sys_seconds t);

}  // namespace qm::naming
