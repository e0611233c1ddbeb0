// The JSON reader of the sidecar: the text is tokenised once by the JSON library (which owns the
// grammar and its syntax messages), and the sidecar's reader walks the tokens as a cursor. A
// syntax error, a nesting deeper than the limit or text after the document becomes an error
// token at its place, so the first error in text order is the one reported. Every error carries
// " at line {} column {}". Internal to the annotate module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::annotate {

// Objects and arrays may nest at most this deep; deeper text is refused with
// "recursion limit exceeded" instead of being walked.
inline constexpr std::size_t kMaxJsonDepth = 128;
// A document holds at most this many tokens (each key, value and bracket counts one), so that
// what the reader holds stays bounded whatever the file's size; the tokeniser stops there with
// "document too large: more than {} tokens" (a reader may be given a lower limit). The most points of every stroke together fill
// well under a tenth of it.
inline constexpr std::size_t kMaxJsonTokens = 4'000'000;
// The most points one pen or highlighter stroke may hold: many minutes of drawing at a fast
// pointer's rate, and a bound on what one document can make the renderer do.
inline constexpr std::size_t kMaxStrokePoints = 100'000;

struct JsonToken {
    enum Kind : uint8_t {
        Null, Bool, Int, Uint, Float, String, Key,
        BeginObject, EndObject, BeginArray, EndArray,
        Error,  // s holds the message
        End,    // the end of the text after the document
    };
    Kind kind = End;
    bool b = false;
    int64_t i = 0;   // Int: a negative integer
    uint64_t u = 0;  // Uint
    double f = 0;    // Float: the value as a double
    std::string s{};  // String and Key: the text; Float: the number as written; Error: the message
    std::size_t end = 0;  // bytes of the text read when the token was complete

    bool is_value_start() const { return kind != Key && kind != EndObject && kind != EndArray; }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text, std::size_t max_tokens = kMaxJsonTokens);

    const JsonToken& peek() const { return tokens_[pos_]; }
    const JsonToken& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    std::size_t index() const { return pos_; }
    void seek(std::size_t index) { pos_ = index; }

    // "{message} at line {} column {}" with the position of `at`.
    Error error_at(const JsonToken& at, std::string_view message) const;
    // The error of an error token.
    Error error_of(const JsonToken& t) const { return error_at(t, t.s); }
    // "invalid type: {found}, expected {expected}" at `t` (an error token gives its own error).
    Error invalid_type(const JsonToken& t, std::string_view expected) const;

    // Skips one value whatever it is; fails only on an error token inside it.
    Status skip_value();
    // Succeeds when only whitespace follows the document.
    Status finish();

private:
    std::string_view text_;
    std::vector<JsonToken> tokens_;
    std::size_t pos_ = 0;
};

// How an unexpected value is named in type errors: "null", "boolean `true`", "integer `-1`",
// "floating point `8.0`", "string \"x\"", "sequence", "map".
std::string describe_found(const JsonToken& t);

}  // namespace qm::annotate
