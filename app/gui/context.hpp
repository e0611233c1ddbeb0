// gui::Context: the one GUI context of the process. It holds the id-keyed memory, the animation
// store, the repaint scheduler with the causes of the current frame, the plugins called around
// every pass, the widget-info of the running pass (its accessibility tree and announcements),
// the style record, the shared font atlas and the textures. It knows no window system: the
// viewports are driven through a WindowBackend (viewport.hpp), so everything here runs headless.
#pragma once

#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/gui/fonts.hpp"
#include "app/gui/input.hpp"
#include "app/gui/painter.hpp"
#include "app/gui/stores.hpp"
#include "app/gui/style.hpp"
#include "app/gui/texture.hpp"
#include "core/geom/geom.hpp"

namespace qm::gui {

class Context;
class ViewportRegistry;
struct ViewportDesc;

// A non-owning reference to a callable, so that a per-frame callback never allocates.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, FunctionRef>)
    FunctionRef(F&& f) : obj_(const_cast<void*>(static_cast<const void*>(&f))),
                         call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// ---- accessibility -------------------------------------------------------------------------

enum class Role : uint8_t {
    Window, Button, CheckBox, RadioButton, Slider, TextEdit, Label, Link, Image, ComboBox,
    MenuItem, ProgressBar, Group, Status, Switch, Tab, ListItem, Other,
};

// The role's name in lower case with blanks ("radio button"), as tools print it.
std::string_view role_name(Role role);

struct WidgetState {
    bool enabled = true;
    bool focused = false;
    bool hovered = false;
    std::optional<bool> selected;
    std::optional<double> value;
};

// One node of a pass's accessibility tree. The viewport's own node (role Window) comes first;
// every other node names its parent.
struct A11yNode {
    Id id = 0;
    Id parent = 0;
    Role role = Role::Other;
    std::string label;
    RectF rect;
    WidgetState state;
    std::vector<Id> labelled_by;  // the widgets whose text names this one
    std::string placeholder;      // the hint of an empty text field
};

// An interaction of a widget in a pass, with the widget's description.
struct WidgetEvent {
    enum class Kind : uint8_t { Clicked, DoubleClicked, TripleClicked, FocusGained, ValueChanged };
    Kind kind = Kind::Clicked;
    Id id = 0;
    Role role = Role::Other;
    std::string label;
    WidgetState state;
};

// ---- plugins --------------------------------------------------------------------------------

// The raw input of one pass, before it reaches ImGui; an input hook may add events.
struct PassInput {
    Id viewport = 0;
    InputFrame& input;
};

// What one pass produced, after it ran and before it is drawn to the native window; an output
// hook may take the tree and the events out.
// The pointer's shape over a viewport.
enum class CursorIcon : uint8_t {
    Default, Text, Move, ResizeVertical, ResizeHorizontal, ResizeNeSw, ResizeNwSe, PointingHand,
    NotAllowed, Crosshair, Grab, Grabbing, Hidden,
};
inline constexpr int kCursorIcons = int(CursorIcon::Hidden) + 1;

// Where text is being typed in a viewport, in points from its top-left corner: the caret, and
// the area around it that the input method's windows should leave free (the edited text).
struct TextInputArea {
    RectF caret;
    RectF area;
    friend bool operator==(const TextInputArea&, const TextInputArea&) = default;
};

struct PassOutput {
    Id viewport = 0;
    CursorIcon cursor = CursorIcon::Default;
    // The running text input of the pass; none when the pass typed into nothing of its own.
    std::optional<TextInputArea> text_input;
    std::vector<A11yNode> a11y_nodes;
    std::vector<WidgetEvent> events;
    bool close_requested = false;
    const ImDrawData* draw_data = nullptr;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view debug_name() const = 0;
    virtual void input_hook(Context&, PassInput&) {}
    virtual void output_hook(Context&, PassOutput&) {}
};

// ---- the context ----------------------------------------------------------------------------

class Context {
public:
    using Clock = std::function<double()>;
    // `clock` gives seconds on a steady clock; tests give a fake one.
    explicit Context(Clock clock = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    double time() const { return repaint_->now(); }

    // Repaints. Thread-safe; the earliest pending request decides when the next frame runs.
    void request_repaint(RepaintCause cause = RepaintCause::here());
    void request_repaint_after(std::chrono::duration<double> delay, RepaintCause cause = RepaintCause::here());
    // What requested the frame that is running (each cause once).
    const std::vector<RepaintCause>& repaint_causes() const { return causes_; }
    // Wakes the loop into a frame (thread-safe): a repaint request due now.
    void wake(RepaintCause cause = RepaintCause::here("wake")) { repaint_->wake(cause); }
    // The scheduler for other threads; it outlives the context while they hold it.
    std::shared_ptr<RepaintScheduler> repaint_handle() const { return repaint_; }

    MemoryStore& memory() { return memory_; }

    // Animations on the context's clock; repaints are requested while they move.
    float animate_bool(Id id, bool value, float seconds = 0.1f, Easing easing = Easing::Linear);
    float animate_value(Id id, float target, float seconds);

    // Plugins, called around every pass of every viewport in the order added.
    void add_plugin(std::shared_ptr<Plugin> plugin);
    template <class T>
    std::shared_ptr<T> plugin() const {
        for (const auto& p : plugins_)
            if (auto t = std::dynamic_pointer_cast<T>(p)) return t;
        return nullptr;
    }
    const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }

    // Widget-info of the running pass. Nodes made between push_parent and pop_parent are
    // children of that node; others are children of the viewport's node. Nodes are written only
    // while the accessibility output is on (the bridge turns it on); describing an id a second
    // time in a pass updates its node. Returns the node, or null when none is written.
    A11yNode* widget_info(Id id, Role role, std::string_view label, RectF rect, WidgetState state = {});
    void announce(WidgetEvent::Kind kind, Id id);
    void announce(WidgetEvent::Kind kind, Id id, Role role, std::string_view label, WidgetState state);
    void set_a11y_output(bool on) { a11y_output_ = on; }
    bool a11y_output() const { return a11y_output_; }
    // The node of `id` in the running pass, or null.
    A11yNode* a11y_node(Id id);
    // A mark of the nodes written so far in this pass, and the labelled-by relation added to
    // every node written since a mark.
    std::size_t a11y_mark() const;
    void add_labelled_by_since(std::size_t mark, Id label);
    void push_parent(Id id);
    void pop_parent();

    // The style in use: the slot the theme preference picks.
    const Style& style() const { return style_for(theme()); }
    const Style& style_for(Theme t) const { return t == Theme::Dark ? dark_style_ : light_style_; }
    // Stores `style` in its theme's slot and switches the preference to that theme.
    void set_style(Style style);
    // Stores `style` in the slot of `t`, leaving the preference as it is.
    void set_style_slot(Theme t, Style style);
    void set_theme_preference(ThemePreference p);
    ThemePreference theme_preference() const { return preference_; }
    Theme theme() const { return preference_ == ThemePreference::Light ? Theme::Light : Theme::Dark; }
    uint64_t style_version() const { return style_version_; }

    FontAtlas& fonts() { return fonts_; }
    // The desktop's pixels per point, as the window backend last read it; text is rasterised
    // at it. A change rebuilds the font atlas before the next frame and asks for that frame.
    void set_pixels_per_point(float ppp);
    float pixels_per_point() const { return fonts_.scale(); }
    // The font of a family and size for ImGui::PushFont (valid for this frame).
    ImFont* font(std::string_view family, float size) { return fonts_.font(family, size); }
    // Notes the characters of a text that is about to be shown, so that missing ones are
    // looked up in the fallback fonts and drawn from the next frame on.
    void note_text(std::string_view text);

    TextureManager& textures() { return textures_; }
    // A painter over `list` (the current ImGui window's by default), with the backend's
    // premultiplied blending for images.
    Painter painter(ImDrawList* list = nullptr) const {
        return Painter(list ? list : ImGui::GetWindowDrawList(), premultiplied_blend_);
    }
    void set_premultiplied_blend(ImDrawCallback cb) { premultiplied_blend_ = cb; }

    // The pointer's shape for the running pass's viewport; without a call the shape follows
    // ImGui's (text fields, resize grips).
    void set_cursor(CursorIcon icon);
    // Where the running pass's viewport takes typed text: the input method composes at the
    // caret and opens its candidate window beside it.
    void set_text_input(const TextInputArea& area);

    // ---- viewports (need a backend: see ViewportRegistry) ----
    // Runs one pass of viewport `id`, creating its native window on the first show. A viewport
    // not shown during a frame is destroyed at the end of that frame. Returns true when the
    // viewport's close request stands at the end of the pass.
    bool show_viewport_immediate(Id id, const ViewportDesc& desc, FunctionRef<void(Context&)> fn);
    // The viewport whose pass is running (0 outside a pass).
    Id current_viewport() const;
    // The input of the running pass.
    const InputFrame& input() const;
    // Uses up the running pass's presses of `key` with exactly `mods` (InputFrame::consume_key).
    bool consume_key(Key key, Modifiers mods = {}) { return pass_ && pass_->input && pass_->input->consume_key(key, mods); }
    // Whether the running pass's viewport received a close request, and the command that
    // cancels it.
    bool close_requested() const;
    void cancel_close();
    // The running pass's viewport follows the pointer while the primary button pressed in it
    // stays down (a window dragged by its body): the system's move of the window.
    void start_window_move();
    // The running pass's viewport is blended at `opacity` (0 to 1) with what lies below it, where
    // a compositing manager blends windows; elsewhere it shows as drawn. It stays until changed.
    void set_window_opacity(float opacity);
    // Ends the native event loop after this frame, as the root window's close would (GUI thread).
    void request_exit() { exit_requested_ = true; }
    bool exit_requested() const { return exit_requested_; }
    // The frame count of the context, for tests and logs.
    uint64_t frame_number() const { return frame_number_; }

    // ---- driven by the loop ----
    void attach(ViewportRegistry* registry) { viewports_ = registry; }
    ViewportRegistry* viewports() { return viewports_; }
    // Starts a frame at the context's time: takes the due repaint requests, frees released
    // textures, rebuilds the font atlas when needed. Returns whether any request was due.
    bool begin_frame();
    void end_frame();

    // A widget that takes presses, as the pass registered it: its ImGui id, the ImGui window it
    // sits in and its rectangle clipped to that window (0 for ImGui's own widgets placed by a
    // region).
    struct HitRect {
        uint32_t id = 0;
        uint32_t window = 0;
        RectF rect;
    };
    // A widget that takes the keyboard focus: its ImGui id, its ImGui window, its rectangle
    // (unclipped, in the window's screen coordinates) and whether it edits text (a text field, or
    // a slider's value typed in).
    struct Focusable {
        uint32_t id = 0;
        uint32_t window = 0;
        RectF rect;
        bool inputable = false;
    };
    // Pass bookkeeping used by the viewport registry.
    struct PassState {
        Id viewport = 0;
        InputFrame* input = nullptr;
        PassOutput* output = nullptr;
        bool close_requested = false;
        std::optional<CursorIcon> cursor;
        std::optional<TextInputArea> text_input;
        std::size_t a11y_used = 0;  // nodes of output->a11y_nodes written in this pass
        std::vector<Id> parents;
        // The keyboard-focusable widgets in the order of this pass and of the pass before, ours
        // and ImGui's own alike, for Tab and Shift+Tab across the viewport's windows; whether
        // this pass's Tab was taken.
        std::vector<Focusable> focusables, last_focusables;
        bool tab_taken = false;
        // The rectangles of the widgets that take presses, in the order of this pass and of the
        // pass before: where they overlap, the one registered last is on top.
        std::vector<HitRect> hits, last_hits;
    };
    PassState* pass_state() { return pass_; }
    PassState* swap_pass(PassState* pass) {
        PassState* old = pass_;
        pass_ = pass;
        return old;
    }
    // The font texture of the atlas, rebuilt with it.
    const Texture& font_texture() const { return font_texture_; }

private:
    std::shared_ptr<RepaintScheduler> repaint_;
    std::vector<RepaintCause> causes_;
    MemoryStore memory_;
    Animations animations_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    Style dark_style_, light_style_;
    ThemePreference preference_ = ThemePreference::Dark;
    uint64_t style_version_ = 1;
    bool a11y_output_ = false;
    FontAtlas fonts_;
    TextureManager textures_;
    Texture font_texture_;
    ImDrawCallback premultiplied_blend_ = nullptr;
    ViewportRegistry* viewports_ = nullptr;
    PassState* pass_ = nullptr;
    uint64_t frame_number_ = 0;
    bool exit_requested_ = false;
};

}  // namespace qm::gui
