// Failures as the user reads them: which of a small set of classes an error belongs to (by the
// system error codes it carries, then by the words of its text), and the user text: the class's
// explanation, or the caller's own text followed by a pointer to the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::errors {

enum class ErrorClass : std::uint8_t {
    DiskFull = 0,
    AccessDenied = 1,
    PathTooLong = 2,
    NotFound = 3,
    InUse = 4,
    NetworkPath = 5,
    ClipboardBusy = 6,
    Offline = 7,
    Unsupported = 8,
    Unclassified = 9,
};

// The class of an error with its chain: the unsupported feature first, then the system error
// code of the cause, then the words of the whole chain.
ErrorClass classify_error(const Error& error);
// `errors::classify`: the same, under the name the start-up uses.
inline ErrorClass classify(const Error& error) { return classify_error(error); }

// True when the error's text says a feature is not supported on this system yet.
bool is_unsupported(const Error& error);

// The class of a text alone.
ErrorClass classify_os(std::string_view text);

// The class's text in the current language; none for Unclassified.
std::optional<std::string> class_key(ErrorClass cls);

// The user text: the class's text or else `fallback`, then `detail` when not empty, then the log
// hint when the class is Unclassified; the parts separated by one blank.
std::string describe(ErrorClass cls, std::string_view fallback, std::string_view detail);

// Logs "{context}: {detail}" at Warn under quillmark::errors and gives the user text of the
// detail's class.
std::string log_and_describe(std::string_view context, std::string_view detail, std::string_view fallback);

// As log_and_describe, but an unclassified text that speaks of a network failure is Offline.
std::string classify_network(std::string_view context, std::string_view detail, std::string_view fallback);

// Logs a refused clipboard copy and gives its user text.
std::string clipboard_refused_notice(const Error& error);

}  // namespace qm::errors
