#include "app/workers/maintenance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/workers/work_done.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"
#include "history/store.hpp"
#include "platform/ocr/ocr.hpp"

namespace qm::workers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Recognises every image as "text N" in turn, or fails every time; counts the readings asked
// for in the foreground.
class FakeOcr : public ocr::OcrBackend {
public:
    explicit FakeOcr(bool fail = false) : fail_(fail) {}
    std::string name() const override { return "fake"; }
    Result<ocr::OcrOutput> recognize(const Rgba& image) override {
        ++foreground;
        return recognize_in_background(image);
    }
    Result<ocr::OcrOutput> recognize_in_background(Rgba) override {
        if (fail_) return Error("engine broke");
        return ocr::OcrOutput{"  text " + std::to_string(++n_) + "\n", {}};
    }
    void release_memory() override { ++released; }
    int released = 0;
    int foreground = 0;

private:
    bool fail_;
    int n_ = 0;
};

struct History {
    testing::TempDir dir;
    std::shared_ptr<history::HistoryStore> store;
    History() {
        auto s = history::HistoryStore::open(dir.path());
        EXPECT_TRUE(s) << s.error().to_string();
        store = *s;
    }
    int64_t add(const std::string& name) {
        const fs::path p = dir / name;
        EXPECT_TRUE(image::save_file(Rgba::new_(4, 4), p, ImageFormat::Png, 90));
        auto id = store->record_saved({p, "app", "t", "region", 4, 4, {}});
        EXPECT_TRUE(id);
        return *id;
    }
};

int changes(Receiver<WorkerMsg>& rx) {
    int n = 0;
    WorkerMsg m;
    while (rx.try_recv(m) == RecvStatus::Value) n += m.is<WorkerMsg::HistoryChanged>();
    return n;
}

TEST(Maintenance, SizeCapFromGigabytes) {
    const std::pair<float, uint64_t> cases[] = {{1.f, 1073741824ull}, {0.5f, 536870912ull}, {0.f, 0}, {-1.f, 0},
                                                {NAN, 0},             {1e30f, UINT64_MAX}};
    for (auto [gb, bytes] : cases) EXPECT_EQ(max_bytes_of(gb), bytes) << gb;
}

TEST(Maintenance, TextBacklogIsWorkedOffWithAReloadEveryTenTexts) {
    for (auto [count, expected_changes] : std::vector<std::pair<int, int>>{{9, 1}, {10, 1}, {11, 2}}) {
        History h;
        for (int i = 0; i < count; ++i) h.add("s" + std::to_string(i) + ".png");
        auto [tx, rx] = channel<WorkerMsg>();
        auto ocr = std::make_shared<FakeOcr>();
        MaintenanceState state{h.store, ocr, 0, 0, true};
        ocr_pass(state, tx, {1h, 0ms, {}});
        EXPECT_EQ(changes(rx), expected_changes) << count;
        EXPECT_TRUE(h.store->pending_ocr(100)->empty());
        // Nobody waits on the backlog: it is read as background work, with no further engine
        // instance loaded for it.
        EXPECT_EQ(ocr->foreground, 0);
    }
}

TEST(Maintenance, AFullPassOverARebuiltIndexReloadsHistoryEvenWithNothingToAdd) {
    // The index was found corrupt and replaced by an empty one; the folder holds no capture, so
    // the rescan adds nothing, yet a History list of the old index's items must be reloaded.
    testing::TempDir dir;
    testing::write_file(dir / ".quillmark" / "index.sqlite", "not a database at all, just text");
    auto store = history::HistoryStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().to_string();
    ASSERT_TRUE((*store)->rebuilt());
    auto [tx, rx] = channel<WorkerMsg>();
    MaintenanceState state{*store, nullptr, 0, 0, false};
    EXPECT_TRUE(full_pass(state, tx));
    EXPECT_EQ(changes(rx), 1);
    EXPECT_FALSE((*store)->rebuilt());
    // The next pass has nothing to tell.
    EXPECT_FALSE(full_pass(state, tx));
    EXPECT_EQ(changes(rx), 0);
}

TEST(Maintenance, UnreadableImagesLeaveTheBacklogAndFailingRecognitionStaysInIt) {
    History h;
    const int64_t gone = h.add("gone.png");
    fs::remove(h.dir / "gone.png");
    auto [tx, rx] = channel<WorkerMsg>();
    ocr_pass({h.store, std::make_shared<FakeOcr>(), 0, 0, true}, tx, {1h, 0ms, {}});
    EXPECT_TRUE(h.store->pending_ocr(10)->empty());
    EXPECT_EQ(changes(rx), 1);

    h.add("a.png");
    h.add("b.png");
    log::Capture logs;
    ocr_pass({h.store, std::make_shared<FakeOcr>(true), 0, 0, true}, tx, {1h, 0ms, {}});
    EXPECT_TRUE(logs.contains("ocr indexer made no progress; stopping this pass"));
    EXPECT_EQ(h.store->pending_ocr(10)->size(), 2u);
    EXPECT_EQ(changes(rx), 0);
    (void)gone;
}

// Each text read gives the memory it used back at once, a failed one too: a backlog runs on
// long after the captures that made it.
TEST(Maintenance, EachTextReadReportsTheEndOfItsWork) {
    for (const bool fails : {false, true}) {
        History h;
        for (int i = 0; i < 3; ++i) h.add("s" + std::to_string(i) + ".png");
        int done = 0;
        install_work_done_hook([&] { ++done; });
        auto [tx, rx] = channel<WorkerMsg>();
        ocr_pass({h.store, std::make_shared<FakeOcr>(fails), 0, 0, true}, tx, {1h, 0ms, {}});
        install_work_done_hook({});
        EXPECT_EQ(done, 3 + 1) << fails;  // each text, then the end of the pass
    }
}

// Once a pass has read its texts the engine gives back what it keeps for speed; a pass with no
// text to read leaves it as it is (an interactive read may have just loaded it).
TEST(Maintenance, APassThatReadTextsLetsTheEngineGiveItsMemoryBack) {
    for (const int items : {0, 3}) {
        History h;
        for (int i = 0; i < items; ++i) h.add("s" + std::to_string(i) + ".png");
        auto engine = std::make_shared<FakeOcr>();
        auto [tx, rx] = channel<WorkerMsg>();
        ocr_pass({h.store, engine, 0, 0, true}, tx, {1h, 0ms, {}});
        EXPECT_EQ(engine->released, items ? 1 : 0) << items;
    }
}

// The text reading of an image waits while other background work holds its working set (a PNG
// re-compression), and goes on when that ends.
TEST(Maintenance, ATextWaitsWhileOtherHeavyBackgroundWorkRuns) {
    History h;
    h.add("s.png");
    auto [tx, rx] = channel<WorkerMsg>();
    MaintenanceState state{h.store, std::make_shared<FakeOcr>(), 0, 0, true};
    std::unique_lock heavy(background_work_lock());
    std::thread pass([&] { ocr_pass(state, tx, {1h, 0ms, {}}); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.store->pending_ocr(100)->size(), 1u) << "read while the lock was held";
    heavy.unlock();
    pass.join();
    EXPECT_TRUE(h.store->pending_ocr(100)->empty());
}

TEST(Maintenance, RequestsAreFoldedIntoPasses) {
    const struct {
        std::vector<bool> queued;
        std::vector<bool> passes;  // full or not, the first one at start
    } cases[] = {
        {{false, true, false}, {true, true}},
        {{true, false, false}, {true, true, false}},
        {{false, false}, {true, false}},
    };
    for (const auto& c : cases) {
        History h;
        auto [tx, rx] = channel<WorkerMsg>();
        auto [wake_tx, wake_rx] = channel<bool>();
        for (bool v : c.queued) wake_tx.send(v);
        { auto drop = std::move(wake_tx); }
        auto shared = std::make_shared<SharedMaintenanceState>();
        shared->state = {h.store, nullptr, 0, 0, true};
        std::vector<bool> passes;
        history_maintenance(tx, std::move(wake_rx), shared, {1h, 0ms, [&](bool full) { passes.push_back(full); }});
        EXPECT_EQ(passes, c.passes);
    }
}

TEST(Maintenance, ScratchFilesGoAfterSevenDaysAndRecordingsWaitForTheirRecovery) {
    reset_recording_recovery_for_tests();  // another test of this process may have ended it
    History h;
    log::Capture logs;
    const auto now = fs::file_time_type::clock::now();
    clean_temp(h.dir.path(), now);  // no scratch folder: nothing, not even a log line
    EXPECT_TRUE(logs.lines().empty());

    const fs::path tmp = h.dir / ".quillmark" / "tmp";
    fs::create_directories(tmp);
    const auto week = std::chrono::seconds(604800);
    auto put = [&](const char* name, fs::file_time_type when) {
        testing::write_file(tmp / name, "x");
        fs::last_write_time(tmp / name, when);
    };
    put("exactly-a-week", now - week);
    put("older", now - week - 100ns);
    put("raw.mp4", now - week - 1h);
    clean_temp(h.dir.path(), now);
    EXPECT_TRUE(fs::exists(tmp / "exactly-a-week"));
    EXPECT_FALSE(fs::exists(tmp / "older"));
    EXPECT_TRUE(fs::exists(tmp / "raw.mp4"));
    recording_recovery_done();
    clean_temp(h.dir.path(), now);
    EXPECT_FALSE(fs::exists(tmp / "raw.mp4"));
}

}  // namespace
}  // namespace qm::workers
