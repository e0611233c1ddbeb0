// The file-name template, file-name cleaning and unique save paths.
#include "core/naming/naming.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/atomic/write_atomic.hpp"
#include "core/naming/utf8.hpp"

namespace qm::naming {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameChars = 150;
constexpr std::size_t kMaxTitleChars = 40;
constexpr int kMaxNumber = 9999;
constexpr std::string_view kFallbackName = "Quillmark";

bool forbidden(char32_t c) {
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

std::string_view trim_trailing_dots_and_blanks(std::string_view s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

// The first `n` characters of `s` (bytes of a malformed stretch count as one character each).
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    char32_t c;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::decode(s, i, c);
    return s.substr(0, i);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    char32_t c;
    for (std::size_t i = 0; i < s.size(); ++n) utf8::decode(s, i, c);
    return n;
}

bool ends_with_exe(std::string_view s) {
    if (s.size() < 4) return false;
    const std::string_view tail = s.substr(s.size() - 4);
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'e' && lower(tail[2]) == 'x' && lower(tail[3]) == 'e';
}

std::string app_token(std::string_view app) {
    std::string_view a = utf8::trim(app);
    if (ends_with_exe(a)) a.remove_suffix(4);
    return sanitize_file_name(a);
}

std::string title_token(std::string_view title) {
    const std::string clean = sanitize_file_name(title);
    return std::string(utf8::trim_end(first_chars(clean, kMaxTitleChars)));
}

// The value of a known token, or false for a name that is no token.
bool token_value(std::string_view name, const NameContext& ctx, std::string& out) {
    using namespace std::chrono;
    const auto& t = ctx.time;
    const hh_mm_ss<nanoseconds> tod{t.time_of_day};
    if (name == "yyyy") out = fmt::format("{:04}", static_cast<int>(t.date.year()));
    else if (name == "MM") out = fmt::format("{:02}", static_cast<unsigned>(t.date.month()));
    else if (name == "dd") out = fmt::format("{:02}", static_cast<unsigned>(t.date.day()));
    else if (name == "HH") out = fmt::format("{:02}", tod.hours().count());
    else if (name == "mm") out = fmt::format("{:02}", tod.minutes().count());
    else if (name == "ss") out = fmt::format("{:02}", tod.seconds().count());
    else if (name == "fff") out = fmt::format("{:03}", duration_cast<milliseconds>(tod.subseconds()).count());
    else if (name == "w") out = std::to_string(ctx.w);
    else if (name == "h") out = std::to_string(ctx.h);
    else if (name == "app") out = app_token(ctx.app);
    else if (name == "title") out = title_token(ctx.title);
    else return false;
    return true;
}

// Device names that Windows reserves in any folder, whatever the extension; a name that a
// Windows machine on the same share could not open is made harmless by an "_".
bool is_reserved_device(std::string_view stem) {
    std::string up(stem);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$") return true;
    if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view digit = std::string_view(up).substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    // The superscript digits one, two and three.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string extension_suffix(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return extension.empty() ? std::string() : "." + std::string(extension);
}

// The handed-out list: every path this process handed out whose file does not exist yet.
struct HandedOut {
    std::mutex lock;
    std::map<std::string, fs::path> by_key;
};

HandedOut& handed_out() {
    static HandedOut h;
    return h;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);  // metadata that cannot be read counts as free
}

// Tries the handed-out name first and moves on to the next free name while the file system
// reports the name taken. `commit` writes or moves the file to the given path.
template <class Commit>
Result<fs::path> commit_to_free_name(fs::path path, const fs::path& folder, std::string_view pattern,
                                     const NameContext& ctx, std::string_view extension, Commit commit) {
    for (int attempt = 0;; ++attempt) {
        Status done = commit(path);
        if (done) return path;
        if (done.error().code() != std::errc::file_exists || attempt > kMaxNumber) return std::move(done).error();
        fs::path next = unique_save_path(folder, pattern, ctx, extension);
        // Every numbered name is taken: the last resort name is the same each time.
        if (next == path) return std::move(done).error();
        path = std::move(next);
    }
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t c;
        const bool valid = utf8::decode(text, i, c);
        if (valid && forbidden(c))
            out += '_';
        else
            out.append(text.substr(start, i - start));
    }
    return std::string(trim_trailing_dots_and_blanks(utf8::trim(out)));
}

std::string expand_pattern(std::string_view pattern, const NameContext& ctx) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const std::size_t open = pattern.find('{', i);
        if (open == std::string_view::npos) break;
        const std::size_t close = pattern.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out += pattern.substr(i, open - i);
        std::string value;
        if (token_value(pattern.substr(open + 1, close - open - 1), ctx, value))
            out += value;
        else
            out += pattern.substr(open, close - open + 1);
        i = close + 1;
    }
    if (i < pattern.size()) out += pattern.substr(i);

    std::string name = sanitize_file_name(out);
    if (char_count(name) > kMaxNameChars)
        name = std::string(trim_trailing_dots_and_blanks(first_chars(name, kMaxNameChars)));

    const std::size_t dot = name.find('.');
    const std::string_view stem = utf8::trim_end(std::string_view(name).substr(0, dot));
    if (is_reserved_device(stem)) name.insert(stem.size(), "_");

    if (name.empty()) name = kFallbackName;
    return name;
}

std::string path_key(const fs::path& path) {
    const std::string text = utf8::to_lossy(path.native());
    // Most paths are ASCII, whose lower-case mapping is the simple one; the candidate search
    // asks for many keys while it holds the lock.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) {
        std::string out = text;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

fs::path unique_save_path(const fs::path& folder, std::string_view pattern, const NameContext& ctx,
                          std::string_view extension) {
    const std::string base = expand_pattern(pattern, ctx);
    const std::string ext = extension_suffix(extension);

    HandedOut& h = handed_out();
    std::lock_guard<std::mutex> guard(h.lock);
    // A file that now exists keeps its name by itself; its key is no longer needed.
    std::erase_if(h.by_key, [](const auto& entry) { return path_exists(entry.second); });

    for (int n = 1; n <= kMaxNumber; ++n) {
        fs::path candidate = folder / (n == 1 ? base + ext : fmt::format("{} ({}){}", base, n, ext));
        if (path_exists(candidate)) continue;
        std::string key = path_key(candidate);
        if (h.by_key.contains(key)) continue;
        h.by_key.emplace(std::move(key), candidate);
        return candidate;
    }
    return folder / fmt::format("{} ({}){}", base, ctx.time.unix_nanos().value_or(0), ext);
}

Result<fs::path> write_new_file(const fs::path& path, std::span<const uint8_t> bytes, const fs::path& folder,
                                std::string_view pattern, const NameContext& ctx, std::string_view extension) {
    return commit_to_free_name(path, folder, pattern, ctx, extension,
                               [&](const fs::path& p) { return image::write_atomic_new(p, bytes); });
}

Result<fs::path> move_to_new_file(const fs::path& from, const fs::path& path, const fs::path& folder,
                                  std::string_view pattern, const NameContext& ctx, std::string_view extension) {
    return commit_to_free_name(path, folder, pattern, ctx, extension,
                               [&](const fs::path& p) { return image::rename_no_replace(from, p); });
}

bool is_partial_export(std::string_view name) {
    for (std::string_view suffix : {kTrimTempSuffix, kGifTempSuffix, kRemuxTempSuffix})
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    return false;
}

}  // namespace qm::naming
