// The command line of `quillmark`: the grammar (`Cli` with its 15 subcommands), the parser with
// its help, version and error screens, and the mapping of a subcommand onto the shell command it
// asks for. The running instance parses forwarded argument lists with the same grammar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli/programs.hpp"
#include "app/shell_command/shell_command.hpp"
#include "core/base/result.hpp"
#include "core/image/image_format.hpp"
#include "core/image/rgba.hpp"

namespace qm::cli {

// The program's version: the project version the build was configured with.
extern const std::string_view kVersion;

struct Region {
    std::optional<std::uint32_t> delay;
    friend bool operator==(const Region&, const Region&) = default;
};
struct Window {
    std::optional<std::filesystem::path> out;
    bool cursor = false;
    friend bool operator==(const Window&, const Window&) = default;
};
struct Full {
    std::optional<std::filesystem::path> out;
    std::optional<std::uint64_t> monitor;
    bool cursor = false;
    friend bool operator==(const Full&, const Full&) = default;
};
struct Scroll {
    friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Ocr {
    std::optional<std::filesystem::path> file;
    friend bool operator==(const Ocr&, const Ocr&) = default;
};
struct Repeat {
    friend bool operator==(const Repeat&, const Repeat&) = default;
};
struct Text {
    bool paragraph = false;
    friend bool operator==(const Text&, const Text&) = default;
};
struct PickColor {
    friend bool operator==(const PickColor&, const PickColor&) = default;
};
struct Record {
    friend bool operator==(const Record&, const Record&) = default;
};
struct Gif {
    friend bool operator==(const Gif&, const Gif&) = default;
};
struct History {
    friend bool operator==(const History&, const History&) = default;
};
struct Settings {
    std::optional<std::string> page;
    friend bool operator==(const Settings&, const Settings&) = default;
};
struct Update {
    friend bool operator==(const Update&, const Update&) = default;
};
struct Diagnostics {
    friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};
struct Quit {
    friend bool operator==(const Quit&, const Quit&) = default;
};

// One subcommand with its options, in the order of the help.
using CliCommand = std::variant<Region, Window, Full, Scroll, Ocr, Repeat, Text, PickColor, Record, Gif,
                                History, Settings, Update, Diagnostics, Quit>;

// The parsed command line.
struct Cli {
    bool tray = false;
    bool smoke_test = false;
    std::optional<CliCommand> command;
    friend bool operator==(const Cli&, const Cli&) = default;
};

// What kind of problem (or request) ended a parse.
enum class ParseErrorKind {
    DisplayHelp,       // -h, --help or the help subcommand: the text goes to standard output
    DisplayVersion,    // -V or --version: standard output
    UnknownArgument,   // an option or word the grammar does not know here
    InvalidSubcommand, // a word where a subcommand was expected
    InvalidValue,      // a value that does not pass its check
    MissingValue,      // an option without its value
    UnexpectedValue,   // a value given to a flag
    ArgumentConflict,  // options that cannot go together, or one given twice
    InvalidUtf8,       // a text value that is not UTF-8
};

class ParseError {
public:
    ParseError(ParseErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    ParseErrorKind kind() const { return kind_; }
    // The whole report as printed, ending in a line feed: the help or version screen, or
    // "error: ..." with the usage line and a pointer to --help.
    const std::string& text() const { return text_; }
    bool is_request() const { return kind_ == ParseErrorKind::DisplayHelp || kind_ == ParseErrorKind::DisplayVersion; }
    // 0 for a help or version request, 2 for every real error.
    int exit_code() const { return is_request() ? 0 : 2; }
    bool use_stderr() const { return !is_request(); }

private:
    ParseErrorKind kind_;
    std::string text_;
};

using ParseResult = std::variant<Cli, ParseError>;

// Parses the process's arguments (program name first, as the system passed them). Prints
// nothing and never ends the process.
ParseResult parse_cli(std::span<const std::string> args);

// Parses this process's own command line as `parse_cli` does; a start by the startup task is a
// tray start, as if --tray had been given. The program and the front both read their line here,
// so the two agree on what the running instance is handed.
ParseResult parse_launch(std::span<const std::string> args);

// Whether the command line is for the one instance (to start it or to be handed to it): a plain
// or tray start and every subcommand but quit and the headless jobs (window and full with
// --out, ocr with --file).
bool runs_in_instance(const Cli& cli);

// What a later launch hands to the running instance for a command line that runs there (`args`
// is the whole line, the program first): its arguments after the program name (any that is not
// UTF-8 with its bad bytes replaced); "history" for a plain launch; nothing for a tray start.
std::vector<std::string> forwarded_line(const Cli& cli, std::span<const std::string> args);

// Parses a list forwarded by a later launch (the arguments after the program name) and gives
// the shell command of its subcommand; nothing when the list holds no subcommand or does not
// parse. Never reports.
std::optional<ShellCommand> parse_forwarded_args(std::span<const std::string> args);

// The value check of --monitor: the number, or "monitor numbers start at 1" /
// "expected a monitor number (1, 2, ...)".
Result<std::uint64_t> parse_monitor(std::string_view value);

// The shell command a subcommand asks for. Options that only serve headless runs are dropped.
ShellCommand to_shell_command(const CliCommand& command);

// The settings page a --page text names (trimmed, ASCII case ignored), if any.
std::optional<SettingsPage> match_settings_page(std::string_view page);

// The image format for a capture written to `path`, by its extension (letters A to Z in any
// case): jpg and jpeg give JPEG, webp WebP, and every other extension, or none, PNG. The file
// keeps the name it was given: callers and scripts rely on the name they asked for.
ImageFormat image_format_for_path(const std::filesystem::path& path);

// Writes the image of a headless capture to `path`: creates missing folders ("create {}"), picks
// the format by the extension (see image_format_for_path) and writes the file atomically with
// JPEG quality 90 ("write {}"). A failed write leaves whatever stood at the path unchanged.
Status save_capture_file(const Rgba& image, const std::filesystem::path& path);

// save_capture_file for a capture taken as screen rows (32-bit words, blue in the lowest byte,
// `stride` bytes apart) to a path whose format is PNG: the same file, folders and errors, without
// an image in between.
Status save_screen_png(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride,
                       const std::filesystem::path& path);

// Unicode white space removed from both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace qm::cli
