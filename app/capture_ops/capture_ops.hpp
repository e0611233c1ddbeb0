// Capture operations shared by the shell, the jobs and the headless window command: which window
// is in front, where a capture came from, and one window captured with the settings' finishing
// (rounded corners, beautify frame).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/base/result.hpp"
#include "core/config/config.hpp"
#include "core/image/rgba.hpp"
#include "platform/capture/windows_enum.hpp"

namespace qm::capture_ops {

using annotate::SourceInfo;

// The entry of `list` to use as the foreground window: the system's foreground window when it
// is another program's and listed, or not listed only for want of a title; else the first entry
// that is not the taskbar.
std::optional<windows_enum::WindowInfo> foreground_window(const std::vector<windows_enum::WindowInfo>& list);
std::optional<windows_enum::WindowInfo> foreground_window_info();
SourceInfo window_source(const windows_enum::WindowInfo& window);
SourceInfo region_source(const std::vector<windows_enum::WindowInfo>& list, const PxRect& region);

// The window's image with the settings' finishing.
Result<Rgba> capture_window(const config::Config& settings, const windows_enum::WindowInfo& window, bool include_cursor);

// The step after the capture, for tests: rounded corners at `scale` and beautify, as set.
Rgba finish_window_image(Rgba image, const config::Config& settings, bool maximized, std::optional<float> scale);

}  // namespace qm::capture_ops
