// The editable sidecar's document reader on any text; what it accepts, written and read again,
// is the same document.
#include "core/annotate/sidecar_json.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    auto doc = annotate::doc_from_json(fuzz::text_of(data, size));
    if (!doc) return 0;
    auto text = annotate::doc_to_json(*doc);
    if (!text) return 0;  // a document the writer refuses (values it cannot hold) is no fault
    auto back = annotate::doc_from_json(*text);
    fuzz::check(back.ok(), "written sidecar reads back");
    fuzz::check(*back == *doc, "written sidecar reads back equal");
    return 0;
}
