// A window manager (openbox) on the test X server, for tests that need what a desktop gives:
// focus, frames, EWMH lists. Stopped, and its root-window marks removed, when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::testing {

class WindowManager {
public:
    // Starts openbox on $DISPLAY and waits until it has loaded its theme; aborts the test run
    // when it does not come up within a few seconds.
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Stops the window manager (true) or lets it go on (false), as a busy machine holds it up:
    // what clients ask of it meanwhile waits in its queue.
    void hold(bool held);
    // Ends the manager as a crash would (SIGKILL): the marks it set on the root and on the
    // windows stay, and the server maps the windows it had hidden again.
    void crash();

private:
    pid_t pid_ = -1;
};

// A compositing manager (xcompmgr) on the test X server, which blends windows with an alpha
// channel with what lies below them. Stopped when the object goes.
class Compositor {
public:
    // Starts it on $DISPLAY and waits until it has taken the screen's compositing selection;
    // aborts the test run when it does not within a few seconds.
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

private:
    pid_t pid_ = -1;
};

// Waits for the window titled `title`, activates it and types the keys as a user would: each
// entry is an xdotool key name ("Return", "ctrl+a"), or "type:" followed by text to type.
void answer_dialog(const std::string& title, const std::vector<std::string>& keys);

}  // namespace qm::testing
