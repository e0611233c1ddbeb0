// Recording jobs on real files and a real history store: export, recovery and discard.
#include "app/workers/recording.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/workers/maintenance.hpp"
#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/files/files.hpp"
#include "platform/process/process.hpp"
#include "record/encoder.hpp"
#include "record/remux.hpp"

namespace qm::workers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A raw recording of `seconds` at 10 fps whose frames all differ.
void write_raw(const fs::path& path, int seconds) {
    // The tmp folder may not exist yet, and the encoder is given a path inside it.
    fs::create_directories(path.parent_path());
    // The values are width, height, frames per second and bitrate in kbps.
    auto enc = encoder::Mp4Encoder::create(path, {64, 48, 10, 2000}, false);
    ASSERT_TRUE(enc) << enc.error().to_string();
    for (int i = 0; i < seconds * 10; ++i) {
        auto f = (*enc)->begin_frame();
        ASSERT_TRUE(f);
        // Luma steps by 9 modulo 200, which share no factor, so values between 16 and 215 repeat
        // only after 200 frames, or 20 s. Frame 23 gives 16 + 207 % 200 = 23.
        std::fill_n(f->data, 64 * 48, uint8_t(16 + (i * 9) % 200));
        // The chroma plane follows the luma at half its height; 128 is neutral, so the picture is
        // grey.
        std::fill_n(f->data + 64 * 48, 64 * 24, 128);
        // Times count in 100 ns units: 1000000 is 100 ms, one frame at 10 fps.
        ASSERT_TRUE((*enc)->commit_frame(i * 1000000LL, 1000000LL));
    }
    // Without this the file would be like the one a crash leaves, which the crash test below
    // builds by leaving the call out.
    ASSERT_TRUE((*enc)->finalize());
}

// A history store in a temporary folder with a context wired to a channel the test reads. `dir` is
// declared first, so it is destroyed last, after the context and the receiver.
struct Fixture {
    testing::TempDir dir;
    WorkerContext ctx;
    Receiver<WorkerMsg> rx;
    fs::path tmp;
    Fixture() {
        auto [tx, r] = channel<WorkerMsg>();
        rx = std::move(r);
        ctx.tx = tx;
        auto store = history::HistoryStore::open(dir / "history");
        // EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(store) << store.error().to_string();
        ctx.history = *store;
        tmp = dir / "history" / ".quillmark" / "tmp";
        fs::create_directories(tmp);
    }
    // Drains what is queued without waiting. That is enough because the tests call the job bodies
    // on their own thread, so everything was sent before the call returned. A second call sees
    // only newer messages.
    std::vector<WorkerMsg> messages() {
        std::vector<WorkerMsg> out;
        WorkerMsg m;
        while (rx.try_recv(m) == RecvStatus::Value) out.push_back(std::move(m));
        return out;
    }
};

// Tells a moved file from a copied one: a rename within a file system keeps the inode, a newly
// written file gets its own. Gives 0 when the file cannot be read.
uint64_t inode(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(RecordingExport, TheWholeRecordingMovesWithoutReencoding) {
    Fixture f;
    const fs::path raw = f.tmp / "Recording_20260101_120000_000.mp4";
    write_raw(raw, 2);
    // Taken before the export, because the raw path no longer exists afterwards.
    const uint64_t before = inode(raw);
    // The recording lasts 2000 ms, so the cuts would drop 30 ms at the start and 50 ms at the end;
    // both are small enough to count as the whole recording.
    auto r = export_recording(f.ctx, {raw, 30ms, 1950ms, false, true});  // within 40 ms and 80 ms of the ends
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].kind, history::ItemKind::Video);
    EXPECT_EQ(inode(r->items[0].path), before);
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_TRUE(r->thumbnail);
    EXPECT_EQ(r->width, 64u);
    // Progress belongs to encoding, and a move encodes nothing.
    for (const auto& m : f.messages()) EXPECT_FALSE(m.is<WorkerMsg::ExportProgress>());
}

TEST(RecordingExport, BothFormatsGifFirstWithProgressInHalves) {
    Fixture f;
    f.ctx.config.recording.gif_fps = 0;  // read as 1 frame a second
    const fs::path raw = f.tmp / "Recording_20260101_120000_001.mp4";
    write_raw(raw, 4);
    auto r = export_recording(f.ctx, {raw, 1s, 3s, true, true});
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].kind, history::ItemKind::Gif);
    EXPECT_EQ(r->items[1].kind, history::ItemKind::Video);
    EXPECT_EQ(r->range, 2s);
    EXPECT_FALSE(r->failure);
    EXPECT_FALSE(fs::exists(raw));
    auto probe = mfread::probe_duration(r->items[1].path);
    ASSERT_TRUE(probe);
    // The tolerance is half of one 100 ms frame, so a cut that is off by a whole frame fails.
    EXPECT_NEAR(double(probe->duration.count()) / 1e9, 2.0, 0.05);
    std::vector<float> progress;
    for (const auto& m : f.messages())
        if (m.is<WorkerMsg::ExportProgress>()) progress.push_back(m.as<WorkerMsg::ExportProgress>().value);
    // Stops here on an empty list, for which front() and back() below would be undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.front(), 0.5f);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // A value strictly inside the upper half shows that the MP4 reports steps of its own and does
    // not just jump from 0.5 to 1.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](float p) { return p > 0.5f && p < 1.0f; }));
}

TEST(RecordingExport, ARawRecordingStaysWhileItsRequestedMp4IsMissing) {
    Fixture f;
    // One pixel wide: the GIF is made, the trim refuses ("video is too small").
    const fs::path raw = f.tmp / "Recording_20260101_120000_002.mp4";
    // yuv444p is needed for the odd width: 4:2:0 chroma is halved in both directions, and x264
    // refuses it for a picture one pixel wide.
    const std::string cmd = "ffmpeg -loglevel error -f lavfi -i color=c=red:s=16x16:r=10:d=2 "
                            "-vf scale=1:16,format=yuv444p -c:v libx264 '" + raw.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = export_recording(f.ctx, {raw, 500ms, 0s, true, true});
    // One format made is a success as a whole; the format that failed is told in `failure` beside
    // the item.
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].kind, history::ItemKind::Gif);
    ASSERT_TRUE(r->failure);
    EXPECT_EQ(*r->failure, "MP4 export failed: trim recording: video is too small");
    // The raw recording is the only source left for the MP4 the user still lacks.
    EXPECT_TRUE(fs::exists(raw));

    // The raw file is still there, so the error comes from asking for neither format.
    auto none = export_recording(f.ctx, {raw, 0s, 0s, false, false});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "nothing was exported");
    auto bad = export_recording_untrimmed(f.ctx, f.tmp / "missing.mp4");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("read the recording: ")) << bad.error().to_string();
}

TEST(RecordingRecovery, AHeldLeftoverIsSkippedAndOneNoticeFollows) {
    Fixture f;
    const fs::path a = f.tmp / "Recording_20260101_120000_010.mp4", b = f.tmp / ".Recording_x.recording.tmp.mp4",
                   broken = f.tmp / "Recording_broken.MP4", marked = f.tmp / "Recording_gone.mp4";
    write_raw(a, 1);
    write_raw(b, 1);
    // The upper-case extension passes the scan, and the content then fails when the recovery reads
    // it.
    testing::write_file(broken, "not a video");
    testing::write_file(marked, "x");
    testing::write_file(discarded_path(marked), "");
    // A marker whose raw recording is already gone; the scan has to clear it as well.
    testing::write_file(f.tmp / "Recording_old.mp4.discarded", "");
    // What killed exports and moves left: removed, never recovered.
    const std::vector<fs::path> partial = {f.tmp / "Screenshot_1.trim.tmp.mp4", f.tmp / "Screenshot_2.gif.tmp",
                                           f.tmp / "Recording_3.remux.tmp"};
    for (const auto& p : partial) testing::write_file(p, "half");

    auto leftovers = scan_recording_tmp(f.tmp);
    for (const auto& p : partial) EXPECT_FALSE(fs::exists(p)) << p;
    std::sort(leftovers.begin(), leftovers.end());
    // In byte order '.' comes before 'R', and after "Recording_" the '2' comes before 'b'.
    EXPECT_EQ(leftovers, (std::vector<fs::path>{b, a, broken}));
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_FALSE(fs::exists(f.tmp / "Recording_old.mp4.discarded"));

    process::SpawnOptions o;
    o.program = "/usr/bin/flock";
    // flock keeps its lock on the file while the sleep runs. It has to be a separate process,
    // since the check asks for a holder other than this one.
    o.args = {b.string(), "sleep", "30"};
    auto holder = process::spawn(o);
    ASSERT_TRUE(holder);
    // The child needs a moment to take the lock: up to 300 polls of 10 ms, 3 s in all, then the
    // assertion below decides.
    for (int i = 0; i < 300 && !files::held_by_other(b); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(files::held_by_other(b));

    log::Capture logs;
    recording_recover(f.ctx, leftovers);
    EXPECT_TRUE(logs.contains("is in use, skipped"));
    EXPECT_TRUE(logs.contains("leftover recording " + broken.string() + " not recovered: read the recording: "));
    EXPECT_TRUE(logs.contains("recovered 1 unsaved recording(s)"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(broken));
    int notices = 0, changes = 0;
    for (const auto& m : f.messages()) notices += m.is<WorkerMsg::Notice>(), changes += m.is<WorkerMsg::HistoryChanged>();
    // The skipped and the unreadable file add no notice of their own; they appear in the log only.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(recording_recovery_pending());
}

// Earlier versions exported through temporaries beside the output, in the history folder: a
// killed export's temporary is no capture, and the start-up scan removes it there too.
TEST(RecordingRecovery, InterruptedExportsInTheHistoryFolderAreNeverIndexedAndRemovedAtStart) {
    Fixture f;
    const fs::path root = f.dir / "history";
    const std::vector<fs::path> partial = {root / "Screenshot_1.trim.tmp.mp4", root / "Screenshot_2.gif.tmp",
                                           root / "Recording_3.remux.tmp", f.tmp / "Recording_4.trim.tmp.mp4"};
    for (const auto& p : partial) testing::write_file(p, "half");
    // The clip has ".trim" but no ".tmp" in its name, so it is a real capture. The link is the
    // opposite: named like a temporary, but pointing at a file outside the history.
    const fs::path clip = root / "Clip.trim.mp4", outside = f.dir / "elsewhere.mp4", link = root / "Link.gif.tmp";
    write_raw(clip, 1);
    testing::write_file(outside, "kept");
    fs::create_symlink(outside, link);
    write_raw(f.tmp / "Recording_5.mp4", 1);

    // Runs before the clean-up, while the temporaries are still there to be indexed by mistake.
    const auto counts = f.ctx.history->rescan();
    ASSERT_TRUE(counts) << counts.error().to_string();
    EXPECT_EQ(counts->first, 1u) << "only the whole video is a capture";

    EXPECT_EQ(scan_history_leftovers(root), std::vector<fs::path>{f.tmp / "Recording_5.mp4"});
    for (const auto& p : partial) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(clip));
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is never followed nor removed";
    EXPECT_TRUE(fs::exists(outside));
}

TEST(RecordingRecovery, ARecordingEndedByACrashBecomesAPlainVideo) {
    Fixture f;
    // Two seconds written in fragments by a writer that never ended.
    const fs::path left = f.tmp / "Recording_20260101_120000_020.recording.tmp.mp4";
    {
        // The encoder goes out of scope at the end of this block without finalize(), so the file
        // holds just what was written by then. 90 frames of 333333 units come to almost 3 s.
        auto enc = encoder::Mp4Encoder::create(left, {.width = 64, .height = 48, .fps = 30, .bitrate_kbps = 2000, .fragmented = true}, false);
        ASSERT_TRUE(enc) << enc.error().to_string();
        for (int i = 0; i < 90; ++i) {
            auto fr = (*enc)->begin_frame();
            ASSERT_TRUE(fr);
            // Luma and chroma in one fill: 64 * 48 * 3 / 2 = 4608 bytes, 3072 of luma and 1536 of
            // chroma.
            std::fill_n(fr->data, 64 * 48 * 3 / 2, uint8_t(16 + (i * 9) % 200));
            ASSERT_TRUE((*enc)->commit_frame(i * 333333LL, 333333LL));
        }
    }
    const auto leftovers = scan_recording_tmp(f.tmp);
    // ".recording.tmp.mp4" is kept as a leftover, unlike the ".trim.tmp.mp4" of an interrupted
    // export, though both end in ".tmp.mp4".
    ASSERT_EQ(leftovers, std::vector<fs::path>{left});
    log::Capture logs;
    recording_recover(f.ctx, leftovers);
    EXPECT_TRUE(logs.contains("recovered 1 unsaved recording(s)"));
    // Empty means that the note of the recovery attempt is gone too, not only the recording.
    EXPECT_TRUE(fs::is_empty(f.tmp));
    std::vector<fs::path> videos;
    for (const auto& e : fs::directory_iterator(f.dir / "history"))
        if (e.path().extension() == ".mp4") videos.push_back(e.path());
    ASSERT_EQ(videos.size(), 1u);
    // A file that cannot be examined counts as fragmented and so fails the test.
    EXPECT_FALSE(media::is_fragmented(videos[0]).value_or(true));
    auto probe = mfread::probe_duration(videos[0]);
    ASSERT_TRUE(probe) << probe.error().to_string();
    // Less than was committed, as the frames after the last complete fragment may be lost.
    EXPECT_GE(double(probe->duration.count()) / 1e9, 1.0);
}

TEST(RecordingDiscard, MarkerRetriesAndParking) {
    testing::TempDir dir;
    const fs::path raw = dir / "Recording_20250101_120000_000.mp4";
    EXPECT_EQ(discarded_path(raw).filename(), "Recording_20250101_120000_000.mp4.discarded");

    // Already gone: nothing is made.
    spawn_recording_remove(raw);
    EXPECT_FALSE(fs::exists(discarded_path(raw)));

    // A file that cannot be deleted for 20 rounds is parked under its marker's name.
    testing::write_file(raw, "x");
    int sleeps = 0;
    RawFileOps failing;
    // Only the raw file refuses; other paths, the marker among them, are really deleted. The
    // members left empty keep the real calls, so the parking does a real rename.
    failing.remove = [&](const fs::path& p) {
        if (p == raw) return std::make_error_code(std::errc::device_or_resource_busy);
        std::error_code ec;
        fs::remove(p, ec);
        return ec;
    };
    // Counts the waits instead of sleeping, which would take 20 * 250 ms = 5 s.
    failing.sleep = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 250ms);
        ++sleeps;
    };
    // The installed functions refer to locals of this test, so the previous set must be back
    // before it ends.
    auto old = set_raw_file_ops(failing);
    log::Capture logs;
    recording_remove(raw, discarded_path(raw));
    EXPECT_EQ(sleeps, 20);
    EXPECT_FALSE(fs::exists(raw));
    // The content is the raw recording's own, so the file was renamed to this name and is not an
    // empty marker.
    EXPECT_EQ(testing::read_file(discarded_path(raw)), "x");
    EXPECT_TRUE(logs.contains("raw recording parked as "));

    // A deletion that succeeds on a retry removes the marker too.
    testing::write_file(raw, "y");
    // Made by hand, because recording_remove is called directly here, without the spawning step
    // that leaves a marker.
    testing::write_file(discarded_path(raw), "");
    int calls = 0;
    failing.remove = [&](const fs::path& p) {
        // The path is tested first, so only tries on the raw file count: the first two fail and
        // the third deletes it.
        if (p == raw && ++calls < 3) return std::make_error_code(std::errc::device_or_resource_busy);
        std::error_code ec;
        fs::remove(p, ec);
        return ec;
    };
    // The set is passed by value, so the changed `remove` takes effect only once installed again.
    // The result is ignored to keep the original set in `old`.
    set_raw_file_ops(failing);
    recording_remove(raw, discarded_path(raw));
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_FALSE(fs::exists(discarded_path(raw)));
    set_raw_file_ops(old);
}

}  // namespace
}  // namespace qm::workers
