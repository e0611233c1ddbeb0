// RFC 3339 text to a UTC instant.
#include "core/toml/rfc3339.hpp"

namespace qm::tomldoc {

namespace {

// Success is never signalled by one of these texts: `literal` returns an empty view for success,
// so each of them must stay non-empty.
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kImpossible = "no possible date and time matching input";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooLong = "trailing input";

struct Cursor {
    std::string_view s;
    std::size_t p = 0;
    bool at_end() const { return p >= s.size(); }
    // At the end this gives NUL, which is neither a point nor a digit, so the fraction test and
    // the fraction loop stop there without a bounds check of their own.
    char peek() const { return at_end() ? '\0' : s[p]; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `n` digits; the failure text otherwise.
std::variant<int, std::string_view> digits(Cursor& c, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (c.at_end()) return kTooShort;
        if (!is_digit(c.peek())) return kInvalid;
        v = v * 10 + (c.s[c.p++] - '0');
    }
    return v;
}

// The end is tested before the character, so cut-off text is reported as premature end and not as
// an invalid character.
std::string_view literal(Cursor& c, char ch) {
    if (c.at_end()) return kTooShort;
    if (c.peek() != ch) return kInvalid;
    ++c.p;
    return {};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted first: -1 gives era -1 and year
    // 399 within it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + int64_t(doe) - 719468;
}

std::variant<UtcInstant, std::string_view> parse_rfc3339(std::string_view text) {
    Cursor c{text};
// Both macros return from the whole function on the first failure; this one also declares its
// variable in the enclosing scope.
#define QM_TAKE(var, n)                                                     \
    int var;                                                                \
    {                                                                       \
        auto r_ = digits(c, n);                                             \
        if (auto* e_ = std::get_if<std::string_view>(&r_)) return *e_;      \
        var = std::get<int>(r_);                                            \
    }
#define QM_LIT(ch)                                \
    {                                             \
        std::string_view e_ = literal(c, ch);     \
        if (!e_.empty()) return e_;               \
    }
    QM_TAKE(year, 4)
    QM_LIT('-')
    QM_TAKE(month, 2)
    QM_LIT('-')
    QM_TAKE(day, 2)
    if (c.at_end()) return kTooShort;
    {
        const char sep = c.peek();
        if (sep != 'T' && sep != 't' && sep != ' ') return kInvalid;
        ++c.p;
    }
    QM_TAKE(hour, 2)
    QM_LIT(':')
    QM_TAKE(minute, 2)
    QM_LIT(':')
    QM_TAKE(second, 2)
    uint32_t nanos = 0;
    if (c.peek() == '.') {
        ++c.p;
        if (c.at_end()) return kTooShort;
        if (!is_digit(c.peek())) return kInvalid;
        int n = 0;
        while (is_digit(c.peek())) {
            // Digits past the ninth are read but dropped, so the fraction is cut, not rounded.
            if (n < 9) nanos = nanos * 10 + uint32_t(c.peek() - '0');
            ++n;
            ++c.p;
        }
        // Scales a short fraction to nanoseconds: ".5" leaves 5 after one digit, and eight more
        // factors of ten make 500000000.
        for (; n < 9; ++n) nanos *= 10;
    }
    if (c.at_end()) return kTooShort;
    int offset_minutes = 0;
    const char o = c.peek();
    if (o == 'Z' || o == 'z') {
        ++c.p;
    } else if (o == '+' || o == '-') {
        ++c.p;
        QM_TAKE(oh, 2)
        QM_LIT(':')
        QM_TAKE(om, 2)
        if (oh >= 24 || om >= 60) return kOutOfRange;
        // The sign covers the whole sum, so "-00:30" gives -30 although its hour is zero.
        offset_minutes = (o == '-' ? -1 : 1) * (oh * 60 + om);
    } else if (lower(o) == 'u') {
        if (c.s.size() - c.p < 3) return kTooShort;
        if (lower(c.s[c.p + 1]) != 't' || lower(c.s[c.p + 2]) != 'c') return kInvalid;
        c.p += 3;
    } else {
        return kInvalid;
    }
#undef QM_TAKE
#undef QM_LIT
    while (!c.at_end() && is_space(c.peek())) ++c.p;
    // Trailing text is reported before the date and time ranges are looked at.
    if (!c.at_end()) return kTooLong;

    // A leap second cannot be held by the settings' instant, so 60 is refused like 61.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return kOutOfRange;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was checked above, so the index holds. 2023-02-29 is impossible, while day 32 was
    // already out of range.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return kImpossible;

    const int64_t local = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    // An offset east of UTC is ahead, so it is subtracted: 01:00:00+01:00 on 1970-01-01 gives 0.
    // The nanoseconds count forward even before 1970: half a second before the epoch is -1 and
    // 500000000.
    return UtcInstant{local - int64_t(offset_minutes) * 60, nanos};
}

}  // namespace qm::tomldoc
