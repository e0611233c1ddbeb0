// The settings model: enumeration words, the colour text rule and the UTC date-time helper.
#include "core/config/config.hpp"

#include "core/naming/utf8.hpp"

namespace qm::config {

std::string_view after_region_name(AfterRegion v) {
    switch (v) {
        case AfterRegion::Annotate: return "annotate";
        case AfterRegion::Window: return "window";
        case AfterRegion::Instant: return "instant";
    }
    // Reached only by a value outside the enumerators, such as an integer cast to AfterRegion; it
    // then gets the word of Capture's default.
    return "annotate";
}

std::string_view beautify_background_name(BeautifyBackground v) {
    switch (v) {
        case BeautifyBackground::Solid: return "solid";
        case BeautifyBackground::Gradient: return "gradient";
        case BeautifyBackground::Blurred: return "blurred";
    }
    // The fallback is Beautify's default background, not the first enumerator.
    return "gradient";
}

std::string_view beautify_aspect_name(BeautifyAspect v) {
    switch (v) {
        case BeautifyAspect::Free: return "free";
        case BeautifyAspect::Wide: return "wide";
        case BeautifyAspect::Square: return "square";
        case BeautifyAspect::Portrait: return "portrait";
    }
    return "free";
}

UtcDateTime UtcDateTime::from_sys_time(std::chrono::sys_time<std::chrono::nanoseconds> t) {
    using namespace std::chrono;
    // floor rounds towards the past, so in_day stays within 0 and one day even before 1970.
    // Truncation towards zero would leave it negative there, and the casts to uint32_t would wrap.
    const auto day = floor<days>(t);
    const auto in_day = t - day;
    const auto secs = floor<seconds>(in_day);
    UtcDateTime out;
    out.date = year_month_day{day};
    out.second_of_day = static_cast<uint32_t>(secs.count());
    out.nanosecond = static_cast<uint32_t>((in_day - secs).count());
    return out;
}

UtcDateTime UtcDateTime::from_unix(int64_t unix_seconds, uint32_t nanosecond) {
    using namespace std::chrono;
    const auto t = sys_seconds{seconds{unix_seconds}};
    const auto day = floor<days>(t);
    UtcDateTime out;
    out.date = year_month_day{day};
    out.second_of_day = static_cast<uint32_t>((t - day).count());
    // Stored as given: a value of 1000000000 or more is not carried into second_of_day, so the
    // caller must keep it below one second. It counts forward from unix_seconds, also for negative
    // seconds.
    out.nanosecond = nanosecond;
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<ColorBytes> parse_hex_color(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    if (t.empty() || t[0] != '#') return std::nullopt;
    // Non-ASCII bytes are no hexadecimal digits, so the digit test below refuses them whatever
    // the length; the length test counts bytes.
    if (t.size() != 7 && t.size() != 9) return std::nullopt;
    // Alpha starts at 255 and is overwritten only when a fourth pair of digits follows.
    uint8_t bytes[4] = {0, 0, 0, 255};
    // Both accepted lengths are odd, so t[i + 1] exists for each i. In "#FF8A3DCC", i = 7 reads
    // "CC", giving 12 * 16 + 12 = 204 in bytes[3].
    for (std::size_t i = 1; i < t.size(); i += 2) {
        const int hi = hex_value(t[i]), lo = hex_value(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[(i - 1) / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return ColorBytes{bytes[0], bytes[1], bytes[2], bytes[3]};
}

}  // namespace qm::config
