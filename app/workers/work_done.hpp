// The end of background work: called on a job's thread when the last running job ends, on the
// PNG re-compression thread after each file and on the history maintenance thread after each
// text it reads, so that the heap the work left free goes back to the system then, also while
// a window keeps the program from counting as idle; and the lock that keeps those threads from
// holding their working sets side by side.
#pragma once

#include <functional>
#include <mutex>

namespace qm::workers {

// Installs the hook (none: nothing is called).
void install_work_done_hook(std::function<void()> hook);
// Calls the installed hook.
void work_done();

// Taken for each piece of background work with a large working set (one PNG re-compression, the
// text reading of one history image), so that two such working sets are never held at once. Each
// piece is short; nothing else is locked while waiting for it.
std::mutex& background_work_lock();

}  // namespace qm::workers
