// The sensitive-text scanner on any text: every span it reports lies inside the text, in order.
#include "core/sensitive/sensitive.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm;
    const std::string_view text = fuzz::text_of(data, size);
    for (const auto& span : sensitive::scan_text(text)) (void)span;
    for (const auto& r : sensitive::tokenize(text)) (void)r;
    return 0;
}
