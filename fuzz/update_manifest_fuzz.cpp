// The update check's parsers on any bytes: the release manifest's JSON form, and minisign key
// and signature files. Parsing never fails other than with an error value; a manifest that parses
// is read the same way again; a signature that decodes is checked without trouble against a key
// that decodes.
#include "app/update/manifest.hpp"
#include "app/update/minisign.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    const std::string_view bytes = fuzz::text_of(data, size);
    if (auto m = update::parse_manifest_json(bytes)) {
        auto again = update::parse_manifest_json(bytes);
        fuzz::check(again && *again == *m, "a manifest reads the same twice");
        (void)update::parse_version(m->version);
        (void)update::is_newer_version(m->version, m->tag);
    }
    // The same bytes as key and signature files, split at the first blank line.
    const auto split = bytes.find("\n\n");
    const std::string_view key_text = bytes.substr(0, split);
    const std::string_view sig_text = split == std::string_view::npos ? bytes : bytes.substr(split + 2);
    auto key = minisign::decode_public_key(key_text);
    auto sig = minisign::decode_signature(sig_text);
    if (key && sig) (void)minisign::verify(*key, *sig, {data, size});
    const std::string_view keys[] = {key_text};
    (void)update::verify_manifest({data, size}, sig_text, keys);
    return 0;
}
