// The orb renderer: the program's logo, a glossy translucent green gel orb, drawn on the
// processor by ray marching a signed distance field. Every result is a pure function of the
// options, the row and the pixel, computed in 32-bit float, so an image comes out byte for byte
// the same whatever the thread count or the order in which its rows are rendered.
//
// Output images are straight-alpha sRGB RGBA8, size x size x 4 bytes, rows top-down with no gap
// between rows (the pixel layout of qm::Rgba).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm::logo {

// Half extent of the About orb's view: wider than the icons' so the orb has room around it.
inline constexpr float ABOUT_HALF = 1.75f;

// Everything that varies between the icon sizes and the frames of the animated orb.
struct Opts {
    uint32_t size = 0;         // output width and height in pixels
    float t = 0;               // animation phase in [0, 1): one spin plus one lump cycle
    float half = 0;            // half extent of the view at the target, world units
    float k = 0;               // smooth-union radius
    float disp = 0;            // amplitude of the fine surface displacement (0 = none)
    float outline_px = 0;      // dark outline width in output pixels, 0 for none
    float shadow = 0;          // contact shadow strength
    uint32_t ss = 1;           // supersamples per axis (0 counts as 1)
    bool small = false;        // small-size shading
    uint32_t march_steps = 0;  // ray-march steps to the surface
    uint32_t glow_steps = 0;   // inner-glow integration steps (0 counts as 1)
    float nucleus = 1;         // multiplier of the nucleus emission

    // The static logo at an icon size.
    static Opts icon(uint32_t size);
    // One frame of the About orb at phase t.
    static Opts about(uint32_t size, float t, uint32_t ss);
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

// The palette: linear colours decoded from the logo's sRGB colours.
struct Pal {
    Vec3 base, deep, outline;
    static Pal new_();
};

struct Lump {
    Vec3 centre;
    float radius = 0;
};

// The orb at one phase: where its lumps are, how it is turned and tilted.
struct Scene {
    std::array<Lump, 8> lumps{};
    Vec3 core_c;
    float k = 0;
    float disp = 0;
    float ang = 0;
    float tilt = 0;
    float t = 0;

    static Scene new_(const Opts& opts);
    float sdf(Vec3 p) const;
    Vec3 normal(Vec3 p) const;
};

// The one pixel loop: renders row y of the image into `row` (size x 4 bytes).
void render_row(const Scene& scene, const Opts& opts, const Pal& pal, uint32_t y,
                std::span<uint8_t> row);

// The whole image on every logical processor (4 when the count cannot be read).
std::vector<uint8_t> render(const Opts& opts);
// The whole image on at most `threads` threads (0 counts as 1; 1 renders on the calling thread).
std::vector<uint8_t> render_threads(const Opts& opts, uint32_t threads);
// render(Opts::icon(size)).
std::vector<uint8_t> render_icon(uint32_t size);

// One frame set up once and rendered a row at a time, from any number of threads at once.
class Prepared {
public:
    static Prepared new_(const Opts& opts);
    uint32_t size() const { return opts_.size; }
    // Renders row y into `row` (size x 4 bytes), byte for byte as render() would.
    void row(uint32_t y, std::span<uint8_t> row) const;

private:
    Prepared(const Opts& opts) : opts_(opts), scene_(Scene::new_(opts)), pal_(Pal::new_()) {}
    Opts opts_;
    Scene scene_;
    Pal pal_;
};

// 64-bit FNV-1a continued from h over `bytes`.
uint64_t fnv1a(uint64_t h, std::span<const uint8_t> bytes);
inline constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;

// Identifies the renderer's drawing: FNV-1a over the renderer's own source file as built into
// the program. Any change to the drawing code changes it, which invalidates frame caches.
uint64_t source_hash();

}  // namespace qm::logo
