// The second check of a downloaded installer and its run: the file is opened once, never
// through a link, its size and SHA-256 compared with the signed offer through that descriptor,
// and that same descriptor is run.
#include <sodium.h>

#include <fmt/core.h>

#include "app/update/check.hpp"
#include "platform/private_dir/private_dir.hpp"

namespace qm::update {

Result<int> start_verified_installer(const std::filesystem::path& path, const ManifestFile& installer) {
    auto folder = private_dir::Folder::open(path.parent_path());
    if (!folder) return std::move(Error(folder.error()).context("the installer could not be opened"));
    auto exe = private_dir::Executable::open(*folder, path.filename().string());
    if (!exe) return std::move(Error(exe.error()).context("the installer could not be opened"));
    const Error changed(fmt::format("{}: the installer changed after it was downloaded", VERIFY_FAILED));

    auto size = exe->size();
    if (!size) return std::move(Error(size.error()).context("the installer could not be read"));
    if (*size != installer.size) return changed;
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    uint64_t read = 0;
    auto r = exe->read_all([&](std::span<const uint8_t> bytes) {
        read += bytes.size();
        crypto_hash_sha256_update(&hash, bytes.data(), bytes.size());
    });
    if (!r) return std::move(Error(r.error()).context("the installer could not be read"));
    std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&hash, digest.data());
    if (read != installer.size || hex_lower(digest) != installer.sha256) return changed;

    auto pid = exe->run({"--silent", "--suppress-msgboxes", "--norestart"});
    if (!pid) return std::move(Error(pid.error()).context("the installer could not be started"));
    return *pid;
}

std::optional<int> wait_installer(int pid) { return private_dir::wait_exit(pid); }

}  // namespace qm::update
