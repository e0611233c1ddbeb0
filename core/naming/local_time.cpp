// Local time. The standard library of this toolchain has no time-zone database access
// (std::chrono::current_zone), so the offset comes from the C library's localtime, whose
// broken-down result is compared with the instant it was made from.
#include "core/naming/local_time.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace qm::naming {
using namespace std::chrono;

std::optional<int64_t> LocalDateTime::unix_nanos() const {
    const __int128 day = sys_days(date).time_since_epoch().count();
    const __int128 ns = day * 86'400'000'000'000 + time_of_day.count() - __int128(offset.count()) * 1'000'000'000;
    if (ns < INT64_MIN || ns > INT64_MAX) return std::nullopt;
    return static_cast<int64_t>(ns);
}

int64_t LocalDateTime::unix_millis() const {
    const __int128 day = sys_days(date).time_since_epoch().count();
    const __int128 ns = day * 86'400'000'000'000 + time_of_day.count() - __int128(offset.count()) * 1'000'000'000;
    const __int128 ms = ns >= 0 ? ns / 1'000'000 : -((-ns + 999'999) / 1'000'000);
    return static_cast<int64_t>(ms);
}

LocalDateTime LocalDateTime::from_sys_time(sys_time<nanoseconds> t, seconds offset) {
    // The instant plus the offset can leave the 64-bit nanosecond range (a time near its ends
    // seen from a zone ahead of or behind UTC), so the day and the time of day are counted apart.
    constexpr int64_t kDayNs = 86'400'000'000'000;
    constexpr int64_t kDaySecs = 86'400;
    // The calendar holds years up to 32767 either way; offsets beyond a few days are no zone.
    const int64_t off = std::clamp<int64_t>(offset.count(), -1000 * kDaySecs, 1000 * kDaySecs);
    const int64_t n = t.time_since_epoch().count();
    int64_t day = n / kDayNs, ns = n % kDayNs;
    if (ns < 0) ns += kDayNs, --day;
    day += off / kDaySecs;
    ns += (off % kDaySecs) * 1'000'000'000;
    if (ns < 0) ns += kDayNs, --day;
    if (ns >= kDayNs) ns -= kDayNs, ++day;
    LocalDateTime out;
    out.date = year_month_day{sys_days{days{day}}};
    out.time_of_day = nanoseconds{ns};
    out.offset = seconds{off};
    return out;
}

seconds local_offset_at(sys_seconds t) {
    // std::localtime shares one static result between callers; the lock keeps our own callers
    // from reading each other's.
    static std::mutex lock;
    const std::time_t tt = static_cast<std::time_t>(t.time_since_epoch().count());
    std::tm tm{};
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::tm* p = std::localtime(&tt);
        if (!p) return seconds{0};
        tm = *p;
    }
    const sys_days date{year{tm.tm_year + 1900} / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       day(static_cast<unsigned>(tm.tm_mday))};
    // A leap second (tm_sec 60) is folded into the minute's last second.
    const auto local = date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec > 59 ? 59 : tm.tm_sec};
    return local - t;
}

LocalDateTime local_now() {
    const auto now = time_point_cast<nanoseconds>(system_clock::now());
    return LocalDateTime::from_sys_time(now, local_offset_at(floor<seconds>(now)));
}

}  // namespace qm::naming
