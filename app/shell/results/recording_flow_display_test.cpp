// A recording through the shell's orchestration with the real engine and the real jobs, on an
// X server of the test's own: the chosen region starts the recorder, the handle arrives as a job
// result and runs, Stop finishes the file into the trim window, and the kept MP4 is exported into
// the history with its recording toast.
#include <gtest/gtest.h>

#include <thread>

#include "app/gui/headless_backend.hpp"
#include "app/l10n/l10n.hpp"
#include "app/shell/results/results.hpp"
#include "app/shell/test_platform.hpp"
#include "app/toast/toast.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/capture/screen.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using Kind = RecordPhase::Kind;

TEST(RecordingFlow, RegionToHistoryWithTheRealEngine) {
    qm::testing::Xvfb xvfb{640, 480};
    qm::testing::TempDir dir;
    double seconds = 0;
    gui::Context ctx{[&] { return seconds; }};
    gui::HeadlessBackend backend{ctx};
    gui::ViewportRegistry registry{ctx, backend};

    std::vector<std::string> toasts;
    // The shell's own update clean-up runs for real: it finds the test's cache folder.
    qm::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    ShellHandlers h;
    h.show_result_toast = [&](Shell&, const ToastContent& t) { toasts.push_back(t.title()); };
    install_orchestration_handlers(h);

    StartupState st;
    st.config.general.last_version = QM_TEST_VERSION;
    st.config.general.tour_seen = true;
    st.config.history.folder = dir.path().string();
    st.config.recording.countdown_seconds = 0;
    st.config.recording.system_audio = false;
    st.config.recording.show_clicks = false;
    st.config.recording.fps = 10;
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().to_string();
    st.history = *store;
    auto [itx, irx] = channel<std::vector<std::string>>();
    st.ipc_rx = std::move(irx);
    ctx.begin_frame();
    Shell shell(ctx, std::move(st), system_platform(), test::with_stand_ins(h));

    auto frame = [&] {
        seconds += 0.05;
        ctx.begin_frame();
        gui::run_frame(ctx, shell, root_viewport());
        std::this_thread::sleep_for(20ms);
    };
    auto frames_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) frame();
        return done();
    };

    shell.handlers.start_recording_region(shell, PxRect{0, 0, 320, 240}, {}, false);
    EXPECT_EQ(shell.recording.kind, Kind::Starting);
    ASSERT_TRUE(frames_until([&] { return shell.recording.kind != Kind::Starting; }, 20s));
    ASSERT_EQ(shell.recording.kind, Kind::Recording) << "the recorder-start result ran the recording";
    EXPECT_TRUE(shell.record_hud && shell.record_frame);

    frames_until([] { return false; }, 1s);  // a second of frames recorded
    shell.command_queue.push_back(cmd::RecordStop{});
    ASSERT_TRUE(frames_until([&] { return shell.recording.kind == Kind::Trimming; }, 20s));
    EXPECT_TRUE(std::filesystem::exists(shell.recording.path)) << shell.recording.path;
    EXPECT_TRUE(shell.trim_window);

    shell.command_queue.push_back(cmd::TrimDone{std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), false, true});
    ASSERT_TRUE(frames_until([&] { return shell.recording.kind == Kind::Idle && !shell.export_running; }, 60s));
    EXPECT_FALSE(shell.trim_window);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0], l10n::tr("shell.saved.recording"));
    ASSERT_TRUE(frames_until([] { return workers::LIVE_JOBS.load() == 0; }, 20s));

    bool mp4 = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        mp4 = mp4 || (e.path().extension() == ".mp4" && e.path().parent_path().filename() != "tmp");
    EXPECT_TRUE(mp4) << "the recording was kept in the history folder";
    capture::release_connections();
}

}  // namespace
}  // namespace qm::shell
