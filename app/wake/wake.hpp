// wake: lets any thread ask the GUI loop for its next frame, so that the shell drains the
// channels a background job has just sent on.
#pragma once

#include <memory>
#include <source_location>

namespace qm::gui {
class RepaintScheduler;
}

namespace qm {

// Sets the process-wide target of `wake`, once: later calls are ignored (the shell sets it when
// it is built). Returns whether this call set it.
bool set_wake_target(std::shared_ptr<gui::RepaintScheduler> target);

// Asks the GUI loop for a frame now. Before a target is set it does nothing, so a message sent
// by a job that started before the shell waits in its channel for the shell's first frame.
// Any thread; never fails.
void wake(std::source_location where = std::source_location::current());

}  // namespace qm
