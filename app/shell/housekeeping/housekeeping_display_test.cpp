// The real program under Xvfb with openbox, two profiles side by side: one whose configured
// history folder cannot be opened at start-up (the program falls back to the default and
// switches back once the folder is usable), and one left idle (the idle watch's minute line and
// the About orb's frames built in the background).
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/window_manager.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using qm::testing::read_file;
using qm::testing::write_file;

// One profile: runtime folder, home and data folder of its own.
struct Profile {
    std::filesystem::path root;
    std::filesystem::path data = root / "appdata" / "Quillmark";
    // The default history folder of the profile.
    std::filesystem::path pictures = root / "home" / "Pictures" / "Quillmark";
    int runs = 0;

    explicit Profile(std::filesystem::path r) : root(std::move(r)) {
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(data);
    }
    process::SpawnOptions options(std::vector<std::string> args) {
        process::SpawnOptions o;
        o.program = qm::testing::bin_dir() / "quillmark";
        o.args = std::move(args);
        o.env = {{"XDG_RUNTIME_DIR", (root / "run").string()},
                 {"HOME", (root / "home").string()},
                 {"XDG_CACHE_HOME", std::nullopt},
                 {"APPDATA", (root / "appdata").string()},
                 {"QUILLMARK_PROFILE", std::nullopt},
                 {"QUILLMARK_LOG", "debug"},
                 {"QUILLMARK_NO_ERROR_DIALOG", "1"},
                 {"MESA_SHADER_CACHE_DISABLE", "true"}};
        const int n = runs++;
        o.stdout_path = root / ("out" + std::to_string(n));
        o.stderr_path = root / ("err" + std::to_string(n));
        return o;
    }
    process::Child start() {
        auto child = process::spawn(options({"--tray"}));
        EXPECT_TRUE(child.ok());
        return std::move(child).value();
    }
    void quit() {
        auto child = process::spawn(options({"quit"}));
        ASSERT_TRUE(child.ok());
        EXPECT_EQ(child->wait(60s), std::optional<int>(0));
    }
    std::string log() {
        const auto p = data / "quillmark.log";
        return std::filesystem::exists(p) ? read_file(p) : std::string();
    }
};

// Waits up to `limit` for `pred` over the profile's log.
bool wait_log(Profile& p, const std::function<bool(const std::string&)>& pred, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred(p.log())) return true;
        std::this_thread::sleep_for(200ms);
    }
    return pred(p.log());
}
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(HousekeepingDisplay, HistoryFolderComesBackAndIdleFramesAreFew) {
    qm::testing::Xvfb xvfb{800, 600};
    qm::testing::WindowManager wm;
    qm::testing::TempDir dir;

    // A: the configured history folder lies under a file, so it cannot be made.
    Profile blocked(dir / "blocked");
    const auto blocker = dir / "usb";
    write_file(blocker, "not a folder");
    const auto folder = (blocker / "Quillmark").string();
    write_file(blocked.data / "config.toml", "[history]\nfolder = \"" + folder + "\"\n");
    // B: nothing but the program, left alone.
    Profile idle(dir / "idle");

    auto a = blocked.start();
    auto b = idle.start();
    ASSERT_TRUE(wait_log(blocked, [](const std::string& t) { return has(t, "first frame"); }, 60s)) << blocked.log();
    ASSERT_TRUE(wait_log(idle, [](const std::string& t) { return has(t, "first frame"); }, 60s)) << idle.log();
    EXPECT_TRUE(has(blocked.log(), "could not be opened, using the default")) << blocked.log();

    // The folder becomes usable: the next retry (a minute after the start) switches to it.
    std::filesystem::remove(blocker);
    std::filesystem::create_directories(blocker);
    EXPECT_TRUE(wait_log(blocked,
                         [](const std::string& t) {
                             return has(t, "the configured history folder is available again; switching to it");
                         },
                         130s))
        << blocked.log();
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // Left idle for a minute: one Debug line of few frames, no report of busy idling.
    const std::regex line(R"(idle frames: (\d+) in (\d+) s)");
    std::smatch m;
    EXPECT_TRUE(wait_log(idle, [&](const std::string& t) { return std::regex_search(t, m, line); }, 90s)) << idle.log();
    const std::string text = idle.log();
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    std::printf("%s\n", m[0].str().c_str());
    EXPECT_GE(std::stoi(m[2]), 60);
    EXPECT_LE(std::stoi(m[1]), 120) << text;
    EXPECT_FALSE(has(text, "with nothing open")) << text;

    // Half a minute after the start, with nothing open, the About orb's frames are built, or
    // being built: at the lowest priority, so how long they take is up to what else the machine
    // runs.
    const auto cache = idle.root / "home" / ".cache" / "Quillmark" / "cache";
    auto orb_cached = [&] {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with("about-orb-")) return true;
        return false;
    };
    const auto tasks = std::filesystem::path("/proc") / std::to_string(b.pid()) / "task";
    auto orb_building = [&] {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
            std::ifstream comm(it->path() / "comm");  // gone when the thread has just ended
            std::string name;
            if (std::getline(comm, name) && name == "logo-anim") return true;
        }
        return false;
    };
    EXPECT_TRUE(qm::testing::wait_for([&] { return orb_cached() || orb_building(); }, 60s)) << cache;

    blocked.quit();
    idle.quit();
    EXPECT_EQ(a.wait(60s), std::optional<int>(0));
    EXPECT_EQ(b.wait(60s), std::optional<int>(0));
}

// The history folder removed under the running instance (as `rm -rf` of it does): the next
// captures come back in the folder with an index beside them that holds them as the captures
// they are, which the next start finds; before, they went into the deleted index and came back
// at the next start as files found in the folder, without their mode.
TEST(HousekeepingDisplay, HistoryFolderRemovedWhileRunningKeepsTheNextCaptures) {
    qm::testing::Xvfb xvfb{800, 600};
    qm::testing::WindowManager wm;
    qm::testing::TempDir dir;
    Profile p(dir / "removed");
    const auto& folder = p.pictures;
    auto instance = p.start();
    ASSERT_TRUE(wait_log(p, [](const std::string& t) { return has(t, "first frame"); }, 60s)) << p.log();
    auto pngs = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            n += it->path().extension() == ".png";
        return n;
    };
    auto capture = [&] {
        const std::size_t before = pngs();
        auto c = process::spawn(p.options({"full"}));
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(c->wait(60s), std::optional<int>(0));
        ASSERT_TRUE(qm::testing::wait_for([&] { return pngs() > before; }, 60s)) << p.log();
    };
    capture();
    std::filesystem::remove_all(folder);
    capture();
    capture();
    p.quit();
    ASSERT_EQ(instance.wait(60s), std::optional<int>(0));

    auto store = history::HistoryStore::open(folder);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    auto items = (*store)->search({});
    ASSERT_TRUE(items.ok());
    EXPECT_EQ(items->size(), 2u) << p.log();
    for (const auto& item : *items) {
        EXPECT_TRUE(std::filesystem::exists(item.path)) << item.path;
        EXPECT_NE(item.mode, "external") << item.path;
        EXPECT_FALSE(item.mode.empty()) << item.path;
    }
}

// A white PNG of `side` x `side` pixels with a few dark bars, written row by row: the picture is
// never held whole here either.
void write_large_png(const std::filesystem::path& path, uint32_t side) {
    std::string out = "\x89PNG\r\n\x1a\n";
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
    };
    auto chunk = [&](const char* type, const std::string& body) {
        be32(out, uint32_t(body.size()));
        const std::string typed = std::string(type) + body;
        out += typed;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
    };
    std::string ihdr;
    be32(ihdr, side);
    be32(ihdr, side);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
    chunk("IHDR", ihdr);
    std::string white(1 + std::size_t(side) * 3, char(0xff)), bar = white;
    white[0] = bar[0] = 0;
    for (uint32_t x = 200; x < std::min<uint32_t>(side, 4000); ++x)
        if ((x / 40) % 2 == 0) bar.replace(1 + std::size_t(x) * 3, 3, "\x20\x20\x20");
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    std::string idat;
    std::vector<unsigned char> buf(1 << 16);
    for (uint32_t y = 0; y <= side; ++y) {
        const bool last = y == side;
        const std::string& row = (y >= 300 && y < 340) ? bar : white;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : uInt(row.size());
        int rc;
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", "");
    write_file(path, out);
}

// Peak resident memory of a process, in MiB.
long peak_mib(std::uint32_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Pictures of the decoders' largest size (16384 x 16384 pixels, 16383 x 16383 for WebP, a
// gigabyte each as RGBA) in the history folder when the instance starts, with the History window
// open: the start-up text recognition and the thumbnails read them at the sizes they need, so the
// instance stays well below what holding the pictures whole takes (beyond 3 GB with several PNG
// files at once; beyond 2 GB with one lossless WebP file, which the library decodes whole).
TEST(HousekeepingDisplay, PicturesAtTheDecodersLargestSizeKeepTheInstanceSmall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory aside and the peak says nothing of the program's";
#endif
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> fill;
        std::size_t pictures;
    };
    const Case cases[] = {
        {"four PNG files",
         [](const std::filesystem::path& folder) {
             write_large_png(folder / "large1.png", 16384);
             for (const char* name : {"large2.png", "large3.png", "large4.png"})
                 std::filesystem::copy_file(folder / "large1.png", folder / name);
         },
         4},
        {"two lossless WebP files",
         [](const std::filesystem::path& folder) {
             const auto fixture = qm::testing::source_dir() / "app/shell/housekeeping/testdata/lossless-16383.webp";
             for (const char* name : {"large1.webp", "large2.webp"}) std::filesystem::copy_file(fixture, folder / name);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qm::testing::Xvfb xvfb{1280, 800};
        qm::testing::WindowManager wm;
        qm::testing::TempDir dir;
        Profile p(dir / "large");
        const auto& folder = p.pictures;
        std::filesystem::create_directories(folder);
        c.fill(folder);

        auto instance = p.start();
        ASSERT_TRUE(wait_log(p, [](const std::string& t) { return has(t, "first frame"); }, 60s)) << p.log();
        auto history = process::spawn(p.options({"history"}));
        ASSERT_TRUE(history.ok());
        EXPECT_EQ(history->wait(60s), std::optional<int>(0));

        // Every picture has its thumbnail and its recognised text.
        auto done = [&] {
            std::size_t thumbs = 0;
            std::error_code ec;
            for (std::filesystem::directory_iterator it(folder / ".quillmark" / "thumbs", ec), end; !ec && it != end;
                 it.increment(ec))
                thumbs += it->path().extension() == ".png";
            if (thumbs < c.pictures) return false;
            auto store = history::HistoryStore::open(folder);
            if (!store.ok()) return false;
            auto waiting = (*store)->pending_ocr(0);
            return waiting.ok() && waiting->empty() &&
                   (*store)->stats().value_or(history::HistoryStats{}).total == int64_t(c.pictures);
        };
        ASSERT_TRUE(qm::testing::wait_for(done, 600s)) << p.log();
        const long peak = peak_mib(instance.pid());
        std::printf("peak resident memory with %s: %ld MiB\n", c.what, peak);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 1536);
        p.quit();
        EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
    }
}

// Detailed logging set to end 3 s after the start: on at the start, off once the end has passed,
// and the key gone from the settings file.
TEST(HousekeepingDisplay, DetailedLoggingEndsAndLeavesTheSettings) {
    qm::testing::Xvfb xvfb{800, 600};
    qm::testing::WindowManager wm;
    qm::testing::TempDir dir;
    Profile p(dir / "detailed");
    const auto end = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() + 3s)
                         .count();
    write_file(p.data / "config.toml", "[general]\ndetailed_logging_until = " + std::to_string(end) + "\n");
    auto instance = p.start();
    EXPECT_TRUE(wait_log(p, [](const std::string& t) { return has(t, "detailed logging on until"); }, 60s)) << p.log();
    EXPECT_TRUE(wait_log(p, [](const std::string& t) { return has(t, "detailed logging off"); }, 30s)) << p.log();
    EXPECT_TRUE(wait_log(p,
                         [&](const std::string&) {
                             return !has(read_file(p.data / "config.toml"), "detailed_logging_until");
                         },
                         10s))
        << read_file(p.data / "config.toml");
    p.quit();
    EXPECT_EQ(instance.wait(60s), std::optional<int>(0));
}

}  // namespace
}  // namespace qm::shell
