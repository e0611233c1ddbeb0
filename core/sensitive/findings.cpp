// Smart-redact findings: recognised lines are cut into segments at wide gaps, each segment and
// each whole line is scanned, and every match becomes the union box of the words under it with a
// masked label for the list the user sees.
#include <algorithm>
#include <limits>
#include <optional>

#include "core/naming/utf8.hpp"
#include "core/sensitive/ascii.hpp"
#include "core/sensitive/sensitive.hpp"

namespace qm::sensitive {
namespace {

// The text scanned for a run of words, with the byte range each word's trimmed text occupies.
struct Joined {
    std::string text;
    std::vector<Range> ranges;
};

Joined join(const std::vector<OcrWord>& words, std::size_t from, std::size_t to) {
    Joined j;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view t = utf8::trim(words[i].text);
        if (t.empty()) {
            j.ranges.push_back({j.text.size(), j.text.size()});
            continue;
        }
        if (!j.text.empty()) j.text += ' ';
        const std::size_t start = j.text.size();
        j.text += t;
        j.ranges.push_back({start, j.text.size()});
    }
    return j;
}

// The finding of one span, or nothing when no word with a real box lies under it.
std::optional<SensitiveHit> hit_of(const SensitiveSpan& span, const Joined& j, const std::vector<OcrWord>& words,
                                   std::size_t from) {
    bool any = false;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (std::size_t k = 0; k < j.ranges.size(); ++k) {
        const Range r = j.ranges[k];
        if (r.start == r.end || !(r.start < span.end && span.start < r.end)) continue;
        const PxRect& b = words[from + k].rect;
        if (b.w <= 0 || b.h <= 0) continue;
        if (!any) {
            left = b.x, top = b.y, right = b.right(), bottom = b.bottom();
            any = true;
        } else {
            left = std::min<int64_t>(left, b.x);
            top = std::min<int64_t>(top, b.y);
            right = std::max(right, b.right());
            bottom = std::max(bottom, b.bottom());
        }
    }
    if (!any) return std::nullopt;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const PxRect box{int32_t(left), int32_t(top), int32_t(std::min(right - left, kMax)),
                     int32_t(std::min(bottom - top, kMax))};
    const std::string_view matched = std::string_view(j.text).substr(span.start, span.end - span.start);
    return SensitiveHit{masked_label(span.kind, matched), box, span.kind};
}

bool boxes_overlap(const PxRect& a, const PxRect& b) { return a.intersect(b).has_value(); }

// The first n characters of the text.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    char32_t c;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::decode(s, i, c);
    return s.substr(0, i);
}

}  // namespace

std::string bullets(std::size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += "\u2022";
    return out;
}

std::string masked_label(SensitiveKind kind, std::string_view text) {
    std::string digits;
    for (char c : text)
        if (is_digit(c)) digits += c;
    const std::string tail = digits.size() > 4 ? digits.substr(digits.size() - 4) : digits;
    switch (kind) {
        case SensitiveKind::Email: {
            const std::size_t at = text.find('@');
            if (at == std::string_view::npos) return bullets(6);
            return std::string(first_chars(text.substr(0, at), 1)) + bullets(3) + "@" + std::string(text.substr(at + 1));
        }
        case SensitiveKind::Phone: return bullets(3) + " " + tail;
        case SensitiveKind::Card: return bullets(4) + " " + tail;
        case SensitiveKind::Ssn: return bullets(3) + "-" + bullets(2) + "-" + tail;
        case SensitiveKind::Ip: {
            const std::size_t dot = text.find('.');
            if (dot == std::string_view::npos) return bullets(6);
            const std::size_t dot2 = text.find('.', dot + 1);
            const std::string_view second = text.substr(dot + 1, dot2 == std::string_view::npos ? std::string_view::npos : dot2 - dot - 1);
            return std::string(text.substr(0, dot)) + "." + std::string(second) + "." + bullets(1) + "." + bullets(1);
        }
        case SensitiveKind::Secret: return std::string(first_chars(text, 4)) + bullets(6);
        case SensitiveKind::Password: return bullets(8);
    }
    return bullets(6);
}

std::vector<SensitiveHit> find_sensitive(const std::vector<std::vector<OcrWord>>& lines) {
    std::vector<SensitiveHit> result;
    for (const auto& words : lines) {
        std::vector<SensitiveHit> found;
        // Segments: cut where the gap is wider than one and a half word heights.
        std::size_t seg_start = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            bool cut = i + 1 == words.size();
            if (!cut) {
                const PxRect& a = words[i].rect;
                const PxRect& b = words[i + 1].rect;
                // 64-bit edges: x + w may pass the 32-bit range on a hostile box.
                const int64_t gap = int64_t(b.x) - (int64_t(a.x) + a.w);
                const int32_t h = std::max({a.h, b.h, int32_t(1)});
                cut = static_cast<float>(gap) > 1.5f * static_cast<float>(h);
            }
            if (!cut) continue;
            const Joined j = join(words, seg_start, i + 1);
            for (const SensitiveSpan& s : scan_text(j.text))
                if (auto hit = hit_of(s, j, words, seg_start)) found.push_back(std::move(*hit));
            seg_start = i + 1;
        }
        // Whole line: only passwords, which may run across a segment cut.
        if (!words.empty()) {
            const Joined j = join(words, 0, words.size());
            for (const SensitiveSpan& s : scan_text(j.text)) {
                if (s.kind != SensitiveKind::Password) continue;
                auto hit = hit_of(s, j, words, 0);
                if (!hit) continue;
                const bool overlaps = std::any_of(found.begin(), found.end(),
                                                  [&](const SensitiveHit& f) { return boxes_overlap(f.rect, hit->rect); });
                if (!overlaps) found.push_back(std::move(*hit));
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const SensitiveHit& a, const SensitiveHit& b) {
            return a.rect.x != b.rect.x ? a.rect.x < b.rect.x : a.rect.y < b.rect.y;
        });
        for (auto& f : found) result.push_back(std::move(f));
    }
    return result;
}

}  // namespace qm::sensitive
