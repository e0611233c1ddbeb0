// The About orb's frame cache: one file per (renderer, program version, toolkit version, size,
// ss) holding the 96 frames as PNG records, checked whole before anything is decoded, loaded on
// several threads, written through a temporary sibling, and pruned to a size budget.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/icon_gen/logo_anim.hpp"
#include "app/icon_gen/logo_anim_internal.hpp"
#include "core/base/log.hpp"
#include "core/base/result.hpp"
#include "core/config/folders.hpp"
#include "core/image/codec.hpp"
#include "logo/orb.hpp"

namespace qm::logo_anim {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'Q', 'L', 'M', 'O', 'R', 'B', '1', '\n'};
// Eight magic bytes, then frame count, size and ss as four-byte numbers: 8 + 3 * 4 = 20. The first
// record's length field starts right after.
constexpr std::size_t kHeaderLen = 20;

// Names the GUI toolkit's colour, core and painting components with their version, so a new
// toolkit (whose colour handling may differ) selects new cache files.
constexpr std::string_view kToolkitVersions = "imgui-colors 1.86;imgui-core 1.86;imgui-draw 1.86";

// Reads the lowest byte first whatever the machine's byte order, so B8 00 00 00 gives 184. Needs
// four readable bytes at `p`; parse_cache checks the length before it calls.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t fnv_u64(uint64_t h, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return logo::fnv1a(h, b);
}
uint64_t fnv_text(uint64_t h, std::string_view s) {
    return logo::fnv1a(h, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// Whether a record is a PNG whose header declares size x size. Checked before decoding so a
// damaged or foreign record can never make the decoder allocate for another picture size.
bool png_declares(std::span<const uint8_t> rec, uint32_t size) {
    static constexpr uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Width and height fill bytes 16 to 23, after the signature (8), chunk length (4) and chunk
    // type (4), so a shorter record is refused before those offsets are read.
    if (rec.size() < 24 || std::memcmp(rec.data(), sig, 8) != 0 ||
        std::memcmp(rec.data() + 12, "IHDR", 4) != 0)
        return false;
    auto be = [&](std::size_t o) {
        return uint32_t(rec[o]) << 24 | uint32_t(rec[o + 1]) << 16 | uint32_t(rec[o + 2]) << 8 |
               uint32_t(rec[o + 3]);
    };
    return be(16) == size && be(20) == size;
}

// None when the file cannot be opened or the read breaks. An empty file comes back as an empty
// vector, which parse_cache refuses as shorter than the header.
std::optional<std::vector<uint8_t>> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Writes beside the target and then renames, so the final name holds either the old file or the
// whole new one. Using the same folder keeps the rename within one file system.
Status write_file_via_tmp(const fs::path& path, const std::vector<uint8_t>& bytes) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return Error("no cache folder");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::from_code(ec).context(fmt::format("creating {}", folder.string()));
    fs::path tmp = path;
    // The temporary name still begins with "about-orb-", so prune_cache also counts, and can
    // remove, one left behind by a run that was cut short.
    tmp.replace_extension("tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error(fmt::format("cannot create {}", tmp.string()));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Pushes the buffered bytes out now, so that a failed write shows in the stream state
        // tested next.
        out.flush();
        // A short write (a full disk, a file size limit) leaves no half-written file behind.
        if (!out) {
            out.close();
            remove_quietly(tmp);
            return Error(fmt::format("cannot write {}", tmp.string()));
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        remove_quietly(tmp);
        return Error::from_code(ec).context(fmt::format("renaming {}", tmp.string()));
    }
    return ok();
}

}  // namespace

// Each step continues the hash of the one before, so both the values and their order shape the
// file name. Files under old keys are not converted; they stay until prune_cache removes them.
uint64_t cache_key(uint32_t size, uint32_t ss) {
    uint64_t h = logo::source_hash();
    h = fnv_text(h, QM_VERSION);
    h = fnv_text(h, kToolkitVersions);
    h = fnv_u64(h, size);
    h = fnv_u64(h, ss);
    h = fnv_u64(h, FRAME_COUNT);
    h = fnv_u64(h, 1);
    return h;
}

std::optional<fs::path> cache_path(uint32_t size, uint32_t ss) {
    // The per-user cache folder of the desktop: $XDG_CACHE_HOME when it is an absolute path,
    // else ~/.cache. Read on every call, so a changed environment is followed.
    fs::path base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::nullopt;
        base = fs::path(home) / ".cache";
    }
    // Only the size is readable in the name, as in about-orb-184- plus 16 hex digits; ss and the
    // versions act through the key.
    return base / ("Quillmark" + config::profile_suffix()) / "cache" /
           fmt::format("about-orb-{}-{:016x}.bin", size, cache_key(size, ss));
}

// After the header come 96 records, each a length and that many bytes, and nothing more. The
// returned spans point into `bytes`, so the caller must keep that buffer alive and unchanged while
// using them.
std::optional<std::vector<std::span<const uint8_t>>> parse_cache(std::span<const uint8_t> bytes,
                                                                  uint32_t size, uint32_t ss) {
    if (bytes.size() < kHeaderLen || std::memcmp(bytes.data(), kMagic, 8) != 0) return std::nullopt;
    if (read_u32(&bytes[8]) != FRAME_COUNT || read_u32(&bytes[12]) != size ||
        read_u32(&bytes[16]) != ss)
        return std::nullopt;
    std::vector<std::span<const uint8_t>> records;
    records.reserve(FRAME_COUNT);
    std::size_t at = kHeaderLen;
    for (uint32_t i = 0; i < FRAME_COUNT; ++i) {
        // `at` never passes the end, so the subtraction cannot wrap. Comparing the remainder with
        // `len` avoids at + len, which a damaged length could push out of range.
        if (bytes.size() - at < 4) return std::nullopt;
        const uint32_t len = read_u32(&bytes[at]);
        at += 4;
        if (bytes.size() - at < len) return std::nullopt;
        records.push_back(bytes.subspan(at, len));
        at += len;
    }
    if (at != bytes.size()) return std::nullopt;
    return records;
}

std::optional<std::vector<uint8_t>> build_cache(const std::vector<Frame>& frames, uint32_t size,
                                                uint32_t ss, std::string& error) {
    std::vector<uint8_t> out;
    out.reserve(std::size_t(FRAME_COUNT) * 65536);
    out.insert(out.end(), kMagic, kMagic + 8);
    put_u32(out, FRAME_COUNT);
    put_u32(out, size);
    put_u32(out, ss);
    if (frames.size() != FRAME_COUNT) {
        error = "frames do not match the cache size";
        return std::nullopt;
    }
    for (const Frame& f : frames) {
        if (!f || f->width != size || f->height != size) {
            error = "frames do not match the cache size";
            return std::nullopt;
        }
        // The premultiplied bytes are stored as they are; reading gives them back unchanged.
        auto png = image::encode(Rgba::from_raw(size, size, f->rgba), ImageFormat::Png, 0);
        if (!png) {
            error = png.error().to_string();
            return std::nullopt;
        }
        put_u32(out, static_cast<uint32_t>(png->size()));
        out.insert(out.end(), png->begin(), png->end());
    }
    return out;
}

// Adds up sizes from the newest file on; the one that crosses the budget and every older one go,
// except `keep`, whose size still counts. With a 48 MiB budget and files of 20, 20, 10 and 1 MiB
// the sums are 20, 40, 50 and 51, so the last two are deleted.
void prune_cache(const fs::path& folder, const fs::path& keep, uint64_t budget) {
    struct Entry {
        fs::path path;
        fs::file_time_type mtime;
        uint64_t size;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const auto& e : it) {
        if (e.path().filename().string().rfind("about-orb-", 0) != 0) continue;
        std::error_code ec2;
        const auto mtime = e.last_write_time(ec2);
        if (ec2) continue;
        const auto size = e.file_size(ec2);
        if (ec2) continue;
        entries.push_back({e.path(), mtime, size});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    uint64_t total = 0;
    bool over = false;
    for (const Entry& e : entries) {
        total += e.size;
        over = over || total > budget;
        if (over && e.path != keep) remove_quietly(e.path);
    }
}

namespace detail {

// True means all 96 full frames are in the table. On false the producer goes on to its render
// loop, which makes just the frames still missing, or stops at once if the job was cancelled.
bool load_cache(const std::shared_ptr<FrameTable>& table, const std::shared_ptr<OrbJob>& job,
                const std::function<void()>& repaint, const fs::path& path, uint32_t size,
                uint32_t ss, Instant start) {
    const auto bytes = read_whole(path);
    if (!bytes) return false;  // missing or unreadable: render without a word
    // The records are views into `bytes`, which therefore has to outlive the workers.
    const auto records = parse_cache(*bytes, size, ss);
    if (!records) {
        log::warn(kTarget, "about logo: discarding damaged cache {}", path.string());
        remove_quietly(path);
        return false;
    }

    std::atomic<uint32_t> counter{0};
    std::atomic<bool> bad{false};
    // Decoding starts at the playing position and wraps: from 90, k = 0 gives frame 90 and k = 6
    // gives (90 + 6) % 96 = 0.
    const uint64_t first = job->position.load(std::memory_order_relaxed);
    auto worker = [&] {
        while (!job->cancelled.load(std::memory_order_relaxed) && !bad.load()) {
            const uint32_t k = counter.fetch_add(1);
            if (k >= FRAME_COUNT) break;
            const uint32_t i = static_cast<uint32_t>((first + k) % FRAME_COUNT);
            const auto rec = (*records)[i];
            if (!png_declares(rec, size)) {
                bad.store(true);
                break;
            }
            auto img = image::decode(rec);
            if (!img || img->width() != size || img->height() != size) {
                // The flag ends the other workers' loops too. Frames already stored stay in the
                // table as full ones.
                bad.store(true);
                break;
            }
            auto frame = std::make_shared<const ColorImage>(ColorImage{size, size, std::move(img->data())});
            {
                std::lock_guard lock(table->mutex);
                // Tested under the lock because spawn_render_thread sets `cancelled` before it
                // takes this mutex for the next run; once that run has prepared the table, an old
                // worker stores nothing more.
                if (job->cancelled.load(std::memory_order_relaxed)) break;
                if (!store_frame(*table, size, ss, i, std::move(frame), true)) break;
            }
            if (repaint) repaint();
        }
    };
    run_on_workers(worker_count(processor_count(), job->urgent.load(std::memory_order_relaxed)), *job,
                   worker);

    if (bad.load()) {
        log::warn(kTarget, "about logo: discarding undecodable cache {}", path.string());
        remove_quietly(path);
        return false;
    }
    Duration took;
    {
        std::lock_guard lock(table->mutex);
        // Fewer than 96 means the workers stopped early, for instance on cancellation. Frames that
        // were full before this load are included, since store_frame accepts them again without
        // counting twice.
        if (table->full_count < FRAME_COUNT) return false;
        took = std::chrono::steady_clock::now() - start;
        table->from_cache = true;
        table->all_full_after = took;
    }
    log::debug(kTarget, "about logo: loaded {} frames from the cache in {}", FRAME_COUNT,
               format_duration(took));
    return true;
}

// Runs on the producer thread after the last frame. `frames` is the caller's own list of shared
// pointers, so encoding needs no table lock. A failure is logged and costs only the saved file;
// the frames in memory stay usable.
void write_cache(const std::shared_ptr<OrbJob>& job, const fs::path& path,
                 const std::vector<Frame>& frames, uint32_t size, uint32_t ss) {
    job->urgent.store(false, std::memory_order_relaxed);
    set_priority(Priority::Lowest);
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    const auto bytes = build_cache(frames, size, ss, error);
    if (!bytes) {
        log::warn(kTarget, "about logo: cannot write {}: {}", path.string(), error);
        return;
    }
    if (auto st = write_file_via_tmp(path, *bytes); !st) {
        log::warn(kTarget, "about logo: cannot write {}: {}", path.string(), st.error().to_string());
        return;
    }
    // Comes after the rename so that the new file counts toward the budget; as `keep` it survives
    // even when it alone exceeds it.
    prune_cache(path.parent_path(), path);
    log::debug(kTarget, "about logo: cached {} bytes in {} at {}", bytes->size(),
               format_duration(std::chrono::steady_clock::now() - t0), path.string());
}

}  // namespace detail
}  // namespace qm::logo_anim
