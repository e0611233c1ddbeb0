// The command-line parser: walks the arguments against the grammar, in order, and stops at the
// first problem or at the first help or version request.
#include <fmt/core.h>

#include <charconv>
#include <optional>
#include <set>
#include <type_traits>

#include "app/cli/cli.hpp"
#include "app/cli/grammar.hpp"
#include "core/naming/utf8.hpp"
#include "platform/system/system.hpp"

namespace qm::cli {
namespace {

// Turns the argument words into either a filled Cli or a single ParseError, which also carries
// help and version requests. The top-level loop reads options until it meets a subcommand, then
// passes the index to the subcommand loop, which reads all that is left. Accepted options gather
// in one Collected record, which becomes a command only after the last word has parsed. The entry
// points are layered: parse_launch wraps parse_cli, which wraps parse_words, and each outer one
// adds one rule to the result. The functions after them work on a finished Cli or on a single
// value.
ParseError error(ParseErrorKind kind, std::string_view message, const SubcommandSpec* sub) {
    return ParseError(kind, error_report(message, sub));
}

// Arguments are shown in messages as text even when they are not UTF-8.
std::string shown(std::string_view arg) { return utf8::to_lossy(arg); }

// --delay: an integer from 1 to 30. The messages name what went wrong with the number itself.
std::optional<std::string> check_delay(std::string_view v, std::uint32_t& out) {
    // `digits` loses at most one sign while `v` stays whole, so an empty value and a lone "+" or
    // "-" can get different messages below.
    std::string_view digits = v;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return v.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        // Tested before the multiplication, so n * 10 + 9 can't wrap around. Digits are judged
        // left to right: a bad character after the number has grown too large is reported as too
        // large, not as an invalid digit.
        if (n > (UINT64_MAX - 9) / 10) return "number too large to fit in target type";
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // The range message prints the parsed number, not the text: "-040" reads "-40 is not in
    // 1..=30". "-0" counts as plain 0 and falls to the next test, which refuses it without the
    // sign. "+07" passes as 7.
    if (negative && n != 0) return fmt::format("-{} is not in 1..=30", n);
    if (n < 1 || n > 30) return fmt::format("{} is not in 1..=30", n);
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
}

// The values collected for one subcommand, keyed by long option name.
struct Collected {
    // Long names of the options met so far. The short and long spelling of an option share this
    // key, so mixing them still counts as a repeat.
    std::set<std::string_view> seen;
    // An empty optional means the option was not given, which the command receives as it is; no
    // default is filled in here.
    std::optional<std::uint32_t> delay;
    std::optional<std::uint64_t> monitor;
    std::optional<std::filesystem::path> out, file;
    std::optional<std::string> page;
    bool cursor = false, paragraph = false;
};

// Builds the command from the collected values; values a command has no field for are dropped. The
// last return is the fallback, so a subcommand added to the grammar needs its own line here or it
// comes out as Quit.
CliCommand make_command(std::string_view name, Collected& c) {
    if (name == "region") return Region{c.delay};
    if (name == "window") return Window{c.out, c.cursor};
    if (name == "full") return Full{c.out, c.monitor, c.cursor};
    if (name == "scroll") return Scroll{};
    if (name == "ocr") return Ocr{c.file};
    if (name == "repeat") return Repeat{};
    if (name == "text") return Text{c.paragraph};
    if (name == "pick-color") return PickColor{};
    if (name == "record") return Record{};
    if (name == "gif") return Gif{};
    if (name == "history") return History{};
    if (name == "settings") return Settings{c.page};
    if (name == "update") return Update{};
    if (name == "diagnostics") return Diagnostics{};
    return Quit{};
}

class Parser {
public:
    explicit Parser(std::span<const std::string> args) : args_(args) {}

    ParseResult run() {
        Cli cli;
        // Word 0 is the program's own name. With no further words the loop never runs and the
        // result is a Cli without a command.
        std::size_t i = 1;
        std::string_view first_top;  // the first of --tray / --smoke-test, for the conflict message
        while (i < args_.size()) {
            std::string_view a = args_[i];
            if (a == "--") {
                // "--" ends the options, but no positional arguments exist, so anything after it
                // is an error and a bare trailing "--" is accepted.
                if (i + 1 < args_.size())
                    return error(ParseErrorKind::UnknownArgument,
                                 fmt::format("unexpected argument '{}' found", shown(args_[i + 1])), nullptr);
                break;
            }
            // The size test leaves "--" to the branch above; "--=x" does get here, with an empty
            // name that matches nothing.
            if (a.size() > 2 && a.substr(0, 2) == "--") {
                auto [name, value] = split_long(a.substr(2));
                if (name == "help") return ParseError(ParseErrorKind::DisplayHelp, top_help(true));
                if (name == "version") return version();
                // Points at the field to set, so both flags share the checks below. Null means the
                // name is unknown.
                bool* flag = name == "tray" ? &cli.tray : name == "smoke-test" ? &cli.smoke_test : nullptr;
                if (!flag)
                    return error(ParseErrorKind::UnknownArgument,
                                 fmt::format("unexpected argument '{}' found", shown(a)), nullptr);
                std::string display = fmt::format("--{}", name);
                // Tests whether a value is present, not whether it has text: "--tray=" is refused
                // as well as "--tray=x".
                if (value)
                    return error(ParseErrorKind::UnexpectedValue,
                                 fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                             shown(*value), display),
                                 nullptr);
                // Has to come before the conflict test: for "--tray --tray" both conditions hold,
                // and this one gives the message about repetition rather than "--tray cannot be
                // used with --tray".
                if (*flag)
                    return error(ParseErrorKind::ArgumentConflict,
                                 fmt::format("the argument '{}' cannot be used multiple times", display), nullptr);
                // --smoke-test stands alone among the top-level options.
                if (!first_top.empty())
                    return error(ParseErrorKind::ArgumentConflict,
                                 fmt::format("the argument '{}' cannot be used with '--{}'", display, first_top),
                                 nullptr);
                *flag = true;
                // Assigned from literals, so the view does not depend on the argument text.
                first_top = name == "tray" ? "tray" : "smoke-test";
                ++i;
                continue;
            }
            // A lone "-" is too short for this branch and is looked up as a subcommand name. Every
            // path through the loop body returns, so only the first letter of a cluster is ever
            // judged: "-hV" shows help.
            if (a.size() > 1 && a[0] == '-') {
                // A cluster of short options; only -h and -V exist at the top level.
                for (char c : a.substr(1)) {
                    if (c == 'h') return ParseError(ParseErrorKind::DisplayHelp, top_help(false));
                    if (c == 'V') return version();
                    return error(ParseErrorKind::UnknownArgument,
                                 fmt::format("unexpected argument '-{}' found", shown(std::string_view(&c, 1))),
                                 nullptr);
                }
            }
            // Handled before the lookup because "help" takes a subcommand name as its operand
            // instead of options.
            if (a == "help") return help_command(i + 1);
            const SubcommandSpec* sub = find_subcommand(a);
            if (!sub)
                return error(ParseErrorKind::InvalidSubcommand,
                             fmt::format("unrecognized subcommand '{}'", shown(a)), nullptr);
            auto parsed = parse_subcommand(*sub, i + 1);
            // Errors, help and version all travel as ParseError, so a help request inside a
            // subcommand ends the whole parse here and the top-level flags read so far are
            // discarded.
            if (auto* e = std::get_if<ParseError>(&parsed)) return std::move(*e);
            cli.command = std::move(std::get<CliCommand>(parsed));
            // The subcommand parser has read to the end of the line, so there is nothing left to
            // loop over. Top-level options therefore count only before the subcommand.
            break;
        }
        return cli;
    }

private:
    // Splits at the first "=" only, so "out=a=b" gives "out" and "a=b". "delay=" gives a present
    // but empty value, while "delay" gives none; the callers rely on that difference. Both views
    // point into the argument.
    static std::pair<std::string_view, std::optional<std::string_view>> split_long(std::string_view body) {
        auto eq = body.find('=');
        if (eq == std::string_view::npos) return {body, std::nullopt};
        return {body.substr(0, eq), body.substr(eq + 1)};
    }

    static ParseError version() {
        return ParseError(ParseErrorKind::DisplayVersion, fmt::format("{} {}\n", kProgram, kVersion));
    }

    // `i` is the index after the word "help". Extra words are refused before the name is looked
    // up, so "help nosuch extra" complains about "extra".
    ParseResult help_command(std::size_t i) {
        if (i >= args_.size()) return ParseError(ParseErrorKind::DisplayHelp, top_help(true));
        std::string_view name = args_[i];
        if (i + 1 < args_.size())
            return error(ParseErrorKind::UnknownArgument,
                         fmt::format("unexpected argument '{}' found", shown(args_[i + 1])), nullptr);
        if (name == "help") return ParseError(ParseErrorKind::DisplayHelp, help_subcommand_help());
        const SubcommandSpec* sub = find_subcommand(name);
        if (!sub)
            return error(ParseErrorKind::InvalidSubcommand, fmt::format("unrecognized subcommand '{}'", shown(name)),
                         nullptr);
        return ParseError(ParseErrorKind::DisplayHelp, subcommand_help(*sub));
    }

    // `i` is the index after the subcommand's name. Errors pass `&sub`, so the report is made for
    // this subcommand rather than for the top level.
    std::variant<CliCommand, ParseError> parse_subcommand(const SubcommandSpec& sub, std::size_t i) {
        Collected c;
        while (i < args_.size()) {
            std::string_view a = args_[i];
            if (a == "--") {
                if (i + 1 < args_.size())
                    return error(ParseErrorKind::UnknownArgument,
                                 fmt::format("unexpected argument '{}' found", shown(args_[i + 1])), &sub);
                break;
            }
            if (a.size() > 2 && a.substr(0, 2) == "--") {
                auto [name, inline_value] = split_long(a.substr(2));
                if (name == "help") return ParseError(ParseErrorKind::DisplayHelp, subcommand_help(sub));
                const OptionSpec* opt = find_long(sub, name);
                if (!opt)
                    return error(ParseErrorKind::UnknownArgument,
                                 fmt::format("unexpected argument '{}' found", shown(a)), &sub);
                if (opt->is_flag() && inline_value)
                    return error(ParseErrorKind::UnexpectedValue,
                                 fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                             shown(*inline_value), option_display(*opt)),
                                 &sub);
                // Steps past the option first, because `take` expects `i` to be at the word that
                // may hold the value and moves it once more if it uses that word.
                ++i;
                if (auto e = take(sub, *opt, inline_value, i, c)) return std::move(*e);
                continue;
            }
            if (a.size() > 1 && a[0] == '-') {
                // The cluster word is passed before its letters are read, so a value option at its
                // end finds its value at `i`. For "-d 5", `rest` is empty after "d", `i` is at
                // "5", and `take` leaves it one further.
                ++i;
                std::string_view rest = a.substr(1);
                while (!rest.empty()) {
                    char ch = rest[0];
                    rest.remove_prefix(1);
                    if (ch == 'h') return ParseError(ParseErrorKind::DisplayHelp, subcommand_help(sub));
                    const OptionSpec* opt = find_short(sub, ch);
                    if (!opt)
                        return error(ParseErrorKind::UnknownArgument,
                                     fmt::format("unexpected argument '-{}' found", shown(std::string_view(&ch, 1))),
                                     &sub);
                    if (opt->is_flag()) {
                        // A flag uses neither `rest` nor `i`, so the next letter of the same
                        // cluster is read as another option.
                        if (auto e = take(sub, *opt, std::nullopt, i, c)) return std::move(*e);
                        continue;
                    }
                    // A value option takes the rest of the cluster ("-d5", "-d=5"), else the next argument.
                    std::optional<std::string_view> value;
                    // One "=" is dropped, so "-d=5" and "-d5" both give "5", and "-d=" gives a
                    // present, empty value that does not fall back to the next argument.
                    if (!rest.empty()) value = rest[0] == '=' ? rest.substr(1) : rest;
                    if (auto e = take(sub, *opt, value, i, c)) return std::move(*e);
                    // The value used up the remaining letters; without this they would be read
                    // again as options.
                    rest = {};
                }
                continue;
            }
            // Reached by plain words and by a lone "-", since subcommands take no positional
            // arguments.
            return error(ParseErrorKind::UnknownArgument, fmt::format("unexpected argument '{}' found", shown(a)),
                         &sub);
        }
        return make_command(sub.name, c);
    }

    static const OptionSpec* find_long(const SubcommandSpec& sub, std::string_view name) {
        for (const auto& o : sub.options)
            if (o.long_name == name) return &o;
        return nullptr;
    }
    static const OptionSpec* find_short(const SubcommandSpec& sub, char c) {
        for (const auto& o : sub.options)
            if (o.short_name == c) return &o;
        return nullptr;
    }

    // Records one occurrence of `opt`; `i` points after the option and moves past a value taken
    // from the next argument.
    std::optional<ParseError> take(const SubcommandSpec& sub, const OptionSpec& opt,
                                   std::optional<std::string_view> inline_value, std::size_t& i, Collected& c) {
        // The name is recorded before the value is checked; `insert` reports false when it was
        // already there.
        if (!c.seen.insert(opt.long_name).second)
            return error(ParseErrorKind::ArgumentConflict,
                         fmt::format("the argument '{}' cannot be used multiple times", option_display(opt)), &sub);
        // Every flag other than "cursor" sets `paragraph`, so a new flag needs its own case here.
        if (opt.is_flag()) {
            (opt.long_name == "cursor" ? c.cursor : c.paragraph) = true;
            return std::nullopt;
        }
        std::string_view value;
        if (inline_value) {
            // An attached value may start with "-", which the next-argument form does not allow:
            // "--delay=-5" reaches the range check, while "--delay -5" ends as a missing value. A
            // lone "-" is accepted in both forms.
            value = *inline_value;
        } else if (i < args_.size() && !(args_[i].size() > 1 && args_[i][0] == '-')) {
            value = args_[i++];
        } else {
            return error(ParseErrorKind::MissingValue,
                         fmt::format("a value is required for '{}' but none was supplied", option_display(opt)), &sub);
        }
        auto invalid = [&](std::string_view why) {
            return error(ParseErrorKind::InvalidValue,
                         fmt::format("invalid value '{}' for '{}': {}", shown(value), option_display(opt), why), &sub);
        };
        switch (opt.check) {
            case ValueCheck::Delay: {
                // Checked ahead of the number itself, so broken bytes are reported as an encoding
                // error and not as a bad digit.
                if (!utf8::is_valid(value))
                    return error(ParseErrorKind::InvalidUtf8, "invalid UTF-8 was detected", &sub);
                std::uint32_t d = 0;
                if (auto why = check_delay(value, d)) return invalid(*why);
                c.delay = d;
                break;
            }
            case ValueCheck::Monitor: {
                if (!utf8::is_valid(value))
                    return error(ParseErrorKind::InvalidUtf8, "invalid UTF-8 was detected", &sub);
                auto m = parse_monitor(value);
                if (!m) return invalid(m.error().message());
                c.monitor = *m;
                break;
            }
            case ValueCheck::Path: {
                // Paths are taken as the system gave them, whatever their encoding; an empty one
                // names no file. The other kinds judge an empty value themselves: the numbers
                // refuse it with their own reasons, and an empty page opens Settings.
                if (value.empty())
                    return error(ParseErrorKind::MissingValue,
                                 fmt::format("a value is required for '{}' but none was supplied", option_display(opt)),
                                 &sub);
                std::filesystem::path p{std::string(value)};
                (opt.long_name == "out" ? c.out : c.file) = std::move(p);
                break;
            }
            case ValueCheck::Text:
                if (!utf8::is_valid(value))
                    return error(ParseErrorKind::InvalidUtf8, "invalid UTF-8 was detected", &sub);
                c.page = std::string(value);
                break;
            case ValueCheck::None: break;
        }
        return std::nullopt;
    }

    // Only a view: the caller's strings must outlive run(). Paths and text are copied into the
    // collected values, so those don't point back here.
    std::span<const std::string> args_;
};

}  // namespace

ParseResult parse_words(std::span<const std::string> args) { return Parser(args).run(); }

ParseResult parse_cli(std::span<const std::string> args) {
    ParseResult r = parse_words(args);
    // Checked on the finished result, so a help request or an error in the subcommand's own words
    // comes before this conflict. "--tray" with a subcommand passes.
    if (auto* cli = std::get_if<Cli>(&r); cli && cli->smoke_test && cli->command)
        return error(ParseErrorKind::ArgumentConflict, "--smoke-test cannot be used with a subcommand", nullptr);
    return r;
}

ParseResult parse_launch(std::span<const std::string> args) {
    ParseResult r = parse_cli(args);
    // The system is asked only after a successful parse; help, version and errors pass through
    // unchanged.
    if (auto* cli = std::get_if<Cli>(&r); cli && system::launched_by_startup_task()) cli->tray = true;
    return r;
}

std::vector<std::string> forwarded_line(const Cli& cli, std::span<const std::string> args) {
    // Without a command nothing is copied from `args`: a tray start gives an empty line, and any
    // other start gives "history".
    if (!cli.command) return cli.tray ? std::vector<std::string>{} : std::vector<std::string>{"history"};
    std::vector<std::string> line;
    // Skips the program name and keeps top-level options standing before the subcommand. Words
    // that are not UTF-8 are sent in their lossy form.
    for (std::size_t i = 1; i < args.size(); ++i) line.push_back(utf8::to_lossy(args[i]));
    return line;
}

bool runs_in_instance(const Cli& cli) {
    if (!cli.command) return true;
    // Quit is false, and so are Window and Full with an output path and Ocr with an input file. A
    // new command type lands in the last branch and counts as true.
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Quit>) return false;
            else if constexpr (std::is_same_v<C, Window> || std::is_same_v<C, Full>) return !c.out;
            else if constexpr (std::is_same_v<C, Ocr>) return !c.file;
            else return true;
        },
        *cli.command);
}

Result<std::uint64_t> parse_monitor(std::string_view value) {
    std::string_view v = trim_unicode(value);
    std::optional<std::uint64_t> n;
    std::string_view digits = v;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    // Requires digits only after one optional "+", so " +2 " gives 2 while "++2", "-1" and an
    // empty text are refused.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t x = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
        // A number too large for 64 bits leaves `n` empty and gets the same "expected a monitor
        // number" message as text that is no number. No upper limit is checked against the
        // monitors present.
        if (ec == std::errc() && p == digits.data() + digits.size()) n = x;
    }
    if (n && *n == 0) return Error("monitor numbers start at 1");
    if (!n) return Error("expected a monitor number (1, 2, ...)");
    return *n;
}

std::string_view trim_unicode(std::string_view text) { return utf8::trim(text); }

}  // namespace qm::cli
