// minisign files and signature checks over libsodium.
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm::minisign {
namespace {

// The lines of a file, with CR LF or LF endings.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // Text ending in a newline yields no extra empty line, but a blank line in between counts:
    // "a\nb\n" gives two lines, "a\n\nb" three. Callers rely on this when they check the number of
    // lines.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // Must come before the prefix is removed: `npos + 1` wraps to 0, so a last line without a
        // newline would be read again forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Strict standard base64 with padding; none when the text is not exactly that.
bool decode_base64(std::string_view text, std::vector<uint8_t>& out) {
    // Four characters carry three bytes; the extra 3 covers the rounding down. The 56 characters
    // of a public key get 45 bytes of room for the 42 they decode to.
    out.assign(text.size() / 4 * 3 + 3, 0);
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
    // characters, so the end has to be compared with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    // Cut to the decoded length, because callers test `raw.size()` for an exact match.
    out.resize(len);
    return true;
}

Error invalid() { return Error(std::string(kInvalidEncoding)); }

bool init_sodium() {
    // The static runs the initialisation once, even with several threads arriving together.
    // `sodium_init` gives 1 when the library was already set up, hence `>= 0`.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view text) {
    auto lines = lines_of(text);
    // The key is on the last line, so a bare base64 line is accepted as well as a comment line
    // followed by the key.
    if (lines.empty() || lines.size() > 2) return invalid();
    std::vector<uint8_t> raw;
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the Ed25519 key. The exact size
    // makes the fixed offsets below valid.
    if (!decode_base64(lines.back(), raw) || raw.size() != 42) return invalid();
    if (raw[0] != 'E' || raw[1] != 'd') return Error(std::string(kUnsupportedAlgorithm));
    PublicKey key;
    std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw.begin() + 10, 32, key.key.begin());
    return key;
}

Result<Signature> decode_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4) return invalid();
    std::vector<uint8_t> raw;
    // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
    if (!decode_base64(lines[1], raw) || raw.size() != 74) return invalid();
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted)) return invalid();
    std::vector<uint8_t> global;
    if (!decode_base64(lines[3], global) || global.size() != 64) return invalid();

    Signature sig;
    // "ED" marks a prehashed signature. The older "Ed" also decodes, with `prehashed` left false,
    // and it is `verify` that refuses it; other letters fail here.
    if (raw[0] == 'E' && raw[1] == 'D')
        sig.prehashed = true;
    else if (!(raw[0] == 'E' && raw[1] == 'd'))
        return Error(std::string(kUnsupportedAlgorithm));
    std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
    // The prefix is dropped because the global signature covers only the text after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::copy(global.begin(), global.end(), sig.global_signature.begin());
    return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message) {
    // The id only picks a clearer error for a mismatched key; the proof lies in the two signature
    // checks below.
    if (sig.key_id != key.key_id) return Error(std::string(kDifferentKey));
    if (!sig.prehashed) return Error(std::string(kLegacy));
    if (!init_sodium()) return Error(std::string(kVerificationFailed));

    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    // The signature was made over this 64-byte unkeyed hash, not over the message itself.
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return Error(std::string(kVerificationFailed));

    // The global signature covers the 64 signature bytes followed by the comment text. A changed
    // comment therefore fails here although the message signature holds.
    std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0)
        return Error(std::string(kVerificationFailed));
    return ok();
}

}  // namespace qm::minisign
