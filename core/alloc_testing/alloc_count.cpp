/*
 * Replaces the global operator new and delete with versions built on malloc and free, adding up
 * calls and requested bytes in per-thread totals that freeing memory does not lower.
 */
#include "core/alloc_testing/alloc_count.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_allocations = 0;
thread_local std::size_t t_bytes = 0;
}

void* operator new(std::size_t n) {
    ++t_allocations;
    t_bytes += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qm::testing {

long thread_allocations() { return t_allocations; }
std::size_t thread_allocated_bytes() { return t_bytes; }

}  // namespace qm::testing
