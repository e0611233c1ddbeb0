// Sensitive-text detection. `scan_text` finds e-mail addresses, phone, card and ssn numbers, IP
// addresses, secrets and labelled passwords in one text and returns byte ranges; `find_sensitive`
// runs it over recognised lines and turns the matches into boxes with masked labels.
//
// Every position is a byte offset into the caller's UTF-8 text, end exclusive, and always on a
// character boundary. All operations are pure and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom/geom.hpp"
#include "core/text/ocr.hpp"

namespace qm::sensitive {

enum class SensitiveKind : uint8_t { Email = 0, Phone, Card, Ssn, Ip, Secret, Password };

// "email", "phone", "card", "ssn", "ip", "secret", "password".
std::string_view kind_name(SensitiveKind kind);

struct SensitiveSpan {
    SensitiveKind kind;
    std::size_t start;
    std::size_t end;
    friend bool operator==(const SensitiveSpan&, const SensitiveSpan&) = default;
};

// A byte range of the text: one token, piece or number window.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
    friend bool operator==(const Range&, const Range&) = default;
};

struct NumberMatch {
    SensitiveKind kind;
    Range range;
    friend bool operator==(const NumberMatch&, const NumberMatch&) = default;
};

struct SensitiveHit {
    std::string label;  // the masked preview
    PxRect rect;        // union of the boxes of the words under the match
    SensitiveKind kind;
    friend bool operator==(const SensitiveHit&, const SensitiveHit&) = default;
};

// --- The scanner ---------------------------------------------------------------------------

// Every match of the text, sorted by start, never overlapping.
std::vector<SensitiveSpan> scan_text(std::string_view text);
// The words of the text with brackets, quotes and trailing punctuation trimmed, in order.
std::vector<Range> tokenize(std::string_view text);
// The parts of a token between separators; empty for a token without separator.
std::vector<Range> split_pieces(std::string_view text, Range token);
bool is_email(std::string_view c);
bool is_ipv4(std::string_view c);
bool is_ipv6(std::string_view c);

// --- Secret tokens -------------------------------------------------------------------------

bool is_secret_token(std::string_view token);
bool match_vendor_prefix(std::string_view token);
bool looks_like_words(std::string_view text);

// --- Numbers -------------------------------------------------------------------------------

std::vector<NumberMatch> find_numbers(std::string_view text);
// Appends the trimmed form of the raw run [start, end) to `runs`, or nothing without a digit.
void push_number_run(std::string_view text, std::vector<Range>& runs, std::size_t start, std::size_t end);
// Phone, card or ssn; `matched` false when the window is none of them.
struct NumberClass {
    bool matched = false;
    SensitiveKind kind = SensitiveKind::Phone;
};
NumberClass classify_number(std::string_view text, Range window, bool whole);
std::vector<std::string_view> digit_groups(std::string_view text);

// --- Labelled passwords --------------------------------------------------------------------

std::vector<Range> find_password_values(std::string_view text, const std::vector<Range>& tokens);
bool is_password_label(std::string_view s);

// --- Findings over recognised lines --------------------------------------------------------

std::vector<SensitiveHit> find_sensitive(const std::vector<std::vector<OcrWord>>& lines);
std::string masked_label(SensitiveKind kind, std::string_view text);
// n bullet characters (U+2022).
std::string bullets(std::size_t n);

}  // namespace qm::sensitive
