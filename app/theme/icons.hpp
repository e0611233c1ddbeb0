// The 48 built-in line icons: drawing commands on a 24 x 24 grid, painted at any size in one
// colour; outlines are written in a subset of SVG path data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/gui/painter.hpp"

namespace qm::theme {

enum class Icon : uint8_t {
    Select, Arrow, Line, Rect, Ellipse, Pen, Highlighter, Text, Step, Blur, Pixelate, Redact, Magnifier, Callout,
    Spotlight, CopyText, Pin, Save, SaveCopy, SaveAs, Edit, Close, Copy, Pause, Play, Microphone, SystemAudio,
    Webcam, Target, Search, Star, StarFilled, Folder, Delete, History, Shield, ChevronDown, Settings, Eyedropper,
    AddRegions, Measure, Scan, Beautify, EditWindow, SelectText, More, ChevronsDown, Record,
};
inline constexpr int kIconCount = 48;

// The icon's name ("Select") and the icon of a name.
std::string_view icon_name(Icon icon);
std::optional<Icon> icon_from_name(std::string_view name);

struct IconOp {
    enum class Kind : uint8_t { Stroke, Fill, Circle, Ellipse, Rect, FillRect, DashedCircle, TintRect, Cutout };
    Kind kind;
    std::string_view path;           // Stroke, Fill
    std::array<float, 7> v{};        // the numbers, in the order of the kind's parameters
};

// The icon's commands, in painting order.
std::span<const IconOp> icon_ops(Icon icon);

struct Subpath {
    std::vector<PtF> points;
    bool closed = false;
};

// Reads path data (M L H V C A Z and their relative forms); anything else ends it, keeping what
// was read.
// `consumed`, when given, receives how many bytes were read before the reader stopped.
std::vector<Subpath> parse_path_data(std::string_view text, std::size_t* consumed = nullptr);
// One number at `i` after separators; nothing (and `i` unchanged) when none can be read.
std::optional<float> path_number(std::string_view text, std::size_t& i);
// The points of an SVG arc from p1 to p2, the last one p2 exactly.
std::vector<PtF> arc_points(PtF p1, PtF p2, float rx, float ry, float rotation_deg, bool large_arc, bool sweep);

// Paints the icon centred in `rect` (its smaller side is the icon's size).
void paint_icon(gui::Painter& painter, RectF rect, Icon icon, gui::Color32 color);

}  // namespace qm::theme
