// The recording handle in this process against an X server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/recording/recording.hpp"
#include "platform/testing/xvfb.hpp"
#include "record/recorder.hpp"
#include "record/webcam.hpp"

namespace qm::recorder {
namespace {

class Env : public ::testing::Environment {
public:
    void SetUp() override { xvfb = std::make_unique<qm::testing::Xvfb>(640, 480); }
    void TearDown() override {
        capture::release_connections();
        xvfb.reset();
    }
    std::unique_ptr<qm::testing::Xvfb> xvfb;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new Env);

RecordOptions options(const std::filesystem::path& out) {
    RecordOptions o;
    o.output = out;
    o.region = PxRect{0, 0, 320, 240};
    o.include_cursor = false;
    return o;
}

TEST(RecordingHandle, UnstartedClockAndDiscardedRecordings) {
    qm::testing::TempDir dir;
    {
        auto h = RecordingHandle::start(options(dir / "a.mp4"));
        ASSERT_TRUE(h.ok()) << h.error().to_string();
        EXPECT_TRUE(screenrec::is_in_use(h->temp_path()));
        // A second recording to the same target leaves the running one's file alone.
        auto second = RecordingHandle::start(options(dir / "a.mp4"));
        ASSERT_FALSE(second.ok());
        EXPECT_NE(second.error().to_string().find("is in use by another recording"), std::string::npos);
        EXPECT_TRUE(screenrec::is_in_use(h->temp_path()));
        h->pause();  // before mark_started: nothing, not even the flag
        EXPECT_FALSE(h->status().paused);
        EXPECT_EQ(h->status().elapsed.count(), 0);
        EXPECT_FALSE(h->can_add_microphone());
        EXPECT_EQ(h->add_microphone(std::nullopt).error().to_string(), "this recording has no audio track");
        // No clock, no frames: finish deletes the temporary file and says why.
        const auto temp = h->temp_path();
        auto f = h->finish();
        ASSERT_FALSE(f.ok());
        EXPECT_EQ(f.error().to_string(), "no video frames were captured");
        EXPECT_FALSE(std::filesystem::exists(temp));
        EXPECT_FALSE(std::filesystem::exists(dir / "a.mp4"));
    }
    {
        // Dropping an unfinished handle cancels it.
        auto h = RecordingHandle::start(options(dir / "b.mp4"));
        ASSERT_TRUE(h.ok());
        h->mark_started();
        const auto temp = h->temp_path();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        { RecordingHandle dropped = std::move(*h); }
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

TEST(RecordingHandle, FinishReplacesTheTargetAndWarnsOnceWhenTheDiskRunsLow) {
    qm::testing::TempDir dir;
    qm::testing::write_file(dir / "c.mp4", "old");
    std::atomic<int> checks{0};
    testing::set_free_space_probe([&](const std::filesystem::path&) {
        ++checks;
        return std::optional<uint64_t>(299ull << 20);
    });
    log::Capture logs;
    auto h = RecordingHandle::start(options(dir / "c.mp4"));
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    // Two free-space checks, 3 s apart.
    EXPECT_TRUE(qm::testing::wait_for([&] { return checks >= 2; }));
    EXPECT_TRUE(h->shared()->disk_low);
    auto f = h->finish();
    testing::set_free_space_probe(nullptr);
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_EQ(f->width, 320u);
    EXPECT_GT(std::filesystem::file_size(dir / "c.mp4"), 3u);
    int warnings = 0;
    for (const auto& l : logs.lines()) warnings += l.message == "recording: only 299 MB free on the output volume";
    EXPECT_EQ(warnings, 1);
    EXPECT_GE(checks.load(), 2);
}

TEST(RecordingHandle, InputOverlaysStartTheInputHookAndPasswordWatch) {
    qm::testing::TempDir dir;
    // No accessibility bus.
    qm::testing::ScopedEnv no_atspi{"AT_SPI_BUS_ADDRESS", std::nullopt};
    qm::testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    log::Capture logs;
    auto o = options(dir / "d.mp4");
    o.show_clicks = true;
    o.show_keys = true;
    // Without an accessibility bus there is no watch, said once: the key chips then show.
    auto unavailable = [&] {
        int n = 0;
        for (const auto& l : logs.lines())
            n += l.message.starts_with("password focus watch unavailable: ") && l.level == log::Level::Warn;
        return n;
    };
    auto h = RecordingHandle::start(o);
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    // The frame loop starts the hook and tries the watch on its first turns, late on a loaded machine.
    EXPECT_TRUE(qm::testing::wait_for([&] { return unavailable() > 0; }, std::chrono::seconds(60)));
    h->shared()->show_clicks = false;  // both off: the hook and the watch stop
    h->shared()->show_keys = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_FALSE(logs.contains("input hook unavailable"));
    EXPECT_EQ(unavailable(), 1);
}

TEST(RecordingHandle, AWebcamThatIsNotThereFailsTheStartAndLeavesNoFile) {
    qm::testing::TempDir dir;
    webcam::testing::set_devices([] { return std::vector<std::unique_ptr<v4l2::V4l2Device>>{}; });
    RecordOptions o = options(dir / "cam.mp4");
    o.webcam.kind = WebcamChoice::Kind::Named;
    o.webcam.name = "Cam B";
    auto h = RecordingHandle::start(o);
    webcam::testing::set_devices(nullptr);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().to_string(), "webcam: no webcam found");
    EXPECT_EQ(start_cause(h.error().to_string()), StartCause{StartFailure::Webcam});
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(dir / "cam.mp4")));
}

// With system audio or the microphone asked for on a machine where no sound server runs, the
// start fails and its text names that device and that cause, so the notice can say so; a failure
// of anything else names no device.
TEST(RecordingHandle, AnAudioDeviceWithoutASoundServerNamesThatCause) {
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir / "no-sound-server").string());
    for (const bool microphone : {false, true}) {
        RecordOptions o = options(dir / "sound.mp4");
        o.system_audio = !microphone;
        o.microphone = microphone;
        auto h = RecordingHandle::start(o);
        ASSERT_FALSE(h.ok());
        const std::string text = h.error().to_string();
        EXPECT_EQ(start_cause(text),
                  (StartCause{microphone ? StartFailure::Microphone : StartFailure::SystemAudio, true}))
            << text;
        EXPECT_FALSE(std::filesystem::exists(temp_path_for(dir / "sound.mp4")));
    }
    EXPECT_EQ(start_cause("no video frames were captured"), StartCause{});
}

}  // namespace
}  // namespace qm::recorder
