// Immediate viewports: the description of a native window, the interface of the window system
// behind them (WindowBackend, NativeWindow), and the registry that runs one pass of a viewport
// (its own ImGui context, its own input, the plugins' hooks) and destroys viewports that a
// frame did not show. The application object's frame, run by the loops, is here too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/gui/context.hpp"
#include "core/image/rgba.hpp"

struct ImGuiContext;

namespace qm::gui {

enum class WindowLevel : uint8_t { Normal, AlwaysOnTop, AlwaysOnBottom };
// The EWMH window type the window manager sees.
enum class WindowType : uint8_t { Normal, Utility, Dialog, Notification, Tooltip, Splash };

struct ViewportDesc {
    std::string title;
    std::optional<PtF> position;        // outer top-left on the desktop, in points
    std::optional<PtF> inner_size;      // in points
    std::optional<PtF> min_inner_size;  // in points
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool taskbar = true;             // false: skip-taskbar and skip-pager
    bool mouse_passthrough = false;  // pointer input goes to the windows below
    bool active = true;              // take the focus when first shown
    bool focusable = true;           // false: never takes the keyboard focus, not even on a click
    bool visible = true;
    bool override_redirect = false;  // placed by us alone, unseen by the window manager
    WindowLevel level = WindowLevel::Normal;
    WindowType window_type = WindowType::Normal;
    // The window's icon in every size it offers, smallest first (straight RGBA); none leaves
    // the window's icon to others.
    std::vector<std::shared_ptr<const Rgba>> icons;

    friend bool operator==(const ViewportDesc&, const ViewportDesc&) = default;
};

struct WindowMetrics {
    PtF inner_size;  // points
    float pixels_per_point = 1.0f;
    PtF screen_pos;  // the inner top-left corner on the screen, in pixels
    bool on_screen = true;  // a frame of the window's own has been presented on screen
    // What the window leaves see-through shows what lies below it (a compositing manager blends
    // the window's alpha); false: it shows as its own colour, towards black where less opaque.
    bool blended = true;
};

// One native window of a viewport.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Applies the fields of `desc` that differ from `previous`.
    virtual void apply(const ViewportDesc& desc, const ViewportDesc& previous) = 0;
    // The events that arrived for this window, taken pass by pass.
    virtual InputQueue& queue() = 0;
    virtual WindowMetrics metrics() = 0;
    // True while the window can only be closed: another client destroyed it. The window
    // system's close requests (the close button, the window manager) come through the queue
    // instead, in their place among the input (InputQueue::push_close).
    virtual bool take_close_request() = 0;
    // Moves the window with the pointer while the primary button, pressed in the window, stays
    // down: through the window manager when one does it, else by itself. Nothing once the
    // button is up.
    virtual void start_move() {}
    // The opacity (0 to 1) at which a compositing manager blends the whole window with what is
    // below it; without one the window shows as it is drawn.
    virtual void set_opacity(float) {}
    // Sets up and tears down the renderer of the viewport's ImGui context (current on call).
    // A renderer that park() set aside is taken up again rather than made anew.
    virtual void init_renderer() {}
    virtual void shutdown_renderer() {}
    // The window is kept for a later viewport: it is off screen (apply has hidden it), and it
    // sets its renderer aside from the ImGui context (current on call) that is about to go, and
    // forgets what it showed and what it was sent, so that it comes back as a new window would:
    // on screen only with its first painted frame.
    virtual void park() {}
    // Makes the window's drawing target current before the pass's ImGui::NewFrame.
    virtual void begin_pass() {}
    // Draws the finished pass to the window.
    virtual void present(const PassOutput& output) = 0;
    // The window system's handle (an X window id), 0 when there is none.
    virtual uint64_t native_handle() const { return 0; }
    // The spot where the window's input method composes, in pixels from the window's corner, as
    // the input method itself answers; none without an input method that takes a spot.
    virtual std::optional<std::pair<int32_t, int32_t>> input_method_spot() { return std::nullopt; }
    // Another client destroyed the window: it can only be dropped.
    virtual bool gone() const { return false; }
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual std::unique_ptr<NativeWindow> create_window(Id id, const ViewportDesc& desc) = 0;
    virtual TextureUploader* uploader() { return nullptr; }
};

class ViewportRegistry {
public:
    ViewportRegistry(Context& ctx, WindowBackend& backend);
    ~ViewportRegistry();
    ViewportRegistry(const ViewportRegistry&) = delete;
    ViewportRegistry& operator=(const ViewportRegistry&) = delete;

    // One pass of `id` (see Context::show_viewport_immediate).
    bool show(Id id, const ViewportDesc& desc, FunctionRef<void(Context&)> fn);
    // Destroys the viewports not shown since the previous end_frame.
    void end_frame();

    // Makes the native window of viewport `id`, with its renderer, now and keeps it warm: every
    // viewport of that id takes it up instead of making one, and gives it back, hidden at the
    // place and size it had, when it is no longer shown; `parked` describes it until its first
    // appearance. Set-up cost (the window, its GL context, the renderer's shaders, buffers of the
    // size it is used at) is then paid once, not each time the viewport appears.
    void keep_warm(Id id, const ViewportDesc& parked);

    bool exists(Id id) const { return viewports_.count(id) != 0; }
    // A warm window waits for its viewport.
    bool parked(Id id) const;
    std::size_t count() const { return viewports_.size(); }
    NativeWindow* native(Id id);
    ImGuiContext* imgui_context(Id id);

private:
    struct Viewport;
    struct Warm {
        ViewportDesc desc;    // what the window was last given
        std::unique_ptr<NativeWindow> native;  // empty while a viewport uses it
    };
    void destroy(Viewport& vp);
    // Gives the window of a viewport of a warm id back to its slot, hidden.
    void park(Viewport& vp, Warm& warm);
    // Ends a parked window and the renderer it set aside.
    void destroy_parked(NativeWindow& native);

    Context& ctx_;
    WindowBackend& backend_;
    std::unordered_map<Id, std::unique_ptr<Viewport>> viewports_;
    std::unordered_map<Id, Warm> warm_;
    std::vector<Id> doomed_;
    std::string clipboard_text_;
};

// The application object of the native event loop.
class App {
public:
    virtual ~App() = default;
    // Every frame, before frame_ui: the program's logic.
    virtual void frame_logic(Context&) {}
    // Every frame: shows the program's windows (show_viewport_immediate).
    virtual void frame_ui(Context& ctx) = 0;
    // The interval of save(); none: never.
    virtual std::optional<double> auto_save_interval() const { return std::nullopt; }
    virtual void save(Context&) {}
    // Once, after the last frame.
    virtual void on_exit(Context&) {}
};

// The root viewport's id.
inline const Id kRootViewport = make_id("quillmark.gui.root");

// Runs one frame: the root viewport's pass with the app's logic then UI hook, then the end of
// the frame. Returns true when the root's close request stands (the loop ends).
bool run_frame(Context& ctx, App& app, const ViewportDesc& root);

}  // namespace qm::gui
