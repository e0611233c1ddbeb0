// The update check, download and installer against a local HTTPS server with a certificate
// and minisign keys made for the run.
#include "app/update/check.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/errors/errors.hpp"
#include "app/l10n/l10n.hpp"
#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/net/net.hpp"
#include "platform/process/process.hpp"

namespace qm::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_file;
using testing::write_file;

// Goes through hex_lower as download_to does, so the digest of a served body has the same
// lower-case form that download_to compares as text.
std::string sha256_hex(const std::string& bytes) {
    std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return hex_lower(d);
}

// ASSERT_EQ returns from this helper alone: a failed command marks the test as failed, but the
// caller goes on to its next line.
void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// First in the file: a download of this process (the server tests below) makes every later
// cleanup leave the folder alone.
TEST(UpdateInstall, InstalledCopyAndLeftoverCleanup) {
    testing::TempDir dir;
    int sleeps = 0;
    // Counts the pauses instead of waiting: the failing case below would otherwise take 5 × 20 =
    // 100 seconds.
    auto fake_sleep = [&](seconds s) {
        EXPECT_EQ(s, 20s);
        ++sleeps;
    };
    // remove_all reports no error for a path that does not exist, so the first attempt already
    // returns and no pause is asked for.
    remove_leftover_in(dir / "missing", fake_sleep);
    EXPECT_EQ(sleeps, 0);
    fs::create_directories(dir / "left" / "sub");
    write_file(dir / "left" / "sub" / "a.part", "x");
    remove_leftover_in(dir / "left", fake_sleep);
    EXPECT_FALSE(fs::exists(dir / "left"));
    // A folder that cannot be removed (procfs refuses even root) is tried six times in all.
    remove_leftover_in("/proc/sys/kernel/hostname", fake_sleep);
    // Six attempts have five pauses between them, as none follows the last one. The count is still
    // 0 before this call because both earlier calls ended at their first attempt.
    EXPECT_EQ(sleeps, 5);

    EXPECT_FALSE(is_installed_at(dir.path()));
    fs::create_directory(dir / "quillmark-uninstall");
    EXPECT_FALSE(is_installed_at(dir.path()));
    fs::remove(dir / "quillmark-uninstall");
    write_file(dir / "elsewhere", "");
    // A link does not count either, even though its target is a regular file: is_installed_at
    // looks at the link itself and does not follow it.
    fs::create_symlink(dir / "elsewhere", dir / "quillmark-uninstall");
    EXPECT_FALSE(is_installed_at(dir.path()));
    fs::remove(dir / "quillmark-uninstall");
    write_file(dir / "quillmark-uninstall", "");
    EXPECT_TRUE(is_installed_at(dir.path()));
}

// Serves the tests from one HTTPS server started once for the suite. Each test publishes files
// under root(), steers the answers with rules() and calls the code under test with endpoint().
// SetUp empties the served folders between tests, but other folders under dir_ last for the whole
// suite, so the tests use download folders of different names.
class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing::TempDir>();
        const fs::path d = dir_->path();
        fs::create_directories(d / "root" / "release");
        fs::create_directories(d / "root" / "download");
        // Self-signed, so the same file serves as the server's certificate and as the client's CA
        // file. The client connects to an IP address, which the certificate has to list as a
        // subjectAltName.
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
            (d / "key.pem").string() + "' -out '" + (d / "cert.pem").string() +
            "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
        // -W makes a key without a password, so that signing in publish() does not stop at a
        // prompt.
        run("minisign -G -W -p '" + (d / "k.pub").string() + "' -s '" + (d / "k.key").string() + "'");
        process::SpawnOptions o;
        o.program = "/usr/bin/python3";
        o.args = {(testing::source_dir() / "app/update/testdata/https_server.py").string(), (d / "root").string(),
                  (d / "cert.pem").string(), (d / "key.pem").string(), (d / "port").string()};
        auto child = process::spawn(o);
        ASSERT_TRUE(child) << child.error().to_string();
        server_ = std::make_unique<process::Child>(std::move(*child));
        // The port file appearing is the sign that the server is up. At most 500 waits of 10 ms
        // are made, about 5 seconds, before the suite gives up.
        for (int i = 0; i < 500 && !fs::exists(d / "port"); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(d / "port")) << "the test server did not start";
        site_ = "https://127.0.0.1:" + read_file(d / "port");
    }
    static void TearDownTestSuite() {
        server_.reset();
        dir_.reset();
    }
    void SetUp() override {
        for (auto sub : {"release", "download"})
            for (auto& e : fs::directory_iterator(root() / sub)) fs::remove_all(e.path());
        fs::remove(root() / "rules.json");
        fs::remove(root() / "requests.log");
    }

    static fs::path root() { return dir_->path() / "root"; }
    // Replaces the built-in release keys with the public key made for this run and names the run's
    // certificate as the CA file. A test that needs another site or another trust changes the
    // returned copy.
    static Endpoint endpoint() {
        Endpoint e;
        e.site = site_;
        e.ca_file = dir_->path() / "cert.pem";
        e.keys = {read_file(dir_->path() / "k.pub")};
        return e;
    }
    // Publishes a manifest and its signature.
    static void publish(const std::string& manifest, bool signature = true) {
        // The file is written before minisign runs, because the signature covers its exact bytes;
        // a changed manifest needs a new publish() to stay verifiable.
        write_file(root() / "release" / std::string(MANIFEST_NAME), manifest);
        if (signature)
            run("minisign -S -s '" + (dir_->path() / "k.key").string() + "' -m '" +
                (root() / "release" / std::string(MANIFEST_NAME)).string() + "' -x '" +
                (root() / "release" / std::string(SIGNATURE_NAME)).string() + "'");
    }
    static void rules(const std::string& json) { write_file(root() / "rules.json", json); }
    static std::string requests() { return fs::exists(root() / "requests.log") ? read_file(root() / "requests.log") : ""; }

    // Flattens the result into one line so that a table can hold it as text. The first dereference
    // gives the optional offer, the second the offer itself.
    static std::string outcome(const CheckResult& r) {
        if (!r) return "error " + r.error().to_string();
        if (!*r) return "none";
        const UpdateOffer& o = **r;
        return "offer " + o.tag + " " + o.page + (o.installer ? " " + o.installer->name : "");
    }

    static inline std::unique_ptr<testing::TempDir> dir_;
    static inline std::unique_ptr<process::Child> server_;
    static inline std::string site_;
};

// The version doubles as the tag. `extra` is placed right before the closing brace, so it has to
// begin with a comma, as in ,"expires":"2026-12-16".
std::string manifest_of(const std::string& version, const std::string& extra = "") {
    return R"({"schema":1,"product":"quillmark","version":")" + version + R"(","tag":")" + version + "\"" + extra + "}";
}

TEST_F(UpdateServer, CheckOutcomes) {
    // A fixed date keeps the expiry rows stable: a manifest expiring on 2026-12-16 is still good
    // on that day, while one of 2026-12-15 is refused, with the blanks around its date ignored.
    const auto today = year_month_day{2026y / December / 16};
    const std::string sha(64, 'a');
    const std::string installer = R"(,"files":[{"name":"Quillmark-0.2.0-x86_64-linux-setup.run","size":5,"sha256":")" + sha + "\"}]";
    const struct {
        std::string manifest;  // empty: none published
        bool signature;
        std::string rules;
        std::string expected;
    } cases[] = {
        {"", false, "{}", "none"},
        {manifest_of("0.2.0", installer), true, "{}",
         "offer 0.2.0 " + site_ + "/download Quillmark-0.2.0-x86_64-linux-setup.run"},
        {manifest_of(std::string(RUNNING_VERSION), installer), true, "{}", "none"},
        {manifest_of("0.2.0"), false, "{}",
         "error release has no signed release info: no quillmark-release.json.minisig published"},
        {manifest_of("0.2.0"), true, R"({"/release/quillmark-release.json": {"status": 500}})",
         "error update check request failed: HTTP status 500"},
        {manifest_of("0.2.0"), true, R"({"/release/quillmark-release.json.minisig": {"status": 500}})",
         "error update check request failed: HTTP status 500"},
        {manifest_of("0.2.0", R"(,"expires":"2026-12-16")"), true, "{}", "offer 0.2.0 " + site_ + "/download"},
        {manifest_of("0.2.0", R"(,"expires":" 2026-12-15 ")"), true, "{}",
         "error release manifest failed verification: release info expired on 2026-12-15"},
        {manifest_of("0.2.0"), true,
         R"({"/release/quillmark-release.json": {"redirect": "http://127.0.0.1:9/release/quillmark-release.json"}})",
         ""},  // refused: checked below by its beginning
    };
    for (const auto& c : cases) {
        // Without this a row would inherit the files of the one before it: the row that expects a
        // missing signature would find the one published for the previous row.
        SetUp();
        if (!c.manifest.empty()) publish(c.manifest, c.signature);
        rules(c.rules);
        std::string got = outcome(check_now(endpoint(), today));
        // The rest of this text is the HTTP client's own wording for a redirect from https to
        // http, so the row compares the beginning alone.
        if (c.expected.empty())
            EXPECT_TRUE(got.starts_with("error update check request failed: ")) << got;
        else
            EXPECT_EQ(got, c.expected) << c.manifest;
    }
    // No manifest published: the signature is never asked for.
    SetUp();
    EXPECT_EQ(outcome(check_now(endpoint(), today)), "none");
    EXPECT_EQ(requests(), "/release/quillmark-release.json\n");
}

TEST_F(UpdateServer, CheckBodyLimitsAndText) {
    const auto today = year_month_day{2026y / December / 16};
    std::string m = manifest_of("0.2.0");
    // Trailing spaces are valid JSON whitespace, so the padding changes nothing but the size. A
    // body of 65536 bytes just fits; the next one, signed as well, is a single byte over.
    publish(m + std::string(65536 - m.size(), ' '));
    EXPECT_EQ(outcome(check_now(endpoint(), today)), "offer 0.2.0 " + site_ + "/download");
    publish(m + std::string(65537 - m.size(), ' '));
    EXPECT_EQ(outcome(check_now(endpoint(), today)),
              "error update check response could not be read: the response is larger than 65536 bytes");
    publish(m);
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so this signature file is fetched without
    // trouble and then refused as not being text.
    write_file(root() / "release" / std::string(SIGNATURE_NAME), "untrusted comment: \xff\xfe\n");
    EXPECT_EQ(outcome(check_now(endpoint(), today)),
              "error release manifest failed verification: signature is not text");
}

// A TCP port of this machine that nothing listens on: bound, read and released.
uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port field is still zero here, which asks the system to choose a free port; getsockname
    // then tells which one it chose.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Runs `fn` on a thread of its own in a network namespace of its own, where nothing is reachable
// and no packet can leave (no interface is up): a machine without a network, as the HTTP client
// sees it. False when this process may not make one (it is not root).
bool offline(const std::function<void()>& fn) {
    bool made = false;
    std::thread t([&] {
        // unshare changes the namespace of the calling thread alone, so the rest of the process
        // keeps its network and can go on talking to the test server.
        if (::unshare(CLONE_NEWNET) != 0) return;
        made = true;
        fn();
    });
    t.join();
    return made;
}

// The update check and the download read the HTTP client's own words for a machine that cannot
// reach the site as the offline text, and every other failure (a certificate it does not trust, a
// download that stalled) as the caller's text with the pointer to the log.
TEST_F(UpdateServer, NetworkFailuresReadInTheClientsOwnWords) {
    const std::string offline_text = errors::describe(errors::ErrorClass::Offline, "", "");
    const std::string no_answer = std::string(l10n::tr("shell.update.no_answer"));
    const std::string not_finished = std::string(l10n::tr("shell.update.install_failed.body"));
    const std::string hint = std::string(l10n::tr("shell.error.log_hint"));
    const auto today = year_month_day{2026y / December / 16};
    const ManifestFile entry{"Quillmark-0.2.0-x86_64-linux-setup.run", 4000, std::string(64, 'a')};
    const fs::path folder = dir_->path() / "cache-offline" / "Quillmark-update";
    auto check_text = [&](const Endpoint& e) {
        auto r = check_now(e, today);
        return r ? std::string("no error") : r.error().to_string();
    };
    auto download_text = [&](const Endpoint& e) {
        auto r = download_to(e, entry, folder, {});
        return r ? std::string("no error") : r.error().to_string();
    };
    auto shown_for_check = [&](const std::string& t) { return errors::classify_network("update check", t, no_answer); };
    auto shown_for_download = [&](const std::string& t) {
        return errors::classify_network("update download", t, not_finished);
    };
    log::Capture quiet;

    Endpoint refused = endpoint();
    refused.site = "https://127.0.0.1:" + std::to_string(closed_port());
    const std::string refused_texts[] = {check_text(refused), download_text(refused)};
    for (const auto& t : refused_texts) {
        EXPECT_NE(t.find("Couldn't connect to server"), std::string::npos) << t;
        EXPECT_EQ(shown_for_check(t), offline_text) << t;
    }

    Endpoint distrusted = endpoint();
    distrusted.ca_file.reset();  // the system's roots do not know the test's certificate
    const std::string tls = check_text(distrusted);
    EXPECT_NE(tls.find("SSL certificate problem"), std::string::npos) << tls;
    EXPECT_EQ(shown_for_check(tls), no_answer + " " + hint) << tls;
    EXPECT_EQ(shown_for_download(download_text(distrusted)), not_finished + " " + hint);

    // The limit is shared by the whole process, so the old value is kept and put back below. One
    // byte every 0.2 s is 5 bytes a second, so the transfer is dropped early instead of running
    // for 4000 × 0.2 = 800 seconds.
    const StallLimit old = set_download_stall_limit({1s, 1024});
    write_file(root() / "download" / entry.name, std::string(4000, 'q'));
    rules(R"({"/download/Quillmark-0.2.0-x86_64-linux-setup.run": {"pace": [1, 0.2]}})");
    const std::string stalled = download_text(endpoint());
    set_download_stall_limit(old);
    EXPECT_EQ(shown_for_download(stalled), not_finished + " " + hint) << stalled;

    // The client's own time limit, met by a server that sends one byte and then waits.
    rules(R"({"/release/x": {"pace": [1, 5]}})");
    write_file(root() / "release" / "x", "ab");
    net::ClientOptions quick;
    // Shorter than the 5 seconds the server pauses after its first byte, so the time limit is what
    // ends the request; the cap of 100 bytes is well above the 2-byte body.
    quick.total_timeout = 300ms;
    quick.ca_file = dir_->path() / "cert.pem";
    const auto timed_out = net::get(site_ + "/release/x", "*/*", quick, 100, [](auto) { return true; });
    ASSERT_TRUE(timed_out);
    EXPECT_NE(timed_out->description.find("timed out"), std::string::npos) << timed_out->description;
    EXPECT_EQ(shown_for_check(timed_out->description), offline_text);

    std::vector<std::string> unreachable;
    const bool ran = offline([&] {
        Endpoint no_name = endpoint();
        // Names under .invalid are reserved and do not resolve. The second site below is an
        // address from a block reserved for documentation, tried without any name lookup.
        no_name.site = "https://update.example.invalid";
        Endpoint no_route = endpoint();
        no_route.site = "https://192.0.2.1";
        unreachable = {check_text(no_name), download_text(no_name), check_text(no_route), download_text(no_route)};
    });
    // Comes after the cases that need no namespace, so those have been checked even when the test
    // ends as skipped.
    if (!ran) GTEST_SKIP() << "no network namespace for this process: the name and route cases were not run";
    ASSERT_EQ(unreachable.size(), 4u);
    EXPECT_NE(unreachable[0].find("Could not resolve host: update.example.invalid"), std::string::npos) << unreachable[0];
    for (const auto& t : unreachable) {
        EXPECT_EQ(shown_for_check(t), offline_text) << t;
        EXPECT_EQ(shown_for_download(t), offline_text) << t;
    }
}

TEST(UpdateCheck, ExpiryAndInstallerChoice) {
    const auto today = year_month_day{2026y / December / 16};
    const struct {
        const char* expires;
        const char* error;  // "" accepted
    } expiry[] = {
        {"", ""}, {"  ", ""}, {"2026-12-16", ""}, {"2027-1-1", ""},
        {"2026-12-15", "release manifest failed verification: release info expired on 2026-12-15"},
        {"2025-13-01", "release manifest failed verification: manifest expiry 2025-13-01 is not a date"},
        {"2026-02-30", "release manifest failed verification: manifest expiry 2026-02-30 is not a date"},
        {"tomorrow", "release manifest failed verification: manifest expiry tomorrow is not a date"},
        // Years beyond what a calendar year type holds are still far in the future.
        {"32768-01-01", ""}, {"999999-12-31", ""}, {"40000-02-29", ""},
        {"40100-02-29", "release manifest failed verification: manifest expiry 40100-02-29 is not a date"},
        {"-5-01-01", "release manifest failed verification: release info expired on -5-01-01"},
        {"2024-02-29", "release manifest failed verification: release info expired on 2024-02-29"},
        {"2026-04-31", "release manifest failed verification: manifest expiry 2026-04-31 is not a date"},
    };
    // Blank text means no expiry, and month and day need no leading zero. The leap rule holds for
    // huge years too: 40000 is divisible by 400, so 29 February exists, while 40100 is divisible
    // by 100 but not by 400. A leading minus belongs to the year, which makes -5-01-01 long past
    // rather than malformed.
    for (const auto& c : expiry) {
        auto r = check_expiry(c.expires, today);
        EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.expires;
    }

    // Upper case here, lower case expected in the offer: download_to compares the hash as text
    // with what hex_lower returns.
    const std::string sha(64, 'A');
    auto file = [&](std::string name, uint64_t size, std::string h = "") {
        return ManifestFile{std::move(name), size, h.empty() ? sha : h};
    };
    // The calls below that give no running version compare 0.2.0 with RUNNING_VERSION, so they get
    // an offer just as long as the program's own version is lower.
    Manifest m{1, "quillmark", "0.2.0", "v0.2.0", "", "https://quillmark.app/r/0.2.0", "", {}};
    const struct {
        std::vector<ManifestFile> files;
        const char* chosen;  // "" none
    } picks[] = {
        {{file("Quillmark-0.2.0-x64-setup.exe", 5)}, ""},
        {{file("Quillmark-x86_64-linux-setup.run", 5)}, "Quillmark-x86_64-linux-setup.run"},
        {{file("Quillmark-0.2.0-x86_64-linux-setup.run", 0), file("Quillmark-b-x86_64-linux-setup.run", 268435457),
          file("Quillmark-c-x86_64-linux-setup.run", 268435456)},
         "Quillmark-c-x86_64-linux-setup.run"},
        {{file("Quillmark-a b-x86_64-linux-setup.run", 5), file("Quillmark-d-x86_64-linux-setup.run", 5, "abc")}, ""},
        {{file("Quillmark-1-x86_64-linux-setup.run", 5), file("Quillmark-2-x86_64-linux-setup.run", 5)},
         "Quillmark-1-x86_64-linux-setup.run"},
        {{file("Quillmark-" + std::string(80, 'a') + "-x86_64-linux-setup.run", 5)}, ""},
    };
    // The first acceptable file in manifest order wins. A size of 0 or above MAX_INSTALLER_SIZE
    // (268435457 against 268435456), a blank in the name, a hash that is not 64 digits and a name
    // of 10 + 80 + 23 = 113 characters are each passed over.
    for (const auto& c : picks) {
        m.files = c.files;
        auto offer = pick_installer(m, "https://quillmark.app");
        // A newer version is offered even when no file suits; the offer then has no installer and
        // leads to the page.
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->installer ? offer->installer->name : "", c.chosen);
        if (offer->installer) {
            EXPECT_EQ(offer->installer->sha256, std::string(64, 'a'));
        }
    }
    m.files.clear();
    // A page under the site is kept. A host that merely begins with the site's text, or a page
    // with a space or a no-break space, gives way to the site's download page.
    for (const auto& [page, expected] : std::vector<std::pair<std::string, std::string>>{
             {"https://quillmark.app/r/0.2.0", "https://quillmark.app/r/0.2.0"},
             {"https://quillmark.app.evil.example/r", "https://quillmark.app/download"},
             {"https://quillmark.app/r 1", "https://quillmark.app/download"},
             {"https://quillmark.app/r\u00a01", "https://quillmark.app/download"}}) {
        m.page = page;
        EXPECT_EQ(pick_installer(m, "https://quillmark.app")->page, expected) << page;
    }
    m.version = "1.2.3";
    EXPECT_FALSE(pick_installer(m, "https://quillmark.app", "1.2.3"));
    EXPECT_EQ(hex_lower(std::array<uint8_t, 3>{0x00, 0xAB, 0x10}), "00ab10");
}

TEST_F(UpdateServer, DownloadChecksSizeAndHashAsItWrites) {
    const std::string body(4000, 'q');
    write_file(root() / "download" / "Quillmark-0.2.0-x86_64-linux-setup.run", body);
    // The real size and hash of the body; each failing row changes one thing, either in this entry
    // or in the server's rules.
    const ManifestFile good{"Quillmark-0.2.0-x86_64-linux-setup.run", 4000, sha256_hex(body)};
    const fs::path folder = dir_->path() / "cache" / "Quillmark-update";
    const std::string verify(VERIFY_FAILED);
    const struct {
        ManifestFile entry;
        std::string rules;
        std::string error;  // "" success
    } cases[] = {
        {good, "{}", ""},
        {good, R"({"/download/Quillmark-0.2.0-x86_64-linux-setup.run": {"extra": 1}})",
         verify + ": the download is larger than the release info says"},
        {good, R"({"/download/Quillmark-0.2.0-x86_64-linux-setup.run": {"cut_at": 1000}})",
         "update download was cut off (1000 of 4000 bytes)"},
        {ManifestFile{good.name, 4000, std::string(64, '0')}, "{}",
         verify + ": the downloaded installer does not match the signed hash"},
        {ManifestFile{"Quillmark-9-x86_64-linux-setup.run", 4000, good.sha256}, "{}",
         "update download request failed: HTTP status 404"},
    };
    // SetUp is not called between rows, so the served file stays; the finished file of the first
    // row is cleared by the second row's download.
    for (const auto& c : cases) {
        rules(c.rules);
        std::vector<int> progress;
        auto r = download_to(endpoint(), c.entry, folder, [&](int p) { progress.push_back(p); });
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().to_string();
            EXPECT_EQ(*r, folder / good.name);
            EXPECT_EQ(read_file(*r), body);
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), 100);
            for (size_t i = 0; i < progress.size(); ++i) {
                EXPECT_GT(progress[i], i ? progress[i - 1] : 0);
            }
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        }
        // Only the finished file, never a partial one, and no file at all after a failure.
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.error.empty() ? std::vector<std::string>{good.name} : std::vector<std::string>{})
            << c.rules;
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // A second download empties the folder first.
    rules("{}");
    write_file(folder / "stale.run", "old");
    ASSERT_TRUE(download_to(endpoint(), good, folder, {}));
    EXPECT_FALSE(fs::exists(folder / "stale.run"));
    EXPECT_TRUE(download_started());
}

// A server that trickles (here 5 bytes a second) or stops sending is given up once the stall
// limit has passed, with nothing left behind; a slow one that keeps moving finishes, though its
// whole transfer (15 pieces 0.2 s apart) takes longer than the stall limit.
TEST_F(UpdateServer, AStalledDownloadIsGivenUpAndASlowOneFinishes) {
    const StallLimit old = set_download_stall_limit({1s, 1024});
    // Fifteen pieces of 16384 bytes fit the pace of the slow case: one piece every 0.2 s is about
    // 80000 bytes a second, well above 1024, and the whole takes about 3 seconds against a limit
    // of 1.
    const std::string body(15 * 16384, 'q');
    write_file(root() / "download" / "Quillmark-0.2.0-x86_64-linux-setup.run", body);
    const ManifestFile entry{"Quillmark-0.2.0-x86_64-linux-setup.run", body.size(), sha256_hex(body)};
    const fs::path folder = dir_->path() / "cache-stall" / "Quillmark-update";
    const std::string rule = R"({"/download/Quillmark-0.2.0-x86_64-linux-setup.run": {"pace": )";

    rules(rule + "[1, 0.2]}}");
    auto stalled = download_to(endpoint(), entry, folder, {});
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().to_string().starts_with("update download was cut off: Operation too slow."))
        << stalled.error().to_string();
    EXPECT_TRUE(fs::is_empty(folder));

    rules(rule + "[16384, 0.2]}}");
    auto slow = download_to(endpoint(), entry, folder, {});
    // Put back before the assertion, since a failed ASSERT leaves the test at once.
    set_download_stall_limit(old);
    ASSERT_TRUE(slow) << slow.error().to_string();
    EXPECT_EQ(read_file(*slow), body);
}

TEST_F(UpdateServer, APlantedLinkIsNeverFollowed) {
    const std::string body = "#!/bin/sh\necho \"$@\" > \"$0.args\"\nexit 7\n";
    write_file(root() / "download" / "Quillmark-x86_64-linux-setup.run", body);
    const ManifestFile entry{"Quillmark-x86_64-linux-setup.run", body.size(), sha256_hex(body)};
    const fs::path victim_dir = dir_->path() / "victim";
    fs::create_directories(victim_dir);
    const fs::path linked = dir_->path() / "linked-update";
    // The download folder itself is the link here. The refusal has to come when the folder is
    // opened, before anything is written through it, so the link's target stays empty.
    fs::create_directory_symlink(victim_dir, linked);
    auto r = download_to(endpoint(), entry, linked, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("update folder could not be created: ")) << r.error().to_string();
    EXPECT_TRUE(fs::is_empty(victim_dir));
}

TEST_F(UpdateServer, TheCheckedInstallerRunsAndAChangedOneDoesNot) {
    const fs::path folder = dir_->path() / "cache2" / "Quillmark-update";
    // A shell script plays the installer: it records its arguments and exits with 7, which shows
    // that wait_installer passes on the installer's own code.
    const std::string body = "#!/bin/sh\necho \"$@\" > \"" + (dir_->path() / "args.txt").string() + "\"\nexit 7\n";
    write_file(root() / "download" / "Quillmark-x86_64-linux-setup.run", body);
    const ManifestFile entry{"Quillmark-x86_64-linux-setup.run", body.size(), sha256_hex(body)};
    auto path = download_to(endpoint(), entry, folder, {});
    ASSERT_TRUE(path) << path.error().to_string();

    auto pid = start_verified_installer(*path, entry);
    ASSERT_TRUE(pid) << pid.error().to_string();
    EXPECT_EQ(wait_installer(*pid), 7);
    EXPECT_EQ(read_file(dir_->path() / "args.txt"), "--silent --suppress-msgboxes --norestart\n");

    std::string changed = body;
    // The body ends in "7" and a newline, so the second last character is the digit of the exit
    // code. Turning 7 into 8 keeps the size the same, which leaves the hash to reveal the change.
    changed[changed.size() - 2] = '8';
    write_file(*path, changed);
    auto refused = start_verified_installer(*path, entry);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "release manifest failed verification: the installer changed after it was downloaded");
}

}  // namespace
}  // namespace qm::update
