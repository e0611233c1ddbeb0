// Overlay: one capture or edit from its start to its end. It holds the frozen desktop (or a
// given image), the chosen region or regions, the annotation document with its undo history,
// the tools and their styles, the open text edit and the pointer interaction in progress, and
// ends by pushing one command into the shell's outbox. `Overlay::update` runs one frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/session/input.hpp"
#include "app/overlay/session/ports.hpp"
#include "app/overlay/session/render_messages.hpp"
#include "app/shell_command/shell_command.hpp"
#include "core/annotate/doc.hpp"
#include "core/base/channel.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay {

using annotate::Color;
using annotate::Doc;
using annotate::Shape;
using annotate::ShapeKind;
using annotate::Style;
using SharedImage = std::shared_ptr<const Rgba>;

struct ToolStates;
namespace shapes {
struct DrawSettings;
}

// The session's mode byte.
enum class OverlayMode : uint8_t { OcrRegion = 0, Scrolling = 1, RecordMp4 = 2, RecordGif = 3, PickColor = 4, Capture = 5, Edit = 7 };

// A window of the desktop (screen pixels), and one entry of the z-order (top first).
struct WindowEntry {
    std::string title;
    std::string app;
    uint64_t handle = 0;
    PxRect rect;
};
struct ZOrderEntry {
    uint64_t handle = 0;
    PxRect rect;
    bool own_process = false;
};

// The mouse cursor shot with the frozen screens.
struct CursorShot {
    Rgba image;
    int32_t x = 0, y = 0;  // screen pixels
};

// The frozen screens.
struct Grab {
    Rgba image;
    std::optional<CursorShot> cursor;
    PxRect rect;                   // the virtual desktop
    int32_t mouse[2] = {0, 0};     // screen pixels at capture time
    bool cursor_drawn = false;
};

// What a session is started for.
struct OverlayStart {
    struct Edit {
        std::optional<ItemId> editing;
        Rgba base;
        Doc doc;
        SourceInfo source;
        std::string_view mode = "region";
    };
    struct Capture {};
    struct Purpose {
        uint8_t mode = 0;
    };
    std::variant<Capture, Purpose, Edit> kind;
    Grab grab;
    std::vector<WindowEntry> windows;
    std::vector<ZOrderEntry> zorder;
    std::optional<std::string> notice;
    bool opened_by_tray_click = false;
};

struct MonitorRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    float scale = 1.0f;
    PxRect rect() const { return {x, y, w, h}; }
};

struct ViewTransform {
    float ox = 0, oy = 0, scale = 1;
};

struct PanelPlacement {
    PtF first, second;
    PxRect monitor;
};

// The hover rectangles a committed region was taken from.
struct RegionStack {
    std::vector<PxRect> rects;
    PxRect region;
};

// The undo history of whole document snapshots.
struct UndoStack {
    static constexpr std::size_t kLimit = 200;
    std::vector<Doc> undo;
    std::vector<Doc> redo;
    uint64_t generation = 0;
    void push(const Doc& snapshot);
};

struct TextSnapshot {
    std::string text;
    std::size_t caret = 0, anchor = 0;
};

// The open text edit of a text or callout shape.
struct TextEdit {
    Doc before;
    std::string text;
    std::vector<TextSnapshot> undo, redo;
    bool typing = false;
    std::string preedit;
    Instant blink;
    uint64_t shape_id = 0;
    std::size_t caret = 0, anchor = 0;
    bool is_new = false;
    bool drag_select = false;
    // The editor's picture of the shape ("ov-text-edit"): none until drawn; a texture of 0
    // when the shape was too large to draw alone.
    std::optional<TextSprite> sprite;

    bool step_history(bool redo);
};

// One alignment guide in document pixels.
struct Guide {
    float pos = 0, from = 0, to = 0;
    bool vertical = false;
    friend bool operator==(const Guide&, const Guide&) = default;
};

struct FinishResult {
    std::optional<Rgba> flattened;
    std::optional<Rgba> unframed;
};

struct PendingFinish {
    Receiver<FinishResult> rx;
    Doc doc;
    SharedImage base;
    PxRect rect;
    FinishAction action = FinishAction::Copy;
};

// The last colour copy of the picker.
struct ColourCopy {
    std::string text;
    Instant at;
    bool ok = false;
};

struct EditSource {
    std::optional<ItemId> editing;
    std::string_view mode = "region";
    SourceInfo source;
};

inline constexpr uint8_t kNoPanel = 3;

// The handle under the pointer: kind 0 to 5 a handle group of the single selected shape, 6 a
// region handle, 7 none; index the handle position 0 to 7.
struct HandleHit {
    uint8_t kind = 7;
    uint8_t index = 0;
    friend bool operator==(const HandleHit&, const HandleHit&) = default;
};

// The label of one hover candidate.
using HoverLabel = ElementLabel;

class Overlay {
public:
    Overlay(OverlayStart start, ShellPort& shell, Ports& ports);
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // ---- Frame loop ----
    // The panels of a frame: given the frame's second pointer snapshot (empty while a finish
    // runs), they return the actions the user chose, applied at the end of the frame.
    using UiPass = std::function<std::vector<UiAction>(Overlay&, const PointerSnapshot&)>;
    // One frame; returns `close`.
    bool update(FrameInput& input, const UiPass& ui_pass = {});

    // ---- The window ----
    static constexpr std::string_view kWindowClass = "QuillMark.Overlay";
    // Where the window goes and how large it is, in points: the desktop over the primary scale.
    RectF viewport() const;
    // The window exists: it is shown cloaked until two frames were presented.
    void on_created();
    void after_frame();
    bool wants_extra_pass() const { return cloaked; }
    PointerSnapshot pointer_snapshot(const FrameInput& input) const;
    void route_keys(FrameInput& input, const KeyActions& keys);
    void handle_keys(const FrameInput& input, const KeyActions& keys);
    void pointer_phase(const PointerSnapshot& snap, float ppp);
    void apply_ui_actions(const std::vector<UiAction>& actions, float ppp);
    void poll_finish();
    void run_pending_finish();

    // ---- Session ----
    void cancel();
    // Cancel behind the unsaved-changes guard: without unsaved changes the session ends; with
    // them the first request arms the discard prompt (in an Editor Window, the window's
    // prompt) and a second one within 3 s ends the session.
    void guarded_cancel();
    void show_notice(std::string text);
    SharedImage base_image();
    SharedImage cached_base() const;
    bool has_unsaved_changes() const;
    // The shell's answer to one save in place. Once every save in flight has answered, the
    // document of the latest is marked as saved, unless one of them failed.
    void note_saved(bool ok);

    // ---- View ----
    // Where document pixel (0, 0) lies in overlay pixels and how many overlay pixels one
    // document pixel spans: the crop's corner in an edit session, the region's corner otherwise;
    // none without either.
    std::optional<std::pair<PtF, float>> document_origin() const;
    PtF screen_to_image(PtF p) const;
    PxRect image_to_screen(PxRect r) const;
    std::optional<std::pair<PtF, float>> canvas_transform(float ppp) const;
    void set_view(ViewTransform v);
    ViewTransform view() const { return {view_offset.x, view_offset.y, view_scale}; }
    PtF zoom_anchor() const;
    void fit_view(uint32_t width, uint32_t height);
    void set_view_rect(PxRect crop);
    void shift_document(float dx, float dy);
    PxRect monitor_under_cursor() const;
    PxRect monitor_of_rect(PxRect r) const;
    PanelPlacement place_panel(PtF wanted, float ppp, PxRect anchor) const;

    // ---- Region ----
    PxRect canvas_rect() const;
    void set_region(PxRect r);
    void set_region_from_screen(PxRect next, PxRect old, PxRect old_crop);
    void commit_region(PxRect rect, bool from_arrow_keys);
    SourceInfo capture_source(PxRect r) const;
    std::array<uint8_t, 3> pixel_at(float x, float y) const;
    void place_captured_cursor();
    void note_cursor_kept(uint64_t id);
    void drop_lone_cursor();
    bool single_selection_matches() const;
    void select_only(uint64_t id) { selection = {id}; }
    PxRect nudge_region(PxRect rect, PxRect bounds, int dx, int dy, int step, bool resize) const;

    // ---- Multi-region ----
    void combine_regions();
    SharedImage composed_base();
    RegionStack* current_region_record();
    void record_region_stack();
    void update_region_record(PxRect old, PxRect next);
    bool pop_region();

    // ---- Undo ----
    void undo_step();
    void redo_step();
    void commit_text_edit();

    // ---- Shape operations ----
    void add_shape(ShapeKind kind, Style style);
    void create_shape(ShapeKind kind, Style style);
    void delete_selected();
    void copy_shapes();
    void paste(float ppp);
    void duplicate_selected(float ppp);
    void paste_shapes(std::vector<Shape> shapes, uint32_t count, float ppp);
    void add_image_shape(Rgba image);
    void arrange(int32_t step);
    void nudge_shapes(float dx, float dy);

    // ---- Styles and write-back ----
    void select_tool(Tool t);
    void set_palette_colour(Color c);
    void step_width(float d);
    void toggle_bold();
    void set_text_style(uint8_t prop, uint8_t value);
    void set_stroke_width(float v);
    void auto_text_colours(uint64_t id, bool on);
    void refresh_auto_colours(const std::vector<uint64_t>& ids);
    void store_tool_style();
    void store_beautify();
    void toggle_beautify();
    void close_beautify();

    // ---- Finishing ----
    void finish(FinishAction action);
    void emit_capture_output(FinishAction action, SharedImage base, Doc doc, FinishResult result, PxRect rect);
    void open_in_editor();

    // ---- Pointer editing ----
    void on_pointer(float x, float y, const PointerSnapshot& snap, float ppp);
    void finish_drawing(Tool tool, PtF start, PtF end, std::vector<PtF> points, bool shift);
    void place_shape(float x, float y, std::optional<std::array<float, 3>> box);
    // The settings a shape drawn now takes: sizes, colour and width of the current tool style.
    shapes::DrawSettings draw_settings() const;
    bool cancel_pending();

    // ---- Text editor ----
    bool begin_text_edit(uint64_t id, bool is_new, Doc before);
    std::optional<std::size_t> caret_at_point(PtF p) const;
    bool select_word_at(float x, float y, bool shift, bool double_click, float ppp);
    void text_pass(FrameInput& input, const KeyActions& keys, bool& finish_keys);

    // ---- The overlay's tools (hover snapping, select text, smart redaction, code scanning) ----
    // The session calls these at their places in the frame; the tools module (hooks.cpp) does
    // the work.
    void on_hover(const PointerSnapshot& snap, float ppp);
    // The shape handle or region handle under the overlay point (x, y).
    HandleHit hover_shape(float x, float y, float ppp) const;
    // Select text: the tool's press, Ctrl+A, Esc and copy; true when the keys were used.
    void select_text_press(float x, float y, bool shift);
    void select_text_drag(PtF p);
    bool select_text_keys(const FrameInput& input, const KeyActions& keys);
    // Smart redaction and scanning: Enter/copy while findings are shown (true: used up), Esc
    // (true: a state was closed), Ctrl+R and Q.
    bool confirm_smart_redact(bool enter);
    bool close_tool_states();
    void start_smart_redact();
    void start_scan();
    // The panels' requests of smart redaction and the scan panel (StartSmartRedact,
    // SmartRedact, Scan, ScanResult).
    void apply_tool_action(const UiAction& action);
    // Takes in what the render worker and the tools' workers sent since the last frame.
    void take_worker_results();

    // ---- Render jobs ----
    // The document the render worker should draw now (capture and edit modes with a region):
    // the document without the shapes drawn live, unless a full render is due; none when it
    // equals the last job's or has no shapes (the rendered picture is then dropped, as it is
    // while the region moves). The returned document is remembered as the last job's.
    std::optional<Doc> next_render_job();
    // Sends the render worker the frame's job, when there is one (logged when the worker is gone).
    void send_render_job();
    // Frees the rendered tiles' textures.
    void free_rendered_tiles();
    // The text editor's picture of the edited shape ("ov-text-edit"), redrawn when the shape's
    // kind or style changed since it was drawn.
    void refresh_edit_sprite();
    // Pictures of the moved text and callout shapes ("ov-text-move"), drawn instead of them
    // while they move.
    void text_move_preview(const std::vector<uint64_t>& ids);
    // Frees a sprite's texture and empties it.
    void release_sprite(std::optional<TextSprite>& sprite);
    // While the beautify panel is open: the small framed picture it shows ("beautify-preview"),
    // remade when the picture, the document or the options change.
    void refresh_beautify_preview();
    void drop_beautify_preview();
    // Forgets the rendered picture, its document and the last job: the next job renders whole.
    void drop_rendered_picture();

    // ---- Measure ----
    PtF measure_snap_to_edges(float x, float y, bool alt);

    // ---- Fields ----
    ShellPort& shell;
    Ports& ports;

    bool close = false;
    bool started = false;
    bool cloaked = false;
    uint8_t presented_frames = 0;
    Instant started_at;
    bool in_editor_window = false;
    bool opened_by_tray_click = false;
    bool tray_double_click_pending = false;
    std::optional<Instant> last_escape_at;
    bool discard_open = false;  // the Editor Window shows its discard prompt

    OverlayMode mode = OverlayMode::Capture;
    std::optional<EditSource> edit_source;
    config::AfterRegion after_region = config::AfterRegion::Annotate;
    std::optional<FinishAction> pending_finish;
    std::optional<PxRect> request_rect;

    SharedImage frozen;
    PxRect desktop;
    int32_t capture_cursor[2] = {0, 0};
    float primary_scale = 1.0f;
    std::vector<MonitorRect> monitors;
    std::vector<WindowEntry> windows;
    std::vector<ZOrderEntry> zorder;
    bool snap_to_elements = true;
    bool element_worker = false;  // the UI element worker runs for this session
    std::shared_ptr<const fonts::Fonts> fonts;
    std::optional<annotate::CursorImage> captured_cursor;
    PxRect cursor_rect;
    bool cursor_pending = false;
    std::optional<uint64_t> cursor_shape_id;

    SharedImage window_image;
    PtF image_pos;
    float image_scale = 1.0f;
    PxRect image_crop;

    std::optional<PxRect> region;
    std::vector<PxRect> other_regions;
    std::vector<RegionStack> region_stacks;
    std::vector<PxRect> hover_stack;
    std::optional<PxRect> hover_rect;
    // Hover snapping: the chosen nesting level among the candidates under the pointer, whether
    // the wheel chose it, the first candidate of the last pass (screen pixels), the label shown,
    // the last point asked of the element worker, and the handle under the pointer.
    uint64_t hover_level = 0;
    bool hover_level_chosen = false;
    std::optional<PxRect> hover_outer;
    std::optional<std::string> hover_label;
    std::optional<std::pair<int32_t, int32_t>> uia_requested_at;
    HandleHit hovered_handle;
    std::optional<PtF> magnifier_hover;
    bool add_regions = false;
    bool region_pushed = false;
    bool joined_regions = false;
    bool window_only = false;
    bool copy_text_mode = false;
    struct AspectLock {
        bool on = false;
        uint32_t w = 0, h = 0;
    } aspect_lock;
    PtF view_offset;
    float view_scale = 1.0f;
    std::optional<PtF> pointer_pos;       // screen
    std::optional<PtF> last_pointer_pos;  // overlay
    std::optional<PtF> toolbar_pos;
    std::optional<PtF> toolbar_placed;
    bool toolbar_remembered = true;
    PtF drag_start_pointer, drag_start_pos;
    uint8_t drag_state = 2;
    std::string exact_size_text;
    bool exact_size_active = false;
    bool exact_size_focus = false;
    PtF tools_bar_size{760, 46};
    PtF actions_bar_size{280, 46};

    Doc doc;
    UndoStack undo;
    std::optional<Doc> saved_doc;
    std::optional<Doc> saving_doc;  // the latest save in place, waiting for the shell's answers
    uint32_t saves_in_flight = 0;
    bool save_failed = false;       // a save in flight answered with a failure
    bool doc_dirty = false;
    std::vector<uint64_t> selection;
    std::vector<Shape> clipboard_shapes;
    uint32_t paste_count = 0;
    uint32_t clipboard_seq = 0;
    struct NudgeMemo {
        std::vector<uint64_t> selection;
        Doc doc;
        uint64_t generation = 0;
    };
    std::optional<NudgeMemo> nudge_memo;
    Tool tool = Tool::Select;
    Tool last_tool = Tool::Select;
    Color color{255, 138, 61, 255};
    float stroke_width = 4;
    float font_size = 20;
    float blur_radius = 12;
    uint32_t pixelate_block = 12;
    bool highlighter_box = false;
    std::vector<Color> palette;
    std::vector<Color> recent_colors;
    std::map<Tool, std::pair<Color, float>> tool_styles;
    config::Beautify beautify;
    bool style_dirty = false;
    annotate::ArrowHead arrow_head = annotate::ArrowHead::Notched;
    bool arrow_double = false;
    bool text_bold = false;
    bool text_background = false;
    bool text_cover = false;
    bool eyedropper = false;

    // Images the shell's add-to-canvas job delivered; the next frame adds them as shapes.
    std::vector<Rgba> pending_images;
    std::optional<TextEdit> text_edit;
    Interaction interaction;
    std::optional<std::pair<PtF, PtF>> measure_line;
    std::vector<Guide> guides;
    std::vector<uint64_t> hidden_ids;
    bool full_render = false;
    bool rendered_current = true;
    std::optional<RenderHandle> render;
    std::optional<std::vector<TileTexture>> rendered_tiles;  // "ov-rendered"
    std::optional<Doc> rendered_doc;
    std::optional<Doc> last_job_doc;
    std::optional<TextSprite> text_sprite;     // a text shape whose edit just ended
    std::vector<TextSprite> pending_sprites;  // text and callout shapes being moved
    // The states of select text, smart redaction and code scanning (the tools module's).
    std::shared_ptr<ToolStates> tool_states;
    std::optional<PendingFinish> finish_rx;
    uint8_t open_panel = kNoPanel;
    bool help_shown = false;
    float help_scroll = 0, help_scroll_max = 0;
    bool beautify_panel_open = false;
    // The beautify panel's preview: the source scaled to fit 296 x 170 and its framed texture.
    struct BeautifyPreview {
        Rgba small;
        uint32_t source_width = 0, source_height = 0;
        SharedImage base;          // the composed base the small picture was made from
        std::optional<Doc> doc;    // the document rendered into it; none: the bare base
        float scale = 1;           // small width / source width
        uint64_t texture = 0;      // "beautify-preview"
        bool remake_texture = false;
        std::optional<config::Beautify> options;  // what the texture was framed with
    };
    std::optional<BeautifyPreview> beautify_preview;
    std::optional<RectF> magnifier_source;
    std::optional<ColourCopy> colour_copy;
    std::optional<std::pair<std::string, std::optional<Instant>>> notice;

    // Caches of the composed picture and of the base with image shapes drawn in.
    SharedImage composed_cache;
    struct BaseCache {
        std::vector<Shape> images;
        SharedImage composed;
        SharedImage result;
    };
    std::optional<BaseCache> base_cache;
};

// Free functions of the session.
ViewTransform clamp_zoom(ViewTransform view, PtF anchor, float factor, float base_scale);
std::optional<PxRect> monitor_containing(const std::vector<PxRect>& monitors, PtF pos, PtF size);
void remember_toolbar_position(std::optional<std::array<int32_t, 2>> p);
std::optional<std::array<int32_t, 2>> remembered_toolbar_position();
PxRect clamp_rect(PxRect r, PxRect bounds);
void store_last_tool(Tool t, ShellPort& shell);
std::string colour_text(Color c);
// Removes the cursor shapes that do not overlap the document's base image.
void drop_cursor_outside(Doc& doc);
// Round half away from zero, saturating into 32 bits.
int32_t round_i(float v);

namespace selection {
using Aspect = std::optional<std::pair<uint32_t, uint32_t>>;
PxRect rect_from_drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PxRect bounds, Aspect aspect);
PxRect resize_by_handle(PxRect rect, uint8_t h, int32_t px, int32_t py, PxRect bounds, Aspect aspect);
PxRect apply_drag(const RegionStack& stack, PxRect rect, uint8_t h, int32_t px, int32_t py, PxRect bounds,
                  Aspect aspect, int32_t snap);
}  // namespace selection

namespace multi {
struct AxisOffset {
    int32_t start = 0, offset = 0;
    friend bool operator==(const AxisOffset&, const AxisOffset&) = default;
};
std::vector<AxisOffset> compress_axis(std::vector<std::pair<int32_t, int32_t>> spans);
}  // namespace multi

namespace picker {
std::optional<std::string> format_colour(Overlay& ov, std::array<uint8_t, 3> rgb);
void copy_colour(Overlay& ov, std::array<uint8_t, 3> rgb);
// kind 1: recent colour `index`; kind 0: format `format` (0 hex, 1 rgb, 2 hsl).
void pick_format(Overlay& ov, uint8_t kind, uint8_t format, uint64_t index);
void next_format(Overlay& ov);
}  // namespace picker

namespace frame {
struct Caret {
    float x = 0, y = 0, h = 0;
};
std::optional<Caret> caret_geometry(const Overlay& ov, std::size_t offset);
// Where an input method's candidate window belongs while a text is edited, in points from the
// window's corner: the caret (after the composition while one is shown) and the area around it
// (the caret grown to the edited text's picture). The frame hands it to the window each frame.
struct InputMethodArea {
    RectF caret, area;
};
std::optional<InputMethodArea> input_method_area(const Overlay& ov, float ppp);
// Whether a sprite of a moved shape is still needed: the document holds the shape as drawn and
// the rendered picture does not show it so yet.
bool keep_pending_edit(const TextSprite& sprite, const Doc& doc, const std::optional<Doc>& rendered);
// The beautify options for the preview of a w x h source scaled by `scale`: padding and corner
// radius scaled, then trimmed as the full-size frame would be (no padding, shadow or aspect when
// the padded canvas passes the pixel limit; the free aspect when the aspect step would).
config::Beautify beautify_preview_options(const config::Beautify& options, float scale, uint32_t w, uint32_t h);
}  // namespace frame

}  // namespace qm::overlay
