// The command description the parser works from: the top-level command and its subcommands with
// their options and help texts. Internal to the command-line module.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/cli/cli.hpp"

namespace qm::cli {

// How an option's value is checked.
enum class ValueCheck { None, Delay, Monitor, Path, Text };

struct OptionSpec {
    char short_name;              // 0 when the option has no short form
    std::string_view long_name;   // without the leading "--"
    std::string_view value_name;  // empty for a flag
    std::string_view help;        // may be empty
    ValueCheck check;

    bool is_flag() const { return value_name.empty(); }
};

struct SubcommandSpec {
    std::string_view name;
    std::string_view about;
    std::span<const OptionSpec> options;
};

struct CommandSpec {
    std::string_view name;
    std::string_view about;
    std::string_view long_about;
    std::span<const OptionSpec> options;  // visible top-level options (without help and version)
    std::span<const SubcommandSpec> subcommands;
};

// The arguments walked against the grammar, without the checks parse_cli makes of the whole.
ParseResult parse_words(std::span<const std::string> args);

// `cli::build_command`: the whole grammar.
const CommandSpec& build_command();
const SubcommandSpec* find_subcommand(std::string_view name);

// Help screens: the top level (short with -h, long with --help and the help subcommand) and a
// subcommand's screen. Each ends in a line feed.
std::string top_help(bool long_form);
std::string subcommand_help(const SubcommandSpec& sub);
std::string help_subcommand_help();
// "Usage: quillmark [OPTIONS] [COMMAND]" or "Usage: quillmark region [OPTIONS]".
std::string usage_line(const SubcommandSpec* sub);
// "error: MESSAGE", a blank line, the usage line, a blank line and the pointer to --help.
std::string error_report(std::string_view message, const SubcommandSpec* sub);
// "--delay <DELAY>" or "--cursor", as error messages name an option.
std::string option_display(const OptionSpec& opt);

}  // namespace qm::cli
