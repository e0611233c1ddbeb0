// The layout region: a rectangle of an ImGui window in which widgets are placed one after the
// other (top-down, left to right or right to left, with their cross-axis alignment), with its own
// spacing, enabled state, clip rectangle and id, and the rectangle its content used. Widgets
// allocate their space here, sense the pointer, the keyboard focus and accessibility requests
// through `interact`, and return a `Response`. Texts are laid out once into a `TextLayout` that
// can be measured before it is painted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/context.hpp"
#include "core/naming/utf8.hpp"

namespace qm::gui {

enum class Direction : uint8_t { LeftToRight, RightToLeft, TopDown };
enum class Align : uint8_t { Min, Center, Max };

struct Layout {
    Direction dir = Direction::TopDown;
    Align cross = Align::Min;  // placement across the main axis
    static Layout top_down(Align a = Align::Min) { return {Direction::TopDown, a}; }
    static Layout left_to_right(Align a = Align::Center) { return {Direction::LeftToRight, a}; }
    static Layout right_to_left(Align a = Align::Center) { return {Direction::RightToLeft, a}; }
    bool horizontal() const { return dir != Direction::TopDown; }
    // Whether items start at the right: right-to-left rows and right-aligned columns.
    bool prefers_right() const {
        return dir == Direction::RightToLeft || (dir == Direction::TopDown && cross == Align::Max);
    }
};

enum class Sense : uint8_t { Hover, Click };

// What a widget saw in this pass.
struct Response {
    Id id = 0;
    RectF rect;
    bool enabled = true;
    bool hovered = false;
    bool clicked = false;         // by the primary button, the keyboard or an accessibility request
    bool double_clicked = false;
    bool triple_clicked = false;
    bool pressed = false;         // the primary button is held down on it
    bool has_focus = false;       // keyboard focus (shown with a focus ring)
    bool gained_focus = false;
    bool changed = false;
    void mark_changed() { changed = true; }
};

// A text as one line: each run of control characters (a line feed, a carriage return, a tab or
// any other C0 or C1 control, and DEL) becomes one space, and what is not UTF-8 the replacement
// character. A name from outside (a file name may hold a line feed) is shown on the line it is
// laid out on.
using utf8::one_line;

// A text laid out in one font: its size in points, wrapped at `wrap` (none when infinite).
struct TextLayout {
    std::string text;
    ImFont* font = nullptr;
    float font_size = 13;
    float wrap = 0;  // 0: one line
    PtF size;
};

// A text in sections, each with its colour and an optional background (highlighted ranges).
struct LayoutJob {
    struct Section {
        std::size_t start = 0, end = 0;  // byte range of `text`
        Color32 color;
        Color32 background;  // alpha 0: none
    };
    std::string text;
    std::vector<Section> sections;
};

class Ui {
public:
    // The content region of the current ImGui window, from its cursor to the end of its room.
    static Ui window_content(Context& ctx, Layout layout = {});
    Ui(Context& ctx, Id id, RectF max_rect, Layout layout);

    Context& ctx() const { return *ctx_; }
    Id id() const { return id_; }
    RectF max_rect() const { return max_rect_; }
    const Layout& layout() const { return layout_; }
    PtF cursor() const { return cursor_; }
    // The room left from the cursor along the main axis (the whole width in a column).
    PtF available() const;
    float available_width() const { return available().x; }
    // The smallest rectangle covering everything placed so far (empty at the start point).
    RectF min_rect() const { return used_; }
    bool placed_anything() const { return placed_; }

    bool enabled() const { return enabled_; }
    // Disables the region (never enables one whose parent is disabled).
    void disable() { enabled_ = false; }
    // Whether a click on a widget of the region gives that widget the keyboard focus (ImGui's
    // way, the default). Off, only Tab focuses; children inherit the setting.
    void set_click_focus(bool on) { click_focus_ = on; }
    // The region's own spacing; changing it affects this region and its children only.
    Spacing& spacing() { return spacing_; }
    const Spacing& spacing() const { return spacing_; }
    RectF clip() const { return clip_; }
    void set_clip(RectF r) { clip_ = r; }
    bool is_visible(RectF r) const;

    void set_width(float w);
    void set_max_width(float w);
    void set_min_width(float w);
    void set_height(float h);

    // An id for the next widget that brings none of its own: stable while the window lays its
    // widgets out in the same order.
    Id next_auto_id();
    // An id of this region combined with a text (or with a pair of texts).
    Id make_id(std::string_view text) const { return gui::make_id(id_, text); }
    Id make_id(std::string_view a, std::string_view b) const { return gui::make_id(gui::make_id(id_, a), b); }

    // Places a box of `size` at the cursor and moves the cursor past it.
    RectF allocate_space(PtF size);
    // Places and senses a box with an automatic id.
    Response allocate_exact(PtF size, Sense sense);
    // Senses a rectangle as widget `id` (it takes no space).
    Response interact(RectF rect, Id id, Sense sense);
    // Moves the cursor by `amount` along the main axis.
    void add_space(float amount);
    // Space along the other axis, for a row's vertical gap or a column's indent.
    void add_vertical_space(float amount);

    // A child region over `rect`, inheriting the enabled state, spacing, clip and id seed.
    Ui child(RectF rect, Layout layout);
    // Accounts for what a child placed: its used rectangle becomes this region's item.
    void absorb(const Ui& child);
    // A child filling the room left at the cursor (the rest of a row, the rest of a column).
    Ui child_at_cursor(Layout layout, float height = -1);

    // Places ImGui's own widgets drawn by `fn` in a box `width` wide (as tall as the interaction
    // height, or ImGui's frame height when that is more) at the cursor: ImGui's cursor and item
    // width are set to the box, a row of widgets is centred on it, and the widgets are disabled
    // with the region. Returns the rectangle they used.
    RectF add_imgui(float width, FunctionRef<void()> fn);

    // Text: laid out in a family and size, wrapped at `wrap` (0: one line, as one_line makes it;
    // a wrapped text keeps its line breaks).
    TextLayout layout_text(std::string_view text, std::string_view family, float size, float wrap = 0) const;
    // One line (as one_line makes it) cut at any character with "…" appended when wider than
    // `max_width`.
    TextLayout layout_text_elided(std::string_view text, std::string_view family, float size, float max_width) const;
    // A plain label: the layout allocated at the cursor and painted; its id is automatic.
    Response label(const TextLayout& text, Color32 color);
    Response label_job(const LayoutJob& job, std::string_view family, float size, float wrap);
    Painter painter() const { return ctx_->painter(); }

private:
    Context* ctx_;
    Id id_;
    RectF max_rect_;
    Layout layout_;
    PtF cursor_;
    RectF used_;
    bool placed_ = false;
    bool enabled_ = true;
    bool click_focus_ = true;
    Spacing spacing_;
    RectF clip_;
    uint32_t counter_ = 0;
};

// ImGui's 32-bit id for one of ours.
uint32_t imgui_id(Id id);

// Keyboard focus in the current window: whether `id` holds it, whether any widget does, giving
// it to `id`, and cancelling the focus moves of this pass (Tab's and the arrow keys') so that a
// window can move the focus its own way. These answer for the focus as it is now, after the
// toolkit has read the pass's keys; whether the keys came to a widget is the input's
// (InputFrame::focus_on_widget).
bool has_keyboard_focus(Context& ctx, Id id);
bool any_keyboard_focus(Context& ctx);
void give_keyboard_focus(Context& ctx, Id id);
// No widget of the running pass's viewport holds the keyboard focus any more.
void drop_keyboard_focus(Context& ctx);
void cancel_focus_moves(Context& ctx);

// The pass driver's side of the Tab order: `note_focusable_item` takes an item that ImGui added
// (its id and rectangle) into the pass's order when it takes the keyboard focus, and
// `finish_tab` carries out a Tab of the pass that no widget took on its way.
void note_focusable_item(Context& ctx, RectF rect, uint32_t id);
void finish_tab(Context& ctx);

// Inside a modal popup: the toolkit's backdrop behind it is drawn at its full colour in this
// frame. ImGui fades it in over the frames that follow, and those stop when nothing asks for them.
void modal_backdrop_whole();

// A modal dialog over the whole viewport: the toolkit's modal popup `name`, open from the first
// pass that calls this and shown on each pass that does, over the style's backdrop at its full
// colour. `fn` draws the dialog into a region covering the viewport and answers whether it closes
// (then the popup is closed; a caller that stops calling this must have closed it). Being the
// toolkit's modal, it has the keyboard: Tab stays in it and its Escape is its own.
void modal_area(Context& ctx, const char* name, FunctionRef<bool(Ui&)> fn);

// Paints a text layout with its top-left corner at `pos`.
void paint_text(Painter& p, PtF pos, const TextLayout& text, Color32 color);

// Runs `fn` in a window filling the viewport, filled with `fill`, with `margin` on every side.
void central_panel(Context& ctx, const char* name, Color32 fill, float margin, FunctionRef<void(Ui&)> fn);

// A framed region: `fn` fills a child region inset by the margins; the fill and outline are
// painted beneath what it drew, over the rectangle it used plus the margins, which is then
// allocated in `ui`. Returns that rectangle.
struct FrameStyle {
    Color32 fill;
    Stroke stroke;  // drawn inside
    float rounding = 0;
    float left = 0, right = 0, top = 0, bottom = 0;
};
RectF frame(Ui& ui, const FrameStyle& style, FunctionRef<void(Ui&)> fn);

// Shows a tooltip text while the response is hovered.
void on_hover_text(const Response& r, std::string_view text);

}  // namespace qm::gui
