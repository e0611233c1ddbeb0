// The orb icon: source picture (stored or rendered), squash and stretch, glow, accent
// recolouring in HSL and the recording dot, in that order. All arithmetic is 32-bit float.
#include "app/icon_gen/icon_gen.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "logo/orb.hpp"

namespace qm::icon_gen {
namespace {

// The orb green's hue (of a full turn) and saturation in HSL.
constexpr float ORB_HUE = 0.3f;
constexpr float ORB_SAT = 0.54404145f;

uint8_t round_byte(float v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

uint8_t* px(std::vector<uint8_t>& img, uint32_t size, uint32_t x, uint32_t y) {
    return img.data() + (std::size_t(y) * size + x) * 4;
}

// Scales the picture about (0.5, 0.9) of the size, so the orb squashes onto its base. Sampling
// is bilinear and premultiplied so transparent neighbours do not darken the edge.
std::vector<uint8_t> squash(const std::vector<uint8_t>& src, uint32_t size, float scale_x,
                            float scale_y) {
    std::vector<uint8_t> out(src.size(), 0);
    const float fs = static_cast<float>(size);
    const float ax = 0.5f * fs, ay = 0.9f * fs;
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f - ax) / scale_x + ax - 0.5f;
            const float sy = (static_cast<float>(y) + 0.5f - ay) / scale_y + ay - 0.5f;
            const float x0 = std::floor(sx), y0 = std::floor(sy);
            const float fx = sx - x0, fy = sy - y0;
            float total_a = 0.0f, acc[3] = {0, 0, 0};
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const float nx = x0 + static_cast<float>(i), ny = y0 + static_cast<float>(j);
                    if (nx < 0.0f || ny < 0.0f || nx >= fs || ny >= fs) continue;
                    const float w = (i ? fx : 1.0f - fx) * (j ? fy : 1.0f - fy);
                    const uint8_t* p =
                        src.data() + (std::size_t(ny) * size + std::size_t(nx)) * 4;
                    const float a = static_cast<float>(p[3]) / 255.0f;
                    total_a += w * a;
                    for (int c = 0; c < 3; ++c) acc[c] += w * a * static_cast<float>(p[c]);
                }
            }
            if (total_a <= 0.0f) continue;
            uint8_t* o = px(out, size, x, y);
            for (int c = 0; c < 3; ++c) o[c] = round_byte(acc[c] / total_a);
            o[3] = round_byte(total_a * 255.0f);
        }
    }
    return out;
}

// A warm light-green brightening centred a little below the middle; channels only rise.
void add_glow(std::vector<uint8_t>& img, uint32_t size, float glow) {
    const float fs = static_cast<float>(size);
    const float cx = 0.5f * fs, cy = 0.525f * fs;
    constexpr float target[3] = {212.0f, 255.0f, 134.0f};
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            uint8_t* p = px(img, size, x, y);
            if (p[3] == 0) continue;
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float k = std::clamp((1.0f - 0.8f * d / (0.5f * fs)) * glow, 0.0f, 1.0f) * 0.6f;
            for (int c = 0; c < 3; ++c) {
                const float v = static_cast<float>(p[c]);
                p[c] = round_byte(v + (std::max(v, target[c]) - v) * k);
            }
        }
    }
}

struct Hsl {
    float h, s, l;
    bool grey;
};

// HSL of channels in 0..1; hue in turns.
Hsl to_hsl(float r, float g, float b) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    const float l = (mx + mn) / 2.0f;
    if (d <= 0.000001f) return {0.0f, 0.0f, l, true};
    const float s = std::min(d / std::max(1.0f - std::fabs(2.0f * l - 1.0f), 0.000001f), 1.0f);
    float h;
    if (mx == r) {
        h = std::fmod((g - b) / d, 6.0f);
        if (h < 0.0f) h += 6.0f;
    } else if (mx == g) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
    return {h / 6.0f, s, l, false};
}

void from_hsl(float h, float s, float l, uint8_t* out) {
    const float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    const float hp = h * 6.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(hp, 2.0f) - 1.0f));
    float rgb[3];
    switch (std::clamp(static_cast<int>(std::floor(hp)), 0, 5)) {
        case 0: rgb[0] = c, rgb[1] = x, rgb[2] = 0; break;
        case 1: rgb[0] = x, rgb[1] = c, rgb[2] = 0; break;
        case 2: rgb[0] = 0, rgb[1] = c, rgb[2] = x; break;
        case 3: rgb[0] = 0, rgb[1] = x, rgb[2] = c; break;
        case 4: rgb[0] = x, rgb[1] = 0, rgb[2] = c; break;
        default: rgb[0] = c, rgb[1] = 0, rgb[2] = x; break;
    }
    const float m = l - c / 2.0f;
    for (int i = 0; i < 3; ++i) out[i] = round_byte((rgb[i] + m) * 255.0f);
}

// Maps the orb's green to the accent: hue turned and saturation scaled, lightness kept.
void recolour(std::vector<uint8_t>& img, uint32_t accent) {
    const auto ch = [](uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xff) / 255.0f; };
    const Hsl a = to_hsl(ch(accent, 0), ch(accent, 8), ch(accent, 16));
    const float hue_shift = a.grey ? -ORB_HUE : a.h - ORB_HUE;
    const float ratio = a.grey ? 0.0f : a.s / ORB_SAT;
    for (std::size_t i = 0; i < img.size(); i += 4) {
        uint8_t* p = img.data() + i;
        if (p[3] == 0) continue;
        const Hsl c = to_hsl(static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                             static_cast<float>(p[2]) / 255.0f);
        float h = c.h + hue_shift;
        h -= std::floor(h);
        from_hsl(h, std::clamp(c.s * ratio, 0.0f, 1.0f), c.l, p);
    }
}

struct DotGeometry {
    float c, r, outer, o;
};
DotGeometry dot_geometry(uint32_t size) {
    const bool small = size < 25;
    const float r = small ? 0.20f : 0.17f;
    return {small ? 0.74f : 0.78f, r, r + std::max(1.0f / static_cast<float>(size), 0.035f),
            small ? -0.54f : -0.61f};
}

std::optional<DotSample> dot_sample(const DotGeometry& g, float u, float v) {
    const float du = u - g.c, dv = v - g.c;
    const float dist = std::sqrt(du * du + dv * dv);
    if (dist < g.r) {
        // Darker toward the bottom of the dot.
        const float t = std::clamp((v + g.o) / (2.0f * g.r), 0.0f, 1.0f);
        return DotSample{(1.0f - 0.14f * t) * 255.0f, (0.42f - 0.27f * t) * 255.0f,
                         (0.42f - 0.24f * t) * 255.0f};
    }
    if (dist < g.outer) return DotSample{255.0f, 255.0f, 255.0f};
    return std::nullopt;
}

// The red dot with a white ring in the lower right corner, 4 x 4 supersampled, drawn over.
void draw_recording_dot(std::vector<uint8_t>& img, uint32_t size) {
    const DotGeometry g = dot_geometry(size);
    const float fs = static_cast<float>(size);
    constexpr float offsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (uint32_t y = 0; y < size; ++y) {
        for (uint32_t x = 0; x < size; ++x) {
            int n = 0;
            float sum[3] = {0, 0, 0};
            for (float oy : offsets) {
                for (float ox : offsets) {
                    const auto s = dot_sample(g, (static_cast<float>(x) + ox) / fs,
                                              (static_cast<float>(y) + oy) / fs);
                    if (!s) continue;
                    ++n;
                    sum[0] += s->r, sum[1] += s->g, sum[2] += s->b;
                }
            }
            if (n == 0) continue;
            uint8_t* p = px(img, size, x, y);
            const float a = static_cast<float>(n) / 16.0f;
            const float pa = static_cast<float>(p[3]) / 255.0f;
            const float q = pa * (1.0f - a) + a;
            for (int c = 0; c < 3; ++c) {
                const float s = sum[c] / static_cast<float>(n);
                p[c] = round_byte((static_cast<float>(p[c]) * pa * (1.0f - a) + s * a) /
                                  std::max(q, 0.000001f));
            }
            p[3] = round_byte(q * 255.0f);
        }
    }
}

}  // namespace

std::optional<DotSample> recording_dot_sample(uint32_t size, float u, float v) {
    return dot_sample(dot_geometry(size), u, v);
}

std::vector<uint8_t> orb_icon(uint32_t size, uint32_t accent, const OrbIconOpts& opts) {
    std::vector<uint8_t> img;
    if (auto stored = prerendered(size))
        img.assign(stored->begin(), stored->end());
    else
        img = logo::render_icon(size);
    if (size == 0) return img;

    if (opts.scale_x != 1.0f || opts.scale_y != 1.0f) img = squash(img, size, opts.scale_x, opts.scale_y);
    if (opts.glow > 0.0f) add_glow(img, size, opts.glow);
    if ((accent & 0xffffff) != (ORB_GREEN & 0xffffff)) recolour(img, accent);
    // After the recolouring, so the dot stays red whatever the accent.
    if (opts.recording) draw_recording_dot(img, size);
    return img;
}

std::shared_ptr<const IconImage> app_icon() {
    static const std::shared_ptr<const IconImage> icon = [] {
        auto i = std::make_shared<IconImage>();
        i->rgba = orb_icon(64, ORB_GREEN);
        i->width = i->height = 64;
        return i;
    }();
    return icon;
}

}  // namespace qm::icon_gen
