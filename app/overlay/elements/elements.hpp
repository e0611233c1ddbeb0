// The overlay's element port over the UI element worker ("quillmark-uia"). The worker answers
// innermost element first; the session reads the window's root element first, so each answer
// is turned around on the way in.
#pragma once

#include <functional>
#include <optional>

#include "app/overlay/session/ports.hpp"
#include "platform/uia/uia.hpp"

namespace qm::overlay::elements {

// The worker's answer as the session reads it: both lists reversed, the labels' control names
// and web-document flags kept.
ElementSnapshot outermost_first(const uia::UiaSnapshot& snap);

// One session's element worker: started on request, stopped with the session.
class ElementWorker {
public:
    using Spawn = std::function<Result<uia::UiaWorker>()>;
    explicit ElementWorker(Spawn spawn = uia::spawn_worker) : spawn_(std::move(spawn)) {}

    Status start();
    void stop() { worker_.reset(); }
    void request(uint64_t window, int32_t x, int32_t y);
    std::optional<ElementSnapshot> latest() const;

private:
    Spawn spawn_;
    std::optional<uia::UiaWorker> worker_;
};

// A host's ports with the element calls answered by an `ElementWorker`.
template <class Base>
class WithElements : public Base {
public:
    using Base::Base;
    Status start_element_worker() override { return elements.start(); }
    void stop_element_worker() override { elements.stop(); }
    void request_elements(uint64_t window, int32_t x, int32_t y) override { elements.request(window, x, y); }
    std::optional<ElementSnapshot> latest_elements() override { return elements.latest(); }

    ElementWorker elements;
};

}  // namespace qm::overlay::elements
