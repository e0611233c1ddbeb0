// The end of background work: called on a job's thread when the last running job ends, on the
// PNG re-compression thread after each file and on the history maintenance thread after each
// text it reads, so that the heap the work left free goes back to the system then, also while
// a window keeps the program from counting as idle.
#pragma once

#include <functional>

namespace qm::workers {

// Installs the hook (none: nothing is called).
void install_work_done_hook(std::function<void()> hook);
// Calls the installed hook.
void work_done();

}  // namespace qm::workers
