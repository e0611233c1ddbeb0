// The overlay's tools that read the captured picture: select text (words recognised on a
// worker, hit tests, copy), smart redaction (sensitive text found on a worker, covered on
// request) and code scanning (barcodes, text and a table guess). Each worker answers once over a
// one-shot channel; the session's frame step takes the answers in and drops any that belong to
// a picture the session no longer shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/overlay/session/overlay.hpp"
#include "core/base/channel.hpp"
#include "core/codes/codes.hpp"
#include "core/geom/geom.hpp"
#include "core/sensitive/sensitive.hpp"
#include "core/table/table.hpp"

namespace qm::ocr {
struct OcrOutput;
}

namespace qm::overlay {

// ---- Select text ----
struct TextWord {
    std::string text;  // trimmed, never empty
    RectF rect;        // base-image pixels, at least 1 × 1
    uint64_t line = 0;
    friend bool operator==(const TextWord&, const TextWord&) = default;
};

// The worker's one message: none when the recognition failed.
using WordsMessage = std::optional<std::vector<TextWord>>;

struct WordsState {
    enum class Kind : uint8_t { Ready, Pending, Failed, NoBackend };
    Kind kind = Kind::Pending;
    std::vector<TextWord> words;  // Ready
    Receiver<WordsMessage> rx;    // Pending
};

struct SelectTextSession {
    std::optional<std::pair<uint64_t, uint64_t>> selection;  // anchor, focus
    std::optional<uint64_t> hovered;
    WordsState words;
    std::optional<Instant> copied_at;
    SharedImage image;  // the base picture the words were read from
};

// ---- Smart redaction ----
enum class RedactStyle : uint8_t { Box = 0, Blur = 1, Pixelate = 2 };

// The worker's one message: the padded findings, or the recognition's failure text.
using SmartRedactResult = std::variant<std::vector<sensitive::SensitiveHit>, std::string>;

struct SmartRedactState {
    enum class Kind : uint8_t { Idle, Reading, Found, NoneFound, NoOcr };
    Kind kind = Kind::Idle;
    Receiver<SmartRedactResult> rx;  // Reading
    std::optional<std::size_t> hovered;
    std::vector<sensitive::SensitiveHit> hits;
    std::vector<bool> chosen;
    RedactStyle style = RedactStyle::Box;
    Instant deadline;   // NoneFound
    SharedImage image;  // the composed base it was started on
};

// ---- Code scanning ----
struct ScanReport {
    std::vector<codes::ScannedCode> codes;
    std::optional<std::string> text;  // none without a recognition engine
    std::optional<table::TextTable> table;
    bool ocr_failed = false;
};

// The scan panel's state; absent while the panel is closed.
struct ScanState {
    uint64_t copied_kind = 3;  // 0 a code, 1 the text, 2 the table, 3 none
    uint64_t copied_index = 0;
    Instant copied_at;
    std::optional<ScanReport> report;  // none while reading
    Receiver<ScanReport> rx;
    SharedImage image;  // the composed base it was started on
};

struct ToolStates {
    std::optional<SelectTextSession> select_text;
    SmartRedactState smart_redact;
    std::optional<ScanState> scan;
    // One answer per open of the language page: whether it opened.
    std::vector<Receiver<Status>> language_pages;
};

namespace tools {
// The tool states of a session, made on first use.
ToolStates& states(Overlay& ov);
// The recognised lines as the detectors read them: each word, or the whole line as one word
// when the engine gave no word boxes.
std::vector<std::vector<OcrWord>> ocr_lines(const ocr::OcrOutput& out);
// The tool part of the frame's worker intake.
void take_tool_results(Overlay& ov);
// Opens the page that tells how to install a recognition language, on the thread
// "open-language-settings"; "Language Install Page Opened" shows once it did open.
inline constexpr std::string_view kLanguagePage = "https://tesseract-ocr.github.io/tessdoc/Installation.html";
void open_language_settings(Overlay& ov);
}  // namespace tools

namespace hover {
// The window under a screen point.
struct WindowHit {
    bool other_process = false;   // not one of this program's windows
    uint64_t hwnd = 0;
    std::vector<PxRect> highlight;  // its visible piece around the point (when it differs), then itself
    std::vector<PxRect> above;      // the windows above it (the occluders), top first
    PxRect rect;                    // its frame rectangle, screen pixels
};
// The first window of the z-order (top first) that contains the screen point (half-open edges).
std::optional<WindowHit> window_at(const std::vector<ZOrderEntry>& zorder, int32_t x, int32_t y);
// The indices of the rectangles, at least 4 x 4, that contain the point.
std::vector<std::size_t> rects_containing(const std::vector<PxRect>& rects, int32_t x, int32_t y);
// The hover candidates at a screen point, outermost first: the elements the worker reported
// (when it may be asked and its answer lies inside the window), else the window's pieces. Asks
// the worker for the point once and requests another frame while its answer is not in.
struct Candidates {
    std::optional<WindowHit> hit;
    std::vector<PxRect> rects;  // screen pixels
    std::vector<HoverLabel> labels;
};
Candidates candidates(Overlay& ov, bool snap_to_elements, int32_t sx, int32_t sy);
// One hover pass at overlay point (x, y): the snap rectangle, the candidates under the pointer,
// the nesting level (`wheel` > 0 goes deeper) and the label. Asks the element worker without
// waiting for it.
void element_under_cursor(Overlay& ov, bool snap_to_elements, float x, float y, float wheel);
// The l10n key of a control-type name ("overlay.control.element" for an unknown one).
std::string_view control_key(std::string_view control);
// An element's name as shown: white space collapsed to single blanks, at most 40 characters
// (39 and "…" beyond that).
std::string shown_name(std::string_view name);
// "Button “OK” · Level 5 of 5": the label of the candidate at `level` of `count`.
std::string element_label(const HoverLabel& label, uint64_t level, std::size_t count);
}  // namespace hover

namespace select_text {
// The recognised lines as words, lines numbered from 0 in order.
std::vector<TextWord> words_of(const ocr::OcrOutput& out);
// The nearest word to `p`: the vertically nearest word's line, then the horizontally nearest word
// of that line. None only for an empty list.
std::optional<std::size_t> hit_test(const std::vector<TextWord>& words, PtF p);
// The words from index a to b (either order), a blank between words of one line, a line feed
// between lines.
std::string selected_text(const std::vector<TextWord>& words, uint64_t a, uint64_t b);
// Body of "select-text-ocr".
WordsMessage ocr_worker(OcrBackend& backend, const Rgba& image);
// True when a word lies under the overlay point; sets `hovered`.
bool hover_at(Overlay& ov, PtF p);
void copy_selected_text(Overlay& ov);
}  // namespace select_text

namespace smart_redact {
RedactStyle parse_style(std::string_view text);
std::string_view style_word(RedactStyle style);
// The l10n key of a finding kind.
std::string_view kind_key(sensitive::SensitiveKind kind);
// Pads each finding by round(0.15 × height), at least 2, clipped to the picture; findings that
// end up empty are dropped.
std::vector<sensitive::SensitiveHit> pad_findings(std::vector<sensitive::SensitiveHit> hits, uint32_t width, uint32_t height);
// Body of "smart-redact".
SmartRedactResult worker(OcrBackend& backend, const Rgba& image);
void apply(Overlay& ov);
}  // namespace smart_redact

namespace scan {
// Body of "scan-codes".
ScanReport worker(const Rgba& image, OcrBackend* backend);
// Panel operations: 0 copy code `index`, 1 copy text, 2 copy table, 3 close, 4 (and above) open
// the language settings.
void apply_op(Overlay& ov, uint64_t kind, uint64_t index);
}  // namespace scan

}  // namespace qm::overlay
