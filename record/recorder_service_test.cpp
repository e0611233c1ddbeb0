// The recording handle with real audio sources: a PulseAudio server of the test's own (private
// runtime folder, null sinks and sources) and an X server of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/capture/screen.hpp"
#include "platform/testing/xvfb.hpp"
#include "record/recorder.hpp"
#include "record/webcam.hpp"

namespace qm::recorder {
namespace {

using namespace std::chrono_literals;

// A sound server with nothing but its socket; `run` loads what a test needs.
class Pulse {
public:
    Pulse() {
        std::filesystem::create_directories(dir.path() / "run");
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
        started = run("pulseaudio -D -n --load=module-native-protocol-unix --exit-idle-time=-1 --system=false "
                      "--log-target=file:" + (dir.path() / "pulse.log").string());
        for (int i = 0; started && i < 100 && !run("pactl info >/dev/null 2>&1"); ++i) std::this_thread::sleep_for(50ms);
    }
    ~Pulse() { run("pulseaudio -k 2>/dev/null"); }
    static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

    qm::testing::TempDir dir;
    qm::testing::ScopedEnv home{"HOME", dir.path().string()};
    qm::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    bool started = false;
};

class RecorderDevices : public ::testing::Test {
protected:
    void TearDown() override { capture::release_connections(); }
    RecordOptions options(const std::string& name) {
        RecordOptions o;
        o.output = out.path() / name;
        o.region = PxRect{0, 0, 320, 240};
        o.include_cursor = false;
        return o;
    }
    qm::testing::Xvfb xvfb{640, 480};
    Pulse pulse;
    qm::testing::TempDir out;
};

TEST_F(RecorderDevices, MicrophoneAddedWhileRecording) {
    ASSERT_TRUE(pulse.started);
    ASSERT_TRUE(Pulse::run("pactl load-module module-null-sink sink_name=out rate=48000 >/dev/null"));
    ASSERT_TRUE(Pulse::run("pactl load-module module-null-source source_name=m1 'description=\"Desk Mic\"' >/dev/null"));
    log::Capture logs;
    RecordOptions o = options("mic.mp4");
    o.system_audio = true;
    auto h = RecordingHandle::start(o);
    ASSERT_TRUE(h.ok()) << h.error().to_string();
    h->mark_started();
    EXPECT_TRUE(h->can_add_microphone());
    h->shared()->mic_muted = true;  // the controls' toggle was off
    ASSERT_TRUE(h->add_microphone("Desk Mic").ok());
    EXPECT_TRUE(logs.contains("microphone added mid-recording"));
    EXPECT_TRUE(logs.contains("audio capture Microphone(Some(\"Desk Mic\")): 48000 Hz, 2 ch, I16") ||
                logs.contains("audio capture Microphone(Some(\"Desk Mic\")): 44100 Hz, 2 ch, I16"));
    EXPECT_FALSE(h->shared()->mic_muted) << "adding it turns it on";
    EXPECT_FALSE(h->can_add_microphone());
    EXPECT_TRUE(h->add_microphone("Another").ok()) << "a second add does nothing";
    EXPECT_FALSE(logs.contains("microphone Another not found"));
    std::this_thread::sleep_for(1s);
    auto f = h->finish();
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    EXPECT_FALSE(h->status().problem);
    EXPECT_FALSE(h->can_add_microphone());
}

TEST_F(RecorderDevices, TheFirstFailingDeviceInOrderIsReported) {
    ASSERT_TRUE(pulse.started);
    // No sink at all, and no camera: the system audio's failure is the one reported.
    webcam::testing::set_devices([] { return std::vector<std::unique_ptr<v4l2::V4l2Device>>{}; });
    RecordOptions o = options("none.mp4");
    o.system_audio = true;
    o.webcam.kind = WebcamChoice::Kind::Default;
    auto h = RecordingHandle::start(o);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().to_string(), "system audio capture: no default playback device");
    // A microphone that works and a camera that does not: the camera's.
    ASSERT_TRUE(Pulse::run("pactl load-module module-null-source source_name=m1 >/dev/null"));
    o.system_audio = false;
    o.microphone = true;
    auto cam = RecordingHandle::start(o);
    webcam::testing::set_devices(nullptr);
    ASSERT_FALSE(cam.ok());
    EXPECT_EQ(cam.error().to_string(), "webcam: no webcam found");
    EXPECT_FALSE(std::filesystem::exists(temp_path_for(o.output)));
}

}  // namespace
}  // namespace qm::recorder
