// The render job of a frame: which document the render worker should draw next. Shapes drawn
// live (being moved or edited) stay out of the job until the edit ends, so dragging them never
// re-renders the picture; the job goes out only when that document changed.
#include <algorithm>

#include "app/overlay/session/overlay.hpp"

namespace qm::overlay {

void Overlay::free_rendered_tiles() {
    if (!rendered_tiles) return;
    for (const TileTexture& t : *rendered_tiles) ports.free_texture(t.texture);
    rendered_tiles.reset();
}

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
    Doc job = doc;
    if (!full_render)
        std::erase_if(job.shapes, [&](const Shape& s) {
            return std::find(hidden_ids.begin(), hidden_ids.end(), s.id) != hidden_ids.end();
        });
    if (job.shapes.empty()) {
        drop_rendered_picture();
        return std::nullopt;
    }
    if (last_job_doc && *last_job_doc == job) return std::nullopt;
    last_job_doc = job;
    return job;
}

}  // namespace qm::overlay
