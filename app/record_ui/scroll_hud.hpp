// The scroll-capture controls: a panel beside the captured region with a busy orb, "Capturing
// Screen {n}", the stitched size and a bar against the maximum height, and Stop Here / Cancel
// (or Escape, read from the global key state). A push closes the panel at once.
#pragma once

#include "app/record_ui/host.hpp"

namespace qm::record_ui {

inline constexpr const char* kScrollHudClass = "QuillMark.ScrollHud";

class ScrollHud final : public Window {
public:
    uint64_t frames = 0;
    PxRect rect;
    uint32_t stitched_width = 0;
    uint32_t stitched_height = 0;
    float scale = 1.0f;
    bool escape_down = false;

    // 300 x 98 points below the region, else above it, else inside its bottom edge; Escape as
    // it is now.
    static ScrollHud create(Host& host, const PxRect& region, const PxRect& work, float scale);

    // The bar's fraction: stitched height over the maximum, at most 1, 0 for a maximum of 0.
    static float fraction(uint32_t stitched_height, uint32_t max_height);

    std::string window_class() const override { return kScrollHudClass; }
    gui::ViewportDesc viewport(Host& host) override;
    bool ui(gui::Context& ctx, Host& host) override;
    void on_created(NativeHandle window, Host& host) override;
};

}  // namespace qm::record_ui
