// Verification of minisign signatures: public-key and signature files decoded, prehashed
// Ed25519 signatures (BLAKE2b-512 of the message) and the global signature over the trusted
// comment checked. Errors are the verifier's fixed texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace qm::minisign {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kLegacy = "Unexpected signature algorithm";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// A public-key file: an optional comment line, then the base64 line. Surrounding white space
// is the caller's to trim.
Result<PublicKey> decode_public_key(std::string_view text);
// A signature file: comment line, signature line, "trusted comment: " line, global signature.
Result<Signature> decode_signature(std::string_view text);
// Checks `message` against `sig` with `key`; legacy (not prehashed) signatures are refused.
Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message);

}  // namespace qm::minisign
