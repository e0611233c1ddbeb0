// The instance's end by signal and under a file size limit, as real processes: SIGTERM, SIGHUP
// and SIGINT end the session in order and exit 0, a second signal ends it at once, a recovery or
// an export the signal stopped is done at the next start, and a save past the limit is reported.
#include <signal.h>

#include <functional>
#include <optional>

#include "app/startup/real_process.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::startup {
namespace {

namespace fs = std::filesystem;

class EndSignals : public RealProcess {
protected:
    fs::path history = home / "Pictures" / "Quillmark";
    fs::path scratch = history / ".quillmark" / "tmp";

    // Until the log holds `part`; a minute only ends a test that hangs.
    bool wait_for_log(std::string_view part) {
        return qm::testing::wait_for([&] { return log_text().find(part) != std::string::npos; }, 60s);
    }

    // A recording a crashed recorder left in the scratch folder (the engine's temporary name).
    fs::path leave_recording() {
        fs::create_directories(scratch);
        const fs::path raw = scratch / "Recording_20250101_120000_000.recording.tmp.mp4";
        fs::copy_file(qm::testing::source_dir() / "fuzz" / "corpus" / "video_reader" / "fragmented.mp4", raw);
        return raw;
    }

    // Runs `command` ("record" or "gif") and drags a region in its overlay, until the recording
    // runs.
    void record_a_region(const std::string& command) {
        EXPECT_EQ(run({command}).status, 0);
        ASSERT_TRUE(wait_for_log("overlay: mapped with its first frame")) << log_text();
        EXPECT_EQ(qm::testing::xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "200",
                                        "mousemove", "300", "260", "mouseup", "1"}),
                  0);
        ASSERT_TRUE(wait_for_log("recording started")) << log_text();
    }

    // A start after an instance that ended: it recovers the one leftover and sets nothing aside.
    void expect_the_next_start_recovers() {
        fs::remove(run_dir / "QuillMark.IPC.sock");
        auto next = start({"--tray"});
        wait_listening();
        EXPECT_TRUE(wait_for_log("recovered 1 unsaved recording(s)")) << log_text();
        EXPECT_EQ(log_text().find("ended an earlier recovery"), std::string::npos) << log_text();
        EXPECT_FALSE(fs::exists(history / ".quillmark" / "unrecovered"));
        EXPECT_EQ(run({"quit"}).status, 0);
        EXPECT_EQ(next.wait(60s), std::optional<int>(0));
        fs::remove(run_dir / "QuillMark.IPC.sock");
    }

    process::Child start_with(List args, List extra_env) {
        auto o = options(std::move(args));
        for (std::size_t i = 0; i + 1 < extra_env.size(); i += 2) o.env.push_back({extra_env[i], extra_env[i + 1]});
        o.own_process_group = true;
        auto child = process::spawn(o);
        EXPECT_TRUE(child.ok());
        return std::move(child).value();
    }
};

TEST_F(EndSignals, TermHangUpAndInterruptEndTheSessionAndExitZero) {
    display = true;
    for (const auto& [sig, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}}) {
        fs::remove(log);
        auto first = start({"--tray"});
        wait_listening();
        ASSERT_TRUE(wait_for_log("first frame")) << log_text();
        ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), sig), 0);
        EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << name << "\n" << log_text();
        const std::string text = log_text();
        std::size_t at = 0;
        // The signal, the session callback's end (which hands the Print keys back), the exit.
        for (std::string_view mark : {std::string(name) + ": ending the session",
                                      std::string("the desktop is ending the session"),
                                      std::string("Quillmark exited at the end of the session")}) {
            const auto found = text.find(mark, at);
            EXPECT_NE(found, std::string::npos) << name << ": " << mark << "\n" << text;
            if (found != std::string::npos) at = found;
        }
        // The lock is free again: a new launch becomes the instance.
        fs::remove(run_dir / "QuillMark.IPC.sock");
    }
}

// Started by `nohup`, which ignores SIGHUP so that the program outlives its terminal: the closed
// terminal's SIGHUP leaves the instance running, SIGTERM still ends the session.
TEST_F(EndSignals, AHangUpIgnoredAtTheStartStaysIgnored) {
    display = true;
    auto o = options({"--tray"});
    o.args.insert(o.args.begin(), o.program.string());
    o.program = "/usr/bin/nohup";
    o.own_process_group = true;
    auto instance = process::spawn(o);
    ASSERT_TRUE(instance.ok());
    wait_listening();
    ASSERT_TRUE(wait_for_log("first frame")) << log_text();
    ASSERT_EQ(::kill(static_cast<pid_t>(instance->pid()), SIGHUP), 0);
    // A capture after the hang-up is taken and saved: the instance runs on.
    EXPECT_EQ(run({"full"}).status, 0);
    EXPECT_TRUE(qm::testing::wait_for([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(history, ec))
            if (e.path().extension() == ".png") return true;
        return false;
    }, 60s)) << log_text();
    EXPECT_FALSE(instance->wait(0ms).has_value()) << log_text();
    EXPECT_EQ(log_text().find("SIGHUP: ending the session"), std::string::npos) << log_text();
    instance->signal(process::Child::Signal::Terminate);
    EXPECT_EQ(instance->wait(60s), std::optional<int>(0)) << log_text();
    EXPECT_NE(log_text().find("SIGTERM: ending the session"), std::string::npos) << log_text();
}

// A recording that runs when the signal comes is stopped and kept in the history, untrimmed.
TEST_F(EndSignals, ARecordingRunningAtTheSignalIsKept) {
    qm::testing::Xvfb xvfb{640, 480};
    display = true;
    // No sound server runs here: the recording is of the screen alone.
    fs::create_directories(data);
    write_file(data / "config.toml", "[recording]\nsystem_audio = false\n");
    auto first = start({"--tray"});
    wait_listening();
    ASSERT_TRUE(wait_for_log("first frame")) << log_text();
    ASSERT_NO_FATAL_FAILURE(record_a_region("record"));
    std::this_thread::sleep_for(1s);
    first.signal(process::Child::Signal::Terminate);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
    if (log_text().find("session ending: the shell did not take the end within 3 s") != std::string::npos) {
        // A machine so busy that the shell had no frame in the end's wait for it: the recording
        // still running is left to the next start, which reads it into the history.
        EXPECT_EQ(log_text().find("session ending: finishing the recording"), std::string::npos) << log_text();
        expect_the_next_start_recovers();
        return;
    }
    EXPECT_NE(log_text().find("session ending: finishing the recording"), std::string::npos) << log_text();
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(history))
        if (e.path().extension() == ".mp4") kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << log_text();
    EXPECT_GT(fs::file_size(kept[0]), 0u);
    EXPECT_TRUE(fs::is_empty(scratch)) << "nothing of the recording is left behind";
}

// A GIF export that the end of the session cuts short (it runs past the wait for jobs) leaves
// its recording and a note of what was asked for: the next start makes the GIF, not an MP4.
TEST_F(EndSignals, AGifExportTheSessionEndCutShortIsMadeAtTheNextStart) {
    qm::testing::Xvfb xvfb{640, 480};
    display = true;
    fs::create_directories(data);
    write_file(data / "config.toml", "[recording]\nsystem_audio = false\ncountdown_seconds = 0\n");
    auto first = start_with({"--tray"}, {"QUILLMARK_TEST_EXPORT_STALL", "120000"});
    wait_listening();
    ASSERT_TRUE(wait_for_log("first frame")) << log_text();
    ASSERT_NO_FATAL_FAILURE(record_a_region("gif"));
    std::this_thread::sleep_for(1s);  // the length of the recording, not a wait
    EXPECT_EQ(run({"gif"}).status, 0);
    ASSERT_TRUE(wait_for_log("Quillmark Trim: window created")) << log_text();
    // Save GIF, the trim window's first choice for a GIF recording.
    ASSERT_TRUE(qm::testing::wait_for([] {
        return qm::testing::xdotool({"search", "--name", "^Quillmark Trim$", "windowfocus", "--sync", "key", "Return"}) == 0;
    }));
    ASSERT_TRUE(wait_for_log("export reading ")) << log_text();
    first.signal(process::Child::Signal::Terminate);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
    EXPECT_NE(log_text().find("session ending with 1 job(s) still running"), std::string::npos) << log_text();

    fs::remove(run_dir / "QuillMark.IPC.sock");
    auto second = start({"--tray"});
    wait_listening();
    EXPECT_TRUE(wait_for_log("recovered 1 unsaved recording(s)")) << log_text();
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(history))
        if (e.is_regular_file()) kept.push_back(e.path().extension().string());
    EXPECT_EQ(kept, std::vector<std::string>{".gif"}) << log_text();
    EXPECT_TRUE(fs::is_empty(scratch)) << "neither the recording nor its note is left";
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(second.wait(60s), std::optional<int>(0));
}

// A recovery still reading when the session ends by signal: the end waits for it as for any job,
// then exits 0 with the file's note gone, and the next start recovers the file instead of
// setting it aside.
TEST_F(EndSignals, ARecoveryTheSessionEndStoppedIsReadAgain) {
    display = true;
    const fs::path raw = leave_recording();
    auto first = start_with({"--tray"}, {"QUILLMARK_TEST_RECOVERY_STALL", "120000"});
    ASSERT_TRUE(wait_for_log("recovery reading ~/Pictures/Quillmark/.quillmark/tmp/" + raw.filename().string())) << log_text();
    ASSERT_TRUE(fs::exists(raw.string() + ".recovering"));
    first.signal(process::Child::Signal::Terminate);
    EXPECT_EQ(first.wait(60s), std::optional<int>(0)) << log_text();
    EXPECT_NE(log_text().find("session ending with 1 job(s) still running"), std::string::npos) << log_text();
    EXPECT_FALSE(fs::exists(raw.string() + ".recovering")) << "the stopped read's note is gone";
    ASSERT_TRUE(fs::exists(raw));

    expect_the_next_start_recovers();
}

// A second signal while the end of the session waits ends the process at once, by that signal,
// and a third changes nothing. The signal, not the file being read, ended the process: the read's
// note goes with it, and the next start recovers the file instead of setting it aside.
TEST_F(EndSignals, ASecondSignalEndsAtOnceAndTheNextStartRecovers) {
    display = true;
    struct Case {
        int sig;
        const char* name;
        int count;
    };
    for (const Case c : {Case{SIGTERM, "SIGTERM", 2}, Case{SIGINT, "SIGINT", 3}, Case{SIGHUP, "SIGHUP", 2}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(history);
        fs::remove(log);
        const fs::path raw = leave_recording();
        auto first = start_with({"--tray"}, {"QUILLMARK_TEST_RECOVERY_STALL", "120000"});
        const pid_t pid = static_cast<pid_t>(first.pid());
        ASSERT_TRUE(wait_for_log("recovery reading ~/Pictures/Quillmark/.quillmark/tmp/" + raw.filename().string()))
            << log_text();
        ASSERT_TRUE(fs::exists(raw.string() + ".recovering"));
        ASSERT_EQ(::kill(pid, c.sig), 0);
        // A signal sent while the same one is still pending merges with it: the next is sent once
        // the instance has taken in the first.
        ASSERT_TRUE(wait_for_log(std::string(c.name) + ": ending the session")) << log_text();
        for (int i = 1; i < c.count; ++i) ::kill(pid, c.sig);
        EXPECT_EQ(first.wait(60s), std::optional<int>(128 + c.sig)) << log_text();
        const std::string ended = log_text();
        EXPECT_NE(ended.find(std::string(c.name) + " again: ending at once"), std::string::npos) << ended;
        EXPECT_EQ(ended.find("session ending with"), std::string::npos) << "not after the wait for jobs\n" << ended;
        EXPECT_EQ(ended.find("Quillmark exited at the end of the session"), std::string::npos) << ended;
        EXPECT_FALSE(fs::exists(raw.string() + ".recovering")) << "the note of the read the signal cut off is gone";
        ASSERT_TRUE(fs::exists(raw));

        expect_the_next_start_recovers();
    }
}

// An orderly end that is cut off by a kill: a signal, then a kill before the wait for jobs is
// over (a session manager that stops waiting), or a quit, then a kill while it waits. The end
// began before the kill, so the kill is not the file's fault: the note of the read went with the
// start of the end, and the next start recovers the file instead of setting it aside.
TEST_F(EndSignals, AKillDuringAnOrderlyEndLeavesTheRecordingToTheNextStart) {
    display = true;
    struct Case {
        const char* name;
        std::function<void(process::Child&)> begin_the_end;
        const char* begun;  // the line that says the end has begun
    };
    std::optional<process::Child> quit;  // the one-off quit, which waits for the instance
    const Case cases[] = {
        {"SIGTERM", [](process::Child& c) { c.signal(process::Child::Signal::Terminate); }, "SIGTERM: ending the session"},
        {"quit", [&](process::Child&) { quit = start({"quit"}); }, "quitting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(history);
        fs::remove(log);
        const fs::path raw = leave_recording();
        const fs::path note = raw.string() + ".recovering";
        auto first = start_with({"--tray"}, {"QUILLMARK_TEST_RECOVERY_STALL", "120000"});
        ASSERT_TRUE(wait_for_log("recovery reading ~/Pictures/Quillmark/.quillmark/tmp/" + raw.filename().string()))
            << log_text();
        ASSERT_TRUE(fs::exists(note));
        c.begin_the_end(first);
        ASSERT_TRUE(wait_for_log(c.begun)) << log_text();
        EXPECT_TRUE(qm::testing::wait_for([&] { return !fs::exists(note); }, 60s)) << "the note went as the end began";
        first.signal(process::Child::Signal::Kill);
        EXPECT_EQ(first.wait(60s), std::optional<int>(128 + SIGKILL));
        if (quit) {
            EXPECT_TRUE(quit->wait(60s).has_value());
        }
        ASSERT_TRUE(fs::exists(raw));

        expect_the_next_start_recovers();
    }
}

// Under a file size limit a capture too large for it fails to save instead of ending the
// program: the one-off capture reports it and exits 1, the instance shows the save failure, keeps
// the capture on the clipboard and runs on; neither leaves a temporary file.
TEST_F(EndSignals, AFileSizeLimitFailsTheSaveAndEndsNothing) {
    qm::testing::Xvfb xvfb{640, 480};
    display = true;
    // A screen of noise, so that the capture is larger than the limit in every format.
    const fs::path noise = dir / "noise.png";
    ASSERT_EQ(qm::testing::run_command({"convert", "-size", "640x480", "xc:", "+noise", "Random", noise.string()}), 0);
    qm::testing::Child viewer({"display", "-geometry", "+0+0", "-borderwidth", "0", noise.string()});
    ASSERT_TRUE(qm::testing::wait_for([] {
        std::string found;
        found = qm::testing::xdotool_search({"--onlyvisible", "--class", "display"});
        return !found.empty();
    })) << "the noise is on screen";
    constexpr std::string_view kLimit = "--fsize=300000";
    auto limited = [&](List args) {
        auto o = options(std::move(args));
        o.args.insert(o.args.begin(), {std::string(kLimit), o.program.string()});
        o.program = "/usr/bin/prlimit";
        return o;
    };
    auto no_temporaries_in = [](const fs::path& folder) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().find(".quillmark-") != std::string::npos) return false;
        return true;
    };

    // The one-off capture.
    const fs::path out = dir / "shot.bmp";
    {
        auto o = limited({"full", "--out", out.string()});
        auto child = process::spawn(o);
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(child->wait(60s), std::optional<int>(1));
        EXPECT_NE(read_file(o.stderr_path).find("File too large"), std::string::npos) << read_file(o.stderr_path);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(no_temporaries_in(dir.path()));
    }

    // The instance, with the capture forwarded to it.
    auto o = limited({"--tray"});
    o.own_process_group = true;
    auto instance = process::spawn(o);
    ASSERT_TRUE(instance.ok());
    wait_listening();
    ASSERT_TRUE(wait_for_log("first frame")) << log_text();
    EXPECT_EQ(run({"full"}).status, 0);
    ASSERT_TRUE(wait_for_log("saving capture to history: ")) << log_text();
    EXPECT_NE(log_text().find("File too large"), std::string::npos) << log_text();
    EXPECT_FALSE(instance->wait(1s)) << "the instance runs on";
    EXPECT_TRUE(no_temporaries_in(history));
    std::string png;
    EXPECT_EQ(qm::testing::run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &png), 0);
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << "the capture is on the clipboard";
    EXPECT_EQ(run({"quit"}).status, 0);
    EXPECT_EQ(instance->wait(60s), std::optional<int>(0)) << log_text();
}

}  // namespace
}  // namespace qm::startup
