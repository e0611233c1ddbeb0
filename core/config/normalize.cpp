// Config::normalize: the clean-up that runs once after every load from the file. Readers keep
// values exactly as written; this is the one place that clamps them, restores defaults for
// values the program cannot use, and carries the legacy window-frame keys over into beautify.
#include <algorithm>
#include <cmath>

#include "core/config/config.hpp"
#include "core/naming/utf8.hpp"

namespace qm::config {
namespace {

constexpr std::string_view kLegacyFilenamePattern = "QuillMark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss}";
constexpr uint32_t kLegacyPaddingMax = 256;
constexpr uint32_t kLegacyPaddingDefault = 48;
constexpr std::string_view kLegacyPaddingColor = "#5b7fa8";

// Beautify equal to its defaults in every field but `enabled`, which the user may have switched
// on without setting anything up.
bool beautify_untouched(const Beautify& b) {
    Beautify probe = b;
    probe.enabled = Beautify::default_().enabled;
    return probe == Beautify::default_();
}

void migrate_window_frame(Config& c) {
    const auto shadow = std::exchange(c.capture.window_shadow, std::nullopt);
    const auto padding = std::exchange(c.capture.window_padding, std::nullopt);
    const auto padding_px = std::exchange(c.capture.window_padding_px, std::nullopt);
    auto padding_color = std::exchange(c.capture.window_padding_color, std::nullopt);
    if (!padding.value_or(false)) return;

    c.capture.beautify_window = true;
    Beautify& b = c.editor.beautify;
    if (!beautify_untouched(b)) return;
    b.padding = padding_px ? std::min(*padding_px, kLegacyPaddingMax) : kLegacyPaddingDefault;
    b.background = BeautifyBackground::Solid;
    b.color = padding_color && parse_hex_color(*padding_color) ? std::move(*padding_color)
                                                               : std::string(kLegacyPaddingColor);
    b.shadow = shadow.value_or(true);
    b.corner_radius = c.capture.window_rounded_corners ? 8.0f : 0.0f;
}

void positive_or(float& v, float fallback) {
    if (!(std::isfinite(v) && v > 0.0f)) v = fallback;
}

}  // namespace

void Config::normalize() {
    capture.jpeg_quality = std::clamp<uint8_t>(capture.jpeg_quality, 1, 100);
    migrate_window_frame(*this);
    const std::string& pattern = capture.filename_pattern;
    if (utf8::trim(pattern).empty() || pattern == kLegacyFilenamePattern)
        capture.filename_pattern = std::string(kDefaultFilenamePattern);
    const Editor defaults;
    positive_or(editor.stroke_width, defaults.stroke_width);
    positive_or(editor.font_size, defaults.font_size);
    if (editor.palette.empty()) editor.palette = default_palette();
    if (recording.fps == 0) recording.fps = 60;
    if (recording.gif_fps == 0) recording.gif_fps = 15;
    if (!(std::isfinite(history.max_gb) && history.max_gb >= 0.0f)) history.max_gb = 0.0f;
}

}  // namespace qm::config
