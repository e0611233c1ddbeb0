// The release keys this build trusts, in the order they are tried: the public halves of the
// publisher's minisign keys (the secret halves never leave the publisher's signing machine).
// A second key lets the publisher move to a new key without stranding older installs.
#include "app/update/check.hpp"

namespace qm::update {

const std::array<std::string_view, 2> RELEASE_KEYS = {
    "untrusted comment: minisign public key D3B650B76D00794C\r\nRWRMeQBtt1C20+VSR1xSAd+XQnoySigbFqLPZbzZbi2uo6OOelAW84RH\r\n",
    "untrusted comment: minisign public key 3A48C3D9F7CCBED8\r\nRWTYvsz32cNIOhCtbOKe4EAWCzERgn03CEKuhcNU9VQbRBSKjJl0TmFP\r\n",
};

}  // namespace qm::update
