// Tests of the orb player: frame choice and blending for a phase, uploads only on change, the
// small orb, the glow sprite mesh, the deferred start and the reaper on a fake clock.
#include <gtest/gtest.h>

#include <cmath>

#include "app/icon_gen/logo_anim.hpp"
#include "app/icon_gen/logo_anim_test_util.hpp"
#include "core/testing/testing.hpp"

namespace qm::logo_anim {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeContext;
using test::wait_idle;

TEST(Playback, SizeForScale) {
    struct Case {
        float s;
        uint32_t size, ss;
    };
    for (const Case& c : {Case{1.0f, 184, 2}, {1.25f, 230, 2}, {1.5f, 276, 1}, {0.05f, 16, 2},
                          {2.0f, 368, 1}, {-3.0f, 16, 2}, {NAN, 16, 1}, {1e30f, UINT32_MAX, 1}}) {
        SCOPED_TRACE(c.s);
        const SizeSs z = size_for_scale(c.s);
        EXPECT_EQ(z.size, c.size);
        EXPECT_EQ(z.ss, c.ss);
    }
}

TEST(Playback, FrameAndBlendForAPhase) {
    struct Case {
        double t;
        bool off;
        uint64_t frame;
        uint32_t blend;
    };
    const Case cases[] = {
        {1.0 / 16, false, 6, 0},   {0.999, false, 95, 28},  {-0.25, false, 72, 0},
        {0.0, false, 0, 0},        {1.0, false, 0, 0},      {3.5, false, 48, 0},
        {0.5 + 0.5 / 96, false, 48, 16},  {-1e-12, false, 95, 31},
        {0.3, true, 6, 0},         {0.999, true, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const FrameBlend fb = frame_for_phase(c.t, c.off);
        EXPECT_EQ(fb.frame, c.frame);
        EXPECT_EQ(fb.blend, c.blend);
    }
}

Frame solid(uint8_t v) {
    return std::make_shared<const ColorImage>(ColorImage{2, 2, std::vector<uint8_t>(16, v)});
}

// A state whose table holds the given full frames, with the reaper marked as running so tests
// of the player start no threads of their own.
std::shared_ptr<SharedState> state_with(std::initializer_list<std::pair<uint32_t, uint8_t>> frames) {
    auto st = new_clock(std::make_shared<FakeClock>());
    st->s.reaper_started = true;
    st->s.table->reset(2, 1);
    for (auto [i, v] : frames) store_frame(*st->s.table, 2, 1, i, solid(v), true);
    return st;
}

TEST(Playback, FrameChoiceAndBlending) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<uint32_t, uint8_t>> frames;
        uint64_t want;
        uint32_t blend;
        std::optional<uint64_t> shown, partner;
        uint8_t byte;  // every byte of the composed image
    };
    // Blend step 28 weighs the partner 224/256: (10 * 32 + 90 * 224 + 128) >> 8 = 80.
    const Case cases[] = {
        {"nearest earlier frame, unblended", {{7, 10}, {11, 90}}, 10, 9, 7, std::nullopt, 10},
        {"wanted frame without its successor", {{10, 10}, {12, 90}}, 10, 9, 10, std::nullopt, 10},
        {"blended toward the next frame", {{10, 10}, {11, 90}}, 10, 28, 10, 11, 80},
        {"last frame blends toward the first", {{95, 10}, {0, 90}}, 95, 28, 95, 0, 80},
        {"blend 0 needs no partner", {{10, 10}, {11, 90}}, 10, 0, 10, std::nullopt, 10},
        {"search wraps round the loop", {{90, 33}}, 3, 5, 90, std::nullopt, 33},
        {"no frame at all", {}, 5, 0, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = state_with(c.frames);
        FakeContext ctx;
        std::lock_guard lock(st->mutex);
        const auto tex = frame_texture(*st, ctx, c.want, c.blend);
        ASSERT_EQ(tex.has_value(), c.shown.has_value());
        if (!tex) continue;
        EXPECT_EQ(st->s.cache_frame, *c.shown);
        EXPECT_EQ(st->s.cache_partner, c.partner.value_or(UINT64_MAX));
        EXPECT_EQ(st->s.cache_blend, c.partner ? c.blend : 0u);
        const auto& [name, img] = ctx.textures.at(*tex);
        EXPECT_EQ(name, "about-logo");
        EXPECT_EQ(img.rgba, std::vector<uint8_t>(16, c.byte));
    }
}

TEST(Playback, UploadsOnlyWhenWhatIsShownChanges) {
    auto st = state_with({{10, 10}, {11, 90}});
    FakeContext ctx;
    std::lock_guard lock(st->mutex);
    const auto a = frame_texture(*st, ctx, 10, 4);
    EXPECT_EQ(frame_texture(*st, ctx, 10, 4), a);
    EXPECT_EQ(ctx.creates, 1);
    EXPECT_EQ(ctx.updates, 0);
    frame_texture(*st, ctx, 10, 5);  // another blend step
    EXPECT_EQ(ctx.updates, 1);

    // A preview replaced by its full-quality frame has a new version and is uploaded again.
    {
        std::lock_guard l(st->s.table->mutex);
        store_frame(*st->s.table, 2, 1, 20, solid(1), false);
    }
    frame_texture(*st, ctx, 20, 0);
    frame_texture(*st, ctx, 20, 0);
    EXPECT_EQ(ctx.updates, 2);
    {
        std::lock_guard l(st->s.table->mutex);
        store_frame(*st->s.table, 2, 1, 20, solid(200), true);
    }
    EXPECT_EQ(frame_texture(*st, ctx, 20, 0), a);
    EXPECT_EQ(ctx.updates, 3);
    EXPECT_EQ(ctx.textures.at(*a).second.rgba, std::vector<uint8_t>(16, 200));
    EXPECT_EQ(ctx.creates, 1);
}

TEST(Playback, SmallOrbIsCutFromTheLargeFrame) {
    // A 184-pixel frame gives a centre crop of 158 pixels: with a frame whose pixels hold their
    // own column, the first output column averages columns 13 to 32 and the last 151 to 170.
    ColorImage big{184, 184, std::vector<uint8_t>(184 * 184 * 4)};
    for (uint32_t y = 0; y < 184; ++y)
        for (uint32_t x = 0; x < 184; ++x)
            for (int c = 0; c < 4; ++c) big.rgba[(y * 184 + x) * 4 + c] = static_cast<uint8_t>(x);
    const ColorImage eight = downscale_centre(big, 8);
    ASSERT_EQ(eight.width, 8u);
    // Columns floor(13.0 + 19.75k) .. ceil(13.0 + 19.75(k + 1)): 13..33 (exclusive) -> mean 22.5.
    EXPECT_EQ(eight.rgba[0], 23);
    EXPECT_EQ(eight.rgba[7 * 4], (151 + 170 + 1) / 2);
    const ColorImage same = downscale_centre(big, 158);
    EXPECT_EQ(same.rgba[0], 13);
    EXPECT_EQ(same.rgba[157 * 4], 170);

    // Through the player: sizes are clamped to 8..128 and an unchanged key uploads nothing.
    auto st = new_clock(std::make_shared<FakeClock>());
    st->s.reaper_started = true;
    FakeContext ctx;
    {
        std::lock_guard lock(st->mutex);
        // Pretend the producer already ran for this context's size.
        st->s.request = Request{16, 2, true};
        st->s.table->reset(16, 2);
        auto f = std::make_shared<const ColorImage>(ColorImage{16, 16, std::vector<uint8_t>(16 * 16 * 4, 77)});
        store_frame(*st->s.table, 16, 2, 6, f, true);
    }
    struct Case {
        uint32_t asked, made;
    };
    for (const Case& c : {Case{4, 8}, {200, 128}, {9, 9}}) {
        const auto tex = paint_small_orb(*st, ctx, 1.0 / 16, c.asked);
        ASSERT_TRUE(tex.has_value());
        const auto& [name, img] = ctx.textures.at(*tex);
        EXPECT_EQ(name, "small-orb");
        EXPECT_EQ(img.width, c.made);
        EXPECT_EQ(img.height, c.made);
        EXPECT_EQ(img.rgba[0], 77);
    }
    const int uploads = ctx.creates + ctx.updates;
    paint_small_orb(*st, ctx, 1.0 / 16, 9);
    EXPECT_EQ(ctx.creates + ctx.updates, uploads);
}

TEST(Playback, CurrentTextureStartsTheProducerAndShowsTheStillFrameWhenAnimationsAreOff) {
    qm::testing::TempDir cache;
    qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    install_animation_setting_reader([]() -> std::optional<bool> { return false; });
    auto clock = std::make_shared<FakeClock>();
    auto st = new_clock(clock);
    st->s.reaper_started = true;
    FakeContext ctx;
    // No frame yet: nothing to show, but the producer starts for the still frame.
    current_texture(*st, ctx, 0.5);
    ASSERT_TRUE(wait_idle(*st->s.table));
    const auto tex = current_texture(*st, ctx, 0.5);
    ASSERT_TRUE(tex.has_value());
    {
        std::lock_guard lock(st->mutex);
        EXPECT_TRUE(st->s.animations_off);
        EXPECT_EQ(st->s.cache_frame, STILL_FRAME);
        EXPECT_EQ(st->s.job->position.load(), STILL_FRAME);
        EXPECT_TRUE(st->s.job->urgent.load());
        EXPECT_EQ(st->s.request.size, 16u);
        EXPECT_EQ(st->s.request.animated, std::optional<bool>(false));
        std::lock_guard l(st->s.table->mutex);
        EXPECT_EQ(st->s.table->full_count, 1u);
    }
    install_animation_setting_reader(nullptr);
}

TEST(Playback, AnimationSettingIsReadAtMostEveryTwoSeconds) {
    static std::atomic<int> reads{0};
    static std::atomic<bool> on{true};
    install_animation_setting_reader([]() -> std::optional<bool> {
        ++reads;
        return on.load();
    });
    FakeClock clock;
    clock.advance(10000h);  // past any earlier reading of the process-wide cache
    EXPECT_TRUE(animations_enabled(clock));
    on = false;
    clock.advance(1900ms);
    EXPECT_TRUE(animations_enabled(clock));
    EXPECT_EQ(reads.load(), 1);
    clock.advance(100ms);
    EXPECT_FALSE(animations_enabled(clock));
    EXPECT_EQ(reads.load(), 2);
    // A setting that cannot be read counts as on.
    install_animation_setting_reader([]() -> std::optional<bool> { return std::nullopt; });
    clock.advance(3s);
    EXPECT_TRUE(animations_enabled(clock));
    install_animation_setting_reader(nullptr);
}

TEST(Playback, TickWithDeferStartsOnTheSecondFrame) {
    qm::testing::TempDir cache;
    qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    install_animation_setting_reader([]() -> std::optional<bool> { return false; });
    auto st = new_clock(std::make_shared<FakeClock>());
    st->s.reaper_started = true;
    FakeContext ctx;
    tick(*st, ctx, 0.05f, true);
    EXPECT_FALSE(st->s.request.animated.has_value());
    EXPECT_EQ(st->s.pending, (std::pair<uint32_t, uint32_t>{16, 2}));
    EXPECT_EQ(ctx.repaints->load(), 1);
    tick(*st, ctx, 0.05f, true);
    EXPECT_EQ(st->s.request.animated, std::optional<bool>(false));
    EXPECT_FALSE(st->s.job->urgent.load());
    ASSERT_TRUE(wait_idle(*st->s.table));

    // Without defer it starts at once.
    auto st2 = new_clock(std::make_shared<FakeClock>());
    st2->s.reaper_started = true;
    tick(*st2, ctx, 0.05f, false);
    EXPECT_TRUE(st2->s.request.animated.has_value());
    ASSERT_TRUE(wait_idle(*st2->s.table));
    install_animation_setting_reader(nullptr);
}

TEST(Reaper, FreesAMinuteAfterTheLastUseButNeverWhileProducing) {
    auto clock = std::make_shared<FakeClock>();
    auto st = state_with({{6, 50}});
    st->clock = clock;
    FakeContext ctx;
    const Instant t0 = clock->now();
    {
        std::lock_guard lock(st->mutex);
        st->s.last_seen = t0;
        st->s.shown_at = t0;
        st->s.job->urgent = true;
        frame_texture(*st, ctx, 6, 0);
        st->s.small_orbs[9] = SmallOrb{6, UINT64_MAX, 0, 1, 0, 9, ctx.create_texture("small-orb", {})};
    }
    const auto old_job = st->s.job;
    const auto old_table = st->s.table;
    // Each wake-up names the next: the 10 s tick, or the end of the minute when that is sooner.
    struct Step {
        Duration at;
        bool producing;
        std::optional<Duration> next;  // none: freed
    };
    const Step steps[] = {{500ms, false, 10s}, {30s, false, 10s}, {55s, false, 5s},
                          {59'999ms, false, 1ms}, {60s, true, 10s}, {70s, false, std::nullopt}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
        clock->t = t0 + s.at;
        old_table->producing = s.producing;
        EXPECT_EQ(reaper_step(*st), s.next);
        // Nothing showed the orb for over a second: the producer may drop to the lowest priority.
        EXPECT_EQ(old_job->urgent.load(), s.at <= 1s);
    }
    EXPECT_TRUE(old_job->cancelled.load());
    EXPECT_NE(st->s.table, old_table);
    EXPECT_FALSE(st->s.reaper_started);
    EXPECT_FALSE(st->s.texture.has_value());
    EXPECT_TRUE(st->s.small_orbs.empty());
    // The textures were only handed over: the GUI thread frees them at its next call.
    EXPECT_TRUE(ctx.freed.empty());
    EXPECT_EQ(st->released.size(), 2u);
    free_released(*st, ctx);
    EXPECT_EQ(ctx.freed, (std::vector<TextureId>{1, 2}));
    EXPECT_TRUE(st->released.empty());
}

TEST(Reaper, LoopWakesEveryTenSecondsAndEndsAfterFreeing) {
    auto clock = std::make_shared<FakeClock>(/*auto_advance=*/true);
    auto st = state_with({{6, 50}});
    st->clock = clock;
    const Instant t0 = clock->now();
    st->s.last_seen = t0;
    // A producer that runs until the ninth wake-up (90 s) postpones the freeing until then.
    st->s.table->producing = true;
    clock->on_sleep = [&] {
        if (clock->sleeps == 9) st->s.table->producing = false;
    };
    reaper_main(st);
    EXPECT_EQ(clock->sleeps, 9);
    EXPECT_EQ(clock->t - t0, 90s);
    EXPECT_TRUE(st->s.table->frames.empty());
}

TEST(Reaper, FreesWhenTheMinuteAfterTheLastUseEnds) {
    // Uses that stop at `last_use` (after start) leave the state to be freed at last_use + 60 s
    // exactly, not at the first 10 s tick past it.
    struct Case {
        Duration last_use;  // from the reaper's start; negative: before it
        int sleeps;
    };
    for (const Case c : {Case{-5s, 6}, {0s, 6}, {3s, 7}, {27'500ms, 9}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.last_use).count());
        auto st = state_with({{6, 50}});
        auto clock = std::make_shared<FakeClock>(true);
        st->clock = clock;
        const Instant t0 = clock->now();
        st->s.last_seen = std::min(t0, t0 + c.last_use);
        // A window shows the orb all the time until then.
        clock->on_sleep = [&] { st->s.last_seen = std::max(st->s.last_seen, std::min(clock->t, t0 + c.last_use)); };
        static std::atomic<int> freed_hooks{0};
        freed_hooks = 0;
        install_frames_freed_hook([] { ++freed_hooks; });
        reaper_main(st);
        install_frames_freed_hook(nullptr);
        EXPECT_EQ(clock->t - (t0 + c.last_use), 60s);
        EXPECT_EQ(clock->sleeps, c.sleeps);
        EXPECT_TRUE(st->s.table->frames.empty());
        EXPECT_EQ(freed_hooks.load(), 1) << "the process hears of the freed frames once";
    }
}

TEST(Reaper, StartedByTheFirstUseAndRunningOnItsOwnThread) {
    auto clock = std::make_shared<FakeClock>();
    auto st = new_clock(clock);
    FakeContext ctx;
    install_animation_setting_reader([]() -> std::optional<bool> { return false; });
    qm::testing::TempDir cache;
    qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    tick(*st, ctx, 0.05f, true);  // deferred: starts only the reaper
    {
        std::lock_guard lock(st->mutex);
        EXPECT_TRUE(st->s.reaper_started);
    }
    // Move the time on until the reaper thread has freed the state.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool reaped = false;
    while (!reaped && std::chrono::steady_clock::now() < deadline) {
        clock->advance(10s);
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(st->mutex);
        reaped = !st->s.reaper_started;
    }
    EXPECT_TRUE(reaped);
    install_animation_setting_reader(nullptr);
}

TEST(Mote, MeshOfASoftGlowSprite) {
    const uint32_t colour = 0x6ad37f;  // #7fd36a, R in the lowest byte
    const MoteMesh m = mote_mesh(10.0f, 20.0f, 8.0f, colour, 1.0f, false);
    ASSERT_EQ(m.vertices.size(), 1u + 8u * 48u);
    ASSERT_EQ(m.indices.size(), 720u * 3u);
    for (uint32_t i : m.indices) EXPECT_LT(i, m.vertices.size());
    const MoteVertex& c = m.vertices[0];
    EXPECT_EQ(c.x, 10.0f);
    EXPECT_EQ(c.y, 20.0f);
    EXPECT_EQ((std::array{c.r, c.g, c.b, c.a}), (std::array<uint8_t, 4>{0x7f, 0xd3, 0x6a, 255}));
    // The outer ring lies on the radius and fades to nothing.
    for (uint32_t j = 0; j < 48; ++j) {
        const MoteVertex& v = m.vertices[1 + 7 * 48 + j];
        EXPECT_NEAR(std::hypot(v.x - 10.0f, v.y - 20.0f), 8.0f, 1e-4f);
        EXPECT_EQ(v.r | v.g | v.b | v.a, 0);
    }
    // Ring 1: intensity (7/8) e^(-3/64) = 0.8349 -> alpha 212, colour premultiplied.
    const MoteVertex& r1 = m.vertices[1];
    EXPECT_EQ(r1.a, 212);
    EXPECT_EQ(r1.r, static_cast<uint8_t>(std::lround(127 * 212 / 255.0)));

    // Additive sprites carry alpha 0 and a scaled colour.
    const MoteMesh add = mote_mesh(0, 0, 4.0f, colour, 0.5f, true);
    EXPECT_EQ(add.vertices[0].a, 0);
    EXPECT_EQ(add.vertices[0].r, 63);
    EXPECT_EQ(add.vertices[0].g, 105);
    // Opacity is clamped to 0..1.
    EXPECT_EQ(mote_mesh(0, 0, 4.0f, colour, 7.0f, false).vertices[0].a, 255);
    EXPECT_EQ(mote_mesh(0, 0, 4.0f, colour, -1.0f, false).vertices[0].a, 0);
}

}  // namespace
}  // namespace qm::logo_anim
