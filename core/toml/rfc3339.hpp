// The RFC 3339 date-and-time text reader of the settings: a date, the letter T (or t, or a
// blank), a time with an optional fraction, and an offset (Z, z, +hh:mm, -hh:mm or UTC in any
// letter case), then nothing but white space. The instant is given in UTC.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace qm::tomldoc {

struct UtcInstant {
    int64_t unix_seconds = 0;
    uint32_t nanosecond = 0;
    friend bool operator==(const UtcInstant&, const UtcInstant&) = default;
};

// The instant, or the text of the failure: "input is out of range", "no possible date and time
// matching input", "premature end of input", "input contains invalid characters", "trailing input".
std::variant<UtcInstant, std::string_view> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);

}  // namespace qm::tomldoc
