// The settings reader on any text, both paths: the document read of a normal load and the plain
// value read of the repair. Whatever the document path accepts, written out and read again,
// gives the same settings.
#include "core/config/config.hpp"
#include "core/config/load.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    const std::string_view text = fuzz::text_of(data, size);
    auto doc = config::read_text_document(text);
    (void)config::read_text_value(text);
    if (doc.ok()) {
        config::Config c = std::move(doc).value();
        c.normalize();
        const std::string written = c.to_toml();
        auto again = config::read_text_document(written);
        fuzz::check(again.ok(), "written settings read back");
        config::Config back = std::move(again).value();
        back.normalize();
        fuzz::check(back == c, "written settings read back equal");
        fuzz::check(back.to_toml() == written, "written settings rewrite byte-identical");
    }
    return 0;
}
