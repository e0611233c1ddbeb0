// Counts the calling thread's operator-new calls. Linking this library replaces the global
// operator new and delete of the executable; compare two readings around the code under test.
#pragma once

namespace qm::testing {

// Calls of operator new made on this thread so far.
long thread_allocations();

}  // namespace qm::testing
