// The input of one overlay frame, as the host hands it over (built from the GUI layer's input
// frame plus the host's own answers), and the records the session condenses it into: the
// pointer snapshot, the key actions, the panels' actions and the pointer interaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/config/config.hpp"
#include "core/geom/geom.hpp"

namespace qm::overlay {

// The keys the overlay reacts to; everything else arrives as Other.
enum class Key : uint8_t {
    Other,
    A, B, C, D, E, F, H, I, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, Escape, Enter, Tab, Backspace, Delete, Home, End,
    Left, Right, Up, Down, Space, Minus, Plus, Equals, OpenBracket, CloseBracket,
};

struct Mods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    friend bool operator==(const Mods&, const Mods&) = default;
};

enum class Button : uint8_t { Primary, Middle, Secondary };

// One event of the frame, in arrival order.
struct FrameEvent {
    enum class Kind : uint8_t {
        Key,        // key, pressed, repeat, mods
        Text,       // text: typed characters
        Button,     // button, pressed, clicks (of a release: 2 completes a double click)
        Wheel,      // delta (lines; y positive away from the user), mods
        Copy,       // the toolkit's copy command
        Cut,
        Paste,      // text
        Preedit,    // text: the input method's composition
        Commit,     // text: committed input-method text
    };
    Kind kind = Kind::Key;
    Key key = Key::Other;
    bool pressed = false;
    bool repeat = false;  // a press (or text typed by one) the keyboard repeats while the key is held
    Mods mods;
    std::string text;
    Button button = Button::Primary;
    uint8_t clicks = 0;
    PtF delta;

    // A press that starts a key, not one of its repeats while it is held: a key that toggles
    // something acts on this only, or its repeats would flip it on and off, leaving it either
    // way by chance.
    bool fresh_press() const { return kind == Kind::Key && pressed && !repeat; }

    static FrameEvent key_press(Key k, Mods m = {}) { return make(Kind::Key, k, true, m); }
    static FrameEvent typed(std::string t) { return make(Kind::Text, Key::Other, false, {}, std::move(t)); }
    static FrameEvent button_event(Button b, bool pressed, uint8_t clicks = 1, Mods m = {}) {
        FrameEvent e = make(Kind::Button, Key::Other, pressed, m);
        e.button = b;
        e.clicks = clicks;
        return e;
    }
    static FrameEvent wheel(PtF lines, Mods m = {}) {
        FrameEvent e = make(Kind::Wheel, Key::Other, false, m);
        e.delta = lines;
        return e;
    }
    static FrameEvent of(Kind k, std::string text = {}) { return make(k, Key::Other, false, {}, std::move(text)); }

private:
    static FrameEvent make(Kind kind, Key key, bool pressed, Mods m, std::string text = {}) {
        FrameEvent e;
        e.kind = kind;
        e.key = key;
        e.pressed = pressed;
        e.mods = m;
        e.text = std::move(text);
        return e;
    }
};

// The frame as the host hands it to `Overlay::update`.
struct FrameInput {
    std::vector<FrameEvent> events;
    Mods mods;                     // modifiers held at the end of the frame
    std::optional<PtF> pointer;    // points from the window's top-left; none outside it
    bool primary_down = false;
    bool middle_down = false;
    bool space_down = false;
    float ppp = 1.0f;              // pixels per point
    bool over_panel = false;       // the pointer is over a panel (host's answer)
    bool text_field_focused = false;  // a panel's text field has the keyboard (host's answer)

    // Removes the first press of `key` with exactly `mods`; true when there was one.
    bool consume(Key key, Mods mods);
    bool pressed(Key key) const;
};

// The pointer of one frame (screen position in physical pixels of the window).
struct PointerSnapshot {
    std::optional<PtF> image_pos;   // overlay position: (screen − view offset) / view scale
    std::optional<PtF> screen_pos;
    PtF wheel;                      // points; Ctrl-wheel excluded
    float zoom = 1.0f;              // Ctrl-wheel zoom factor, 1.0 without Ctrl
    bool primary_pressed = false;
    bool primary_down = false;
    bool primary_released = false;
    bool middle_pressed = false;
    bool middle_down = false;
    bool shift = false;
    bool alt = false;
    bool space_down = false;
    bool over_area = false;
    bool double_click = false;
};

// The command keys of a frame.
struct KeyActions {
    std::optional<std::size_t> palette;
    int32_t nudge_x = 0;
    int32_t nudge_y = 0;
    int32_t arrange = 0;
    int32_t zoom = 0;
    int32_t width = 0;
    bool escape = false;
    // Every Escape of the frame was a held key's repeat.
    bool escape_held = false;
    bool enter = false;
    bool copy = false;
    bool paste = false;
    bool duplicate = false;
    bool save = false;
    bool save_shift = false;
    bool pin = false;
    bool copy_text = false;
    bool smart_redact = false;
    bool undo = false;
    bool redo = false;
    bool del = false;
    bool copy_colour = false;
    bool help = false;
    bool eyedropper = false;
    bool scan = false;
    bool beautify = false;
    bool picker_format = false;
    bool bold = false;
    bool fit = false;
    bool actual_size = false;
    bool shift = false;
    bool ctrl = false;
    uint8_t tool = 17;  // a Tool, 17 = none
    // True when the A key was pressed with Ctrl and without Alt (select-text's select all).
    bool select_all = false;

    // The record of a frame; the zoom keys are consumed from `input`.
    static KeyActions build(FrameInput& input);
    KeyActions only_escape() const;
    KeyActions only_finish_keys() const;
};

// The annotation tools, in their fixed order.
enum class Tool : uint8_t {
    Select, Arrow, Line, Rect, Ellipse, Pen, Highlighter, Text, Step, Blur, Pixelate, Redact, Magnifier,
    Callout, Spotlight, Measure, SelectText
};
inline constexpr int kToolCount = 17;
std::string_view tool_name(Tool t);
std::optional<Tool> tool_from_name(std::string_view name);
// The tools whose colour and width are remembered per tool.
bool tool_has_own_style(Tool t);

// The rectangle handle groups of a shape.
enum class HandleGroup : uint8_t { Main, Source, Start, End, Curve, Tail };

// The one pointer interaction in progress.
struct Interaction {
    enum class Kind : uint8_t {
        Idle, WaitRelease, RegionDraw, RegionMove, RegionResize, DrawShape, MoveShapes, DragHandle, Marquee, Pan,
        CaretDrag, Measure, SelectTextDrag
    };
    Kind kind = Kind::Idle;
    // RegionDraw: anchor, press, last. Marquee/Measure/DrawShape: start (a), current (b).
    PtF a, b, c;
    bool moved = false;
    bool shift_at_press = false;
    PxRect region;            // RegionMove/RegionResize: the region at the press
    PxRect crop;              // RegionResize: the image crop at the press
    PtF offset;               // RegionResize: grab offset; Pan: view offset at the press
    float scale = 1.0f;       // Pan: view scale at the press
    uint8_t handle = 0;       // RegionResize / DragHandle index
    HandleGroup group = HandleGroup::Main;
    uint64_t id = 0;          // DragHandle shape id
    Tool tool = Tool::Select; // DrawShape
    std::vector<PtF> points;  // DrawShape
    std::vector<uint64_t> ids;  // MoveShapes ids; Marquee selection at the press
    std::optional<annotate::Doc> snapshot;  // MoveShapes / DragHandle
    PtF screen;               // press screen point
    PtF applied;              // MoveShapes: applied delta
    std::optional<RectF> bounds;  // MoveShapes

    bool idle() const { return kind == Kind::Idle; }
};

// The panels' actions of a frame, applied in list order at the end of the frame.
struct UiAction {
    enum class Kind : uint8_t {
        SelectTool, Finish, Close, PaletteColor, StrokeWidth, AspectLock, BeginExactSize, ExactSize, EndExactSize,
        TogglePanel, DragToolbar, StartSmartRedact, SmartRedact, ToggleEyedropper, Scan, ScanResult, ToggleBeautify,
        SetBeautify, PaletteSwatch, TextStyle, HighlighterBox, ResetView, ToggleAddRegions, OpenInEditor, ModeBar,
        UseAreaFor
    };
    Kind kind = Kind::Close;
    // Payload words in the variant's order: a, b, c (32-bit), wide (64-bit), f (floats).
    uint32_t a = 0, b = 0, c = 0;
    uint64_t wide = 0;
    float fx = 0, fy = 0;
    std::optional<config::Beautify> beautify;
};
inline constexpr int kUiActionCount = 26;

}  // namespace qm::overlay
