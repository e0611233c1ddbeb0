// What a recording shows of the user's input and camera on top of the screen: a ring at every
// mouse click, a chip with the keyboard shortcut being pressed, and the round webcam bubble.
// The state is fed by the frame loop's input events (times are recording time) and drawn into
// the composition canvas (blue, green, red, alpha rows, opaque) before the NV12 conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/recorder.hpp"
#include "record/webcam_frame.hpp"

namespace qm::overlay {

using recorder::Duration;

enum class KeyClass : uint8_t { Shift = 0, Modifier = 1, AltGr = 2, Named = 3, Other = 4 };
KeyClass key_class(uint32_t vk);
// 0 Ctrl/Control, 1 Alt, 2 Shift, 3 Win/Windows/Meta, 4 anything else (ASCII case ignored).
int modifier_rank(std::string_view name);

// An RGBA colour, 8-bit red in the lowest byte.
struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    static Colour from_u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
    // Mixed `amount` of the way toward white; alpha kept.
    Colour toward_white(double amount) const;
};

struct OverlayMetrics {
    uint32_t width = 0, height = 0;
    float s = 1;  // height / 1080, clamped to 0.8..2.0
    float font_size = 22, pad_x = 20, pad_y = 10, chip_radius = 10, chip_margin = 48;
    bool bubble = false;
    uint8_t corner = 3;
    uint32_t d = 0;  // bubble diameter
    int32_t margin = 0;
    int32_t left_x = 0, top_y = 0, right_x = 0, bottom_y = 0;
    float image_radius = 0, border_radius = 0;
    Colour buttons[3];  // left, right, middle

    static OverlayMetrics make(uint32_t width, uint32_t height, const recorder::RecordOptions& options);
    // The bubble's top-left for the configured corner.
    std::pair<int32_t, int32_t> bubble_origin() const;
};

struct ClickMark {
    Duration at{0};
    float x = 0, y = 0;  // in region pixels
    bool release = false;
    uint8_t button = 0;  // 0 left, 1 right, 2 middle
};

struct HeldKey {
    uint32_t vk = 0;
    std::string name;
};

inline constexpr Duration kClickLife = std::chrono::milliseconds(400);

struct OverlayState {
    std::vector<ClickMark> clicks;
    std::vector<HeldKey> held;
    std::string chip_label;
    std::optional<Duration> chip_shown_at;
    std::optional<Duration> chip_released_at;
    bool chip_held = false;

    // Event intake at recording time t.
    void mouse(Duration t, float x, float y, bool release, uint8_t button, bool show_clicks);
    void key_down(Duration t, std::string name, uint32_t vk, bool chips_hidden);
    void key_up(Duration t, uint32_t vk, bool show_keys);
    // The loop entered its held state (pause, not started).
    void input_stopped(Duration t);
    // Both toggles off.
    void clear();
    void expire_clicks(Duration t);

    float chip_opacity(Duration t) const;
    bool any_young_click(Duration t) const;
};

// The process-wide chip font, made once: the bold face of the program's font set, with the set's
// fallback faces for the characters the bold face lacks.
struct ChipFont;
const ChipFont* load_chip_font();

// The canvas: width x height BGRA pixels, rows width x 4 bytes apart.
struct Canvas {
    uint8_t* data = nullptr;
    uint32_t width = 0, height = 0;
};

void draw_click_rings(Canvas canvas, const OverlayState& state, const OverlayMetrics& m, Duration t);
void draw_key_chip(Canvas canvas, const ChipFont& font, const std::string& label, const OverlayMetrics& m,
                   float opacity);
// Draws the slot's frame, if any, into the bubble; false when there was nothing to draw.
bool draw_webcam_bubble(Canvas canvas, const webcam::FrameSlot& slot, const OverlayMetrics& m);

// The chip's rectangle (x, y, w, h) for a label, as drawn.
struct ChipBox {
    float x, y, w, h;
};
ChipBox chip_box(const ChipFont& font, const std::string& label, const OverlayMetrics& m);

}  // namespace qm::overlay
