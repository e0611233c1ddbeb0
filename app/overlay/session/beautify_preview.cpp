// The beautify panel's preview: the picture the finish would frame, scaled down to 296 x 170
// and framed with the options scaled the same way, so the panel shows what the capture will
// look like. It is remade only when its source or the options change, and never from a
// rendering of another document than the session's.
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/overlay/session/overlay.hpp"
#include "core/image/beautify.hpp"

namespace qm::overlay {

namespace {

constexpr uint32_t kWidth = 296, kHeight = 170;
constexpr double kPixelLimit = 100'000'000;

uint32_t saturate(double v) {
    if (!(v > 0)) return 0;
    return v >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(std::round(v));
}

}  // namespace

config::Beautify frame::beautify_preview_options(const config::Beautify& opts, float scale, uint32_t w, uint32_t h) {
    config::Beautify o = opts;
    o.padding = saturate(double(opts.padding) * scale);
    o.corner_radius = opts.corner_radius * scale;
    const double P = std::min<uint32_t>(opts.padding, 4096);
    const double cw = double(w) + 2 * P, ch = double(h) + 2 * P;
    if (cw * ch > kPixelLimit) {
        o.padding = 0;
        o.shadow = false;
        o.aspect = config::BeautifyAspect::Free;
        return o;
    }
    double ratio = 0;
    switch (opts.aspect) {
        case config::BeautifyAspect::Wide: ratio = 1.7777778; break;
        case config::BeautifyAspect::Square: ratio = 1; break;
        case config::BeautifyAspect::Portrait: ratio = 0.8; break;
        case config::BeautifyAspect::Free: return o;
    }
    double gw = cw, gh = ch;
    if (ratio > cw / ch) gw = std::round(ratio * ch);
    else gh = std::round(cw / ratio);
    if (gw * gh > kPixelLimit) o.aspect = config::BeautifyAspect::Free;
    return o;
}

void Overlay::drop_beautify_preview() {
    if (beautify_preview && beautify_preview->texture) ports.free_texture(beautify_preview->texture);
    beautify_preview.reset();
}

void Overlay::refresh_beautify_preview() {
    if (!beautify_panel_open) return;
    const SharedImage B = composed_base();
    if (!B) return;
    const bool stale = !beautify_preview || beautify_preview->base != B;
    bool remake = false;
    if (!beautify_preview) remake = true;
    else if (beautify_preview->doc == doc || (!beautify_preview->doc && doc.shapes.empty())) remake = stale;
    else remake = stale || interaction.kind == Interaction::Kind::Idle || interaction.kind == Interaction::Kind::WaitRelease;
    if (remake) {
        std::optional<Rgba> rendering;
        if (!doc.shapes.empty() && render) rendering = render->slot->take(doc);
        if (rendering || stale || doc.shapes.empty()) {
            BeautifyPreview p;
            if (beautify_preview) p.texture = beautify_preview->texture;
            const Rgba& source = rendering ? *rendering : *B;
            if (rendering) p.doc = doc;
            p.small = source.preview_downscale(kWidth, kHeight);
            p.source_width = source.width();
            p.source_height = source.height();
            p.base = B;
            p.scale = source.width() ? float(p.small.width()) / float(source.width()) : 1.0f;
            p.remake_texture = true;
            beautify_preview = std::move(p);
        }
        // Otherwise the rendering of this document is not ready yet: the old preview stays.
    }
    BeautifyPreview& p = *beautify_preview;
    if (!p.remake_texture && p.options == beautify) return;
    const Rgba framed = beautify::apply(p.small, frame::beautify_preview_options(beautify, p.scale, p.source_width, p.source_height))
                            .preview_downscale(kWidth, kHeight);
    if (p.texture) ports.free_texture(p.texture);
    p.texture = ports.upload_texture("beautify-preview", framed);
    p.options = beautify;
    p.remake_texture = false;
}

}  // namespace qm::overlay
