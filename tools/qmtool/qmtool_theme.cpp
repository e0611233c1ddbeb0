// qmtool theme, icon-path and format: the theme's values for a look, the readable accent, an
// icon's outlines and the interface's formatting helpers, as plain lines.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/gui/context.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/ui_common.hpp"
#include "tools/qmtool/qmtool.hpp"
#include "tools/qmtool/qmtool_theme.hpp"

namespace qmtool::theme_tool {

using namespace qm;

// Writes the four bytes as stored, alpha last, each padded to two lower-case digits: 127, 211,
// 106, 255 gives "#7fd36aff".
std::string colour_text(gui::Color32 c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.r, c.g, c.b, c.a); }

std::string number_text(float v) {
    // Negative zero compares equal to zero, so this assignment replaces it with positive zero and
    // changes no other value.
    if (v == 0) v = 0;  // no "-0"; a float prints its own shortest form
    return fmt::format("{}", v);
}

// Succeeds only when the number takes up the whole text: "1.5x" stops before the x and fails, as
// does empty text. from_chars also reads "inf" and "nan", which the isfinite test turns away.
// After a failure out may already hold a parsed value, so callers must not use it.
bool parse_float(const std::string& s, float& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// The match is exact, so "Dark" gives no value. Callers have to test for presence first, because a
// present false means light and not an error.
std::optional<bool> parse_look(std::string_view s) {
    if (s == "dark") return true;
    if (s == "light") return false;
    return std::nullopt;
}

}  // namespace qmtool::theme_tool

namespace {

using namespace qm;
using namespace qmtool::theme_tool;

// run_theme has already matched pos[0] as "show", so exactly one more positional, the look, is
// expected here. Everything is parsed and checked before the context is built, so a usage error
// prints none of the values.
int theme_show(qmtool::ArgList& args) {
    std::string accent_text = "#7fd36a", scale_text = "1", contrast;
    args.option("--accent", accent_text);
    args.option("--scale", scale_text);
    // Presence is kept apart from the value because without --contrast the reading's contrast and
    // color_scheme must stay at their defaults.
    const bool has_contrast = args.option("--contrast", contrast);
    if (args.missing_value) return qmtool::usage_error("an option lacks its value");
    const auto& pos = args.positional();
    if (pos.size() != 2) return qmtool::usage_error("usage: qmtool theme show dark|light [--accent HEX] [--scale F] [--contrast light|dark]");
    const auto dark = parse_look(pos[1]);
    if (!dark) return qmtool::usage_error("the look is dark or light");
    auto accent = ui_common::parse_color_hex(accent_text);
    if (!accent) return qmtool::usage_error("not a colour: " + accent_text);
    // Whatever alpha the parser returned is replaced, so the accent that gets installed is opaque.
    accent->a = 255;
    float scale = 1;
    if (!parse_float(scale_text, scale)) return qmtool::usage_error("not a number: " + scale_text);
    a11y::DesktopReading reading;
    reading.text_scaling = scale;
    if (has_contrast) {
        // The contrast look is separate from the positional look: "show light --contrast dark"
        // passes false as the look and 1 as the reading's color_scheme.
        const auto hc_dark = parse_look(contrast);
        if (!hc_dark) return qmtool::usage_error("--contrast is light or dark");
        reading.contrast = 1;
        reading.color_scheme = *hc_dark ? 1 : 0;
    }
    // The callback returns a constant, so the printed values cannot vary with it from run to run.
    gui::Context ctx([] { return 0.0; });
    theme::install_with(ctx, nullptr, *dark, *accent, a11y::prefs_from(reading));
    // The values are read back from the context after installing, so the lines show what the theme
    // settled on and not merely the arguments.
    const theme::ThemeState st = theme::state(ctx);
    const gui::Style& style = ctx.style();
    std::printf("dark %s\naccent %s\ntext_scale %s\n", st.dark ? "true" : "false", colour_text(st.accent).c_str(),
                number_text(st.text_scale).c_str());
    // These names are lookup keys and must match the style's spelling; only the printed label of
    // "Title" is lower-cased. A style that is not found prints size 0 instead of ending the
    // command.
    for (const char* name : {"heading", "Title", "body", "button", "small", "monospace"}) {
        const gui::TextStyle* t = style.text_style(name);
        // name is a plain char pointer, so the string_view is what makes this compare characters
        // and not addresses.
        std::printf("%s %s\n", name == std::string_view("Title") ? "title" : name, number_text(t ? t->size : 0).c_str());
    }
    const auto roles = theme::roles(theme::palette(st.dark));
    // Names and colours are paired by index alone, so kPaletteRoles must keep the order of
    // theme::roles and have a name for each entry.
    for (std::size_t i = 0; i < roles.size(); ++i) std::printf("%s %s\n", theme::kPaletteRoles[i], colour_text(roles[i]).c_str());
    const gui::Visuals& v = style.visuals;
    const std::pair<const char*, gui::Color32> rest[] = {
        {"inactive", v.inactive.bg_fill}, {"hovered", v.hovered.bg_fill},       {"active", v.active.bg_fill},
        {"open", v.open.bg_fill},         {"link", v.hyperlink},                {"selection", v.selection_fill},
        {"warning", v.warn_fg},           {"deepest", v.extreme_bg},
    };
    for (const auto& [name, c] : rest) std::printf("%s %s\n", name, colour_text(c).c_str());
    return 0;
}

// "show" is passed on whatever the number of positionals, since theme_show counts them itself
// after reading its options. "accent" must have exactly three, otherwise control falls through to
// the usage text.
int run_theme(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    const auto& pos = args.positional();
    if (!pos.empty() && pos[0] == "show") return theme_show(args);
    if (pos.size() == 3 && pos[0] == "accent") {
        auto c = ui_common::parse_color_hex(pos[1]);
        const auto dark = parse_look(pos[2]);
        if (!c) return qmtool::usage_error("not a colour: " + pos[1]);
        if (!dark) return qmtool::usage_error("the look is dark or light");
        c->a = 255;
        std::printf("%s\n", ui_common::color_hex(theme::readable_accent(*c, *dark)).c_str());
        return 0;
    }
    return qmtool::usage_error("usage: qmtool theme show dark|light [...] | theme accent HEX dark|light");
}

// Rounds to thousandths and drops needless zeros: 12.5 becomes "12.500" and then "12.5", while 100
// becomes "100.000", "100." and then "100".
std::string coord(float v) {
    double r = std::round(double(v) * 1000) / 1000;
    // A small negative such as -0.0004 rounds to negative zero, which would otherwise print as
    // "-0".
    if (r == 0) r = 0;
    // The fixed three decimals guarantee a point in a finite number, so the loop below stops there
    // and cannot eat the zeros of a whole number like 100.
    std::string s = fmt::format("{:.3f}", r);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Prints one line per subpath, such as "closed 0,0 10,0 10,10". A subpath without points prints
// just its first word.
void print_subpaths(const std::vector<theme::Subpath>& paths) {
    for (const auto& sp : paths) {
        std::string line = sp.closed ? "closed" : "open";
        for (const PtF& p : sp.points) line += " " + coord(p.x) + "," + coord(p.y);
        std::printf("%s\n", line.c_str());
    }
}

// With --icon the positionals are not looked at. Otherwise the path data must arrive as one
// argument, so data with spaces has to be quoted in the shell.
int run_icon_path(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string name;
    if (args.option("--icon", name)) {
        const auto icon = theme::icon_from_name(name);
        if (!icon) return qmtool::usage_error("no icon named " + name);
        // Operations of other kinds are skipped, so the output covers only the stroked and filled
        // outlines of the icon.
        for (const auto& op : theme::icon_ops(*icon))
            if (op.kind == theme::IconOp::Kind::Stroke || op.kind == theme::IconOp::Kind::Fill)
                print_subpaths(theme::parse_path_data(op.path));
        return 0;
    }
    if (args.missing_value || args.positional().size() != 1)
        return qmtool::usage_error("usage: qmtool icon-path DATA | icon-path --icon NAME");
    print_subpaths(theme::parse_path_data(args.positional()[0]));
    return 0;
}

// T sets the accepted range: a value that does not fit is an error and is not wrapped, and an
// unsigned T refuses "-1". Trailing text also fails, though out may have been written by then.
template <class T>
bool parse_int(const std::string& s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

int run_format(qmtool::Args raw) {
    qmtool::ArgList args(raw);
    std::string lang = "en";
    args.option("--lang", lang);
    if (lang != "en" && lang != "es" && lang != "pseudo") return qmtool::usage_error("--lang is en, es or pseudo");
    // Set before any helper runs, since format_decimal below is given the language read back from
    // l10n.
    l10n::set_language(lang);
    const auto& p = args.positional();
    auto bad = [] {
        return qmtool::usage_error(
            "usage: qmtool format bytes N | count N | decimal X | month-day DAY MONTH [YEAR] | color-hex R,G,B,A | "
            "parse-color TEXT [--lang en|es|pseudo]");
    };
    // The size test guards p[0] and p[1]. A known name with the wrong number of arguments matches
    // no branch below and reaches the final bad().
    if (args.missing_value || p.size() < 2) return bad();
    const std::string& what = p[0];
    uint64_t n = 0;
    if ((what == "bytes" || what == "count") && p.size() == 2) {
        if (!parse_int(p[1], n)) return qmtool::usage_error("not a whole number: " + p[1]);
        std::printf("%s\n", (what == "bytes" ? ui_common::format_bytes(n) : ui_common::format_count(n)).c_str());
        return 0;
    }
    if (what == "decimal" && p.size() == 2) {
        double x = 0;
        // Unlike parse_float this has no finiteness test, so "inf" and "nan" go on to
        // format_decimal.
        auto [e, ec] = std::from_chars(p[1].data(), p[1].data() + p[1].size(), x);
        if (ec != std::errc() || e != p[1].data() + p[1].size()) return qmtool::usage_error("not a number: " + p[1]);
        std::printf("%s\n", ui_common::format_decimal(x, l10n::language()).c_str());
        return 0;
    }
    if (what == "month-day" && (p.size() == 3 || p.size() == 4)) {
        uint32_t day = 0;
        int32_t month = 0, year = 0;
        // The year is parsed only when a fourth positional exists; without it year stays 0 and the
        // false flag passed to month_day tells that it was not given. Day and month ranges are not
        // checked here.
        if (!parse_int(p[1], day) || !parse_int(p[2], month) || (p.size() == 4 && !parse_int(p[3], year)))
            return qmtool::usage_error("month-day takes whole numbers");
        std::printf("%s\n", ui_common::month_day(day, month, p.size() == 4, year).c_str());
        return 0;
    }
    if (what == "color-hex" && p.size() == 2) {
        int v[4];
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            // The first three parts end at a comma and the last takes the rest. For "1,2,3,4" the
            // parts start at 0, 2, 4 and 6. With too few commas find returns npos and fails; with
            // too many the last part is something like "4,5", which parse_int refuses.
            const std::size_t end = i < 3 ? p[1].find(',', at) : p[1].size();
            // The order matters: v[i] has no value until parse_int succeeds. Parsing into int lets
            // 256 be caught by the range test, after which the casts to bytes lose nothing.
            if (end == std::string::npos || !parse_int(p[1].substr(at, end - at), v[i]) || v[i] < 0 || v[i] > 255)
                return qmtool::usage_error("color-hex takes R,G,B,A bytes");
            at = end + 1;
        }
        std::printf("%s\n", ui_common::color_hex({uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])}).c_str());
        return 0;
    }
    if (what == "parse-color" && p.size() == 2) {
        const auto c = ui_common::parse_color_hex(p[1]);
        // Text that is no colour is an answer here, not an error: it prints "none" and the status
        // is still 0.
        std::printf("%s\n", c ? colour_text(*c).c_str() : "none");
        return 0;
    }
    return bad();
}

const qmtool::Command kTheme{"theme",
                             "theme show dark|light [--accent HEX] [--scale F] [--contrast light|dark]\n"
                             "                       the installed theme's values\n"
                             "theme accent HEX dark|light  the readable accent",
                             run_theme};
const qmtool::Command kIconPath{"icon-path", "icon-path DATA | --icon NAME  the subpaths of path data or an icon",
                                run_icon_path};
const qmtool::Command kFormat{"format",
                              "format bytes N | count N | decimal X | month-day DAY MONTH [YEAR] | color-hex R,G,B,A |\n"
                              "       parse-color TEXT [--lang en|es|pseudo]  the interface's formatting helpers",
                              run_format};

}  // namespace
