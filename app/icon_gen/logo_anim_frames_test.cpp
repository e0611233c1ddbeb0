// Tests of the About orb's frame producer and its disk cache, on real files in a temporary cache
// folder and with real producer threads rendering small frames.
#include <gtest/gtest.h>

#include <fstream>

#include "app/icon_gen/logo_anim.hpp"
#include "app/icon_gen/logo_anim_internal.hpp"
#include "app/icon_gen/logo_anim_test_util.hpp"
#include "core/base/log.hpp"
#include "core/image/codec.hpp"
#include "core/testing/testing.hpp"

namespace qm::logo_anim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeContext;
using test::wait_idle;

Frame tiny(uint8_t v, uint32_t size = 2) {
    return std::make_shared<const ColorImage>(
        ColorImage{size, size, std::vector<uint8_t>(std::size_t(size) * size * 4, v)});
}

TEST(FrameTable, StoreKeepsFullFramesAndFillsOnlyEmptySlotsWithPreviews) {
    FrameTable t;
    t.reset(2, 2);
    const Frame preview = tiny(1), preview2 = tiny(2), full = tiny(3), full2 = tiny(4);

    EXPECT_TRUE(store_frame(t, 2, 2, 5, preview, false));
    EXPECT_EQ(t.frames[5], preview);
    EXPECT_EQ(t.versions[5], 1u);
    // A preview never replaces another preview.
    EXPECT_TRUE(store_frame(t, 2, 2, 5, preview2, false));
    EXPECT_EQ(t.frames[5], preview);
    EXPECT_EQ(t.versions[5], 1u);
    // A full frame replaces the preview.
    EXPECT_TRUE(store_frame(t, 2, 2, 5, full, true));
    EXPECT_EQ(t.frames[5], full);
    EXPECT_EQ(t.versions[5], 2u);
    EXPECT_EQ(t.full_count, 1u);
    // Nothing replaces a full frame, and refused stores leave the version alone.
    EXPECT_TRUE(store_frame(t, 2, 2, 5, full2, true));
    EXPECT_TRUE(store_frame(t, 2, 2, 5, preview2, false));
    EXPECT_EQ(t.frames[5], full);
    EXPECT_EQ(t.versions[5], 2u);
    EXPECT_EQ(t.full_count, 1u);
    // A table that belongs to another request, or an index past it, stops the caller.
    EXPECT_FALSE(store_frame(t, 3, 2, 1, full2, true));
    EXPECT_FALSE(store_frame(t, 2, 1, 1, full2, true));
    EXPECT_FALSE(store_frame(t, 2, 2, 96, full2, true));
    EXPECT_EQ(t.versions[1], 0u);
}

TEST(FrameTable, ChoiceOfTheNextFrame) {
    FrameTable t;
    t.reset(2, 2);
    // Slots 10 and 11 hold previews, 12 a full frame; 0 a full frame.
    store_frame(t, 2, 2, 10, tiny(1), false);
    store_frame(t, 2, 2, 11, tiny(1), false);
    store_frame(t, 2, 2, 12, tiny(1), true);
    store_frame(t, 2, 2, 0, tiny(1), true);
    struct Case {
        uint64_t pos;
        bool urgent, animated;
        uint32_t index, ss;
    };
    const Case cases[] = {
        {10, true, true, 13, 1},   // previews for the empty slots just ahead
        {94, true, true, 94, 1},   // wraps round
        {10, false, true, 11, 2},  // background: full quality, after the slot already shown
        {9, false, true, 9, 2},    // an empty playing slot itself comes first
        {95, false, true, 95, 2},
        {96 + 10, false, true, 11, 2},  // positions count modulo the loop
        {40, true, false, 6, 2},   // no animation: the still frame only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pos << " urgent " << c.urgent << " animated " << c.animated);
        const auto ch = choose_frame(t, c.pos, c.urgent, c.animated);
        ASSERT_TRUE(ch.has_value());
        EXPECT_EQ(ch->index, c.index);
        EXPECT_EQ(ch->ss, c.ss);
    }
    // Previews only make sense when the full frames are supersampled.
    FrameTable one;
    one.reset(2, 1);
    EXPECT_EQ(choose_frame(one, 3, true, true)->ss, 1u);
    EXPECT_EQ(choose_frame(one, 3, true, true)->index, 3u);

    store_frame(t, 2, 2, 6, tiny(1), true);
    EXPECT_FALSE(choose_frame(t, 40, true, false).has_value());
    for (uint32_t i = 0; i < FRAME_COUNT; ++i) store_frame(t, 2, 2, i, tiny(1), true);
    EXPECT_FALSE(choose_frame(t, 0, false, true).has_value());
    EXPECT_FALSE(choose_frame(FrameTable{}, 0, false, true).has_value());
}

TEST(FrameProducer, WorkerCounts) {
    struct Case {
        uint32_t n;
        bool urgent;
        uint32_t w;
    };
    for (const Case& c : {Case{1, true, 1}, {1, false, 1}, {2, true, 1}, {3, false, 1}, {4, true, 3},
                          {8, false, 4}, {16, true, 8}, {16, false, 4}}) {
        EXPECT_EQ(worker_count(c.n, c.urgent), c.w) << c.n << " " << c.urgent;
    }
}

TEST(FrameProducer, DurationsInLogLines) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t ns;
        const char* text;
    };
    for (const Case& c : {Case{85'200'000, "85.2ms"}, {1'250'000'000, "1.25s"}, {740'000, "740µs"},
                          {12, "12ns"}, {0, "0ns"}, {2'000'000'000, "2s"}, {1'000'001, "1.000001ms"}}) {
        EXPECT_EQ(detail::format_duration(nanoseconds(c.ns)), c.text);
    }
}

TEST(FrameProducer, PremultipliesStraightPixels) {
    const uint8_t px[8] = {255, 128, 0, 128, 10, 20, 30, 0};
    const ColorImage img = premultiply(2, 1, px);
    EXPECT_EQ(img.rgba, (std::vector<uint8_t>{128, 64, 0, 128, 0, 0, 0, 0}));
}

// A cache folder of our own and no profile, for the length of a test.
struct CacheEnv {
    qm::testing::TempDir dir;
    qm::testing::ScopedEnv xdg{"XDG_CACHE_HOME", dir.path().string()};
    qm::testing::ScopedEnv profile{"QUILLMARK_PROFILE", std::nullopt};
};

std::shared_ptr<FrameTable> fresh_table(uint32_t size, uint32_t ss) {
    auto t = std::make_shared<FrameTable>();
    t->reset(size, ss);
    return t;
}

TEST(FrameCache, PathAndKey) {
    CacheEnv env;
    const auto p = cache_path(184, 2);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->parent_path(), env.dir.path() / "Quillmark" / "cache");
    EXPECT_EQ(p->filename().string(), fmt::format("about-orb-184-{:016x}.bin", cache_key(184, 2)));
    EXPECT_NE(cache_key(184, 2), cache_key(184, 1));
    EXPECT_NE(cache_key(184, 2), cache_key(185, 2));
    {
        qm::testing::ScopedEnv prof("QUILLMARK_PROFILE", "work");
        EXPECT_EQ(cache_path(16, 1)->parent_path(), env.dir.path() / "Quillmark-work" / "cache");
    }
    {
        qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", "relative/folder");
        qm::testing::ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(cache_path(16, 1)->parent_path(), fs::path("/home/someone/.cache/Quillmark/cache"));
    }
    {
        qm::testing::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
        qm::testing::ScopedEnv home("HOME", std::nullopt);
        EXPECT_FALSE(cache_path(16, 1).has_value());
    }
}

// A cache write that fails on the way (here the temporary file is the full device, as a full
// disk or a file size limit would fail it) leaves neither the temporary file nor a cache file.
TEST(FrameCache, AFailedWriteLeavesNoTemporaryFile) {
    CacheEnv env;
    const auto path = *cache_path(16, 1);
    fs::create_directories(path.parent_path());
    fs::path tmp = path;
    tmp.replace_extension("tmp");
    fs::create_symlink("/dev/full", tmp);
    auto job = std::make_shared<OrbJob>();
    log::Capture cap;
    produce_frames(fresh_table(16, 1), job, {}, 16, 1, true);
    EXPECT_TRUE(cap.contains("about logo: cannot write " + path.string() + ": cannot write " + tmp.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_FALSE(fs::exists(path));
}

// Renders the 96 frames of a 16 px orb once for the whole suite and keeps the cache file's bytes.
class FrameCacheFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CacheEnv env;
        auto table = fresh_table(16, 1);
        auto job = std::make_shared<OrbJob>();
        log::Capture cap;
        produce_frames(table, job, {}, 16, 1, true);
        frames_ = new std::vector<Frame>(table->frames);
        full_count_ = table->full_count;
        file_ = new std::string(qm::testing::read_file(*cache_path(16, 1)));
        rendered_line_ = cap.contains("about logo: rendered 96 frames at 16 px (ss 1) in ");
        cached_line_ = cap.contains("about logo: cached ");
    }
    static void TearDownTestSuite() {
        delete frames_;
        delete file_;
    }
    static std::span<const uint8_t> file_bytes() {
        return {reinterpret_cast<const uint8_t*>(file_->data()), file_->size()};
    }
    // Runs the producer on a fresh table with `bytes` as the cache file.
    struct Run {
        std::shared_ptr<FrameTable> table;
        bool file_left;
        std::vector<log::Capture::Line> lines;
    };
    static Run run_with_file(const CacheEnv&, const std::string& bytes, bool animated) {
        const auto path = *cache_path(16, 1);
        fs::create_directories(path.parent_path());
        qm::testing::write_file(path, bytes);
        auto table = fresh_table(16, 1);
        auto job = std::make_shared<OrbJob>();
        log::Capture cap;
        produce_frames(table, job, {}, 16, 1, animated);
        return {table, fs::exists(path), cap.lines()};
    }

    static inline std::vector<Frame>* frames_ = nullptr;
    static inline uint64_t full_count_ = 0;
    static inline std::string* file_ = nullptr;
    static inline bool rendered_line_ = false, cached_line_ = false;
};

TEST_F(FrameCacheFiles, RenderedRunWritesTheCacheAndTheNextRunLoadsIt) {
    EXPECT_EQ(full_count_, 96u);
    EXPECT_TRUE(rendered_line_);
    EXPECT_TRUE(cached_line_);
    const auto records = parse_cache(file_bytes(), 16, 1);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(file_->substr(0, 8), "QLMORB1\n");

    CacheEnv env;
    const Run run = run_with_file(env, *file_, true);
    std::lock_guard lock(run.table->mutex);
    EXPECT_TRUE(run.table->from_cache);
    EXPECT_TRUE(run.table->all_full_after.has_value());
    EXPECT_EQ(run.table->full_count, 96u);
    for (uint32_t i = 0; i < FRAME_COUNT; ++i) {
        ASSERT_TRUE(run.table->frames[i]) << i;
        // The premultiplied bytes come back exactly as they were stored.
        EXPECT_EQ(run.table->frames[i]->rgba, (*frames_)[i]->rgba) << i;
    }
    EXPECT_TRUE(run.file_left);
    bool loaded = false;
    for (const auto& l : run.lines)
        loaded |= l.message.rfind("about logo: loaded 96 frames from the cache in ", 0) == 0;
    EXPECT_TRUE(loaded);
    // The frames differ from one another: the orb turns.
    EXPECT_NE((*frames_)[0]->rgba, (*frames_)[24]->rgba);
}

TEST_F(FrameCacheFiles, ValidCacheIsLoadedWholeEvenWithAnimationsOff) {
    CacheEnv env;
    const Run run = run_with_file(env, *file_, false);
    std::lock_guard lock(run.table->mutex);
    EXPECT_EQ(run.table->full_count, 96u);
    EXPECT_TRUE(run.table->from_cache);
}

std::string u32le(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Rebuilds a cache file with record `index` replaced by `record`.
std::string with_record(std::span<const uint8_t> file, uint32_t index, const std::string& record) {
    const auto recs = *parse_cache(file, 16, 1);
    std::string out(reinterpret_cast<const char*>(file.data()), 20);
    for (uint32_t i = 0; i < recs.size(); ++i) {
        const std::string r = i == index ? record : std::string(reinterpret_cast<const char*>(recs[i].data()), recs[i].size());
        out += u32le(static_cast<uint32_t>(r.size())) + r;
    }
    return out;
}

std::string png_of(uint32_t size) {
    auto png = image::encode(Rgba::new_(size, size), ImageFormat::Png, 0);
    return std::string(png->begin(), png->end());
}

TEST_F(FrameCacheFiles, DamagedFilesAreDeletedAndTheFramesRendered) {
    const std::string good = *file_;
    // A PNG header claiming a huge picture: refused from the header, before any decoding.
    std::string huge = png_of(16);
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xa0;  // width 100000
    struct Case {
        const char* name;
        std::string bytes;
        const char* warning;
    };
    const char* damaged = "about logo: discarding damaged cache ";
    const char* undecodable = "about logo: discarding undecodable cache ";
    const Case cases[] = {
        {"one byte longer", good + "x", damaged},
        {"one byte shorter", good.substr(0, good.size() - 1), damaged},
        {"shorter than the header", good.substr(0, 19), damaged},
        {"wrong magic", "QLMORB2\n" + good.substr(8), damaged},
        {"count not 96", good.substr(0, 8) + u32le(95) + good.substr(12), damaged},
        {"wrong size", good.substr(0, 12) + u32le(17) + good.substr(16), damaged},
        {"wrong ss", good.substr(0, 16) + u32le(2) + good.substr(20), damaged},
        {"record length past the end", good.substr(0, 20) + u32le(0x7fffffff) + good.substr(24), damaged},
        {"frame of another size", with_record(file_bytes(), 7, png_of(8)), undecodable},
        {"header declares a huge frame", with_record(file_bytes(), 8, huge), undecodable},
        {"not an image", with_record(file_bytes(), 9, std::string(300, 'z')), undecodable},
        {"truncated PNG", with_record(file_bytes(), 10, png_of(16).substr(0, 40)), undecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheEnv env;
        const Run run = run_with_file(env, c.bytes, false);
        EXPECT_FALSE(run.file_left);
        bool warned = false;
        for (const auto& l : run.lines)
            warned |= l.level == log::Level::Warn && l.message.rfind(c.warning, 0) == 0 &&
                      l.message.find(cache_path(16, 1)->string()) != std::string::npos;
        EXPECT_TRUE(warned);
        // Rendering took over: the still frame exists at full quality, and a still-only run
        // writes no new cache.
        std::lock_guard lock(run.table->mutex);
        EXPECT_FALSE(run.table->from_cache);
        EXPECT_TRUE(run.table->full[STILL_FRAME]);
        EXPECT_FALSE(fs::exists(*cache_path(16, 1)));
    }
}

TEST_F(FrameCacheFiles, BuildRefusesFramesOfAnotherSize) {
    std::vector<Frame> frames = *frames_;
    std::string error;
    EXPECT_TRUE(build_cache(frames, 16, 1, error).has_value());
    frames[40] = tiny(0, 8);
    EXPECT_FALSE(build_cache(frames, 16, 1, error).has_value());
    EXPECT_EQ(error, "frames do not match the cache size");
}

TEST(FrameCache, PruneKeepsTheNewestFilesWithinTheBudget) {
    qm::testing::TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    struct File {
        const char* name;
        uint64_t mib;
        int age_min;
        bool survives;
    };
    // Newest first: 20 + 20 stay (40 MiB), the next 10 would make 50 > 48 and goes, and
    // everything older goes with it, except the file just written. Other names are no concern.
    const File files[] = {
        {"about-orb-184-aaaa.bin", 20, 1, true},  {"about-orb-276-bbbb.bin", 20, 2, true},
        {"about-orb-230-cccc.bin", 10, 3, false}, {"about-orb-16-dddd.tmp", 1, 4, false},
        {"about-orb-32-eeee.bin", 1, 5, true},    {"notes.bin", 100, 6, true},
    };
    for (const File& f : files) {
        const auto p = dir / f.name;
        std::ofstream(p).put('x');
        fs::resize_file(p, f.mib << 20);  // sparse: no real disk use
        fs::last_write_time(p, now - std::chrono::minutes(f.age_min));
    }
    prune_cache(dir.path(), dir / "about-orb-32-eeee.bin");
    for (const File& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.survives) << f.name;

    // Exactly at the budget nothing goes.
    qm::testing::TempDir exact;
    for (int i = 0; i < 2; ++i) {
        const auto p = exact / fmt::format("about-orb-{}.bin", i);
        std::ofstream(p).put('x');
        fs::resize_file(p, CACHE_BUDGET / 2);
    }
    prune_cache(exact.path(), {});
    EXPECT_TRUE(fs::exists(exact / "about-orb-0.bin"));
    EXPECT_TRUE(fs::exists(exact / "about-orb-1.bin"));
    prune_cache(exact / "missing", {});  // an unreadable folder is left alone
}

TEST(FrameStart, RequestsRestartOnlyWhenTheyMust) {
    CacheEnv env;
    FakeContext ctx;
    auto st = new_clock();
    std::lock_guard lock(st->mutex);
    auto& s = st->s;

    // Animations off and no cache: only the still frame is made, and nothing is cached.
    spawn_render_thread(*st, ctx, 16, 1, false, true);
    ASSERT_TRUE(wait_idle(*s.table));
    {
        std::lock_guard l(s.table->mutex);
        EXPECT_EQ(s.table->full_count, 1u);
        EXPECT_TRUE(s.table->full[STILL_FRAME]);
        EXPECT_EQ(s.table->versions[STILL_FRAME], 1u);
    }
    EXPECT_FALSE(fs::exists(*cache_path(16, 1)));
    EXPECT_GE(ctx.repaints->load(), 1);

    // The same request again does nothing, also after the run has finished.
    const auto job = s.job;
    spawn_render_thread(*st, ctx, 16, 1, false, true);
    EXPECT_EQ(s.job, job);

    // An animated request at the same size restarts the producer and keeps frame 6.
    spawn_render_thread(*st, ctx, 16, 1, true, false);
    EXPECT_NE(s.job, job);
    EXPECT_TRUE(job->cancelled.load());
    ASSERT_TRUE(wait_idle(*s.table));
    {
        std::lock_guard l(s.table->mutex);
        EXPECT_EQ(s.table->full_count, 96u);
        EXPECT_EQ(s.table->versions[STILL_FRAME], 1u);
        EXPECT_TRUE(s.table->all_full_after.has_value());
    }
    EXPECT_TRUE(fs::exists(*cache_path(16, 1)));
    const auto done = s.job;
    spawn_render_thread(*st, ctx, 16, 1, true, true);
    spawn_render_thread(*st, ctx, 16, 1, false, true);
    EXPECT_EQ(s.job, done);

    // A new scale empties every slot at once and cancels the old run. (Asked without animation,
    // the new run makes only the still frame, so every other slot must stay empty.)
    s.cache_valid = true;
    spawn_render_thread(*st, ctx, 20, 1, false, false);
    EXPECT_TRUE(done->cancelled.load());
    EXPECT_FALSE(s.cache_valid);
    ASSERT_TRUE(wait_idle(*s.table));
    {
        std::lock_guard l(s.table->mutex);
        EXPECT_EQ(s.table->size, 20u);
        EXPECT_EQ(s.table->full_count, 1u);
        EXPECT_EQ(s.table->versions[STILL_FRAME], 1u);
        for (uint32_t i = 0; i < FRAME_COUNT; ++i)
            EXPECT_EQ(s.table->frames[i] != nullptr, i == STILL_FRAME) << i;
        EXPECT_EQ(s.table->frames[STILL_FRAME]->width, 20u);
    }
}

TEST(FrameStart, UrgentRunsShowPreviewsBeforeFullFrames) {
    CacheEnv env;
    auto table = fresh_table(16, 2);
    auto job = std::make_shared<OrbJob>();
    job->position.store(30);
    job->urgent.store(true);
    // Stop the run after the fifth store: by then only previews of 30..34 may exist.
    int stores = 0;
    std::vector<std::pair<uint32_t, bool>> seen;
    auto repaint = [&] {
        std::lock_guard l(table->mutex);
        if (++stores == 5) {
            for (uint32_t i = 0; i < FRAME_COUNT; ++i)
                if (table->frames[i]) seen.push_back({i, table->full[i] != 0});
            job->cancelled.store(true);
        }
    };
    produce_frames(table, job, repaint, 16, 2, true);
    ASSERT_EQ(seen.size(), 5u);
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(seen[k].first, 30 + k);
        EXPECT_FALSE(seen[k].second);
    }
}

}  // namespace
}  // namespace qm::logo_anim
