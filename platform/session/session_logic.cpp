// The session watcher's decisions and its process-wide hook.
#include "platform/session/session.hpp"

#include <mutex>

namespace qm::system {

namespace {
struct Hook {
    std::mutex mu;
    bool set = false;
    std::string reason;
    EndSessionCallback callback;
};
Hook& hook() {
    static Hook h;
    return h;
}
}  // namespace

void set_end_session_hook(std::string reason, EndSessionCallback callback) {
    Hook& h = hook();
    std::lock_guard lock(h.mu);
    if (h.set) return;
    h.reason = std::move(reason);
    h.callback = std::move(callback);
    h.set = true;
}

// The hook never changes once set, so the pointer stays valid for the rest of the process.
const EndSessionCallback* end_session_hook() {
    Hook& h = hook();
    std::lock_guard lock(h.mu);
    return h.set ? &h.callback : nullptr;
}

std::string end_session_reason() {
    Hook& h = hook();
    std::lock_guard lock(h.mu);
    return h.reason;
}

const char* session_event_name(SessionEvent e) {
    switch (e) {
        case SessionEvent::Unlock: return "Unlock";
        case SessionEvent::DisplayChange: return "DisplayChange";
        case SessionEvent::Resume: return "Resume";
        case SessionEvent::EndSession: return "EndSession";
    }
    return "?";
}

void SessionLogic::handle(const SessionSignal& s) {
    switch (s.kind) {
        case SessionSignal::Lock: break;
        case SessionSignal::Unlock: send(SessionEvent::Unlock); break;
        case SessionSignal::Active:
            // Switching back to this session is what a console reconnect is elsewhere.
            if (s.value) send(SessionEvent::Unlock);
            break;
        case SessionSignal::PrepareForSleep:
            if (!s.value) send(SessionEvent::Resume);
            break;
        case SessionSignal::ScreenChange: send(SessionEvent::DisplayChange); break;
        case SessionSignal::PrepareForShutdown: {
            const EndSessionCallback* hook = hook_ ? hook_() : nullptr;
            if (hook && !*hook) hook = nullptr;
            if (!s.value) {
                if (hook) (*hook)(EndSessionPhase::Cancelled);
                blocking_ = false;
                // The lock was given up for the end that did not happen; hold one for the next.
                inhibitor_.release();
                inhibitor_.take();
                break;
            }
            blocking_ = hook && (*hook)(EndSessionPhase::Query);
            if (!blocking_) inhibitor_.release();
            if (hook) (*hook)(EndSessionPhase::Ending);
            blocking_ = false;
            inhibitor_.release();
            send(SessionEvent::EndSession);
            break;
        }
        case SessionSignal::DropBlock:
            if (blocking_) {
                blocking_ = false;
                inhibitor_.release();
            }
            break;
    }
}

}  // namespace qm::system
