#include "app/overlay/elements/elements.hpp"

namespace qm::overlay::elements {

ElementSnapshot outermost_first(const uia::UiaSnapshot& snap) {
    ElementSnapshot out;
    out.x = snap.x;
    out.y = snap.y;
    out.rects.assign(snap.rects.rbegin(), snap.rects.rend());
    for (auto it = snap.labels.rbegin(); it != snap.labels.rend(); ++it)
        out.labels.push_back(ElementLabel{it->name, it->kind ? it->kind : "", it->web_document});
    return out;
}

Status ElementWorker::start() {
    if (worker_) return ok();
    Result<uia::UiaWorker> w = spawn_();
    if (!w) return std::move(w).error();
    worker_.emplace(std::move(w).value());
    return ok();
}

void ElementWorker::request(uint64_t window, int32_t x, int32_t y) {
    if (worker_) worker_->request(window, x, y);
}

std::optional<ElementSnapshot> ElementWorker::latest() const {
    if (!worker_) return std::nullopt;
    const std::optional<uia::UiaSnapshot> snap = worker_->latest();
    if (!snap) return std::nullopt;
    return outermost_first(*snap);
}

}  // namespace qm::overlay::elements
