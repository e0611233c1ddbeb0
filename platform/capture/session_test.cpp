// The capture session's logic on a scripted back-end with a fake clock.
#include <gtest/gtest.h>

#include <deque>

#include "core/base/log.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/capture/session.hpp"

namespace qm::capture {
namespace {
using namespace std::chrono_literals;

// The fake desktop: one Rgba covering every output, in screen coordinates from (0, 0).
struct FakeScreen {
    // Stored as RGBA. FakeDuplication hands the same pixels out as BGRA and grab_gdi as they are,
    // so both ways of reading must end in the same picture.
    Rgba pixels;
    // Counts calls of grab_gdi, so that a test can tell a read served from the shadow (count
    // unchanged) from one that went to the plain grab.
    int gdi_grabs = 0;
    int dup_trims = 0;
    int device_trims = 0;
};

// The scripted answer to one acquire: Frame holds a new image, Unchanged holds a frame without
// one, NoFrame is the empty optional, and AccessLost is the error that makes the session rebuild.
enum class Next { Frame, Unchanged, NoFrame, AccessLost };

// Each acquire takes one entry from the front of the script. The script and the black flag belong
// to the backend, so a test can change them while a session is in place, and the duplication of a
// rebuilt session goes on with the entries its predecessor left.
class FakeDuplication : public Duplication {
public:
    // The reference and both pointers lead into the FakeBackend, which must outlive this object.
    // `script` points at an element of the backend's `scripts`, so that vector must not be resized
    // while a duplication exists; assigning a new deque to the element is fine.
    FakeDuplication(FakeScreen& screen, PxRect rect, std::deque<Next>* script, bool* black)
        : screen_(screen), rect_(rect), script_(script), black_(black) {}
    void trim() override { ++screen_.dup_trims; }
    // The timeout is ignored: nothing waits and the fake clock does not move. An empty script
    // answers NoFrame for ever.
    Result<std::optional<bool>> acquire_next_frame(uint32_t) override {
        Next n = Next::NoFrame;
        if (!script_->empty()) {
            n = script_->front();
            script_->pop_front();
        }
        switch (n) {
            case Next::Frame: return std::optional<bool>(true);
            case Next::Unchanged: return std::optional<bool>(false);
            case Next::NoFrame: return std::optional<bool>();
            case Next::AccessLost: return access_lost();
        }
        return std::optional<bool>();
    }
    ShadowDesc frame_desc() override { return {uint32_t(rect_.w), uint32_t(rect_.h), kFormatBgra8}; }
    // Writes w * h * 4 bytes without a size check, so the caller must size `shadow` from
    // frame_desc() first: 32 bytes for a 4 x 2 output.
    Status copy_frame(std::vector<uint8_t>& shadow) override {
        for (int32_t y = 0; y < rect_.h; ++y)
            for (int32_t x = 0; x < rect_.w; ++x) {
                // The shadow counts from the output's corner and the screen from (0, 0): x = 1 of
                // the output at x = 4 reads screen column 5.
                const uint8_t* s = screen_.pixels.row(uint32_t(rect_.y + y)) + (rect_.x + x) * 4;
                uint8_t* d = shadow.data() + (std::size_t(y) * rect_.w + x) * 4;
                if (*black_) {
                    d[0] = d[1] = d[2] = 0;
                } else {
                    // RGBA to BGRA, as frame_desc() promises.
                    d[0] = s[2], d[1] = s[1], d[2] = s[0];
                }
                d[3] = 255;
            }
        return {};
    }
    void release_frame() override {}

private:
    FakeScreen& screen_;
    PxRect rect_;
    std::deque<Next>* script_;
    bool* black_;
};

// The vectors describe the outputs by index: entry i of `duplicable` and `scripts` belongs to
// `outs[i]`. The layout is derived from `outs`, so removing an output there changes both what
// layout() reports and what a new session is built from.
class FakeBackend : public CaptureBackend {
public:
    FakeScreen screen;
    std::vector<BackendOutput> outs;
    std::vector<bool> duplicable;
    std::vector<monitors::HdrState> hdr;
    std::vector<std::deque<Next>> scripts;
    bool black = false;
    // Moves only when a test adds to it, which makes the age and idle limits exact to the
    // nanosecond.
    TimePoint clock{};
    // Counts calls of outputs(), which the tests read as the number of session builds.
    int builds = 0;

    std::vector<PxRect> layout() override {
        std::vector<PxRect> r;
        for (auto& o : outs) r.push_back(o.rect);
        return r;
    }
    std::vector<monitors::HdrState> hdr_states() override { return hdr; }
    Result<std::vector<BackendOutput>> outputs() override {
        ++builds;
        return outs;
    }
    Result<std::unique_ptr<Duplication>> duplicate(const BackendOutput& o, bool) override {
        for (std::size_t i = 0; i < outs.size(); ++i)
            if (outs[i].name == o.name) {
                // The refusal that leaves an output to the plain grab; the rest of the session is
                // still built.
                if (!duplicable[i]) return Error("refused");
                return std::unique_ptr<Duplication>(std::make_unique<FakeDuplication>(screen, o.rect, &scripts[i], &black));
            }
        return Error("unknown output");
    }
    Result<Rgba> grab_gdi(PxRect r) override {
        ++screen.gdi_grabs;
        Rgba out = Rgba::new_(uint32_t(r.w), uint32_t(r.h));
        for (int32_t y = 0; y < r.h; ++y)
            for (int32_t x = 0; x < r.w; ++x) {
                uint8_t* d = out.row(uint32_t(y)) + x * 4;
                const int32_t sx = r.x + x, sy = r.y + y;
                // A pixel off the screen gets only its alpha set and keeps the colour of a new
                // image. With the rectangle {6, 1, 4, 3}, the pixel at column 3, row 2 is screen
                // point (9, 3), outside the 8 x 2 screen.
                if (sx >= 0 && sy >= 0 && uint32_t(sx) < screen.pixels.width() && uint32_t(sy) < screen.pixels.height())
                    std::memcpy(d, screen.pixels.row(uint32_t(sy)) + sx * 4, 4);
                else
                    d[3] = 255;
            }
        return out;
    }
    TimePoint now() override { return clock; }
    void trim_devices() override { ++screen.device_trims; }
};

struct Fixture : ::testing::Test {
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::unique_ptr<CaptureService> svc;
    log::Capture logs;

    // Two 4 x 2 outputs side by side; the second is duplicable only when asked.
    void SetUp() override {
        backend->screen.pixels = Rgba::new_(8, 2);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                uint8_t* p = backend->screen.pixels.row(y) + x * 4;
                // Red tells the column and green the row, so a shifted or mirrored read shows: (6,
                // 1) is 16, 21, 30. No pixel is black, which the black frame test relies on.
                p[0] = uint8_t(10 + x), p[1] = uint8_t(20 + y), p[2] = 30, p[3] = 255;
            }
        backend->outs = {{"A", {0, 0, 4, 2}}, {"B", {4, 0, 4, 2}}};
        backend->duplicable = {true, false};
        backend->scripts.resize(2);
        backend->hdr = {{"A", 80, false}, {"B", 80, false}};
        svc = std::make_unique<CaptureService>(backend);
        // Runs the job inline, so a re-warm is over when return_from_recorder() returns and the
        // test needs no waiting.
        svc->set_spawner([](const char*, std::function<void()> fn) { fn(); });
    }
    // The last capture label of each output, in session order. It dereferences the slot, so a
    // session must exist.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        svc->with_session([&](auto& s) {
            for (auto& o : s->outputs) out.push_back(o.last_capture.value_or("none"));
        });
        return out;
    }
};

TEST_F(Fixture, FirstReadDiscardsFirstFrameSeedsAndMatchesScreen) {
    backend->scripts[0] = {Next::Frame};
    auto img = svc->read_screen_rect({0, 0, 8, 2}, false);
    ASSERT_TRUE(img.ok());
    // The left half comes through the duplicated output and the right half from the plain grab, so
    // equality checks channel order and placement on both paths.
    EXPECT_EQ(*img, backend->screen.pixels);
    EXPECT_EQ(labels(), (std::vector<std::string>{"shared memory", "direct grab, no shared memory"}));
    EXPECT_TRUE(logs.contains("capture: building a shared memory session (no session)"));
    // Next read: no new frame, the seeded picture is still current and serves.
    const int grabs = backend->screen.gdi_grabs;
    // The rectangle lies wholly in output A; touching B would add a plain grab and spoil the
    // count.
    auto again = svc->read_screen_rect({1, 0, 2, 2}, false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(backend->screen.gdi_grabs, grabs) << "served from the shadow alone";
    EXPECT_EQ(again->row(0)[0], 11);
}

TEST_F(Fixture, LiveReadNeedsAPictureAtMost20msOld) {
    backend->scripts[0] = {Next::Frame};
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    // The script is empty by now, so the picture keeps the time of the first read. An age of
    // exactly 20 ms still serves; one nanosecond more does not.
    backend->clock += 20ms;
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, true).ok());
    EXPECT_EQ(labels()[0], "shared memory");
    backend->clock += 1ns;
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, true).ok());
    EXPECT_EQ(labels()[0], "direct grab, live capture, frame too old");
    // A copied frame makes it fresh again.
    backend->scripts[0] = {Next::Frame};
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, true).ok());
    EXPECT_EQ(labels()[0], "shared memory");
}

TEST_F(Fixture, OutsideEveryOutputIsOpaqueBlack) {
    // Columns 6 to 9 and rows 1 to 3, of which only columns 6 and 7 of row 1 are on the screen.
    auto img = svc->read_screen_rect({6, 1, 4, 3}, false);
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img->width(), 4u);
    const uint8_t* outside = img->row(2) + 3 * 4;
    EXPECT_EQ(std::vector<uint8_t>(outside, outside + 4), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(img->row(0)[0], 16);
    auto none = svc->read_screen_rect({100, 100, 3, 3}, false);
    ASSERT_TRUE(none.ok());
    for (std::size_t i = 0; i < none->data().size(); i += 4) EXPECT_EQ(none->data()[i + 3], 255);
    auto empty = svc->read_screen_rect({0, 0, 0, 5}, false);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->data().empty());
}

TEST_F(Fixture, AccessLostRebuildsOnceThenFallsBack) {
    // The first session takes the only loss; the rebuilt one finds the script empty and serves the
    // read, hence two builds.
    backend->scripts[0] = {Next::AccessLost};
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 8, 2}, false).ok());
    EXPECT_EQ(backend->builds, 2);
    EXPECT_TRUE(logs.contains("capture: shared memory access lost; rebuilding the session"));
    // Now the rebuilt session loses access too. The read does not try a third time: it comes whole
    // from the plain grab and the slot stays empty.
    backend->scripts[0] = {Next::AccessLost, Next::AccessLost};
    svc->drop_session();
    auto img = svc->read_screen_rect({0, 0, 8, 2}, false);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(*img, backend->screen.pixels);
    EXPECT_TRUE(logs.contains("shared memory capture failed (shared-memory access lost); direct grab fallback"));
    EXPECT_FALSE(svc->has_session());
}

TEST_F(Fixture, BlackDuplicationWhileScreenHasContentTurnsOutputToGdi) {
    backend->black = true;
    // The first read uses up one frame by discarding it, so the second entry is the one that gets
    // copied, black, into the shadow.
    backend->scripts[0] = {Next::Frame, Next::Frame};
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());  // seeded from the plain grab
    auto img = svc->read_screen_rect({0, 0, 4, 2}, false);       // copies a black frame
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->row(0)[0], 10) << "the plain grab's pixels replace the black piece";
    EXPECT_EQ(labels()[0], "direct grab, shared memory frame was black");
    EXPECT_TRUE(logs.contains("delivered a black frame while direct grab sees content"));
    // The duplication is gone for the rest of this session, not just passed over for one read.
    svc->with_session([](auto& s) { EXPECT_EQ(s->outputs[0].duplication, nullptr); });
}

TEST_F(Fixture, IdleReleaseTimes) {
    EXPECT_EQ(svc->release_idle_shadows(30s), std::chrono::nanoseconds(3600s)) << "no session";
    backend->scripts[0] = {Next::Frame};
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    backend->clock += 10s;
    EXPECT_EQ(svc->release_idle_shadows(30s), std::chrono::nanoseconds(20s));
    EXPECT_EQ(backend->screen.dup_trims + backend->screen.device_trims, 0) << "in use: nothing is trimmed";
    // 10 s + 30 s makes the 40 s in the log line: the release call in between did not count as
    // use.
    backend->clock += 30s;
    EXPECT_EQ(svc->release_idle_shadows(30s), std::chrono::nanoseconds(3600s));
    // The duplicated output gives back its reading memory, then the process its heap, once.
    EXPECT_EQ(backend->screen.dup_trims, 1);
    EXPECT_EQ(backend->screen.device_trims, 1);
    backend->clock += 3600s;
    EXPECT_EQ(svc->release_idle_shadows(30s), std::chrono::nanoseconds(3600s));
    EXPECT_EQ(backend->screen.dup_trims + backend->screen.device_trims, 2) << "nothing held: nothing more to trim";
    svc->with_session([](auto& s) {
        EXPECT_FALSE(s->outputs[0].shadow);
        EXPECT_FALSE(s->outputs[0].has_picture);
        EXPECT_NE(s->outputs[0].duplication, nullptr) << "shared memorys stay";
    });
    EXPECT_TRUE(logs.contains("capture: shadows released after 40 s idle"));
    // The line gives the process's private memory, which a running test always has.
    for (const auto& l : logs.lines())
        if (l.message.starts_with("capture: shadows released")) { EXPECT_FALSE(l.message.ends_with("(0.0 MB private)")) << l.message; }
    // A read afterwards seeds the shadow again.
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_EQ(labels()[0], "shared memory");
}

TEST_F(Fixture, LeasesDropTheSessionAndRewarmOnce) {
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    svc->lend_to_recorder();
    svc->lend_to_recorder();
    EXPECT_FALSE(svc->has_session());
    // A read during a lease still builds a session, but one without duplications.
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    svc->with_session([](auto& s) { EXPECT_EQ(s->outputs[0].duplication, nullptr) << "lent: direct grab only"; });
    svc->warm_up(300);
    EXPECT_TRUE(logs.contains("capture warm-up skipped: shared memory lent to the recorder"));
    // Two leases were taken, so one is still out and the session seen here is the direct grab one
    // from the read above.
    svc->return_from_recorder();
    EXPECT_TRUE(svc->has_session()) << "the first return does nothing";
    svc->return_from_recorder();
    EXPECT_TRUE(logs.contains("capture warm-up: shared memory session ready")) << "re-warmed after the last lease";
    // A duplication is back, so the re-warm replaced the direct grab session instead of keeping
    // it.
    svc->with_session([](auto& s) { EXPECT_NE(s->outputs[0].duplication, nullptr); });
}

TEST_F(Fixture, WarmUpLostTwiceLeavesSlotEmpty) {
    // One loss for the first session and one for its rebuild; the warm-up then gives up without an
    // error to its caller.
    backend->scripts[0] = {Next::AccessLost, Next::AccessLost};
    svc->warm_up(300);
    EXPECT_FALSE(svc->has_session());
    EXPECT_TRUE(logs.contains("capture warm-up: session lost again, left for the next capture"));
}

TEST_F(Fixture, LayoutAndHdrChangesRebuild) {
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_EQ(backend->builds, 1);
    backend->hdr[0].sdr_white_nits = 120;
    // A full second makes the HDR check due; without it the new white level would go unnoticed.
    backend->clock += 1s;
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_EQ(backend->builds, 1) << "a white level change is taken over in place";
    svc->with_session([](auto& s) { EXPECT_FLOAT_EQ(s->outputs[0].sdr_white_nits, 120); });
    backend->hdr[0].hdr = true;
    backend->clock += 999ms;
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_EQ(backend->builds, 1) << "HDR is re-checked at most once a second";
    // 999 ms + 1 ms reaches the second since the last check, and only now is the HDR switch seen.
    backend->clock += 1ms;
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_EQ(backend->builds, 2);
    EXPECT_TRUE(logs.contains("(HDR state changed)"));
    backend->hdr[0].hdr = false;
    // The clock stands still here, so the rebuild shows that the layout, unlike HDR, is compared
    // without waiting for the second to pass.
    backend->outs.pop_back();
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 4, 2}, false).ok());
    EXPECT_TRUE(logs.contains("(monitor layout changed)"));
}

TEST_F(Fixture, StatusLines) {
    EXPECT_EQ(svc->session_status(),
              (std::vector<std::string>{"no capture session (nothing captured since start or after idle)"}));
    backend->scripts[0] = {Next::Frame};
    // Touches A only. B belongs to the session all the same, which is why its line ends in "none
    // yet".
    ASSERT_TRUE(svc->read_screen_rect({0, 0, 2, 2}, false).ok());
    EXPECT_EQ(svc->session_status(), (std::vector<std::string>{"A 4x2 at (0, 0): shared memory, SDR, last capture: shared memory",
                                                               "B 4x2 at (4, 0): direct grab only, SDR, last capture: none yet"}));
}

}  // namespace
}  // namespace qm::capture
