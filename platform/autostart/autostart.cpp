// The XDG autostart entry: writing, removing and reading it, and the Exec line's escaping.
#include "platform/autostart/autostart.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/atomic/write_atomic.hpp"
#include "core/config/folders.hpp"

namespace qm::system {

namespace {

// Characters that make an argument need quotes, per the desktop-entry rules.
bool reserved(char c) {
    // The percent sign is not among these: exec_line() doubles it, which works with or without
    // quotes.
    switch (c) {
        case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
        case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
        case '\r':
            return true;
        default: return false;
    }
}

// The string-value escapes of a desktop entry, applied last when writing and first when reading.
std::string escape_value(std::string_view s) {
    // A backslash that exec_line() put before a character is doubled here, so \$ becomes \\$ in
    // the file. A line feed turns into a backslash and an n, which keeps the value on one line of
    // the entry.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Goes through the value once, left to right: four backslashes in the file become two, which the
// quoting rules then read as one.
Result<std::string> unescape_value(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return Error("Exec value ends with a lone backslash");
        switch (s[i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += s[i];  // kept for the Exec rules (\" \$ \`)
        }
    }
    return out;
}

std::filesystem::path autostart_dir() {
    // An empty or relative XDG_CONFIG_HOME is passed over. Without a HOME the folder is
    // .config/autostart under the working directory.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute())
        return std::filesystem::path(x) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "autostart";
}

}  // namespace

// Works in two layers: quoting for each argument, then escape_value() over the joined line. The
// path /a b$c first becomes "/a b\$c" with its quotes, then "/a b\\$c" in the entry.
Result<std::string> exec_line(const std::vector<std::string>& args) {
    std::string exec;
    for (const std::string& a : args) {
        std::string arg;
        // An empty argument has to be written as "", or it would vanish between the blanks.
        bool quote = a.empty();
        for (char c : a) {
            // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
            // characters.
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F)
                return Error(fmt::format("a command for the autostart entry cannot hold the control character {:#04x}", u));
            quote = quote || reserved(c);
            // These four are in reserved() as well, so the added backslash ends up inside quotes,
            // where parse_exec_line() reads it as an escape.
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
            if (c == '%') arg += '%';
        }
        if (!exec.empty()) exec += ' ';
        exec += quote ? "\"" + arg + "\"" : arg;
    }
    return escape_value(exec);
}

Result<std::vector<std::string>> parse_exec_line(std::string_view value) {
    const std::string s = QM_TRY(unescape_value(value));
    std::vector<std::string> args;
    std::string cur;
    // in_arg is kept apart from `cur` being empty, so that "" gives an empty argument while a run
    // of blanks gives none.
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Tested before the quotes are looked at, since exec_line() doubles the sign inside them
        // too. A lone % at the end counts as a field code.
        if (c == '%') {
            if (i + 1 < s.size() && s[i + 1] == '%') {
                cur += '%';
                ++i;
                in_arg = true;
                continue;
            }
            return Error("Exec value holds a field code");
        }
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < s.size() &&
                       (s[i + 1] == '"' || s[i + 1] == '`' || s[i + 1] == '$' || s[i + 1] == '\\')) {
                cur += s[++i];
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ' ') {
            if (in_arg) args.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // argument.
            cur.clear();
            in_arg = false;
        } else if (c == '"') {
            // A quote may open in the middle of an argument: a"b c"d is read as the one argument
            // ab cd.
            quoted = in_arg = true;
        } else {
            cur += c;
            in_arg = true;
        }
    }
    if (quoted) return Error("Exec value has an unterminated quote");
    if (in_arg) args.push_back(std::move(cur));
    return args;
}

std::filesystem::path autostart_entry_path() {
    return autostart_dir() / ("QuillMark" + config::profile_suffix() + ".desktop");
}

Status set_autostart(bool on, const std::filesystem::path& exe) {
    const auto path = autostart_entry_path();
    if (!on) {
        std::error_code ec;
        // remove() returns false and leaves `ec` clear for a missing file, so that case falls
        // through to success.
        std::filesystem::remove(path, ec);
        if (ec) return Error(fmt::format("autostart delete {}: {}", path.string(), ec.message()));
        return ok();
    }
    // Built before the folder or file is touched, so a path that an entry cannot hold leaves an
    // existing entry as it was.
    auto exec = exec_line({exe.string(), "--tray"});
    if (!exec) return std::move(exec).error().context(fmt::format("autostart write {}", path.string()));
    const std::string entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillmark\n"
        "Exec={}\n",
        *exec);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(fmt::format("autostart write {}: {}", path.string(), ec.message()));
    return image::write_atomic(path, entry).context(fmt::format("autostart write {}", path.string()));
}

bool autostart_enabled() {
    std::ifstream in(autostart_entry_path());
    if (!in) return false;
    // A desktop that switches an entry off marks it hidden instead of deleting it.
    bool in_entry = false;
    for (std::string line; std::getline(in, line);) {
        // The Hidden key counts within the main group alone; the same line under another group
        // header is ignored.
        if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
        else if (in_entry && line == "Hidden=true") return false;
    }
    return true;
}

}  // namespace qm::system
