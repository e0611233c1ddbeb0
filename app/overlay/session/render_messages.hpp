// What the render worker hands the frame loop: the rendered layer in texture-ready tiles (the
// whole image, or pieces of tiles that changed), and the slot where it keeps the last complete
// flattened picture for finishing and previews.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/base/channel.hpp"
#include "core/fonts/fonts.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay {

// Tiles of an image in tile order: each tile's place in the image and its premultiplied pixels.
using TileList = std::vector<std::pair<PxRect, Rgba>>;

// One piece of a patch, cut to one tile: new premultiplied pixels from column x, row y of tile
// number `tile`.
struct TilePatch {
    std::size_t x = 0;
    std::size_t y = 0;
    std::size_t tile = 0;
    Rgba image;
};

struct RenderOutput {
    struct Full {
        TileList tiles;
    };
    struct Patch {
        std::vector<TilePatch> pieces;
    };
    struct Failed {};
    std::variant<Full, Patch, Failed> v;
};

// One document for the render worker to draw.
struct RenderJob {
    annotate::Doc doc;
    std::shared_ptr<const Rgba> base;  // compared by allocation, never by pixels
    std::shared_ptr<const fonts::Fonts> fonts;
    bool full = false;  // the frame loop holds no rendered tiles
};

struct RenderResult {
    RenderOutput output;
    annotate::Doc doc;  // the document the output shows (or failed to show)
    // The base picture it was drawn on: a result drawn on another picture than the session's
    // current one (the region or crop changed meanwhile) is stale.
    std::shared_ptr<const Rgba> base{};
};

// The worker's last complete flattened picture (straight RGBA, the size of the base) and the
// document it shows. Only the worker writes it. An exception escaping while it is locked breaks
// it for good: nobody reads or stores through a broken slot again.
class RenderSlot {
public:
    using Content = std::optional<std::pair<annotate::Doc, Rgba>>;

    // Runs fn(content) under the lock unless the slot is broken; false when it is (fn not run).
    template <class F>
    bool with_lock(F&& fn) {
        std::lock_guard lock(mu_);
        if (broken_) return false;
        try {
            fn(content_);
        } catch (...) {
            broken_ = true;
            throw;
        }
        return true;
    }
    bool broken() const {
        std::lock_guard lock(mu_);
        return broken_;
    }
    // A copy of the picture when the slot shows exactly `doc`; nothing when it is empty, shows
    // another document or is broken.
    std::optional<Rgba> take(const annotate::Doc& doc) {
        std::optional<Rgba> out;
        with_lock([&](Content& c) {
            if (c && c->first == doc) out = c->second;
        });
        return out;
    }

private:
    mutable std::mutex mu_;
    bool broken_ = false;
    Content content_;
};

// The session's end of the render worker: the results it drains every frame, the shared slot
// and the job queue it feeds.
struct RenderHandle {
    Receiver<RenderResult> results;
    std::shared_ptr<RenderSlot> slot;
    Sender<RenderJob> jobs{};
};

// The texture of one rendered tile ("ov-rendered").
struct TileTexture {
    uint64_t texture = 0;
    PxRect rect;
};

// The picture of one shape drawn alone, shown while the rendered picture still lags it: the
// texture (0: none), the shape's id, its kind and style when it was drawn, and where the
// picture lies (document pixels).
struct TextSprite {
    uint64_t texture = 0;
    uint64_t id = 0;
    annotate::ShapeKind kind;
    annotate::Style style;
    RectF rect{};
};

}  // namespace qm::overlay
