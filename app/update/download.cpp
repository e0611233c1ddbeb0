// The installer download into the private download folder, the check of its size and hash as
// it is written, the folder's cleanup at start and the installed-copy test.
#include <sodium.h>

#include <cstdlib>
#include <fmt/core.h>
#include <thread>
#include <utility>

#include "app/update/check.hpp"
#include "core/base/log.hpp"
#include "platform/net/net.hpp"
#include "platform/private_dir/private_dir.hpp"
#include "platform/process/process.hpp"

namespace qm::update {
namespace {

// Guards g_download_started, and is held through each removal attempt of the cleanup, so a
// download cannot start while its folder is being deleted.
std::mutex g_folder_mutex;
bool g_download_started = false;
std::mutex g_stall_mutex;
StallLimit g_stall;

constexpr std::string_view kPartSuffix = ".part";

Error with_cause(std::string text, const Error& cause) {
    Error e = cause;
    return std::move(e.context(std::move(text)));
}

}  // namespace

// High four bits first: 0xAB gives 'a' (10) and then 'b' (11). Both digits are written even for
// small values, so a SHA-256 digest is 64 characters.
std::string hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::filesystem::path download_folder() {
    // Never the shared temporary folder: the user's own cache folder.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // An empty or relative XDG_CACHE_HOME is passed over in favour of .cache under HOME. With no
    // HOME either, the temporary folder is used, with the user's id in the name so that users do
    // not share one folder.
    std::filesystem::path base;
    if (cache && *cache && std::filesystem::path(cache).is_absolute())
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".cache";
    else
        base = std::filesystem::temp_directory_path() / fmt::format("quillmark-{}", process::current_uid());
    return base / "Quillmark-update";
}

StallLimit set_download_stall_limit(StallLimit limit) {
    std::lock_guard lock(g_stall_mutex);
    return std::exchange(g_stall, limit);
}

bool download_started() {
    std::lock_guard lock(g_folder_mutex);
    return g_download_started;
}

// Streams the body through `sink` into a ".part" file, hashing and counting on the way, and
// renames it once size and hash agree, so the final name stands for a checked file. The entry
// should come from pick_installer, which passes over a size of 0 and lower-cases the hash: the
// percentage divides by that size and the hash is compared as text.
Result<std::filesystem::path> download_to(const Endpoint& endpoint, const ManifestFile& installer,
                                          const std::filesystem::path& folder_path,
                                          const std::function<void(int)>& progress) {
    {
        // Set before the folder is touched and never cleared: later cleanup attempts then leave
        // the folder alone, even when this download fails. The lock is released at once, so it is
        // not held during the transfer.
        std::lock_guard lock(g_folder_mutex);
        g_download_started = true;
    }
    auto folder_r = private_dir::Folder::open(folder_path);
    if (!folder_r) return with_cause("update folder could not be created", folder_r.error());
    private_dir::Folder folder = std::move(*folder_r);
    (void)folder.clear();

    const std::string part_name = installer.name + std::string(kPartSuffix);
    std::optional<private_dir::File> part;
    // The sink can only answer false to stop the transfer, so the reason travels in these two
    // variables.
    std::optional<Error> write_error;
    std::optional<Error> too_large;
    uint64_t total = 0;
    int last_percent = 0;
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);

    net::ClientOptions client;
    client.user_agent = fmt::format("Quillmark/{}", RUNNING_VERSION);
    client.connect_timeout = std::chrono::seconds(15);
    // No limit on the whole download: a slow link that keeps moving finishes a large installer
    // however long it takes, and a server that stalls or trickles is given up once the stall
    // limit has passed, not after a quarter of an hour.
    client.total_timeout = std::chrono::milliseconds(0);
    // Copied once under the lock: a later set_download_stall_limit does not affect this transfer.
    const StallLimit stall = [] {
        std::lock_guard lock(g_stall_mutex);
        return g_stall;
    }();
    client.stall_time = stall.time;
    client.stall_bytes_per_second = stall.bytes_per_second;
    client.https_only = endpoint.site.starts_with("https://");
    client.ca_file = endpoint.ca_file;

    // The partial file is created when the answer's body begins, so a refused request writes
    // nothing.
    auto sink = [&](std::span<const uint8_t> bytes) {
        if (!part) {
            auto created = folder.create(part_name);
            if (!created) {
                write_error = with_cause("update file could not be created", created.error());
                return false;
            }
            part.emplace(std::move(*created));
        }
        // Counted before writing, so a piece that goes past the signed size reaches neither the
        // hash nor the disk.
        total += bytes.size();
        if (total > installer.size) {
            too_large = Error(fmt::format("{}: the download is larger than the release info says", VERIFY_FAILED));
            return false;
        }
        crypto_hash_sha256_update(&hash, bytes.data(), bytes.size());
        if (auto w = part->write_all(bytes); !w) {
            write_error = with_cause("update file could not be written", w.error());
            return false;
        }
        // Rounded down: 1000 of 4000 bytes is 25, and 100 appears just when the last byte has
        // arrived. Pieces that do not change the number, and a 0, are not reported.
        int percent = static_cast<int>(std::min<uint64_t>(100, total * 100 / installer.size));
        if (percent != last_percent && percent > 0) {
            last_percent = percent;
            if (progress) progress(percent);
        }
        return true;
    };

    const std::string url = fmt::format("{}/download/{}", endpoint.site, installer.name);
    auto failure = net::get(url, "application/octet-stream", client, installer.size + 1, sink);

    // The shared way out after a failure: the partial file is closed, then removed. Their own
    // results are ignored so that the caller sees the first error.
    auto fail = [&](Error e) -> Result<std::filesystem::path> {
        if (part) (void)part->close();
        (void)folder.remove(part_name);
        return e;
    };
    // The sink's own errors come first, because a transfer it stopped can also show up in
    // `failure` with a less exact text.
    if (write_error) return fail(*write_error);
    if (too_large) return fail(*too_large);
    if (failure) {
        if (failure->kind == net::FailureKind::TooLarge)
            return fail(Error(fmt::format("{}: the download is larger than the release info says", VERIFY_FAILED)));
        if (failure->kind == net::FailureKind::Body && failure->closed_early)
            return fail(Error(fmt::format("update download was cut off ({} of {} bytes)", total, installer.size)));
        if (failure->kind == net::FailureKind::Body)
            return fail(std::move(Error(failure->description).context("update download was cut off")));
        return fail(std::move(Error(failure->description).context("update download request failed")));
    }
    if (!part) {
        // An empty body: nothing to create yet, but the size check below still speaks.
        auto created = folder.create(part_name);
        if (!created) return fail(with_cause("update file could not be created", created.error()));
        part.emplace(std::move(*created));
    }
    if (total < installer.size)
        return fail(Error(fmt::format("update download was cut off ({} of {} bytes)", total, installer.size)));
    // A write error can surface as late as the close, so a failure here counts as a failed write
    // and stops the rename.
    if (auto c = part->close(); !c) return fail(with_cause("update file could not be written", c.error()));
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&hash, digest.data());
    if (hex_lower(digest) != installer.sha256)
        return fail(Error(fmt::format("{}: the downloaded installer does not match the signed hash", VERIFY_FAILED)));
    if (auto r = folder.rename(part_name, installer.name); !r)
        return with_cause("update file could not be renamed", r.error());
    return folder_path / installer.name;
}

void remove_leftover_in(const std::filesystem::path& folder,
                        const std::function<void(std::chrono::seconds)>& sleep) {
    for (int attempt = 0; attempt < 6; ++attempt) {
        {
            // The lock spans the flag test and the removal but not the pause, so a download can
            // begin in between; the next attempt then sees the flag and stops.
            std::lock_guard lock(g_folder_mutex);
            if (g_download_started) return;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (!ec) return;
            log::debug("quillmark::update", "update: leftover download not removed yet: {}", ec.message());
        }
        if (attempt < 5) sleep(std::chrono::seconds(20));
    }
}

bool is_installed_at(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    // Looks at the entry itself without following a link; an error or a missing file counts as not
    // installed.
    auto st = std::filesystem::symlink_status(exe_dir / "quillmark-uninstall", ec);
    return !ec && std::filesystem::is_regular_file(st);
}

bool is_installed() {
    auto exe = process::exe_path();
    return exe && is_installed_at(exe->parent_path());
}

}  // namespace qm::update
