// Tokenising the sidecar's JSON through the JSON library's event interface.
#include "core/annotate/json_reader.hpp"

#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "core/annotate/json_writer.hpp"

namespace qm::annotate {

namespace {

// A character iterator that records how far the library's lexer has read, so that each event
// can be given the position just after its token.
class TrackingIter {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIter() = default;
    TrackingIter(const char* p, const char* base, std::size_t* consumed)
        : p_(p), base_(base), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    TrackingIter& operator++() {
        ++p_;
        if (consumed_) *consumed_ = std::size_t(p_ - base_);
        return *this;
    }
    TrackingIter operator++(int) {
        TrackingIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIter& o) const { return p_ == o.p_; }

private:
    const char* p_ = nullptr;
    const char* base_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The library's exception texts start with "[json.exception.parse_error.101] parse error at
// line 1, column 5: "; the sidecar reports its own position, so only the description stays.
std::string library_message(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
        const auto colon = what.find(": ");
        if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    // "; last read: '...'" quotes the raw bytes of the broken token, which may be no valid
    // UTF-8 at all; the position says where the error is, so the quote is left out.
    std::string out(what);
    const auto quote = out.find("; last read: '");
    if (quote != std::string::npos) {
        auto close = out.rfind("'; expected ");
        close = (close == std::string::npos || close < quote) ? out.size() : close + 1;
        out.erase(quote, close - quote);
    }
    return out;
}

class Collector {
public:
    using json = nlohmann::json;

    Collector(std::string_view text, std::vector<JsonToken>& out, std::size_t max_tokens)
        : text_(text), out_(out), max_tokens_(max_tokens) {}
    std::size_t* consumed() { return &consumed_; }

    bool null() { return value(JsonToken{.kind = JsonToken::Null}); }
    bool boolean(bool v) { return value(JsonToken{.kind = JsonToken::Bool, .b = v}); }
    bool number_integer(json::number_integer_t v) {
        return number(v < 0 ? JsonToken{.kind = JsonToken::Int, .i = v}
                            : JsonToken{.kind = JsonToken::Uint, .u = uint64_t(v)});
    }
    bool number_unsigned(json::number_unsigned_t v) {
        return number(JsonToken{.kind = JsonToken::Uint, .u = v});
    }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return number(JsonToken{.kind = JsonToken::Float, .f = v, .s = s});
    }
    bool string(json::string_t& s) {
        return value(JsonToken{.kind = JsonToken::String, .s = std::move(s)});
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool key(json::string_t& s) { return push(JsonToken{.kind = JsonToken::Key, .s = std::move(s)}, consumed_); }
    bool start_object(std::size_t) { return open(JsonToken::BeginObject); }
    bool end_object() { return close(JsonToken::EndObject); }
    bool start_array(std::size_t) { return open(JsonToken::BeginArray); }
    bool end_array() { return close(JsonToken::EndArray); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (done_) {
            // The document was complete: whatever follows it is refused as such, at the first
            // character that is not whitespace.
            std::size_t i = doc_end_;
            while (i < text_.size() && is_json_space(text_[i])) ++i;
            push(JsonToken{.kind = JsonToken::Error, .s = "trailing characters"},
                 std::min(i + 1, text_.size()));
            return false;
        }
        push(JsonToken{.kind = JsonToken::Error, .s = library_message(ex.what())},
             std::min(position, text_.size()));
        return false;
    }

    void finish_ok() { push(JsonToken{.kind = JsonToken::End}, text_.size()); }

private:
    // False, with an error token in its place, when the document has no room for `t`.
    bool push(JsonToken t, std::size_t end) {
        if (out_.size() >= max_tokens_ && t.kind != JsonToken::Error && t.kind != JsonToken::End)
            t = JsonToken{.kind = JsonToken::Error, .s = fmt::format("document too large: more than {} tokens", max_tokens_)};
        t.end = end;
        out_.push_back(std::move(t));
        return out_.back().kind != JsonToken::Error;
    }
    bool value(JsonToken t) {
        if (!push(std::move(t), consumed_)) return false;
        mark_done();
        return true;
    }
    // The lexer reads one character past a number before deciding it has ended; a number ends
    // with a digit, so a last read character that is none belongs to the next token.
    bool number(JsonToken t) {
        std::size_t end = consumed_;
        if (end > 0 && !(text_[end - 1] >= '0' && text_[end - 1] <= '9')) --end;
        // "-0" is negative zero, a value no integer field holds: it is taken as the float -0.0,
        // which a float field keeps with its sign.
        if (t.kind == JsonToken::Uint && t.u == 0 && end >= 2 && text_[end - 2] == '-') {
            t.kind = JsonToken::Float;
            t.f = -0.0;
            t.s = "-0";
        }
        if (!push(std::move(t), end)) return false;
        mark_done();
        return true;
    }
    bool open(JsonToken::Kind k) {
        if (depth_ == kMaxJsonDepth) {
            push(JsonToken{.kind = JsonToken::Error, .s = "recursion limit exceeded"}, consumed_);
            return false;
        }
        ++depth_;
        return push(JsonToken{.kind = k}, consumed_);
    }
    bool close(JsonToken::Kind k) {
        --depth_;
        if (!push(JsonToken{.kind = k}, consumed_)) return false;
        mark_done();
        return true;
    }
    bool fail(std::string message) {
        push(JsonToken{.kind = JsonToken::Error, .s = std::move(message)}, consumed_);
        return false;
    }
    void mark_done() {
        if (depth_ == 0) {
            done_ = true;
            doc_end_ = out_.back().end;
        }
    }

    std::string_view text_;
    std::vector<JsonToken>& out_;
    const std::size_t max_tokens_;
    std::size_t consumed_ = 0;
    std::size_t depth_ = 0;
    bool done_ = false;
    std::size_t doc_end_ = 0;
};

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t max_tokens) : text_(text) {
    Collector c(text, tokens_, max_tokens);
    const char* base = text.data();
    TrackingIter first(base, base, c.consumed());
    TrackingIter last(base + text.size(), base, nullptr);
    const bool ok = nlohmann::json::sax_parse(first, last, &c, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (ok) c.finish_ok();
    // A stopped parse always leaves its error token last; guard the cursor all the same.
    if (tokens_.empty() || (tokens_.back().kind != JsonToken::End && tokens_.back().kind != JsonToken::Error))
        tokens_.push_back(JsonToken{.kind = JsonToken::Error, .s = "EOF while parsing a value", .end = text.size()});
}

Error JsonReader::error_at(const JsonToken& at, std::string_view message) const {
    // Line and column of the last character read: lines count from 1, columns are bytes since
    // the last line break (0 right after one).
    const std::size_t n = std::min(at.end, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return Error(fmt::format("{} at line {} column {}", message, line, n - line_start));
}

Error JsonReader::invalid_type(const JsonToken& t, std::string_view expected) const {
    if (t.kind == JsonToken::Error) return error_of(t);
    return error_at(t, fmt::format("invalid type: {}, expected {}", describe_found(t), expected));
}

Status JsonReader::skip_value() {
    std::size_t depth = 0;
    do {
        const JsonToken& t = next();
        switch (t.kind) {
            case JsonToken::Error: return error_of(t);
            case JsonToken::BeginObject:
            case JsonToken::BeginArray: ++depth; break;
            case JsonToken::EndObject:
            case JsonToken::EndArray: --depth; break;
            default: break;
        }
    } while (depth > 0);
    return ok();
}

Status JsonReader::finish() {
    const JsonToken& t = peek();
    if (t.kind == JsonToken::End) return ok();
    if (t.kind == JsonToken::Error) return error_of(t);
    return error_at(t, "trailing characters");
}

std::string describe_found(const JsonToken& t) {
    switch (t.kind) {
        case JsonToken::Null: return "null";
        case JsonToken::Bool: return fmt::format("boolean `{}`", t.b);
        case JsonToken::Int: return fmt::format("integer `{}`", t.i);
        case JsonToken::Uint: return fmt::format("integer `{}`", t.u);
        case JsonToken::Float: return fmt::format("floating point `{}`", format_f64_plain(t.f));
        case JsonToken::String: {
            std::string out = "string ";
            append_json_string(out, t.s);
            return out;
        }
        case JsonToken::BeginArray: return "sequence";
        case JsonToken::BeginObject: return "map";
        default: return "value";
    }
}

}  // namespace qm::annotate
