#include "record/recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "record/cursor_sprite.hpp"
#include "record/fake_reader.hpp"
#include "record/reader.hpp"
#include "record/remux.hpp"
#include "record/thread_top.hpp"
#include "record/video.hpp"

namespace qm::recorder {
namespace {

TEST(Recorder, TemporaryFileNames) {
    struct Case {
        const char* output;
        const char* temp;
    } cases[] = {
        {"/clips/demo.mp4", "/clips/demo.recording.tmp.mp4"},
        {"/clips/archive.tar.mp4", "/clips/archive.tar.recording.tmp.mp4"},
        {"/clips/.hidden", "/clips/.hidden.recording.tmp.mp4"},
        {"/clips/noext", "/clips/noext.recording.tmp.mp4"},
        {"/clips/", "/clips/recording.recording.tmp.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(temp_path_for(c.output), c.temp) << c.output;
}

TEST(Recorder, TooSmallRegionsFailBeforeAnythingStarts) {
    for (auto [w, h] : {std::pair{33, 200}, {200, 33}, {0, 0}}) {
        RecordOptions o;
        o.output = "/nonexistent/out.mp4";
        o.region = PxRect{0, 0, w, h};
        auto r = RecordingHandle::start(o);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(),
                  "recording region is too small (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    }
}

TEST(Recorder, SlotGrid) {
    EXPECT_EQ(slot_time(0, 30), 0);
    EXPECT_EQ(slot_time(1, 30), 333'333);
    EXPECT_EQ(slot_time(30, 30), 10'000'000);
    EXPECT_EQ(slot_time(3, 7), 4'285'714);
    EXPECT_EQ(slot_time(1, 0), 10'000'000);  // a rate of 0 counts as 1
}

TEST(CursorSprite, BoxIsWidenedToEvenEdgesAndClipped) {
    capture::CursorSprite s;
    s.box = capture::CursorSprite::Box{160, 160, 171, 179};  // an 11 x 19 cursor at the hotspot
    struct Case {
        int32_t sx, sy;
        uint32_t w, h;
        PxRect box;
    } cases[] = {
        {-100, -100, 640, 480, {60, 60, 12, 20}},   // 60..71 -> 60..72, 60..79 -> 60..80
        {-101, -101, 640, 480, {58, 58, 12, 20}},   // odd start rounds down, odd end up
        {475, 0, 640, 480, {634, 160, 6, 20}},      // right edge of an odd position: stops at the frame
        {600, 0, 640, 480, {}},                     // beyond the frame
        {-200, -200, 640, 480, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::cursor_box(s, c.sx, c.sy, c.w, c.h), c.box) << c.sx;
    capture::CursorSprite empty;
    EXPECT_TRUE(capture::cursor_box(empty, 0, 0, 640, 480).empty());
}

TEST(CursorSprite, BlendAndRebuild) {
    std::optional<capture::CursorSprite> sprite;
    int shots = 0;
    auto shot = [&]() -> std::optional<capture::CursorShot> {
        ++shots;
        capture::CursorShot c;
        c.image = Rgba::new_(2, 1);
        c.image.set_pixel(0, 0, {255, 0, 0, 255});  // opaque red
        c.image.set_pixel(1, 0, {0, 0, 255, 128});  // half blue
        c.x = 50, c.y = 50, c.hotspot_x = 0, c.hotspot_y = 0;
        return c;
    };
    ASSERT_TRUE(capture::update_sprite(sprite, 7, 1, shot));
    ASSERT_TRUE(sprite->box);
    EXPECT_EQ(sprite->box->min_x, 160);
    EXPECT_EQ(sprite->box->max_x, 162);
    EXPECT_TRUE(capture::update_sprite(sprite, 7, 1, shot));
    EXPECT_EQ(shots, 1);  // same cursor, same monitor: kept
    EXPECT_TRUE(capture::update_sprite(sprite, 7, 2, shot));
    EXPECT_EQ(shots, 2);  // another monitor: rebuilt
    EXPECT_FALSE((capture::update_sprite(sprite, 8, 2, [] { return std::optional<capture::CursorShot>(); })) &&
                 sprite->cursor == 8);

    // A 4 x 1 grey BGRA row covering frame x 8..11 at y 5, sprite top-left at (-152, -155).
    std::vector<uint8_t> row(16, 100);
    capture::blend_cursor(&*sprite, -152, -155, row.data(), 16, PxRect{8, 5, 4, 1});
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 4, row.begin() + 8),
              (std::vector<uint8_t>{uint8_t((255 * 128 + 100 * 127) / 255), 49, 49, 255}));
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 8, row.end()), std::vector<uint8_t>(8, 100));
}

// A desktop of one scripted monitor under the recording's capture.
struct ScriptedDesktop {
    std::mutex mu;
    std::vector<monitors::Monitor> monitors = {{"A", 1, {0, 0, 200, 200}, {0, 0, 200, 200}, 1.0f, true}};
    capture::FakeReader* reader = nullptr;
    std::atomic<int> opens{0};
    std::atomic<bool> open_throws{false};

    ScriptedDesktop() {
        testing::set_capture_hooks([this] {
            capture::CaptureHooks h;
            h.monitors = [this] {
                std::lock_guard g(mu);
                return monitors;
            };
            h.open_reader = [this](std::vector<screenrec::SourcePart> parts)
                -> Result<std::unique_ptr<screenrec::RegionReader>> {
                if (open_throws) throw std::runtime_error("scripted fault");
                auto r = std::make_unique<capture::FakeReader>(std::move(parts));
                std::lock_guard g(mu);
                reader = r.get();
                ++opens;
                return std::unique_ptr<screenrec::RegionReader>(std::move(r));
            };
            h.probe = [](PxRect r) -> Result<Rgba> { return Rgba::new_(uint32_t(r.w), uint32_t(r.h)); };
            h.now = [] { return capture::RecClock::now(); };
            h.lend = [] {};
            h.give_back = [] {};
            return h;
        });
    }
    ~ScriptedDesktop() { testing::set_capture_hooks(nullptr); }
    // The monitor goes away (or comes back).
    void unplug() {
        std::lock_guard g(mu);
        monitors.clear();
        reader->gone = true;
    }
    void plug() {
        std::lock_guard g(mu);
        monitors = {{"A", 1, {0, 0, 200, 200}, {0, 0, 200, 200}, 1.0f, true}};
    }
};

using qm::testing::wait_for;

RecordOptions small_recording(const std::filesystem::path& output) {
    RecordOptions o;
    o.output = output;
    o.region = PxRect{0, 0, 64, 64};
    o.include_cursor = false;
    return o;
}

TEST(VideoLoop, DisplayRestartAndStopWhileRestarting) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    log::Capture logs;
    auto h = RecordingHandle::start(small_recording(dir / "r.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    EXPECT_STREQ(h->capture_backend(), "fake");
    h->mark_started();
    auto sh = h->shared();
    ASSERT_TRUE(wait_for([&] { return sh->frames_written >= 5; }));

    // The monitor goes away and comes back: the capture is reopened and frames go on.
    desktop.unplug();
    ASSERT_TRUE(wait_for([&] { return logs.contains("recording: the display changed, restarting the screen capture"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // one failed attempt
    desktop.plug();
    ASSERT_TRUE(wait_for([&] { return logs.contains("recording: screen capture restarted (fake)"); }));
    const uint64_t before = sh->frames_written;
    ASSERT_TRUE(wait_for([&] { return sh->frames_written > before + 3; }));
    EXPECT_EQ(desktop.opens, 2);

    // Gone again, and stopped while the capture is being restarted: no problem, frames kept,
    // the track padded to the recording time.
    desktop.unplug();
    auto restarts = [&] {
        const auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const auto& l) {
            return l.message == "recording: the display changed, restarting the screen capture";
        });
    };
    ASSERT_TRUE(wait_for([&] { return restarts() == 2; }));
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_FALSE(logs.contains("recording error"));
    const double secs = std::chrono::duration<double>(f->duration).count();
    EXPECT_GE(double(sh->frames_written.load()), secs * 30 - 2);  // no slot left out but the catch-up bound
    EXPECT_EQ(f->width, 64u);
}

double seconds_of(const std::filesystem::path& video) {
    auto info = mfread::probe_duration(video);
    EXPECT_TRUE(info) << info.error().to_string();
    return info ? double(info->duration.count()) / 1e9 : -1;
}

// The video thread waits for the encoder, which a busy machine can keep for seconds (here the
// encoder's lock is held for 2.5 s): that is recording time, not a stall, and the file keeps it.
TEST(VideoLoop, AnEncoderThatKeepsTheVideoThreadWaitingIsNoStall) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    log::Capture logs;
    auto h = RecordingHandle::start(small_recording(dir / "r.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    auto sh = h->shared();
    ASSERT_TRUE(wait_for([&] { return sh->frames_written >= 5; }));
    const auto held_from = Clock::now();
    {
        std::lock_guard busy(h->encoder()->mu);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    const double held = std::chrono::duration<double>(Clock::now() - held_from).count();
    const uint64_t before = sh->frames_written;
    ASSERT_TRUE(wait_for([&] { return sh->frames_written > before + 5; }));
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_FALSE(logs.contains("recording clock jumped"));
    const double clock = std::chrono::duration<double>(f->duration).count();
    EXPECT_GT(clock, held);
    EXPECT_NEAR(seconds_of(f->path), clock, 0.2);
}

// Stopped before the video thread wrote its first picture (a loaded machine can keep it from
// running for longer than a short recording lasts): the stop waits for that picture, which fills
// the recording's time.
TEST(VideoLoop, AStopBeforeTheFirstPictureStillKeepsTheRecording) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    auto h = RecordingHandle::start(small_recording(dir / "r.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    capture::FakeReader* reader = nullptr;
    {
        std::lock_guard g(desktop.mu);
        reader = desktop.reader;
    }
    ASSERT_NE(reader, nullptr);
    // The video thread is held up before the start, and gets to run again only after the stop.
    reader->stall = true;
    ASSERT_TRUE(wait_for([&] { return reader->stalled.load(); }));
    h->mark_started();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recording's length
    auto sh = h->shared();
    auto finished = std::async(std::launch::async, [&] { return h->finish(); });
    ASSERT_TRUE(wait_for([&] { return sh->stop.load(); }));
    reader->stall = false;
    auto f = finished.get();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    const double clock = std::chrono::duration<double>(f->duration).count();
    EXPECT_GE(clock, 0.3);
    EXPECT_GE(double(sh->frames_written.load()), clock * 30 - 1);
    EXPECT_NEAR(seconds_of(f->path), clock, 0.1);
}

// The clock stands still from the stop request: time until the stop is carried out (a worker
// that a busy machine starts late) is no part of the recording.
TEST(VideoLoop, TheRecordingEndsAtTheStopRequest) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    auto h = RecordingHandle::start(small_recording(dir / "r.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    auto sh = h->shared();
    ASSERT_TRUE(wait_for([&] { return sh->frames_written >= 10; }));
    h->freeze_clock();
    const auto at_request = h->status().elapsed;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the stop's worker starts late
    EXPECT_EQ(h->status().elapsed, at_request);
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_EQ(f->duration, at_request);
    EXPECT_NEAR(seconds_of(f->path), std::chrono::duration<double>(at_request).count(), 0.1);
}

// A writer of the audio track that waits for the encoder goes before the video thread's next
// frame, which would otherwise take the lock again first, encode after encode, on a busy machine.
TEST(SharedEncoder, AWaitingAudioWriterGoesBeforeTheNextFrame) {
    SharedEncoder enc;
    std::vector<std::string> order;
    std::unique_lock encoding(enc.mu);  // a frame being encoded
    std::thread audio([&] {
        auto g = enc.lock_for_audio();
        order.push_back("audio");
    });
    ASSERT_TRUE(wait_for([&] { return enc.audio_waits(); }));
    std::atomic<bool> video_asked{false};
    std::thread video([&] {
        video_asked = true;
        auto g = enc.lock_for_video();
        order.push_back("video");
    });
    ASSERT_TRUE(wait_for([&] { return video_asked.load(); }));
    encoding.unlock();
    audio.join();
    video.join();
    EXPECT_EQ(order, (std::vector<std::string>{"audio", "video"}));
}

// A turn that comes two seconds late, as on a busy machine, with a shortcut typed in that time:
// every slot shows the chip as it stood at the slot's own time, not at the late turn's.
TEST(FrameLoop, ALateTurnShowsTheChipInTheSlotsItsLifeCovered) {
    const overlay::ChipFont* font = overlay::load_chip_font();
    ASSERT_NE(font, nullptr) << "no UI font";
    qm::testing::TempDir dir;
    const PxRect region{0, 0, 320, 240};
    capture::FakeReader* reader = nullptr;
    capture::CaptureHooks hooks;
    hooks.monitors = [] { return std::vector<monitors::Monitor>{{"A", 1, {0, 0, 320, 240}, {0, 0, 320, 240}, 1.0f, true}}; };
    hooks.open_reader = [&](std::vector<screenrec::SourcePart> parts) -> Result<std::unique_ptr<screenrec::RegionReader>> {
        auto r = std::make_unique<capture::FakeReader>(std::move(parts));
        r->colour.assign(r->parts.size(), {200, 200, 200});  // a light grey screen
        reader = r.get();
        return std::unique_ptr<screenrec::RegionReader>(std::move(r));
    };
    hooks.probe = [](PxRect r) -> Result<Rgba> { return Rgba::new_(uint32_t(r.w), uint32_t(r.h)); };
    hooks.now = [] { return capture::RecClock::now(); };
    hooks.lend = [] {};
    hooks.give_back = [] {};
    auto cap = capture::ScreenCapture::open(region, false, 30, hooks);
    ASSERT_TRUE(cap) << cap.error().to_string();
    ASSERT_TRUE((*cap)->next_frame());
    SharedEncoder enc;
    auto e = encoder::Mp4Encoder::create(dir / "late.mp4", {.width = 320, .height = 240, .fps = 30}, false);
    ASSERT_TRUE(e) << e.error().to_string();
    enc.encoder = std::move(*e);
    RecordingShared shared(Clock::now());
    WriteMemory mem;
    mem.canvas.assign(320 * 240 * 4, 0);
    const overlay::OverlayMetrics metrics = overlay::OverlayMetrics::make(320, 240, RecordOptions{});

    // Ctrl + S from 0.50 s to 0.62 s: the chip shows from 0.58 s to 1.57 s, then fades until
    // 1.82 s. A key at 2.5 s lies past the turn.
    overlay::OverlayState state;
    PendingInputs pending;
    const auto at = [](double s) { return Duration(int64_t(s * 1e9)); };
    const auto down = [&](double s, const char* name, uint32_t vk) {
        pending.push_back({at(s), [=](overlay::OverlayState& st) { st.key_down(at(s), name, vk, false); }});
    };
    const auto up = [&](double s, uint32_t vk) {
        pending.push_back({at(s), [=](overlay::OverlayState& st) { st.key_up(at(s), vk, true); }});
    };
    down(0.50, "Ctrl", 0x11);
    down(0.52, "S", 0x53);
    up(0.60, 0x53);
    up(0.62, 0x11);
    down(2.50, "Ctrl", 0x11);
    const OverlayInputs ov{&state, &metrics, font, {}, Duration(0), false, true, false};
    auto next = fill_slots_in_time(0, 60, 30, **cap, enc, shared, mem, 320, 240, ov, state, pending);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(*next, 60u);
    EXPECT_EQ(pending.size(), 1u) << "the key past the turn waits for a later slot";
    EXPECT_EQ(shared.frames_written, 60u);
    // Slots that look alike share one composition: the chip's steady second is not drawn 30 times.
    EXPECT_LT(mem.mode_counts[int(WriteMode::Composed)], 20u);
    ASSERT_TRUE(enc.encoder->finalize());

    // A dark pixel of the chip's fill, beside its text, in the frame each slot shows.
    const overlay::ChipBox box = overlay::chip_box(*font, "Ctrl + S", metrics);
    const int px = int(box.x) + 4, py = int(box.y + box.h / 2);
    auto video = mfread::open_reader(dir / "late.mp4", mfread::VideoOutput::Rgb32, false);
    ASSERT_TRUE(video) << video.error().to_string();
    std::vector<std::pair<double, int>> shown;  // each frame's time and pixel
    for (;;) {
        auto f = mfread::read_frame(**video);
        ASSERT_TRUE(f) << f.error().to_string();
        if (!*f) break;
        shown.emplace_back(double((*f)->time) / 1e7,
                           (*f)->bytes[(std::size_t(py) * (*f)->width + std::size_t(px)) * 4 + 1]);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.front().first, 0.0, 1e-3);
    int dark = 0;
    for (int n = 0; n < 60; ++n) {
        const double t = n / 30.0;
        int green = shown.front().second;
        for (const auto& [at, g] : shown)
            if (at <= t + 1e-3) green = g;
        if (t < 0.49 || t > 1.85) {
            EXPECT_GT(green, 150) << "no chip at " << t << " s";
        } else if (t > 0.59 && t < 1.56) {
            EXPECT_LT(green, 70) << "the chip at " << t << " s";
        }
        dark += green < 70;
    }
    EXPECT_GE(dark, 29);
    // A run of slots that look alike is one picture lasting them all (and a repeat for its last
    // slot): the late turn's two seconds cost the encoder far fewer frames than sixty.
    EXPECT_LT(shown.size(), 30u);
    EXPECT_NEAR(seconds_of(dir / "late.mp4"), 2.0, 0.05);
}

TEST(Recorder, WhatARunningRecordingHasWrittenIsReadable) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    auto h = RecordingHandle::start(small_recording(dir / "r.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    auto sh = h->shared();
    ASSERT_TRUE(wait_for([&] { return sh->frames_written >= 75; }));
    // The file as a kill at this moment would leave it.
    const double elapsed = std::chrono::duration<double>(h->status().elapsed).count();
    const auto snapshot = dir / "killed.recording.tmp.mp4";
    std::filesystem::copy_file(h->temp_path(), snapshot);
    auto plain = media::recover_recording(snapshot);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_GE(seconds_of(*plain), elapsed - 1.6);

    // A normal stop gives a plain MP4 of the recording's length, and no temporary file.
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_FALSE(media::is_fragmented(f->path).value_or(true));
    EXPECT_NEAR(seconds_of(f->path), std::chrono::duration<double>(f->duration).count(), 0.1);
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(f->path)));
}

TEST(Recorder, AnExceptionInTheVideoThreadEndsTheRecordingNotTheProgram) {
    ScriptedDesktop desktop;
    qm::testing::TempDir dir;
    log::Capture logs;
    // During the set-up: the start fails with the text.
    desktop.open_throws = true;
    auto refused = RecordingHandle::start(small_recording(dir / "a.mp4"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "video thread failed: scripted fault");
    desktop.open_throws = false;

    // While recording: the recording's problem, and what was written is kept.
    auto h = RecordingHandle::start(small_recording(dir / "b.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    auto sh = h->shared();
    ASSERT_TRUE(wait_for([&] { return sh->frames_written >= 20; }));
    {
        std::lock_guard g(desktop.mu);
        desktop.reader->throws = true;
    }
    ASSERT_TRUE(wait_for([&] { return h->status().problem.has_value(); }));
    EXPECT_EQ(*h->status().problem, "video thread failed: scripted fault");
    EXPECT_TRUE(logs.contains("recording error: video thread failed: scripted fault"));
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_GT(seconds_of(f->path), 0.5);
}

TEST(Recorder, ThreadTopTurnsEveryExceptionIntoTheThreadsFailure) {
    struct Case {
        std::function<void()> body;
        std::optional<std::string> reported;
    } cases[] = {
        {[] {}, std::nullopt},
        {[] { throw std::runtime_error("boom"); }, "mixer failed: boom"},
        {[] { throw std::bad_alloc(); }, "mixer failed: std::bad_alloc"},
        {[] { throw 7; }, "mixer failed: unknown exception"},
    };
    for (auto& c : cases) {
        std::optional<std::string> got;
        run_thread_top("mixer", c.body, [&](std::string text) { got = std::move(text); });
        EXPECT_EQ(got, c.reported);
    }
}

}  // namespace
}  // namespace qm::recorder
