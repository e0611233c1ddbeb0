#include "core/alloc_testing/alloc_count.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_allocations = 0;
}

void* operator new(std::size_t n) {
    ++t_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qm::testing {

long thread_allocations() { return t_allocations; }

}  // namespace qm::testing
