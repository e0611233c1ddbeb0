// The record readers of the settings: the root and its eight sections, the nested beautify table
// and one tool style. Each record is one table of fields in declaration order (also the positions
// of its array form); the shared rules of core/toml/read.hpp do the rest on both paths.
#include "core/config/reader.hpp"

namespace qm::config {

using tomldoc::Field;
using tomldoc::Path;
using tomldoc::Value;

namespace {

// One field of record R, stored into R::member by `reader` (a reader taking a value and a path).
#define QM_FIELD(R, member, reader)                                                       \
    Field<R> {                                                                            \
        #member, [](const Value& v, Path p, R& r) { return tomldoc::assign(r.member, reader(v, p)); } \
    }

// QM_FIELD calls a reader with a value and a path, while PxRect has one reader per path, so this
// adapter picks between them. The choice changes results: [1, 2, 3, 4, 5] is accepted on the
// document path and fails with "invalid length 5" on the value path.
ReadResult<PxRect> read_px_rect(const Value& v, Path p) {
    return p == Path::Document ? deserialize_px_rect_document(v) : deserialize_px_rect_value(v);
}
// The path must be handed on unchanged, because the two readers word faults differently: a bare
// date in place of the map is reported as "expected struct ToolStyle" on the document path and as
// "expected a map" on the value path.
ReadResult<std::map<std::string, ToolStyle>> read_tool_styles(const Value& v, Path p) {
    return p == Path::Document ? deserialize_tool_styles_document(v) : deserialize_tool_styles_value(v);
}
// Quoted RFC 3339 text works on both paths. A bare 2024-05-01T10:20:30Z fails on the document
// path, where it arrives as a map, and is accepted on the value path.
ReadResult<UtcDateTime> read_datetime(const Value& v, Path p) {
    return p == Path::Document ? deserialize_datetime_document(v) : deserialize_datetime_value(v);
}
// A value such as 5 is refused on both paths, as "wanted string or table" on the document path and
// as "unit variant, expected string only" on the value path.
ReadResult<ImageFormat> read_image_format(const Value& v, Path p) {
    return p == Path::Document ? deserialize_image_format_document(v) : deserialize_image_format_value(v);
}
ReadResult<AfterRegion> read_after_region(const Value& v, Path p) {
    return p == Path::Document ? deserialize_after_region_document(v) : deserialize_after_region_value(v);
}
ReadResult<BeautifyBackground> read_background(const Value& v, Path p) {
    return p == Path::Document ? deserialize_beautify_background_document(v) : deserialize_beautify_background_value(v);
}
ReadResult<BeautifyAspect> read_aspect(const Value& v, Path p) {
    return p == Path::Document ? deserialize_beautify_aspect_document(v) : deserialize_beautify_aspect_value(v);
}

using tomldoc::read_bool;
using tomldoc::read_f32;
using tomldoc::read_i64;
using tomldoc::read_string;
using tomldoc::read_string_list;
using tomldoc::read_u32;
using tomldoc::read_u8;

// The key looked up in the file is the member's own name turned into text by QM_FIELD, so renaming
// a member renames its setting. The order matters as well: in the array form the entry at position
// 1 is the theme, and inserting a row shifts the ones after it. With twelve rows, a thirteenth
// array element is ignored on the document path and is an error on the value path.
const Field<General> kGeneralFields[] = {
    QM_FIELD(General, start_with_windows, read_bool),
    QM_FIELD(General, theme, read_string),
    QM_FIELD(General, language, read_string),
    QM_FIELD(General, accent, read_string),
    QM_FIELD(General, copy_to_clipboard, read_bool),
    QM_FIELD(General, show_toast, read_bool),
    QM_FIELD(General, toast_seconds, read_u32),
    QM_FIELD(General, play_sound, read_bool),
    QM_FIELD(General, hide_from_captures, read_bool),
    QM_FIELD(General, tour_seen, read_bool),
    QM_FIELD(General, last_version, read_string),
    QM_FIELD(General, detailed_logging_until, read_i64),
};

// The shortcuts are read as plain strings, so nothing in this table checks that they name a real
// key combination. Two booleans come first, which puts region at position 2: [false, true, "F1"]
// sets region to "F1" and leaves the later shortcuts at their defaults.
const Field<Hotkeys> kHotkeysFields[] = {
    QM_FIELD(Hotkeys, take_over_printscreen, read_bool),
    QM_FIELD(Hotkeys, replace_snipping_tool, read_bool),
    QM_FIELD(Hotkeys, region, read_string),
    QM_FIELD(Hotkeys, window, read_string),
    QM_FIELD(Hotkeys, fullscreen, read_string),
    QM_FIELD(Hotkeys, scrolling, read_string),
    QM_FIELD(Hotkeys, ocr, read_string),
    QM_FIELD(Hotkeys, repeat_last_region, read_string),
    QM_FIELD(Hotkeys, delayed_region, read_string),
    QM_FIELD(Hotkeys, record_mp4, read_string),
    QM_FIELD(Hotkeys, record_gif, read_string),
    QM_FIELD(Hotkeys, pick_color, read_string),
    QM_FIELD(Hotkeys, selected_text, read_string),
    QM_FIELD(Hotkeys, selected_paragraph, read_string),
    QM_FIELD(Hotkeys, open_history, read_string),
};

// The integer readers bound a value by its type alone: jpeg_quality accepts 255 and refuses 300.
// window_shadow is optional and stays unset when its key is missing, so absent and false remain
// distinct. Counted from 0, format is at position 12 and after_region at position 21, the last.
const Field<Capture> kCaptureFields[] = {
    QM_FIELD(Capture, include_cursor, read_bool),
    QM_FIELD(Capture, cursor_object, read_bool),
    QM_FIELD(Capture, freeze_screen, read_bool),
    QM_FIELD(Capture, snap_to_elements, read_bool),
    QM_FIELD(Capture, show_loupe, read_bool),
    QM_FIELD(Capture, show_key_hints, read_bool),
    QM_FIELD(Capture, window_rounded_corners, read_bool),
    QM_FIELD(Capture, beautify_window, read_bool),
    QM_FIELD(Capture, window_shadow, read_bool),
    QM_FIELD(Capture, window_padding, read_bool),
    QM_FIELD(Capture, window_padding_px, read_u32),
    QM_FIELD(Capture, window_padding_color, read_string),
    QM_FIELD(Capture, format, read_image_format),
    QM_FIELD(Capture, jpeg_quality, read_u8),
    QM_FIELD(Capture, filename_pattern, read_string),
    QM_FIELD(Capture, scroll_max_height, read_u32),
    QM_FIELD(Capture, scroll_delay_ms, read_u32),
    QM_FIELD(Capture, scroll_from_top, read_bool),
    QM_FIELD(Capture, delay_seconds, read_u32),
    QM_FIELD(Capture, last_region, read_px_rect),
    QM_FIELD(Capture, open_editor_after_capture, read_bool),
    QM_FIELD(Capture, after_region, read_after_region),
};

// This table is reached through the beautify row of the editor table, so a fault in background is
// reported at editor.beautify.background.
const Field<Beautify> kBeautifyFields[] = {
    QM_FIELD(Beautify, enabled, read_bool),
    QM_FIELD(Beautify, padding, read_u32),
    QM_FIELD(Beautify, background, read_background),
    QM_FIELD(Beautify, color, read_string),
    QM_FIELD(Beautify, gradient_from, read_string),
    QM_FIELD(Beautify, gradient_to, read_string),
    QM_FIELD(Beautify, corner_radius, read_f32),
    QM_FIELD(Beautify, shadow, read_bool),
    QM_FIELD(Beautify, aspect, read_aspect),
};

// Color comes before width, so the array form ["#112233"] sets the color and keeps the default
// width of 4. Key names are matched with case: "Color" is not color and is skipped like other
// unknown keys.
const Field<ToolStyle> kToolStyleFields[] = {
    QM_FIELD(ToolStyle, color, read_string),
    QM_FIELD(ToolStyle, width, read_f32),
};

// Float fields accept whole numbers, so stroke_width = 3 reads as 3.0, but the reverse fails:
// pixelate_block = 12.0 is a type error. read_beautify can be named here, ahead of its definition,
// because reader.hpp declares it.
const Field<Editor> kEditorFields[] = {
    QM_FIELD(Editor, color, read_string),
    QM_FIELD(Editor, stroke_width, read_f32),
    QM_FIELD(Editor, font_size, read_f32),
    QM_FIELD(Editor, blur_radius, read_f32),
    QM_FIELD(Editor, pixelate_block, read_u32),
    QM_FIELD(Editor, palette, read_string_list),
    QM_FIELD(Editor, smart_redact_style, read_string),
    QM_FIELD(Editor, recent_colors, read_string_list),
    QM_FIELD(Editor, tool_styles, read_tool_styles),
    QM_FIELD(Editor, highlighter_box, read_bool),
    QM_FIELD(Editor, picker_format, read_string),
    QM_FIELD(Editor, picker_recent, read_string_list),
    QM_FIELD(Editor, beautify, read_beautify),
    QM_FIELD(Editor, last_tool, read_string),
};

// The u32 rows refuse negative numbers, so fps = -1 is an error rather than a huge rate. No upper
// limit beyond the type is applied in this table.
const Field<Recording> kRecordingFields[] = {
    QM_FIELD(Recording, fps, read_u32),
    QM_FIELD(Recording, bitrate_kbps, read_u32),
    QM_FIELD(Recording, system_audio, read_bool),
    QM_FIELD(Recording, microphone, read_bool),
    QM_FIELD(Recording, mic_device, read_string),
    QM_FIELD(Recording, webcam, read_bool),
    QM_FIELD(Recording, webcam_device, read_string),
    QM_FIELD(Recording, webcam_diameter, read_u32),
    QM_FIELD(Recording, show_clicks, read_bool),
    QM_FIELD(Recording, show_keys, read_bool),
    QM_FIELD(Recording, countdown_seconds, read_u32),
    QM_FIELD(Recording, gif_fps, read_u32),
    QM_FIELD(Recording, gif_max_width, read_u32),
};

// max_gb is narrowed to float, so 1e300 becomes infinity instead of failing. The folder text is
// kept as written, with its spaces and %NAME% parts unexpanded.
const Field<HistoryCfg> kHistoryFields[] = {
    QM_FIELD(HistoryCfg, folder, read_string),
    QM_FIELD(HistoryCfg, ocr_index, read_bool),
    QM_FIELD(HistoryCfg, keep_days, read_u32),
    QM_FIELD(HistoryCfg, max_gb, read_f32),
    QM_FIELD(HistoryCfg, keep_editable, read_bool),
};

const Field<Privacy> kPrivacyFields[] = {
    QM_FIELD(Privacy, check_for_updates, read_bool),
    QM_FIELD(Privacy, last_update_check, read_datetime),
    QM_FIELD(Privacy, clipboard_history, read_bool),
};

// A short array leaves the remaining rows alone: [false] turns off show_in_task_view and
// always_show_toolbar keeps its default of true.
const Field<Pins> kPinsFields[] = {
    QM_FIELD(Pins, show_in_task_view, read_bool),
    QM_FIELD(Pins, always_show_toolbar, read_bool),
};

// The row order fixes the root's array form, but not which fault is reported first. Table keys are
// visited in sorted order, so with both privacy and recording wrong the error names privacy,
// although recording is declared earlier.
const Field<Config> kConfigFields[] = {
    QM_FIELD(Config, general, read_general),
    QM_FIELD(Config, hotkeys, read_hotkeys),
    QM_FIELD(Config, capture, read_capture),
    QM_FIELD(Config, editor, read_editor),
    QM_FIELD(Config, recording, read_recording),
    QM_FIELD(Config, history, read_history),
    QM_FIELD(Config, privacy, read_privacy),
    QM_FIELD(Config, pins, read_pins),
};

#undef QM_FIELD

}  // namespace

// Every record starts from its own defaults: the section defaults of Config are exactly what
// each section's default construction gives, so one source serves the table and array forms.
ReadResult<General> read_general(const Value& v, Path p) { return tomldoc::read_record<General>(v, p, "struct General", General::default_(), kGeneralFields); }
ReadResult<Hotkeys> read_hotkeys(const Value& v, Path p) { return tomldoc::read_record<Hotkeys>(v, p, "struct Hotkeys", Hotkeys::default_(), kHotkeysFields); }
// Builds a whole default Config and takes its capture section, so capture defaults set in
// Config::default_ also apply to a [capture] table that lists just a few keys.
ReadResult<Capture> read_capture(const Value& v, Path p) { return tomldoc::read_record<Capture>(v, p, "struct Capture", Config::default_().capture, kCaptureFields); }
ReadResult<Editor> read_editor(const Value& v, Path p) { return tomldoc::read_record<Editor>(v, p, "struct Editor", Editor::default_(), kEditorFields); }
// A partial [editor.beautify] table is completed from Beautify::default_(), not from the beautify
// member of Editor::default_(). If the two differed, adding one key to the table would change the
// fields it leaves out.
ReadResult<Beautify> read_beautify(const Value& v, Path p) { return tomldoc::read_record<Beautify>(v, p, "struct Beautify", Beautify::default_(), kBeautifyFields); }
// The tool's name is not passed in, so all tools share one set of defaults: width = 6 alone gives
// color "#ff8a3d" and width 6, and an empty array gives "#ff8a3d" and 4.
ReadResult<ToolStyle> read_tool_style(const Value& v, Path p) { return tomldoc::read_record<ToolStyle>(v, p, "struct ToolStyle", ToolStyle{}, kToolStyleFields); }
ReadResult<Recording> read_recording(const Value& v, Path p) { return tomldoc::read_record<Recording>(v, p, "struct Recording", Recording{}, kRecordingFields); }
// The expected text names the C++ type, so a wrong value for the history key is reported as
// "expected struct HistoryCfg".
ReadResult<HistoryCfg> read_history(const Value& v, Path p) { return tomldoc::read_record<HistoryCfg>(v, p, "struct HistoryCfg", HistoryCfg{}, kHistoryFields); }
ReadResult<Privacy> read_privacy(const Value& v, Path p) { return tomldoc::read_record<Privacy>(v, p, "struct Privacy", Privacy{}, kPrivacyFields); }
ReadResult<Pins> read_pins(const Value& v, Path p) { return tomldoc::read_record<Pins>(v, p, "struct Pins", Pins{}, kPinsFields); }

// A missing section is no error: the record starts from Config::default_(), and an empty document
// therefore reads as the complete defaults.
ReadResult<Config> read_config(const Value& v, Path p) {
    auto r = tomldoc::read_record<Config>(v, p, "struct Config", Config::default_(), kConfigFields);
    // An error that leaves the root without a position points at the whole document.
    if (!r.ok() && p == Path::Document) r.error().set_position_if_none(v.span);
    return r;
}

}  // namespace qm::config

namespace qm::config {

// The records' own reader members, one per path.
#define QM_RECORD_READERS(R, fn)                                                                         \
    ReadResult<R> R::deserialize_document(const tomldoc::Value& v) { return fn(v, tomldoc::Path::Document); } \
    ReadResult<R> R::deserialize_value(const tomldoc::Value& v) { return fn(v, tomldoc::Path::Value); }
// Each use defines both static members that config.hpp declares for a record. A new record needs
// its own row here, or calls to those members will not link.
QM_RECORD_READERS(Config, read_config)
QM_RECORD_READERS(General, read_general)
QM_RECORD_READERS(Hotkeys, read_hotkeys)
QM_RECORD_READERS(Capture, read_capture)
QM_RECORD_READERS(Editor, read_editor)
QM_RECORD_READERS(Beautify, read_beautify)
QM_RECORD_READERS(ToolStyle, read_tool_style)
QM_RECORD_READERS(Recording, read_recording)
QM_RECORD_READERS(HistoryCfg, read_history)
QM_RECORD_READERS(Privacy, read_privacy)
QM_RECORD_READERS(Pins, read_pins)
#undef QM_RECORD_READERS

}  // namespace qm::config
