// The dashed red frame just outside a recorded region: a ring of the border width whose inside
// is no part of the window, click-through, always out of captures, pushing nothing.
#pragma once

#include "app/record_ui/host.hpp"

namespace qm::record_ui {

inline constexpr const char* kRecordFrameClass = "QuillMark.RecordFrame";

class RecordFrame final : public Window {
public:
    PxRect rect;
    float scale = 1.0f;

    // The region grown by 4 x scale pixels on every side.
    static RecordFrame around(const PxRect& region, float scale);

    std::string window_class() const override { return kRecordFrameClass; }
    gui::ViewportDesc viewport(Host& host) override;
    // Draws the dashes; never closes.
    bool ui(gui::Context& ctx, Host& host) override;
    void on_created(NativeHandle window, Host& host) override;
};

}  // namespace qm::record_ui
