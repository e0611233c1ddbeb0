// The command-line grammar and the help screens built from it.
#include "app/cli/grammar.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <vector>

#include "app/cli/cli.hpp"

namespace qm::cli {
namespace {

// The product runs on the Linux desktop, so the summary and the autostart hint say so.
constexpr std::string_view kAbout = "Private screenshots and screen recording for Linux";
// Used only by the long form of top_help, which adds the blank line after it, so the text has no
// line feed at its end.
constexpr std::string_view kLongAbout =
    "Private screenshots and screen recording for Linux.\n"
    "\n"
    "With no arguments Quillmark starts in the tray. Subcommands act on the running instance and start "
    "it if needed. `full --out`, `window --out` and `ocr --file` run headless and exit.";

// Shared by window and full. The extensions named here have to agree with those
// image_format_for_path recognizes.
constexpr std::string_view kOutHelp = "Write the capture to this file (png, jpg or webp by extension) and exit";
constexpr std::string_view kCursorHelp = "Include the mouse cursor";

constexpr std::array kTopOptions = {
    OptionSpec{0, "tray", "", "Start in the tray only (used by autostart)", ValueCheck::None},
};
// The range in the help text is only prose. ValueCheck::Delay is what selects the check, so a
// change of limits has to be made in both places.
constexpr std::array kRegionOptions = {
    OptionSpec{'d', "delay", "DELAY", "Wait this many seconds (1-30) first, to capture menus and tooltips",
               ValueCheck::Delay},
};
constexpr std::array kWindowOptions = {
    OptionSpec{'o', "out", "OUT", kOutHelp, ValueCheck::Path},
    OptionSpec{0, "cursor", "", kCursorHelp, ValueCheck::None},
};
constexpr std::array kFullOptions = {
    OptionSpec{'o', "out", "OUT", kOutHelp, ValueCheck::Path},
    OptionSpec{'m', "monitor", "MONITOR",
               "Monitor number, 1-based, in system order. Default: the monitor under the cursor", ValueCheck::Monitor},
    OptionSpec{0, "cursor", "", kCursorHelp, ValueCheck::None},
};
// With no help text, append_rows prints just the left column for this option.
constexpr std::array kOcrOptions = {
    OptionSpec{'f', "file", "FILE", "", ValueCheck::Path},
};
constexpr std::array kTextOptions = {
    OptionSpec{'p', "paragraph", "", "Grow the selection to whole paragraphs first", ValueCheck::None},
};
constexpr std::array kSettingsOptions = {
    OptionSpec{0, "page", "PAGE", "Page to open, e.g. help or about", ValueCheck::Text},
};

// The order here is the order of the help screen. The size is written out: an entry too many fails
// to compile, while one too few leaves an empty spec at the end that top_help would list and
// find_subcommand would match for an empty name. The option spans point at the arrays above, which
// therefore need static storage.
const std::array<SubcommandSpec, 15> kSubcommands = {{
    {"region", "Capture a region", kRegionOptions},
    {"window", "Capture the foreground window. With --out, runs headless", kWindowOptions},
    {"full", "Capture a full monitor. With --out, runs headless", kFullOptions},
    {"scroll", "Scrolling capture", {}},
    {"ocr", "Select a region and copy its text. With --file, print an image's text and exit", kOcrOptions},
    {"repeat", "Capture the last region again", {}},
    {"text", "Capture the text selected in the focused app", kTextOptions},
    {"pick-color", "Pick a color anywhere on screen and copy it (hex, RGB or HSL)", {}},
    {"record", "Record the screen as MP4. Run again to stop", {}},
    {"gif", "Record the screen as GIF. Run again to stop", {}},
    {"history", "Open the history window", {}},
    {"settings", "Open the settings window", kSettingsOptions},
    {"update", "Check for a newer release and install it. Needs Check for Updates on in Settings > Privacy", {}},
    {"diagnostics", "Save a diagnostics report (log, PC and display details) to the Desktop for a bug report", {}},
    {"quit", "Ask the running instance to exit and wait for it (used by the installer)", {}},
}};

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Holds views of the tables above, not copies. The help subcommand and the help and version
// options are not part of it; the help functions add them by hand.
const CommandSpec kCommand{kProgram, kAbout, kLongAbout, kTopOptions, kSubcommands};

// "  -d, --delay <DELAY>" / "      --tray": the left column of an option line.
std::string option_left(const OptionSpec& opt) {
    // The six blanks are as wide as "  -d, ", so long names line up whether or not an option has a
    // short form.
    std::string s = opt.short_name ? fmt::format("  -{}, ", opt.short_name) : std::string("      ");
    s += "--";
    s += opt.long_name;
    if (!opt.is_flag()) s += fmt::format(" <{}>", opt.value_name);
    return s;
}

// The left column is built at run time and owned here, while the help is only a view, so its text
// must outlive the row. String literals and the static tables do.
struct Row {
    std::string left;
    std::string_view help;
};

// Rows in two columns, the help starting two blanks after the widest left column; a row without
// help text has no trailing blanks.
void append_rows(std::string& out, const std::vector<Row>& rows) {
    // The widest row must be known before the first is written, hence two passes. No row exceeds
    // this width, so the unsigned subtraction below cannot wrap.
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.left.size());
    for (const auto& r : rows) {
        out += r.left;
        if (!r.help.empty()) {
            // For window, "  -o, --out <OUT>" is 17 wide and gets 2 blanks, while "      --cursor"
            // is 14 wide and gets 5, so both help texts start after 19 characters.
            out.append(width - r.left.size() + 2, ' ');
            out += r.help;
        }
        out += '\n';
    }
}

// Long form: each option on its own line with its help indented below, a blank line between.
void append_long_rows(std::string& out, const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += rows[i].left;
        out += '\n';
        if (!rows[i].help.empty()) {
            out += "          ";
            out += rows[i].help;
            out += '\n';
        }
        // Comparing i + 1 keeps the blank line between options only, so the screen ends in a
        // single line feed.
        if (i + 1 < rows.size()) out += '\n';
    }
}

}  // namespace

const CommandSpec& build_command() { return kCommand; }

// The match is exact and case-sensitive. "help" is not in the table, so it gives null like an
// unknown name. The pointer refers to the static table and stays valid.
const SubcommandSpec* find_subcommand(std::string_view name) {
    for (const auto& s : kSubcommands)
        if (s.name == name) return &s;
    return nullptr;
}

// Leaves out the short form and the padding that option_left adds, so the name fits inside a
// sentence.
std::string option_display(const OptionSpec& opt) {
    if (opt.is_flag()) return fmt::format("--{}", opt.long_name);
    return fmt::format("--{} <{}>", opt.long_name, opt.value_name);
}

// Null stands for the top level. A subcommand without options of its own gets no [OPTIONS], even
// though its help screen still lists -h.
std::string usage_line(const SubcommandSpec* sub) {
    if (!sub) return fmt::format("Usage: {} [OPTIONS] [COMMAND]", kProgram);
    if (sub->options.empty()) return fmt::format("Usage: {} {}", kProgram, sub->name);
    return fmt::format("Usage: {} {} [OPTIONS]", kProgram, sub->name);
}

std::string error_report(std::string_view message, const SubcommandSpec* sub) {
    return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(sub));
}

// The long form changes the opening text and the layout of the options; the commands stay in two
// columns in both forms.
std::string top_help(bool long_form) {
    std::string out(long_form ? kLongAbout : kAbout);
    out += "\n\n";
    out += usage_line(nullptr);
    out += "\n\nCommands:\n";
    std::vector<Row> commands;
    for (const auto& s : kSubcommands) commands.push_back({fmt::format("  {}", s.name), s.about});
    // Added by hand because kSubcommands has no entry for it; without this line the screen would
    // not mention it.
    commands.push_back({"  help", kHelpAbout});
    append_rows(out, commands);
    out += "\nOptions:\n";
    std::vector<Row> options;
    for (const auto& o : kTopOptions) options.push_back({option_left(o), o.help});
    // Each form of the screen points the reader to the other one.
    options.push_back({"  -h, --help", long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"});
    options.push_back({"  -V, --version", "Print version"});
    if (long_form)
        append_long_rows(out, options);
    else
        append_rows(out, options);
    return out;
}

std::string subcommand_help(const SubcommandSpec& sub) {
    std::string out(sub.about);
    out += "\n\n";
    out += usage_line(&sub);
    out += "\n\nOptions:\n";
    std::vector<Row> options;
    for (const auto& o : sub.options) options.push_back({option_left(o), o.help});
    // Added to every subcommand, so the Options heading has at least one row below it, even for
    // scroll, whose own list is empty.
    options.push_back({"  -h, --help", "Print help"});
    append_rows(out, options);
    return out;
}

// Written out separately because help has no SubcommandSpec to pass to subcommand_help, and
// usage_line has no form with a [COMMAND] argument after a subcommand.
std::string help_subcommand_help() {
    return fmt::format("{}\n\nUsage: {} help [COMMAND]\n\nArguments:\n  [COMMAND]  The subcommand whose help to print\n",
                       kHelpAbout, kProgram);
}

}  // namespace qm::cli
