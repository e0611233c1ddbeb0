// ReadError: the failure of every typed reader over the TOML tree, on both read paths. It holds
// the message (built from the fixed templates in read.hpp), the byte range of the failing value
// (document path only), the key path from the root down to that value, and, once the loader
// attaches it, the document text so that the error can be shown with its line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/toml/value.hpp"

namespace qm::tomldoc {

// Declared before ReadError, whose defaulted comparison compares its positions with it.
inline bool operator==(const Span& a, const Span& b) { return a.begin == b.begin && a.end == b.end; }

class ReadError {
public:
    ReadError() = default;
    explicit ReadError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    const std::optional<Span>& position() const { return position_; }
    const std::vector<std::string>& key_path() const { return key_path_; }
    const std::optional<std::string>& document() const { return document_; }

    // Puts `key` in front of the key path (outermost first).
    ReadError& prepend_key(std::string key) {
        key_path_.insert(key_path_.begin(), std::move(key));
        return *this;
    }
    // Sets the position unless one is set already: the innermost reader that knows it wins.
    ReadError& set_position_if_none(Span span) {
        if (!position_) position_ = span;
        return *this;
    }
    ReadError& attach_document(std::string text) {
        document_ = std::move(text);
        return *this;
    }

    // The key path joined with ".".
    std::string dotted_path() const;

    // With a position and the document text: the line-and-column report followed by the
    // message. Otherwise the message, then a line "in `a.b.c`" when the key path is not empty.
    std::string render() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;

private:
    std::string message_;
    std::optional<Span> position_;
    std::vector<std::string> key_path_;
    std::optional<std::string> document_;
};

// What a reader gives: the value read or the ReadError.
template <class T>
class [[nodiscard]] ReadResult {
public:
    ReadResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    ReadResult(ReadError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    ReadError& error() & { return std::get<1>(v_); }
    const ReadError& error() const& { return std::get<1>(v_); }
    ReadError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, ReadError> v_;
};

// A reader with nothing to give back but success.
struct Unit {};
using ReadStatus = ReadResult<Unit>;

}  // namespace qm::tomldoc
