// The messages between the overlay's render worker and its session: the worker answers every
// render job with a `RenderResult` (the job's document and what became of it: the whole picture
// as tiles, patches of tiles already sent, or a failure) and keeps the last complete picture in
// a shared `RenderSlot`. The session takes the results in once per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/annotate/doc.hpp"
#include "core/base/channel.hpp"
#include "core/geom/geom.hpp"
#include "core/image/rgba.hpp"

namespace qm::overlay {

using annotate::Doc;

// One tile of a rendered picture: where it lies in the picture and its pixels.
struct RenderTile {
    PxRect rect;
    Rgba image;
};

// A piece of one tile: its top-left corner inside the tile, the tile's index and the pixels
// that replace that part of it.
struct TilePatch {
    uint32_t x = 0, y = 0;
    uint32_t tile = 0;
    Rgba image;
};

struct RenderOutput {
    struct Full {
        std::vector<RenderTile> tiles;  // in tile order
    };
    struct Patch {
        std::vector<TilePatch> pieces;
    };
    struct Failed {};
    std::variant<Full, Patch, Failed> value;
};

struct RenderResult {
    RenderOutput output;
    Doc doc;  // the document of the job this answers
};

// The last complete flattened picture and the document it shows. `broken` is set when a writer
// failed while holding the lock; from then on nobody trusts the contents.
struct RenderSlot {
    std::mutex mu;
    std::optional<std::pair<Doc, Rgba>> contents;
    bool broken = false;
};

// The session's end of the render worker. The job side belongs to the worker's module; the
// session drains `results` every frame.
struct RenderHandle {
    Receiver<RenderResult> results;
    std::shared_ptr<RenderSlot> slot;
};

// The texture of one rendered tile ("ov-rendered").
struct TileTexture {
    uint64_t texture = 0;
    PxRect rect;
};

// The picture of one shape drawn alone, shown while the rendered picture still lags it: the
// texture (0: none), the shape's id and its kind and style when it was drawn.
struct TextSprite {
    uint64_t texture = 0;
    uint64_t id = 0;
    annotate::ShapeKind kind;
    annotate::Style style;
};

}  // namespace qm::overlay
