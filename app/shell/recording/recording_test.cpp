// The recording phase machine with a fake engine and fake jobs on the fake clock: the options
// from the settings, the phase table of the record command, the countdown and its start delay,
// stop, cancel, the live switches, the problem and disk-full stops and the closed trim window.
#include "app/shell/recording/recording.hpp"

#include <gtest/gtest.h>

#include "app/shell/recording/test_env.hpp"
#include "app/shell/windows/windows.hpp"
#include "app/toast/test_host.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/test_shell.hpp"
#include "core/testing/testing.hpp"

namespace qm::shell::test {
namespace {

using Kind = RecordPhase::Kind;
using Names = std::vector<std::string>;

// Each row feeds one set of settings through record_options and names the values that must come
// out. Settings out of range are pulled to the nearest limit instead of refused: 3 fps becomes 5
// and 200 becomes 120, a bitrate of 100 becomes 500, and webcam diameters of 20 and 900 become 64
// and 480.
TEST(RecordOptions, SettingsAreClampedAsTheEngineNeedsThem) {
    struct Case {
        bool gif;
        uint32_t fps, gif_fps, bitrate, diameter;
        uint32_t want_fps, want_bitrate, want_diameter;
    };
    // The video rows take their rate from fps and ignore gif_fps; the GIF rows do the opposite.
    // The GIF results fit twice gif_fps held between 30 and 100: 40 gives 80, 60 would give 120
    // and ends at 100, 10 would give 20 and ends at 30.
    const Case cases[] = {
        {false, 3, 15, 100, 20, 5, 500, 64},        {false, 200, 15, 8000, 900, 120, 8000, 480},
        {false, 60, 15, 500, 180, 60, 500, 180},    {true, 60, 15, 16000, 180, 30, 16000, 180},
        {true, 60, 40, 16000, 180, 80, 16000, 180}, {true, 60, 60, 16000, 180, 100, 16000, 180},
        {true, 60, 10, 16000, 180, 30, 16000, 180},
    };
    for (const auto& c : cases) {
        auto config = config::Config::default_();
        config.recording.fps = c.fps;
        config.recording.gif_fps = c.gif_fps;
        config.recording.bitrate_kbps = c.bitrate;
        config.recording.webcam = true;
        config.recording.webcam_diameter = c.diameter;
        const auto o = record_options(config, PxRect{10, 20, 300, 200}, c.gif, {1, 2, 3, 255});
        EXPECT_EQ(o.fps, c.want_fps) << c.fps << " " << c.gif_fps;
        EXPECT_EQ(o.bitrate_kbps, c.want_bitrate);
        EXPECT_EQ(o.webcam_diameter, c.want_diameter);
        EXPECT_EQ(o.webcam_corner, 3);
        // The first colour byte lands in the lowest eight bits and the fourth in the highest, so
        // {1, 2, 3, 255} becomes 0xff030201. Swapping the byte order would exchange the first and
        // third channels.
        EXPECT_EQ(o.accent, 0xff030201u);
        EXPECT_EQ(o.webcam.kind, recorder::WebcamChoice::Kind::Default);
    }
    auto config = config::Config::default_();
    config.recording.mic_device = "";
    config.recording.microphone = false;
    EXPECT_EQ(record_options(config, {}, false, {}).mic_device, std::nullopt);
    // The microphone is still off here. The device is carried along regardless, so a filled
    // mic_device does not mean that a microphone is being captured.
    config.recording.mic_device = "usb-mic";
    EXPECT_EQ(record_options(config, {}, false, {}).mic_device, "usb-mic") << "filled even with the microphone off";
    EXPECT_EQ(record_options(config, {}, false, {}).webcam.kind, recorder::WebcamChoice::Kind::Off);
}

// Builds a shell with the recording handlers on a fake environment whose jobs are only noted down.
// No job result arrives by itself, so a test plays the result's part: it sets recording.handle for
// a finished prepare, or calls hud_labels for a finished start.
class RecordingTest : public ShellFixture {
protected:
    qm::testing::TempDir dir;
    // The installed handlers and the direct calls of on_recorder_events and hud_labels share this
    // one fake, so env->jobs shows the work of both in the order it was asked for.
    std::shared_ptr<FakeRecordingEnv> env = std::make_shared<FakeRecordingEnv>();
    LogLines lines;

    std::unique_ptr<Shell> shell(uint32_t countdown = 3, bool hide = true) {
        auto h = recording_handlers();
        install_recording_handlers(h, env);
        auto config = config::Config::default_();
        // The history folder lies in the temporary directory, so the ".quillmark/tmp" made below
        // it belongs to this test alone.
        config.history.folder = dir.path().string();
        config.recording.countdown_seconds = countdown;
        config.general.hide_from_captures = hide;
        return make(std::move(h), std::move(config));
    }
    // The countdown's window had its first pass, as the window frame gives it.
    static void shown(Shell& s) { slot_window<record_ui::Countdown>(s.record_countdown)->shown = true; }
    // A recording started without a countdown, its handle arrived.
    std::unique_ptr<Shell> recording_shell() {
        // A countdown of 0 skips the Countdown window and the prepare job; the region handler goes
        // straight to the start job and leaves the phase at Starting.
        auto s = shell(0);
        s->handlers.start_recording_region(*s, PxRect{100, 100, 400, 300}, {}, false);
        // Stands in for the arrival of the start job's result: it moves the phase to Recording and
        // fills the HUD and frame slots.
        hud_labels(*s, *env, env->next, PxRect{100, 100, 400, 300}, false);
        env->next->log = &env->jobs;
        // Drops the start job, and the next line whatever was queued on the way, so that a test
        // can compare the whole job list and the whole queue with what its own steps caused.
        env->jobs.clear();
        s->command_queue.clear();
        return s;
    }
};

TEST_F(RecordingTest, RecordCommandByPhase) {
    struct Case {
        Kind phase;
        Names calls, jobs, notices;
        Kind after;
    };
    // One row for each phase the record command can meet. Only Idle opens the region selection; a
    // running recording is stopped and kept, a countdown is cancelled, and the three phases that
    // wait for a job or for the user's trim choice answer with the busy notice and stay as they
    // are.
    const Case cases[] = {
        {Kind::Idle, {"region RecordGif"}, {}, {}, Kind::Idle},
        {Kind::Starting, {}, {}, {"shell.busy.recording"}, Kind::Starting},
        {Kind::Stopping, {}, {}, {"shell.busy.recording"}, Kind::Stopping},
        {Kind::Trimming, {}, {}, {"shell.busy.recording"}, Kind::Trimming},
        {Kind::Recording, {}, {"recorder-stop"}, {}, Kind::Stopping},
        {Kind::CountingDown, {}, {"recorder-cancel"}, {}, Kind::Idle},
    };
    for (const auto& c : cases) {
        auto s = shell();
        s->recording.kind = c.phase;
        // Stop and cancel hand the recording to their job, so these two phases need a handle. A
        // countdown without one takes another path, in which the phase waits in Starting with
        // cancel_requested set.
        if (c.phase == Kind::Recording || c.phase == Kind::CountingDown) s->recording.handle = env->next;
        env->jobs.clear();
        s->perform_action(cmd::RecordGif{});
        EXPECT_EQ(calls, c.calls) << int(c.phase);
        EXPECT_EQ(env->jobs, c.jobs) << int(c.phase);
        Names want;
        for (const auto& k : c.notices) want.push_back(std::string(l10n::tr(k)));
        EXPECT_EQ(notices(*s), want) << int(c.phase);
        EXPECT_EQ(s->recording.kind, c.after) << int(c.phase);
    }
    // Idle, but the screen is busy: nothing happens.
    auto s = shell();
    // The phase alone does not decide: a capture task under way also keeps the region selection
    // from opening, although the recording is Idle.
    s->capture_task_running = true;
    s->perform_action(cmd::RecordMp4{});
    EXPECT_TRUE(calls.empty());
}

TEST_F(RecordingTest, RegionChosenStartsAtOnceOrCountsDown) {
    auto s = shell(0);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    EXPECT_EQ(s->recording.kind, Kind::Starting);
    EXPECT_EQ(env->jobs, Names{"recorder-start"});
    ASSERT_EQ(env->options.size(), 1u);
    // The name is built from the environment's file_stamp, which the fake keeps constant, and the
    // extension follows the kind of recording. The file goes to the temporary folder under the
    // history folder, not into the history folder itself.
    EXPECT_EQ(env->options[0].output, dir / ".quillmark" / "tmp" / "Recording_20250101_093015_042.mp4");
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".quillmark" / "tmp"));

    env->jobs.clear();
    s = shell(3);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, true);
    EXPECT_EQ(s->recording.kind, Kind::CountingDown);
    EXPECT_TRUE(s->recording.gif);
    // With a countdown the engine is only prepared, and recorder-start must not appear. The GIF
    // choice has to survive in the phase, because the recording begins in a later step that no
    // longer has the handler's argument.
    EXPECT_EQ(env->jobs, Names{"recorder-prepare"});
    auto* countdown = slot_window<record_ui::Countdown>(s->record_countdown);
    ASSERT_NE(countdown, nullptr);
    EXPECT_EQ(countdown->seconds, 3u);

}

// A file in the place of ".quillmark" or of its "tmp" is moved aside, as the history store moves
// its own folders' files aside, and the recording starts; before, every recording failed with a
// notice to check a history folder that was fine until someone removed the file.
TEST_F(RecordingTest, AFileInThePlaceOfTheTemporaryFolderIsMovedAside) {
    // The two places differ in what is moved: ".quillmark" as a file becomes ".quillmark.corrupt",
    // while "tmp" as a file becomes ".quillmark/tmp.corrupt" and the folder around it stays.
    for (const char* in_the_way : {".quillmark", ".quillmark/tmp"}) {
        SCOPED_TRACE(in_the_way);
        std::filesystem::remove_all(dir / ".quillmark");
        // The first pass leaves its moved file here, and removing ".quillmark" does not take it
        // along because it lies beside that folder.
        std::filesystem::remove_all(dir / ".quillmark.corrupt");
        std::filesystem::create_directories(dir / ".quillmark");
        // For ".quillmark" this removes the folder just made, which is still empty; for
        // ".quillmark/tmp" there is nothing to remove yet. Either way the path is free for the
        // file, and its parent exists.
        std::filesystem::remove(dir / in_the_way);
        qm::testing::write_file(dir / in_the_way, "a file where the folder goes");
        env->jobs.clear();
        env->options.clear();
        auto s = shell(0);
        s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
        EXPECT_EQ(s->recording.kind, Kind::Starting);
        EXPECT_EQ(env->jobs, Names{"recorder-start"});
        ASSERT_EQ(env->options.size(), 1u);
        EXPECT_EQ(env->options[0].output.parent_path(), dir / ".quillmark" / "tmp");
        EXPECT_TRUE(std::filesystem::is_directory(dir / ".quillmark" / "tmp"));
        EXPECT_EQ(qm::testing::read_file(dir / (std::string(in_the_way) + ".corrupt")), "a file where the folder goes");
        EXPECT_TRUE(notices(*s).empty());
    }
}

// A history folder that cannot be made at all (a file stands where a folder above it goes)
// fails the start with the notice.
TEST_F(RecordingTest, TemporaryFolderThatCannotBeMade) {
    // The history folder is set below this plain file, so creating it must fail whatever the
    // user's rights are.
    qm::testing::write_file(dir / "plain", "a file where a folder goes");
    auto h = recording_handlers();
    install_recording_handlers(h, env);
    auto config = config::Config::default_();
    config.history.folder = (dir / "plain" / "History").string();
    config.recording.countdown_seconds = 0;
    auto s = make(std::move(h), std::move(config));
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_TRUE(env->jobs.empty());
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.record.start_failed"))});
    EXPECT_EQ(lines.count("WARN quillmark::errors temp recording path: create "), 1);
    // Only a file at ".quillmark" or its "tmp" is moved aside. One standing higher up may be the
    // user's own and must keep its name and content.
    EXPECT_EQ(qm::testing::read_file(dir / "plain"), "a file where a folder goes");
}

TEST_F(RecordingTest, CountdownThenStartDelay) {
    // The start delay applies only when the shell's windows are not hidden from captures. With
    // hiding on, the step that closes the countdown also starts the clock; with it off, the phase
    // stays CountingDown for another 150 ms.
    for (bool hide : {false, true}) {
        auto s = shell(3, hide);
        s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
        s->recording.handle = env->next;  // the prepare result arrived
        env->next->log = &env->jobs;
        env->jobs.clear();
        // The count runs from the window's first pass, and no window frame runs in this fixture,
        // so the pass is marked by hand. From here 2900 ms is still counting and 3000 ms is the
        // end.
        shown(*s);
        advance(2900ms);
        on_recorder_events(*s, *env);
        EXPECT_TRUE(s->record_countdown) << "still counting";
        advance(100ms);
        on_recorder_events(*s, *env);
        EXPECT_FALSE(s->record_countdown);
        EXPECT_EQ(s->recording.kind, hide ? Kind::Recording : Kind::CountingDown);
        if (!hide) {
            advance(149ms);
            on_recorder_events(*s, *env);
            EXPECT_EQ(s->recording.kind, Kind::CountingDown) << "the clock starts 150 ms after the window closed";
            advance(1ms);
            on_recorder_events(*s, *env);
        }
        EXPECT_EQ(s->recording.kind, Kind::Recording);
        // The exact list also proves that the clock is started once and that no second start job
        // is sent for a recording that was already prepared.
        EXPECT_EQ(env->jobs, Names{"mark_started"});
        EXPECT_TRUE(s->record_hud && s->record_frame);
    }
}

// The clock waits until the countdown's window has left the screen. It follows a window (or the
// window manager's frame) still mapped for ten seconds and 500 looks; once they went, it gives up
// on a place that keeps changing after a second. Either only after four looks, so that frames
// slower than the whole wait still look.
TEST_F(RecordingTest, ClockStartsOnceTheCountdownWindowLeftTheScreen) {
    using C = Clearing;
    // The look that closes the countdown is look 1 at time 0, so later frame i makes look i + 2.
    // With tenths, frame 498 makes look 500 at 49.9 s: ten seconds passed long before, and the
    // number of looks decides. Fifty Viewable answers end with look 50, so look 51, frame 49,
    // finds the place clear after five seconds.
    const std::vector<std::chrono::milliseconds> seconds(10, 1000ms), tenths(499, 100ms);
    struct Case {
        const char* name;
        std::vector<C> answers;
        std::vector<std::chrono::milliseconds> frames;  // the time before each later frame
        std::size_t start_frame;                        // the later frame that starts the clock
        bool warns;
    } cases[] = {
        {"clears on the third look", {C::Viewable, C::Repainting}, {16ms, 16ms, 16ms}, 1, false},
        {"never clears", std::vector<C>(100, C::Repainting), {16ms, 16ms, 968ms, 16ms}, 2, true},
        {"slow frames: gives up only after four looks", std::vector<C>(100, C::Repainting), {2s, 2s, 2s}, 2, true},
        {"slow frames: clears on the third look", {C::Repainting, C::Repainting}, {2s, 2s}, 1, false},
        {"slow frames: the looks count once the window went",
         {C::Viewable, C::Viewable, C::Viewable, C::Repainting, C::Repainting},
         {2s, 2s, 2s, 2s, 2s},
         4,
         false},
        {"never leaves the screen", std::vector<C>(600, C::Viewable), tenths, 498, true},
        {"the frame stays five seconds", std::vector<C>(50, C::Viewable), tenths, 49, false},
        {"the frame stays three seconds, then the place never settles",
         [] {
             // Looks 1 to 4, at 0 to 3 s, still see the frame. Looks 5 to 8 see only a changing
             // place, and the fourth of them, at 7 s in frame 6, gives up: the wait for the place
             // starts anew once the window went and does not inherit the earlier looks.
             std::vector<C> a(4, C::Viewable);
             a.resize(100, C::Repainting);
             return a;
         }(),
         seconds,
         6,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hiding from captures is on, so the fixed 150 ms delay plays no part and the looks alone
        // hold the clock back.
        auto s = shell(3, true);
        s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
        s->recording.handle = env->next;
        env->next->log = &env->jobs;
        env->jobs.clear();
        platform->cleared_asked.clear();
        lines.lines.clear();
        // The slot gets a native handle by hand because no window frame creates one here. It is
        // the value the platform must be asked about.
        static_cast<HostedSlot<record_ui::Host>*>(s->record_countdown.get())->native.hwnd = 0x400007;
        shown(*s);
        // One answer is used for each look, and a look after the last answer finds the place
        // clear. Two answers therefore clear on the third look.
        platform->cleared = c.answers;
        advance(3s);
        on_recorder_events(*s, *env);
        EXPECT_FALSE(s->record_countdown);
        // The slot is already empty while the phase still counts down, so an empty
        // record_countdown alone does not mean that the recording runs.
        EXPECT_EQ(s->recording.kind, Kind::CountingDown) << "the window is still on screen";
        EXPECT_EQ(platform->cleared_asked.size(), 1u) << "the first look comes while the closed window still exists";
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            advance(c.frames[i]);
            on_recorder_events(*s, *env);
            EXPECT_EQ(s->recording.kind, i < c.start_frame ? Kind::CountingDown : Kind::Recording) << "frame " << i;
        }
        EXPECT_EQ(env->jobs, Names{"mark_started"});
        // Every look must name the closed window, so its handle has to be kept beyond the life of
        // the slot that held it.
        EXPECT_EQ(platform->cleared_asked, std::vector<uint64_t>(platform->cleared_asked.size(), 0x400007));
        EXPECT_EQ(lines.count("WARN quillmark::shell the countdown window was still on screen after"), c.warns ? 1 : 0);
    }
}

TEST_F(RecordingTest, CountdownEndsBeforeThePreparedRecording) {
    auto s = shell(3);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    shown(*s);
    advance(3s);
    on_recorder_events(*s, *env);
    // The phase must leave CountingDown even without a handle, and cancel_requested must stay
    // false, since that flag is what tells a late handle to be discarded instead of started.
    EXPECT_EQ(s->recording.kind, Kind::Starting) << "no handle yet: the prepare result starts it";
    EXPECT_FALSE(s->recording.cancel_requested);
}

// Quit during the countdown of a prepared recording discards it through the cancel job.
TEST_F(RecordingTest, QuitDuringAPreparedCountdownCancelsTheRecording) {
    auto s = shell(3);
    s->recording.kind = Kind::CountingDown;
    s->recording.handle = env->next;
    // A bare ShellWindow is enough: slot_window would return null for it, yet quitting must empty
    // the slot whatever kind of window it holds.
    s->record_countdown = std::make_unique<ShellWindow>();
    env->jobs.clear();
    s->quit();
    EXPECT_EQ(env->jobs, Names{"recorder-cancel"});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_FALSE(s->record_countdown);
}

TEST_F(RecordingTest, CancelByPhase) {
    auto s = shell(3);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    env->jobs.clear();
    s->perform_action(cmd::RecordCancel{});
    // There is no handle to give to a cancel job yet. The phase waits in Starting with the request
    // noted, so no job runs now and a new recording cannot begin in between.
    EXPECT_EQ(s->recording.kind, Kind::Starting) << "cancelled before the prepare result";
    EXPECT_TRUE(s->recording.cancel_requested);
    EXPECT_FALSE(s->record_countdown);
    EXPECT_TRUE(env->jobs.empty());

    s = recording_shell();
    s->perform_action(cmd::RecordCancel{});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_FALSE(s->record_hud || s->record_frame);
    EXPECT_EQ(env->jobs, Names{"recorder-cancel"});

    env->jobs.clear();
    s = shell();
    s->recording.kind = Kind::Trimming;
    // After the stop there is no engine left to cancel, only a finished file. Cancelling therefore
    // removes that file through its own job, which the fake logs with the bare file name.
    s->recording.path = dir / "Recording_1.mp4";
    s->perform_action(cmd::RecordCancel{});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_EQ(env->jobs, Names{"recording-remove Recording_1.mp4"});
}

TEST_F(RecordingTest, StopPauseAndResume) {
    auto s = recording_shell();
    s->perform_action(cmd::RecordPause{});
    s->perform_action(cmd::RecordResume{});
    s->perform_action(cmd::RecordStop{});
    // Pause and resume go directly to the recording's handle, while stop is a job of the
    // environment; both write to the same list, which makes their order visible.
    EXPECT_EQ(env->jobs, (Names{"pause", "resume", "recorder-stop"}));
    EXPECT_EQ(s->recording.kind, Kind::Stopping);
    // The region outlives the HUD and the frame that were drawn around it, as it is still held
    // while the stop job runs.
    EXPECT_EQ(s->recording.region, (PxRect{100, 100, 400, 300}));
    EXPECT_FALSE(s->record_hud || s->record_frame);
    env->jobs.clear();
    s->perform_action(cmd::RecordStop{});
    s->perform_action(cmd::RecordPause{});
    EXPECT_TRUE(env->jobs.empty()) << "only a running recording stops or pauses";
}

TEST_F(RecordingTest, EngineBelowTheAskedFrameRate) {
    auto s = shell(0);
    // The handle reports 30 fps, which hud_labels compares with the settings' rate. The second
    // half uses the same slow handle with as_gif set, so only the kind of recording silences the
    // notice.
    env->next->engine_fps = 30;
    hud_labels(*s, *env, env->next, PxRect{0, 0, 400, 300}, false);
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.record.at_60"))});
    s = shell(0);
    hud_labels(*s, *env, env->next, PxRect{0, 0, 400, 300}, true);
    EXPECT_TRUE(notices(*s).empty()) << "a GIF records at its own rate";
}

TEST_F(RecordingTest, MicrophoneSwitch) {
    struct Case {
        bool has_mic;
        std::optional<std::string> error;
        bool toggle_after;
        Names jobs;
        bool notice;
    };
    // A microphone is added only when none is captured yet, and always before the switches are
    // written. If adding fails, the toggle falls back to off and the switches are still written,
    // now with the microphone muted, so the HUD and the engine agree.
    const Case cases[] = {
        {false, "this recording has no audio track", false, {"add_microphone", "switches"}, true},
        {false, std::nullopt, true, {"add_microphone", "switches"}, false},
        {true, std::nullopt, true, {"switches"}, false},
    };
    for (const auto& c : cases) {
        // The fake must be replaced before recording_shell runs, since that function hands
        // env->next to the shell.
        env->next = std::make_shared<FakeRecording>();
        env->next->microphone = c.has_mic;
        env->next->mic_error = c.error;
        auto s = recording_shell();
        auto* hud = slot_window<record_ui::RecordHud>(s->record_hud);
        ASSERT_NE(hud, nullptr);
        hud->toggles[record_ui::kMicrophone] = true;
        // The HUD only raises this flag; the per-frame step does the work and lowers it again, so
        // one change is applied once.
        hud->toggles_changed = true;
        on_recorder_events(*s, *env);
        EXPECT_FALSE(hud->toggles_changed);
        EXPECT_EQ(hud->toggles[record_ui::kMicrophone], c.toggle_after);
        EXPECT_EQ(env->jobs, c.jobs);
        EXPECT_EQ(env->next->switches[0], !c.toggle_after) << "the microphone's mute follows the switch";
        EXPECT_EQ(notices(*s).size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(notices(*s)[0], l10n::tr("shell.record.mic_failed"));
        }
    }
    EXPECT_EQ(lines.count("microphone mid-recording: this recording has no audio track"), 1);
}

TEST_F(RecordingTest, MicrophoneOfferedOnlyWithAMixThatTakesIt) {
    for (bool mix : {false, true}) {
        env->next = std::make_shared<FakeRecording>();
        env->next->mix = mix;
        auto s = recording_shell();
        auto* hud = slot_window<record_ui::RecordHud>(s->record_hud);
        ASSERT_NE(hud, nullptr);
        // Availability is read from the handle when the HUD is built, so the mix has to be set
        // before that. Input overlays need no audio mix and are offered in both passes.
        EXPECT_EQ(hud->available[record_ui::kMicrophone], mix);
        EXPECT_TRUE(hud->available[record_ui::kInputOverlays]);
    }
}

TEST_F(RecordingTest, ProblemAndLowDiskStopAndKeep) {
    for (bool problem : {true, false}) {
        env->next = std::make_shared<FakeRecording>();
        if (problem) env->next->state.problem = "video encoder failed";
        else env->next->low_disk = true;
        auto s = recording_shell();
        // A single step must be enough, as a failing engine or a full disk should not cost further
        // frames. Both causes take the ordinary stop path, which keeps what was recorded so far.
        on_recorder_events(*s, *env);
        EXPECT_EQ(s->recording.kind, Kind::Stopping);
        EXPECT_EQ(env->jobs, Names{"recorder-stop"}) << "stopped and kept, not cancelled";
        // recording_shell emptied the queue, so the one entry comes from this step, and std::get
        // would throw if it were another command.
        ASSERT_EQ(s->command_queue.size(), 1u);
        const auto& n = std::get<cmd::Notify>(s->command_queue[0]);
        EXPECT_TRUE(n.error);
        if (problem) {
            EXPECT_EQ(n.title, l10n::tr("shell.record.problem"));
            EXPECT_TRUE(n.body.ends_with(l10n::tr("shell.record.problem.tail"))) << n.body;
        } else {
            EXPECT_EQ(n.title, l10n::tr("shell.record.disk_low"));
        }
    }
    EXPECT_EQ(lines.count("recorder reported an error: video encoder failed"), 1);
    EXPECT_EQ(lines.count("recording stopped: the output disk is almost full"), 1);
}

TEST_F(RecordingTest, ClosedTrimWindowExportedExactlyOnce) {
    auto s = shell();
    s->recording.kind = Kind::Trimming;
    s->recording.gif = true;
    s->recording.path = dir / "Recording_1.mp4";
    for (int i = 0; i < 3; ++i) {
        // Raised again before each step, so the flag alone cannot prevent a repeat. After the
        // first pass export_running is set and the two later closings must not start a second
        // export.
        s->trim_closed = true;
        on_recorder_events(*s, *env);
    }
    EXPECT_EQ(env->jobs, Names{"recording-export"});
    ASSERT_EQ(env->exports.size(), 1u);
    EXPECT_TRUE(env->exports[0].as_gif);
    EXPECT_FALSE(env->exports[0].as_mp4);
    // A start and end of zero stand for the whole recording; a window closed without a choice has
    // no trimmed range to pass on.
    EXPECT_EQ(env->exports[0].start, std::chrono::nanoseconds(0));
    EXPECT_EQ(env->exports[0].end, std::chrono::nanoseconds(0));
    EXPECT_TRUE(s->export_running);
}


// The windows shown by the shell's frames: Escape on the countdown cancels, and a trim window
// closed without a choice is exported whole, once, however many frames follow.
class RecordWindowsTest : public RecordingTest {
protected:
    qm::test::InstantSide side;  // every window found at once

    // A shell whose window frame shows the recording windows.
    std::unique_ptr<Shell> shell(uint32_t countdown = 3) {
        // This shell hides the base class's function of the same name, but recording_shell still
        // calls the base one, so it gives a shell without the window frame.
        auto h = recording_handlers();
        windows::install_window_handlers(h);
        install_recording_handlers(h, env);
        auto config = config::Config::default_();
        config.history.folder = dir.path().string();
        config.recording.countdown_seconds = countdown;
        auto s = make(std::move(h), std::move(config));
        windows::window_set(*s).side = &side;
        return s;
    }
    // One frame of the program in 50 ms steps: the GUI's time and the fake clock move together,
    // then the shell runs its windows and the per-frame step.
    void frame(Shell& s) {
        seconds += 0.05;
        advance(50ms);
        ctx.begin_frame();
        gui::run_frame(ctx, s, root_viewport());
    }
};

// A loaded desktop: the first frame after the region was chosen comes long after the count would
// have ended. The countdown is on screen for its whole length from the frame after that.
TEST_F(RecordWindowsTest, CountdownShownLateRunsItsWholeLength) {
    auto s = shell(3);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    s->recording.handle = env->next;
    // Far longer than the count of three seconds. If the count ran from the choice of the region,
    // the first frame would already end it.
    advance(20s);
    frame(*s);
    EXPECT_TRUE(s->record_countdown);
    // The count begins with the first of these frames, so the 59th stands at 58 x 50 ms = 2.9 s.
    // Two more reach 3.0 s, where the window closes.
    for (int i = 0; i < 59; ++i) frame(*s);  // 2.9 s after the second frame
    EXPECT_TRUE(s->record_countdown);
    EXPECT_EQ(s->recording.kind, Kind::CountingDown);
    for (int i = 0; i < 2; ++i) frame(*s);
    EXPECT_FALSE(s->record_countdown);
}

TEST_F(RecordWindowsTest, EscapeOnTheCountdownCancels) {
    auto s = shell(3);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    frame(*s);
    EXPECT_TRUE(s->record_countdown);
    // Read through ShellHost::escape_down, which asks the environment. The frame before ran
    // without it, so the countdown was really shown and is closed by the key.
    env->escape = true;
    frame(*s);
    EXPECT_FALSE(s->record_countdown);
    EXPECT_EQ(s->recording.kind, Kind::Starting);
    EXPECT_TRUE(s->recording.cancel_requested) << "the prepared recording is cancelled when it arrives";
}

// A window that closes in its first pass, as a trim window the user closed.
struct ClosingWindow final : record_ui::Window {
    std::string window_class() const override { return "closing"; }
    gui::ViewportDesc viewport(record_ui::Host&) override { return record_ui::tool_viewport("closing", {0, 0, 10, 10}, 1, {10, 10}); }
    // True asks the window frame to close the window, here in its first pass and with no command
    // left behind.
    bool ui(gui::Context&, record_ui::Host&) override { return true; }
    void on_created(NativeHandle, record_ui::Host&) override {}
};

TEST_F(RecordWindowsTest, ClosedTrimWindowIsExportedWhole) {
    auto s = shell();
    s->recording.kind = Kind::Trimming;
    s->recording.path = dir / "Recording_1.mp4";
    put_window(s->trim_window, ClosingWindow{});
    // The first frame closes the window; the others show that no further export follows while the
    // first one has no result yet.
    for (int i = 0; i < 4; ++i) frame(*s);
    EXPECT_FALSE(s->trim_window);
    EXPECT_EQ(env->jobs, Names{"recording-export"});
    ASSERT_EQ(env->exports.size(), 1u);
    EXPECT_TRUE(env->exports[0].as_mp4);
    EXPECT_EQ(s->recording.kind, Kind::Trimming) << "until the export's result";

    // Discarded: the window closes with RecordCancel in its outbox; the file goes, nothing is
    // exported.
    env->jobs.clear();
    s = shell();
    s->recording.kind = Kind::Trimming;
    s->recording.path = dir / "Recording_2.mp4";
    put_window(s->trim_window, ClosingWindow{});
    // Puts the command where a window would leave it. It has to be carried out before the closed
    // window counts as one without a choice, or the discarded file would be exported as well.
    s->state.outbox.push_back(cmd::RecordCancel{});
    frame(*s);
    EXPECT_EQ(env->jobs, Names{"recording-remove Recording_2.mp4"});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
}

}  // namespace
}  // namespace qm::shell::test
