// The processor time of the calling thread: a measure of work that a busy machine does not
// stretch, for bounds on work that must not depend on the machine's load.
#pragma once

#include <chrono>

namespace qm::process {

// The processor time the calling thread has used so far (0 when unknown).
std::chrono::nanoseconds thread_cpu_time();

}  // namespace qm::process
