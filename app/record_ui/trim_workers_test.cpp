/*
 * Checks the thumbnail count against a table, then runs the two worker functions over real
 * channels and temporary files. The preview worker gets its own thread, fed through a request
 * sender; dropping that sender is what lets the test join it. The filmstrip worker is called
 * directly, since it does one job and returns. Decoding is tested on a small clip encoded on the
 * spot, and failure on a text file with a video's name.
 */
#include "app/record_ui/trim_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "record/encoder.hpp"

namespace qm::record_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TrimWorkers, ThumbnailCounts) {
    const struct {
        uint32_t w, h;
        uint64_t count;
    } cases[] = {{1920, 1080, 6}, {1080, 1920, 17}, {1000, 1000, 10}, {800, 600, 7}, {2560, 1080, 4},
                 {3840, 1080, 3}, {100, 1000, 24},  {0, 1000, 24},     {1000, 0, 6}};
    for (const auto& c : cases) EXPECT_EQ(filmstrip_count(c.w, c.h), c.count) << c.w << "x" << c.h;
}

// Returns void because a failing ASSERT_TRUE expands to a bare return.
void write_clip(const fs::path& path) {
    auto enc = encoder::Mp4Encoder::create(path, {64, 48, 10, 2000}, false);
    ASSERT_TRUE(enc);
    for (int i = 0; i < 20; ++i) {
        auto f = (*enc)->begin_frame();
        ASSERT_TRUE(f);
        // One and a half bytes per pixel, 4608 for 64x48, all with the same value.
        std::fill_n(f->data, 64 * 48 * 3 / 2, uint8_t(100));
        ASSERT_TRUE((*enc)->commit_frame(i * 1000000LL, 1000000LL));
    }
    ASSERT_TRUE((*enc)->finalize());
}

TEST(TrimWorkers, QueuedRequestsGiveOneDecodeForTheNewest) {
    testing::TempDir dir;
    write_clip(dir / "clip.mp4");
    auto [req_tx, req_rx] = channel<std::chrono::nanoseconds>();
    auto [frame_tx, frame_rx] = channel<Rgba>();
    // Ten requests queued before the worker looks: one decode, one frame.
    for (int i = 0; i < 10; ++i) req_tx.send(std::chrono::milliseconds(100 * i));
    std::atomic<int> repaints{0};
    // The frame sender is copied, not moved: the test's own copy keeps the channel connected after
    // the worker ends, so the last check sees Empty and not Disconnected.
    std::thread worker(trim_preview_worker, PreviewWorker{std::move(req_rx), frame_tx, dir / "clip.mp4", [&] { ++repaints; }});
    Rgba frame;
    ASSERT_EQ(frame_rx.recv_timeout(frame, 30s), RecvStatus::Value);
    EXPECT_EQ(frame.width(), 64u);
    { auto drop = std::move(req_tx); }  // the window closes: the waiting worker ends at once
    // Joining first makes the checks below final: no further frame or repaint can come.
    worker.join();
    EXPECT_EQ(frame_rx.try_recv(frame), RecvStatus::Empty);  // exactly one frame
    EXPECT_EQ(repaints, 1);
}

TEST(TrimWorkers, AFileWithoutVideoSendsNothing) {
    testing::TempDir dir;
    testing::write_file(dir / "x.mp4", "not a video");
    log::Capture logs;
    auto [req_tx, req_rx] = channel<std::chrono::nanoseconds>();
    auto [frame_tx, frame_rx] = channel<Rgba>();
    req_tx.send(1500ms);
    // The empty repaint function covers the path where the worker has nobody to notify. The
    // request was queued before the sender is dropped, and the test counts on it still being
    // served.
    std::thread worker(trim_preview_worker, PreviewWorker{std::move(req_rx), std::move(frame_tx), dir / "x.mp4", {}});
    { auto drop = std::move(req_tx); }
    worker.join();
    EXPECT_TRUE(logs.contains("preview frame at 1.5s failed: "));

    auto [strip_tx, strip_rx] = channel<std::vector<Rgba>>();
    int repaints = 0;
    trim_filmstrip_worker({std::move(strip_tx), dir / "x.mp4", [&] { ++repaints; }, 6});
    std::vector<Rgba> strip;
    // The only sender was moved into the worker and is gone by now, so Disconnected proves that no
    // strip was queued.
    EXPECT_EQ(strip_rx.try_recv(strip), RecvStatus::Disconnected);
    EXPECT_TRUE(logs.contains("filmstrip failed: "));
    EXPECT_EQ(repaints, 1);
}

}  // namespace
}  // namespace qm::record_ui
