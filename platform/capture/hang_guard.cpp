// Hang guard bookkeeping and the hang note.
#include "platform/capture/hang_guard.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/naming/utf8.hpp"

namespace qm::capture {

// Tracks hung calls at two ranges. HangGuard holds a count of helpers still blocked and the time
// of the last timeout; check() reads both, and run() asks it before starting a thread. The
// wgc_memo functions hold a longer memory: one process-wide cached HangNote, read from disk on
// first use and guarded by a single mutex. Changes go to the cache under that mutex and then to
// the file after it is released, so decisions come from memory and survive a failed write.
std::string HangGuardError::to_string() const {
    switch (kind) {
        case Skipped: return "skipped: " + detail;
        case TimedOut: return "timed out";
        case Panicked: return "helper thread panicked";
        case Spawn: return "spawn helper thread: " + detail;
    }
    return "timed out";
}

HangGuard::HangGuard(std::chrono::seconds cool_down, std::function<Clock::time_point()> now)
    : cool_down_(cool_down), now_(std::move(now)) {}

std::optional<std::string> HangGuard::check() const {
    // Comes before the cool-down test, so a helper that never returns keeps calls refused even
    // after the cool-down has passed.
    if (blocked_.load() != 0) return "an earlier call is still blocked";
    std::optional<Clock::time_point> last;
    {
        std::lock_guard lock(mu_);
        last = last_hang_;
    }
    if (!last) return std::nullopt;
    const auto now = now_();
    // A reading at or before the hang counts as zero elapsed. With a 300 s cool-down, 299 s still
    // refuses and 300 s lets the call start.
    const auto elapsed = now > *last ? now - *last : Clock::duration(0);
    if (elapsed < cool_down_) return "an earlier call hung recently";
    return std::nullopt;
}

void HangGuard::note_abandoned() {
    // Raised before the time is stored, so a concurrent check() already refuses while last_hang_
    // is unset.
    blocked_.fetch_add(1);
    std::lock_guard lock(mu_);
    // The cool-down runs from the moment the caller gave up, not from the start of the call.
    last_hang_ = now_();
}

namespace wgc_memo {
namespace {
constexpr uint64_t kDay = 86'400, kWeek = 604'800;

// mu guards the other three fields. loaded separates "not read yet" from "read, and there is no
// note".
struct Cache {
    std::mutex mu;
    bool loaded = false;
    std::optional<HangNote> note;
    std::optional<std::filesystem::path> path_override;
};
Cache& cache() {
    static Cache c;
    return c;
}

uint64_t unix_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 would wrap to a huge unsigned time, so it becomes 0.
    return s < 0 ? 0 : uint64_t(s);
}

// A count of 0 or 1 blocks for a day, 2 or more for a week.
uint64_t window_of(const HangNote& n) { return n.count < 2 ? kDay : kWeek; }

// Digits with at most one leading '+', within `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = uint64_t(c - '0');
        // Tests for overflow before multiplying. With max 4294967295 and v 429496729, digit 5
        // passes, since (max - 5) / 10 is 429496729, while digit 6 gives 429496728 and is
        // rejected. max must be at least 9, or max - d could wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Splits UTF-8 text at runs of Unicode white space; none for text that is not valid UTF-8.
std::optional<std::vector<std::string>> split_words(std::string_view t) {
    std::vector<std::string> words;
    std::string cur;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t start = i;
        char32_t cp;
        // decode moves i past the character; the loop has no other step.
        if (!utf8::decode(t, i, cp)) return std::nullopt;
        if (utf8::is_white_space(cp)) {
            if (!cur.empty()) words.push_back(std::move(cur)), cur.clear();
        } else {
            cur.append(t.substr(start, i - start));
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

// Loads the note on first use; call with the cache lock held.
void ensure_loaded(Cache& c) {
    if (c.loaded) return;
    // Set before reading, so a missing or malformed file is not read again on each call.
    c.loaded = true;
    c.note = read_note(c.path_override ? *c.path_override : config::data_dir() / "wgc-hang.txt");
}
}  // namespace

std::optional<HangNote> parse_note(std::string_view text) {
    auto words = split_words(text);
    if (!words || words->empty()) return std::nullopt;
    auto at = parse_unsigned((*words)[0], UINT64_MAX);
    if (!at) return std::nullopt;
    // A lone time counts as one hang. A second word that is no number rejects the whole note,
    // while later words are ignored.
    HangNote n{*at, 1};
    if (words->size() >= 2) {
        auto count = parse_unsigned((*words)[1], UINT32_MAX);
        if (!count) return std::nullopt;
        n.count = uint32_t(*count);
    }
    return n;
}

std::optional<HangNote> read_note(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse_note(ss.str());
}

// The first test keeps the unsigned subtraction from wrapping: a note at 5000 seen at time 10 does
// not block.
bool hung_recently_at(const HangNote& n, uint64_t now) { return now >= n.at && now - n.at < window_of(n); }

std::filesystem::path note_path() {
    auto& c = cache();
    // Takes the cache mutex, which is not recursive, so callers must have released it.
    std::lock_guard lock(c.mu);
    return c.path_override ? *c.path_override : config::data_dir() / "wgc-hang.txt";
}

void set_note_path_for_tests(std::filesystem::path p) {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    c.path_override = std::move(p);
    c.loaded = false;
    c.note.reset();
}

bool hung_recently() {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    ensure_loaded(c);
    return c.note && hung_recently_at(*c.note, unix_now());
}

bool retry_due() {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    ensure_loaded(c);
    // Not the opposite of hung_recently(): both are false when there is no note.
    return c.note && !hung_recently_at(*c.note, unix_now());
}

void note_hang() {
    const uint64_t now = unix_now();
    HangNote n;
    {
        auto& c = cache();
        std::lock_guard lock(c.mu);
        ensure_loaded(c);
        n.at = now;
        // Stops at the maximum, because wrapping to 0 would shorten the window from a week to a
        // day.
        n.count = c.note ? (c.note->count == UINT32_MAX ? UINT32_MAX : c.note->count + 1) : 1;
        c.note = n;
    }
    const auto path = note_path();
    std::error_code ec;
    // The error is dropped here because a missing folder makes the open below fail, which is
    // reported.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << n.at << ' ' << n.count;
    // Pushes out buffered text so that a write error shows in the test below.
    out.flush();
    if (!out)
        log::warn("quillmark_platform::wgc_memo", "could not save the window capture hang note: {}",
                  std::error_code(errno, std::generic_category()).message());
}

void clear_note() {
    bool had;
    {
        auto& c = cache();
        std::lock_guard lock(c.mu);
        ensure_loaded(c);
        // Remembered so that the disk is left alone when there was no note.
        had = c.note.has_value();
        c.note.reset();
    }
    if (!had) return;
    std::error_code ec;
    std::filesystem::remove(note_path(), ec);
}

}  // namespace wgc_memo
}  // namespace qm::capture
