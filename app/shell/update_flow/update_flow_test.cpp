// The update flow on a shell with a fake clock and fake jobs: the gates of a check, the results
// and what the user sees, and the second check of a downloaded installer through the real
// installer start (a changed file never runs; an unchanged one runs and its exit is reported).
#include "app/shell/update_flow/update_flow.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/l10n/l10n.hpp"
#include "app/update/jobs.hpp"
#include "app/shell/test_shell.hpp"
#include "core/testing/testing.hpp"

namespace qm::shell::test {
namespace {

using Msg = workers::WorkerMsg;
using Names = std::vector<std::string>;

// Runs the flow without real jobs: the thread bodies are recorded but not run, and each test hands
// the job's result to the on_ functions itself. The same env serves the direct calls and the
// shell's slots.
class UpdateFlowTest : public ShellFixture {
protected:
    std::shared_ptr<UpdateEnv> env = std::make_shared<UpdateEnv>();
    // The wall clock behind the daily limit. It is separate from the platform clock that advance()
    // moves, which drives the pause after a failure.
    std::chrono::system_clock::time_point utc = std::chrono::sys_days(std::chrono::year{2026} / 3 / 1);
    bool installed = true;
    Names started;  // installers started
    LogLines lines;

    void SetUp() override {
        ShellFixture::SetUp();
        env->check = [](workers::WorkerTx) {};
        env->download = [](workers::WorkerTx, update::ManifestFile) {};
        env->wait_installer = [](int, workers::WorkerTx) {};
        // Reads the member at each call, so a test can turn the installed copy into a portable one
        // by setting installed.
        env->is_installed = [this] { return installed; };
        env->start_installer = [this](const std::filesystem::path& p, const update::ManifestFile&) -> Result<int> {
            started.push_back(p.filename().string());
            return 4242;
        };
        env->utc_now = [this] { return utc; };
    }

    std::unique_ptr<Shell> shell(bool checks = true) {
        auto h = recording_handlers();
        install_update_handlers(h, env);
        auto config = config::Config::default_();
        config.privacy.check_for_updates = checks;
        auto s = make(std::move(h), std::move(config));
        // The construction's own check: taken back so every test starts from nothing running.
        platform->thread_names.clear();
        // Without this, the first start_update_check of a test could be refused as a second check.
        s->update_check_running = false;
        return s;
    }
    // Size 5 and 64 letters have the shape of a manifest entry but match no file. That is enough
    // where the installer start is faked; InstallerTest fills in real values.
    static std::shared_ptr<update::UpdateOffer> offer(std::string tag, bool with_installer = true) {
        auto o = std::make_shared<update::UpdateOffer>();
        o->tag = std::move(tag);
        o->page = "https://example.test/releases/" + o->tag;
        if (with_installer) o->installer = update::ManifestFile{"quillmark-setup", 5, std::string(64, 'a')};
        return o;
    }
    void checked(Shell& s, Msg::UpdateChecked m) { on_update_checked(s, *env, std::move(m)); }
    std::vector<std::string> toast_titles() {
        Names out;
        for (const auto& t : toasts) out.push_back(t.title());
        return out;
    }
};

// With checks off, the automatic call returns silently and the one by hand queues a notice;
// neither reaches the thread start.
TEST_F(UpdateFlowTest, ChecksOffTellOnlyTheUser) {
    auto s = shell(false);
    start_update_check(*s, *env, false);
    EXPECT_TRUE(notices(*s).empty());
    start_update_check(*s, *env, true);
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.update.off"))});
    EXPECT_TRUE(platform->thread_names.empty()) << "no request is made";
}

TEST_F(UpdateFlowTest, AutomaticCheckGates) {
    auto s = shell();
    // One second short of the limit: 86399 < 86400, so the automatic check is refused.
    s->state.config.privacy.last_update_check = config::UtcDateTime::from_sys_time(utc - std::chrono::seconds(86399));
    start_update_check(*s, *env, false);
    EXPECT_TRUE(platform->thread_names.empty()) << "less than a day since the last check";
    start_update_check(*s, *env, true);
    EXPECT_EQ(platform->thread_names, Names{"update-check"}) << "the user's check skips the timing";
    EXPECT_TRUE(s->announce_update_check);
    // The first thread was only recorded, so update_check_running is still set and even a check by
    // hand is turned away.
    start_update_check(*s, *env, true);
    EXPECT_EQ(platform->thread_names.size(), 1u) << "one check at a time";

    // Stands in for the result that would have cleared the flag, without stamping a new check
    // time.
    s->update_check_running = false;
    // Exactly 86400 s is no longer below the limit, which fixes the boundary on the allowing side.
    s->state.config.privacy.last_update_check = config::UtcDateTime::from_sys_time(utc - std::chrono::seconds(86400));
    start_update_check(*s, *env, false);
    EXPECT_EQ(platform->thread_names.size(), 2u) << "a whole day later";

    s->update_check_running = false;
    // The difference is -3600 s, below the limit like any recent check.
    s->state.config.privacy.last_update_check = config::UtcDateTime::from_sys_time(utc + std::chrono::hours(1));
    start_update_check(*s, *env, false);
    EXPECT_EQ(platform->thread_names.size(), 2u) << "a stored time in the future refuses";
}

TEST_F(UpdateFlowTest, FailedCheckPausesAnHour) {
    auto s = shell();
    start_update_check(*s, *env, false);
    // The platform clock stands at 1000 s, so the pause lasts until 4600 s.
    checked(*s, Msg::UpdateChecked{std::string("connection refused")});
    EXPECT_TRUE(s->state.update_check_failed);
    EXPECT_TRUE(notices(*s).empty()) << "an automatic check fails silently";
    EXPECT_FALSE(s->state.config.privacy.last_update_check);
    // Now 4599 s, one second before the pause ends; the next step reaches 4600 s, which is no
    // longer earlier and lets the check through.
    advance(3599s);
    start_update_check(*s, *env, false);
    EXPECT_EQ(platform->thread_names.size(), 1u);
    advance(1s);
    start_update_check(*s, *env, false);
    EXPECT_EQ(platform->thread_names.size(), 2u);
    // A null offer means that nothing newer was found. It still counts as a successful check, so
    // the failure mark goes and the time is stored.
    checked(*s, Msg::UpdateChecked{std::shared_ptr<update::UpdateOffer>()});
    EXPECT_FALSE(s->state.update_check_failed);
    EXPECT_TRUE(s->state.config.privacy.last_update_check);
    EXPECT_TRUE(s->state.config_dirty);

    // Announced failures: the two verification texts and a network failure.
    for (auto [error, body] : {std::pair{"release manifest failed verification: bad signature", "shell.update.untrusted"},
                               {"release has no signed release info", "shell.update.unsigned"}}) {
        s->command_queue.clear();
        // Set again in each round, because handling a result clears it.
        s->announce_update_check = true;
        checked(*s, Msg::UpdateChecked{std::string(error)});
        ASSERT_EQ(s->command_queue.size(), 1u);
        const auto& n = std::get<cmd::Notify>(s->command_queue[0]);
        EXPECT_EQ(n.title, l10n::tr("shell.update.failed"));
        EXPECT_EQ(n.body, l10n::tr(body));
        EXPECT_TRUE(n.error);
    }
}

// A toast needs a tag that differs from the pending one, or a check by hand. The count goes 1, 1,
// 2, 3: first offer, same tag, same tag asked for, new tag.
TEST_F(UpdateFlowTest, TheSameReleaseIsShownAgainOnlyWhenAskedFor) {
    auto s = shell();
    checked(*s, Msg::UpdateChecked{offer("v0.2.0")});
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(s->state.update_status, (UpdateStatus{UpdateStatus::Kind::Available, true, 0, "v0.2.0"}));
    checked(*s, Msg::UpdateChecked{offer("v0.2.0")});
    EXPECT_EQ(toasts.size(), 1u) << "automatic: no second toast";
    s->announce_update_check = true;
    checked(*s, Msg::UpdateChecked{offer("v0.2.0")});
    EXPECT_EQ(toasts.size(), 2u) << "by hand: shown again";
    checked(*s, Msg::UpdateChecked{offer("v0.3.0")});
    EXPECT_EQ(toasts.size(), 3u) << "a newer release";
    EXPECT_EQ(s->pending_update_page, "https://example.test/releases/v0.3.0");
}

TEST_F(UpdateFlowTest, UpdateNowInstallsWithoutAToast) {
    auto s = shell();
    // Goes through the shell's own action, so this also covers the slots that
    // install_update_handlers filled.
    s->perform_action(cmd::UpdateNow{});
    EXPECT_TRUE(s->install_after_check);
    EXPECT_EQ(platform->thread_names, Names{"update-check"});
    // With install_after_check set, the result leads straight to the download, which is why a
    // second thread name appears with no further call.
    checked(*s, Msg::UpdateChecked{offer("v0.2.0")});
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(platform->thread_names, (Names{"update-check", "update-download"}));
    EXPECT_TRUE(s->update_busy);
    EXPECT_EQ(s->state.update_status.kind, UpdateStatus::Kind::Downloading);
    // Accepted because the status is Downloading at this point.
    on_download_progress(*s, 40);
    EXPECT_EQ(s->state.update_status.percent, 40);
}

TEST_F(UpdateFlowTest, PortableCopyOpensTheReleasePage) {
    // The offer still lists an installer, so it is the copy being portable that rules out the
    // install.
    installed = false;
    auto s = shell();
    checked(*s, Msg::UpdateChecked{offer("v0.2.0")});
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].body(), l10n::tr("shell.update.available.body"));
    // Leaves only what InstallUpdate queues, so the size check below is exact.
    s->command_queue.clear();
    s->perform_action(cmd::InstallUpdate{});
    ASSERT_EQ(s->command_queue.size(), 1u);
    EXPECT_EQ(std::get<cmd::OpenUrl>(s->command_queue[0]).url, "https://example.test/releases/v0.2.0");
    EXPECT_TRUE(platform->thread_names.empty()) << "nothing is downloaded";
    EXPECT_FALSE(s->update_busy);
}

TEST_F(UpdateFlowTest, ThreadThatCannotStartFailsLikeTheJob) {
    auto s = shell();
    // Set once the shell exists, so only the check under test meets the failure.
    platform->threads_fail = true;
    start_update_check(*s, *env, true);
    Msg msg;
    // The fallback arrives on the worker channel just as a job's result would, and the test reads
    // it in the shell's place.
    ASSERT_EQ(s->worker_rx.try_recv(msg), RecvStatus::Value);
    ASSERT_TRUE(msg.is<Msg::UpdateChecked>());
    EXPECT_EQ(std::get<std::string>(msg.as<Msg::UpdateChecked>().result), "the task could not be started");
    EXPECT_EQ(lines.count("cannot spawn worker update-check: Resource temporarily unavailable"), 1);
}

// The real second check and start, on files in a private folder.
class InstallerTest : public UpdateFlowTest {
protected:
    // Declared ahead of folder, whose initialiser uses it.
    qm::testing::TempDir dir;
    std::filesystem::path folder = dir / "download";
    std::string script = "#!/bin/sh\nexit 3\n";

    void SetUp() override {
        UpdateFlowTest::SetUp();
        // sodium_init returns 0 the first time and 1 when the library is already set up, so later
        // tests pass too; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        // Notes the name before the real start, so started lists attempts, including those the
        // check then refuses.
        env->start_installer = [this](const std::filesystem::path& p, const update::ManifestFile& f) {
            started.push_back(p.filename().string());
            return update::start_verified_installer(p, f);
        };
        env->wait_installer = [](int pid, workers::WorkerTx tx) { update::wait_installer(pid, tx); };
    }
    // The manifest describes these bytes, whatever is later written to disk. A test makes a
    // changed file by giving write_installer something else.
    std::shared_ptr<update::UpdateOffer> offer_for(const std::string& bytes) {
        std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        auto o = offer("v0.2.0");
        o->installer = update::ManifestFile{"quillmark-setup", bytes.size(), update::hex_lower(digest)};
        return o;
    }
    std::filesystem::path write_installer(const std::string& bytes) {
        // Accepts a folder that already exists, as it does in the second round of the
        // changed-installer test. The chmod then sets the exact mode, whatever the umask left.
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        const auto p = folder / "quillmark-setup";
        qm::testing::write_file(p, bytes);
        ::chmod(p.c_str(), 0700);
        return p;
    }
    // Brings a shell to the point where a download is under way. The download job isn't run; the
    // test writes the file and reports the result itself. Passing true skips the question about
    // unsaved work, and the queue is emptied so that later counts cover only the result.
    std::unique_ptr<Shell> downloading(std::shared_ptr<update::UpdateOffer> o) {
        auto s = shell();
        checked(*s, Msg::UpdateChecked{std::move(o)});
        start_update_download(*s, *env, true);
        EXPECT_TRUE(s->update_busy);
        s->command_queue.clear();
        return s;
    }
};

// The script is 17 bytes long. The first case leaves 16, so the size is already wrong; the second
// keeps 17 and changes one digit, so only the hash can tell it apart.
TEST_F(InstallerTest, ChangedInstallerIsNeverStarted) {
    struct Case {
        const char* what;
        std::string on_disk;
    };
    const Case cases[] = {
        {"one byte shorter", script.substr(0, script.size() - 1)},
        {"one byte changed", "#!/bin/sh\nexit 4\n"},
    };
    for (const auto& c : cases) {
        // A fresh shell for each case, which also empties the recorded thread names, so the count
        // below belongs to this case alone.
        auto s = downloading(offer_for(script));
        const auto path = write_installer(c.on_disk);
        on_update_downloaded(*s, *env, Msg::UpdateDownloaded{path});
        EXPECT_EQ(std::count(platform->thread_names.begin(), platform->thread_names.end(), "update-installer"), 0) << c.what;
        EXPECT_FALSE(s->update_busy) << c.what;
        // The offer survives the refusal and is still marked as installable.
        EXPECT_EQ(s->state.update_status, (UpdateStatus{UpdateStatus::Kind::Available, true, 0, "v0.2.0"}));
        // Exactly two commands, in order: the notice, then the release page.
        ASSERT_EQ(s->command_queue.size(), 2u) << c.what;
        const auto& n = std::get<cmd::Notify>(s->command_queue[0]);
        EXPECT_EQ(n.title, l10n::tr("shell.update.install_failed"));
        EXPECT_EQ(n.body, fmt::format("{} {}", l10n::tr("shell.update.install_untrusted"), l10n::tr("shell.update.opening_page")));
        EXPECT_EQ(std::get<cmd::OpenUrl>(s->command_queue[1]).url, "https://example.test/releases/v0.2.0");
    }
    // One line for each of the two cases, since the log capture spans the whole test.
    EXPECT_EQ(lines.count("WARN quillmark::shell update: release manifest failed verification: the installer changed after it was downloaded"), 2);
}

TEST_F(InstallerTest, CheckedInstallerRunsAndItsExitIsReported) {
    auto s = downloading(offer_for(script));
    const auto path = write_installer(script);
    on_update_downloaded(*s, *env, Msg::UpdateDownloaded{path});
    EXPECT_EQ(s->state.update_status.kind, UpdateStatus::Kind::Installing);
    EXPECT_TRUE(s->update_busy);
    ASSERT_EQ(platform->thread_names.back(), "update-installer");
    // Runs the recorded body on the test's own thread, so it returns only after the script has
    // ended and its exit message is already waiting in the channel.
    platform->threads.back()();  // waits for the installer
    Msg msg;
    ASSERT_EQ(s->worker_rx.try_recv(msg), RecvStatus::Value);
    ASSERT_TRUE(msg.is<Msg::InstallerExited>());
    // The script's own exit code, which shows that the file on disk really ran.
    EXPECT_EQ(msg.as<Msg::InstallerExited>().code, 3);
    on_installer_exited(*s, msg.as<Msg::InstallerExited>().code);
    EXPECT_FALSE(s->update_busy);
    EXPECT_EQ(s->state.update_status.kind, UpdateStatus::Kind::Available) << "InstallUpdate can try again";
    EXPECT_EQ(notices(*s), Names{std::string(l10n::tr("shell.update.install_failed"))});
    EXPECT_EQ(lines.count("the installer exited with Some(3) without replacing this copy"), 1);
    // The first report cleared update_busy, so this one adds no second notice.
    on_installer_exited(*s, 0);
    EXPECT_EQ(notices(*s).size(), 1u) << "ignored unless a download or install is in progress";
}

TEST_F(InstallerTest, DownloadErrorsOpenThePage) {
    auto s = downloading(offer_for(script));
    // An error text instead of a path: the installer start is not even tried, hence the empty
    // started list at the end.
    on_update_downloaded(*s, *env, Msg::UpdateDownloaded{std::string("connection reset by peer")});
    EXPECT_FALSE(s->update_busy);
    ASSERT_EQ(s->command_queue.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<cmd::OpenUrl>(s->command_queue[1]));
    EXPECT_TRUE(started.empty());
}

}  // namespace
}  // namespace qm::shell::test
