// Config: the whole set of user settings, one record per section of config.toml, with every key's
// default, the enumerations and their stored words, and the colour text rule. How the file is
// written is writer.cpp; where it lives is folders.hpp; the clean-up after a load is normalize.cpp.
//
// The records copy deeply (plain values, strings, vectors and an ordered map), so a copy of the
// Config is what the shell hands to every job and to the settings window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/geom/geom.hpp"
#include "core/image/image_format.hpp"

// The settings file reader's types (core/toml/read_error.hpp); the records' reader
// declarations below need only their names.
namespace qm::tomldoc {
class Value;
class ReadError;
template <class T>
class ReadResult;
}  // namespace qm::tomldoc

namespace qm::config {

// ---- Enumerations (stored as their lower-case words; declared in their numeric order) ----

enum class AfterRegion { Annotate = 0, Window = 1, Instant = 2 };
enum class BeautifyBackground { Solid = 0, Gradient = 1, Blurred = 2 };
enum class BeautifyAspect { Free = 0, Wide = 1, Square = 2, Portrait = 3 };

// The words the settings file stores: "annotate", "window", "instant"; "solid", "gradient",
// "blurred"; "free", "wide", "square", "portrait".
std::string_view after_region_name(AfterRegion v);
std::string_view beautify_background_name(BeautifyBackground v);
std::string_view beautify_aspect_name(BeautifyAspect v);

// ---- Value types ----

// An instant in UTC as the settings keep it: the date, the second of the day and the
// nanoseconds within that second. No offset is stored. Two values are equal when all three
// parts are.
struct UtcDateTime {
    std::chrono::year_month_day date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
    uint32_t second_of_day = 0;  // 0 .. 86399
    uint32_t nanosecond = 0;     // 0 .. 999999999

    static UtcDateTime from_sys_time(std::chrono::sys_time<std::chrono::nanoseconds> t);
    // From seconds since 1970-01-01 00:00:00 UTC; unlike a nanosecond count this reaches every
    // year an RFC 3339 text can hold (0000 to 9999).
    static UtcDateTime from_unix(int64_t unix_seconds, uint32_t nanosecond);
    friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// R, G, B, A of a parsed colour text.
struct ColorBytes {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const ColorBytes&, const ColorBytes&) = default;
};

// The colour text rule: white space trimmed from both ends, then "#" and exactly 6 or 8
// hexadecimal digits of either case (6 digits give alpha 255). Anything else gives nothing.
std::optional<ColorBytes> parse_hex_color(std::string_view text);

// ---- Sections ----

struct General {
    bool start_with_windows = false;
    std::string theme = "system";
    std::string language = "system";
    std::string accent = "#7fd36a";
    bool copy_to_clipboard = true;
    bool show_toast = true;
    uint32_t toast_seconds = 6;
    bool play_sound = false;
    bool hide_from_captures = true;
    bool tour_seen = false;
    std::string last_version;
    // Unix time in seconds until which logging runs at the detailed level.
    std::optional<int64_t> detailed_logging_until;

    static General default_() { return {}; }
    friend bool operator==(const General&, const General&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<General> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<General> deserialize_value(const tomldoc::Value& v);
};

// Accelerator texts in the shortcut service's form ("Control+Alt+KeyS"); empty = unbound.
struct Hotkeys {
    bool take_over_printscreen = true;
    bool replace_snipping_tool = false;
    std::string region = "PrintScreen";
    std::string window = "Alt+PrintScreen";
    std::string fullscreen = "Control+PrintScreen";
    std::string scrolling = "Control+Alt+KeyS";
    std::string ocr = "Control+Alt+KeyT";
    std::string repeat_last_region = "Shift+PrintScreen";
    std::string delayed_region;
    std::string record_mp4 = "Control+Alt+KeyR";
    std::string record_gif = "Control+Alt+KeyG";
    std::string pick_color;
    std::string selected_text;
    std::string selected_paragraph;
    std::string open_history;

    static Hotkeys default_() { return {}; }
    // Equal when both flags and all 13 accelerator texts are equal byte for byte.
    friend bool operator==(const Hotkeys&, const Hotkeys&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Hotkeys> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Hotkeys> deserialize_value(const tomldoc::Value& v);
};

inline constexpr std::string_view kDefaultFilenamePattern = "Quillmark_{yyyy}-{MM}-{dd}_{HH}-{mm}-{ss}";

struct Capture {
    bool include_cursor = false;
    bool cursor_object = true;
    bool freeze_screen = true;
    bool snap_to_elements = true;
    bool show_loupe = true;
    bool show_key_hints = true;
    bool window_rounded_corners = true;
    bool beautify_window = false;
    // Keys of an older window-frame feature: read only so that Config::normalize can carry them
    // over into editor.beautify; normalize clears them and the writer never writes them.
    std::optional<bool> window_shadow;
    std::optional<bool> window_padding;
    std::optional<uint32_t> window_padding_px;
    std::optional<std::string> window_padding_color;
    ImageFormat format = ImageFormat::Png;
    uint8_t jpeg_quality = 90;
    std::string filename_pattern{kDefaultFilenamePattern};
    uint32_t scroll_max_height = 30000;
    uint32_t scroll_delay_ms = 120;
    bool scroll_from_top = true;
    uint32_t delay_seconds = 5;
    std::optional<PxRect> last_region;
    bool open_editor_after_capture = false;
    AfterRegion after_region = AfterRegion::Annotate;

    friend bool operator==(const Capture&, const Capture&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Capture> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Capture> deserialize_value(const tomldoc::Value& v);
};

struct Beautify {
    bool enabled = false;
    uint32_t padding = 64;
    BeautifyBackground background = BeautifyBackground::Gradient;
    std::string color = "#ffffff";
    std::string gradient_from = "#ff8a3d";
    std::string gradient_to = "#c43d8f";
    float corner_radius = 12.0f;
    bool shadow = true;
    BeautifyAspect aspect = BeautifyAspect::Free;

    static Beautify default_() { return {}; }
    // All nine fields equal; corner_radius by floating-point equality, so a NaN radius is never
    // equal to anything and +0.0 equals -0.0.
    friend bool operator==(const Beautify&, const Beautify&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Beautify> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Beautify> deserialize_value(const tomldoc::Value& v);
};

struct ToolStyle {
    std::string color = "#ff8a3d";
    float width = 4.0f;

    friend bool operator==(const ToolStyle&, const ToolStyle&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<ToolStyle> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<ToolStyle> deserialize_value(const tomldoc::Value& v);
};

// The default colour buttons, in order.
inline const std::vector<std::string>& default_palette() {
    static const std::vector<std::string> p{"#ff8a3d", "#ff5a52", "#ffd166", "#7fd36a",
                                            "#4cc2ff", "#c49cff", "#ffffff", "#111111"};
    return p;
}

struct Editor {
    std::string color = "#ff8a3d";
    float stroke_width = 4.0f;
    float font_size = 20.0f;
    float blur_radius = 12.0f;
    uint32_t pixelate_block = 12;
    std::vector<std::string> palette = default_palette();
    // Plain texts, not enumerations: whatever the file holds is kept and written back.
    std::string smart_redact_style = "box";
    std::vector<std::string> recent_colors;
    // Remembered style per tool, keyed by the tool's settings name; std::map on std::string
    // orders keys byte-wise ascending, the order in which they are written.
    std::map<std::string, ToolStyle> tool_styles;
    bool highlighter_box = false;
    std::string picker_format = "hex";
    std::vector<std::string> picker_recent;
    Beautify beautify;
    // Settings name of the last annotation tool; empty = the select tool.
    std::string last_tool;

    static Editor default_() { return {}; }
    friend bool operator==(const Editor&, const Editor&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Editor> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Editor> deserialize_value(const tomldoc::Value& v);
};

struct Recording {
    uint32_t fps = 60;
    uint32_t bitrate_kbps = 16000;
    bool system_audio = true;
    bool microphone = false;
    std::string mic_device;
    bool webcam = false;
    std::string webcam_device;
    uint32_t webcam_diameter = 180;
    bool show_clicks = true;
    bool show_keys = false;
    uint32_t countdown_seconds = 3;
    uint32_t gif_fps = 15;
    uint32_t gif_max_width = 960;

    friend bool operator==(const Recording&, const Recording&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Recording> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Recording> deserialize_value(const tomldoc::Value& v);
};

struct HistoryCfg {
    // Save folder; empty = the default save folder. %NAME% references are expanded (save_root).
    std::string folder;
    bool ocr_index = true;
    uint32_t keep_days = 0;
    float max_gb = 0.0f;
    bool keep_editable = true;

    friend bool operator==(const HistoryCfg&, const HistoryCfg&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<HistoryCfg> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<HistoryCfg> deserialize_value(const tomldoc::Value& v);
};

struct Privacy {
    bool check_for_updates = false;
    std::optional<UtcDateTime> last_update_check;
    bool clipboard_history = false;

    // Both flags equal, and last_update_check absent in both or present and equal to the
    // nanosecond in both.
    friend bool operator==(const Privacy&, const Privacy&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Privacy> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Privacy> deserialize_value(const tomldoc::Value& v);
};

struct Pins {
    bool show_in_task_view = true;
    bool always_show_toolbar = true;

    friend bool operator==(const Pins&, const Pins&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Pins> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Pins> deserialize_value(const tomldoc::Value& v);
};

// The settings. Sections are declared, read and written in this order.
struct Config {
    General general;
    Hotkeys hotkeys;
    Capture capture;
    Editor editor;
    Recording recording;
    HistoryCfg history;
    Privacy privacy;
    Pins pins;

    static Config default_() { return {}; }

    // Brings settings just read from the file into the ranges the program expects and carries
    // the legacy window-frame keys over into editor.beautify. In place; cannot fail; logs
    // nothing. Defaults need no pass through it.
    void normalize();

    // The text of config.toml for these settings, in the fixed layout of the settings file.
    std::string to_toml() const;
    // Writes to_toml() to `path` through image::write_atomic; its errors are returned unchanged.
    Status write_to(const std::filesystem::path& path) const;

    friend bool operator==(const Config&, const Config&) = default;

    // The settings file reader (reader.hpp): the parsed document of a normal load, and the plain
    // tree of the key-by-key repair.
    static tomldoc::ReadResult<Config> deserialize_document(const tomldoc::Value& v);
    static tomldoc::ReadResult<Config> deserialize_value(const tomldoc::Value& v);

    // Reads config.toml from the data folder and never fails: a missing file is created with
    // the defaults, a malformed one repaired key by key or set aside (load.hpp).
    static Config load();
    // Writes `config` to config.toml, first copying aside a file the last load could not read.
    static Status save(const Config& config);
};

}  // namespace qm::config
