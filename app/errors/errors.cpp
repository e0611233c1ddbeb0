// Error classification and the user texts of the error classes.
#include "app/errors/errors.hpp"

#include <charconv>

#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"

namespace qm::errors {
namespace {

constexpr std::string_view kTarget = "quillmark::errors";
constexpr std::string_view kUnsupportedText = "is not supported on this OS yet";

// Windows error codes, as they appear in HRESULTs (0x8007XXXX) that a text may quote.
std::optional<ErrorClass> windows_code_class(std::uint32_t code) {
    switch (code) {
        case 2: case 3: return ErrorClass::NotFound;
        case 5: return ErrorClass::AccessDenied;
        case 32: case 33: return ErrorClass::InUse;
        case 39: case 112: return ErrorClass::DiskFull;
        case 53: case 64: case 67: case 1231: return ErrorClass::NetworkPath;
        case 111: case 206: return ErrorClass::PathTooLong;
        default: return std::nullopt;
    }
}

// The system's own error numbers, as error values carry them and as texts show them after
// "os error ".
std::optional<ErrorClass> errno_class(int code) {
    using E = std::errc;
    switch (static_cast<E>(code)) {
        case E::no_such_file_or_directory: case E::not_a_directory: return ErrorClass::NotFound;
        case E::permission_denied: case E::operation_not_permitted: case E::read_only_file_system:
            return ErrorClass::AccessDenied;
        case E::device_or_resource_busy: case E::text_file_busy: return ErrorClass::InUse;
        case E::no_space_on_device: return ErrorClass::DiskFull;
        case E::filename_too_long: return ErrorClass::PathTooLong;
        case E::network_unreachable: case E::host_unreachable: return ErrorClass::NetworkPath;
        default: return std::nullopt;
    }
}

struct Phrase {
    std::string_view text;
    ErrorClass cls;
};
// Searched in this order in the lower-cased text; the first phrase found decides. The system's
// own wordings of the same failures follow the classic ones.
constexpr Phrase kPhrases[] = {
    {"not enough space", ErrorClass::DiskFull},
    {"disk is full", ErrorClass::DiskFull},
    {"no space left", ErrorClass::DiskFull},
    {"access is denied", ErrorClass::AccessDenied},
    {"permission denied", ErrorClass::AccessDenied},
    {"filename or extension is too long", ErrorClass::PathTooLong},
    {"cannot find the file", ErrorClass::NotFound},
    {"cannot find the path", ErrorClass::NotFound},
    {"being used by another process", ErrorClass::InUse},
    {"network path was not found", ErrorClass::NetworkPath},
    {"disk quota exceeded", ErrorClass::DiskFull},
    {"file name too long", ErrorClass::PathTooLong},
    {"no such file or directory", ErrorClass::NotFound},
    {"device or resource busy", ErrorClass::InUse},
    {"text file busy", ErrorClass::InUse},
    {"stale file handle", ErrorClass::NetworkPath},
};

// The classic phrases first, then the words of the Linux HTTP client (libcurl) for the same
// states: a name that does not resolve (the usual state of a machine without a network), a
// connection refused or without a route ("couldn't connect to server" covers both in its texts),
// and the system's own words where the client passes them on. Its time-outs ("Resolving timed
// out", "Connection timed out", "Operation timed out") already read "timed out".
constexpr std::string_view kNetworkPhrases[] = {
    "dns failed", "connection refused", "timed out", "failed to lookup", "connection reset", "no such host",
    "could not resolve host", "could not resolve proxy", "couldn't connect to server", "network is unreachable",
    "no route to host",
};

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_unsupported(const Error& error) { return error.to_string().find(kUnsupportedText) != std::string::npos; }

ErrorClass classify_error(const Error& error) {
    if (is_unsupported(error)) return ErrorClass::Unsupported;
    // The cause's system error code; the chain's contexts carry none.
    if (const auto code = error.code()) {
        if (code.category() == std::generic_category() || code.category() == std::system_category())
            if (auto cls = errno_class(code.value())) return *cls;
    }
    return classify_os(error.to_string());
}

ErrorClass classify_os(std::string_view text) {
    if (text.find(kUnsupportedText) != std::string_view::npos) return ErrorClass::Unsupported;
    const std::string t = lower_ascii(text);
    if (t.find("openclipboard") != std::string::npos || t.find("clipboard is busy") != std::string::npos)
        return ErrorClass::ClipboardBusy;
    if (auto at = t.find("0x8007"); at != std::string::npos) {
        std::size_t start = at + 6, end = start;
        while (end < t.size() && end - start < 4 && is_hex(t[end])) ++end;
        std::uint32_t code = 0;
        if (end > start && std::from_chars(t.data() + start, t.data() + end, code, 16).ec == std::errc())
            if (auto cls = windows_code_class(code)) return *cls;
    }
    if (auto at = t.find("os error "); at != std::string::npos) {
        std::size_t start = at + 9, end = start;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        std::uint32_t code = 0;
        if (end > start && std::from_chars(t.data() + start, t.data() + end, code).ec == std::errc() &&
            code <= 0x7fffffff)
            if (auto cls = errno_class(static_cast<int>(code))) return *cls;
    }
    for (const auto& p : kPhrases)
        if (t.find(p.text) != std::string::npos) return p.cls;
    return ErrorClass::Unclassified;
}

std::optional<std::string> class_key(ErrorClass cls) {
    std::string_view key;
    switch (cls) {
        case ErrorClass::DiskFull: key = "shell.error.disk_full"; break;
        case ErrorClass::AccessDenied: key = "shell.error.access_denied"; break;
        case ErrorClass::PathTooLong: key = "shell.error.path_too_long"; break;
        case ErrorClass::NotFound: key = "shell.error.not_found"; break;
        case ErrorClass::InUse: key = "shell.error.in_use"; break;
        case ErrorClass::NetworkPath: key = "shell.error.network_path"; break;
        case ErrorClass::ClipboardBusy: key = "shell.error.clipboard_busy"; break;
        case ErrorClass::Offline: key = "shell.error.offline"; break;
        case ErrorClass::Unsupported: key = "shell.error.unsupported"; break;
        case ErrorClass::Unclassified: return std::nullopt;
    }
    return std::string(l10n::tr(key));
}

std::string describe(ErrorClass cls, std::string_view fallback, std::string_view detail) {
    auto text = class_key(cls);
    std::string out = text ? *text : std::string(fallback);
    if (!detail.empty()) {
        out += ' ';
        out += detail;
    }
    if (cls == ErrorClass::Unclassified) {
        out += ' ';
        out += l10n::tr("shell.error.log_hint");
    }
    return out;
}

std::string log_and_describe(std::string_view context, std::string_view detail, std::string_view fallback) {
    log::warn(kTarget, "{}: {}", context, detail);
    return describe(classify_os(detail), fallback, "");
}

std::string classify_network(std::string_view context, std::string_view detail, std::string_view fallback) {
    log::warn(kTarget, "{}: {}", context, detail);
    ErrorClass cls = classify_os(detail);
    if (cls == ErrorClass::Unclassified) {
        const std::string t = lower_ascii(detail);
        for (auto p : kNetworkPhrases)
            if (t.find(p) != std::string::npos) {
                cls = ErrorClass::Offline;
                break;
            }
    }
    return describe(cls, fallback, "");
}

std::string clipboard_refused_notice(const Error& error) {
    log::warn(kTarget, "copy: {}", error.to_string());
    return describe(classify_error(error), l10n::tr("shell.clipboard.refused"), "");
}

}  // namespace qm::errors
