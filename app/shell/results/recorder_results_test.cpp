// The recorder's and the export's results against the recording phase, on a shell with fake
// slots, a fake recording environment and a fake clock.
#include "app/shell/results/test_results.hpp"

#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"
#include "app/workers/maintenance.hpp"

namespace qm::shell::test {
namespace {

// Results of the recorder and of the export are delivered to a shell as messages, and the tests
// check what the recording phase turns into, which jobs go out and what the user is told. The same
// message means different things in different phases, so a test first sets the phase by hand and
// then delivers. The fake environment, the captured log lines and the toasts belong to the fixture
// and outlive a single shell; tests that build several shells have to reset or account for what
// earlier ones left there.
TEST_F(ResultsTest, ExportProgressIsClamped) {
    auto s = shell();
    deliver(*s, Msg::ExportProgress{0.5f});  // no trim window: ignored
    mfread::VideoInfo info;
    put_window(s->trim_window, record_ui::TrimWindow(dir / "r.mp4", info, false, PxRect{0, 0, 1920, 1040}, 1.0f));
    auto* trim = slot_window<record_ui::TrimWindow>(s->trim_window);
    // Values below 0 and above 1 land on the nearer end, -0.5 on 0 and 1.7 on 1, while 0.25 passes
    // unchanged. All three expected values are exact as floats, so plain equality is enough.
    for (auto [in, want] : {std::pair{-0.5f, 0.0f}, {1.7f, 1.0f}, {0.25f, 0.25f}}) {
        deliver(*s, Msg::ExportProgress{in});
        EXPECT_EQ(trim->export_progress, want);
    }
}

TEST_F(ResultsTest, RecorderStartedAgainstThePhase) {
    // The first four fields set up the shell and the message; after, jobs and notices are what
    // must hold once the message is handled.
    struct Case {
        Kind phase;
        bool cancel, handle_present, error;
        Kind after;
        Names jobs;
        size_t notices;
    };
    // A recording that arrives when it is not wanted must be cancelled, or it would go on running
    // with no owner: after a cancel request, in Idle, or when the countdown already holds a
    // handle. A failure has nothing to cancel, so its job list is empty, and it gives a notice
    // only while a start is still awaited: Starting without a cancel request, or CountingDown. The
    // late failure in Trimming leaves the phase alone.
    const Case cases[] = {
        {Kind::Starting, false, false, false, Kind::Recording, {"mark_started"}, 0},
        {Kind::Starting, true, false, false, Kind::Idle, {"recorder-cancel"}, 0},
        {Kind::Starting, true, false, true, Kind::Idle, {}, 0},
        {Kind::Starting, false, false, true, Kind::Idle, {}, 1},
        {Kind::CountingDown, false, false, false, Kind::CountingDown, {}, 0},
        {Kind::CountingDown, false, false, true, Kind::Idle, {}, 1},
        {Kind::CountingDown, false, true, false, Kind::CountingDown, {"recorder-cancel"}, 0},
        {Kind::Idle, false, false, false, Kind::Idle, {"recorder-cancel"}, 0},
        {Kind::Trimming, false, false, true, Kind::Trimming, {}, 0},
    };
    for (const auto& c : cases) {
        auto s = shell();
        s->recording.kind = c.phase;
        s->recording.cancel_requested = c.cancel;
        if (c.handle_present) s->recording.handle = std::make_shared<FakeRecording>();
        // The environment is shared by all cases, so without this the jobs of earlier rows would
        // be compared too.
        env->jobs.clear();
        env->next = std::make_shared<FakeRecording>();
        // Left as built, the message counts as a successful start; giving it a string makes it a
        // failure.
        Msg::RecorderStarted m;
        if (c.error) m.result = std::string("no screen capture");
        deliver(*s, std::move(m));
        EXPECT_EQ(s->recording.kind, c.after) << int(c.phase) << c.cancel << c.error;
        EXPECT_EQ(env->jobs, c.jobs) << int(c.phase) << c.cancel << c.error;
        EXPECT_EQ(notices(*s).size(), c.notices) << int(c.phase) << c.cancel << c.error;
        // Here the countdown is still running, so the recording is adopted but not yet marked as
        // started, which is why that row expects no jobs.
        if (c.phase == Kind::CountingDown && !c.error && !c.handle_present) {
            EXPECT_EQ(recording_of(s->recording), env->next.get()) << "kept for the countdown's end";
        }
    }
}

// A start that failed says what was wrong: the sound server that is not running, or the device
// that could not be opened, each with the setting that records without it; the recorder's general
// advice is kept for failures that name no device. The texts are the recorder's own.
TEST_F(ResultsTest, AFailedStartNamesItsCause) {
    const std::string hint(l10n::tr("shell.error.log_hint"));
    // The first and third errors begin alike and differ only after the colon: failing to connect
    // to the sound server gives the text about the server, another cause gives the text about the
    // device with the log hint added.
    const struct {
        std::string error;
        std::string body;
    } cases[] = {
        {"system audio capture: connect to the sound server: Connection refused",
         "No sound server is running, so System Audio cannot be recorded. Turn off System Audio in Settings > "
         "Recording to record without it."},
        {"microphone capture: connect to the sound server: could not load PulseAudio (libpulse.so.0: cannot open "
         "shared object file: No such file or directory)",
         "No sound server is running, so Microphone cannot be recorded. Turn off Microphone in Settings > Recording "
         "to record without it."},
        {"system audio capture: no default playback device",
         "System Audio could not be opened. Turn off System Audio in Settings > Recording to record without it. " + hint},
        {"webcam: no webcam found",
         "Webcam could not be opened. Turn off Webcam in Settings > Recording to record without it. " + hint},
        {"no screen capture", std::string(l10n::tr("shell.record.start_failed.body")) + " " + hint},
    };
    for (const auto& c : cases) {
        auto s = shell();
        s->recording.kind = Kind::Starting;
        Msg::RecorderStarted m;
        m.result = c.error;
        deliver(*s, std::move(m));
        // Has to stop the test on a mismatch, since front() on an empty queue is undefined.
        ASSERT_EQ(s->command_queue.size(), 1u) << c.error;
        const auto& n = std::get<cmd::Notify>(s->command_queue.front());
        EXPECT_EQ(n.title, l10n::tr("shell.record.start_failed"));
        EXPECT_EQ(n.body, c.body) << c.error;
        EXPECT_TRUE(n.error);
    }
}

TEST_F(ResultsTest, CancelBeforeThePreparedRecordingArrives) {
    auto config = config::Config::default_();
    config.history.folder = dir.path().string();
    auto s = shell(config);
    s->handlers.start_recording_region(*s, PxRect{0, 0, 400, 300}, {}, false);
    s->perform_action(cmd::RecordCancel{});
    // Removes what the start and the cancel themselves queued, so the check below sees only the
    // job caused by the late result.
    env->jobs.clear();
    deliver(*s, Msg::RecorderStarted{});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_EQ(env->jobs, Names{"recorder-cancel"}) << "no recording left running";
    EXPECT_TRUE(notices(*s).empty());
}

// The result is acted on only in Stopping: a finished file leads to the trim window, an error back
// to Idle with a notice.
TEST_F(ResultsTest, RecorderStopped) {
    auto s = shell();
    auto stopped = std::make_shared<workers::StoppedRecording>();
    stopped->finished.path = dir / "Recording_1.mp4";
    stopped->finished.duration = std::chrono::milliseconds(12500);
    stopped->finished.encoder_name = "x264";
    s->recording.kind = Kind::Recording;  // no longer Stopping: the result changes nothing
    deliver(*s, Msg::RecorderStopped{stopped});
    EXPECT_EQ(s->recording.kind, Kind::Recording);
    EXPECT_FALSE(s->trim_window);

    s->recording = RecordPhase{};
    s->recording.kind = Kind::Stopping;
    // Set before the delivery to show that the choice survives the change to Trimming.
    s->recording.gif = true;
    deliver(*s, Msg::RecorderStopped{stopped});
    EXPECT_EQ(s->recording.kind, Kind::Trimming);
    EXPECT_EQ(s->recording.path, dir / "Recording_1.mp4");
    EXPECT_TRUE(s->recording.gif);
    EXPECT_NE(slot_window<record_ui::TrimWindow>(s->trim_window), nullptr);
    // 12500 ms is logged as 12.5s. The count of one also shows that the delivery ignored above did
    // not log this line.
    EXPECT_EQ(lines.count("recording stopped: " + (dir / "Recording_1.mp4").string() + " (12.5s, x264)"), 1);

    s->recording.kind = Kind::Stopping;
    deliver(*s, Msg::RecorderStopped{std::string("the disk is full")});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.record.finish_failed"))});
}

TEST_F(ResultsTest, ExportFailureRetryAndPartial) {
    const auto raw = dir / "Recording_1.mp4";
    qm::testing::write_file(raw, "video");
    // Puts the shell in the state of a running export, with both export flags set, so that the
    // checks can see them being cleared.
    auto trimming = [&](Shell& s) {
        s.recording = RecordPhase{};
        s.recording.kind = Kind::Trimming;
        s.recording.export_started = true;
        s.recording.path = raw;
        s.export_running = true;
    };
    // Every outcome built here carries a failure; the items alone decide whether it counts as
    // partial. The range of 3725 seconds is 1 hour, 2 minutes and 5 seconds, chosen to reach the
    // hour form of the toast text.
    auto failed = [](std::vector<workers::ExportedItem> items) {
        auto o = std::make_shared<workers::ExportOutcome>();
        o->failure = "encoder went away";
        o->items = std::move(items);
        o->range = std::chrono::seconds(3725);
        o->width = 640;
        o->height = 360;
        o->bytes = 2048;
        return o;
    };

    // Nothing written, the file still there: the trim window stays (or comes back) for a retry.
    for (bool window_open : {true, false}) {
        auto s = shell();
        trimming(*s);
        if (window_open)
            put_window(s->trim_window, record_ui::TrimWindow(raw, {}, false, PxRect{0, 0, 1920, 1040}, 1.0f));
        deliver(*s, Msg::ExportDone{failed({})});
        EXPECT_EQ(s->recording.kind, Kind::Trimming);
        EXPECT_FALSE(s->recording.export_started);
        EXPECT_FALSE(s->export_running);
        // In the second pass no window was open, so this one was made anew; that works because
        // probe_error is still unset.
        EXPECT_TRUE(s->trim_window);
        ASSERT_EQ(s->command_queue.size(), 1u);
        EXPECT_TRUE(std::get<cmd::Notify>(s->command_queue[0]).body.ends_with(l10n::tr("shell.export.failed.tail")));
        EXPECT_TRUE(toasts.empty());
    }
    // The trim window cannot come back: the phase ends.
    env->probe_error = "no video stream";
    // A new shell, but the probe error set above stays in force for the rest of the test.
    auto s = shell();
    trimming(*s);
    deliver(*s, Msg::ExportDone{failed({})});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    EXPECT_EQ(lines.count("reopen trim window for"), 1);

    // One output written: the partial texts, and the recording toast all the same.
    s = shell();
    trimming(*s);
    // The 12 is the item's id, which the toast must carry on.
    deliver(*s, Msg::ExportDone{failed({{dir / "a.gif", 12, history::ItemKind::Gif}})});
    EXPECT_EQ(s->recording.kind, Kind::Idle);
    ASSERT_EQ(s->command_queue.size(), 1u);
    EXPECT_TRUE(std::get<cmd::Notify>(s->command_queue[0]).body.ends_with(l10n::tr("shell.export.partial.tail")));
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title(), l10n::tr("shell.saved.gif"));
    EXPECT_EQ(toasts[0].body(), "1:02:05 · 640 × 360 · " + ui_common::format_bytes(2048));
    EXPECT_EQ(toasts[0].item(), 12);
}

// The form changes at exactly 3600 seconds: 3599 is still 59:59, and from there an hour without a
// leading zero comes first. Below an hour the minutes keep two digits, as in 00:59.
TEST(RecordingToastBody, Durations) {
    EXPECT_TRUE(recording_toast_body(59, 1, 2, 0).starts_with("00:59 · 1 × 2 · "));
    EXPECT_TRUE(recording_toast_body(3599, 1, 2, 0).starts_with("59:59 · "));
    EXPECT_TRUE(recording_toast_body(3600, 1, 2, 0).starts_with("1:00:00 · "));
}

}  // namespace
}  // namespace qm::shell::test
