// openbox for display tests.
#include "platform/testing/window_manager.hpp"

#include "platform/x11/x11.hpp"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/testing/xvfb.hpp"

namespace qm::testing {
namespace {
bool root_has(const char* property) {
    std::string out;
    run_command({"xprop", "-root", property}, &out);
    return out.find(" = ") != std::string::npos;
}
}  // namespace

WindowManager::WindowManager() {
    pid_ = fork();
    if (pid_ == 0) {
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400; ++i) {
        if (root_has("_OB_THEME")) {
            // The theme is loaded near the end of openbox's start; give it a moment more.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::fprintf(stderr, "openbox did not start\n");
    std::abort();
}

void WindowManager::hold(bool held) {
    if (pid_ <= 0) return;
    if (!held) {
        kill(pid_, SIGCONT);
        return;
    }
    // A manager stopped inside a grab of the server (it grabs it while it frames or unframes a
    // window) holds every other client until it runs again: it is let go on and stopped again
    // until the server answers another client.
    for (int i = 0; i < 20; ++i) {
        kill(pid_, SIGSTOP);
        if (run_command({"timeout", "2", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}) == 0) return;
        kill(pid_, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "openbox held the server each time it was stopped\n");
    std::abort();
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        // A stopped manager ends only once it runs again.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The next test on this server starts from a display without a window manager, marks
    // included (a stale check window is a test of its own).
    run_command({"xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
    run_command({"xprop", "-root", "-remove", "_OB_THEME"});
}

void WindowManager::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

namespace {
// Whether a client owns the compositing selection of the display's default screen.
bool compositing() {
    Display* d = x11::open_unowned_display();
    if (!d) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
    x11::close_display(d);
    return owned;
}
}  // namespace

Compositor::Compositor() {
    pid_ = fork();
    if (pid_ == 0) {
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400; ++i) {
        if (compositing()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::fprintf(stderr, "xcompmgr did not start\n");
    std::abort();
}

Compositor::~Compositor() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void answer_dialog(const std::string& title, const std::vector<std::string>& keys) {
    const auto found = find_window(title, std::chrono::seconds(60));
    if (!found) return;  // the caller sees that the dialog never answered
    const std::string id = *found;
    run_command({"xdotool", "windowactivate", "--sync", id});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the dialog takes the focus
    for (const auto& k : keys) {
        if (k.rfind("type:", 0) == 0) {
            run_command({"xdotool", "type", "--delay", "5", k.substr(5)});
        } else {
            run_command({"xdotool", "key", k});
        }
    }
}

}  // namespace qm::testing
