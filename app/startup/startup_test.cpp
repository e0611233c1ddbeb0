// The start plan, and the program as real processes without an X server: the command line's
// streams and statuses, headless commands, a lock nobody answers for, and an instance that
// cannot start its user interface.
#include "app/startup/startup.hpp"
#include "app/cli/cli.hpp"

#include "app/startup/real_process.hpp"

namespace qm::startup {
namespace {

List with_program(List args) {
    args.insert(args.begin(), "quillmark");
    return args;
}

TEST(ChoosePlan, FromTheCommandLine) {
    struct Case {
        List args;
        StartPlan plan;
    };
    const Case cases[] = {
        {{}, plan::Forward{{"history"}, std::nullopt}},
        {{"--tray"}, plan::Forward{{}, std::nullopt}},
        {{"quit"}, plan::Quit{}},
        {{"window", "--out", "a.png", "--cursor"}, plan::Headless{WindowJob{"a.png", true}}},
        {{"full", "-o", "b.jpg", "-m", "2"}, plan::Headless{FullJob{2, "b.jpg", false}}},
        {{"ocr", "--file", "c.png"}, plan::Headless{OcrJob{"c.png"}}},
        {{"window", "--cursor"}, plan::Forward{{"window", "--cursor"}, ShellCommand{cmd::CaptureWindow{}}}},
        {{"full", "-m", "2"}, plan::Forward{{"full", "-m", "2"}, ShellCommand{cmd::CaptureFullscreen{}}}},
        {{"ocr"}, plan::Forward{{"ocr"}, ShellCommand{cmd::OcrRegion{}}}},
        {{"region", "--delay", "3"}, plan::Forward{{"region", "--delay", "3"}, ShellCommand{cmd::CaptureRegionDelayed{3}}}},
        {{"--tray", "region"}, plan::Forward{{"--tray", "region"}, ShellCommand{cmd::CaptureRegion{}}}},
    };
    for (const auto& c : cases) {
        const List line = with_program(c.args);
        EXPECT_EQ(choose_plan(std::get<cli::Cli>(cli::parse_cli(line)), line), c.plan)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(RelaunchVariables, Numbers) {
    const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
        {std::nullopt, std::nullopt}, {"2", 2},          {" +7 ", 7},         {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt},          {"1 2", std::nullopt},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(parse_u32_env(text), n) << text.value_or("(unset)");
}

TEST(DebugList, Quoting) {
    EXPECT_EQ(debug_list(List{}), "[]");
    EXPECT_EQ(debug_list(List{"region", "--delay", "3"}), R"(["region", "--delay", "3"])");
    EXPECT_EQ(debug_list(List{"a\"b\\c", "x\ny"}), R"(["a\"b\\c", "x\ny"])");
}

TEST_F(RealProcess, CommandLineStreamsAndStatus) {
    struct Case {
        List args;
        int status;
        std::string out;
        std::string err_prefix;
    };
    const Case cases[] = {
        {{"--version"}, 0, "quillmark " + std::string(cli::kVersion) + "\n", ""},
        {{"-V"}, 0, "quillmark " + std::string(cli::kVersion) + "\n", ""},
        {{"region", "--version"}, 2, "", "error: unexpected argument '--version' found\n\nUsage: quillmark region [OPTIONS]\n"},
        {{"--smoke-test", "region"}, 2, "", "error: --smoke-test cannot be used with a subcommand\n"},
        {{"full", "--monitor", "0"}, 2, "", "error: invalid value '0' for '--monitor <MONITOR>': monitor numbers start at 1\n"},
        {{"quit"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.args[0];
        if (c.err_prefix.empty()) {
            EXPECT_EQ(r.err, "") << c.args[0];
        }
    }
    auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Private screenshots and screen recording for Linux.\n", 0), 0u);
    EXPECT_EQ(help.err, "");
}

TEST_F(RealProcess, HeadlessFailuresAndTheMaskedHome) {
    // The error names the file in full on standard error and from the home folder on in the log.
    const auto missing = home / "shots" / "missing.png";
    auto ocr = run({"ocr", "--file", missing.string()});
    EXPECT_EQ(ocr.status, 1);
    EXPECT_EQ(ocr.err.rfind("quillmark: read " + missing.string() + ": ", 0), 0u) << ocr.err;
    EXPECT_NE(log_text().find("ERROR quillmark::shell - headless job failed: read ~/shots/missing.png: "),
              std::string::npos)
        << log_text();

    // No display at all: nothing to capture and no file written.
    auto full = run({"full", "--out", (dir / "a.bmp").string()});
    EXPECT_EQ(full.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));
    auto png = run({"window", "-o", (dir / "w.png").string()});
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "quillmark: no foreground window\n") << "no display at all";
}

TEST_F(RealProcess, LockHeldByAProcessWithoutListener) {
    process::SpawnOptions o;
    o.program = "/usr/bin/flock";
    // flock itself holds the lock (-o), so killing it at the end releases the lock; the streams
    // go to files so the leftover sleep holds no pipe of the test runner.
    o.args = {"-o", (run_dir / "QuillMark.Instance.lock").string(), "sleep", "20"};
    o.stdout_path = dir / "holder.out";
    o.stderr_path = dir / "holder.err";
    auto holder = process::spawn(o);
    ASSERT_TRUE(holder.ok());
    for (int i = 0; i < 500 && !std::filesystem::exists(run_dir / "QuillMark.Instance.lock"); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    auto region = run({"region"});
    EXPECT_EQ(region.status, 1);
    EXPECT_EQ(region.err, "quillmark: another instance is running but did not respond\n");
    EXPECT_EQ(run({"--tray"}).status, 0) << "tray mode contacts nobody";
}

TEST_F(RealProcess, LockThatCannotBeTriedStartsTheInstance) {
    // The runtime folder is a file: the lock cannot even be tried, so nobody can hold it.
    std::filesystem::remove(run_dir);
    write_file(run_dir, "");
    auto r = run({"region"});
    const std::string text = log_text();
    EXPECT_NE(text.find("single-instance lock unavailable"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR quillmark::shell - IPC listener failed: "), std::string::npos);
    EXPECT_NE(text.find("config loaded"), std::string::npos) << "it ran as the instance";
    EXPECT_EQ(r.err.find("did not respond"), std::string::npos) << "it never forwards to nobody";
    // Without an X server the user interface cannot start: the start failure box.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmark: Quillmark could not start. Try starting it again. Details are in the log "
                         "(Settings > About > Show Log).\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(text.find("ERROR quillmark::shell - fatal: start the GUI: "), std::string::npos) << text;
}

// `quillmark` must start without the program's libraries: the loader maps only these, and in a
// sanitizer build the sanitizers' own runtimes, which every program of that build needs.
TEST(Front, NeedsOnlyTheRuntimeLibraries) {
    TempDir dir;
    process::SpawnOptions o;
    o.program = "/usr/bin/readelf";
    o.args = {"-d", (qm::testing::bin_dir() / cli::kProgram).string()};
    o.stdout_path = dir / "dynamic";
    auto readelf = process::spawn(o);
    ASSERT_TRUE(readelf.ok());
    ASSERT_EQ(readelf->wait(60s), std::optional<int>(0));
    const std::string text = read_file(dir / "dynamic");
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
#if defined(__SANITIZE_ADDRESS__)
    const std::regex allowed(R"((libc|libm|libstdc\+\+|libgcc_s|libfmt|libasan|libubsan)\.so(\.\d+)*)");
#else
    const std::regex allowed(R"((libc|libm|libstdc\+\+|libgcc_s|libfmt)\.so(\.\d+)*)");
#endif
    int count = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), needed), end; it != end; ++it, ++count)
        EXPECT_TRUE(std::regex_match((*it)[1].str(), allowed)) << (*it)[1].str();
    EXPECT_GT(count, 0) << text;
}

TEST_F(RealProcess, FrontWithoutTheProgramBesideIt) {
    const auto front = dir / "alone" / cli::kProgram;
    std::filesystem::create_directories(front.parent_path());
    std::filesystem::copy_file(qm::testing::bin_dir() / cli::kProgram, front);
    auto o = options({"--version"});
    o.program = front;
    auto child = process::spawn(o);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child->wait(20s), std::optional<int>(1));
    EXPECT_EQ(read_file(o.stdout_path), "");
    EXPECT_EQ(read_file(o.stderr_path), "quillmark: cannot start " + (dir / "alone" / cli::kAppProgram).string() +
                                            ": No such file or directory (os error 2)\n");
}

// Reading the text of a file asks the C library for a heap in large pages; no other launch does,
// and a setting of the user's is kept. The program beside the front here prints what it got.
TEST_F(RealProcess, ATextRecognitionOfAFileGetsItsHeapInLargePages) {
    const auto front = dir / "alone" / cli::kProgram;
    std::filesystem::create_directories(front.parent_path());
    std::filesystem::copy_file(qm::testing::bin_dir() / cli::kProgram, front);
    write_file(dir / "alone" / cli::kAppProgram, "#!/bin/sh\nprintf '%s' \"${GLIBC_TUNABLES-unset}\"\n");
    std::filesystem::permissions(dir / "alone" / cli::kAppProgram, std::filesystem::perms::owner_all);
    const std::string ours = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=33554432";
    struct Case {
        List args;
        std::optional<std::string> tunables;
        std::string got;
    };
    const Case cases[] = {
        {{"ocr", "--file", "a.png"}, std::nullopt, ours},
        {{"ocr", "--file", "a.png"}, "", ours},
        {{"ocr", "--file", "a.png"}, "glibc.malloc.check=3", "glibc.malloc.check=3:" + ours},
        {{"ocr", "--file", "a.png"}, "glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0:glibc.malloc.top_pad=33554432"},
        {{"ocr", "--file", "a.png"}, "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=2",
         "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=2"},
        {{"ocr"}, std::nullopt, "unset"},
        {{"full", "--out", "a.png"}, std::nullopt, "unset"},
        {{"--version"}, "glibc.malloc.check=3", "glibc.malloc.check=3"},
    };
    for (const auto& c : cases) {
        auto o = options(c.args);
        o.program = front;
        o.env.emplace_back("GLIBC_TUNABLES", c.tunables);
        auto child = process::spawn(o);
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(child->wait(20s), std::optional<int>(0)) << read_file(o.stderr_path);
        EXPECT_EQ(read_file(o.stdout_path), c.got) << c.args[0] << " " << c.tunables.value_or("(unset)");
    }
}

// A process of another executable that holds the lock and listens on the socket is no instance
// of ours: neither the front nor the program hands it a command line.
TEST_F(RealProcess, ListenerOfAnotherProgramGetsNothing) {
    qm::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", run_dir.string());
    qm::testing::ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt);
    auto held = system::acquire_single_instance();
    ASSERT_EQ(held.state, system::Acquired::State::Acquired);
    auto [tx, rx] = channel<List>();
    auto listener = system::spawn_ipc_window(std::move(tx));
    ASSERT_TRUE(listener.ok());
    for (const List& args : {List{"region"}, List{"history"}}) {
        auto r = run(args, 60s);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "quillmark: another instance is running but did not respond\n") << args[0];
    }
    EXPECT_EQ(run({"--tray"}).status, 0) << "a tray start sends nothing and leaves";
    listener->stop();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace qm::startup
