// The update check: the signed release manifest fetched from the product site, verified, its
// expiry and version checked, and the installer to offer picked. The installer download, the
// installer's run and the download folder's cleanup.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/update/manifest.hpp"
#include "core/base/result.hpp"

namespace qm::update {

// The product web site (scheme and host, no trailing "/"), fixed when the program is built.
extern const std::string_view SITE;
// The running version, compared with releases.
extern const std::string_view RUNNING_VERSION;
// The trusted release keys, tried in order.
extern const std::array<std::string_view, 2> RELEASE_KEYS;

inline constexpr std::string_view MANIFEST_NAME = "quillmark-release.json";
inline constexpr std::string_view SIGNATURE_NAME = "quillmark-release.json.minisig";
inline constexpr std::string_view NO_SIGNED_RELEASE = "release has no signed release info";
inline constexpr uint64_t MAX_INSTALLER_SIZE = 268435456;

struct UpdateOffer {
    std::string tag;
    std::string page;
    std::optional<ManifestFile> installer;
    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};
inline UpdateOffer clone_pending(const UpdateOffer& offer) { return offer; }

// Where a check or a download goes and whom it trusts: the program passes SITE, the system's
// roots and RELEASE_KEYS; tests and the developer tool pass others.
struct Endpoint {
    std::string site{SITE};
    std::optional<std::filesystem::path> ca_file;
    std::vector<std::string> keys{RELEASE_KEYS.begin(), RELEASE_KEYS.end()};
};

// An offer, none (nothing newer or nothing published), or an error text.
using CheckResult = Result<std::optional<UpdateOffer>>;

// The whole check; `today` is the current UTC date.
CheckResult check_now(const Endpoint& endpoint, std::chrono::year_month_day today);
std::chrono::year_month_day utc_today();

std::string release_url(std::string_view site, std::string_view name);
Status check_expiry(std::string_view expires, std::chrono::year_month_day today);
// The offer for a verified manifest, or none when it is not newer than the running version.
std::optional<UpdateOffer> pick_installer(const Manifest& manifest, std::string_view site = SITE,
                                          std::string_view running = RUNNING_VERSION);

// ---- download and install ----

// The download folder: "Quillmark-update" in the user's cache folder.
std::filesystem::path download_folder();

// A download that moves fewer than `bytes_per_second` for `time` is given up as stalled.
struct StallLimit {
    std::chrono::seconds time{30};
    uint32_t bytes_per_second = 1024;
};
// Sets the stall limit of the downloads that start from now on (tests shorten it); returns the
// previous one.
StallLimit set_download_stall_limit(StallLimit limit);

// Downloads the installer into `folder`, checking size and hash as it writes. `progress` gets
// each new whole percentage (1 to 100). Returns the finished file's path.
Result<std::filesystem::path> download_to(const Endpoint& endpoint, const ManifestFile& installer,
                                          const std::filesystem::path& folder,
                                          const std::function<void(int)>& progress);

// Removes what an earlier run left in the download folder, unless a download of this run has
// begun. `sleep` waits between the six attempts (tests pass a fake).
void remove_leftover_in(const std::filesystem::path& folder,
                        const std::function<void(std::chrono::seconds)>& sleep);

// Whether a download of this run has started (then the cleanup leaves the folder alone).
bool download_started();

// The shell's second check of a downloaded installer, then its start with the silent-install
// arguments; the started process's id.
Result<int> start_verified_installer(const std::filesystem::path& path, const ManifestFile& installer);
// Waits for the installer; its exit code, or none when waiting failed.
std::optional<int> wait_installer(int pid);

// Whether this copy is installed: a regular file "quillmark-uninstall" beside the executable.
bool is_installed();
bool is_installed_at(const std::filesystem::path& exe_dir);

std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace qm::update
