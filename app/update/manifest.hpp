// The signed release manifest: its records, the check of its minisign signature and content,
// and the reading and ordering of version texts. Pure functions; nothing is cached or stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace qm::update {

struct ManifestFile {
    std::string name;
    uint64_t size = 0;
    std::string sha256;
    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct Manifest {
    uint32_t schema = 0;
    std::string product;
    std::string version;
    std::string tag;
    std::string released;
    std::string page;
    std::string expires;
    std::vector<ManifestFile> files;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Every error about the signature or the signed content starts with this text and ": ".
inline constexpr std::string_view VERIFY_FAILED = "release manifest failed verification";

// Checks the signature of the bytes as received with the keys in order, then the content.
// Errors are texts (Error::message).
Result<Manifest> verify_manifest(std::span<const uint8_t> manifest, std::string_view signature,
                                 std::span<const std::string_view> keys);

// The JSON form of a manifest, for the check above and for tests.
Result<Manifest> parse_manifest_json(std::string_view json);

struct Version {
    std::vector<uint64_t> parts;  // at least three
    bool pre_release = false;
    friend bool operator==(const Version&, const Version&) = default;
};
Version parse_version(std::string_view text);
// Whether `a` is strictly newer than `b`.
bool is_newer_version(std::string_view a, std::string_view b);

// 1 to 64 bytes of ASCII letters, digits, "+", "-", "." and "_", not starting with ".".
bool is_plain_file_name(std::string_view text);

}  // namespace qm::update
