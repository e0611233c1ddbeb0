// The PNG optimiser on any input: an error, a skip, or a smaller file that decodes to exactly
// the pixels of the input.
#include "core/png_opt/png_opt.hpp"
#include "fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace qm::png_opt;
    const std::span<const uint8_t> in(data, size);
    auto report = optimize(in, Miniz{});
    if (!report) return 0;
    const auto* smaller = std::get_if<Smaller>(&report->outcome);
    if (!smaller) return 0;
    qm::fuzz::check(smaller->bytes.size() < size, "the output is smaller");
    auto before = decode_rgba(in);
    auto after = decode_rgba(smaller->bytes);
    qm::fuzz::check(before.ok() && after.ok() && *before && *after, "both decode");
    qm::fuzz::check((*before)->width == (*after)->width && (*before)->height == (*after)->height, "same size");
    qm::fuzz::check((*before)->pixels == (*after)->pixels, "identical pixels");
    return 0;
}
