// The animated orb: 96 frames of the orb renderer, produced on background threads into a shared
// frame table, kept in a disk cache, and played back as one texture per GUI context with
// blending between neighbouring frames, a small-orb variant and a reaper that lets everything
// go a minute after its last use.
//
// The GUI reaches this code through `Context`, a small texture sink: it hands out the scale,
// repaints, and creates, updates and frees textures on the GUI thread. Nothing here touches the
// GPU or a window; every operation except the producer and the reaper runs on the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::logo_anim {

inline constexpr uint32_t FRAME_COUNT = 96;
// The one frame made and shown when the desktop's animations are off (phase 1/16).
inline constexpr uint32_t STILL_FRAME = 6;
// Frames from the playing position that get a quick preview first while a page watches.
inline constexpr uint32_t PREVIEW_LOOKAHEAD = 5;
// Total size of orb cache files kept in the cache folder (48 MiB).
inline constexpr uint64_t CACHE_BUDGET = 50'331'648;

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The time source of the player and the reaper; tests substitute a fake one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual void sleep_for(Duration d) = 0;
};
std::shared_ptr<Clock> system_clock();

// The GUI toolkit's colour image: premultiplied RGBA8, rows top-down, no gap between rows.
struct ColorImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};
using Frame = std::shared_ptr<const ColorImage>;

// Straight-alpha RGBA8 (the renderer's output) to the premultiplied colour image.
ColorImage premultiply(uint32_t width, uint32_t height, std::span<const uint8_t> straight);

using TextureId = uint64_t;

// What the player needs of one GUI context. Textures are created with linear filtering for
// magnification and minification and clamped edges. All calls come from the GUI thread except
// the repaint handle, which the producer calls from its own thread.
class Context {
public:
    virtual ~Context() = default;
    // Physical pixels per logical pixel.
    virtual float pixels_per_point() = 0;
    // A handle that asks the toolkit for another frame of the current viewport; callable from
    // any thread.
    virtual std::function<void()> repaint_handle() = 0;
    virtual TextureId create_texture(std::string_view name, const ColorImage& image) = 0;
    virtual void update_texture(TextureId id, const ColorImage& image) = 0;
    virtual void free_texture(TextureId id) = 0;
};

// ---- Frames and their producer ----

// The 96 frames of one GUI context, shared by the playback state, the producer and its workers.
struct FrameTable {
    std::mutex mutex;
    // Everything below is guarded by `mutex`. A fresh table has no slots.
    std::vector<Frame> frames;
    std::vector<uint8_t> full;       // 1 when the slot holds a full-quality frame
    std::vector<uint32_t> versions;  // increased whenever the slot receives a frame
    std::optional<Duration> all_full_after;
    uint64_t full_count = 0;
    uint32_t size = 0;
    uint32_t ss = 0;
    bool from_cache = false;
    bool producing = false;

    // 96 empty slots for a new size and ss.
    void reset(uint32_t size, uint32_t ss);
};

// The control token of one producer run. Written and read without a lock.
struct OrbJob {
    std::atomic<uint64_t> position{STILL_FRAME};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> urgent{false};
};

// Stores a finished frame or a preview under the table lock. False only when the table no longer
// belongs to (size, ss) or the index is outside it; the caller then stops. A full frame is never
// replaced; a preview never replaces anything.
bool store_frame(FrameTable& table, uint32_t size, uint32_t ss, uint32_t index, Frame frame,
                 bool full);

// The next frame the producer makes and at which supersampling; none when nothing is left.
struct FrameChoice {
    uint32_t index;
    uint32_t ss;
};
std::optional<FrameChoice> choose_frame(const FrameTable& table, uint64_t position, bool urgent,
                                        bool animated);

// How many threads decode or render (the producer included) on `processors` logical processors.
uint32_t worker_count(uint32_t processors, bool urgent);

// Lowered priorities of the producer and its workers.
enum class Priority { BelowNormal, Lowest };
// The platform layer installs the call that sets the calling thread's priority; until then the
// threads keep the default priority.
using PrioritySetter = void (*)(Priority);
void install_priority_setter(PrioritySetter setter);

// The frame cache file for (size, ss), in the per-user cache folder ($XDG_CACHE_HOME, else
// ~/.cache, then "Quillmark" plus the profile suffix, then "cache"); none when neither is set.
std::optional<std::filesystem::path> cache_path(uint32_t size, uint32_t ss);
// The cache key: the renderer identity continued over the program and toolkit versions, the
// size, ss and frame count.
uint64_t cache_key(uint32_t size, uint32_t ss);

// Checks a whole cache file read into memory against the request; the 96 PNG records on
// success, none when the file is damaged.
std::optional<std::vector<std::span<const uint8_t>>> parse_cache(std::span<const uint8_t> bytes,
                                                                  uint32_t size, uint32_t ss);
// The whole cache file for 96 frames of size x size; fails with "frames do not match the cache
// size" when one has another size.
std::optional<std::vector<uint8_t>> build_cache(const std::vector<Frame>& frames, uint32_t size,
                                                uint32_t ss, std::string& error);

// Deletes orb cache files of `folder` beyond the budget, newest kept, never `keep`.
void prune_cache(const std::filesystem::path& folder, const std::filesystem::path& keep,
                 uint64_t budget = CACHE_BUDGET);

// The producer's whole run: the cache first, then rendering, then writing the cache.
void produce_frames(const std::shared_ptr<FrameTable>& table, const std::shared_ptr<OrbJob>& job,
                    const std::function<void()>& repaint, uint32_t size, uint32_t ss,
                    bool animated);

// ---- Playback ----

// What the producer was last started for; `animated` is none when nothing was started.
struct Request {
    uint32_t size = 0;
    uint32_t ss = 0;
    std::optional<bool> animated;
};

// The small orb of one pixel size: the key of the image it shows and its texture.
struct SmallOrb {
    uint64_t frame = 0, partner = 0;
    uint32_t blend = 0, version = 0, partner_version = 0, pixels = 0;
    TextureId texture = 0;
};

// The playback state of one GUI context (all fields guarded by SharedState::mutex).
struct LogoAnimState {
    bool cache_valid = false;
    uint64_t cache_frame = 0;
    uint64_t cache_partner = 0;
    uint32_t cache_blend = 0;
    uint32_t cache_version = 0;
    uint32_t cache_partner_version = 0;
    std::optional<double> last_input_time;
    std::optional<TextureId> texture;
    Instant last_seen;
    Duration held{};
    std::optional<Duration> first_image, first_motion, all_full_quality;
    std::optional<Instant> setting_checked_at;
    std::optional<Instant> covered_checked_at;
    std::optional<Instant> shown_at;
    std::optional<Instant> page_appeared_at;
    std::shared_ptr<FrameTable> table;
    std::shared_ptr<OrbJob> job;
    std::shared_ptr<const ColorImage> image;
    double phase = 1.0 / 16.0;
    double speed = 1.0 / 12.0;
    std::optional<std::pair<uint32_t, uint32_t>> pending;
    Request request;
    bool animations_off = false;
    bool covered = false;
    bool reaper_started = false;
    std::map<uint32_t, SmallOrb> small_orbs;
};

// The reference-counted, locked state of one context. The clock and the list of textures the
// reaper let go outlive every reset of the state.
struct SharedState : std::enable_shared_from_this<SharedState> {
    std::mutex mutex;
    LogoAnimState s;
    std::shared_ptr<Clock> clock;
    // Textures of a reaped state, freed by the GUI thread at its next call (free_released).
    std::vector<TextureId> released;
};

// A fresh playback state: no frames, a new empty table and a new job at the still frame.
std::shared_ptr<SharedState> new_clock(std::shared_ptr<Clock> clock = system_clock());

// Frame size and supersampling for a GUI scale.
struct SizeSs {
    uint32_t size;
    uint32_t ss;
};
SizeSs size_for_scale(float s);

// The frame and the blend step (0..31 toward the next frame) that phase t shows.
struct FrameBlend {
    uint64_t frame;
    uint32_t blend;
};
FrameBlend frame_for_phase(double t, bool animations_off);

// Reads the desktop's animation setting: none when it cannot be read (counts as on).
using AnimationSettingReader = std::optional<bool> (*)();
void install_animation_setting_reader(AnimationSettingReader reader);
// The desktop's animation setting, cached process-wide for 2 s.
bool animations_enabled();
bool animations_enabled(Clock& clock);

// Starts or keeps the producer for a request; the state must be locked by the caller.
void spawn_render_thread(SharedState& st, Context& ctx, uint32_t size, uint32_t ss, bool animated,
                         bool urgent);

// Starts the producer ahead of need (the Settings window every frame with defer, the idle shell
// once without).
void tick(SharedState& st, Context& ctx, float scale, bool defer);
// The texture of the orb at phase t; none until the first frame exists.
std::optional<TextureId> current_texture(SharedState& st, Context& ctx, double t);
// The texture showing `frame` blended toward the next by blend/32; the state must be locked.
std::optional<TextureId> frame_texture(SharedState& st, Context& ctx, uint64_t frame,
                                       uint32_t blend);
// A small square orb of `pixels` (clamped to 8..128) cut from the large frames.
std::optional<TextureId> paint_small_orb(SharedState& st, Context& ctx, double t, uint32_t pixels);
// The centre 86 % of `image` box-filtered down to n x n.
ColorImage downscale_centre(const ColorImage& image, uint32_t n);
// Frees, on the GUI thread, the textures a reaped state let go. The player does this at every
// call; a GUI that may stop calling it frees them once per frame with this.
void free_released(SharedState& st, Context& ctx);

// One soft round glow sprite as an untextured mesh, for the GUI to add to a painter.
struct MoteVertex {
    float x, y;
    uint8_t r, g, b, a;  // premultiplied; additive vertices carry alpha 0
};
struct MoteMesh {
    std::vector<MoteVertex> vertices;
    std::vector<uint32_t> indices;
};
MoteMesh mote_mesh(float cx, float cy, float radius, uint32_t colour, float opacity,
                   bool additive);

// Called on the reaper's thread once it has freed a state's frames (some 13 MB at 184 pixels),
// so that the process can give the pages back: they go a minute after the orb was last shown,
// when nothing else in the process is likely to give memory back. Installed once at start.
using FramesFreedHook = void (*)();
void install_frames_freed_hook(FramesFreedHook hook);
// The reaper thread "logo-anim-reaper" of one state.
void spawn_reaper(const std::shared_ptr<SharedState>& st);
void reaper_main(const std::shared_ptr<SharedState>& st);
// One wake-up of the reaper: how long it sleeps before the next one (10 s, or less when the
// state's minute without use ends sooner); none once the state was freed.
std::optional<Duration> reaper_step(SharedState& st);

}  // namespace qm::logo_anim
