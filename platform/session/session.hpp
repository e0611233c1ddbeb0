// The session watcher: a thread of its own that turns what the desktop says about the session
// into `SessionEvent`s for the application: the session unlocked or made active again, a change
// of the screen layout, the return from sleep, and the end of the session. Lock, sleep and
// shutdown come from logind on the system bus; screen changes from XRandR. Without a system
// bus only screen changes arrive.
//
// For the end of the session the watcher holds a logind delay lock, so the application gets
// the time its end-session hook needs (handing keys back, waiting for jobs) before the machine
// goes down.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/result.hpp"

namespace qm::system {

enum class SessionEvent : uint8_t { Unlock = 0, DisplayChange = 1, Resume = 2, EndSession = 3 };
// "Unlock", "DisplayChange", "Resume", "EndSession".
const char* session_event_name(SessionEvent e);

enum class EndSessionPhase : uint8_t { Query = 0, Ending = 1, Cancelled = 2 };

// For Query: true asks the system to wait (and show the reason) while the application finishes.
using EndSessionCallback = std::function<bool(EndSessionPhase)>;

// Sets the process-wide end-session hook; only the first call counts.
void set_end_session_hook(std::string reason, EndSessionCallback callback);

// Starts thread "quillmark-session"; success once it listens. Called once per process.
// Errors: "spawn session watcher thread: {}", "create session window: {}" (no X display),
// "session watcher did not start: {}".
Status spawn_session_watcher(Sender<SessionEvent> events);

// Tells the watcher that the application's end-session wait is over, which lets the session end
// go on at once. Without a pending session end it changes nothing.
void drop_end_session_block();

// The hook as set (null while unset) and its reason text.
const EndSessionCallback* end_session_hook();
std::string end_session_reason();

// Ends the watcher thread and waits for it (orderly exit, and tests whose X server goes away).
void stop_session_watcher();

// What the watcher hears, in the form its decisions take.
struct SessionSignal {
    enum Kind { Lock, Unlock, Active, PrepareForSleep, PrepareForShutdown, ScreenChange, DropBlock } kind;
    bool value = false;  // Active: now active; PrepareForSleep/Shutdown: true = starting
};

// The delay lock that holds a session end back.
class SessionInhibitor {
public:
    virtual ~SessionInhibitor() = default;
    virtual void take() = 0;
    virtual void release() = 0;
};

// The decisions of the watcher, one signal at a time, kept apart from the bus and X server.
class SessionLogic {
public:
    // `hook` gives the end-session hook at the moment of a signal, null while none is set.
    using HookSource = std::function<const EndSessionCallback*()>;
    SessionLogic(Sender<SessionEvent> events, SessionInhibitor& inhibitor, HookSource hook)
        : events_(std::move(events)), inhibitor_(inhibitor), hook_(std::move(hook)) {}
    void handle(const SessionSignal& s);

private:
    void send(SessionEvent e) { events_.send(e); }
    Sender<SessionEvent> events_;
    SessionInhibitor& inhibitor_;
    HookSource hook_;
    bool blocking_ = false;  // a session end is being held back for the application
};

}  // namespace qm::system
