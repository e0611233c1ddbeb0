// What a parsed subcommand asks of the shell, and the image format of a headless capture file.
#include "app/cli/cli.hpp"
#include "app/cli/grammar.hpp"

#include <functional>

#include "core/atomic/write_atomic.hpp"
#include "core/image/codec.hpp"
#include "core/naming/utf8.hpp"

namespace qm::cli {
namespace {

// Turns a parsed command line into the one command the shell runs, and writes capture files to
// disk. to_shell_command lets std::visit pick the ToShell overload for the alternative held;
// parse_forwarded_args ends there too, after putting the words it was given through the grammar.
// Page names and file extensions are lowercased by ascii_lower before they are compared. Both save
// functions pass an encoder to save_encoded, which makes the folder, encodes, then writes.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// std::visit must be able to call this with every alternative of CliCommand, so an alternative
// that no overload accepts stops the build.
struct ToShell {
    ShellCommand operator()(const Region& r) const {
        // A delay that tests false falls through to the plain capture.
        if (r.delay) return cmd::CaptureRegionDelayed{r.delay};
        return cmd::CaptureRegion{};
    }
    ShellCommand operator()(const Window&) const { return cmd::CaptureWindow{}; }
    ShellCommand operator()(const Full&) const { return cmd::CaptureFullscreen{}; }
    ShellCommand operator()(const Scroll&) const { return cmd::CaptureScrolling{}; }
    ShellCommand operator()(const Ocr&) const { return cmd::OcrRegion{}; }
    ShellCommand operator()(const Repeat&) const { return cmd::RepeatLastRegion{}; }
    ShellCommand operator()(const Text& t) const { return cmd::CaptureSelectedText{t.paragraph}; }
    ShellCommand operator()(const PickColor&) const { return cmd::PickColor{}; }
    ShellCommand operator()(const Record&) const { return cmd::RecordMp4{}; }
    ShellCommand operator()(const Gif&) const { return cmd::RecordGif{}; }
    ShellCommand operator()(const History&) const { return cmd::OpenHistory{}; }
    ShellCommand operator()(const Settings& s) const {
        // A page name that matches nothing is not an error: the window still opens, just without a
        // chosen page.
        if (s.page)
            if (auto page = match_settings_page(*s.page)) return cmd::OpenSettingsAt{*page};
        return cmd::OpenSettings{};
    }
    ShellCommand operator()(const Update&) const { return cmd::UpdateNow{}; }
    ShellCommand operator()(const Diagnostics&) const { return cmd::SaveDiagnostics{}; }
    ShellCommand operator()(const Quit&) const { return cmd::Quit{}; }
};

}  // namespace

ShellCommand to_shell_command(const CliCommand& command) { return std::visit(ToShell{}, command); }

std::optional<SettingsPage> match_settings_page(std::string_view page) {
    // Only A to Z are folded; every other byte must match exactly.
    std::string wanted = ascii_lower(trim_unicode(page));
    // Only the length of this prefix, 13, is used: "settings.nav.about" is compared as "about". A
    // key shorter than that would make substr throw.
    constexpr std::string_view prefix = "settings.nav.";
    for (SettingsPage p : kSettingsPages)
        if (settings_page_nav_key(p).substr(prefix.size()) == wanted) return p;
    return std::nullopt;
}

std::optional<ShellCommand> parse_forwarded_args(std::span<const std::string> args) {
    std::vector<std::string> line;
    line.reserve(args.size() + 1);
    // The program name goes in front, so {"region"} is parsed as a full command line of two words.
    line.emplace_back(kProgram);
    line.insert(line.end(), args.begin(), args.end());
    ParseResult r = parse_words(line);
    auto* cli = std::get_if<Cli>(&r);
    // A result other than Cli gives nothing to forward, and neither does a line without a
    // subcommand.
    if (!cli || !cli->command) return std::nullopt;
    return to_shell_command(*cli->command);
}

ImageFormat image_format_for_path(const std::filesystem::path& path) {
    // Only the file name is searched, so a dot in a folder name, as in "a.b/shot", is not taken
    // for an extension.
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A name without a dot, a name whose only dot leads it (".png") and ".." have no extension.
    if (dot == std::string::npos || dot == 0 || name == "..") return ImageFormat::Png;
    // The last dot counts: "shot.old.JPG" gives "jpg". A name ending in a dot gives an empty
    // extension and so falls to PNG.
    const std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
    if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
    if (ext == "webp") return ImageFormat::Webp;
    return ImageFormat::Png;
}

namespace {
// Makes the folder of `path`, then writes there atomically the file `encode` gives.
Status save_encoded(const std::filesystem::path& path, const std::function<Result<std::vector<uint8_t>>()>& encode) {
    const auto folder = path.parent_path();
    // A bare file name such as "shot.png" has no parent path, so there is no folder to make.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::move(Error::from_code(ec).context("create " + utf8::display(folder)));
    }
    auto bytes = encode();
    // A failed encode joins the write failure here, so both are reported below with the same
    // "write" context.
    Status saved = bytes ? image::write_atomic(path, *bytes) : Status(std::move(bytes).error());
    if (!saved) return std::move(std::move(saved).error().context("write " + utf8::display(path)));
    return ok();
}
}  // namespace

Status save_capture_file(const Rgba& image, const std::filesystem::path& path) {
    // The lambda holds references to the arguments, which is fine because save_encoded calls it
    // before returning.
    return save_encoded(path, [&] { return image::encode(image, image_format_for_path(path), 90); });
}

Status save_screen_png(uint32_t width, uint32_t height, const uint8_t* bgrx, std::size_t stride,
                       const std::filesystem::path& path) {
    // The extension of the path is not consulted here, unlike in save_capture_file.
    return save_encoded(path, [&] { return image::encode_png_bgrx(width, height, bgrx, stride); });
}

}  // namespace qm::cli
