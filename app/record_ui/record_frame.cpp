/*
 * Puts a dashed ring around a recorded region. around() fixes the rectangle and the scale, and
 * on_created() cuts the hole with that same scale, so the hole lands on the region itself.
 */
#include "app/record_ui/record_frame.hpp"

#include <array>

#include "app/gui/ui.hpp"

namespace qm::record_ui {

// The sums run in 64 bits and are clamped, so a region near the 32-bit limits cannot wrap. At
// scale 1.25 the border is 5, and {100, 200, 800, 600} becomes {95, 195, 810, 610}.
RecordFrame RecordFrame::around(const PxRect& region, float scale) {
    const int64_t b = scaled_px(4, scale);
    auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    RecordFrame f;
    f.rect = {sat(region.x - b), sat(region.y - b), sat(region.w + 2 * b), sat(region.h + 2 * b)};
    f.scale = scale;
    return f;
}

gui::ViewportDesc RecordFrame::viewport(Host&) {
    return click_through_viewport(kRecordFrameClass, rect, scale);
}

bool RecordFrame::ui(gui::Context& ctx, Host& host) {
    const theme::Color red = role(theme::palette(host.dark()), 10);
    gui::central_panel(ctx, "record_frame", theme::Color{0, 0, 0, 0}, 0, [&](gui::Ui& ui) {
        const RectF r = ui.max_rect();
        // Two points in is the middle of the 4-point ring that set_hollow_region leaves to draw
        // on.
        const float l = r.x + 2, t = r.y + 2, rt = gui::right(r) - 2, b = gui::bottom(r) - 2;
        const std::array<PtF, 5> path = {PtF{l, t}, PtF{rt, t}, PtF{rt, b}, PtF{l, b}, PtF{l, t}};
        ui.painter().dashed_polyline(path, {2, red}, 8, 6, 0);
    });
    return false;
}

void RecordFrame::on_created(NativeHandle window, Host& host) {
    place_tool_window(window, host, rect);
    WindowHelpers& w = host.windows();
    w.exclude_from_capture(window);
    w.set_hollow_region(window, scaled_px(4, scale));
    // The ring lets clicks through too.
    w.set_click_through(window);
}

}  // namespace qm::record_ui
