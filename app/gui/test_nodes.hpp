// For tests on the headless backend: the accessibility nodes of its last pass, found by label.
#pragma once

#include <string_view>

#include "app/gui/headless_backend.hpp"

namespace qm::gui::test {

// The first node labelled `label` in the backend's last pass, or null.
inline const A11yNode* node_labelled(const HeadlessBackend& backend, std::string_view label) {
    for (const auto& n : backend.passes().back().a11y_nodes)
        if (n.label == label) return &n;
    return nullptr;
}

}  // namespace qm::gui::test
