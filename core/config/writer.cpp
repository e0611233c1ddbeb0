// The settings file writer: builds the text of config.toml in its fixed layout, then writes it
// through the atomic file write.
#include "core/config/writer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "core/atomic/write_atomic.hpp"

namespace qm::config {
namespace toml_form {

std::string float_text(float v) {
    // These two returns must come first: the text of a NaN or an infinity has no "e", and the code
    // below depends on finding one. A NaN gives "nan" whatever its sign bit.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same float come from the scientific form
    // ("3.4028235e+38"); they are then laid out positionally, never with an exponent.
    char buf[64];
    // Without a precision argument, to_chars gives the fewest digits that still identify the
    // float. At most nine digits, a sign, a point and a short exponent are needed, far under 64
    // characters, so the result code is not looked at.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // The sign is taken from the text, not from v < 0, because negative zero is not less than
    // zero: "-0e+00" must become "-0.0".
    const bool negative = sci.front() == '-';
    const std::size_t e_at = sci.find('e');
    // Only the mantissa's digits are kept, without sign or point: "-2.25e+00" gives "225".
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over: "e+38" is read from "38",
    // while "e-07" is read from "-07" and gives -7.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
    // The decimal point stands after `point` digits.
    const int point = exponent + 1;
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        // The value is below one, so zeros go between the point and the digits. For 1e-7 the
        // digits are "1" and point is -6: six zeros, then "1", make "0.0000001".
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // All digits stand before the point, and zeros fill the missing places. For 100000000 the
        // digits are "1" and point is 9, so eight zeros follow. The ".0" keeps a whole number a
        // TOML float; zero itself also lands here, with point 1.
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits: "225" with point 1 becomes "2.25".
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

namespace {

// Any character below U+0020 except tab and line feed, and U+007F. Line feeds are judged on
// their own by each form.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

// What one pass over a string learns, enough to choose a form without scanning again. A carriage
// return counts as control, so a value with one always ends in the escaped form.
struct StringFacts {
    bool double_quote = false, single_quote = false, backslash = false, line_feed = false, control = false;
    bool three_double = false, three_single = false;
};

StringFacts facts_of(std::string_view s) {
    StringFacts f;
    int run_double = 0, run_single = 0;
    // The bytes must be unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // is_control would take them for control characters.
    for (unsigned char c : s) {
        // Any other character resets a run, so only three or more adjacent quotes set the flag.
        // Such a run would end a multi-line string early.
        run_double = c == '"' ? run_double + 1 : 0;
        run_single = c == '\'' ? run_single + 1 : 0;
        f.three_double |= run_double >= 3;
        f.three_single |= run_single >= 3;
        f.double_quote |= c == '"';
        f.single_quote |= c == '\'';
        f.backslash |= c == '\\';
        f.line_feed |= c == '\n';
        f.control |= is_control(c);
    }
    return f;
}

// The fallback that can hold any text, since every quote, backslash and control character is
// escaped. In the multi-line form a line feed follows the opening quotes; TOML readers drop it, so
// it is not part of the value.
std::string escaped_basic(std::string_view s, bool multi_line) {
    std::string out = multi_line ? "\"\"\"\n" : "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\b': out += "\\b"; break;
            // A tab is escaped here, although the unescaped forms keep it as it is.
            case '\t': out += "\\t"; break;
            case '\n': out += multi_line ? "\n" : "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += multi_line ? "\"\"\"" : "\"";
    return out;
}

// The two one-line forms that need no escapes: a basic string, else a literal string.
std::optional<std::string> plain_one_line(std::string_view s, const StringFacts& f) {
    // Single quotes and tabs may stand unescaped in a basic string, so neither rules this form
    // out.
    if (!f.double_quote && !f.backslash && !f.line_feed && !f.control) return "\"" + std::string(s) + "\"";
    // A literal string takes backslashes and double quotes as they are, so D:\Shots becomes
    // 'D:\Shots'. Only a single quote would end it.
    if (!f.single_quote && !f.line_feed && !f.control) return "'" + std::string(s) + "'";
    return std::nullopt;
}

}  // namespace

std::string string_text(std::string_view s) {
    const StringFacts f = facts_of(s);
    if (auto one_line = plain_one_line(s, f)) return *one_line;
    // TOML drops just the one line feed after the opening quotes, so a value that itself begins
    // with a line feed keeps it. One or two quotes at the value's end may touch the closing three;
    // a longer run is excluded by three_double.
    if (!f.backslash && !f.control && !f.three_double) return "\"\"\"\n" + std::string(s) + "\"\"\"";
    if (!f.control && !f.three_single) return "'''\n" + std::string(s) + "'''";
    // Reached with a control character, or when both multi-line forms are ruled out. Line feeds
    // stay real if there are some; otherwise the result is one line.
    return escaped_basic(s, f.line_feed);
}

std::string string_array_entry(std::string_view key, const std::vector<std::string>& items) {
    // The key is copied unquoted, so it must already be a valid bare key.
    std::string out(key);
    if (items.empty()) return out + " = []\n";
    if (items.size() == 1) return out + " = [" + string_text(items[0]) + "]\n";
    out += " = [\n";
    // Each item picks its own form, so one array can mix basic and literal strings. TOML allows
    // the comma after the last item.
    for (const auto& item : items) out += "    " + string_text(item) + ",\n";
    out += "]\n";
    return out;
}

std::string datetime_text(const UtcDateTime& t) {
    const unsigned s = t.second_of_day;
    // The opening quote belongs to the format and the closing one is added at the end: the value
    // is a TOML string, not a native date-time. 30600 seconds give 08:30:00.
    std::string out = fmt::format("\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(t.date.year()),
                                  static_cast<unsigned>(t.date.month()), static_cast<unsigned>(t.date.day()),
                                  s / 3600, s / 60 % 60, s % 60);
    if (t.nanosecond != 0) {
        // The shortest group of three digits that loses nothing is chosen: 250000000 gives ".250",
        // 1500000 gives ".001500" and 1 gives ".000000001". Zero padding is essential, since these
        // are decimal places.
        if (t.nanosecond % 1000000 == 0)
            out += fmt::format(".{:03}", t.nanosecond / 1000000);
        else if (t.nanosecond % 1000 == 0)
            out += fmt::format(".{:06}", t.nanosecond / 1000);
        else
            out += fmt::format(".{:09}", t.nanosecond);
    }
    out += "Z\"";
    return out;
}

std::string key_text(std::string_view name) {
    // An empty name cannot be bare, and ends up as a pair of double quotes.
    bool bare = !name.empty();
    for (unsigned char c : name)
        bare &= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // A dot is not a bare character here: unquoted, a.b would name a table b inside a table a.
    if (bare) return std::string(name);
    // A key is always one line: a basic string, else a literal one, else a basic string with
    // every line feed escaped too.
    return plain_one_line(name, facts_of(name)).value_or(escaped_basic(name, false));
}

}  // namespace toml_form

namespace {

using namespace toml_form;

// Appends "key = value" lines; the value forms come from toml_form.
class TableWriter {
public:
    // Keeps only a reference, so the string must outlive the writer.
    explicit TableWriter(std::string& out) : out_(out) {}

    // Starts a table, with an empty line before it unless the text is still empty. Each key
    // written afterwards belongs to this table until the next header. The path is copied as it is,
    // so unusual names must first pass through key_text.
    void header(std::string_view path) {
        if (!out_.empty()) out_ += '\n';
        out_ += '[';
        out_ += path;
        out_ += "]\n";
    }
    void boolean(std::string_view key, bool v) { line(key, v ? "true" : "false"); }
    void integer(std::string_view key, int64_t v) { line(key, std::to_string(v)); }
    void floating(std::string_view key, float v) { line(key, float_text(v)); }
    void text(std::string_view key, std::string_view v) { line(key, string_text(v)); }
    // string_array_entry builds the whole entry, key and line feed included, so line() is not
    // used.
    void texts(std::string_view key, const std::vector<std::string>& v) { out_ += string_array_entry(key, v); }
    void raw(std::string_view key, std::string_view v) { line(key, v); }

private:
    // The value must already be finished TOML text; nothing is quoted or escaped here.
    void line(std::string_view key, std::string_view value) {
        out_ += key;
        out_ += " = ";
        out_ += value;
        out_ += '\n';
    }
    std::string& out_;
};

// Enumeration words never need quoting beyond the plain basic form.
std::string word(std::string_view w) { return "\"" + std::string(w) + "\""; }

void write_general(TableWriter& w, const General& g) {
    w.header("general");
    w.boolean("start_with_windows", g.start_with_windows);
    w.text("theme", g.theme);
    w.text("language", g.language);
    w.text("accent", g.accent);
    w.boolean("copy_to_clipboard", g.copy_to_clipboard);
    w.boolean("show_toast", g.show_toast);
    w.integer("toast_seconds", g.toast_seconds);
    w.boolean("play_sound", g.play_sound);
    w.boolean("hide_from_captures", g.hide_from_captures);
    w.boolean("tour_seen", g.tour_seen);
    w.text("last_version", g.last_version);
    // TOML has no null, so an absent optional is expressed by leaving its key out.
    if (g.detailed_logging_until) w.integer("detailed_logging_until", *g.detailed_logging_until);
}

void write_hotkeys(TableWriter& w, const Hotkeys& h) {
    w.header("hotkeys");
    w.boolean("take_over_printscreen", h.take_over_printscreen);
    w.boolean("replace_snipping_tool", h.replace_snipping_tool);
    w.text("region", h.region);
    w.text("window", h.window);
    w.text("fullscreen", h.fullscreen);
    w.text("scrolling", h.scrolling);
    w.text("ocr", h.ocr);
    w.text("repeat_last_region", h.repeat_last_region);
    w.text("delayed_region", h.delayed_region);
    w.text("record_mp4", h.record_mp4);
    w.text("record_gif", h.record_gif);
    w.text("pick_color", h.pick_color);
    w.text("selected_text", h.selected_text);
    w.text("selected_paragraph", h.selected_paragraph);
    w.text("open_history", h.open_history);
}

void write_capture(TableWriter& w, const Capture& c) {
    // The legacy window-frame keys are never written.
    w.header("capture");
    w.boolean("include_cursor", c.include_cursor);
    w.boolean("cursor_object", c.cursor_object);
    w.boolean("freeze_screen", c.freeze_screen);
    w.boolean("snap_to_elements", c.snap_to_elements);
    w.boolean("show_loupe", c.show_loupe);
    w.boolean("show_key_hints", c.show_key_hints);
    w.boolean("window_rounded_corners", c.window_rounded_corners);
    w.boolean("beautify_window", c.beautify_window);
    w.raw("format", word(image_format_name(c.format)));
    w.integer("jpeg_quality", c.jpeg_quality);
    w.text("filename_pattern", c.filename_pattern);
    w.integer("scroll_max_height", c.scroll_max_height);
    w.integer("scroll_delay_ms", c.scroll_delay_ms);
    w.boolean("scroll_from_top", c.scroll_from_top);
    w.integer("delay_seconds", c.delay_seconds);
    // last_region stands between delay_seconds and open_editor_after_capture in the record, but
    // as a table it must follow every plain key of the section.
    w.boolean("open_editor_after_capture", c.open_editor_after_capture);
    w.raw("after_region", word(after_region_name(c.after_region)));
    // This table must stay last in the section, because a plain key written after its header would
    // become part of capture.last_region.
    if (c.last_region) {
        w.header("capture.last_region");
        w.integer("x", c.last_region->x);
        w.integer("y", c.last_region->y);
        w.integer("w", c.last_region->w);
        w.integer("h", c.last_region->h);
    }
}

void write_editor(TableWriter& w, const Editor& e) {
    w.header("editor");
    w.text("color", e.color);
    w.floating("stroke_width", e.stroke_width);
    w.floating("font_size", e.font_size);
    w.floating("blur_radius", e.blur_radius);
    w.integer("pixelate_block", e.pixelate_block);
    w.texts("palette", e.palette);
    w.text("smart_redact_style", e.smart_redact_style);
    w.texts("recent_colors", e.recent_colors);
    w.boolean("highlighter_box", e.highlighter_box);
    w.text("picker_format", e.picker_format);
    w.texts("picker_recent", e.picker_recent);
    w.text("last_tool", e.last_tool);
    // With no styles the bare header is written, so that a reader still finds an empty table. With
    // styles, their own headers create the parent implicitly.
    if (e.tool_styles.empty()) w.header("editor.tool_styles");
    for (const auto& [name, style] : e.tool_styles) {
        // The name comes from data, so it needs key_text: a b becomes [editor.tool_styles."a b"].
        w.header("editor.tool_styles." + key_text(name));
        w.text("color", style.color);
        w.floating("width", style.width);
    }
    const Beautify& b = e.beautify;
    // This header also ends the table before it, which keeps the color key below apart from those
    // of the editor and of a tool style.
    w.header("editor.beautify");
    w.boolean("enabled", b.enabled);
    w.integer("padding", b.padding);
    w.raw("background", word(beautify_background_name(b.background)));
    w.text("color", b.color);
    w.text("gradient_from", b.gradient_from);
    w.text("gradient_to", b.gradient_to);
    w.floating("corner_radius", b.corner_radius);
    w.boolean("shadow", b.shadow);
    w.raw("aspect", word(beautify_aspect_name(b.aspect)));
}

void write_recording(TableWriter& w, const Recording& r) {
    w.header("recording");
    w.integer("fps", r.fps);
    w.integer("bitrate_kbps", r.bitrate_kbps);
    w.boolean("system_audio", r.system_audio);
    w.boolean("microphone", r.microphone);
    w.text("mic_device", r.mic_device);
    w.boolean("webcam", r.webcam);
    w.text("webcam_device", r.webcam_device);
    w.integer("webcam_diameter", r.webcam_diameter);
    w.boolean("show_clicks", r.show_clicks);
    w.boolean("show_keys", r.show_keys);
    w.integer("countdown_seconds", r.countdown_seconds);
    w.integer("gif_fps", r.gif_fps);
    w.integer("gif_max_width", r.gif_max_width);
}

void write_history(TableWriter& w, const HistoryCfg& h) {
    w.header("history");
    w.text("folder", h.folder);
    w.boolean("ocr_index", h.ocr_index);
    w.integer("keep_days", h.keep_days);
    w.floating("max_gb", h.max_gb);
    w.boolean("keep_editable", h.keep_editable);
}

void write_privacy(TableWriter& w, const Privacy& p) {
    w.header("privacy");
    w.boolean("check_for_updates", p.check_for_updates);
    // raw is needed because datetime_text has already quoted the value; text would see the double
    // quotes and wrap them in single quotes as well.
    if (p.last_update_check) w.raw("last_update_check", datetime_text(*p.last_update_check));
    w.boolean("clipboard_history", p.clipboard_history);
}

void write_pins(TableWriter& w, const Pins& p) {
    w.header("pins");
    w.boolean("show_in_task_view", p.show_in_task_view);
    w.boolean("always_show_toolbar", p.always_show_toolbar);
}

}  // namespace

// The order of these calls is the order of the sections in the file, and a change to it changes
// the bytes the golden test compares. Each call opens its own header first, so no section's keys
// fall into the one before.
std::string Config::to_toml() const {
    std::string out;
    out.reserve(2048);
    TableWriter w(out);
    write_general(w, general);
    write_hotkeys(w, hotkeys);
    write_capture(w, capture);
    write_editor(w, editor);
    write_recording(w, recording);
    write_history(w, history);
    write_privacy(w, privacy);
    write_pins(w, pins);
    return out;
}

// Building the text in memory cannot fail, so the "serializing config" context of a failed
// build never arises; the file's own errors come back from the atomic write unchanged.
Status Config::write_to(const std::filesystem::path& path) const { return image::write_atomic(path, to_toml()); }

}  // namespace qm::config
