// The "record-video" thread: it opens the MP4 writer and the screen capture, reports ready, and
// turns the recording clock into a fixed grid of frame slots until the recording stops.
#include <algorithm>
#include <thread>

#include "core/base/log.hpp"
#include "platform/input/input.hpp"
#include "platform/recording/recording.hpp"
#include "platform/uia/uia.hpp"
#include "record/thread_top.hpp"
#include "record/video.hpp"

namespace qm::recorder {
namespace {

constexpr const char* kTarget = "quillmark_record::recorder";
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
constexpr uint64_t kDiskLow = 314'572'800;  // 300 MiB
// How long a recording stopped before its first picture waits for one.
constexpr std::chrono::seconds kFirstPictureAfterStop{5};

std::mutex g_probe_mu;
std::function<std::optional<uint64_t>(const std::filesystem::path&)> g_free_space_probe;
std::function<capture::CaptureHooks()> g_capture_hooks;

capture::CaptureHooks capture_hooks() {
    {
        std::lock_guard g(g_probe_mu);
        if (g_capture_hooks) return g_capture_hooks();
    }
    return capture::CaptureHooks::desktop();
}

std::optional<uint64_t> free_space(const std::filesystem::path& folder) {
    {
        std::lock_guard g(g_probe_mu);
        if (g_free_space_probe) return g_free_space_probe(folder);
    }
    return screenrec::free_bytes(folder);
}

// First due slot past the active time: floor(active * fps) + 1.
uint64_t target_slot(nanoseconds active, uint64_t fps) {
    return uint64_t((unsigned __int128)uint64_t(active.count()) * fps / 1'000'000'000u) + 1;
}

struct Reading {
    nanoseconds active{0};
    bool paused = false;
};
Reading read_clock(RecordingShared& sh, Instant now) {
    std::lock_guard g(sh.timeline_mu);
    return Reading{sh.timeline.elapsed_at(now), sh.timeline.paused()};
}

// The input hook and the password focus watch behind the click and key overlays, started and
// stopped from the live toggles; a failed start is warned once and not retried.
struct InputWatch {
    std::pair<Sender<input::TimedInputEvent>, Receiver<input::TimedInputEvent>> events =
        channel<input::TimedInputEvent>();
    std::optional<input::InputHook> hook;
    bool hook_failed = false;
    std::optional<input::PasswordFocusWatch> watch;
    bool watch_failed = false;
    overlay::OverlayState state;
    PendingInputs pending;  // events the frame slots have not reached yet

    void update(bool clicks, bool keys) {
        // The watch first: keys shown from the hook's start are already checked against it.
        if (keys && !watch && !watch_failed) {
            if (auto w = input::spawn_password_focus_watch()) {
                watch = std::move(*w);
            } else {
                log::warn(kTarget, "password focus watch unavailable: {}", w.error().to_string());
                watch_failed = true;
            }
        }
        if (!keys && watch) watch.reset();
        if ((clicks || keys) && !hook && !hook_failed) {
            if (auto h = input::spawn_input_hook(events.first)) {
                hook = std::move(*h);
                log::info(kTarget, "recording: the input hook runs; clicks and keys from now on are shown");
            } else {
                log::warn(kTarget, "input hook unavailable: {}", h.error().to_string());
                hook_failed = true;
            }
        }
        if (!clicks && !keys && hook) {
            hook.reset();
            pending.clear();
            state.clear();
        }
    }
    bool password_focused() const { return watch && watch->focused && watch->focused->load(); }

    // Takes every waiting event: discarded while held, else kept at its recording time until
    // the frame slots reach it, with the toggles and the password watch as they are now.
    void drain(RecordingShared& sh, bool held, PxRect region) {
        input::TimedInputEvent ev;
        while (events.second.try_recv(ev) == RecvStatus::Value) {
            if (held) continue;
            Duration t;
            {
                std::lock_guard g(sh.timeline_mu);
                t = sh.timeline.elapsed_at(ev.second);
            }
            const bool clicks = sh.show_clicks, keys = sh.show_keys, hidden = !keys || password_focused();
            std::function<void(overlay::OverlayState&)> apply = std::visit(
                [&](auto& e) -> std::function<void(overlay::OverlayState&)> {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, input::MouseDown> || std::is_same_v<E, input::MouseUp>) {
                        const float x = float(e.x - region.x), y = float(e.y - region.y);
                        const auto button = uint8_t(e.button);
                        return [=](overlay::OverlayState& s) {
                            s.mouse(t, x, y, std::is_same_v<E, input::MouseUp>, button, clicks);
                        };
                    } else if constexpr (std::is_same_v<E, input::KeyDown>) {
                        return [t, name = std::move(e.name), vk = e.vk, hidden](overlay::OverlayState& s) mutable {
                            s.key_down(t, std::move(name), vk, hidden);
                        };
                    } else {
                        return [t, vk = e.vk, keys](overlay::OverlayState& s) { s.key_up(t, vk, keys); };
                    }
                },
                ev.first);
            // Kept in the hook's order: a stall left out of the clock can give a later event an
            // earlier recording time.
            if (!pending.empty() && t < pending.back().at) t = pending.back().at;
            pending.push_back(PendingInput{t, std::move(apply)});
        }
    }
};

Status video_loop(RecordingShared& sh, const RecordOptions& opts, PxRect region, uint32_t fps_in,
                  std::unique_ptr<capture::ScreenCapture>& cap, SharedEncoder& enc, const webcam::FrameSlot& webcam_slot,
                  const std::filesystem::path& folder) {
    const overlay::ChipFont* chip_font = overlay::load_chip_font();
    if (!chip_font) log::warn(kTarget, "no UI font found; key chips will not be drawn");
    const uint32_t width = uint32_t(region.w), height = uint32_t(region.h);
    if (width == 0 || height == 0 || width > 536'870'911) return Error("overlay pixmap");
    const overlay::OverlayMetrics metrics = overlay::OverlayMetrics::make(width, height, opts);
    bool held_before = false;
    const uint64_t fps = std::max<uint32_t>(1, fps_in);
    WriteMemory mem;
    mem.canvas.assign(std::size_t(width) * height * 4, 0);
    uint64_t next_slot = 0;
    Instant origin = Clock::now();
    Instant disk_check_at = origin;
    bool started_seen = false;
    InputWatch input;

    auto fresh_outputs = [&] {
        auto& outs = cap->outputs();
        const bool all_fresh = std::all_of(outs.begin(), outs.end(), [](auto& o) { return o.fresh_picture; });
        const bool all_have = std::all_of(outs.begin(), outs.end(), [](auto& o) { return o.has_picture; });
        const bool none_have = std::none_of(outs.begin(), outs.end(), [](auto& o) { return o.has_picture; });
        return std::tuple{all_fresh, all_have, none_have};
    };

    // A recording stopped before its first picture arrived (on a loaded machine the capture can
    // take longer to deliver one than a short recording lasts) waits for that picture, a bounded
    // time: the track then shows it for the whole recording time instead of the recording failing.
    std::optional<Instant> stopped_without_picture;
    for (;;) {
        if (sh.stop) {
            if (!sh.started || mem.any_written) break;
            if (!stopped_without_picture) stopped_without_picture = Clock::now();
            if (Clock::now() - *stopped_without_picture > kFirstPictureAfterStop) break;
        }
        Instant now = Clock::now();
        heartbeat(sh.timeline_mu, sh.timeline, now);

        if (now - disk_check_at >= seconds(3)) {
            disk_check_at = now;
            if (auto free = free_space(folder); free && *free < kDiskLow && !sh.disk_low.exchange(true))
                log::warn(kTarget, "recording: only {} MB free on the output volume", *free >> 20);
        }

        input.update(sh.show_clicks, sh.show_keys);

        // Read once: a start that lands within this turn waits for the next, which then reads a
        // fresh picture first instead of writing one kept from before the start.
        const bool started = sh.started;
        if (!started_seen && started) {
            started_seen = true;
            // The first frame is a picture read now: the one kept from before the start may
            // still show what was on screen then (the countdown window).
            for (auto& o : cap->outputs()) o.fresh_picture = false;
            cap->read_all_next();
            origin = now;
            mem.written_since_open = false;
        }
        const Reading clock = read_clock(sh, now);
        // The stop froze the clock: the first picture still fills the slots up to its time.
        const bool held = (clock.paused && !stopped_without_picture) || !started;
        if (held && !held_before) {
            take_pending(input.state, input.pending, clock.active);
            input.state.input_stopped(clock.active);
        }
        held_before = held;
        input.drain(sh, held, region);

        auto tick = cap->next_frame();
        if (!tick && capture::is_display_lost(tick.error())) {
            log::warn(kTarget, "recording: the display changed, restarting the screen capture");
            const Instant deadline = Clock::now() + seconds(10);
            bool reopened = false;
            while (!reopened) {
                if (Clock::now() >= deadline || sh.stop) break;
                std::this_thread::sleep_for(milliseconds(500));
                heartbeat(sh.timeline_mu, sh.timeline, Clock::now());
                auto fresh = capture::ScreenCapture::open(cap->region(), opts.include_cursor, uint32_t(fps), capture_hooks());
                heartbeat(sh.timeline_mu, sh.timeline, Clock::now());
                if (!fresh) {
                    log::debug(kTarget, "recording: screen capture not back yet: {}", fresh.error().to_string());
                    continue;
                }
                log::info(kTarget, "recording: screen capture restarted ({})", (*fresh)->backend());
                cap = std::move(*fresh);
                origin = Clock::now();
                mem.written_since_open = false;
                mem.last_had_cursor = false;
                mem.last_box = {};
                reopened = true;
            }
            if (reopened) continue;
            if (sh.stop) break;
            return capture::display_lost();
        }
        if (!tick) return std::move(tick).error();
        sh.frames_dropped.fetch_add(tick->superseded);

        // Readiness of the capture for writing.
        const auto [all_fresh, all_have, none_have] = fresh_outputs();
        const auto since_origin = now - origin;
        bool ready = all_fresh;
        if (!ready && started && since_origin >= milliseconds(100) && all_have) ready = true;
        if (!ready && none_have && started && since_origin > seconds(5))
            return Error("the screen capture delivered no frames");
        if (!ready && !none_have && !all_have) ready = since_origin > seconds(1);

        Instant deadline = now + milliseconds(10);
        if (!held && ready) {
            const uint64_t target = target_slot(clock.active, fps);
            if (target > next_slot) {
                // A late turn's slots all go out: each run of them is one sample, so lateness costs
                // no more encoding.
                const OverlayInputs ov{&input.state, &metrics, chip_font, webcam_slot, clock.active,
                                       sh.show_clicks.load(), sh.show_keys.load(), sh.webcam_visible.load()};
                next_slot = QM_TRY(fill_slots_in_time(next_slot, target, uint32_t(fps), *cap, enc, sh, mem, width, height,
                                                      ov, input.state, input.pending));
            }
            const nanoseconds due(int64_t((unsigned __int128)next_slot * 1'000'000'000u / fps));
            const nanoseconds remaining = due > clock.active ? due - clock.active : nanoseconds(0);
            deadline = remaining <= milliseconds(4) ? now + remaining : now + remaining - milliseconds(4);
        }

        // One sleep to the deadline: the slot a frame fills comes from the recording clock, so
        // waking a little late costs nothing, while spinning on the last millisecond of every
        // wait would cost a tenth of a core.
        deadline = std::min(deadline, Clock::now() + milliseconds(10));
        std::this_thread::sleep_until(deadline);
    }

    input.watch.reset();
    input.hook.reset();
    // Stopped: pad the track up to the recording time with the last frame.
    if (mem.any_written) {
        const Reading clock = read_clock(sh, Clock::now());
        const uint64_t target = target_slot(clock.active, fps);
        if (target > next_slot) QM_TRY(repeat_slots(next_slot, target, uint32_t(fps), enc, sh));
    }
    log::info(kTarget, "recording frames: composed {}, full {}, cursor-only {}, repeat {}", mem.mode_counts[0],
               mem.mode_counts[1], mem.mode_counts[2], mem.mode_counts[3]);
    return {};
}

}  // namespace

namespace {

void video_thread_body(VideoJob& job) {
    RecordingShared& sh = *job.shared;
    auto fail = [&](const Error& e) { job.ready.send(ReadyMessage(e.to_string())); };

    auto enc = encoder::Mp4Encoder::create(job.temp_path,
                                           encoder::EncoderConfig{.width = uint32_t(job.region.w),
                                                                  .height = uint32_t(job.region.h),
                                                                  .fps = job.fps,
                                                                  .bitrate_kbps = job.options.bitrate_kbps,
                                                                  .fragmented = true},
                                           job.has_audio);
    if (!enc) return fail(enc.error());
    auto cap = capture::ScreenCapture::open(job.region, job.options.include_cursor, (*enc)->fps(), capture_hooks());
    if (!cap) {
        enc = Error("dropped");
        std::error_code ec;
        std::filesystem::remove(job.temp_path, ec);
        return fail(cap.error());
    }
    auto shared_enc = std::make_shared<SharedEncoder>();
    const uint32_t fps = (*enc)->fps();
    const std::string name = (*enc)->encoder_name();
    shared_enc->encoder = std::move(*enc);
    std::unique_ptr<capture::ScreenCapture> capture = std::move(*cap);
    log::info(kTarget, "capture backend: {}", capture->backend());

    if (!job.ready.send(ReadyMessage(VideoReady{shared_enc, name, capture->backend(), fps}))) {
        capture.reset();
        {
            std::lock_guard g(shared_enc->mu);
            (void)shared_enc->encoder->finalize();
            shared_enc->encoder.reset();
        }
        std::error_code ec;
        std::filesystem::remove(job.temp_path, ec);
        return;
    }
    job.ready = Sender<ReadyMessage>();

    {
        screenrec::KeepAwake awake;
        auto folder = job.temp_path.parent_path();
        if (folder.empty()) folder = ".";
        if (auto st = video_loop(sh, job.options, job.region, fps, capture, *shared_enc, job.webcam_slot, folder); !st)
            sh.set_problem(st.error().to_string());
        capture.reset();
    }
}

}  // namespace

void video_thread(VideoJob job) {
    struct EndMark {
        std::shared_ptr<std::atomic<bool>> ended;
        ~EndMark() {
            if (ended) ended->store(true);
        }
    } end_mark{job.ended};
    run_thread_top("video thread", [&] { video_thread_body(job); }, [&](std::string text) {
        // Before the ready message the start fails with the text; after it the recording stops
        // on it and keeps what was written.
        if (!job.ready || !job.ready.send(ReadyMessage(text))) job.shared->set_problem(std::move(text));
    });
}

namespace testing {
void set_free_space_probe(std::function<std::optional<uint64_t>(const std::filesystem::path&)> probe) {
    std::lock_guard g(g_probe_mu);
    g_free_space_probe = std::move(probe);
}
void set_capture_hooks(std::function<capture::CaptureHooks()> make) {
    std::lock_guard g(g_probe_mu);
    g_capture_hooks = std::move(make);
}
}  // namespace testing

}  // namespace qm::recorder
