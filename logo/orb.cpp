// The orb renderer: scene set-up, signed distance field, gel shading, the pixel loop and the
// threaded drivers. This file's bytes are built into the program and hashed (source_hash), so
// any edit here selects new frame caches. Everything is 32-bit float; the library is compiled
// without fast-math and without floating-point contraction so the bytes never depend on the
// compiler's choice of fused operations.
#include "logo/orb.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace qm::logo {

// The renderer's own source text, generated into the build tree (see CMakeLists.txt).
extern const unsigned char kOrbSource[];
extern const std::size_t kOrbSourceLen;

namespace {

constexpr float TAU = 6.28318530717958647692f;

constexpr float CORE_R = 0.86f;
// Rays are marched inside a sphere of this radius around the origin, so it must enclose the whole
// surface. The farthest lump in the table reaches 0.70 * 0.92 + 0.55 * 1.07 = 1.23 before blending
// and displacement; raising offsets, radii or the blend width uses up what is left.
constexpr float BOUND_R = 1.45f;
constexpr Vec3 EYE{0.0f, 1.0f, 6.2f};
constexpr Vec3 TARGET{0.0f, -0.06f, 0.0f};
constexpr float FLOOR_Y = -1.06f;
// Upper limit per channel for light seen through the gel, applied before absorption, so that the
// softbox, about 7 at its centre, does not burn a white patch through the body.
constexpr float TRANS_CAP = 0.45f;

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
// Per-channel product.
Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vec3& operator+=(Vec3& a, Vec3 b) { return a = a + b; }

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// The lower limit on the length turns a zero vector into zero instead of NaN.
Vec3 normalize(Vec3 a) { return a / std::max(length(a), 1e-9f); }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 vexp(Vec3 a) { return {std::exp(a.x), std::exp(a.y), std::exp(a.z)}; }
Vec3 vmin(Vec3 a, float m) { return {std::min(a.x, m), std::min(a.y, m), std::min(a.z, m)}; }

// A positive angle turns +z toward +x, and rot_x turns +y toward +z. Negating the angle undoes the
// turn, which Scene::sdf relies on.
Vec3 rot_y(Vec3 p, float a) {
    const float s = std::sin(a), c = std::cos(a);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}
Vec3 rot_x(Vec3 p, float a) {
    const float s = std::sin(a), c = std::cos(a);
    return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
// The step falls instead of rising when a exceeds b.
float smoothstep(float a, float b, float x) {
    // a and b must differ. With a = -0.2 and b = -0.9, x = -0.55 gives t = -0.35 / -0.7 = 0.5 and
    // a result of 0.5, while any x above -0.2 gives 0.
    const float t = clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}
Vec3 mix(Vec3 a, Vec3 b, float t) { return a * (1.0f - t) + b * t; }

Vec3 reflect(Vec3 i, Vec3 n) { return i - n * (2.0f * dot(i, n)); }
// False on total internal reflection.
bool refract(Vec3 i, Vec3 n, float eta, Vec3& out) {
    // Both vectors must be unit length, with n pointing against i; eta is the index on the
    // incoming side over the index beyond. k is the squared cosine of the refracted angle. Leaving
    // the gel at eta = 1.42, k turns negative once c drops below about 0.71, and out then stays
    // untouched.
    const float c = -dot(n, i);
    const float k = 1.0f - eta * eta * (1.0f - c * c);
    if (k < 0.0f) return false;
    out = i * eta + n * (eta * c - std::sqrt(k));
    return true;
}

// Minimum with a rounded join of width k, which must be above zero. Where a and b differ by k or
// more, h clamps to 0 or 1 and the plain minimum comes back. Where they are equal the result lies
// k / 4 lower: 0.075 for k = 0.30, which is the fillet that fills the creases.
float smin(float a, float b, float k) {
    const float h = clamp01(0.5f + 0.5f * (b - a) / k);
    return b * (1.0f - h) + a * h - k * h * (1.0f - h);
}

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float x) {
    x = clamp01(x);
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// Tone curve from open-ended linear light to 0..1. An input of 1 gives 2.54 / 3.16 = 0.80, leaving
// room for highlights above 1 before the clamp cuts in.
float aces(float x) { return clamp01(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f)); }

// Integer hash to [0, 1); the multiplications wrap in 32 bits.
float hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    // A float holds 24 bits exactly, so the low 8 are dropped; converting all 32 could round the
    // largest values up to 1.0.
    return static_cast<float>(x >> 8) / 16777216.0f;
}

// Direction toward the main light. The softbox, the diffuse term and the highlights all take it
// from here, which keeps them in agreement.
Vec3 key_dir() { return normalize({-0.55f, 0.75f, 0.55f}); }

// A lump at rest. dir need not be unit length, since Scene::new_ normalizes it; ph shifts the
// lump's motion in time so that the eight do not move in step.
struct LumpDef {
    Vec3 dir;
    float off, r, ph;
};
constexpr std::array<LumpDef, 8> LUMPS{{
    {{-0.55f, 0.62f, 0.55f}, 0.70f, 0.55f, 0.0f},
    {{0.68f, 0.45f, 0.40f}, 0.68f, 0.50f, 1.1f},
    {{0.05f, -0.30f, 1.0f}, 0.66f, 0.52f, 2.3f},
    {{-0.80f, -0.45f, 0.10f}, 0.68f, 0.50f, 3.4f},
    {{0.75f, -0.50f, -0.10f}, 0.70f, 0.48f, 4.2f},
    {{-0.10f, 0.92f, -0.35f}, 0.66f, 0.50f, 5.0f},
    {{-0.35f, 0.05f, -0.95f}, 0.68f, 0.52f, 0.7f},
    {{0.45f, 0.10f, -0.90f}, 0.66f, 0.48f, 1.9f},
}};

// Takes 0xRRGGBB and returns linear light, the space all shading works in: 0x7fd36a becomes about
// (0.21, 0.65, 0.14).
Vec3 srgb8(uint32_t hex) {
    return {srgb_to_linear(static_cast<float>((hex >> 16) & 0xff) / 255.0f),
            srgb_to_linear(static_cast<float>((hex >> 8) & 0xff) / 255.0f),
            srgb_to_linear(static_cast<float>(hex & 0xff) / 255.0f)};
}

struct Camera {
    Vec3 forward, right, up;
    float dist, scale;
    explicit Camera(float half) {
        forward = normalize(TARGET - EYE);
        // The view must not run parallel to the y axis, or this cross product is zero and the
        // camera loses its right and up.
        right = normalize(cross(forward, {0.0f, 1.0f, 0.0f}));
        up = cross(right, forward);
        dist = length(TARGET - EYE);
        // An offset of 1 * scale on a forward vector of length 1 reaches half at the target's
        // distance, so the image spans 2 * half world units there. render_row derives the width of
        // a pixel from the same span.
        scale = half / dist;
    }
};

// The studio's softbox, seen in reflections and through the gel.
Vec3 env_softbox(Vec3 d, bool small) {
    const Vec3 kd = key_dir();
    const float f = dot(d, kd);
    // Directions facing away from the lamp must stop here: dividing by a negative f would project
    // a second, mirrored softbox behind the scene.
    if (f <= 0.0f) return {};
    const Vec3 kr = normalize(cross({0.0f, 1.0f, 0.0f}, kd));
    const Vec3 ku = cross(kd, kr);
    const float x = dot(d, kr) / f;
    const float y = dot(d, ku) / f;
    const float ex = x / 0.34f, ey = y / 0.22f;
    const float e = std::sqrt(ex * ex + ey * ey);
    // The lamp is an ellipse whose rim lies at e = 1. Small icons start the fade earlier, at 0.6
    // instead of 0.78, for a softer edge; the sheen is a faint halo running on to e = 2.6.
    const float m = 1.0f - smoothstep(small ? 0.6f : 0.78f, 1.0f, e);
    const float sheen = 1.0f - smoothstep(0.6f, 2.6f, e);
    return Vec3{1.0f, 1.0f, 0.97f} * (7.0f * m) + Vec3{0.9f, 1.0f, 0.95f} * (0.9f * sheen);
}

// The rest of the studio: sky gradient, a rim strip and the floor bounce.
Vec3 env_rest(Vec3 d) {
    const Vec3 sky = mix(Vec3{0.01f, 0.012f, 0.012f}, Vec3{0.32f, 0.36f, 0.36f},
                         smoothstep(-0.3f, 1.0f, d.y));
    const Vec3 sd = normalize({0.95f, 0.15f, -0.35f});
    const float strip = smoothstep(0.88f, 0.97f, dot(d, sd)) *
                        (1.0f - smoothstep(0.35f, 0.6f, std::fabs(d.y - 0.1f)));
    return sky + Vec3{0.85f, 1.0f, 0.9f} * (3.5f * strip) +
           Vec3{0.12f, 0.25f, 0.1f} * smoothstep(-0.2f, -0.9f, d.y);
}

// The two halves stay separate functions because the reflection in shade_ray looks them up along
// different directions.
Vec3 env(Vec3 d, bool small) { return env_rest(d) + env_softbox(d, small); }

// Linear colour, not multiplied by its coverage; render_row does that when it sums the samples.
struct Shade {
    Vec3 col;
    float cov;
};

// Colour and coverage for one ray. rd must be unit length, as the sphere test and the marching
// both take t for a distance; px_world is the width of a pixel at the target. A miss ends as
// outline, floor shadow or nothing, and a hit goes through the full gel shading.
Shade shade_ray(const Scene& sc, const Opts& o, const Pal& pal, Vec3 ro, Vec3 rd, float px_world) {
    const float ow = o.outline_px * px_world;
    // The bounding sphere grows by the outline's width so that rays passing just beside the orb
    // are still marched and get a closest distance.
    const float br = BOUND_R + ow;
    const float b = dot(ro, rd);
    const float c = dot(ro, ro) - br * br;
    const float h = b * b - c;

    bool hit = false;
    float t = 0.0f;
    float dmin = INFINITY;
    if (h > 0.0f) {
        const float sh = std::sqrt(h);
        const float t_far = -b + sh;
        t = std::max(-b - sh, 0.0f);
        float last = INFINITY;
        bool passed = false;
        for (uint32_t i = 0; i < o.march_steps; ++i) {
            const float d = sc.sdf(ro + rd * t);
            last = d;
            dmin = std::min(dmin, d);
            if (d < 0.0005f) {
                hit = true;
                break;
            }
            // Blending and displacement make the field only roughly a distance, so the step stays
            // a little short of it to avoid jumping through the surface.
            t += 0.95f * d;
            if (t > t_far) {
                passed = true;
                break;
            }
        }
        // A ray skimming a crease can use up its steps just outside the surface; counting it as
        // a hit keeps the silhouette free of holes.
        if (!hit && !passed && last < 0.5f * px_world) hit = true;
    }

    if (!hit) {
        // dmin is the smallest distance met along the march; within the outline's width the ray
        // paints solid outline. This comes before the shadow, so the outline would cover it.
        if (ow > 0.0f && dmin < ow) return {pal.outline, 1.0f};
        if (o.shadow > 0.0f && rd.y < 0.0f) {
            // The eye is above the floor and rd.y is negative here, so the division is sound and
            // the point lies in front of the camera. The shadow is two Gaussians around the
            // origin; with shadow = 0.55 its centre covers 0.55 * 1.15 = 0.63.
            const Vec3 q = ro + rd * ((FLOOR_Y - ro.y) / rd.y);
            const float r2 = q.x * q.x + q.z * q.z;
            const float cov = clamp01(
                o.shadow * (0.55f * std::exp(-r2 / 0.30f) + 0.6f * std::exp(-r2 / 0.06f)));
            return {{0.0f, 0.004f, 0.001f}, cov};
        }
        return {{}, 0.0f};
    }

    const Vec3 pos = ro + rd * t;
    const Vec3 n = sc.normal(pos);
    const Vec3 v = -rd;
    const float ndv = clamp01(dot(n, v));
    // Schlick's approximation of Fresnel reflection: 0.04 seen head on, rising to 1 at the
    // silhouette.
    const float fres = 0.04f + 0.96f * std::pow(1.0f - ndv, 5.0f);

    // Crease occlusion.
    float occ = 0.0f;
    // Five probes step out along the normal, 0.05 to 0.25 away. On open ground the field equals
    // the probe's distance and adds nothing; in a crease it is smaller. If it were 0 at all five,
    // occ would be 0.25 and ao 1 - 0.8 = 0.2.
    for (int i = 1; i <= 5; ++i) {
        const float fi = static_cast<float>(i);
        occ += std::max(0.05f * fi - sc.sdf(pos + n * (0.05f * fi)), 0.0f) / fi;
    }
    const float ao = clamp01(1.0f - 3.2f * occ);

    // Thickness along the refracted ray.
    Vec3 rin = rd;
    // The result can be ignored: going into the denser gel k stays above 0.5, so total reflection
    // cannot occur.
    refract(rd, n, 1.0f / 1.42f, rin);
    const Vec3 pe = pos - n * 0.003f;
    float s = 0.02f;
    for (int i = 0; i < 48; ++i) {
        const float d = -sc.sdf(pe + rin * s);
        if (d < 0.001f) break;
        // The minimum step keeps the walk moving where the field is almost flat against the
        // surface. The walk ends on leaving the gel, after 48 steps, or beyond 3.2, which is more
        // than the bounding sphere's diameter of 2.9.
        s += std::max(d, 0.006f);
        if (s > 3.2f) break;
    }
    const float thick = s;

    // Exit and Beer-Lambert absorption of what is seen through the gel.
    const Vec3 ne = sc.normal(pe + rin * thick);
    Vec3 rout;
    // The ray leaves from inside, hence the flipped normal. On total internal reflection rout is
    // not set, so the mirrored direction takes its place.
    if (!refract(rin, -ne, 1.42f, rout)) rout = reflect(rin, -ne);
    // Absorption per unit length in red, green and blue. Green is absorbed least, so thicker gel
    // looks greener: at thickness 1 the large orb lets through about 0.03, 0.43 and 0.015.
    const Vec3 sigma = o.small ? Vec3{3.0f, 0.75f, 3.9f} : Vec3{3.4f, 0.85f, 4.2f};
    const Vec3 through = mul(vmin(env(rout, o.small), TRANS_CAP), vexp(sigma * -thick));

    // Inner glow and the luminous nucleus along the refracted path.
    const uint32_t steps = std::max(o.glow_steps, 1u);
    // Weighting samples by ds makes the sums approximate integrals, so brightness does not scale
    // with the step count and the 12 steps of Opts::about match the 36 of a large icon closely.
    const float ds = thick / static_cast<float>(steps);
    const float cr = o.small ? 0.38f : 0.36f;
    const Vec3 gc{0.05f, -0.30f, 0.15f};
    Vec3 glow, core;
    for (uint32_t i = 0; i < steps; ++i) {
        const float si = (static_cast<float>(i) + 0.5f) * ds;
        const Vec3 q = pe + rin * si;
        const Vec3 qg = q - gc;
        glow += vexp(sigma * (-0.6f * si)) * (std::exp(-2.0f * dot(qg, qg)) * ds);
        const float dist = length(q - sc.core_c);
        const float dc = std::max(dist - cr, 0.0f);
        core += vexp(sigma * (-0.45f * si)) *
                (std::exp(-26.0f * dc * dc) * (dist < cr ? 1.6f : 1.0f) * ds);
    }
    glow = mul(glow, Vec3{0.36f, 1.0f, 0.22f} * 0.75f) +
           mul(core, Vec3{0.85f, 1.0f, 0.30f} * ((o.small ? 1.0f : 1.15f) * o.nucleus));

    // Body.
    const Vec3 l = key_dir();
    // Light wraps past the terminator: a surface square to the light gets 0.33, and it reaches 0
    // at a dot product of -0.5.
    const float wrap = clamp01((dot(n, l) + 0.5f) / 1.5f);
    const Vec3 diffuse = pal.base * (0.12f * wrap);
    const Vec3 caustic = Vec3{0.45f, 1.0f, 0.35f} *
                         (0.55f * smoothstep(0.1f, -0.9f, n.y) * smoothstep(0.0f, 0.6f, ndv) *
                          (o.small ? 0.6f : 1.0f));
    Vec3 body = (through + glow + diffuse + mul(caustic, pal.base * 1.4f)) * (0.35f + 0.65f * ao);
    // Creases go rich deep green rather than grey.
    body = mix(body, pal.deep * 0.6f, (1.0f - ao) * 0.45f);

    // Reflection with the normal bent halfway toward the sphere's: one stable dome glint
    // instead of streaks along the lumps while the orb spins.
    const Vec3 sphere_n = normalize(pos);
    const Vec3 ns = normalize(mix(n, sphere_n, 0.5f));
    const Vec3 refl =
        (env_rest(reflect(rd, n)) + env_softbox(reflect(rd, ns), o.small)) * (0.25f + 0.75f * ao);

    // Highlights and rim.
    const Vec3 hv = normalize(l + v);
    const float ndh = clamp01(dot(n, hv));
    const float nsh = clamp01(dot(ns, hv));
    const Vec3 ng = normalize(mix(n, sphere_n, 0.78f));
    const float ngh = clamp01(dot(ng, hv));
    // The exponent sets the glint's size: 700 falls to half about 2.5 degrees from the peak, 90 at
    // about 7 degrees. Small icons need the wider one because a glint that narrow would be lost
    // within a pixel.
    const float specular =
        o.small ? 0.08f * std::pow(ndh, 16.0f) + 3.0f * std::pow(ngh, 90.0f)
                : 0.08f * std::pow(ndh, 16.0f) + 0.15f * std::pow(nsh, 60.0f) +
                      4.0f * std::pow(ngh, 700.0f);
    const Vec3 rim = Vec3{0.55f, 1.0f, 0.6f} * (std::pow(1.0f - ndv, 2.5f) * 0.35f * ao);

    const Vec3 col = body * (1.0f - fres) + refl * fres + Vec3{1.0f, 1.0f, 1.0f} * specular + rim;
    const float exposure = o.small ? 1.2f : 1.0f;
    return {{aces(col.x * exposure), aces(col.y * exposure), aces(col.z * exposure)}, 1.0f};
}

// Cuts off the fraction, so callers add 0.5 to round. The clamp must come before the cast, because
// converting a float outside the byte's range is undefined.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

uint32_t processor_count() {
    // The standard library returns 0 when it cannot tell the number of processors.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4u : n;
}

}  // namespace

Opts Opts::icon(uint32_t size) {
    struct Row {
        uint32_t max;
        float half, k, outline_px, shadow;
        uint32_t ss;
    };
    // Rows must stay in ascending order of max, as the first one not below the size wins: size 40
    // passes 16, 20, 24 and 32 and takes the row for 48. The UINT32_MAX row guarantees that the
    // search ends.
    static constexpr Row kRows[] = {
        {16, 1.22f, 0.40f, 0.85f, 0.0f, 8},  {20, 1.24f, 0.40f, 0.80f, 0.0f, 8},
        {24, 1.24f, 0.40f, 0.75f, 0.0f, 8},  {32, 1.28f, 0.34f, 0.70f, 0.0f, 8},
        {48, 1.40f, 0.30f, 0.0f, 0.35f, 8},  {64, 1.41f, 0.30f, 0.0f, 0.42f, 6},
        {128, 1.42f, 0.30f, 0.0f, 0.50f, 5}, {UINT32_MAX, 1.42f, 0.30f, 0.0f, 0.55f, 5},
    };
    const Row* row = kRows;
    while (size > row->max) ++row;
    Opts o;
    o.size = size;
    o.t = 0.0f;
    o.half = row->half;
    o.k = row->k;
    o.disp = size >= 128 ? 0.02f : 0.0f;
    o.outline_px = row->outline_px;
    o.shadow = row->shadow;
    o.ss = row->ss;
    o.small = size <= 32;
    o.march_steps = 160;
    o.glow_steps = o.small ? 16 : 36;
    o.nucleus = 1.0f;
    return o;
}

Opts Opts::about(uint32_t size, float t, uint32_t ss) {
    Opts o;
    o.size = size;
    o.t = t;
    o.half = ABOUT_HALF;
    o.k = 0.30f;
    o.disp = 0.02f;
    o.outline_px = 0.0f;
    o.shadow = 0.30f;
    o.ss = std::max(ss, 1u);
    o.small = false;
    // Fewer steps tear the silhouette where rays skim the creases.
    o.march_steps = 256;
    o.glow_steps = 12;
    o.nucleus = 1.0f;
    return o;
}

Pal Pal::new_() { return {srgb8(0x7fd36a), srgb8(0x06301a), srgb8(0x0f4a14)}; }

// Places the orb for time t, where one unit is a full loop. Here and in sdf, t enters through
// sines and cosines of whole multiples of TAU * t, so t = 1 shows the same shape as t = 0 and the
// animation closes without a jump. Changed speeds must stay whole multiples.
Scene Scene::new_(const Opts& o) {
    Scene sc;
    sc.t = o.t;
    sc.k = o.k;
    sc.disp = o.disp;
    sc.ang = TAU * o.t;
    sc.tilt = 0.12f * std::sin(TAU * o.t);
    for (std::size_t i = 0; i < LUMPS.size(); ++i) {
        const LumpDef& l = LUMPS[i];
        // The lumps wander over the surface while the orb spins once and breathe twice a loop.
        const Vec3 wander{std::cos(TAU * o.t + l.ph), std::sin(2.0f * TAU * o.t + 1.7f * l.ph), 0.0f};
        const Vec3 d = normalize(normalize(l.dir) + wander * 0.12f);
        // Spin first, then tilt; sdf undoes them in the opposite order to get back to the orb's
        // own frame.
        sc.lumps[i].centre = rot_x(rot_y(d * (l.off * 0.92f), sc.ang), sc.tilt);
        sc.lumps[i].radius = l.r * (1.0f + 0.07f * std::sin(2.0f * TAU * o.t + l.ph));
    }
    sc.core_c = rot_y({0.06f, -0.10f, 0.05f}, sc.ang);
    return sc;
}

// Approximate signed distance, negative inside. The lumps are merged into the core one after
// another, and since smin depends on the order of its merges, reordering the table changes the
// shape slightly.
float Scene::sdf(Vec3 p) const {
    float d = length(p) - CORE_R;
    for (const Lump& l : lumps) d = smin(d, length(p - l.centre) - l.radius, k);
    if (disp > 0.0f) {
        // The displacement lives in the orb's own frame so it turns with the orb.
        const Vec3 q = rot_y(rot_x(p, -tilt), -ang);
        d += disp * std::sin(2.3f * q.x + 0.7f + TAU * t) * std::sin(2.1f * q.y + 1.3f) *
             std::sin(2.5f * q.z + 0.4f - TAU * t);
    }
    return d;
}

Vec3 Scene::normal(Vec3 p) const {
    constexpr float e = 0.0015f;
    // Corners of a tetrahedron, which give the gradient from four samples instead of the six of
    // central differences. They add up to zero, so the field's own value at p cancels out and the
    // slope remains.
    constexpr Vec3 dirs[4] = {{1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {1, 1, 1}};
    Vec3 sum;
    for (const Vec3& d : dirs) sum += d * sdf(p + d * e);
    return normalize(sum);
}

// Writes one row of size * 4 bytes of RGBA with straight alpha, and row must hold that many. It
// changes nothing else, so different rows can be drawn at the same time.
void render_row(const Scene& scene, const Opts& opts, const Pal& pal, uint32_t y,
                std::span<uint8_t> row) {
    const uint32_t size = opts.size;
    const float fsize = static_cast<float>(size);
    const float px_world = 2.0f * opts.half / fsize;
    const uint32_t n = std::max(opts.ss, 1u);
    const float fn = static_cast<float>(n);
    const float rays = static_cast<float>(n * n);
    const Camera cam(opts.half);

    for (uint32_t x = 0; x < size; ++x) {
        Vec3 acc;
        float acov = 0.0f;
        for (uint32_t sy = 0; sy < n; ++sy) {
            for (uint32_t sx = 0; sx < n; ++sx) {
                // Sample centres map to -1..1 across the image: at size 16 with n = 8 the first is
                // (0.0625 / 16) * 2 - 1 = -0.992. v is flipped because row 0 is the top.
                const float u =
                    ((static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / fn) / fsize) * 2.0f - 1.0f;
                const float v =
                    1.0f - ((static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / fn) / fsize) * 2.0f;
                const Vec3 rd = normalize(cam.forward + cam.right * (u * cam.scale) +
                                          cam.up * (v * cam.scale));
                const Shade s = shade_ray(scene, opts, pal, EYE, rd, px_world);
                acc += s.col * s.cov;
                acov += s.cov;
            }
        }
        uint8_t* px = row.data() + std::size_t(x) * 4;
        const float a = acov / rays;
        // An empty pixel leaves here, before the division by a.
        if (a <= 0.0f) {
            px[0] = px[1] = px[2] = px[3] = 0;
            continue;
        }
        // Supersampling happens in premultiplied linear space; the dither breaks up banding in
        // the soft shadow and the gel's gradients.
        const float dither = hash((y * 7919u) ^ (x * 104729u)) - 0.5f;
        // Dividing by the coverage restores the colour: one ray of four with 0.8 and three misses
        // give 0.2 / 0.25 = 0.8 at alpha 0.25.
        const Vec3 straight = (acc / rays) / a;
        px[0] = to_byte(linear_to_srgb(straight.x) * 255.0f + 0.5f + dither);
        px[1] = to_byte(linear_to_srgb(straight.y) * 255.0f + 0.5f + dither);
        px[2] = to_byte(linear_to_srgb(straight.z) * 255.0f + 0.5f + dither);
        // Whole values survive the dither, which lies in [-0.5, 0.5): full coverage gives 255 to
        // just under 256 and stays 255, while 128.3 becomes 129 for about three pixels in ten. The
        // dither depends on position alone, so the bytes do not vary with the thread count.
        px[3] = to_byte(clamp01(a) * 255.0f + 0.5f + dither);
    }
}

std::vector<uint8_t> render_threads(const Opts& opts, uint32_t threads) {
    const uint32_t size = opts.size;
    std::vector<uint8_t> out(std::size_t(size) * size * 4, 0);
    // Must come before the clamp below, whose upper bound may not be less than 1.
    if (size == 0) return out;
    const Scene scene = Scene::new_(opts);
    const Pal pal = Pal::new_();
    const std::size_t stride = std::size_t(size) * 4;
    auto row_of = [&](uint32_t y) { return std::span<uint8_t>(out.data() + y * stride, stride); };
    threads = std::clamp(threads, 1u, size);
    if (threads == 1) {
        for (uint32_t y = 0; y < size; ++y) render_row(scene, opts, pal, y, row_of(y));
        return out;
    }
    // Rows are dealt round-robin so every thread gets a share of the empty top and bottom and
    // of the busy middle.
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (uint32_t b = 0; b < threads; ++b) {
        // b is copied because the loop goes on changing it. The rest can be shared by reference:
        // the workers are joined before the function returns, and no two write the same row. With
        // 4 threads, worker 1 draws rows 1, 5, 9 and so on.
        workers.emplace_back([&, b] {
            for (uint32_t y = b; y < size; y += threads) render_row(scene, opts, pal, y, row_of(y));
        });
    }
    for (auto& w : workers) w.join();
    return out;
}

std::vector<uint8_t> render(const Opts& opts) { return render_threads(opts, processor_count()); }

std::vector<uint8_t> render_icon(uint32_t size) { return render(Opts::icon(size)); }

Prepared Prepared::new_(const Opts& opts) { return Prepared(opts); }

void Prepared::row(uint32_t y, std::span<uint8_t> row) const {
    render_row(scene_, opts_, pal_, y, row);
}

// FNV-1a. The running value is passed in, so hashing can go on over several pieces by feeding one
// result into the next call; empty input returns h unchanged.
uint64_t fnv1a(uint64_t h, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

uint64_t source_hash() {
    // Computed on the first call and kept; the language makes this initialization happen once even
    // when threads race for it.
    static const uint64_t h = fnv1a(FNV_OFFSET, {kOrbSource, kOrbSourceLen});
    return h;
}

}  // namespace qm::logo
