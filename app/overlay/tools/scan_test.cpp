/*
 * Checks code scanning at two levels: `scan::worker` called directly on an image, and whole
 * sessions in which Q starts the scan and frames take in the report. A fake recogniser supplies
 * text or fails on demand. The last test builds the scan state by hand with its own channel, which
 * gives it control over when the sender disappears.
 */
#include <gtest/gtest.h>

#include "app/overlay/tools/tools_test_util.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::overlay {
namespace {

using test::FakeOcr;

// Separates three outcomes: no recogniser leaves the text unset, a failing one gives an empty text
// plus the failure flag, and a working one gives text and a table guess.
TEST(Scan, ReportWithAndWithoutText) {
    const Rgba blank = Rgba::new_(60, 40);
    const ScanReport none = scan::worker(blank, nullptr);
    EXPECT_TRUE(none.codes.empty());
    EXPECT_FALSE(none.text);
    EXPECT_FALSE(none.table);
    EXPECT_FALSE(none.ocr_failed);

    FakeOcr failing;
    failing.fails = true;
    const ScanReport failed = scan::worker(blank, &failing);
    EXPECT_EQ(failed.text, std::string());
    EXPECT_TRUE(failed.ocr_failed);
    EXPECT_FALSE(failed.table);

    FakeOcr reading;
    // The numbers are horizontal positions. Words line up at 10 and 200 on three lines, which is
    // what makes the guess two columns by three rows.
    reading.lines({{{"Name", 10}, {"Qty", 200}}, {{"apple", 10}, {"3", 200}}, {{"pear", 10}, {"12", 200}}});
    reading.output.text = "\n  " + reading.output.text + "\n\n";
    const ScanReport read = scan::worker(blank, &reading);
    EXPECT_EQ(read.text, "Name Qty\napple 3\npear 12");  // trimmed; inner line breaks stay
    ASSERT_TRUE(read.table);
    EXPECT_EQ(read.table->columns, 2u);
    EXPECT_EQ(read.table->rows.size(), 3u);
    EXPECT_FALSE(read.ocr_failed);
}

TEST(Scan, StartFromQCopyAndClose) {
    auto ocr = std::make_shared<FakeOcr>();
    ocr->lines({{{"hello", 10}}});
    auto s = test::with_region(ocr);
    s->key(Key::Q);
    EXPECT_EQ(s->ports.spawned, std::vector<std::string>{"scan-codes"});
    s->frame(FrameInput{});
    // Refers to the optional itself, not to the scan inside it, so it stays usable while scans are
    // closed and started again below.
    std::optional<ScanState>& scan = tools::states(**s).scan;
    ASSERT_TRUE(scan && scan->report);
    EXPECT_EQ(scan->report->text, "hello");

    const auto op = [&](uint32_t kind, uint32_t index) {
        // Goes through the panel's action path instead of calling `scan::apply_op` directly, so
        // the mapping of `a` to kind and `b` to index is covered too.
        UiAction a;
        a.kind = UiAction::Kind::ScanResult;
        a.a = kind;
        a.b = index;
        (*s)->apply_ui_actions({a}, 1);
    };
    op(0, 0);  // no code 0: nothing
    EXPECT_TRUE(s->ports.copied.empty());
    op(1, 0);
    EXPECT_EQ(s->ports.copied, std::vector<std::string>{"hello"});
    EXPECT_EQ(scan->copied_kind, 1u);
    op(2, 0);  // no table: nothing
    EXPECT_EQ(s->ports.copied.size(), 1u);
    s->key(Key::Escape);
    EXPECT_FALSE(scan);
    // The scan was closed by Escape, so this Q starts a new one; with a scan open it would have
    // closed it.
    s->key(Key::Q);
    s->frame(FrameInput{});
    ASSERT_TRUE(scan);
    op(3, 0);
    EXPECT_FALSE(scan);
}

// Q over a region holding a board of codes in both looks, two GS1 DataBar side by side among
// them: the panel's report lists every code, in reading order.
TEST(Scan, ThePanelListsEveryCodeOfTheRegion) {
    auto board = image::load_file(qm::testing::source_dir() / "core/codes/testdata/codes-board.png");
    ASSERT_TRUE(board.ok());
    auto s = std::make_unique<test::Session>();
    OverlayStart st;
    st.grab.image = std::move(board.value());
    st.grab.rect = PxRect{0, 0, int32_t(st.grab.image.width()), int32_t(st.grab.image.height())};
    // The single monitor has the grab's rectangle and scale 1, so region coordinates are the
    // board's own pixels.
    s->ports.monitor_list = {MonitorInfo{st.grab.rect, 1.0f, true}};
    s->ov = std::make_unique<Overlay>(std::move(st), s->shell, s->ports);
    (*s)->set_region(PxRect{0, 0, 760, 420});
    s->key(Key::Q);
    s->frame(FrameInput{});
    const std::optional<ScanState>& scan = tools::states(**s).scan;
    ASSERT_TRUE(scan && scan->report);
    std::vector<std::string> listed;
    for (const auto& c : scan->report->codes) listed.push_back(std::string(c.format) + ": " + c.text);
    // Comparing whole lists checks the order and the absence of extra or repeated codes, not just
    // that each one was found.
    EXPECT_EQ(listed, (std::vector<std::string>{"QR Code: https://example.com/board", "Code 128: BOARD-128",
                                                "Data Matrix: DM on the board", "GS1 DataBar: 00123456789050",
                                                "GS1 DataBar: 12345678901286"}));
}

TEST(Scan, DroppedForAnotherPictureAndNoticedWhenTheWorkerVanishes) {
    auto s = test::with_region(nullptr);
    std::optional<ScanState>& scan = tools::states(**s).scan;
    {
        // The sender lives to the end of this block, so an empty channel means the worker is still
        // busy.
        auto [tx, rx] = channel<ScanReport>();
        scan.emplace();
        scan->rx = std::move(rx);
        scan->image = (*s)->composed_base();
        s->frame(FrameInput{});
        EXPECT_TRUE(scan);  // still reading
        (*s)->set_region(PxRect{0, 0, 50, 50});
        (*s)->composed_base();
        // The region has changed, so the picture stored with the scan is no longer the session's.
        // The scan goes quietly, as nothing failed.
        s->frame(FrameInput{});
        EXPECT_FALSE(scan);
        EXPECT_FALSE((*s)->notice);
    }
    {
        // This sender is destroyed at the closing brace without having sent a report, as if the
        // worker had died. The picture is still the current one, so the notice can come only from
        // the closed channel.
        auto [tx, rx] = channel<ScanReport>();
        scan.emplace();
        scan->rx = std::move(rx);
        scan->image = (*s)->composed_base();
    }
    s->frame(FrameInput{});
    EXPECT_FALSE(scan);
    EXPECT_EQ(test::notice_of(**s), "Could Not Read This Image");
}

}  // namespace
}  // namespace qm::overlay
