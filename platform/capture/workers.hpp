// Splits the rows of a large frame into equal bands converted on short-lived scoped threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace qm::capture {

// Frames of this many pixels or more are converted on several threads.
inline constexpr uint64_t kParallelPixels = 300'000;

// Calls fn(first_row, row_count) for bands covering [0, height): one band on the calling thread
// for small frames or a single processor, else up to 8 bands on scoped threads, all joined
// before returning. An exception from a band is re-raised here after the join.
template <class Fn>
void for_row_bands(uint32_t width, uint32_t height, Fn&& fn) {
    unsigned cpus = std::thread::hardware_concurrency();
    if (cpus == 0) cpus = 2;
    const unsigned workers = std::min(cpus, 8u);
    if (uint64_t(width) * height < kParallelPixels || workers <= 1 || height < 2) {
        fn(0u, height);
        return;
    }
    const uint32_t chunk = (height + workers - 1) / workers;
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> errors(workers);
    for (unsigned k = 0; k < workers; ++k) {
        const uint32_t first = k * chunk;
        if (first >= height) break;
        const uint32_t count = std::min(chunk, height - first);
        try {
            threads.emplace_back([&, k, first, count] {
                try {
                    fn(first, count);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            });
        } catch (...) {
            // No thread to be had: this band runs here.
            fn(first, count);
        }
    }
    for (auto& t : threads) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace qm::capture
