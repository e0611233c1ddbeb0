// A window manager (openbox) on the test X server, for tests that need what a desktop gives:
// focus, frames, EWMH lists. Stopped, and its root-window marks removed, when the object goes.
#pragma once

#include <sys/types.h>

namespace qm::testing {

class WindowManager {
public:
    // Starts openbox on $DISPLAY and waits until it has loaded its theme; aborts the test run
    // when it does not come up within a few seconds.
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace qm::testing
