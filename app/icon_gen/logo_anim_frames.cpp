// The About orb's frame producer: the shared frame table, the choice of the next frame (quick
// previews ahead of the playing position while a page watches, then full quality round the
// loop), rendering a frame's rows on several threads, and starting the producer thread.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "app/icon_gen/logo_anim.hpp"
#include "app/icon_gen/logo_anim_internal.hpp"
#include "core/base/log.hpp"
#include "core/base/thread.hpp"
#include "logo/orb.hpp"

namespace qm::logo_anim {
namespace {

// Null until the platform layer installs a setter. Atomic because producer and worker threads read
// it without a lock.
std::atomic<PrioritySetter> g_priority_setter{nullptr};

// Renders rows handed out by `counter` until none are left or the job is cancelled. Each row is
// taken by exactly one thread, so the rows are written without a lock.
void render_rows(const logo::Prepared& prep, std::vector<uint8_t>& buf, std::atomic<uint32_t>& counter,
                 const OrbJob& job) {
    const uint32_t size = prep.size();
    const std::size_t stride = std::size_t(size) * 4;
    while (!job.cancelled.load(std::memory_order_relaxed)) {
        // Relaxed order is enough: fetch_add hands out each row number once, and the join in
        // run_on_workers makes the finished rows visible to the caller. Row 3 of a 184 pixel frame
        // starts at byte 3 * 736 = 2208.
        const uint32_t y = counter.fetch_add(1, std::memory_order_relaxed);
        if (y >= size) break;
        prep.row(y, std::span<uint8_t>(buf.data() + y * stride, stride));
    }
}

// Renders one frame on `workers` threads, the calling one included.
std::vector<uint8_t> render_frame(const logo::Prepared& prep, const OrbJob& job, uint32_t workers) {
    // A cancelled job leaves rows at zero, so the caller must test `cancelled` before using the
    // buffer.
    std::vector<uint8_t> buf(std::size_t(prep.size()) * prep.size() * 4, 0);
    std::atomic<uint32_t> counter{0};
    detail::run_on_workers(workers, job, [&] { render_rows(prep, buf, counter, job); });
    return buf;
}

void producer_main(const std::shared_ptr<FrameTable>& table, const std::shared_ptr<OrbJob>& job,
                   const std::function<void()>& repaint, uint32_t size, uint32_t ss, bool animated) {
    produce_frames(table, job, repaint, size, ss, animated);
    // A cancelled run's successor has already marked the table as producing for itself.
    std::lock_guard lock(table->mutex);
    // spawn_render_thread sets `cancelled` before it takes this lock to mark its own run, so
    // testing the flag under the lock keeps an old run from clearing the new run's mark.
    if (!job->cancelled.load(std::memory_order_relaxed)) table->producing = false;
}

}  // namespace

namespace detail {

void set_priority(Priority p) {
    if (auto setter = g_priority_setter.load()) setter(p);
}

// `workers` includes the calling thread, so 0 and 1 start no other. `work` has to draw its items
// from a shared counter; then everything still gets done when a thread cannot be started. All
// threads are joined before the return, which lets callers capture locals by reference.
void run_on_workers(uint32_t workers, const OrbJob& job, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    for (uint32_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back([&] {
                set_priority(priority_for(job.urgent.load(std::memory_order_relaxed)));
                work();
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& t : threads) t.join();
}

// The standard library reports 0 when the count is unknown; 4 then makes worker_count give 3
// urgent or 2 background threads.
uint32_t processor_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4u : n;
}

// Picks the largest unit that fits and trims trailing zeros: 1,050,000 ns is 1 ms with 50000 left,
// padded to 050000, trimmed to 05 and printed as 1.05ms. Negative durations print as 0ns.
std::string format_duration(Duration d) {
    const auto ns = static_cast<uint64_t>(std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), 0));
    struct Unit {
        uint64_t div;
        const char* name;
    };
    static constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    const Unit* u = units;
    while (u->div > 1 && ns < u->div) ++u;
    std::string out = std::to_string(ns / u->div);
    if (uint64_t frac = ns % u->div) {
        std::string digits = std::to_string(frac);
        std::string decimals = std::string(std::to_string(u->div).size() - 1 - digits.size(), '0') + digits;
        while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
        out += "." + decimals;
    }
    return out + u->name;
}

}  // namespace detail

void install_priority_setter(PrioritySetter setter) { g_priority_setter.store(setter); }

ColorImage premultiply(uint32_t width, uint32_t height, std::span<const uint8_t> straight) {
    ColorImage img{width, height, std::vector<uint8_t>(straight.begin(), straight.end())};
    for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        const unsigned a = img.rgba[i + 3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100. Alpha 255 leaves the colour unchanged and alpha 0 makes it zero.
        for (int c = 0; c < 3; ++c) img.rgba[i + c] = static_cast<uint8_t>((img.rgba[i + c] * a + 127) / 255);
    }
    return img;
}

// The caller holds the mutex. Versions restart at 0, so images keyed by the old ones must be
// dropped as well, which spawn_render_thread does through `cache_valid`. `producing` is left to
// the run that owns it.
void FrameTable::reset(uint32_t new_size, uint32_t new_ss) {
    frames.assign(FRAME_COUNT, nullptr);
    full.assign(FRAME_COUNT, 0);
    versions.assign(FRAME_COUNT, 0);
    all_full_after.reset();
    full_count = 0;
    size = new_size;
    ss = new_ss;
    from_cache = false;
}

// Returns true even when nothing was stored, so a duplicate does not stop the run. `full_count`
// rises once per slot, so 96 means every slot is full.
bool store_frame(FrameTable& t, uint32_t size, uint32_t ss, uint32_t i, Frame frame, bool full) {
    if (size != t.size || ss != t.ss || i >= t.frames.size()) return false;
    if (t.full[i]) return true;  // a full frame is never replaced
    if (full) {
        t.frames[i] = std::move(frame);
        t.versions[i] += 1;
        t.full[i] = 1;
        t.full_count += 1;
        return true;
    }
    // A preview only fills an empty slot.
    if (!t.frames[i]) {
        t.frames[i] = std::move(frame);
        t.versions[i] += 1;
    }
    return true;
}

// The caller holds the table lock. At position 94, urgent and with ss 2, empty slots among 94, 95,
// 0, 1 and 2 get previews at ss 1 in that order; then full frames are made from 95 round the loop,
// with 94 last.
std::optional<FrameChoice> choose_frame(const FrameTable& t, uint64_t position, bool urgent,
                                        bool animated) {
    if (t.frames.size() != FRAME_COUNT) return std::nullopt;
    const uint32_t p = static_cast<uint32_t>(position % FRAME_COUNT);
    if (!animated) {
        if (t.full[STILL_FRAME]) return std::nullopt;
        return FrameChoice{STILL_FRAME, t.ss};
    }
    // At ss 1 a preview would cost as much as the full frame, so this step is skipped.
    if (urgent && t.ss >= 2) {
        // While a page watches, cheap previews of the frames just ahead come first.
        for (uint32_t k = 0; k < PREVIEW_LOOKAHEAD; ++k) {
            const uint32_t i = (p + k) % FRAME_COUNT;
            if (!t.frames[i]) return FrameChoice{i, 1};
        }
    }
    // A slot that already has an image can wait, so the search starts after it; 95 + 1 wraps to 0
    // in the modulo below.
    const uint32_t from = t.frames[p] ? p + 1 : p;
    for (uint32_t k = 0; k < FRAME_COUNT; ++k) {
        const uint32_t i = (from + k) % FRAME_COUNT;
        if (!t.full[i]) return FrameChoice{i, t.ss};
    }
    return std::nullopt;
}

// Urgent runs leave one processor free and stop at 8 threads: 8 processors give 7, 16 give 8.
// Background runs take half, between 1 and 4.
uint32_t worker_count(uint32_t n, bool urgent) {
    if (urgent) return n < 2 ? 1 : std::min(n - 1, 8u);
    return std::clamp(n / 2, 1u, 4u);
}

void produce_frames(const std::shared_ptr<FrameTable>& table, const std::shared_ptr<OrbJob>& job,
                    const std::function<void()>& repaint, uint32_t size, uint32_t ss,
                    bool animated) {
    const Instant start = std::chrono::steady_clock::now();
    detail::set_priority(detail::priority_for(job->urgent.load(std::memory_order_relaxed)));

    const auto path = cache_path(size, ss);
    if (path && detail::load_cache(table, job, repaint, *path, size, ss, start)) return;

    uint32_t stored = 0;
    for (;;) {
        if (job->cancelled.load(std::memory_order_relaxed)) return;
        // Position and urgency are read anew for each frame, so the run follows the playback and a
        // page that opens midway.
        const uint64_t position = job->position.load(std::memory_order_relaxed);
        const bool urgent = job->urgent.load(std::memory_order_relaxed);
        std::optional<FrameChoice> choice;
        {
            std::lock_guard lock(table->mutex);
            if (table->size != size || table->ss != ss) return;
            choice = choose_frame(*table, position, urgent, animated);
        }
        if (!choice) break;
        detail::set_priority(detail::priority_for(job->urgent.load(std::memory_order_relaxed)));

        // The phase is index / 96, so the still frame 6 gives 0.0625.
        const auto prep = logo::Prepared::new_(
            logo::Opts::about(size, static_cast<float>(choice->index) / static_cast<float>(FRAME_COUNT),
                              choice->ss));
        const auto straight = render_frame(
            prep, *job, worker_count(detail::processor_count(), job->urgent.load(std::memory_order_relaxed)));
        if (job->cancelled.load(std::memory_order_relaxed)) return;
        auto frame = std::make_shared<const ColorImage>(premultiply(size, size, straight));
        {
            std::lock_guard lock(table->mutex);
            if (job->cancelled.load(std::memory_order_relaxed)) return;
            if (!store_frame(*table, size, ss, choice->index, std::move(frame), choice->ss == ss))
                return;
            ++stored;
            if (table->full_count >= FRAME_COUNT && !table->all_full_after)
                table->all_full_after = std::chrono::steady_clock::now() - start;
        }
        if (repaint) repaint();
    }

    std::vector<Frame> frames;
    {
        std::lock_guard lock(table->mutex);
        // Copies the shared pointers so that encoding can run without the lock. With fewer than 96
        // full frames, as after a still run on a fresh table, the list stays empty and no cache is
        // written.
        if (table->full_count >= FRAME_COUNT) frames = table->frames;
    }
    log::debug(detail::kTarget, "about logo: rendered {} frames at {} px (ss {}) in {}", stored, size,
               ss, detail::format_duration(std::chrono::steady_clock::now() - start));
    if (path && frames.size() == FRAME_COUNT) detail::write_cache(job, *path, frames, size, ss);
}

void spawn_render_thread(SharedState& st, Context& ctx, uint32_t size, uint32_t ss, bool animated,
                         bool urgent) {
    LogoAnimState& s = st.s;
    // A finished or running run for this size already serves, unless it was made without
    // animation and an animated one is wanted now.
    if (s.request.animated && s.request.size == size && s.request.ss == ss &&
        (*s.request.animated || !animated))
        return;

    auto job = std::make_shared<OrbJob>();
    // Carries the playing position over, so the new run starts with the frames about to be shown.
    job->position.store(s.job->position.load(std::memory_order_relaxed), std::memory_order_relaxed);
    job->urgent.store(urgent, std::memory_order_relaxed);
    s.job->cancelled.store(true, std::memory_order_relaxed);
    s.job = job;

    // Going from still to animated at the same size keeps the table, so a finished frame 6 is not
    // rendered again.
    const bool new_size = !s.request.animated || s.request.size != size || s.request.ss != ss;
    {
        std::lock_guard lock(s.table->mutex);
        if (new_size) {
            s.table->reset(size, ss);
            s.cache_valid = false;
            s.held = Duration{};
            s.first_image.reset();
            s.first_motion.reset();
            s.all_full_quality.reset();
            s.page_appeared_at.reset();
        }
        s.table->producing = true;
    }
    // Recorded before the thread starts: a request whose thread failed is not retried until the
    // size, ss or animation setting changes.
    s.request = Request{size, ss, animated};

    // Captured by value below, so the detached thread keeps the table alive even after the state
    // lets go of it.
    auto table = s.table;
    auto repaint = ctx.repaint_handle();
    try {
        spawn_named("logo-anim", [table, job, repaint, size, ss, animated] {
            producer_main(table, job, repaint, size, ss, animated);
        }).detach();
    } catch (const std::system_error& e) {
        log::warn(detail::kTarget, "about logo: cannot start render thread: {}", e.what());
        std::lock_guard lock(table->mutex);
        // No thread exists to clear the mark set above, so it is cleared here.
        table->producing = false;
    }
}

}  // namespace qm::logo_anim
