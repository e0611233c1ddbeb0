// The frame step that takes in what the overlay's workers sent: the render worker's tiles and
// patches, and the one answer each of select text, smart redaction and code scanning gives.
// It never waits: every channel is drained without blocking.
#include <fmt/format.h>

#include <variant>
#include <vector>

#include "app/overlay/session/overlay.hpp"
#include "app/overlay/tools/tools.hpp"
#include "core/base/overload.hpp"

namespace qm::overlay {

namespace {

bool patch_fits(const TilePatch& p, const std::vector<TileTexture>& tiles) {
    if (p.tile >= tiles.size()) return false;
    const PxRect& r = tiles[p.tile].rect;
    return uint64_t(p.x) + p.image.width() <= uint64_t(r.w) && uint64_t(p.y) + p.image.height() <= uint64_t(r.h);
}

void apply_render_result(Overlay& ov, RenderResult msg) {
    std::visit(Overload{
                   [&](RenderOutput::Full& full) {
                       ov.free_rendered_tiles();
                       std::vector<TileTexture> tiles;
                       tiles.reserve(full.tiles.size());
                       for (std::size_t i = 0; i < full.tiles.size(); ++i) {
                           const auto& [rect, image] = full.tiles[i];
                           tiles.push_back(TileTexture{ov.ports.upload_texture(fmt::format("ov-rendered-{}", i), image), rect});
                       }
                       ov.rendered_tiles = std::move(tiles);
                       ov.rendered_doc = std::move(msg.doc);
                       ov.rendered_current = true;
                   },
                   [&](RenderOutput::Patch& patch) {
                       bool fitted = ov.rendered_tiles.has_value();
                       if (fitted) {
                           for (const TilePatch& p : patch.pieces) {
                               if (!patch_fits(p, *ov.rendered_tiles)) {
                                   fitted = false;
                                   break;
                               }
                               ov.ports.patch_texture((*ov.rendered_tiles)[p.tile].texture, p.x, p.y, p.image);
                           }
                       }
                       if (fitted) {
                           ov.rendered_doc = std::move(msg.doc);
                           ov.rendered_current = true;
                       } else {
                           // The picture on screen is no longer known: the next job renders it whole.
                           ov.drop_rendered_picture();
                       }
                   },
                   [&](RenderOutput::Failed&) {
                       ov.free_rendered_tiles();
                       ov.rendered_doc = std::move(msg.doc);
                       ov.rendered_current = false;
                   },
               },
               msg.output.v);
}

// True when `doc` holds the sprite's shape exactly as it was drawn.
bool holds_as_drawn(const Doc& doc, const TextSprite& sprite) {
    for (const Shape& s : doc.shapes)
        if (s.id == sprite.id) return s.kind == sprite.kind && s.style == sprite.style;
    return false;
}

void release_sprites(Overlay& ov) {
    if (ov.text_sprite && (!holds_as_drawn(ov.doc, *ov.text_sprite) ||
                           (ov.rendered_doc && holds_as_drawn(*ov.rendered_doc, *ov.text_sprite)))) {
        if (ov.text_sprite->texture) ov.ports.free_texture(ov.text_sprite->texture);
        ov.text_sprite.reset();
    }
    std::vector<TextSprite> kept;
    for (TextSprite& s : ov.pending_sprites) {
        if (frame::keep_pending_edit(s, ov.doc, ov.rendered_doc)) kept.push_back(std::move(s));
        else if (s.texture) ov.ports.free_texture(s.texture);
    }
    ov.pending_sprites = std::move(kept);
}

}  // namespace

bool frame::keep_pending_edit(const TextSprite& sprite, const Doc& doc, const std::optional<Doc>& rendered) {
    if (!holds_as_drawn(doc, sprite)) return false;
    return !rendered || !holds_as_drawn(*rendered, sprite);
}

void Overlay::take_worker_results() {
    if (render) {
        std::vector<RenderResult> waiting;
        RenderResult msg;
        while (render->results.try_recv(msg) == RecvStatus::Value) waiting.push_back(std::move(msg));
        for (RenderResult& m : waiting) {
            // Drawn on a picture the session no longer shows (the region or crop changed since
            // the job went out): its pixels would put the old picture back on screen.
            if (m.base && m.base != composed_cache) continue;
            apply_render_result(*this, std::move(m));
        }
    }
    if (rendered_doc && full_render && *rendered_doc == doc) {
        hidden_ids.clear();
        full_render = false;
    }
    release_sprites(*this);
    tools::take_tool_results(*this);
}

}  // namespace qm::overlay
