// The housekeeping on a shell with a fake clock and a fake desktop: detailed logging's end, the
// theme re-check, the history folder's retries, the hourly check, the orb pre-warm, the idle
// trim, the wake-up and the idle watch's view of what is open.
#include "app/shell/housekeeping/housekeeping.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/test_shell.hpp"
#include "history/test_util.hpp"

namespace qm::shell::test {
namespace {

using Names = std::vector<std::string>;

// A non-null overlay is what makes the shell count as capturing in the pre-warm test. This one
// draws nothing and gives a fixed answer.
class FakeOverlay : public OverlayWindow {
public:
    bool untouched() const override { return true; }
};

// Each hook of the env is a lambda that counts its calls or returns a field of the fixture, so a
// test steers the housekeeping by changing fields between frames. The lambdas hold this, so no
// shell may run its housekeeping after the fixture is gone.
class HousekeepingTest : public ShellFixture {
protected:
    std::shared_ptr<HousekeepingEnv> env = std::make_shared<HousekeepingEnv>();
    std::int64_t utc = 1'800'000'000;
    a11y::SystemA11yPrefs prefs;
    int themes = 0;
    int trims = 0;
    double dpi = 96;
    bool orb_busy = false;
    std::vector<std::pair<uint32_t, uint32_t>> prewarmed;
    Clock::duration shadows_again = 30s;
    ShellHandlers::OpenWindows open;
    LogLines lines;

    void SetUp() override {
        ShellFixture::SetUp();
        env->utc_seconds = [this] { return utc; };
        env->system_prefs = [this] { return prefs; };
        env->install_theme = [this](gui::Context&, std::shared_ptr<const fonts::Fonts>, bool, std::array<std::uint8_t, 4> a) {
            // The accent arrives as red, green, blue, alpha and has to be opaque: a config value
            // such as #112233 carries no alpha, so 0xff is filled in.
            EXPECT_EQ(a[3], 255);
            ++themes;
        };
        env->system_dpi = [this] { return dpi; };
        env->orb_busy = [this] { return orb_busy; };
        env->prewarm_orb = [this](gui::Context*, uint32_t size, uint32_t ss, float) { prewarmed.emplace_back(size, ss); };
        // The hook answers how long until it wants to be called again, which feeds into the
        // wake-up that wake_after() measures.
        env->release_idle_shadows = [this](Clock::duration) { return shadows_again; };
        env->trim_working_set = [this] { ++trims; };
    }
    std::unique_ptr<Shell> shell(config::Config config = config::Config::default_()) {
        auto h = recording_handlers();
        h.open_windows = [this](const Shell&) { return open; };
        // The housekeeping goes in after the recording handlers, so that it is the real one, and
        // before h is moved into make().
        install_housekeeping_handlers(h, env);
        auto s = make(std::move(h), std::move(config));
        s->handlers.housekeeping(*s);  // the first frame sets the state up
        return s;
    }
    // Frames every `step` for `span`.
    void run(Shell& s, Clock::duration span, Clock::duration step = 1s) {
        // The clock moves before the frame, so the first frame runs one step in and the last one
        // at the end of the span: 2 s in 1 s steps gives frames at 1 s and 2 s. Consecutive calls
        // therefore join up without drawing a moment twice.
        for (Clock::duration d{}; d < span; d += step) {
            advance(step);
            s.handlers.housekeeping(s);
        }
    }
    // Seconds until the wake-up the housekeeping asked for.
    double wake_after(Shell& s) {
        std::vector<gui::RepaintCause> causes;
        // Taking all requests, however far ahead, leaves the handle empty, so next_due() then
        // shows just what the one housekeeping call below asked for. The clock stands still
        // meanwhile, and the due time is absolute, hence the subtraction.
        ctx.repaint_handle()->take_due(std::numeric_limits<double>::infinity(), causes);
        s.handlers.housekeeping(s);
        return ctx.repaint_handle()->next_due() - seconds;
    }
};

TEST_F(HousekeepingTest, DetailedLoggingEnds) {
    // One second past, exactly now and an hour ahead: the end itself already counts as reached.
    for (auto [offset, cleared] : {std::pair{-1, true}, {0, true}, {3600, false}}) {
        auto s = shell();
        // Set back so that the flag checked below can come from this one frame alone.
        s->state.config_dirty = false;
        s->state.config.general.detailed_logging_until = utc + offset;
        s->handlers.housekeeping(*s);
        EXPECT_EQ(!s->state.config.general.detailed_logging_until, cleared) << offset;
        EXPECT_EQ(s->state.config_dirty, cleared) << offset;
    }
}

TEST_F(HousekeepingTest, ThemeFollowsTheDesktopWithinThreeSeconds) {
    auto s = shell();
    EXPECT_FALSE(s->state.dark);
    platform->scheme = 1;  // the desktop turns dark
    // Frames at 1 s and 2 s leave the old theme; the re-check falls on the frame at 3 s.
    run(*s, 2s);
    EXPECT_EQ(themes, 0);
    run(*s, 1s);
    EXPECT_EQ(themes, 1);
    EXPECT_TRUE(s->state.dark);
    EXPECT_TRUE(s->dirty);
    run(*s, 10s);
    EXPECT_EQ(themes, 1) << "applied once";

    // High contrast on, whatever its colours, is a change; the same colours again are not.
    prefs.high_contrast = a11y::SystemColours{};
    run(*s, 3s);
    EXPECT_EQ(themes, 2);
    run(*s, 6s);
    EXPECT_EQ(themes, 2);
    // NaN is unequal to everything, itself included, so comparing it with the scale seen before
    // reads as a change. The 3 s run holds one re-check, hence one more install.
    prefs.text_scale = NAN;
    run(*s, 3s);
    EXPECT_EQ(themes, 3) << "a scale that is not a number counts as changed";
}

// A theme the settings save installed is not installed a second time by the re-check.
TEST_F(HousekeepingTest, ThemeInstalledBySettingsNotReinstalled) {
    auto s = shell();
    s->state.config.general.accent = "#112233";
    // With the recorded accent equal to the configured one, the re-check still brings state.accent
    // up to date but skips the install.
    s->applied_accent = {0x11, 0x22, 0x33, 0xff};  // as the settings save records it
    run(*s, 3s);
    EXPECT_EQ(themes, 0);
    EXPECT_EQ(s->state.accent, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0xff}));
    s->state.config.general.accent = "#445566";  // changed without the save: installed
    run(*s, 3s);
    EXPECT_EQ(themes, 1);
    EXPECT_EQ(s->applied_accent, (std::array<std::uint8_t, 4>{0x44, 0x55, 0x66, 0xff}));
}

TEST_F(HousekeepingTest, HistoryFolderRetriedEveryMinute) {
    auto s = shell();
    s->history_retry_folder = "/media/usb/Quillmark";
    run(*s, 59s);
    EXPECT_TRUE(platform->thread_names.empty());
    run(*s, 1s);
    EXPECT_EQ(platform->thread_names, Names{"history-folder-retry"}) << "60 s after construction";
    run(*s, 120s);
    EXPECT_EQ(platform->thread_names.size(), 1u) << "one retry in flight";
    // The failed result re-arms the retry (the job results do this).
    s->history_retry_started = false;
    s->history_retry_at = platform->t + 60s;
    run(*s, 60s);
    EXPECT_EQ(platform->thread_names.size(), 2u);
    s->history_retry_started = false;
    s->history_retry_at = platform->t + 60s;
    // The retry falls due halfway through the next 120 s, yet no thread is started.
    s->quitting = true;
    run(*s, 120s);
    EXPECT_EQ(platform->thread_names.size(), 2u) << "none while quitting";

    // A thread that cannot start is answered with a failed result.
    s->quitting = false;
    platform->threads_fail = true;
    // The retry fell due during the run above and is still pending, so a single frame is enough to
    // attempt it.
    run(*s, 1s);
    workers::WorkerMsg msg;
    // The failure comes through the same queue as a real result, with an empty store, so the code
    // that handles results can re-arm the retry in one place.
    ASSERT_EQ(s->worker_rx.try_recv(msg), RecvStatus::Value);
    ASSERT_TRUE(msg.is<workers::WorkerMsg::HistoryFolderBack>());
    EXPECT_EQ(msg.as<workers::WorkerMsg::HistoryFolderBack>().folder, "/media/usb/Quillmark");
    EXPECT_FALSE(msg.as<workers::WorkerMsg::HistoryFolderBack>().store);
    EXPECT_EQ(lines.count("ERROR quillmark::workers cannot spawn worker history-folder-retry"), 1);
}

TEST_F(HousekeepingTest, HourlyUpdateCheck) {
    auto s = shell();
    // 359 frames reach 3590 s; the next one lands on the full hour. The 3500 s after it stop at
    // 7100 s, short of a second check.
    run(*s, 3590s, 10s);
    EXPECT_TRUE(calls.empty());
    run(*s, 10s, 10s);
    EXPECT_EQ(calls, Names{"check"});
    run(*s, 3500s, 10s);
    EXPECT_EQ(calls, Names{"check"});
}

// The sizes fit 184 at 96 dpi, scaled in proportion: 144 gives 184 * 1.5 = 276. A dpi of 0 is
// treated like 96, and 4 would come to about 8 but is held at a minimum of 16.
TEST(OrbPrewarm, SizeForTheSystemDpi) {
    EXPECT_EQ(orb_prewarm_size(144), (std::pair<uint32_t, uint32_t>{276, 1}));
    EXPECT_EQ(orb_prewarm_size(96), (std::pair<uint32_t, uint32_t>{184, 2}));
    EXPECT_EQ(orb_prewarm_size(0), (std::pair<uint32_t, uint32_t>{184, 2}));
    EXPECT_EQ(orb_prewarm_size(4), (std::pair<uint32_t, uint32_t>{16, 2}));
}

TEST_F(HousekeepingTest, OrbPrewarmOnceAndDeferredWhileCapturing) {
    dpi = 144;
    auto s = shell();
    s->overlay = std::make_unique<FakeOverlay>();
    run(*s, 30s);
    EXPECT_TRUE(prewarmed.empty());
    run(*s, 40s);
    EXPECT_TRUE(prewarmed.empty()) << "deferred in 30 s steps while the overlay is open";
    s->overlay.reset();
    s->recording.kind = RecordPhase::Kind::Recording;
    // With attempts 30 s apart, each 30 s run holds exactly one: this one meets the recording, the
    // next finds the shell idle and pre-warms.
    run(*s, 30s);
    EXPECT_TRUE(prewarmed.empty());
    s->recording.kind = RecordPhase::Kind::Idle;
    run(*s, 30s);
    EXPECT_EQ(prewarmed, (std::vector<std::pair<uint32_t, uint32_t>>{{276, 1}}));
    run(*s, 120s);
    EXPECT_EQ(prewarmed.size(), 1u) << "once per process";

    orb_busy = true;
    prewarmed.clear();
    auto t = shell();
    run(*t, 31s);
    EXPECT_TRUE(prewarmed.empty()) << "the frames are on their way already";
}

TEST_F(HousekeepingTest, PinOpenForAnHour) {
    auto s = shell();
    // A pin counts as open for the idle watch but not for the idle timer, so the trims go on while
    // no idle frames are logged.
    open.pins = true;
    run(*s, 3600s, 5s);
    EXPECT_EQ(trims, 2) << "pins do not keep the program busy: seconds into the idle stretch, and after a minute";
    EXPECT_EQ(lines.count("working set trimmed after 60 s idle"), 1);
    EXPECT_EQ(lines.count("idle frames"), 0) << "a pin is something open";

    // Another window starts a new idle stretch.
    open.windows = true;
    run(*s, 10s, 5s);
    open.windows = false;
    run(*s, 55s, 5s);
    // The early trim writes no log line, so the count of lines stays at 1 until the stretch passes
    // a minute in the next run.
    EXPECT_EQ(trims, 3);
    EXPECT_EQ(lines.count("working set trimmed after"), 1);
    run(*s, 10s, 5s);
    EXPECT_EQ(trims, 4);
    EXPECT_EQ(lines.count("working set trimmed after 60 s idle"), 2);
}

TEST_F(HousekeepingTest, HeapGoesBackSecondsAfterAWindowCloses) {
    auto s = shell();
    run(*s, 5s);
    EXPECT_EQ(trims, 1) << "once the start-up work is done";
    open.windows = true;
    run(*s, 30s);
    EXPECT_EQ(trims, 1) << "never while a window is open";
    open.windows = false;
    run(*s, 2s);
    EXPECT_EQ(trims, 1);
    // Two of the three seconds are gone, so one is left. Without this request an idle shell might
    // draw no frame at the right time.
    EXPECT_NEAR(wake_after(*s), 1.0, 1e-6) << "the housekeeping wakes for it";
    run(*s, 1s);
    EXPECT_EQ(trims, 2) << "three seconds after the window closed";
    run(*s, 50s);
    EXPECT_EQ(trims, 2) << "once in the first minute of an idle stretch";
    run(*s, 70s);
    EXPECT_EQ(trims, 3) << "and again after a minute";
    EXPECT_EQ(lines.count("working set trimmed after"), 1);
}

TEST_F(HousekeepingTest, TheHistoryIndexGivesBackItsCacheWithTheHeap) {
    // Declared first, so it is destroyed last, after the shell and the store have let go of the
    // folder.
    qm::testing::TempDir dir;
    auto store = history::test::open_store(dir.path());
    ASSERT_TRUE(store);
    auto s = shell();
    s->state.history = store;
    open.windows = true;
    const int filled = history::test::fill_page_cache(*store, dir.path());
    // A cache that had barely filled would make the comparison with a quarter of it meaningless.
    ASSERT_GT(filled, 200 * 1024);
    run(*s, 30s);
    EXPECT_EQ(history::test::cache_used(*store), filled) << "kept while the window is open";
    open.windows = false;
    // Long enough for the early trim, three seconds after the window closed.
    run(*s, 4s);
    EXPECT_LT(history::test::cache_used(*store), filled / 4) << "given back with the heap";
}

TEST_F(HousekeepingTest, IdleFramesAreWatchedWhenNothingIsOpen) {
    auto s = shell();
    // The frame that shell() runs counts too: with those at 1 s to 60 s it makes 61. That is below
    // the 121 an Info line needs.
    run(*s, 61s, 1s);
    EXPECT_EQ(lines.count("DEBUG quillmark::idle_watch idle frames: 61 in 60 s"), 1);
    EXPECT_EQ(lines.count("with nothing open"), 0);
}

TEST_F(HousekeepingTest, WakeUpWithinAMinuteNeverSoonerThanASecond) {
    auto s = shell();
    // The hook's answer is held between 1 s and 60 s: 10 ms becomes 1 s, 5 s passes through, and
    // 300 s becomes 60 s.
    for (auto [again, want] : {std::pair{Clock::duration(10ms), 1.0}, {Clock::duration(5s), 5.0},
                               {Clock::duration(300s), 60.0}}) {
        shadows_again = again;
        run(*s, 120s, 10s);  // past the trim: the idle timer asks for 60 s
        EXPECT_NEAR(wake_after(*s), want, 1e-6);
    }
}

}  // namespace
}  // namespace qm::shell::test
