// The number detector: phone, payment-card and ssn-form numbers. Numbers are written with blanks
// inside, so it works on runs of digits and number punctuation across the whole text rather than
// on tokens, and tries the windows of each run longest first.
#include "core/naming/utf8.hpp"
#include "core/sensitive/ascii.hpp"
#include "core/sensitive/sensitive.hpp"
#include "core/text/unicode.hpp"

namespace qm::sensitive {
namespace {

// Tabs and line breaks are not in this set, so they end a run, while a blank keeps it going and
// lets "555 123 4567" stay in one piece.
constexpr bool is_number_char(char32_t c) {
    return c == ' ' || c == '(' || c == ')' || c == '+' || c == '-' || c == '.';
}
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool contains_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// Walks from the last digit leftwards and doubles every second one, taking 9 off a doubled value
// above 9, which equals adding its two digits. For 4111111111111111 the undoubled ones give 8, the
// seven doubled ones 14 and the doubled 4 gives 8; the sum 30 divides by 10, so it passes. Expects
// digits only.
bool luhn(std::string_view digits) {
    int sum = 0;
    bool twice = false;
    for (std::size_t i = digits.size(); i-- > 0;) {
        int d = digits[i] - '0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Has no overflow check: the caller passes three digits, so at most 999.
int number_of(std::string_view digits) {
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

bool is_ssn(std::string_view w) {
    if (w.size() != 11 || w[3] != '-' || w[6] != '-') return false;
    for (std::size_t i = 0; i < 11; ++i)
        if (i != 3 && i != 6 && !is_digit(w[i])) return false;
    // number_of subtracts '0' without checking, so the loop above must first prove that these are
    // digits.
    const int area = number_of(w.substr(0, 3));
    return area < 900 && area != 0 && area != 666 && w.substr(4, 2) != "00" && w.substr(7, 4) != "0000";
}

// Every part between hyphens and blanks is 1 to 6 digits.
bool parts_are_short_digit_groups(std::string_view w) {
    std::size_t start = 0;
    // Runs one step past the end so that the last part is measured too. Two separators in a row
    // make an empty part and fail.
    for (std::size_t i = 0; i <= w.size(); ++i) {
        if (i == w.size() || w[i] == '-' || w[i] == ' ') {
            const std::size_t n = i - start;
            if (n < 1 || n > 6) return false;
            start = i + 1;
        } else if (!is_digit(w[i])) {
            return false;
        }
    }
    return true;
}

NumberClass phone() { return {true, SensitiveKind::Phone}; }

}  // namespace

// The groups are views into the text and must not outlive it.
std::vector<std::string_view> digit_groups(std::string_view text) {
    std::vector<std::string_view> groups;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_digit(text[j])) ++j;
        groups.push_back(text.substr(i, j - i));
        i = j;
    }
    return groups;
}

// Trims a raw run to its first and last digit, then takes back a '+', '(' or "+(" directly before
// the first. " +(12) 3. " becomes "+(12) 3". A run without digits adds nothing, so each stored
// range holds at least one digit.
void push_number_run(std::string_view text, std::vector<Range>& runs, std::size_t start, std::size_t end) {
    std::size_t first = end, last = end;
    for (std::size_t i = start; i < end; ++i) {
        if (is_digit(text[i])) {
            if (first == end) first = i;
            last = i;
        }
    }
    if (first == end) return;
    std::size_t s = first;
    // The comparison with start keeps the prefix inside the raw run, and keeps s - 1 from wrapping
    // at zero.
    if (s > start && text[s - 1] == '+') {
        --s;
    } else if (s > start && text[s - 1] == '(') {
        --s;
        if (s > start && text[s - 1] == '+') --s;
    }
    runs.push_back({s, last + 1});
}

// The order of the tests matters: dotted forms are settled first, then ssn, then card, and what is
// left may be a phone. A number of 13 to 15 digits that fails as a card can therefore still pass
// as a phone.
NumberClass classify_number(std::string_view text, Range window, bool whole) {
    const std::string_view w = window.of(text);
    if (w.empty()) return {};
    const char first = w.front();
    if (!(is_digit(first) || first == '+' || first == '(') || !is_digit(w.back())) return {};
    std::string digits;
    for (char c : w)
        if (is_digit(c)) digits += c;
    const std::size_t d = digits.size();
    const bool other = d != w.size();

    if (contains_any(w, ".") && !contains_any(w, " -")) {
        if (contains_any(w, "()+")) return {};
        std::size_t parts[4] = {}, n = 0, start = 0;
        for (std::size_t i = 0; i <= w.size(); ++i) {
            if (i == w.size() || w[i] == '.') {
                if (n == 3) return {};
                parts[n++] = i - start;
                start = i + 1;
            }
        }
        if (n == 3 && parts[0] == 3 && parts[1] == 3 && parts[2] == 4) return phone();
        return {};
    }
    if (is_ssn(w)) return {true, SensitiveKind::Ssn};
    if (d >= 13 && d <= 19 && luhn(digits)) {
        if (!other) return {true, SensitiveKind::Card};
        if (!contains_any(w, "()+.") && parts_are_short_digit_groups(w)) return {true, SensitiveKind::Card};
    }
    if (d < 10 || d > 15) return {};
    const auto groups = digit_groups(w);
    if (!other) return {};  // a bare digit string is never a phone
    if (first == '+') {
        bool short_groups = true;
        // After a '+', groups may have up to 5 digits, unless there is just one group, as in
        // +15551234567.
        for (auto g : groups) short_groups &= g.size() <= 5;
        return short_groups || groups.size() == 1 ? phone() : NumberClass{};
    }
    if (contains_any(w, "()-.")) {
        if (groups.size() < 2 || groups.back().size() < 3) return {};
        std::size_t fours = 0;
        for (auto g : groups) {
            if (g.size() > 5) return {};
            fours += g.size() == 4;
        }
        // More than one group of four looks like a card number: 4111-1111-1111-111 fails Luhn and
        // must not come back as a phone.
        return fours <= 1 ? phone() : NumberClass{};
    }
    // Blanks alone are weak evidence, so from here on the window has to be the entire run and its
    // group lengths must fit a listed pattern.
    if (!whole) return {};
    std::vector<std::size_t> lens;
    for (auto g : groups) lens.push_back(g.size());
    using L = std::vector<std::size_t>;
    if (lens == L{3, 3, 4} || lens == L{1, 3, 3, 4}) return phone();
    if (first == '0' && (lens == L{3, 4, 4} || lens == L{5, 6})) return phone();
    return {};
}

std::vector<NumberMatch> find_numbers(std::string_view text) {
    // Raw runs.
    std::vector<Range> runs;
    bool in_run = false;
    std::size_t run_start = 0;
    bool has_prev = false;
    char32_t prev = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        char32_t c;
        utf8::decode(text, i, c);
        if (is_ascii_digit(c)) {
            // A digit right after a letter or another digit opens no run, so ID1234567890 yields
            // none. Punctuation may open one anywhere, which is how the phone in abc-555-123-4567
            // is reached.
            if (!in_run && !(has_prev && text::is_alphanumeric(prev))) {
                in_run = true;
                run_start = at;
            }
        } else if (is_number_char(c)) {
            if (!in_run) {
                in_run = true;
                run_start = at;
            }
        } else if (in_run) {
            in_run = false;
            // A letter directly after a digit drops the whole run, as in 555-123-4567x. With a
            // blank in between, prev is the blank and the run is kept.
            if (!(text::is_alphanumeric(c) && is_ascii_digit(prev))) push_number_run(text, runs, run_start, at);
        }
        prev = c;
        has_prev = true;
    }
    // A run that reaches the end of the text has no following character to close it.
    if (in_run) push_number_run(text, runs, run_start, text.size());

    std::vector<NumberMatch> matches;
    for (const Range& run : runs) {
        std::vector<Range> chunks;
        for (std::size_t i = run.start; i < run.end;) {
            if (text[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < run.end && text[j] != ' ') ++j;
            chunks.push_back({i, j});
            i = j;
        }
        const std::size_t n = chunks.size();
        std::vector<Range> accepted;
        // Longest first, so a full number wins over its own pieces; shorter windows may only use
        // chunks that no accepted window covers. Matches thus come out in order of acceptance,
        // which within a run need not be left to right.
        for (std::size_t size = n; size >= 1; --size) {
            for (std::size_t i = 0; i + size <= n; ++i) {
                const Range w{chunks[i].start, chunks[i + size - 1].end};
                bool overlaps = false;
                for (const Range& a : accepted) overlaps |= w.start < a.end && a.start < w.end;
                if (overlaps) continue;
                const NumberClass k = classify_number(text, w, size == n);
                if (!k.matched) continue;
                accepted.push_back(w);
                matches.push_back({k.kind, w});
            }
        }
    }
    return matches;
}

}  // namespace qm::sensitive
