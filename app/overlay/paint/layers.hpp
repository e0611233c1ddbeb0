// The overlay's live layer, painted every frame under the panels: the frozen screens or the
// edited image, the dimming and the regions' outlines and badges, the document (the render
// worker's picture with the shapes it does not show yet drawn live over it, single-shape
// sprites, the preview of the shape being drawn, the tools' boxes), the text editor's highlight
// and caret, the measure readout, the selection's handles, the marquee and the snap guides, and
// the region's outline and handles. It reads the session and writes nothing of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/paint/canvas.hpp"
#include "app/overlay/paint/paint.hpp"
#include "app/overlay/session/overlay.hpp"

namespace qm::overlay::paint {

// What a frame of the painter knows besides the session.
struct LiveFrame {
    Color32 accent;                             // premultiplied
    Color32 window_bg, surface, scrim;          // palette roles 0, 1 and 9
    bool shift = false;                         // Shift in the frame's pointer state
    float ppp = 1;                              // pixels per point
    std::vector<TileTexture> frozen_tiles;      // "ov-frozen"
    std::vector<TileTexture> base_tiles;        // "ov-base" (edit mode)
};

// Paints the whole live layer in paint order; purges the picture textures nobody shows first.
// The caret's blink asks the session's ports for its next repaint.
void live(Canvas& canvas, const Overlay& ov, const LiveFrame& frame, TextureCache& cache);

// The pieces, for the tests. `O` and `f` are the document transform: document point d is drawn
// at O + d × f (points).
struct DocView {
    PtF origin;
    float f = 1;
    PtF map(PtF d) const { return {origin.x + d.x * f, origin.y + d.y * f}; }
    RectF map(RectF r) const { return {origin.x + r.x * f, origin.y + r.y * f, r.w * f, r.h * f}; }
    View view() const { return View{origin, f}; }
};
// The region's rectangle clipped, in points; the spotlight's dim fills around `lit` within it.
void spotlight_dim(Canvas& canvas, RectF region, RectF lit, float dim);
// The shape the current drag would make, drawn as a preview.
void drawing_preview(Canvas& canvas, const Overlay& ov, const DocView& dv, RectF region, bool shift, TextureCache* cache);
// Bounds and handles of the selection (the one under the pointer hot), the marquee and the guides.
void selection_decorations(Canvas& canvas, const Overlay& ov, const DocView& dv, Color32 accent);
// The measured line with its legs, ticks and label; `screen_max` is the clip's bottom-right.
void measure_readout(Canvas& canvas, const Overlay& ov, const DocView& dv, Color32 accent, PtF screen_max);
// The label of a measured distance (d in document pixels) at display scale `scale`.
std::string measure_label(PtF d, std::optional<float> scale);
// The edited text's picture, selection highlight or composition underline, and blinking caret.
void text_editor_visuals(Canvas& canvas, const Overlay& ov, const DocView& dv, Color32 accent);

}  // namespace qm::overlay::paint
