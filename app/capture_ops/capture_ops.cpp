// Capture operations.
#include "app/capture_ops/capture_ops.hpp"

#include <algorithm>

#include "core/base/log.hpp"
#include "core/image/beautify.hpp"
#include "core/image/frame.hpp"
#include "platform/capture/monitors.hpp"
#include "platform/capture/window_capture.hpp"
#include "platform/process/process.hpp"

namespace qm::capture_ops {
namespace {

// Gives nothing when no monitor holds the point, so callers have to cope with an unknown scale.
std::optional<float> scale_at(int32_t x, int32_t y) {
    if (auto m = monitors::monitor_at(x, y)) return m->scale;
    return std::nullopt;
}

std::pair<int32_t, int32_t> centre(const PxRect& r) { return {int32_t(r.x + r.w / 2), int32_t(r.y + r.h / 2)}; }

}  // namespace

std::optional<windows_enum::WindowInfo> foreground_window(const std::vector<windows_enum::WindowInfo>& list) {
    if (auto fg = windows_enum::foreground_window()) {
        auto info = windows_enum::window_info(*fg);
        // With this program's own window in front, the search goes on to the first suitable entry
        // of the list.
        if (info && info->pid != process::current_pid()) {
            const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.hwnd == *fg; });
            if (entry != list.end()) {
                if (entry->app != "taskbar") return *entry;
            } else if (auto untitled = windows_enum::untitled_window_info(*fg)) {
                // The list leaves out windows without a title, but the one the user made active is
                // still the one to capture.
                return untitled;
            }
        }
    }
    // Also reached when the active window is the taskbar, or when its details cannot be read. The
    // order of the list decides which window is taken.
    for (const auto& w : list)
        if (w.app != "taskbar") return w;
    return std::nullopt;
}

std::optional<windows_enum::WindowInfo> foreground_window_info() { return foreground_window(windows_enum::list_windows()); }

SourceInfo window_source(const windows_enum::WindowInfo& window) {
    const auto [cx, cy] = centre(window.rect);
    return SourceInfo{window.app, window.title, scale_at(cx, cy)};
}

// The window under the region's centre names the source, and the first match wins where windows
// overlap. With no match, app and title keep their defaults.
SourceInfo region_source(const std::vector<windows_enum::WindowInfo>& list, const PxRect& region) {
    const auto [cx, cy] = centre(region);
    SourceInfo s;
    for (const auto& w : list)
        if (cx >= w.rect.x && int64_t(cx) < w.rect.right() && cy >= w.rect.y && int64_t(cy) < w.rect.bottom()) {
            s = window_source(w);
            break;
        }
    // Replaces the scale from window_source, which was taken at the window's centre: the region's
    // centre can lie on another monitor.
    s.scale = scale_at(cx, cy);
    return s;
}

// The corners are cut before beautify runs, so its canvas goes around the already rounded window.
Rgba finish_window_image(Rgba image, const config::Config& settings, bool maximized, std::optional<float> scale) {
    if (settings.capture.window_rounded_corners && !maximized) {
        FrameStyle style;
        // Scale 1.5 gives a radius of 12. A missing, zero or negative scale counts as 1.
        style.corner_radius = 8.0f * (scale && *scale > 0 ? *scale : 1.0f);
        image = image.apply_window_frame(style);
    }
    if (settings.capture.beautify_window) {
        // Works on a copy with `enabled` forced on, so the window setting alone decides here, even
        // when the editor's own beautify is off.
        auto b = settings.editor.beautify;
        b.enabled = true;
        image = beautify::apply(image, b);
    }
    return image;
}

// The rectangle and maximized state come from `window` as the caller read it, not from a fresh
// query after the capture.
Result<Rgba> capture_window(const config::Config& settings, const windows_enum::WindowInfo& window, bool include_cursor) {
    auto img = capture::capture_window(window.hwnd, include_cursor);
    if (!img) {
        log::debug("quillmark::capture_ops", "capture of window {:#x} failed", window.hwnd);
        return std::move(img).error().context("capture window");
    }
    const auto [cx, cy] = centre(window.rect);
    return finish_window_image(std::move(*img), settings, window.maximized, scale_at(cx, cy));
}

}  // namespace qm::capture_ops
