// Recordings written in fragments: a file cut at any byte (what a killed writer leaves) becomes
// a plain MP4 holding all but its last second or so, and a whole one a plain MP4 of the same
// length.
#include "record/remux.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "core/testing/testing.hpp"
#include "record/encoder.hpp"
#include "record/reader.hpp"

namespace qm::media {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 10000000;
constexpr uint32_t kFps = 30;

double seconds_of(const fs::path& video) {
    auto info = mfread::probe_duration(video);
    EXPECT_TRUE(info) << info.error().to_string();
    return info ? double(info->duration.count()) / 1e9 : -1;
}

// Copies the first `bytes` of `from` to `to`.
void cut(const fs::path& from, const fs::path& to, uint64_t bytes) {
    std::string all = qm::testing::read_file(from);
    all.resize(std::size_t(std::min<uint64_t>(bytes, all.size())));
    qm::testing::write_file(to, all);
}

struct Written {
    // The file's size after each frame was handed over, and that frame's end time in seconds.
    std::vector<std::pair<uint64_t, double>> sizes;
};

// Six seconds of changing pictures with a tone, as the recorder writes them; finalized only
// when asked.
Written write_recording(const fs::path& path, bool fragmented, bool finalize) {
    Written w;
    auto enc = encoder::Mp4Encoder::create(path, {.width = 64, .height = 48, .fps = kFps, .bitrate_kbps = 2000, .fragmented = fragmented}, true);
    EXPECT_TRUE(enc) << enc.error().to_string();
    if (!enc) return w;
    const int64_t len = kSecond / kFps;
    for (int i = 0; i < int(6 * kFps); ++i) {
        auto f = (*enc)->begin_frame();
        EXPECT_TRUE(f);
        std::fill_n(f->data, 64 * 48, uint8_t(16 + 8 * (i % 27)));
        std::fill_n(f->data + 64 * 48, 64 * 48 / 2, uint8_t(128));
        EXPECT_TRUE((*enc)->commit_frame(i * len, len));
        const int n = 48000 / int(kFps);
        std::vector<int16_t> pcm(std::size_t(n) * 2);
        for (int k = 0; k < n; ++k)
            pcm[std::size_t(2 * k)] = pcm[std::size_t(2 * k + 1)] =
                int16_t(8000 * std::sin(2 * M_PI * 440 * (i * n + k) / 48000.0));
        EXPECT_TRUE((*enc)->write_audio({reinterpret_cast<uint8_t*>(pcm.data()), pcm.size() * 2}, i * len, len));
        w.sizes.emplace_back(fs::file_size(path), double(i + 1) / kFps);
    }
    if (finalize) { EXPECT_TRUE((*enc)->finalize()); }
    return w;
}

TEST(Remux, AFragmentedFileCutAnywhereIsRecovered) {
    qm::testing::TempDir dir;
    const fs::path rec = dir / "clip.recording.tmp.mp4";
    const Written w = write_recording(rec, true, false);  // the writer never ended
    ASSERT_EQ(w.sizes.size(), 6u * kFps);
    ASSERT_TRUE(is_fragmented(rec).value_or(false));
    // Cuts after the first fragments, in the middle of a fragment and at the very end.
    for (const double at : {1.5, 2.0, 3.3, 4.75, 6.0}) {
        const auto it = std::find_if(w.sizes.begin(), w.sizes.end(), [&](auto& s) { return s.second >= at; });
        ASSERT_NE(it, w.sizes.end());
        // One byte more than was handed over by then: a write cut in the middle.
        const fs::path copy = dir / "killed.recording.tmp.mp4";
        cut(rec, copy, it->first + 1);
        auto plain = recover_recording(copy);
        ASSERT_TRUE(plain) << at << ": " << plain.error().to_string();
        EXPECT_EQ(*plain, dir / "killed.mp4");
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(is_fragmented(*plain).value_or(true));
        const double kept = seconds_of(*plain);
        // Each frame goes to the file with its own fragment as it is written: a cut keeps every
        // frame handed over before it (the audio of the last one may still be in the encoder).
        EXPECT_GE(kept, it->second - 0.05) << "cut at " << at << " s";
        EXPECT_LE(kept, it->second + 0.1) << "cut at " << at << " s";
        auto info = mfread::probe_duration(*plain);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->has_audio) << "the audio written is kept";
        EXPECT_EQ(info->width, 64u);
        fs::remove(*plain);
    }
}

// Where no room is left for a plain copy, a recording is kept in its fragments: cut after the
// last whole one, it reads to the last frame handed over before the cut, and cutting it again
// changes nothing. A file without a whole fragment is left as it is.
TEST(Remux, AFileCutInAFragmentEndsAfterItsLastWholeOne) {
    qm::testing::TempDir dir;
    const fs::path rec = dir / "clip.recording.tmp.mp4";
    const Written w = write_recording(rec, true, false);
    ASSERT_EQ(w.sizes.size(), 6u * kFps);
    for (const double at : {0.5, 2.0, 4.75}) {
        const auto it = std::find_if(w.sizes.begin(), w.sizes.end(), [&](auto& s) { return s.second >= at; });
        ASSERT_NE(it, w.sizes.end());
        const fs::path copy = dir / "full.recording.tmp.mp4";
        cut(rec, copy, it->first + 100);  // a write the disk ran out of room in
        ASSERT_TRUE(cut_after_whole_fragments(copy)) << at;
        const uint64_t size = fs::file_size(copy);
        EXPECT_LT(size, it->first + 100) << at;
        EXPECT_GE(size, it->first - 1000) << at << ": no more than the frame's fragment goes";
        EXPECT_GE(seconds_of(copy), it->second - 0.05) << at;
        ASSERT_TRUE(cut_after_whole_fragments(copy));
        EXPECT_EQ(fs::file_size(copy), size);
    }
    const fs::path head = dir / "head.recording.tmp.mp4";
    cut(rec, head, 600);
    EXPECT_FALSE(cut_after_whole_fragments(head));
    EXPECT_EQ(fs::file_size(head), 600u);
}

TEST(Remux, WholeFilesBecomePlainOfTheSameLength) {
    qm::testing::TempDir dir;
    const fs::path frag = dir / "a.recording.tmp.mp4", plain = dir / "a.mp4";
    write_recording(frag, true, true);
    ASSERT_TRUE(remux_to_mp4(frag, plain));
    EXPECT_FALSE(is_fragmented(plain).value_or(true));
    EXPECT_NEAR(seconds_of(plain), 6.0, 0.05);
    EXPECT_NEAR(seconds_of(plain), seconds_of(frag), 0.05);
    EXPECT_FALSE(fs::exists(dir / "a.remux.tmp"));

    // A plain file is left as it is by the recovery; a file that is no video is refused.
    auto same = recover_recording(plain);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, plain);
    qm::testing::write_file(dir / "junk.mp4", std::string(5000, 'x'));
    EXPECT_FALSE(is_fragmented(dir / "junk.mp4").value_or(true));
    EXPECT_FALSE(remux_to_mp4(dir / "junk.mp4", dir / "out.mp4"));
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    EXPECT_FALSE(fs::exists(dir / "out.remux.tmp"));
}

// A run of samples whose count claims far more than its box holds (86 million samples in a
// few bytes: what a fuzzer made of a fragment), or runs without a table that claim more samples
// than the file has bytes, are refused before the demuxer allocates for them, for reading and
// for recovery alike; whole runs and a run cut by the end of the file pass.
TEST(Remux, ARunClaimingMoreSamplesThanItsBoxHoldsIsRefused) {
    qm::testing::TempDir dir;
    const fs::path good = dir / "good.recording.tmp.mp4";
    write_recording(good, true, true);
    const std::string bytes = qm::testing::read_file(good);
    const std::size_t trun = bytes.find("trun");
    ASSERT_NE(trun, std::string::npos);
    EXPECT_TRUE(check_sample_tables(good));

    struct Case {
        const char* name;
        std::string flags;  // the run's version and flags, or empty to keep them
        uint32_t count;
        bool refused;
        bool parent_overlong = false;  // the track fragment around the run claims 16 MB
    };
    const Case cases[] = {
        {"count raised", "", 0x052507a5u, true},
        {"count raised in a fragment that runs past the file", "", 0x052507a5u, true, true},
        {"no table, over a million", std::string("\0\0\0\0", 4), kMaxRunWithoutTable + 1, true},
        // Each sample takes at least a byte of the file (the recording's other runs may take the
        // fragment's defaults too, and count with this one).
        {"no table, half as many as the file has bytes", std::string("\0\0\0\0", 4), uint32_t(bytes.size() / 2), false},
        {"no table, more than the file has bytes", std::string("\0\0\0\0", 4), uint32_t(bytes.size()) + 1, true},
    };
    const std::size_t traf = bytes.rfind("traf", trun);
    ASSERT_NE(traf, std::string::npos);
    for (const Case& c : cases) {
        std::string patched = bytes;
        if (!c.flags.empty()) patched.replace(trun + 4, 4, c.flags);
        if (c.parent_overlong) patched.replace(traf - 4, 4, std::string("\0\xff\xff\x70", 4));
        for (int i = 0; i < 4; ++i) patched[trun + 8 + std::size_t(i)] = char(c.count >> (24 - 8 * i));
        const fs::path bad = dir / "bad.recording.tmp.mp4";
        qm::testing::write_file(bad, patched);
        const Status st = check_sample_tables(bad);
        EXPECT_EQ(!st, c.refused) << c.name;
        if (!c.refused) continue;
        EXPECT_NE(st.error().to_string().find("is damaged"), std::string::npos) << st.error().to_string();
        auto reader = mfread::open_reader(bad, mfread::VideoOutput::Rgb32, true);
        ASSERT_FALSE(reader) << c.name;
        EXPECT_NE(reader.error().to_string().find("is damaged"), std::string::npos) << reader.error().to_string();
        EXPECT_FALSE(remux_to_mp4(bad, dir / "out.mp4")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }

    // Cut inside the run's table: the box runs past the end, as a killed writer leaves it.
    const fs::path cut_file = dir / "cut.recording.tmp.mp4";
    cut(good, cut_file, trun + 20);
    EXPECT_TRUE(check_sample_tables(cut_file));
}

// Tables of the movie that claim more entries than their box holds, or samples of one size
// that take more bytes than the file has, and a track without an ID in a file with fragments
// (the demuxer's fragment index breaks on it and every run then costs seconds), are refused
// before the demuxer builds its index; the same track in a plain file is no harm and opens.
TEST(Remux, TablesClaimingMoreThanTheFileHoldsAreRefused) {
    qm::testing::TempDir dir;
    const fs::path plain = dir / "plain.mp4", fragmented = dir / "fragmented.mp4";
    write_recording(plain, false, true);
    write_recording(fragmented, true, true);
    ASSERT_TRUE(check_sample_tables(plain));
    ASSERT_TRUE(check_sample_tables(fragmented));

    // The big-endian value of 4 bytes at `at`.
    const auto put32 = [](std::string& b, std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
    };
    struct Case {
        const char* name;
        const fs::path* file;
        const char* box;  // the first of its kind is patched
        std::size_t field;  // where the value goes, in bytes after the box's type; 0: the type is renamed
        uint32_t value;
        const char* refusal;  // what the error says after "is damaged: "; empty: the file passes
    };
    const Case cases[] = {
        {"chunk offsets raised", &plain, "stco", 4, 0x10000000u, "the stco table at byte "},
        {"sample sizes raised", &plain, "stsz", 8, 0x10000000u, "the stsz table at byte "},
        {"time to sample raised", &plain, "stts", 4, 0x00ffffffu, "the stts table at byte "},
        {"sample to chunk raised", &plain, "stsc", 4, 0x00ffffffu, "the stsc table at byte "},
        // One size for all samples, and a count the file cannot hold at that size (with the
        // count kept, a size of 1 fits).
        {"one size for too many samples", &plain, "stsz", 4, 0x00100000u, "the sample sizes at byte "},
        {"one size for the samples there are", &plain, "stsz", 4, 1, ""},
        {"no track header, fragments", &fragmented, "tkhd", 0, 0, "its track 1 has no valid track ID"},
        {"track ID past the signed range, fragments", &fragmented, "tkhd", 12, 0x80000001u, "its track 1 has no valid track ID"},
        {"no track header, plain", &plain, "tkhd", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = qm::testing::read_file(*c.file);
        const std::size_t at = bytes.find(c.box);
        ASSERT_NE(at, std::string::npos);
        if (c.field == 0)
            bytes[at + 2] = char(std::toupper(bytes[at + 2]));
        else
            put32(bytes, at + 4 + c.field, c.value);
        const fs::path bad = dir / "patched.mp4";
        qm::testing::write_file(bad, bytes);
        const Status st = check_sample_tables(bad);
        if (!*c.refusal) {
            EXPECT_TRUE(st) << st.error().to_string();
            EXPECT_TRUE(mfread::probe_duration(bad)) << "the demuxer copes with it";
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_TRUE(st.error().to_string().starts_with(bad.string() + " is damaged: " + c.refusal)) << st.error().to_string();
        auto reader = mfread::open_reader(bad, mfread::VideoOutput::Rgb32, true);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().to_string(), st.error().to_string());
        EXPECT_FALSE(remux_to_mp4(bad, dir / "out.mp4"));
    }
}

TEST(Remux, RecoveredNames) {
    EXPECT_EQ(recovered_path("/t/Recording_1.recording.tmp.mp4"), "/t/Recording_1.mp4");
    EXPECT_EQ(recovered_path("/t/clip.mp4"), "/t/clip.recovered.mp4");
    EXPECT_EQ(recovered_path("/t/.recording.tmp.mp4"), "/t/.recording.tmp.recovered.mp4");
}

}  // namespace
}  // namespace qm::media
