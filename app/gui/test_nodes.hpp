// For tests on the headless backend: a desk to run passes on, and the accessibility nodes of
// the last pass, found by label.
#pragma once

#include <memory>
#include <string_view>

#include "app/gui/context.hpp"
#include "app/gui/headless_backend.hpp"
#include "app/gui/viewport.hpp"

namespace qm::gui::test {

// A GUI context on a clock the test sets (`now`, in seconds), the headless backend and the
// viewport registry over them. Fixtures derive from it.
struct Desk {
    // The clock reads this cell through the context's repaint handle, which a window's worker
    // thread may still hold when the desk is gone.
    std::shared_ptr<double> clock = std::make_shared<double>(0.0);
    double& now = *clock;
    Context ctx{[c = clock] { return *c; }};
    HeadlessBackend backend{ctx};
    ViewportRegistry registry{ctx, backend};
};

// The first node labelled `label` in the backend's last pass, or null.
inline const A11yNode* node_labelled(const HeadlessBackend& backend, std::string_view label) {
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.label == label) return &n;
    return nullptr;
}

}  // namespace qm::gui::test
