/*
 * Exercises the re-compression pieces one at a time on real files in temporary folders, without
 * starting the worker thread. Helpers build a deliberately large PNG, snapshot its size and write
 * time into a job, and list what a swap leaves behind. The tests then call `process_job` directly,
 * so a job's due time plays no part in whether it runs. Queue timing is checked on a hand-moved
 * clock and start-up cleaning on files laid out by hand.
 */
#include "app/recompress/recompress.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/files/files.hpp"
#include "platform/process/process.hpp"

namespace qm::recompress {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// A PNG whose pixel data is stored without compression, so the optimiser always wins.
std::string stored_png(uint32_t w, uint32_t h) {
    // A PNG row is one filter byte (0, no filter) followed by its pixels, here 4 bytes each, so a
    // 64 by 48 image gives 48 * 257 = 12,336 raw bytes.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < w; ++x) {
            raw.insert(raw.end(), {uint8_t(x * 7), uint8_t(y * 3), uint8_t((x ^ y) & 0xF0), 255});
        }
    }
    // `compress2` needs the buffer's capacity in `len` and writes the real length back, hence the
    // resize after it. Level 0 wraps the rows in a valid zlib stream without shrinking them.
    uLongf len = compressBound(raw.size());
    std::vector<uint8_t> z(len);
    compress2(z.data(), &len, raw.data(), raw.size(), 0);
    z.resize(len);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width and height go in big-endian; the 8 and 6 after them are the bit depth and the RGBA
    // colour type, which must match the 4-byte pixels above.
    const uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                              uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    png_opt::write_chunk(out, {'I', 'H', 'D', 'R'}, ihdr);
    png_opt::write_chunk(out, {'I', 'D', 'A', 'T'}, z);
    png_opt::write_chunk(out, {'I', 'E', 'N', 'D'}, {});
    return std::string(out.begin(), out.end());
}

// Compares images by content where the bytes differ after re-compression. A decoding error and an
// empty result both give an empty vector.
std::vector<uint8_t> pixels_of(const std::string& png) {
    auto d = png_opt::decode_rgba({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
    return d && *d ? (*d)->pixels : std::vector<uint8_t>{};
}

// The temporary and parked files left in `dir`.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".quillmark-tmp") || name.ends_with(".quillmark-old")) out.push_back(name);
    }
    return out;
}

// Records the file's size and write time as they are now, which `process_job` later compares with
// the disk. Take the job after the last write to the file, or it counts as changed.
RecompressJob job_for(const fs::path& path) {
    auto st = files::current_state(path);
    EXPECT_TRUE(st);
    RecompressJob j;
    j.path = path;
    j.size = st->size;
    j.write_time = st->mtime_ns;
    return j;
}

TEST(Recompress, WhichFilesAndWhichCompressor) {
    for (auto [name, yes] : std::vector<std::pair<const char*, bool>>{
             {"a.PNG", true}, {"dir/Shot.png", true}, {".png", false}, {"a.jpg", false}, {"shot.png.bak", false},
             {"shot", false}, {"..", false}}) {
        EXPECT_EQ(qualifies(name), yes) << name;
    }
    auto header = [](uint32_t w, uint32_t h) {
        // The smallest header that can be judged: 24 bytes, with the chunk type at 12 to 15, the
        // width at 16 to 19 and the height at 20 to 23, both big-endian.
        std::vector<uint8_t> b(24, 0);
        b[12] = 'I', b[13] = 'H', b[14] = 'D', b[15] = 'R';
        for (int i = 0; i < 4; ++i) b[16 + i] = uint8_t(w >> (24 - 8 * i)), b[20 + i] = uint8_t(h >> (24 - 8 * i));
        return b;
    };
    // The limit is inclusive: 1000 * 1000 is exactly 1,000,000 pixels and still gets Zopfli, while
    // 1001 * 1000 is over it.
    EXPECT_EQ(choose_compressor(header(1000, 1000)), png_opt::Deflater(png_opt::Zopfli{1}));
    EXPECT_EQ(choose_compressor(header(1001, 1000)), png_opt::Deflater(png_opt::Miniz{}));
    // One byte short of the end of the height field, so the size can't be read and the ordinary
    // compressor is the fallback.
    EXPECT_EQ(choose_compressor(std::vector<uint8_t>(23, 0)), png_opt::Deflater(png_opt::Miniz{}));
    auto no_ihdr = header(10, 10);
    // 10 by 10 pixels would get Zopfli, so this result can only come from the check of the chunk
    // type.
    no_ihdr[12] = 'X';
    EXPECT_EQ(choose_compressor(no_ihdr), png_opt::Deflater(png_opt::Miniz{}));
}

TEST(Recompress, QuickSavesLeaveOneJobDueTwoSecondsAfterTheLast) {
    Clock::time_point now{};
    // The queue reads `now` by reference, so changing the variable moves its clock and the test
    // never sleeps.
    Queue q([&] { return now; });
    // Pushes of the same path at 0, 500 and 1000 ms; only the last, due at 3000 ms, may remain.
    // The other path is pushed at 1500 ms and falls due at 3500 ms.
    for (int i = 0; i < 3; ++i) {
        RecompressJob j;
        j.path = "/h/a.png";
        j.item_id = i;
        q.push(j);
        now += 500ms;
    }
    RecompressJob other;
    other.path = "/h/b.png";
    q.push(other);
    EXPECT_EQ(q.size(), 2u);
    // 2999 ms: the jobs of the first two pushes would have been due at 2000 and 2500 ms, so an
    // empty answer shows that they were dropped.
    now = Clock::time_point{} + 1000ms + 1999ms;
    EXPECT_FALSE(q.take_due());
    now += 1ms;
    auto j = q.take_due();
    ASSERT_TRUE(j);
    EXPECT_EQ(j->item_id, 2);
    EXPECT_EQ(j->path, "/h/a.png");
}

TEST(Recompress, ASmallerFileIsSwappedInWithIdenticalPixelsAndItsHistorySizeFollows) {
    testing::TempDir dir;
    const fs::path file = dir / "shot.png";
    const std::string png = stored_png(64, 48);
    write_file(file, png);
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().to_string();
    auto id = (*store)->record_saved({file, "app", "title", "region", 64, 48, {}});
    ASSERT_TRUE(id);

    log::Capture logs;
    RecompressJob job = job_for(file);
    job.store = *store;
    job.item_id = *id;
    const Env env{dir / "data", 4242};
    // The total counts for the whole process and other tests add to it, so only the difference is
    // compared.
    const uint64_t before = saved_total();
    EXPECT_EQ(process_job(job, env, Clock::now()).kind, Outcome::Kind::Replaced);

    const std::string after = read_file(file);
    EXPECT_LT(after.size(), png.size());
    EXPECT_EQ(pixels_of(after), pixels_of(png));
    EXPECT_EQ(saved_total() - before, png.size() - after.size());
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    // The job notes the file's folder in the data folder, one per line, for the next start's
    // cleaning to find.
    EXPECT_EQ(read_file(dir / "data" / "recompress-folders.txt"), dir.path().string() + "\n");
    EXPECT_EQ((*(*store)->get(*id))->bytes, after.size());
    EXPECT_TRUE(logs.contains(fmt::format("recompressed item {}: {} -> {} bytes", *id, png.size(), after.size())));
}

TEST(Recompress, AChangedFileIsSkippedAndAHeldOneIsRetriedOnce) {
    testing::TempDir dir;
    const fs::path file = dir / "a.png";
    write_file(file, stored_png(16, 16));
    const Env env{dir / "data", 4242};

    RecompressJob changed = job_for(file);
    // A size that is off by one is enough to count as changed, with the write time still matching.
    changed.size += 1;
    log::Capture logs;
    EXPECT_EQ(process_job(changed, env, Clock::now()).kind, Outcome::Kind::Changed);
    EXPECT_TRUE(logs.contains("moved or changed; skipped"));

    // Another program holds the file open with a lock: handed back once for 20 s later.
    process::SpawnOptions o;
    // `flock` keeps its lock on the file for as long as the `sleep` it runs, which outlasts the
    // test's own waiting.
    o.program = "/usr/bin/flock";
    o.args = {file.string(), "sleep", "30"};
    auto holder = process::spawn(o);
    ASSERT_TRUE(holder);
    const std::string original = read_file(file);
    RecompressJob held = job_for(file);
    const auto now = Clock::now();
    auto first = Outcome::Kind::Error;
    // Up to 200 tries 10 ms apart, about two seconds. `retried` is cleared each time so that every
    // try counts as the job's first.
    for (int i = 0; i < 200; ++i) {  // until flock has taken the lock
        held.retried = false;
        first = process_job(held, env, now).kind;
        if (first == Outcome::Kind::Retry) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(first, Outcome::Kind::Retry);
    EXPECT_TRUE(held.retried);
    EXPECT_EQ(held.due, now + 20s);
    // The same job again, now with `retried` set: the lock is still held, but there is no second
    // retry.
    EXPECT_EQ(process_job(held, env, now + 20s).kind, Outcome::Kind::InUse);
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// A temporary file that cannot be written (here its name is too long for the file system) is
// logged with its own path and the system's error, and the file stays as it was.
TEST(Recompress, AnUnwritableTemporaryFileIsLoggedByItsPath) {
    testing::TempDir dir;
    // The name is 244 bytes, within the usual limit of 255. The temporary sibling adds a random
    // part of 16 digits, the process number and the suffix, 36 bytes in all, and at 280 no longer
    // fits.
    const fs::path file = dir / (std::string(240, 'n') + ".png");
    write_file(file, stored_png(16, 16));
    const std::string original = read_file(file);
    RecompressJob job = job_for(file);
    log::Capture logs;
    EXPECT_EQ(process_job(job, Env{dir / "data", 4242}, Clock::now()).kind, Outcome::Kind::Error);
    bool found = false;
    for (const auto& l : logs.lines()) {
        // The random part of the name can't be predicted, so the message is matched by what comes
        // before it and what comes after it.
        if (!l.message.starts_with("recompress: write " + file.string() + ".")) continue;
        found = true;
        EXPECT_EQ(l.level, log::Level::Debug);
        EXPECT_TRUE(l.message.ends_with(".4242.quillmark-tmp: File name too long (os error 36)")) << l.message;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// What the user set up around a saved PNG survives its re-compression: its permission bits (a
// copy saved into a shared or web folder stays readable there), a link planted at the name the
// temporary file used to have, and a second name of the file, which is left alone rather than
// parted from its twin.
TEST(Recompress, ModeLinksAndOtherNamesOfTheFileSurvive) {
    testing::TempDir dir;
    const Env env{dir / "data", 4242};
    const std::string png = stored_png(32, 32);
    // Each round writes the large PNG again under the same name, since the round before left the
    // small one there.
    for (const auto mode : {fs::perms(0644), fs::perms(0640), fs::perms(0755), fs::perms(0600)}) {
        const fs::path file = dir / "mode.png";
        write_file(file, png);
        fs::permissions(file, mode);
        RecompressJob job = job_for(file);
        ASSERT_EQ(process_job(job, env, Clock::now()).kind, Outcome::Kind::Replaced);
        // The swapped-in file is a new one, so its mode matches only if it was carried over from
        // the original.
        EXPECT_EQ(fs::status(file).permissions(), mode) << std::oct << int(mode);
        EXPECT_LT(read_file(file).size(), png.size());
    }

    // The name the temporary file of process 4242 once had, planted as a link to another file.
    const fs::path shot = dir / "shot.png", victim = dir / "victim.txt";
    write_file(shot, png);
    write_file(victim, "precious");
    fs::create_symlink(victim, dir / "shot.png.4242.quillmark-tmp");
    RecompressJob job = job_for(shot);
    ASSERT_EQ(process_job(job, env, Clock::now()).kind, Outcome::Kind::Replaced);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "shot.png.4242.quillmark-tmp"));
    // `symlink_status` doesn't follow links, so this shows that the PNG itself is a plain file and
    // not a link put in its place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shot)));
    EXPECT_EQ(pixels_of(read_file(shot)), pixels_of(png));

    const fs::path twin = dir / "twin.png";
    write_file(twin, png);
    // Swapping in a new file would leave the second name on the old data, so the link count and
    // the bytes must both stay as they are.
    fs::create_hard_link(twin, dir / "twin-copy.png");
    RecompressJob linked = job_for(twin);
    const Outcome kept = process_job(linked, env, Clock::now());
    EXPECT_EQ(kept.kind, Outcome::Kind::Skipped);
    EXPECT_EQ(kept.text, "the file has other names");
    EXPECT_EQ(fs::hard_link_count(twin), 2u);
    EXPECT_EQ(read_file(twin), png);
    // The planted link ends in the temporary suffix and is listed too; it must be the only such
    // name.
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{"shot.png.4242.quillmark-tmp"});
}

TEST(Recompress, StartUpCleanup) {
    testing::TempDir dir;
    const fs::path root = dir / "history", other = dir / "other", list = dir / "recompress-folders.txt";
    fs::create_directories(root);
    fs::create_directories(other);

    // No list: only the root, and nothing is deleted.
    EXPECT_EQ(read_folder_list(root, list), std::vector<fs::path>{root});
    // Covers a repeated root, CR LF and LF ends, a line of blanks and a folder that doesn't exist.
    // The missing folder is still returned, so the cleaning has to cope with it.
    write_file(list, root.string() + "\r\n" + other.string() + "\r\n  \r\n" + (dir / "gone").string() + "\n");
    EXPECT_EQ(read_folder_list(root, list), (std::vector<fs::path>{root, other, dir / "gone"}));
    EXPECT_FALSE(fs::exists(list));

    // A temporary file bearing this process's number may belong to a running job and has to stay;
    // the one from process 1234 goes. Both names lack the random part, so that older form is
    // recognised as well.
    const std::string own = std::to_string(process::current_pid());
    write_file(root / "a.png.1234.quillmark-tmp", "x");
    write_file(other / ("b.png." + own + ".quillmark-tmp"), "x");
    write_file(other / "c.png", "x");
    cleanup_leftovers({root, other, dir / "gone"});
    EXPECT_FALSE(fs::exists(root / "a.png.1234.quillmark-tmp"));
    EXPECT_TRUE(fs::exists(other / ("b.png." + own + ".quillmark-tmp")));
    EXPECT_TRUE(fs::exists(other / "c.png"));
}

}  // namespace
}  // namespace qm::recompress
