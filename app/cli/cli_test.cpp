// The command line: parsed values, help and version screens, errors with their exit codes and
// streams, forwarded lists and the mapping onto shell commands.
#include "app/cli/cli.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace qm::cli {
namespace {

// Puts the program name first, as parse_cli expects. The result is therefore never empty, and the
// args.back() used in the failure messages below is valid even for line({}).
std::vector<std::string> line(std::initializer_list<const char*> args) {
    std::vector<std::string> v{"quillmark"};
    for (const char* a : args) v.emplace_back(a);
    return v;
}

// `expected` is compared as a whole through the defaulted operator==, so an option that a row
// leaves out is checked against its default too.
struct Accepted {
    std::vector<std::string> args;
    Cli expected;
};

TEST(ParseCli, AcceptedLines) {
    // A value may be the next word, joined to the short option (-d1) or set after an equals sign
    // (-d=7). Delays 1 and 30 are the two ends of the range, and 18446744073709551615 is the
    // largest uint64_t. A lone "-" counts as a value for --out although it starts with a dash. An
    // empty --page is kept as an empty text, while an empty --out or --file is refused in the next
    // test.
    const std::vector<Accepted> cases = {
        {line({}), Cli{}},
        {line({"--tray"}), Cli{true, false, std::nullopt}},
        {line({"--smoke-test"}), Cli{false, true, std::nullopt}},
        {line({"--tray", "region"}), Cli{true, false, Region{}}},
        {line({"region", "-d", "5"}), Cli{false, false, Region{5}}},
        {line({"region", "--delay", "5"}), Cli{false, false, Region{5}}},
        {line({"region", "--delay=30"}), Cli{false, false, Region{30}}},
        {line({"region", "-d1"}), Cli{false, false, Region{1}}},
        {line({"region", "-d=7"}), Cli{false, false, Region{7}}},
        {line({"region", "--delay", "+5"}), Cli{false, false, Region{5}}},
        {line({"window", "--cursor"}), Cli{false, false, Window{std::nullopt, true}}},
        {line({"window", "-o", "a.png"}), Cli{false, false, Window{"a.png", false}}},
        {line({"window", "--out", "-"}), Cli{false, false, Window{"-", false}}},
        {line({"full", "--monitor", " 2 "}), Cli{false, false, Full{std::nullopt, 2, false}}},
        {line({"full", "-m", "+3", "--cursor", "-o", "x.jpg"}), Cli{false, false, Full{"x.jpg", 3, true}}},
        {line({"full", "-m", "18446744073709551615"}), Cli{false, false, Full{std::nullopt, UINT64_MAX, false}}},
        {line({"scroll"}), Cli{false, false, Scroll{}}},
        {line({"ocr", "--file", "in.png"}), Cli{false, false, Ocr{"in.png"}}},
        {line({"repeat"}), Cli{false, false, Repeat{}}},
        {line({"text"}), Cli{false, false, Text{false}}},
        {line({"text", "-p"}), Cli{false, false, Text{true}}},
        {line({"pick-color"}), Cli{false, false, PickColor{}}},
        {line({"record"}), Cli{false, false, Record{}}},
        {line({"gif"}), Cli{false, false, Gif{}}},
        {line({"history"}), Cli{false, false, History{}}},
        {line({"settings"}), Cli{false, false, Settings{}}},
        {line({"settings", "--page", "help"}), Cli{false, false, Settings{"help"}}},
        {line({"settings", "--page=about"}), Cli{false, false, Settings{"about"}}},
        {line({"settings", "--page", ""}), Cli{false, false, Settings{""}}},
        {line({"settings", "--page="}), Cli{false, false, Settings{""}}},
        {line({"update"}), Cli{false, false, Update{}}},
        {line({"diagnostics"}), Cli{false, false, Diagnostics{}}},
        {line({"quit"}), Cli{false, false, Quit{}}},
        {line({"quit", "--"}), Cli{false, false, Quit{}}},
    };
    for (const auto& c : cases) {
        auto r = parse_cli(c.args);
        // The streamed text is evaluated only when the assertion fails, so std::get<ParseError>
        // does not throw on an accepted line. A failure ends the test, which also protects the
        // std::get<Cli> below.
        ASSERT_TRUE(std::holds_alternative<Cli>(r))
            << c.args.back() << ": " << std::get<ParseError>(r).text();
        EXPECT_EQ(std::get<Cli>(r), c.expected) << c.args.back();
    }
}

// Holds the parts of a report that differ from row to row. The loop joins them with the fixed text
// around them.
struct Rejected {
    std::vector<std::string> args;
    ParseErrorKind kind;
    std::string message;  // the first line of the report
    std::string usage;    // the usage line it shows
};

TEST(ParseCli, RejectedLinesGoToStandardErrorWithStatus2) {
    // The usage line shows which level of the grammar refused the line: a problem found after a
    // subcommand shows that subcommand's usage, and one found before it shows the top one.
    const std::string top = "Usage: quillmark [OPTIONS] [COMMAND]";
    const std::string region = "Usage: quillmark region [OPTIONS]";
    const std::string full = "Usage: quillmark full [OPTIONS]";
    const std::string window = "Usage: quillmark window [OPTIONS]";
    const std::string ocr = "Usage: quillmark ocr [OPTIONS]";
    const std::string settings = "Usage: quillmark settings [OPTIONS]";
    // Similar rows differ on purpose. In "--delay -1" the dash makes the next word an option, so
    // the value is missing, while "--delay=-1" reaches the range check. An empty number is an
    // invalid value, but an empty path is a missing one. When two flags conflict, the message
    // names the later one first. --tray belongs before the subcommand and is unknown after it.
    // Subcommand names are case-sensitive, and after "--" the word region is no longer read as a
    // subcommand.
    const std::vector<Rejected> cases = {
        {line({"region", "--version"}), ParseErrorKind::UnknownArgument, "error: unexpected argument '--version' found", region},
        {line({"region", "-V"}), ParseErrorKind::UnknownArgument, "error: unexpected argument '-V' found", region},
        {line({"region", "--delay", "0"}), ParseErrorKind::InvalidValue, "error: invalid value '0' for '--delay <DELAY>': 0 is not in 1..=30", region},
        {line({"region", "--delay", "31"}), ParseErrorKind::InvalidValue, "error: invalid value '31' for '--delay <DELAY>': 31 is not in 1..=30", region},
        {line({"region", "--delay=-1"}), ParseErrorKind::InvalidValue, "error: invalid value '-1' for '--delay <DELAY>': -1 is not in 1..=30", region},
        {line({"region", "--delay", "-1"}), ParseErrorKind::MissingValue, "error: a value is required for '--delay <DELAY>' but none was supplied", region},
        {line({"region", "--delay", "x"}), ParseErrorKind::InvalidValue, "error: invalid value 'x' for '--delay <DELAY>': invalid digit found in string", region},
        {line({"region", "--delay"}), ParseErrorKind::MissingValue, "error: a value is required for '--delay <DELAY>' but none was supplied", region},
        {line({"region", "--delay="}), ParseErrorKind::InvalidValue, "error: invalid value '' for '--delay <DELAY>': cannot parse integer from empty string", region},
        {line({"region", "--delay", ""}), ParseErrorKind::InvalidValue, "error: invalid value '' for '--delay <DELAY>': cannot parse integer from empty string", region},
        {line({"region", "-d", "3", "-d", "4"}), ParseErrorKind::ArgumentConflict, "error: the argument '--delay <DELAY>' cannot be used multiple times", region},
        {line({"full", "--monitor", "0"}), ParseErrorKind::InvalidValue, "error: invalid value '0' for '--monitor <MONITOR>': monitor numbers start at 1", full},
        {line({"full", "--monitor", "abc"}), ParseErrorKind::InvalidValue, "error: invalid value 'abc' for '--monitor <MONITOR>': expected a monitor number (1, 2, ...)", full},
        {line({"full", "--monitor", "1x"}), ParseErrorKind::InvalidValue, "error: invalid value '1x' for '--monitor <MONITOR>': expected a monitor number (1, 2, ...)", full},
        {line({"full", "--monitor", "18446744073709551616"}), ParseErrorKind::InvalidValue, "error: invalid value '18446744073709551616' for '--monitor <MONITOR>': expected a monitor number (1, 2, ...)", full},
        {line({"full", "--monitor", ""}), ParseErrorKind::InvalidValue, "error: invalid value '' for '--monitor <MONITOR>': expected a monitor number (1, 2, ...)", full},
        {line({"full", "--out", ""}), ParseErrorKind::MissingValue, "error: a value is required for '--out <OUT>' but none was supplied", full},
        {line({"window", "-o="}), ParseErrorKind::MissingValue, "error: a value is required for '--out <OUT>' but none was supplied", window},
        {line({"ocr", "--file="}), ParseErrorKind::MissingValue, "error: a value is required for '--file <FILE>' but none was supplied", ocr},
        {line({"full", "--cursor=yes"}), ParseErrorKind::UnexpectedValue, "error: unexpected value 'yes' for '--cursor' found; no more were expected", full},
        {line({"full", "--cursor", "--cursor"}), ParseErrorKind::ArgumentConflict, "error: the argument '--cursor' cannot be used multiple times", full},
        {line({"settings", "help"}), ParseErrorKind::UnknownArgument, "error: unexpected argument 'help' found", settings},
        {line({"settings", "--page", "\xff"}), ParseErrorKind::InvalidUtf8, "error: invalid UTF-8 was detected", settings},
        {line({"--smoke-test", "region"}), ParseErrorKind::ArgumentConflict, "error: --smoke-test cannot be used with a subcommand", top},
        {line({"--smoke-test", "--tray"}), ParseErrorKind::ArgumentConflict, "error: the argument '--tray' cannot be used with '--smoke-test'", top},
        {line({"--tray", "--smoke-test"}), ParseErrorKind::ArgumentConflict, "error: the argument '--smoke-test' cannot be used with '--tray'", top},
        {line({"--tray", "--tray"}), ParseErrorKind::ArgumentConflict, "error: the argument '--tray' cannot be used multiple times", top},
        {line({"--tray=1"}), ParseErrorKind::UnexpectedValue, "error: unexpected value '1' for '--tray' found; no more were expected", top},
        {line({"--nope"}), ParseErrorKind::UnknownArgument, "error: unexpected argument '--nope' found", top},
        {line({"-x"}), ParseErrorKind::UnknownArgument, "error: unexpected argument '-x' found", top},
        {line({"capture"}), ParseErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'capture'", top},
        {line({"Region"}), ParseErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'Region'", top},
        {line({"region", "--tray"}), ParseErrorKind::UnknownArgument, "error: unexpected argument '--tray' found", region},
        {line({"region", "extra"}), ParseErrorKind::UnknownArgument, "error: unexpected argument 'extra' found", region},
        {line({"help", "nosuch"}), ParseErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'nosuch'", top},
        {line({"--", "region"}), ParseErrorKind::UnknownArgument, "error: unexpected argument 'region' found", top},
    };
    for (const auto& c : cases) {
        auto r = parse_cli(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseError>(r)) << c.message;
        // Refers into `r`, which lives until the end of this pass of the loop.
        const auto& e = std::get<ParseError>(r);
        EXPECT_EQ(e.kind(), c.kind) << c.message;
        EXPECT_EQ(e.exit_code(), 2) << c.message;
        EXPECT_TRUE(e.use_stderr()) << c.message;
        // Compares the complete report, so the blank lines, the pointer to --help and the final
        // line feed are all part of what is fixed here.
        EXPECT_EQ(e.text(), c.message + "\n\n" + c.usage + "\n\nFor more information, try '--help'.\n");
    }
}

// The other half of this rule is in the rejected rows above, where --version and -V after region
// are unknown arguments.
TEST(ParseCli, VersionOnlyAtTheTopLevel) {
    for (const char* flag : {"--version", "-V"}) {
        auto r = parse_cli(line({flag}));
        // If the parse gave a Cli instead, std::get throws and the test fails, so no separate
        // check of the alternative is needed.
        const auto& e = std::get<ParseError>(r);
        EXPECT_EQ(e.kind(), ParseErrorKind::DisplayVersion);
        // Built from kVersion, so a new version number needs no change here. The conversion to
        // std::string is what lets the view be joined with +.
        EXPECT_EQ(e.text(), "quillmark " + std::string(kVersion) + "\n");
        EXPECT_EQ(e.exit_code(), 0);
        EXPECT_FALSE(e.use_stderr());
    }
    // The first request on the line wins, even after a flag.
    EXPECT_EQ(std::get<ParseError>(parse_cli(line({"--tray", "-V"}))).kind(), ParseErrorKind::DisplayVersion);
}

TEST(ParseCli, ShortHelpListsSummariesAndLongHelpTheDescription) {
    // text() returns a reference into a temporary ParseError, so the text is copied into a string
    // here. Binding it to a reference would leave that reference dangling after this statement.
    const std::string short_help = std::get<ParseError>(parse_cli(line({"-h"}))).text();
    // The summaries line up two spaces after the longest name, diagnostics, so a longer subcommand
    // name would move the whole column. --tray has no short form and is indented to where the long
    // names of the other options begin.
    EXPECT_EQ(short_help,
              "Private screenshots and screen recording for Linux\n"
              "\n"
              "Usage: quillmark [OPTIONS] [COMMAND]\n"
              "\n"
              "Commands:\n"
              "  region       Capture a region\n"
              "  window       Capture the foreground window. With --out, runs headless\n"
              "  full         Capture a full monitor. With --out, runs headless\n"
              "  scroll       Scrolling capture\n"
              "  ocr          Select a region and copy its text. With --file, print an image's text and exit\n"
              "  repeat       Capture the last region again\n"
              "  text         Capture the text selected in the focused app\n"
              "  pick-color   Pick a color anywhere on screen and copy it (hex, RGB or HSL)\n"
              "  record       Record the screen as MP4. Run again to stop\n"
              "  gif          Record the screen as GIF. Run again to stop\n"
              "  history      Open the history window\n"
              "  settings     Open the settings window\n"
              "  update       Check for a newer release and install it. Needs Check for Updates on in Settings > Privacy\n"
              "  diagnostics  Save a diagnostics report (log, PC and display details) to the Desktop for a bug report\n"
              "  quit         Ask the running instance to exit and wait for it (used by the installer)\n"
              "  help         Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "      --tray     Start in the tray only (used by autostart)\n"
              "  -h, --help     Print help (see more with '--help')\n"
              "  -V, --version  Print version\n");
    // The parser accepts the option all the same, as the accepted lines show. Searching for the
    // bare word also catches a mention of it inside a description.
    EXPECT_EQ(short_help.find("smoke"), std::string::npos) << "--smoke-test is not listed";

    const std::string long_help = std::get<ParseError>(parse_cli(line({"--help"}))).text();
    // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
    // match, npos otherwise. It stops at "Usage:" and leaves the rest of the screen to the checks
    // below.
    EXPECT_EQ(long_help.rfind("Private screenshots and screen recording for Linux.\n\nWith no arguments Quillmark starts in "
                              "the tray. Subcommands act on the running instance and start it if needed. `full --out`, "
                              "`window --out` and `ocr --file` run headless and exit.\n\nUsage:",
                              0),
              0u);
    // The long form puts a description on a line of its own, indented by ten spaces, where the
    // short form keeps it beside the option.
    EXPECT_NE(long_help.find("      --tray\n          Start in the tray only (used by autostart)\n"), std::string::npos);
    // The help subcommand without a name matches --help, not the shorter -h screen.
    EXPECT_EQ(std::get<ParseError>(parse_cli(line({"help"}))).text(), long_help);
}

TEST(ParseCli, SubcommandHelp) {
    // Unlike at the top level, a subcommand has one help text for both -h and --help, and neither
    // line points to a longer version.
    const std::string full_help =
        "Capture a full monitor. With --out, runs headless\n"
        "\n"
        "Usage: quillmark full [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  -o, --out <OUT>          Write the capture to this file (png, jpg or webp by extension) and exit\n"
        "  -m, --monitor <MONITOR>  Monitor number, 1-based, in system order. Default: the monitor under the cursor\n"
        "      --cursor             Include the mouse cursor\n"
        "  -h, --help               Print help\n";
    // The four lines ask for the same screen in different ways. In the last one a valid flag comes
    // first and the help request still wins over running the command.
    for (auto args : {line({"full", "-h"}), line({"full", "--help"}), line({"help", "full"}),
                      line({"full", "--cursor", "-h"})}) {
        // The result needs a name because `e` refers into it. Taking `e` straight from the
        // temporary that parse_cli returns would leave it dangling.
        auto r = parse_cli(args);
        const auto& e = std::get<ParseError>(r);
        EXPECT_EQ(e.kind(), ParseErrorKind::DisplayHelp);
        EXPECT_EQ(e.exit_code(), 0);
        EXPECT_EQ(e.text(), full_help);
    }
    // Scroll has no options of its own, so its usage line drops [OPTIONS] even though -h is still
    // listed below it.
    EXPECT_EQ(std::get<ParseError>(parse_cli(line({"scroll", "-h"}))).text(),
              "Scrolling capture\n\nUsage: quillmark scroll\n\nOptions:\n  -h, --help  Print help\n");
    // The option without a help line of its own.
    EXPECT_NE(std::get<ParseError>(parse_cli(line({"ocr", "-h"}))).text().find("  -f, --file <FILE>\n"),
              std::string::npos);
}

// Calls the value check directly. The same wording turns up in the rejected lines above, after the
// "invalid value" part that the parser puts in front.
TEST(ParseMonitor, ValuesAndMessages) {
    // Exactly one of `number` and `message` is set in a row. The loop uses `number` to tell
    // whether success or failure is expected.
    struct Case {
        const char* value;
        std::optional<std::uint64_t> number;
        const char* message;
    };
    const Case cases[] = {
        {"1", 1, nullptr},
        {" 2\t", 2, nullptr},
        {"\u00a02\u3000", 2, nullptr},
        {"+3", 3, nullptr},
        {"0", std::nullopt, "monitor numbers start at 1"},
        {"+0", std::nullopt, "monitor numbers start at 1"},
        {"000", std::nullopt, "monitor numbers start at 1"},
        {"", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"+", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"-1", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"abc", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"1x", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"1 2", std::nullopt, "expected a monitor number (1, 2, ...)"},
        {"18446744073709551616", std::nullopt, "expected a monitor number (1, 2, ...)"},
    };
    for (const auto& c : cases) {
        auto r = parse_monitor(c.value);
        if (c.number) {
            // Has to hold before *r is read, so a refused value stops the test here with the value
            // shown.
            ASSERT_TRUE(r.ok()) << c.value;
            EXPECT_EQ(*r, *c.number);
        } else {
            ASSERT_FALSE(r.ok()) << c.value;
            EXPECT_EQ(r.error().message(), c.message) << c.value;
        }
    }
}

// Hands over ready-made subcommands without going through the parser, so page texts arrive with
// their spaces and letter case as written.
TEST(ToShellCommand, EveryVariant) {
    struct Case {
        CliCommand in;
        ShellCommand out;
    };
    const Case cases[] = {
        {Region{}, cmd::CaptureRegion{}},
        {Region{7}, cmd::CaptureRegionDelayed{7}},
        {Window{"a.png", true}, cmd::CaptureWindow{}},
        {Full{std::nullopt, 2, false}, cmd::CaptureFullscreen{}},
        {Scroll{}, cmd::CaptureScrolling{}},
        {Ocr{"x.png"}, cmd::OcrRegion{}},
        {Repeat{}, cmd::RepeatLastRegion{}},
        {Text{false}, cmd::CaptureSelectedText{false}},
        {Text{true}, cmd::CaptureSelectedText{true}},
        {PickColor{}, cmd::PickColor{}},
        {Record{}, cmd::RecordMp4{}},
        {Gif{}, cmd::RecordGif{}},
        {History{}, cmd::OpenHistory{}},
        {Settings{}, cmd::OpenSettings{}},
        {Settings{"HELP"}, cmd::OpenSettingsAt{SettingsPage::Help}},
        {Settings{"Help"}, cmd::OpenSettingsAt{SettingsPage::Help}},
        {Settings{" privacy\t"}, cmd::OpenSettingsAt{SettingsPage::Privacy}},
        {Settings{"general"}, cmd::OpenSettingsAt{SettingsPage::General}},
        {Settings{"about"}, cmd::OpenSettingsAt{SettingsPage::About}},
        {Settings{"nav"}, cmd::OpenSettings{}},
        {Settings{""}, cmd::OpenSettings{}},
        {Settings{"settings.nav.help"}, cmd::OpenSettings{}},
        {Settings{"h\u00c9lp"}, cmd::OpenSettings{}},
        {Update{}, cmd::UpdateNow{}},
        {Diagnostics{}, cmd::SaveDiagnostics{}},
        {Quit{}, cmd::Quit{}},
    };
    // The message prints the expected command, which tells the rows apart when one fails.
    for (const auto& c : cases) EXPECT_EQ(to_shell_command(c.in), c.out) << to_string(c.out);
}

// These lists start after the program name, which is why they are written out and not built with
// line().
TEST(ParseForwardedArgs, Lists) {
    struct Case {
        std::vector<std::string> args;
        std::optional<ShellCommand> out;
    };
    // Help, version, a bare --tray and every kind of error give the same empty result. {""} is a
    // list with one empty word, unlike the empty list in the first row. A delay of 99 is above the
    // limit of 30, so the whole request is dropped and not shortened. "--smoke-test region" is an
    // ArgumentConflict for parse_cli, yet here it still gives the region command. An empty --page
    // keeps the settings command, but an empty --file loses the ocr one.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--tray"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{"--version"}, std::nullopt},
        {{"help", "region"}, std::nullopt},
        {{"frobnicate"}, std::nullopt},
        {{"region", "--delay", "99"}, std::nullopt},
        {{""}, std::nullopt},
        {{"history"}, cmd::OpenHistory{}},
        {{"region", "--delay", "3"}, cmd::CaptureRegionDelayed{3}},
        {{"--smoke-test", "region"}, cmd::CaptureRegion{}},
        {{"--tray", "gif"}, cmd::RecordGif{}},
        {{"ocr", "--file", "a.png"}, cmd::OcrRegion{}},
        {{"full", "--out", "a.png", "-m", "2"}, cmd::CaptureFullscreen{}},
        {{"quit"}, cmd::Quit{}},
        {{"settings", "--page", "hotkeys "}, cmd::OpenSettingsAt{SettingsPage::Hotkeys}},
        {{"settings", "--page", ""}, cmd::OpenSettings{}},
        {{"settings", "--page", "settings.nav.help"}, cmd::OpenSettings{}},
        {{"ocr", "--file", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_forwarded_args(c.args);
        // The first list is empty, so args[0] must not be touched for it.
        EXPECT_EQ(r, c.out) << (c.args.empty() ? "(empty)" : c.args[0]);
    }
}

TEST(ForwardedLine, WhatALaterLaunchHandsToTheInstance) {
    // The member called `line` does not hide the helper function: the rows are initialised in the
    // scope of the test, where line(...) is still the function.
    const struct {
        std::vector<std::string> line;
        std::vector<std::string> forwarded;
    } cases[] = {
        {line({}), {"history"}},
        {line({"--tray"}), {}},
        {line({"--tray", "region"}), {"--tray", "region"}},
        {line({"region", "--delay", "3"}), {"region", "--delay", "3"}},
        {line({"settings", "--page", "hotkeys"}), {"settings", "--page", "hotkeys"}},
    };
    for (const auto& c : cases) {
        // forwarded_line takes both the parsed form and the raw words, so the two must come from
        // the same line. The parsed form tells a plain or tray start from the rest, and the raw
        // words are what is passed on: "--tray region" keeps its flag, and "region --delay 3"
        // loses only the program name.
        const auto parsed = parse_cli(c.line);
        ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << c.line.back();
        EXPECT_EQ(forwarded_line(std::get<Cli>(parsed), c.line), c.forwarded) << c.line.back();
    }
}

// Fixes the text that to_string gives, which the failure messages of the ToShellCommand test also
// print.
TEST(ShellCommandText, Forms) {
    EXPECT_EQ(to_string(cmd::CaptureRegion{}), "CaptureRegion");
    // Without a number the delay is an empty optional and prints as None. With 3 it prints as
    // Some(3).
    EXPECT_EQ(to_string(cmd::CaptureRegionDelayed{}), "CaptureRegionDelayed { secs: None }");
    EXPECT_EQ(to_string(cmd::CaptureRegionDelayed{3}), "CaptureRegionDelayed { secs: Some(3) }");
    EXPECT_EQ(to_string(cmd::CaptureSelectedText{true}), "CaptureSelectedText { paragraph: true }");
    // The page stands in parentheses without a field name, unlike the named fields in braces
    // above.
    EXPECT_EQ(to_string(cmd::OpenSettingsAt{SettingsPage::About}), "OpenSettingsAt(About)");
}

TEST(ImageFormatForPath, ByExtension) {
    struct Case {
        const char* path;
        ImageFormat format;
    };
    // Only the part after the last dot of the last path component counts: "dir.jpg/shot" has no
    // extension, "shot.png.txt" has txt, and "a.b.Png" has Png. A name that is nothing but a
    // leading dot and letters, such as ".png", has no extension for std::filesystem, and the
    // default gives the same answer. In "shot.j\xffg" the escape ends before the g, which is not a
    // hex digit, so the extension holds a byte that is not valid UTF-8 and falls back to PNG.
    const Case cases[] = {
        {"shot.JPG", ImageFormat::Jpeg},   {"shot.jpeg", ImageFormat::Jpeg}, {"a.WebP", ImageFormat::Webp},
        {"shot.png", ImageFormat::Png},    {"shot", ImageFormat::Png},       {".png", ImageFormat::Png},
        {"dir.jpg/shot", ImageFormat::Png}, {"shot.", ImageFormat::Png},     {"a.b.Png", ImageFormat::Png},
        {"shot.bmp", ImageFormat::Png},    {"shot.png.txt", ImageFormat::Png}, {"shot.j\xffg", ImageFormat::Png},
        {"..", ImageFormat::Png},
    };
    for (const auto& c : cases) EXPECT_EQ(image_format_for_path(c.path), c.format) << c.path;
}

}  // namespace
}  // namespace qm::cli

#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::cli {
namespace {

TEST(SaveCaptureFile, FormatByExtensionAndFolders) {
    qm::testing::TempDir dir;
    // Small and left as new_ makes it, since only the first bytes of each written file are looked
    // at. It must not be empty, as the last case shows.
    const Rgba img = Rgba::new_(3, 2);
    // Each pair is a file name and the bytes its content must begin with, so the test sees the
    // format really written and not just the name.
    const std::pair<const char*, const char*> cases[] = {
        {"new/sub/shot.JPG", "\xFF\xD8"},  // JPEG, into folders made on the way
        {"a.WebP", "RIFF"},
        {"shot", "\x89PNG"},
        {".png", "\x89PNG"},
        {"shot.bmp", "\x89PNG"},  // PNG, under exactly the name asked for
    };
    for (const auto& [name, magic] : cases) {
        ASSERT_TRUE(save_capture_file(img, dir / name).ok()) << name;
        // Reading back under the requested name also shows that no extension was added or
        // replaced. rfind at position 0 is again a prefix test.
        EXPECT_EQ(qm::testing::read_file(dir / name).rfind(magic, 0), 0u) << name;
    }
    // A folder that cannot be made.
    qm::testing::write_file(dir / "file", "");
    // "file" is a regular file, so no folder can be made beneath it and the save stops before any
    // image is written.
    auto blocked = save_capture_file(img, dir / "file/sub/a.png");
    ASSERT_FALSE(blocked.ok());
    // The error names the parent folder, not the image path. Only the outermost text is compared,
    // which keeps the system's own wording of the cause out of the test.
    EXPECT_EQ(blocked.error().outermost(), "create " + (dir / "file/sub").string());
    // An empty image cannot be encoded: "write {}" with the cause below, the target untouched.
    qm::testing::write_file(dir / "keep.png", "old");
    // A default Rgba has no pixels. The parent folder exists, so the failure comes from the write
    // step and carries the full path of the target.
    auto empty = save_capture_file(Rgba(), dir / "keep.png");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().outermost(), "write " + (dir / "keep.png").string());
    EXPECT_EQ(qm::testing::read_file(dir / "keep.png"), "old");
}

}  // namespace
}  // namespace qm::cli
