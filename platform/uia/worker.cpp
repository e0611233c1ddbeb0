// The element worker: one thread that walks windows' accessibility trees on request, the latest
// request winning, and keeps every tree it explored for its whole life.
#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "platform/uia/uia.hpp"

namespace qm::uia {

namespace {
constexpr const char* kTarget = "quillmark_platform::uia";

constexpr const char* kLabels[] = {
    "Button",     "Calendar",     "Check Box",   "Combo Box",   "Edit",        "Hyperlink",    "Image",
    "List Item",  "List",         "Menu",        "Menu Bar",    "Menu Item",   "Progress Bar", "Radio Button",
    "Scroll Bar", "Slider",       "Spinner",     "Status Bar",  "Tab",         "Tab Item",     "Text",
    "Tool Bar",   "Tooltip",      "Tree",        "Tree Item",   "Custom",      "Group",        "Thumb",
    "Data Grid",  "Data Item",    "Document",    "Split Button", "Window",     "Pane",         "Header",
    "Header Item", "Table",       "Title Bar",   "Separator",   "Semantic Zoom", "App Bar",
};
static_assert(std::size(kLabels) == 41);
}  // namespace

const char* control_type_label(int id) {
    if (id < 50000 || id > 50040) return "Element";
    return kLabels[id - 50000];
}

struct UiaShared {
    struct Request {
        WindowHandle window;
        int32_t x, y;
        bool operator==(const Request&) const = default;
    };
    mutable std::mutex mu;
    std::condition_variable cv;
    std::optional<Request> request;
    std::optional<UiaSnapshot> latest;
    bool stop = false;
};

UiaWorker::~UiaWorker() { stop(); }

UiaWorker& UiaWorker::operator=(UiaWorker&& o) noexcept {
    if (this != &o) {
        stop();  // the replaced worker ends instead of waiting forever
        shared_ = std::move(o.shared_);
    }
    return *this;
}

void UiaWorker::request(WindowHandle window, int32_t x, int32_t y) {
    if (!shared_) return;
    const UiaShared::Request r{window, x, y};
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->request == r) return;
        shared_->request = r;
    }
    shared_->cv.notify_one();
}

std::optional<UiaSnapshot> UiaWorker::latest() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mu);
    return shared_->latest;
}

void UiaWorker::stop() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mu);
        shared_->stop = true;
    }
    shared_->cv.notify_all();
}

// The explored part of one window's tree.
struct ElementWalker::Tree {
    struct Node {
        std::string name;
        const char* kind;
        bool web_document = false;
        std::optional<std::vector<std::size_t>> children;
        ElementSource::Element element;
        PxRect rect;
    };
    std::vector<Node> nodes;
    PxRect window_rect;
};

ElementWalker::ElementWalker(ElementSource& source) : source_(source) {}
ElementWalker::~ElementWalker() = default;

UiaSnapshot ElementWalker::walk(WindowHandle window, int32_t x, int32_t y) {
    UiaSnapshot out;
    out.x = x;
    out.y = y;
    auto fallback = [&] {
        if (auto info = source_.window_info(window)) {
            out.rects.push_back(info->rect);
            out.labels.push_back({info->title, "Window"});
        }
        return out;
    };

    std::unique_ptr<Tree> tree;
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->first == window) {
            tree = std::move(it->second);
            cache_.erase(it);
            break;
        }
    if (!tree) {
        auto info = source_.window_info(window);
        if (!info) return fallback();
        auto root = source_.element_from_window(window);
        if (!root) {
            log::debug(kTarget, "accessibility element of the window: {}", root.error().to_string());
            return fallback();
        }
        tree = std::make_unique<Tree>();
        tree->window_rect = info->rect;
        tree->nodes.push_back({info->title, "Window", false, std::nullopt, *root, info->rect});
    }

    std::vector<std::size_t> path{0};
    std::size_t current = 0;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (!tree->nodes[current].children) {
            std::vector<std::size_t> kids;
            for (auto& c : source_.children(tree->nodes[current].element, kMaxChildren)) {
                if (c.offscreen || c.rect.w <= 0 || c.rect.h <= 0) continue;
                if (kids.size() == kMaxChildren) break;
                tree->nodes.push_back({std::move(c.name), control_type_label(c.control_type), c.web_document,
                                       std::nullopt, std::move(c.element), c.rect});
                kids.push_back(tree->nodes.size() - 1);
            }
            tree->nodes[current].children = std::move(kids);
        }
        const auto& kids = *tree->nodes[current].children;
        std::optional<std::size_t> hit;
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            const PxRect& r = tree->nodes[*it].rect;
            if (r.x <= x && x < r.right() && r.y <= y && y < r.bottom()) {
                hit = *it;
                break;
            }
        }
        if (!hit) break;
        path.push_back(*hit);
        current = *hit;
    }

    // Each entry clipped to the window and all its ancestors.
    std::vector<std::optional<PxRect>> clipped{tree->window_rect};
    for (std::size_t i = 1; i < path.size(); ++i) {
        const auto& prev = clipped.back();
        clipped.push_back(prev ? tree->nodes[path[i]].rect.intersect(*prev) : std::nullopt);
    }
    for (std::size_t i = path.size(); i-- > 0;) {
        const auto& r = clipped[i];
        if (!r || r->w < kMinSize || r->h < kMinSize) continue;
        if (!out.rects.empty() && out.rects.back() == *r) continue;
        out.rects.push_back(*r);
        const Tree::Node& node = tree->nodes[path[i]];
        out.labels.push_back({node.name, node.kind, node.web_document});
    }
    cache_.emplace_back(window, std::move(tree));
    return out;
}

namespace {

void worker_main(std::shared_ptr<UiaShared> shared, SourceFactory make, Sender<Status> reply) {
    auto source = make();
    if (!source) {
        reply.send(std::move(source).error());
        return;
    }
    reply.send(ok());
    ElementWalker walker(**source);
    for (;;) {
        UiaShared::Request r;
        {
            std::unique_lock lock(shared->mu);
            shared->cv.wait(lock, [&] { return shared->stop || shared->request; });
            if (shared->stop) return;
            r = *shared->request;
        }
        UiaSnapshot answer = walker.walk(r.window, r.x, r.y);
        std::unique_lock lock(shared->mu);
        shared->latest = std::move(answer);
        shared->cv.wait(lock, [&] { return shared->stop || shared->request != r; });
        if (shared->stop) return;
    }
}

}  // namespace

Result<UiaWorker> spawn_worker_with(SourceFactory make) {
    auto shared = std::make_shared<UiaShared>();
    auto [tx, rx] = channel<Status>();
    try {
        spawn_named("quillmark-uia", [shared, make = std::move(make), tx = std::move(tx)]() mutable {
            worker_main(std::move(shared), std::move(make), std::move(tx));
        }).detach();
    } catch (const std::system_error& e) {
        return Error(fmt::format("spawn accessibility worker: {}", e.what()));
    }
    Status report = Error("");
    switch (rx.recv_timeout(report, std::chrono::seconds(10))) {
        case RecvStatus::Value:
            if (!report) return std::move(report).error();
            return UiaWorker(std::move(shared));
        case RecvStatus::Timeout: return Error("accessibility worker did not start: timed out waiting on channel");
        default: return Error("accessibility worker did not start: channel is empty and sending half is closed");
    }
}

}  // namespace qm::uia
