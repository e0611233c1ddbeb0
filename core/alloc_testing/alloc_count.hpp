// Counts the calling thread's operator-new calls. Linking this library replaces the global
// operator new and delete of the executable; compare two readings around the code under test.
#pragma once

#include <cstddef>

namespace qm::testing {

// Calls of operator new made on this thread so far.
long thread_allocations();
// Bytes asked for by those calls.
std::size_t thread_allocated_bytes();

}  // namespace qm::testing
