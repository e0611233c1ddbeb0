// Toasts: what one reports (`ToastContent`), the buttons it offers (`ToastAction`) with their
// texts and commands, its size, body rows and lifetime; the window (`Toast`) that shows it in
// the bottom-right corner of the work area, stacked in fixed slots, sliding in and counting down
// while the pointer is elsewhere; and the list that creates, places and drops toasts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/gui/texture.hpp"
#include "app/shell/hosted_window.hpp"
#include "app/toast/window_host.hpp"
#include "core/image/rgba.hpp"

namespace qm {

using ItemId = int64_t;

enum class ToastKind : uint8_t { CaptureResult, RecordingResult, Notice, UpdateAvailable, Updated };

struct ToastContent {
    struct CaptureResult {
        std::optional<ItemId> item;
        Rgba image;
        std::string title, body;
        bool editable = false;
    };
    struct RecordingResult {
        std::optional<ItemId> item;
        std::string title, body;
        std::optional<Rgba> thumbnail;
    };
    struct Notice {
        std::string title, body;
        bool error = false;
    };
    struct UpdateAvailable {
        std::string title, body;
        bool can_install = false;
    };
    struct Updated {
        std::string title, body;
    };
    std::variant<CaptureResult, RecordingResult, Notice, UpdateAvailable, Updated> v;

    ToastKind kind() const { return ToastKind(v.index()); }
    const std::string& title() const;
    const std::string& body() const;
    // The history item of a capture or recording result.
    std::optional<ItemId> item() const;
    // The picture a thumbnail is made from, if any.
    const Rgba* picture() const;
};

enum class ToastAction : uint8_t { Edit, Copy, Pin, CopyText, Folder, Delete, Play, UpdateNow, Download, WhatsNew };

namespace toast {

inline constexpr float kWidthPoints = 380;
inline constexpr std::size_t kMaxToasts = 6;

std::vector<ToastAction> actions(const ToastContent& content);
std::vector<ToastAction> header_actions(const ToastContent& content);
std::string_view label(ToastAction action);
// `recording`: the toast reports a recording (only Copy's text depends on it).
std::string_view tooltip(ToastAction action, bool recording);
// The command of an action; none for an item action without an item.
std::optional<ShellCommand> command(ToastAction action, std::optional<ItemId> item);
// Text rows of a notice body: 2 to 4.
uint32_t body_lines(std::string_view body);
// Seconds a toast stays while untouched.
uint32_t lifetime(const ToastContent& content, uint32_t toast_seconds);
float height_points(const ToastContent& content);
bool is_item_bound(const ToastContent& content);

// A logical size in physical pixels: rounded half away from zero, NaN as 0, saturated.
int32_t to_px(double points, float scale);

// The window rectangle of a toast of `height` points in `slot` on a work area at `scale`.
PxRect place(uint64_t slot, float height, const PxRect& work_area, float scale);
// The smallest slot no toast uses.
uint64_t free_slot(std::span<const uint64_t> used);

// The widths of the action buttons from their natural widths, filling 356 points with 6 between.
std::vector<float> button_widths(std::span<const float> natural);
// The part of a tw x th texture shown in the 96 x 60 thumbnail box: (u0, v0, u1, v1).
std::array<float, 4> thumb_uv(float tw, float th);

}  // namespace toast

class Toast final : public shell::HostedWindow<WindowHost> {
public:
    // A toast as `Shell::show_toast` makes it (placement included; see ToastList::show).
    Toast(ToastContent content, uint64_t number, uint64_t slot, const PxRect& work_area, float scale, double now);

    std::string window_class() const override;
    gui::ViewportDesc viewport(WindowHost& host) override;
    bool ui(gui::Context& ctx, WindowHost& host) override;
    void on_created(NativeHandle window, WindowHost& host) override;

    std::optional<NativeHandle> window;
    gui::Texture thumb_texture;
    ToastContent content;
    double last_tick = 0;
    double created = 0;
    std::optional<double> remaining;
    bool sliding = true;
    std::optional<double> slide_start;  // when its first frame was on screen
    uint64_t number = 0;
    uint64_t slot = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    PxRect work_area;
    float scale = 1;
    bool hovered = false;

private:
    // The countdown and slide-in (the window's place and opacity); returns whether it expired.
    bool tick(gui::Context& ctx, WindowHost& host);
    // Draws the card; the command chosen this frame (if any) and whether it was dismissed.
    std::pair<std::optional<ShellCommand>, bool> draw(gui::Context& ctx, WindowHost& host);
};

// The shell's toast list: each toast with its driver record and item-bound flag.
class ToastList {
public:
    struct Entry {
        std::unique_ptr<Toast> toast;
        shell::NativeWindowState native;
        bool item_bound = false;
    };
    // Creates a toast at the pointer's monitor, evicting the oldest when six are shown; takes
    // its number from `counter` (then increased). Returns the new toast; the number of an
    // evicted toast goes to `evicted`.
    Toast& show(ToastContent content, uint64_t& counter, WindowHost& host, std::optional<uint64_t>* evicted = nullptr);
    // Drops every toast bound to a history item (another library was opened).
    void forget_item_links();
    // Shows every toast for this frame; returns the numbers of those that closed (dropped).
    std::vector<uint64_t> frame(gui::Context& ctx, WindowHost& host,
                                shell::NativeSide& side = shell::desktop());
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace qm
