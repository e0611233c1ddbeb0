// Pinned images: where a pin opens and how large (`pin::place`), its toolbar, the zoom, opacity
// and drag rules, the window itself (`Pin`) and the shell's list of pins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gui/texture.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/toast/window_host.hpp"
#include "core/base/channel.hpp"
#include "core/image/rgba.hpp"

namespace qm {

enum class PinTool : uint8_t { Opacity, Edit, Copy, Close };

struct PinDrag {
    std::pair<int32_t, int32_t> cursor_start;
    std::pair<int32_t, int32_t> window_start;
    bool moved = false;
};

// The answer of the pin-copy thread: none on success, else the user-facing text.
using PinCopyAnswer = std::optional<std::string>;

namespace pin {

inline constexpr float kEpsilon = 1.1920929e-7f;

std::vector<PinTool> toolbar_buttons(bool editable);
// Toolbar width in points for n buttons.
inline float toolbar_width(std::size_t n) { return 28.0f * float(n) + 4.0f * float(n ? n - 1 : 0) + 6.0f; }
// Pixels reserved for the always-visible toolbar (height, least width); (0, 0) in hover mode.
std::pair<int32_t, int32_t> toolbar_reserve(bool always, std::size_t buttons, float scale);

// Float to int: half away from zero, NaN 0, saturated.
int32_t round_px(double v);
int32_t image_w(uint32_t width, float zoom);
int32_t image_h(uint32_t height, float zoom);

struct Placement {
    PxRect rect;
    float zoom = 1;
    std::pair<int32_t, int32_t> reserve;
};
// Where a pin of `width` x `height` opens on a monitor's work area: over the capture rectangle
// when there is one, else centred.
Placement place(uint32_t width, uint32_t height, std::size_t buttons, bool always_toolbar, const PxRect& work,
                float scale, std::optional<PxRect> capture);

float zoom_in_cap(uint32_t width, uint32_t height, int32_t max_texture);
float zoom_out_floor(uint32_t width, uint32_t height);
// The zoom after `steps` wheel steps (positive: larger).
float wheel_zoom(float zoom, float steps, uint32_t width, uint32_t height, int32_t max_texture);
float wheel_opacity(float opacity, float steps);
float cycle_opacity(float opacity);
// The window rectangle after resizing from `zoom` to `next` about an anchor (pixels from the
// image's top-left corner), keeping that image point in place.
PxRect anchored_rect(const PxRect& rect, float zoom, float next, std::pair<float, float> anchor, uint32_t width,
                     uint32_t height, std::pair<int32_t, int32_t> reserve);

// The body of the pin-copy thread: the image on the clipboard; the answer goes to `tx`.
void pin_copy(Sender<PinCopyAnswer> tx, std::shared_ptr<const Rgba> image);

}  // namespace pin

class Pin final : public shell::HostedWindow<WindowHost> {
public:
    // A pin as `Shell::open_pin` makes it (see PinList::open for the monitor lookup).
    Pin(std::shared_ptr<const Rgba> image, std::string name, std::optional<int64_t> item, uint64_t number,
        const pin::Placement& placement, float scale, bool task_view);

    std::string window_class() const override;
    gui::ViewportDesc viewport(WindowHost& host) override;
    bool ui(gui::Context& ctx, WindowHost& host) override;
    void on_created(NativeHandle window, WindowHost& host) override;

    bool editable() const { return item_id.has_value(); }

    std::optional<int64_t> item_id;
    std::optional<NativeHandle> window;
    gui::Texture texture;
    std::optional<Receiver<PinCopyAnswer>> copy_rx;
    // The picture's name on one line, as the title bar and the notices that name it show it.
    std::string name;
    std::optional<std::string> hint;
    double hint_at = 0;
    std::optional<double> drag_ended_at;
    std::shared_ptr<const Rgba> image;
    uint64_t number = 0;
    PxRect initial_rect;
    PxRect rect;
    std::pair<int32_t, int32_t> toolbar_reserve;
    std::optional<PinDrag> drag;
    float zoom = 1;
    float opacity = 1;
    float scale = 1;
    bool taskbar_at_start = true;
    bool task_view = true;
    bool started = false;

    // What a copy runs on its thread (the clipboard; tests give their own).
    std::function<void(Sender<PinCopyAnswer>, std::shared_ptr<const Rgba>)> copier = pin::pin_copy;

private:
    struct Flags {
        bool close = false, copy = false, open_editor = false, cycle_opacity = false, reset_zoom = false;
    };
    void apply_rect(gui::Context& ctx, WindowHost& host, const PxRect& r);
    // Whether the native window, read at `actual`, is still on its way to `rect`: at the place
    // it had before the pin's requests, or at one asked for before the last.
    bool catching_up(const PxRect& actual) const;
    void frame_start(gui::Context& ctx, WindowHost& host, float p);
    void wheel(gui::Context& ctx, WindowHost& host, float p);
    void update_drag(gui::Context& ctx, WindowHost& host);
    void start_copy(WindowHost& host);
    void set_hint(std::string text, double now);
    bool suppressed(double now) const;

    // The native window's rectangle before the first of the pin's requests that it has not been
    // seen to carry out, then each rectangle asked for since, the last being `rect`; empty once
    // the window was seen where the pin put it. A window manager carries requests out some time
    // after they were made (long after on a busy machine): meanwhile the window reads as before.
    std::vector<PxRect> requested_;
};

class PinList {
public:
    struct Entry {
        std::unique_ptr<Pin> pin;
        shell::NativeWindowState native;
    };
    // Opens a pin on the monitor of the capture rectangle, else of the pointer.
    Pin& open(Rgba image, std::string name, std::optional<int64_t> item, std::optional<PxRect> capture,
              uint64_t& counter, WindowHost& host);
    void forget_item_links();
    // Shows every pin for this frame; returns the numbers of those that closed (dropped).
    std::vector<uint64_t> frame(gui::Context& ctx, WindowHost& host, shell::NativeSide& side = shell::desktop());
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace qm
