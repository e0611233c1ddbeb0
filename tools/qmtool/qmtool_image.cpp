// qmtool image ..., qmtool color: the codecs, region fills, window frame, beautify and the
// colour-picker texts, driven from a shell through the functions the program uses.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/image/beautify.hpp"
#include "core/image/codec.hpp"
#include "core/image/frame.hpp"
#include "core/image/picker_format.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using qmtool::ArgList;

// Returns the exit status 1, so a caller can write "return fail(...)". Errors go to stderr and
// leave stdout to the results.
int fail(const qm::Error& e) {
    std::fprintf(stderr, "qmtool: %s\n", e.to_string().c_str());
    return 1;
}

// Strict whole-string parse: "12x" leaves characters over and "" has no digits, so both give
// nullopt. The range comes from T: "256" or "-1" fails for uint8_t instead of wrapping. from_chars
// also refuses leading blanks and a plus sign.
template <class T>
std::optional<T> number(const std::string& s) {
    T v{};
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

// stof reports bad or out-of-range text by throwing, which becomes nullopt here. The used count
// catches trailing text: "1.5px" consumes 3 of 5 characters and is refused.
std::optional<float> real(const std::string& s) {
    try {
        std::size_t used = 0;
        const float v = std::stof(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// Parses exactly four whole numbers. For "10,20,300,40" the commas are at 2, 5 and 9, giving 10,
// 20 and 300, and the rest from 10 gives 40. Signs are accepted, and nothing is compared with the
// image here.
std::optional<qm::PxRect> rect_arg(const std::string& s) {
    qm::PxRect r;
    int32_t* fields[4] = {&r.x, &r.y, &r.w, &r.h};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        // The last field runs to the end of the text, so a fifth number stays inside it ("4,5")
        // and number refuses it.
        const std::size_t comma = i < 3 ? s.find(',', pos) : s.size();
        if (comma == std::string::npos) return std::nullopt;
        auto v = number<int32_t>(s.substr(pos, comma - pos));
        if (!v) return std::nullopt;
        *fields[i] = *v;
        // After a trailing comma pos equals the size, which substr still allows; the empty field
        // then fails in number.
        pos = comma + 1;
    }
    return r;
}

// The output format of a file name: jpg/jpeg, webp, png (compared in lower case).
std::optional<qm::ImageFormat> format_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters because tolower is undefined for negative char values, which non-ASCII
    // bytes can be. "photo.JPG" yields ".jpg".
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return qm::ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return qm::ImageFormat::Jpeg;
    if (ext == ".webp") return qm::ImageFormat::Webp;
    return std::nullopt;
}

// Shared last step of the commands that write an image. The extension alone picks the format, and
// an unknown one is a usage error before anything is written. The default quality of 90 matches
// that of convert.
int save(const qm::Rgba& img, const std::string& out, uint8_t quality = 90) {
    const auto fmt = format_of(out);
    if (!fmt) return qmtool::usage_error("the output must end in .png, .jpg, .jpeg or .webp: " + out);
    if (auto st = qm::image::save_file(img, out, *fmt, quality); !st) return fail(st.error());
    return 0;
}

// Reads the common IN OUT pair; returns the image or an exit status.
struct Io {
    qm::Rgba image;
    std::string out;
    // -1 means the image is loaded and the command goes on; 0 or more is an exit status the caller
    // returns at once, the error having been reported.
    int status = -1;
};
// Callers ask for their options first, so the missing_value test here covers them all. Exactly two
// positionals are required before either is read.
Io load_in_out(const ArgList& a, const char* usage) {
    if (a.missing_value || a.positional().size() != 2) return {{}, {}, qmtool::usage_error(usage)};
    auto img = qm::image::load_file(a.positional()[0]);
    if (!img) return {{}, {}, fail(img.error())};
    return {std::move(*img), a.positional()[1], -1};
}

int image_info(ArgList a) {
    if (a.positional().size() != 1) return qmtool::usage_error("usage: qmtool image info FILE");
    auto img = qm::image::load_file(a.positional()[0]);
    if (!img) return fail(img.error());
    std::printf("%u %u\n", img->width(), img->height());
    return 0;
}

// The default goes through the same parser as a given value, so there is one path for both.
// uint8_t sets the limit: 255 passes and "300" is refused.
int image_convert(ArgList a) {
    std::string q = "90";
    a.option("--quality", q);
    const auto quality = number<uint8_t>(q);
    if (!quality) return qmtool::usage_error("--quality takes 0 ... 255");
    Io io = load_in_out(a, "usage: qmtool image convert IN OUT [--quality Q]");
    if (io.status >= 0) return io.status;
    return save(io.image, io.out, *quality);
}

// Serves both blur and pixelate; the flag picks the option name, the usage text and the type of
// the amount. The amount is required, while the rectangle falls back to the whole image.
int image_fill(ArgList a, bool blur) {
    const char* usage = blur ? "usage: qmtool image blur IN OUT --sigma S [--rect X,Y,W,H]"
                             : "usage: qmtool image pixelate IN OUT --block N [--rect X,Y,W,H]";
    std::string amount, rect_text;
    if (!a.option(blur ? "--sigma" : "--block", amount)) return qmtool::usage_error(usage);
    const bool has_rect = a.option("--rect", rect_text);
    Io io = load_in_out(a, usage);
    if (io.status >= 0) return io.status;
    // Image sizes are unsigned and rectangle sizes are signed, so they are capped at INT32_MAX; a
    // larger value would otherwise turn negative in the cast.
    qm::PxRect rect{0, 0, int32_t(std::min<uint32_t>(io.image.width(), INT32_MAX)),
                    int32_t(std::min<uint32_t>(io.image.height(), INT32_MAX))};
    if (has_rect) {
        auto r = rect_arg(rect_text);
        if (!r) return qmtool::usage_error("--rect takes X,Y,W,H");
        rect = *r;
    }
    // The amount is parsed only after IN has been decoded, so an unreadable file is reported ahead
    // of a bad number. blur takes a fraction such as 2.5, pixelate a whole number only. Both
    // change io.image in place.
    if (blur) {
        auto s = real(amount);
        if (!s) return qmtool::usage_error("--sigma takes a number");
        io.image.blur_region(rect, *s);
    } else {
        auto n = number<uint32_t>(amount);
        if (!n) return qmtool::usage_error("--block takes a whole number");
        io.image.pixelate_region(rect, *n);
    }
    return save(io.image, io.out);
}

// Starts from the FrameStyle defaults and overwrites what the options name. The options are
// checked before the image is loaded, so a bad value costs no decoding.
int image_frame(ArgList a) {
    const char* usage =
        "usage: qmtool image frame IN OUT [--corner_radius R] [--shadow] [--shadow_radius R] "
        "[--shadow_opacity O] [--padding] [--padding_px N] [--padding_color #RRGGBB[AA]]";
    qm::FrameStyle style;
    // Both switches are assigned whether given or not, so leaving one out turns it off. Giving
    // --shadow_radius or --padding_px alone sets the size but does not switch the effect on.
    style.shadow = a.flag("--shadow");
    style.padding = a.flag("--padding");
    std::string v;
    // Each name is paired with a pointer into style, so the loop writes straight to the right
    // member. The first entry spells out std::pair because the element type is deduced from it.
    for (auto [name, field] : {std::pair{"--corner_radius", &style.corner_radius},
                               {"--shadow_radius", &style.shadow_radius},
                               {"--shadow_opacity", &style.shadow_opacity}}) {
        if (!a.option(name, v)) continue;
        auto f = real(v);
        if (!f) return qmtool::usage_error(std::string(name) + " takes a number");
        *field = *f;
    }
    if (a.option("--padding_px", v)) {
        auto n = number<uint32_t>(v);
        if (!n) return qmtool::usage_error("--padding_px takes a whole number");
        style.padding_px = *n;
    }
    if (a.option("--padding_color", v)) {
        auto c = qm::config::parse_hex_color(v);
        if (!c) return qmtool::usage_error("--padding_color takes #RRGGBB or #RRGGBBAA");
        style.padding_color = {c->r, c->g, c->b, c->a};
    }
    Io io = load_in_out(a, usage);
    if (io.status >= 0) return io.status;
    // apply_window_frame hands back the image to save, unlike the region fills, which alter theirs
    // in place.
    return save(io.image.apply_window_frame(style), io.out);
}

int image_beautify(ArgList a) {
    const char* usage =
        "usage: qmtool image beautify IN OUT [--padding N] [--background solid|gradient|blurred] [--color C] "
        "[--gradient_from C] [--gradient_to C] [--corner_radius R] [--shadow true|false] "
        "[--aspect free|wide|square|portrait]";
    // Begins with the default settings, so each option replaces one value and the rest behave as
    // for a user who changed nothing.
    qm::config::Beautify s = qm::config::Beautify::default_();
    std::string v;
    if (a.option("--padding", v)) {
        auto n = number<uint32_t>(v);
        if (!n) return qmtool::usage_error("--padding takes a whole number");
        s.padding = *n;
    }
    if (a.option("--background", v)) {
        using B = qm::config::BeautifyBackground;
        // Names are matched exactly and in lower case; "Solid" ends in the usage error.
        if (v == "solid") s.background = B::Solid;
        else if (v == "gradient") s.background = B::Gradient;
        else if (v == "blurred") s.background = B::Blurred;
        else return qmtool::usage_error(usage);
    }
    if (a.option("--aspect", v)) {
        using A = qm::config::BeautifyAspect;
        if (v == "free") s.aspect = A::Free;
        else if (v == "wide") s.aspect = A::Wide;
        else if (v == "square") s.aspect = A::Square;
        else if (v == "portrait") s.aspect = A::Portrait;
        else return qmtool::usage_error(usage);
    }
    // The colours stay text, as the settings hold them, and are not checked here; --padding_color
    // of the frame command is parsed on the spot.
    a.option("--color", s.color);
    a.option("--gradient_from", s.gradient_from);
    a.option("--gradient_to", s.gradient_to);
    if (a.option("--corner_radius", v)) {
        auto f = real(v);
        if (!f) return qmtool::usage_error("--corner_radius takes a number");
        s.corner_radius = *f;
    }
    if (a.option("--shadow", v)) {
        // Takes a value here, where the frame command has a bare switch, so a default can be
        // turned off as well as on.
        if (v != "true" && v != "false") return qmtool::usage_error("--shadow takes true or false");
        s.shadow = v == "true";
    }
    Io io = load_in_out(a, usage);
    if (io.status >= 0) return io.status;
    return save(qm::beautify::apply(io.image, s), io.out);
}

// Takes the subcommand off the front, so for "blur IN OUT" the handler sees IN and OUT as
// positionals 0 and 1. The empty test has to come before args[0].
int run_image(qmtool::Args args) {
    if (args.empty()) return qmtool::usage_error("usage: qmtool image info|convert|blur|pixelate|frame|beautify ...");
    const std::string sub = args[0];
    ArgList a(args.subspan(1));
    if (sub == "info") return image_info(a);
    if (sub == "convert") return image_convert(a);
    if (sub == "blur") return image_fill(a, true);
    if (sub == "pixelate") return image_fill(a, false);
    if (sub == "frame") return image_frame(a);
    if (sub == "beautify") return image_beautify(a);
    return qmtool::usage_error("unknown image subcommand '" + sub + "'");
}

// Splits as rect_arg does, with three fields of 0 to 255. "255,128,0" fills the array in that
// order; "256,0,0" fails on range, and "1,2,3,4" fails because the last field is "3,4".
int run_color(qmtool::Args args) {
    const char* usage = "usage: qmtool color R,G,B";
    if (args.size() != 1) return qmtool::usage_error(usage);
    std::array<uint8_t, 3> rgb{};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? args[0].find(',', pos) : args[0].size();
        if (comma == std::string::npos) return qmtool::usage_error(usage);
        auto v = number<uint8_t>(args[0].substr(pos, comma - pos));
        if (!v) return qmtool::usage_error(usage);
        rgb[i] = *v;
        pos = comma + 1;
    }
    // One line per format with no label, so a reader tells them apart by this order: hex, rgb,
    // hsl.
    for (auto f : {qm::PickerFormat::Hex, qm::PickerFormat::Rgb, qm::PickerFormat::Hsl})
        std::printf("%s\n", qm::PickerFormat::format_color(f, rgb).c_str());
    return 0;
}

// The option lists here repeat the usage strings in the handlers; a new option belongs in both.
qmtool::Command image_cmd{
    "image",
    "image info FILE                      print W H of the decoded image\n"
    "image convert IN OUT [--quality Q]   decode IN, encode OUT by its extension (png, jpg/jpeg, webp)\n"
    "image blur IN OUT --sigma S [--rect X,Y,W,H]      blur a region (the whole image by default)\n"
    "image pixelate IN OUT --block N [--rect X,Y,W,H]  pixelate a region\n"
    "image frame IN OUT [--corner_radius R] [--shadow] [--shadow_radius R] [--shadow_opacity O]\n"
    "                   [--padding] [--padding_px N] [--padding_color #RRGGBB[AA]]   window frame\n"
    "image beautify IN OUT [--padding N] [--background solid|gradient|blurred] [--color C]\n"
    "                   [--gradient_from C] [--gradient_to C] [--corner_radius R] [--shadow true|false]\n"
    "                   [--aspect free|wide|square|portrait]   beautify (defaults of the settings)",
    run_image};
qmtool::Command color_cmd{"color", "color R,G,B                          print the hex, rgb and hsl picker texts",
                          run_color};

}  // namespace
