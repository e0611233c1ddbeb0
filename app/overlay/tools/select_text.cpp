// Select text: words recognised once per base picture on "select-text-ocr", the nearest-word
// hit test, presses, drags, keys and the copy.
#include <algorithm>
#include <cmath>

#include "app/l10n/l10n.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/log.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::overlay::select_text {

namespace {

constexpr std::string_view kLog = "quillmark::overlay::select_text";

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Width and height are raised to at least 1, so a word with an empty box can still be hit.
TextWord word(std::string_view text, PxRect r, uint64_t line) {
    return TextWord{std::string(text), RectF{float(r.x), float(r.y), std::max(float(r.w), 1.0f), std::max(float(r.h), 1.0f)}, line};
}

// Distance from v to the span [lo, hi]; 0 inside.
float span_distance(float v, float lo, float hi) { return v < lo ? lo - v : v > hi ? v - hi : 0.0f; }

// The first word whose box grown by 2 pixels holds p.
std::optional<std::size_t> direct_hit(const std::vector<TextWord>& words, PtF p) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const RectF& r = words[i].rect;
        if (p.x >= r.x - 2 && p.x <= r.x + r.w + 2 && p.y >= r.y - 2 && p.y <= r.y + r.h + 2) return i;
    }
    return std::nullopt;
}

// Returns a reference, so the empty list is static and outlives the call. Callers can treat words
// that are not ready as no words.
const std::vector<TextWord>& ready_words(const SelectTextSession& s) {
    static const std::vector<TextWord> none;
    return s.words.kind == WordsState::Kind::Ready ? s.words.words : none;
}

}  // namespace

// Each word carries the index of its recognised line, which later decides between a space and a
// line break in copied text. Lines that are blank still use up an index, so the numbers may have
// gaps.
std::vector<TextWord> words_of(const ocr::OcrOutput& out) {
    std::vector<TextWord> words;
    for (std::size_t line = 0; line < out.lines.size(); ++line) {
        const ocr::RecognizedLine& l = out.lines[line];
        // A line recognised without separate words becomes one word holding its whole text, so it
        // can still be selected.
        if (l.words.empty()) {
            if (const std::string_view t = trim(l.text); !t.empty()) words.push_back(word(t, l.rect, line));
            continue;
        }
        for (const ocr::RecognizedWord& w : l.words)
            if (const std::string_view t = trim(w.text); !t.empty()) words.push_back(word(t, w.rect, line));
    }
    return words;
}

// Finds the nearest line first and then the nearest word within it, so a point beside a short line
// does not jump to a closer word on another line. With lines at y 10 to 20 and 30 to 40, y = 26 is
// 6 from the first and 4 from the second, so the second is searched. Ties go to the earlier word,
// and the result is empty only when there are no words.
std::optional<std::size_t> hit_test(const std::vector<TextWord>& words, PtF p) {
    if (words.empty()) return std::nullopt;
    std::size_t best = 0;
    float best_d = INFINITY;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const float d = span_distance(p.y, words[i].rect.y, words[i].rect.y + words[i].rect.h);
        if (d < best_d) best_d = d, best = i;
    }
    const uint64_t line = words[best].line;
    best_d = INFINITY;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].line != line) continue;
        const float d = span_distance(p.x, words[i].rect.x, words[i].rect.x + words[i].rect.w);
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

std::string selected_text(const std::vector<TextWord>& words, uint64_t a, uint64_t b) {
    std::string text;
    const uint64_t lo = std::min(a, b), hi = std::max(a, b);
    for (uint64_t i = lo; i <= hi && i < words.size(); ++i) {
        if (i > lo) text += words[i].line == words[i - 1].line ? ' ' : '\n';
        text += words[i].text;
    }
    return text;
}

// A failure gives no value, while an image without text gives an empty list, so the receiver can
// tell the two apart.
WordsMessage ocr_worker(OcrBackend& backend, const Rgba& image) {
    auto out = backend.recognize(image);
    if (!out) {
        log::warn(kLog, "select text: OCR failed: {}", out.error().to_string());
        return std::nullopt;
    }
    return words_of(*out);
}

// Uses the direct hit, not the nearest word, so the result is true just over or close to a word.
// Until the words are ready it clears the hover.
bool hover_at(Overlay& ov, PtF p) {
    ToolStates& st = tools::states(ov);
    if (!st.select_text) return false;
    st.select_text->hovered = direct_hit(ready_words(*st.select_text), ov.screen_to_image(p));
    return st.select_text->hovered.has_value();
}

void copy_selected_text(Overlay& ov) {
    ToolStates& st = tools::states(ov);
    if (!st.select_text || !st.select_text->selection) return;
    const auto [a, b] = *st.select_text->selection;
    const Status copied = ov.ports.copy_text(selected_text(ready_words(*st.select_text), a, b));
    if (!copied) {
        log::warn(kLog, "select text copy: {}", copied.error().to_string());
        ov.show_notice(std::string(l10n::tr("overlay.notice.clipboard_busy")));
        return;
    }
    // Set on success alone; a busy clipboard shows a notice and leaves the selection in place for
    // another try.
    st.select_text->copied_at = ov.ports.now();
}

}  // namespace qm::overlay::select_text

namespace qm::overlay {

// A plain press must land on a word and starts a new selection there; a miss clears it. With shift
// and an existing selection, the first index stays as the anchor and the second moves to the
// nearest word, so {3, 3} with a press near word 1 becomes {3, 1}.
void Overlay::select_text_press(float x, float y, bool shift) {
    ToolStates& st = tools::states(*this);
    if (!st.select_text) return;
    SelectTextSession& s = *st.select_text;
    const PtF p = screen_to_image(PtF{x, y});
    const std::vector<TextWord>& words = s.words.kind == WordsState::Kind::Ready ? s.words.words : std::vector<TextWord>{};
    if (shift && s.selection) {
        if (const auto focus = select_text::hit_test(words, p)) s.selection->second = *focus;
        else s.selection.reset();
    } else if (const auto hit = select_text::direct_hit(words, p)) {
        s.selection = std::pair<uint64_t, uint64_t>{*hit, *hit};
    } else {
        s.selection.reset();
    }
    s.copied_at.reset();
    // Without a selection there is no anchor to drag from, so the press just waits for its
    // release.
    interaction.kind = s.selection ? Interaction::Kind::SelectTextDrag : Interaction::Kind::WaitRelease;
}

// Moves the focus to the nearest word even when the pointer is between words or outside the text;
// the anchor set by the press does not change.
void Overlay::select_text_drag(PtF p) {
    ToolStates& st = tools::states(*this);
    if (!st.select_text || !st.select_text->selection || st.select_text->words.kind != WordsState::Kind::Ready) return;
    if (const auto focus = select_text::hit_test(st.select_text->words.words, screen_to_image(p)))
        st.select_text->selection->second = *focus;
}

// Returns true when the key was used here. Select all is used up even while words are still being
// read. Without a selection, Escape and copy are passed on, so a first Escape clears the selection
// and the next one is left to the caller.
bool Overlay::select_text_keys(const FrameInput&, const KeyActions& keys) {
    ToolStates& st = tools::states(*this);
    if (!st.select_text) return false;
    SelectTextSession& s = *st.select_text;
    if (keys.select_all) {
        // Nothing to select while the words are being read.
        if (s.words.kind == WordsState::Kind::Ready && !s.words.words.empty()) {
            s.selection = std::pair<uint64_t, uint64_t>{0, s.words.words.size() - 1};
            s.copied_at.reset();
        }
        return true;
    }
    if (!s.selection) return false;
    if (keys.escape) {
        s.selection.reset();
        return true;
    }
    if (keys.copy && !keys.enter) {
        select_text::copy_selected_text(*this);
        return true;
    }
    return false;
}

}  // namespace qm::overlay
