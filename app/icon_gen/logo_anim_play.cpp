// Playback of the animated orb: the per-context state, the choice of frame and blend step for a
// phase, the one texture per context (uploaded again only when what it shows changes), the small
// orb cut from the large frames, the glow sprite mesh, the desktop's animation setting, and the
// reaper that lets an unused orb go.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "app/icon_gen/logo_anim.hpp"
#include "app/icon_gen/logo_anim_internal.hpp"
#include "core/base/log.hpp"
#include "core/base/num.hpp"
#include "core/base/thread.hpp"

namespace qm::logo_anim {
namespace {

using namespace std::chrono_literals;

// Ages here, such as a minute without use, are differences between two now() values, so the time
// source must be monotonic: with steady_clock, setting the system date neither frees an orb early
// nor keeps it longer. Sleeping goes through the same object, so a replacement clock controls both
// the reaper's waits and the ages it measures.
class SystemClock final : public Clock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};

// Both hooks are atomic because they may be installed on one thread and read on another; the
// frames-freed hook is called from the reaper thread.
std::atomic<AnimationSettingReader> g_setting_reader{nullptr};
std::atomic<FramesFreedHook> g_frames_freed{nullptr};

// The desktop's animation setting; on when it cannot be read.
bool read_setting_on() {
    // Loaded once into a local, so a reader uninstalled between the null test and the call cannot
    // turn the call into a null one.
    auto reader = g_setting_reader.load();
    if (!reader) return true;
    return reader().value_or(true);
}

LogoAnimState fresh_state(Clock& clock) {
    LogoAnimState s;
    s.last_seen = clock.now();
    s.table = std::make_shared<FrameTable>();
    s.job = std::make_shared<OrbJob>();
    return s;
}

// The caller holds st.mutex, which makes the test and the set one step. shared_from_this needs a
// state owned by a shared_ptr, as new_clock makes it. Reaping replaces s with a fresh state, so
// the next use starts another reaper.
void start_reaper_once(SharedState& st) {
    if (st.s.reaper_started) return;
    st.s.reaper_started = true;
    spawn_reaper(st.shared_from_this());
}

// Gives the reaped state's textures to the GUI thread instead of freeing them here.
void release_textures(SharedState& st) {
    // The released list sits in SharedState beside s, not inside it, so the ids survive when the
    // reaper replaces s.
    if (st.s.texture) st.released.push_back(*st.s.texture);
    for (const auto& [n, e] : st.s.small_orbs) st.released.push_back(e.texture);
}

// Outside the frame range 0..95, so a cached "no partner" cannot be mistaken for a blend with
// frame 0.
constexpr uint64_t kNoPartner = UINT64_MAX;

// The reaper looks at its state every 10 s, and frees it a minute after its last use.
constexpr Duration kReaperTick = 10s;
constexpr Duration kUnusedFor = 60s;

// Needs st.mutex held and the context that created the textures. Clearing the list afterwards
// keeps an id from being freed twice.
void free_released_locked(SharedState& st, Context& ctx) {
    for (TextureId id : st.released) ctx.free_texture(id);
    st.released.clear();
}

std::optional<TextureId> current_texture_locked(SharedState& st, Context& ctx, double t) {
    LogoAnimState& s = st.s;
    free_released_locked(st, ctx);
    const Instant now = st.clock->now();
    s.last_seen = now;
    // Only showing the orb sets shown_at, whereas tick renews last_seen alone. The first decides
    // the producer's urgency, the second how long the state lives.
    s.shown_at = now;
    start_reaper_once(st);
    if (!s.setting_checked_at || now - *s.setting_checked_at > 2s) {
        // Off only when the desktop says so; an unreadable setting counts as on.
        s.animations_off = !read_setting_on();
        s.setting_checked_at = now;
    }
    const SizeSs z = size_for_scale(ctx.pixels_per_point());
    // Called on every draw; a repeated request leaves the current run alone, so this costs a
    // render only when the size or the animation setting calls for one.
    spawn_render_thread(st, ctx, z.size, z.ss, !s.animations_off, true);
    const FrameBlend fb = frame_for_phase(t, s.animations_off);
    // These stores come after spawn_render_thread because that call may replace s.job; set
    // earlier, the position and urgency would go to the cancelled run.
    s.job->position.store(fb.frame, std::memory_order_relaxed);
    s.job->urgent.store(true, std::memory_order_relaxed);
    return frame_texture(st, ctx, fb.frame, fb.blend);
}

}  // namespace

std::shared_ptr<Clock> system_clock() {
    // Initialised once, even if threads race for the first call. States hold it by shared_ptr, so
    // a detached reaper still sleeping at exit keeps its clock alive.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<SharedState> new_clock(std::shared_ptr<Clock> clock) {
    auto st = std::make_shared<SharedState>();
    st->clock = std::move(clock);
    st->s = fresh_state(*st->clock);
    return st;
}

// Gives the frame side in pixels and the supersampling factor. Scale 1 gives 184 px with factor 2;
// scale 1.5 gives 276 px with factor 1, as large frames go without supersampling.
SizeSs size_for_scale(float s) {
    // fmax picks 16 for a NaN scale; the cast saturates above the 32-bit range.
    const float px = std::fmax(std::round(184.0f * s), 16.0f);
    return {saturating_cast<uint32_t>(px), s < 1.5f ? 2u : 1u};
}

// Splits a phase, where 1.0 is one full loop, into a frame and a blend step of 0..31 towards the
// next frame. For t = 0.26, x is 24.96: frame 24, step 30. For t = -0.25 the phase becomes 0.75:
// frame 72, step 0.
FrameBlend frame_for_phase(double t, bool animations_off) {
    if (animations_off) return {STILL_FRAME, 0};
    double f = std::fmod(t, 1.0);
    if (f < 0) f += 1.0;
    const double x = f * FRAME_COUNT;
    const double whole = std::floor(x);
    // Adding 1.0 to a tiny negative remainder can round to exactly 1.0, which makes whole 96; the
    // modulo brings that back to frame 0.
    const uint64_t frame = saturating_cast<uint64_t>(whole) % FRAME_COUNT;
    const uint32_t blend = saturating_cast<uint32_t>(std::floor((x - whole) * 32.0));
    return {frame, blend};
}

void install_animation_setting_reader(AnimationSettingReader reader) { g_setting_reader.store(reader); }

bool animations_enabled() { return animations_enabled(*system_clock()); }

// The cached answer is shared by the whole process, whichever clock is passed. The lock stays held
// during the read, so simultaneous callers wait for one read instead of each making their own.
bool animations_enabled(Clock& clock) {
    static std::mutex mutex;
    static std::optional<Instant> checked_at;
    static std::optional<bool> value;
    std::lock_guard lock(mutex);
    const Instant now = clock.now();
    // The age is cut to whole seconds: at 1.9 s it counts as 1 and the old value is returned, from
    // 2.0 s the setting is read again.
    if (checked_at && value && std::chrono::floor<std::chrono::seconds>(now - *checked_at) < 2s)
        return *value;
    value = read_setting_on();
    checked_at = now;
    return *value;
}

// Keeps the frames loaded, and prepares them, while no page shows the orb. Each call counts as a
// use, so the reaper's minute starts over.
void tick(SharedState& st, Context& ctx, float scale, bool defer) {
    std::lock_guard lock(st.mutex);
    LogoAnimState& s = st.s;
    free_released_locked(st, ctx);
    const Instant now = st.clock->now();
    s.last_seen = now;
    // No page shows the orb: the producer may run at the lowest priority.
    if (!s.shown_at || now - *s.shown_at > 1s) s.job->urgent.store(false, std::memory_order_relaxed);
    start_reaper_once(st);
    const SizeSs z = size_for_scale(scale);
    // Only an animated request ends the call here. After a still-only one the setting is read
    // again below, so animations switched on later lead to an animated request.
    if (s.request.animated && s.request.size == z.size && s.request.ss == z.ss) return;
    // The producer starts on the second frame at a new size, not on the first frame a window
    // is drawn.
    if (defer && s.pending != std::pair{z.size, z.ss}) {
        s.pending = std::pair{z.size, z.ss};
        // Without this repaint an idle window might not draw the second frame that starts the
        // producer. If the size changes again in between, the wait begins anew with that size.
        ctx.repaint_handle()();
        return;
    }
    spawn_render_thread(st, ctx, z.size, z.ss, read_setting_on(), false);
}

std::optional<TextureId> current_texture(SharedState& st, Context& ctx, double t) {
    std::lock_guard lock(st.mutex);
    return current_texture_locked(st, ctx, t);
}

// Expects st.mutex to be held and takes the table's mutex inside it, the same order as
// reaper_step; the reverse order elsewhere could deadlock. Returns nothing while the table has no
// frame at all.
std::optional<TextureId> frame_texture(SharedState& st, Context& ctx, uint64_t a, uint32_t b) {
    LogoAnimState& s = st.s;
    Frame frame, partner;
    uint64_t i = 0, partner_index = kNoPartner;
    uint32_t version = 0, partner_version = 0, blend = 0;
    {
        std::lock_guard lock(s.table->mutex);
        const auto& frames = s.table->frames;
        if (frames.size() != FRAME_COUNT) return std::nullopt;
        a %= FRAME_COUNT;
        // The wanted frame, else the nearest one before it that exists.
        bool found = false;
        for (uint64_t k = 0; k < FRAME_COUNT && !found; ++k) {
            // Adding FRAME_COUNT before subtracting keeps the unsigned value from wrapping:
            // wanting frame 1 when only 94 exists, k = 3 gives (1 + 96 - 3) % 96 = 94.
            i = (a + FRAME_COUNT - k) % FRAME_COUNT;
            found = frames[i] != nullptr;
        }
        if (!found) return std::nullopt;
        version = s.table->versions[i];
        const uint64_t j = (i + 1) % FRAME_COUNT;
        // Blending needs the wanted frame itself. With an older substitute in its place, the step
        // towards the next frame would not fit, so the substitute is shown plain.
        if (b > 0 && i == a && frames[j]) {
            partner_index = j;
            partner_version = s.table->versions[j];
            blend = b;
        }
        // The versions matter as well as the indices: when a full frame replaces a preview in the
        // same slot, only the version changes, and without it the preview would stay on screen.
        if (s.cache_valid && s.texture && s.cache_frame == i && s.cache_partner == partner_index &&
            s.cache_blend == blend && s.cache_version == version &&
            s.cache_partner_version == partner_version)
            return s.texture;
        // Copying the shared pointers keeps the pixels alive after the unlock, even if the
        // producer replaces the slot, so mixing and upload do not hold it up.
        frame = frames[i];
        if (partner_index != kNoPartner) partner = frames[partner_index];
    }

    std::shared_ptr<const ColorImage> image = frame;
    if (partner) {
        auto mixed = std::make_shared<ColorImage>(*frame);
        if (partner->width == frame->width && partner->height == frame->height) {
            // Turns the step into a weight out of 256: step 16 gives 128, an even mix, and step 31
            // gives 248. The added 128 below rounds the shifted sum to nearest.
            const uint32_t w = static_cast<uint32_t>(
                std::floor(std::min(static_cast<float>(blend) / 32.0f, 1.0f) * 256.0f));
            const auto& y = partner->rgba;
            for (std::size_t k = 0; k < mixed->rgba.size(); ++k)
                mixed->rgba[k] = static_cast<uint8_t>((mixed->rgba[k] * (256 - w) + y[k] * w + 128) >> 8);
        }
        image = std::move(mixed);
    }
    // Kept so that paint_small_orb can shrink exactly what the large texture shows, blend
    // included.
    s.image = image;
    if (!s.texture)
        s.texture = ctx.create_texture("about-logo", *image);
    else
        ctx.update_texture(*s.texture, *image);
    s.cache_frame = i;
    s.cache_partner = partner_index;
    s.cache_blend = blend;
    s.cache_version = version;
    s.cache_partner_version = partner_version;
    s.cache_valid = true;
    return s.texture;
}

// Cuts a centred square of 86% of the shorter side and averages it down to n by n. A 184 px frame
// gives a 158 px square starting at 13; for n = 16 each output pixel spans 9.875 source pixels.
// The channels can be averaged separately because the colours are premultiplied.
ColorImage downscale_centre(const ColorImage& img, uint32_t n) {
    ColorImage out{n, n, std::vector<uint8_t>(std::size_t(n) * n * 4, 0)};
    const uint32_t W = img.width, H = img.height;
    if (W == 0 || H == 0 || n == 0) return out;
    const uint32_t c = std::max(1u, static_cast<uint32_t>(std::round(static_cast<float>(std::min(W, H)) * 0.86f)));
    const float x0 = (static_cast<float>(W) - static_cast<float>(c)) / 2.0f;
    const float y0 = (static_cast<float>(H) - static_cast<float>(c)) / 2.0f;
    const float u = static_cast<float>(c) / static_cast<float>(n);
    // Widens the span outwards to whole pixels, so neighbours may share one: in that example pixel
    // 0 covers 13..22 and pixel 1 starts at 22. The clamps keep it inside the image and at least
    // one pixel wide, so the count below is never zero.
    auto span_of = [&](float origin, uint32_t k, uint32_t limit) {
        const uint32_t lo = std::min(static_cast<uint32_t>(std::max(std::floor(origin + u * k), 0.0f)), limit - 1);
        uint32_t hi = std::min(static_cast<uint32_t>(std::max(std::ceil(origin + u * (k + 1)), 0.0f)), limit);
        hi = std::max(hi, lo + 1);
        return std::pair{lo, hi};
    };
    for (uint32_t r = 0; r < n; ++r) {
        const auto [ry0, ry1] = span_of(y0, r, H);
        for (uint32_t k = 0; k < n; ++k) {
            const auto [cx0, cx1] = span_of(x0, k, W);
            uint32_t sum[4] = {0, 0, 0, 0};
            for (uint32_t y = ry0; y < ry1; ++y)
                for (uint32_t x = cx0; x < cx1; ++x)
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += img.rgba[(std::size_t(y) * W + x) * 4 + ch];
            const uint32_t count = (ry1 - ry0) * (cx1 - cx0);
            uint8_t* o = &out.rgba[(std::size_t(r) * n + k) * 4];
            for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<uint8_t>((sum[ch] + count / 2) / count);
        }
    }
    return out;
}

// Each pixel size has its own texture, so orbs of different sizes in one window do not overwrite
// each other. The clamp to 8..128 also bounds how many can pile up.
std::optional<TextureId> paint_small_orb(SharedState& st, Context& ctx, double t, uint32_t pixels) {
    const uint32_t n = std::clamp(pixels, 8u, 128u);
    std::lock_guard lock(st.mutex);
    // Keeps the large orb's frames alive and tells the producer which frame is wanted.
    if (!current_texture_locked(st, ctx, t)) return std::nullopt;
    LogoAnimState& s = st.s;
    if (!s.image || !s.cache_valid) return std::nullopt;
    // Read after current_texture_locked, which has just refreshed these fields; together with n
    // they identify the pixels the small texture was made from.
    SmallOrb key{s.cache_frame, s.cache_partner, s.cache_blend, s.cache_version,
                 s.cache_partner_version, n, 0};
    auto it = s.small_orbs.find(n);
    auto same = [&](const SmallOrb& e) {
        return e.frame == key.frame && e.partner == key.partner && e.blend == key.blend &&
               e.version == key.version && e.partner_version == key.partner_version &&
               e.pixels == key.pixels;
    };
    if (it != s.small_orbs.end() && same(it->second)) return it->second.texture;
    const ColorImage small = downscale_centre(*s.image, n);
    if (it != s.small_orbs.end()) {
        ctx.update_texture(it->second.texture, small);
        key.texture = it->second.texture;
        it->second = key;
    } else {
        key.texture = ctx.create_texture("small-orb", small);
        s.small_orbs.emplace(n, key);
    }
    return key.texture;
}

void free_released(SharedState& st, Context& ctx) {
    std::lock_guard lock(st.mutex);
    free_released_locked(st, ctx);
}

// Builds a disc whose brightness falls from the centre to zero at the rim, so it has no visible
// edge. The colour holds red in its lowest byte.
MoteMesh mote_mesh(float cx, float cy, float radius, uint32_t colour, float opacity, bool additive) {
    const float a = std::clamp(opacity, 0.0f, 1.0f);
    const float R = static_cast<float>(colour & 0xff), G = static_cast<float>((colour >> 8) & 0xff),
                B = static_cast<float>((colour >> 16) & 0xff);
    auto vertex = [&](float x, float y, float v) {
        MoteVertex m{x, y, 0, 0, 0, 0};
        if (additive) {
            // Added to what is beneath by the GPU: colour scaled, alpha 0.
            m.r = static_cast<uint8_t>(std::clamp(R * v, 0.0f, 255.0f));
            m.g = static_cast<uint8_t>(std::clamp(G * v, 0.0f, 255.0f));
            m.b = static_cast<uint8_t>(std::clamp(B * v, 0.0f, 255.0f));
            return m;
        }
        // Ordinary blending wants premultiplied colour: v = 0.236 gives alpha 60, and red 200
        // becomes 200 * 60 / 255, rounded to 47.
        const auto A = static_cast<uint32_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
        if (A == 0) return m;
        auto pm = [&](float c) {
            return A == 255 ? static_cast<uint8_t>(c)
                            : static_cast<uint8_t>(std::round(c * static_cast<float>(A) / 255.0f));
        };
        m.r = pm(R), m.g = pm(G), m.b = pm(B), m.a = static_cast<uint8_t>(A);
        return m;
    };
    constexpr uint32_t kRings = 8, kSeg = 48;
    constexpr float kTau = 6.28318530717958647692f;
    MoteMesh mesh;
    mesh.vertices.reserve(1 + kRings * kSeg);
    mesh.vertices.push_back(vertex(cx, cy, a));
    for (uint32_t k = 1; k <= kRings; ++k) {
        const float f = static_cast<float>(k) / kRings;
        // The linear factor reaches zero at the last ring, which the exponential alone would not.
        // Halfway out, at full opacity, v is 0.5 * exp(-0.75), about 0.236.
        const float v = std::clamp((1.0f - f) * std::exp(-3.0f * f * f) * a, 0.0f, 1.0f);
        for (uint32_t j = 0; j < kSeg; ++j) {
            const float ang = kTau * static_cast<float>(j) / kSeg;
            mesh.vertices.push_back(vertex(cx + std::cos(ang) * radius * f, cy + std::sin(ang) * radius * f, v));
        }
    }
    // Vertex 0 is the centre, so ring 1 starts at 1 and ring 8 ends at 384. The modulo joins the
    // last segment to the first: ring(1, 48) is 1 again.
    auto ring = [](uint32_t k, uint32_t j) { return 1 + (k - 1) * kSeg + j % kSeg; };
    mesh.indices.reserve(3 * (kSeg + (kRings - 1) * kSeg * 2));
    for (uint32_t j = 0; j < kSeg; ++j) mesh.indices.insert(mesh.indices.end(), {0, ring(1, j), ring(1, j + 1)});
    for (uint32_t k = 1; k < kRings; ++k) {
        for (uint32_t j = 0; j < kSeg; ++j) {
            mesh.indices.insert(mesh.indices.end(), {ring(k, j), ring(k, j + 1), ring(k + 1, j)});
            mesh.indices.insert(mesh.indices.end(), {ring(k, j + 1), ring(k + 1, j + 1), ring(k + 1, j)});
        }
    }
    return mesh;
}

// The thread's own shared_ptr keeps the state alive until it is reaped, even if every other owner
// has gone.
void spawn_reaper(const std::shared_ptr<SharedState>& st) {
    try {
        spawn_named("logo-anim-reaper", [st] { reaper_main(st); }).detach();
    } catch (const std::system_error& e) {
        // reaper_started stays set, so this state is simply never reaped.
        log::debug(detail::kTarget, "about logo: no reaper thread: {}", e.what());
    }
}

void install_frames_freed_hook(FramesFreedHook hook) { g_frames_freed.store(hook); }

// Sleeps before the first check and then for as long as each step asks. The hook runs after
// reaper_step has returned, so st.mutex is no longer held during the call.
void reaper_main(const std::shared_ptr<SharedState>& st) {
    std::optional<Duration> wait = kReaperTick;
    do {
        st->clock->sleep_for(*wait);
    } while ((wait = reaper_step(*st)));
    if (const FramesFreedHook hook = g_frames_freed.load()) hook();
}

std::optional<Duration> reaper_step(SharedState& st) {
    std::lock_guard lock(st.mutex);
    LogoAnimState& s = st.s;
    const Instant now = st.clock->now();
    if (!s.shown_at || now - *s.shown_at > 1s) s.job->urgent.store(false, std::memory_order_relaxed);
    bool producing;
    {
        std::lock_guard table_lock(s.table->mutex);
        // Copied out under the table's lock, which is released again before the decision.
        producing = s.table->producing;
    }
    // The wake-up that frees the state falls on the minute after its last use itself, not on
    // the next tick past it: a closed window's frames go when their minute is up.
    const Duration left = s.last_seen + kUnusedFor - now;
    // Tested before the remaining time, so a run in progress puts off the reaping even when the
    // minute is already up.
    if (producing) return kReaperTick;
    // With 5 s left the next wait is 5 s, not the full 10.
    if (left > Duration::zero()) return std::min(left, kReaperTick);
    s.job->cancelled.store(true, std::memory_order_relaxed);
    // The frames and the composed image go now; the textures only change hands, because they
    // may be freed on the GUI thread alone (free_released at the state's next use).
    release_textures(st);
    // Must follow release_textures, since this assignment drops the texture ids held in s.
    s = fresh_state(*st.clock);
    return std::nullopt;
}

}  // namespace qm::logo_anim
