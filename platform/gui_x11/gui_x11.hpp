// The X11 attributes of GUI windows that GLFW 3.3 does not set: the EWMH window type and states
// (above, below, skip-taskbar, skip-pager), pointer passthrough through an empty XShape input
// region, override-redirect, and cursors of the X cursor font. Windows are GLFW's; this header
// stays free of X11 and GLFW.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

struct GLFWwindow;

namespace qm::gui_x11 {

enum class WindowType : uint8_t { Normal, Utility, Dialog, Notification, Tooltip, Splash };
enum class PointerShape : uint8_t {
    Default, Text, Move, ResizeVertical, ResizeHorizontal, ResizeNeSw, ResizeNwSe, PointingHand, NotAllowed,
    Crosshair, Grab, Grabbing, Hidden
};

// What the window manager is told about a window.
struct WindowTraits {
    WindowType type = WindowType::Normal;
    bool above = false;
    bool below = false;
    bool skip_taskbar = false;  // also skip-pager
    bool override_redirect = false;
    bool focusable = true;  // the input hint of WM_HINTS
    // False: the window manager is told (a _NET_WM_USER_TIME of 0 before the first map) to leave
    // the keyboard focus where it is when the window appears.
    bool focus_on_map = true;
    friend bool operator==(const WindowTraits&, const WindowTraits&) = default;
};

// Before the window is first mapped: writes the type, the state list, the input hint and (for a
// window that is not to take the focus) the user time, and sets override-redirect; a window the
// window manager places gets a backing store, so that the server itself puts its picture back
// wherever another window uncovers it.
void apply_before_map(GLFWwindow* window, const WindowTraits& traits);
// On a mapped window: changes what differs from `previous` (state changes go through the window
// manager when one runs, else straight into the property; override-redirect changes remap).
void apply_mapped(GLFWwindow* window, const WindowTraits& traits, const WindowTraits& previous);
// Lets pointer input through to the windows below (an empty input shape), or takes it again.
void set_passthrough(GLFWwindow* window, bool passthrough);

// A press in a window that takes the keyboard: with no window manager, which would give it the
// focus on the click, the window takes the input focus itself.
void focus_on_press(GLFWwindow* window);

// The pointer on the root window, asked over GLFW's connection: where it is, whether its primary
// button is down and which modifier keys are held. None when the server cannot say.
struct RootPointer {
    int x = 0, y = 0;
    bool primary_down = false;
    bool shift = false, ctrl = false, alt = false, super_ = false;
};
std::optional<RootPointer> root_pointer(GLFWwindow* window);
// From now on notes the modifier keys the server stamps on each turn of the wheel (buttons 4 to
// 7) over a window of GLFW's connection, as the event is read; GLFW hands a turn on without them.
void watch_wheel_modifiers();
// The modifier keys held at the oldest turn of the wheel over the window not yet taken, none when
// no turn was noted; GLFW hands the turns on one by one in that order (its scroll callback).
struct WheelModifiers {
    bool shift = false, ctrl = false, alt = false, super_ = false;
};
std::optional<WheelModifiers> take_wheel_modifiers(GLFWwindow* window);
// Hands the drag of the primary button held in the window, pressed at (press_x, press_y) on the
// root and its pointer now at (x, y), to the window manager, which moves the window until the
// button goes up: the window first goes by the way the pointer went since the press, GLFW's
// connection, which holds the press's pointer grab, lets go of it, and the manager is asked to
// take it from (x, y). False when no window manager runs that moves windows on request.
bool hand_move_to_window_manager(GLFWwindow* window, int press_x, int press_y, int x, int y);

// An X cursor of the cursor font for the shape (an empty cursor for Hidden; Grab and Grabbing
// from the cursor theme's "grab" and "grabbing" when it has them); GLFW's connection
// frees it when it closes.
uint64_t make_cursor(PointerShape shape);
void define_cursor(GLFWwindow* window, uint64_t cursor);

// A window's first frame as its background, so that the server paints it the moment the window
// is mapped (never an empty or black window): `bgra` holds `width` x `height` pixels, top row
// first, in blue, green, red, alpha bytes. Returns the pixmap (0 when it could not be made).
uint64_t set_background_image(GLFWwindow* window, const uint8_t* bgra, int width, int height);
// Memory for `width` x `height` such pixels that set_background_image puts into the pixmap
// fastest: shared with the server when it offers MIT-SHM (the server copies from it, nothing
// goes over the connection). Kept for the next first frame of at most that size, so that its
// pages are not faulted in anew each time; valid until the next call. Null for an empty size.
// GUI thread only.
uint8_t* background_buffer(int width, int height);
// Gives the pages of that memory back once no first frame has asked for it in `idle` (the next
// first frame faults in what it uses; the segment stays attached). Returns how long until that
// is due, an hour when nothing is held. GUI thread only.
std::chrono::nanoseconds release_idle_background_buffer(std::chrono::nanoseconds idle);
// Cuts the window's visible shape to the pixels of `bgra` (as above) whose alpha is not 0, so
// that without a compositor its transparent parts show what is below rather than black.
void shape_to_alpha(GLFWwindow* window, const uint8_t* bgra, int width, int height);
// Back to no background (the window's own drawing shows) and frees the pixmap.
void drop_background_image(GLFWwindow* window, uint64_t pixmap);

// The X window id of a GLFW window.
uint64_t native_window(GLFWwindow* window);

// Whether the GL of the window's context, which must be current, can put a part of the back
// buffer on the screen without swapping (GLX_MESA_copy_sub_buffer).
bool can_copy_back_buffer(GLFWwindow* window);
// Puts the rectangle (x, y, width, height) of the window's back buffer, in GL's pixels (origin at
// the bottom left), on the screen; the back buffer keeps its pixels. The window's context must be
// current and can_copy_back_buffer true.
void copy_back_buffer(GLFWwindow* window, int x, int y, int width, int height);

// A window that another client may destroy (xdotool windowclose, a misbehaving tool): from the
// news of its destruction on, window_gone is true for it, X errors about it are not printed, and
// its owner must make no more X or GL calls on it except destroying it. Also makes sure a
// protocol error never ends the process (GLFW 3.3 puts Xlib's exiting handler back after each
// of its own calls; keep_error_handler after GLFW calls undoes that).
void watch_destruction(GLFWwindow* window);
bool window_gone(GLFWwindow* window);
void keep_error_handler();

// The following run on the GUI thread over GLFW's connection, once GLFW has started.

// The capture overlay: raises the window, gives it the input focus and grabs the keyboard for
// it (true when the grab succeeded); ungrab_keyboard gives the keyboard back.
bool focus_and_grab_keyboard(uint64_t window);
void ungrab_keyboard();
// Marks a window as one that screen captures must leave out (_QUILLMARK_CAPTURE_EXCLUDED).
void mark_capture_excluded(uint64_t window);
// Whether the window is mapped with all its ancestors (false for one that is gone), asked over
// GLFW's connection: an unmap or destroy the GUI sent before has been done by the server, and
// what it uncovered painted with its background, when this answers false.
bool window_viewable(uint64_t window);
// The window's ancestor right below the root, asked over GLFW's connection: the window manager's
// frame around it, which stays on screen after the window went until the manager lets it go
// (or the window itself when it has no frame); 0 when the window is gone.
uint64_t top_level_window(uint64_t window);

// Whether a compositing manager runs on the screen (the _NET_WM_CM_S<screen> selection has an
// owner): only then is what a window draws see-through blended with what lies below it.
bool compositing_manager_runs();
// Whether the window was made with an alpha channel (a 32-bit visual).
bool has_alpha(GLFWwindow* window);

// The desktop's DPI (Xft.dpi of the root window's RESOURCE_MANAGER, 96 when unset), read
// afresh from the server.
double desktop_dpi();
// Wakes GLFW's event wait when a property of the root window changes, so that a new Xft.dpi
// (xrdb -merge) is seen while the program idles.
void watch_root_properties();

// Asks the window manager for the dark (or light) variant of the window's frame
// (_GTK_THEME_VARIANT).
void set_frame_variant(uint64_t window, bool dark);

// Names the spot (pixels from the window's corner, on the base line of the text) where the
// window's input method composes: an over-the-spot XIM input context draws its composition
// there and opens its candidate window beside it. Nothing without such an input context.
void set_input_spot(GLFWwindow* window, int x, int y);
// The spot the window's input context holds, as the input method answers; none without an
// over-the-spot or on-the-spot input context.
std::optional<std::pair<int, int>> input_spot(GLFWwindow* window);
// Takes the window's input-method composition into the program: with an input method that
// offers it, the window's input context becomes on-the-spot and `callback` hears the whole
// composition (UTF-8) at each change, empty when it ends; the input method draws none itself.
using PreeditCallback = void (*)(GLFWwindow* window, const char* text);
void set_preedit_callback(GLFWwindow* window, PreeditCallback callback);

}  // namespace qm::gui_x11
