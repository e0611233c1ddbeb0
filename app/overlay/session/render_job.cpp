// The render job of a frame: which document the render worker should draw next. Shapes drawn
// live (being moved or edited) stay out of the job until the edit ends, so dragging them never
// re-renders the picture; the job goes out only when that document changed.
#include <algorithm>

#include "app/overlay/session/overlay.hpp"
#include "core/annotate/render.hpp"
#include "core/base/log.hpp"

namespace qm::overlay {

// Tiles hold plain texture numbers that nothing else here gives back, so each is freed through the
// port before the list is reset. Without a list it does nothing, so repeated calls are harmless.
void Overlay::free_rendered_tiles() {
    if (!rendered_tiles) return;
    for (const TileTexture& t : *rendered_tiles) ports.free_texture(t.texture);
    rendered_tiles.reset();
}

// Clearing `last_job_doc` as well lets an unchanged document be sent again once it may be drawn.
// If it stayed, the next identical job would be held back and no picture would replace the dropped
// one.
void Overlay::drop_rendered_picture() {
    free_rendered_tiles();
    rendered_doc.reset();
    last_job_doc.reset();
}

std::optional<Doc> Overlay::next_render_job() {
    if (int(mode) < int(OverlayMode::Capture) || !region) return std::nullopt;
    if (doc.shapes.empty()) {
        drop_rendered_picture();
        hidden_ids.clear();
        full_render = false;
        return std::nullopt;
    }
    using K = Interaction::Kind;
    if (interaction.kind == K::RegionMove || interaction.kind == K::RegionResize) {
        drop_rendered_picture();
        return std::nullopt;
    }
    // Filtering works on a copy, so hidden shapes stay in the session's document. `full_render`
    // skips the filter and leaves `hidden_ids` as it is.
    Doc job = doc;
    if (!full_render)
        std::erase_if(job.shapes, [&](const Shape& s) {
            return std::find(hidden_ids.begin(), hidden_ids.end(), s.id) != hidden_ids.end();
        });
    if (job.shapes.empty()) {
        drop_rendered_picture();
        return std::nullopt;
    }
    // The filtered job is compared, not `doc`: with shapes 1, 2, 3 and 2 hidden, dragging 2 still
    // gives {1, 3} and sends nothing. The job counts as the last one from here on, before the
    // caller has sent it.
    if (last_job_doc && *last_job_doc == job) return std::nullopt;
    last_job_doc = job;
    return job;
}

void Overlay::send_render_job() {
    std::optional<Doc> job = next_render_job();
    if (!job || !render) return;
    if (!render->jobs.send(RenderJob{std::move(*job), composed_base(), fonts, !rendered_tiles}))
        log::error("quillmark::overlay::render", "overlay: render worker is gone");
}

namespace {

// The shape drawn alone as a texture named `name`; a texture of 0 when it draws to nothing.
TextSprite draw_sprite(Overlay& ov, const Shape& s, std::string_view name) {
    TextSprite out{0, s.id, s.kind, s.style, {}};
    if (auto pic = annotate::render_shape_sprite(s, *ov.fonts)) {
        out.texture = ov.ports.upload_texture(name, pic->image);
        out.rect = RectF{float(pic->rect.x), float(pic->rect.y), float(pic->rect.w), float(pic->rect.h)};
    }
    return out;
}

}  // namespace

void Overlay::release_sprite(std::optional<TextSprite>& sprite) {
    if (sprite && sprite->texture) ports.free_texture(sprite->texture);
    sprite.reset();
}

void Overlay::refresh_edit_sprite() {
    if (!text_edit) return;
    const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == text_edit->shape_id; });
    if (it == doc.shapes.end()) return;
    // Position counts too, as part of the kind. A shape that drew to nothing keeps a sprite with
    // texture 0, so it is not drawn again until it changes.
    const std::optional<TextSprite>& old = text_edit->sprite;
    if (old && old->id == it->id && old->kind == it->kind && old->style == it->style) return;
    TextSprite fresh = draw_sprite(*this, *it, "ov-text-edit");
    release_sprite(text_edit->sprite);
    text_edit->sprite = std::move(fresh);
}

// The previous preview is freed first, so an empty `ids` simply clears it. Ids that are unknown,
// of another kind or drawn to nothing add no sprite.
void Overlay::text_move_preview(const std::vector<uint64_t>& ids) {
    for (TextSprite& s : pending_sprites)
        if (s.texture) ports.free_texture(s.texture);
    pending_sprites.clear();
    for (uint64_t id : ids) {
        const auto it = std::find_if(doc.shapes.begin(), doc.shapes.end(), [&](const Shape& s) { return s.id == id; });
        if (it == doc.shapes.end() || !(it->kind.is<ShapeKind::Text>() || it->kind.is<ShapeKind::Callout>())) continue;
        TextSprite sprite = draw_sprite(*this, *it, "ov-text-move");
        if (sprite.texture) pending_sprites.push_back(std::move(sprite));
    }
}

}  // namespace qm::overlay
