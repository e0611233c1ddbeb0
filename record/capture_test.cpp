// The recording's screen capture against a scripted reader and a fake clock.
#include "record/capture.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "record/fake_reader.hpp"

namespace qm::capture {
namespace {

using std::chrono::milliseconds;

struct Rig {
    RecInstant now{};
    FakeReader* reader = nullptr;
    int lent = 0, returned = 0;
    std::vector<monitors::Monitor> monitors = {{"A", 1, {0, 0, 100, 100}, {0, 0, 100, 100}, 1.0f, true},
                                               {"B", 2, {100, 0, 100, 100}, {100, 0, 100, 100}, 1.0f, false}};
    Rgba probe_picture;
    bool probe_fails = false;
    int probes = 0;

    CaptureHooks hooks() {
        CaptureHooks h;
        h.monitors = [this] { return monitors; };
        h.open_reader = [this](std::vector<screenrec::SourcePart> parts) -> Result<std::unique_ptr<screenrec::RegionReader>> {
            auto r = std::make_unique<FakeReader>(std::move(parts));
            reader = r.get();
            return std::unique_ptr<screenrec::RegionReader>(std::move(r));
        };
        h.probe = [this](PxRect r) -> Result<Rgba> {
            ++probes;
            if (probe_fails) return Error("grab failed");
            if (probe_picture.width() != uint32_t(r.w)) probe_picture = Rgba::new_(uint32_t(r.w), uint32_t(r.h));
            return probe_picture;
        };
        h.now = [this] { return now; };
        h.lend = [this] { ++lent; };
        h.give_back = [this] { ++returned; };
        return h;
    }
    std::unique_ptr<ScreenCapture> open(PxRect region, uint32_t fps = 30) {
        auto c = ScreenCapture::open(region, false, fps, hooks());
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().to_string());
        return c.ok() ? std::move(*c) : nullptr;
    }
};

std::array<uint8_t, 4> pixel(const MappedFrame& m, int x, int y) {
    const uint8_t* p = m.data + std::size_t(y) * m.pitch + std::size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(ScreenCapture, OpenErrorsAndTheLease) {
    Rig rig;
    struct Case {
        PxRect region;
        bool no_monitors;
        const char* error;
    } cases[] = {
        {{0, 0, 0, 10}, false, "recording region is empty"},
        {{0, 0, 10, 10}, true, "no monitors found"},
        {{-5000, 0, 100, 100}, false, "region PxRect { x: -5000, y: 0, w: 100, h: 100 } does not intersect any monitor"},
    };
    for (const auto& c : cases) {
        auto saved = rig.monitors;
        if (c.no_monitors) rig.monitors.clear();
        auto r = ScreenCapture::open(c.region, false, 30, rig.hooks());
        rig.monitors = saved;
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_EQ(rig.lent, 0);  // nothing was taken for a region that cannot be recorded
    {
        auto c = rig.open({50, 0, 100, 100});
        EXPECT_EQ(c->outputs().size(), 2u);
        EXPECT_EQ(rig.lent, 1);
    }
    EXPECT_EQ(rig.returned, 1);
}

TEST(ScreenCapture, FrameInterval) {
    Rig rig;
    for (auto [fps, ns] : {std::pair{0u, 1'000'000'000LL}, {1u, 1'000'000'000LL}, {30u, 33'333'333LL}})
        EXPECT_EQ(rig.open({0, 0, 10, 10}, fps)->frame_interval().count(), ns) << fps;
}

TEST(ScreenCapture, PartsPaintTheirShareAndUncoveredPixelsStayBlack) {
    Rig rig;
    auto c = rig.open({50, 50, 200, 100});  // the right 50 columns and the bottom half lie off every monitor
    rig.reader->colour = {{{10, 20, 30}}, {{40, 50, 60}}};
    auto tick = c->next_frame();  // the first update reads every part
    ASSERT_TRUE(tick.ok());
    EXPECT_EQ(tick->changed_outputs, 2u);
    EXPECT_EQ(c->frame_counter(), 2u);
    auto m = c->read_back(0);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(pixel(*m, 0, 0), (std::array<uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(pixel(*m, 60, 10), (std::array<uint8_t, 4>{40, 50, 60, 255}));
    EXPECT_EQ(pixel(*m, 199, 10), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*m, 10, 99), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // Three reports for one part since the last call: one read, two superseded.
    rig.reader->reports = {3, 0};
    tick = c->next_frame();
    EXPECT_EQ(tick->changed_outputs, 1u);
    EXPECT_EQ(tick->superseded, 2u);
    // Nothing changed: nothing read.
    const int reads = rig.reader->reads;
    tick = c->next_frame();
    EXPECT_EQ(tick->changed_outputs + tick->superseded, 0u);
    EXPECT_EQ(rig.reader->reads, reads);
    EXPECT_EQ(c->frame_counter(), 3u);

    rig.reader->gone = true;
    auto lost = c->next_frame();
    ASSERT_FALSE(lost.ok());
    EXPECT_TRUE(is_display_lost(lost.error()));
}

// A read asked for reads every part once though nothing reported a change, so that the picture
// is the screen as it is now (a changed colour shows), not the one kept from before.
TEST(ScreenCapture, ReadAllNextTakesAFreshPictureOnce) {
    Rig rig;
    auto c = rig.open({50, 0, 100, 100});
    rig.reader->colour = {{{10, 20, 30}}, {{40, 50, 60}}};
    ASSERT_TRUE(c->next_frame().ok());
    rig.reader->colour = {{{70, 80, 90}}, {{1, 2, 3}}};
    auto quiet = c->next_frame();
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet->changed_outputs, 0u);

    const int reads = rig.reader->reads;
    for (auto& o : c->outputs()) o.fresh_picture = false;
    c->read_all_next();
    auto tick = c->next_frame();
    ASSERT_TRUE(tick.ok());
    EXPECT_EQ(tick->changed_outputs, 2u);
    EXPECT_EQ(tick->superseded, 0u);
    EXPECT_EQ(rig.reader->reads, reads + 2);
    for (const auto& o : c->outputs()) EXPECT_TRUE(o.fresh_picture);
    auto m = c->read_back(0);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(pixel(*m, 0, 0), (std::array<uint8_t, 4>{70, 80, 90, 255}));
    EXPECT_EQ(pixel(*m, 60, 0), (std::array<uint8_t, 4>{1, 2, 3, 255}));

    tick = c->next_frame();
    EXPECT_EQ(tick->changed_outputs, 0u) << "only the one update after the call";
    EXPECT_EQ(rig.reader->reads, reads + 2);
}

TEST(ScreenCapture, ReadBackSlots) {
    Rig rig;
    auto c = rig.open({0, 0, 10, 10});
    ASSERT_TRUE(c->next_frame().ok());
    auto a = c->read_back(0);  // nothing mapped yet: a copy into slot 0
    EXPECT_EQ(a->slot, 0);
    EXPECT_EQ(a->frame_number, 1u);
    rig.reader->reports = {1, 0};
    ASSERT_TRUE(c->next_frame().ok());
    auto b = c->read_back(0);  // last mapped 0, current frame not copied: copy into slot 1
    EXPECT_EQ(b->slot, 1);
    EXPECT_EQ(b->frame_number, 2u);
    rig.now += milliseconds(5);
    auto again = c->read_back(12'000'000);  // unchanged canvas: slot 1 again, no copy
    EXPECT_EQ(again->slot, 1);
    // A newer canvas with a copy younger than the reuse age: the copy in the slot not last
    // mapped is used; with age 0 a fresh copy goes into the other slot.
    ASSERT_TRUE(c->map_slot(0).ok());
    rig.reader->reports = {1, 0};
    ASSERT_TRUE(c->next_frame().ok());
    auto reused = c->read_back(12'000'000);
    EXPECT_EQ(reused->slot, 1);
    EXPECT_EQ(reused->frame_number, 2u);
    ASSERT_TRUE(c->map_slot(0).ok());
    auto fresh = c->read_back(0);
    EXPECT_EQ(fresh->slot, 1);
    EXPECT_EQ(fresh->frame_number, 3u);
}

TEST(ScreenCapture, SilentPartIsProbedAndTakenOverByTheProbe) {
    Rig rig;
    log::Capture logs;
    auto c = rig.open({0, 0, 10, 10});
    ASSERT_TRUE(c->next_frame().ok());  // first read
    const uint64_t after_first = c->frame_counter();
    rig.now += milliseconds(900);
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_EQ(rig.probes, 0);  // silent for less than 1 s
    rig.now += milliseconds(100);
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_EQ(rig.probes, 1);  // no earlier probe picture: used
    EXPECT_EQ(c->outputs()[0].gdi_frames, 1u);
    rig.now += milliseconds(500);
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_EQ(rig.probes, 2);  // the same picture: dropped
    EXPECT_EQ(c->frame_counter(), after_first + 1);
    rig.probe_picture.set_pixel(0, 0, {255, 255, 255, 255});
    rig.now += milliseconds(500);
    auto tick = c->next_frame();
    EXPECT_EQ(tick->changed_outputs, 1u);  // the screen changed while no report came
    EXPECT_TRUE(c->outputs()[0].gdi_fallback);
    EXPECT_TRUE(logs.contains("A: shared memory silent while the screen changes; capturing with direct grab"));
    auto m = c->read_back(0);
    EXPECT_EQ(pixel(*m, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    rig.now += milliseconds(17);  // in fallback: every half frame interval (16.7 ms)
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_EQ(rig.probes, 4);
    rig.reader->reports = {1};
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_FALSE(c->outputs()[0].gdi_fallback);
    EXPECT_TRUE(logs.contains("A: shared memory frames again; direct grab fallback off"));
}

TEST(ScreenCapture, FailingProbeWarnsOnceAndRecovers) {
    Rig rig;
    log::Capture logs;
    auto c = rig.open({0, 0, 10, 10});
    ASSERT_TRUE(c->next_frame().ok());
    rig.probe_fails = true;
    for (int i = 0; i < 4; ++i) {
        rig.now += milliseconds(1000);
        ASSERT_TRUE(c->next_frame().ok());
    }
    int warnings = 0;
    for (const auto& l : logs.lines()) warnings += l.message.find("direct grab of A failed: grab failed; retrying every 500 ms") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    rig.probe_fails = false;
    rig.now += milliseconds(1000);
    ASSERT_TRUE(c->next_frame().ok());
    EXPECT_TRUE(logs.contains("direct grab of A works again"));
}

}  // namespace
}  // namespace qm::capture
