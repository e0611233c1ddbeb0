// Row outcomes and highlighted text layout.
#include "app/settings_search/settings_search.hpp"

#include <algorithm>

#include "core/naming/utf8.hpp"
#include "core/text/unicode.hpp"

namespace qm::settings_search {

namespace {
// Hands out a reference to the thread's own slot, so set_row_matcher can replace it in place
// without a lock.
RowMatcher& thread_matcher() {
    thread_local RowMatcher matcher;
    return matcher;
}

// An empty optional means no search is running on this thread.
std::optional<SearchContext>& thread_context() {
    thread_local std::optional<SearchContext> context;
    return context;
}

// Whether the range starts a word of the text: at its start, or after a character that is no
// letter or digit.
bool starts_word(std::string_view text, std::size_t start) {
    if (start == 0) return true;
    // Steps back over UTF-8 continuation bytes to the lead byte, so that the whole previous
    // character is decoded. With a two-byte letter before start 2, back goes from 1 to 0.
    std::size_t back = start - 1;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    std::size_t i = back;
    char32_t c;
    utf8::decode(text, i, c);
    return !text::is_alphanumeric(c);
}

}  // namespace

std::vector<std::string> parse_query(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view piece : utf8::split_pieces(text, [](char32_t c) { return utf8::is_white_space(c); }))
        words.push_back(fold_text(piece).folded);
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

FoldedText fold_text(std::string_view text) {
    FoldedText out;
    out.folded.reserve(text.size());
    out.source.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t s = i;
        char32_t c;
        utf8::decode(text, i, c);
        const std::size_t before = out.folded.size();
        text::append_lower(out.folded, c);
        // One entry per folded byte keeps source as long as folded, which find_matches relies on
        // when it indexes by folded position. Lowering can change the byte count: U+0130 takes two
        // bytes and folds to three, so {0, 2} is stored three times.
        out.source.insert(out.source.end(), out.folded.size() - before, {s, i});
    }
    return out;
}

Ranges find_matches(const FoldedText& text, std::string_view word) {
    Ranges out;
    // An empty word would be found at every position without moving on, and b - 1 would wrap at 0.
    if (word.empty()) return out;
    std::size_t from = 0;
    while (true) {
        const std::size_t a = text.folded.find(word, from);
        if (a == std::string::npos) break;
        const std::size_t b = a + word.size();
        // The start comes from the first matched byte and the end from the last, so a hit on part
        // of a folded character still covers that whole character in the original.
        out.emplace_back(text.source[a].first, text.source[b - 1].second);
        from = b;
    }
    return out;
}

Ranges merge_ranges(Ranges ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    Ranges out;
    for (const auto& r : ranges) {
        // Sorted starts mean a range can only join the last one kept. The larger end wins because
        // a range may lie inside the previous one: {0, 5} and {1, 3} stay {0, 5}.
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

Ranges highlight_ranges(const std::vector<std::string>& words, const FoldedText& text) {
    Ranges all;
    for (const std::string& w : words) {
        const Ranges found = find_matches(text, w);
        all.insert(all.end(), found.begin(), found.end());
    }
    return merge_ranges(std::move(all));
}

std::optional<Match> match_text(const std::vector<std::string>& words, std::string_view label,
                                std::string_view description, std::string_view title,
                                std::string_view keywords) {
    // Without this check the loop below would accept any row with a score of 0.
    if (words.empty()) return std::nullopt;
    // Label and description keep their source maps because their matches are highlighted; title
    // and keywords need only the folded text.
    const FoldedText fl = fold_text(label), fd = fold_text(description);
    const std::string ft = fold_text(title).folded;
    const std::string fk = fold_text(keywords).folded;
    // These are views into fk, which must stay alive and unchanged while they are used.
    const std::vector<std::string_view> kw =
        utf8::split_pieces(fk, [](char32_t c) { return c == ',' || utf8::is_white_space(c); });
    std::uint32_t score = 0;
    for (const std::string& w : words) {
        const Ranges in_label = find_matches(fl, w);
        const Ranges in_desc = find_matches(fd, w);
        const auto any_word_start = [](std::string_view text, const Ranges& rs) {
            return std::any_of(rs.begin(), rs.end(),
                               [&](const auto& r) { return starts_word(text, r.first); });
        };
        // Each word adds only the first case that fits, and one word that fits none rejects the
        // row. Matches run left to right, so checking the front one is enough for the label start.
        // For "Include mouse cursor", "inc" adds 6 and "cur" adds 5, 11 in all.
        if (!in_label.empty() && in_label.front().first == 0)
            score += 6;
        else if (any_word_start(label, in_label))
            score += 5;
        else if (!in_label.empty())
            score += 3;
        else if (any_word_start(description, in_desc))
            score += 2;
        else if (!in_desc.empty())
            score += 1;
        else if (ft.find(w) != std::string::npos ||
                 std::any_of(kw.begin(), kw.end(), [&](std::string_view k) { return k.substr(0, w.size()) == w; }))
            score += 1;
        else
            return std::nullopt;
    }
    // Ranges are collected for all words in both fields, whichever field scored. A row found
    // through its title or keywords alone has none.
    return Match{highlight_ranges(words, fl), highlight_ranges(words, fd), score};
}

// There is one slot per thread, and the destructor empties it without restoring an earlier
// context. Scopes must therefore not nest, and must end on the thread that began them.
ContextScope::ContextScope(SearchContext context) { thread_context() = std::move(context); }
ContextScope::~ContextScope() { thread_context().reset(); }
const SearchContext& ContextScope::context() const { return *thread_context(); }

bool search_active() { return thread_context().has_value(); }

RowMatch match_row(std::string_view label, std::string_view description) {
    // A context takes precedence over an installed matcher, which is then not asked.
    if (std::optional<SearchContext>& ctx = thread_context()) {
        std::optional<Match> m = match_text(ctx->words, label, description, ctx->title, ctx->keywords);
        if (!m) return Hidden{};
        ++ctx->matched;
        ctx->best = std::max(ctx->best, m->score);
        return *std::move(m);
    }
    const RowMatcher& m = thread_matcher();
    // The matcher is tested first because calling an empty std::function throws.
    return m ? m(label, description) : RowMatch(NoSearch{});
}

bool match_row_history(std::string_view label, std::string_view description) {
    const std::optional<SearchContext>& ctx = thread_context();
    if (!ctx) return true;
    return match_text(ctx->words, label, description, ctx->title, ctx->keywords).has_value();
}

void set_row_matcher(RowMatcher matcher) { thread_matcher() = std::move(matcher); }

gui::LayoutJob highlight_job(std::string_view text, const Ranges& ranges, gui::Color32 color,
                             gui::Color32 highlight_text, gui::Color32 highlight_bg) {
    gui::LayoutJob job;
    job.text.assign(text);
    std::size_t at = 0;
    for (const auto& [start, end] : ranges) {
        // Skipped ranges leave at unchanged, so the sections stay in order, without overlap, and
        // together cover the text.
        if (start >= end || end > text.size() || start < at) continue;
        if (start > at) job.sections.push_back({at, start, color, {}});
        job.sections.push_back({start, end, highlight_text, highlight_bg});
        at = end;
    }
    // Empty text still gets one empty section, so the job carries the colour. Otherwise this adds
    // the tail: "capture" with {0, 3} ends with a plain section from 3 to 7.
    if (at < text.size() || job.sections.empty()) job.sections.push_back({at, text.size(), color, {}});
    return job;
}

}  // namespace qm::settings_search
