// qmtool name expand|sanitize|unique: the file-name template, name cleaning and unique save
// paths, driven from a shell.
#include <charconv>
#include <cstdio>
#include <optional>

#include "core/naming/naming.hpp"
#include "core/naming/utf8.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace std::chrono;

constexpr const char* kUsage =
    "usage: qmtool name expand PATTERN --time RFC3339 [--app A] [--title T] [--size WxH]\n"
    "       qmtool name sanitize TEXT\n"
    "       qmtool name unique DIR PATTERN EXT [--count N] [--time RFC3339]";

template <class Int>
bool parse_int(std::string_view s, Int& out) {
    // Both tests are needed: ec catches an empty text, a wrong first character and a number too
    // large for Int, and ptr catches trailing text such as "12a".
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// RFC 3339 date-time text: "2025-03-01T14:05:09.250+01:00" (T, t or a blank between date and
// time; Z, z or a numeric offset). The result keeps the text's own offset.
std::optional<qm::naming::LocalDateTime> parse_rfc3339(std::string_view s) {
    // Reads exactly n digits at a fixed place and checks the length itself, so it may be called
    // with a position near or past the end. out is meaningful only after true.
    const auto digits = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    // The order matters: the length test comes before the first s[...] access, and the 19
    // characters it asks for cover the date and the time up to the seconds.
    if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) ||
        s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    std::size_t i = 19;
    int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        std::size_t n = 0;
        // Digits after the ninth are stepped over but not counted into nanos, so a longer fraction
        // is cut to nanoseconds and not rounded.
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n)
            if (n < 9) nanos = nanos * 10 + (s[i] - '0');
        if (n == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" leaves nanos at 25 and n at 2, and
        // seven more factors of ten make 250000000.
        for (; n < 9; ++n) nanos *= 10;
    }
    int offset_min = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        // i stands on the sign, so the hours are at i + 1, the colon at i + 3 and the minutes at i
        // + 4, six characters in all.
        if (!digits(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The sign applies to hours and minutes together: "-05:30" becomes -(5 * 60 + 30) = -330
        // minutes.
        offset_min = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        // A time without Z or an offset is refused, since nothing would say which zone it belongs
        // to.
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // The digits were only checked for form so far. This refuses text after the offset, days that
    // don't exist such as 2025-02-29, hour 24 and also second 60, so a leap second isn't accepted.
    if (i != s.size() || !date.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    qm::naming::LocalDateTime t;
    t.date = date;
    // The wall-clock time is stored as written and the offset beside it; nothing is converted to
    // UTC.
    t.time_of_day = hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos};
    t.offset = minutes{offset_min};
    return t;
}

void print_line(const std::string& s) { std::printf("%s\n", s.c_str()); }

int run_expand(qmtool::ArgList& a) {
    qm::naming::NameContext ctx;
    std::string time, size;
    const bool has_time = a.option("--time", time);
    a.option("--app", ctx.app);
    a.option("--title", ctx.title);
    const bool has_size = a.option("--size", size);
    // The subcommand word is itself a positional argument, so two are expected here: "expand" at 0
    // and PATTERN at 1.
    if (a.missing_value || a.positional().size() != 2 || !has_time) return qmtool::usage_error(kUsage);
    const auto t = parse_rfc3339(time);
    if (!t) return qmtool::usage_error("--time: not an RFC 3339 date-time: " + time);
    ctx.time = *t;
    if (has_size) {
        // Splits at the first x: "1920x1080" gives w 1920 and h 1080, while "1920x" fails because
        // the empty second half isn't a number.
        const auto x = size.find('x');
        if (x == std::string::npos || !parse_int(std::string_view(size).substr(0, x), ctx.w) ||
            !parse_int(std::string_view(size).substr(x + 1), ctx.h))
            return qmtool::usage_error("--size: expected WxH, got " + size);
    }
    print_line(qm::naming::expand_pattern(a.positional()[1], ctx));
    return 0;
}

int run_unique(qmtool::ArgList& a) {
    std::string count_text = "1", time;
    a.option("--count", count_text);
    const bool has_time = a.option("--time", time);
    const auto& pos = a.positional();
    if (a.missing_value || pos.size() != 4) return qmtool::usage_error(kUsage);
    unsigned count = 0;
    if (!parse_int(count_text, count)) return qmtool::usage_error("--count: expected a number, got " + count_text);
    qm::naming::NameContext ctx;
    if (has_time) {
        const auto t = parse_rfc3339(time);
        if (!t) return qmtool::usage_error("--time: not an RFC 3339 date-time: " + time);
        ctx.time = *t;
    } else {
        // The clock is read once, before the loop, so a run that takes longer than a second still
        // names its files by one moment.
        ctx.time = qm::naming::local_now();
    }
    // Each round passes the same folder, pattern, context and extension, so differences between
    // the printed lines come from unique_save_path alone. A count of 0 prints nothing and
    // succeeds.
    for (unsigned i = 0; i < count; ++i)
        print_line(qm::utf8::display(qm::naming::unique_save_path(pos[1], pos[2], ctx, pos[3])));
    return 0;
}

int run_name(qmtool::Args args) {
    qmtool::ArgList a(args);
    const auto& pos = a.positional();
    if (pos.empty()) return qmtool::usage_error(kUsage);
    if (pos[0] == "expand") return run_expand(a);
    if (pos[0] == "unique") return run_unique(a);
    // The other two subcommands check their own counts after reading their options. This one has
    // no options, so TEXT must arrive as a single argument, quoted if it holds blanks.
    if (pos[0] == "sanitize" && pos.size() == 2) {
        print_line(qm::naming::sanitize_file_name(pos[1]));
        return 0;
    }
    return qmtool::usage_error(kUsage);
}

qmtool::Command name_cmd{"name",
                         "name expand PATTERN --time RFC3339 [--app A] [--title T] [--size WxH]\n"
                         "name sanitize TEXT\n"
                         "name unique DIR PATTERN EXT [--count N] [--time RFC3339]",
                         run_name};

}  // namespace
