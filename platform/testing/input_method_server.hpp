// An input method server that registers like a real one and then keeps its clients waiting: it
// owns its "@server=" selection and names it in the root window's XIM_SERVERS, as a server that
// starts does, and answers no more than it is told to. A client that waits for it without
// bound never returns.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qm::testing {

class SilentInputMethodServer {
public:
    enum class Answers {
        nothing,     // not even the conversion of its selection to LOCALES or TRANSPORT
        first,       // the first conversion asked for, then nothing (a server that stops then)
        selections,  // its locales and its X transport, then nothing (no _XIM_XCONNECT)
        locales,     // its locales, each time it is asked, and nothing else (no TRANSPORT)
        refusal,     // its locales, and refuses its transport (as the X server answers for a
                     // server that died after the first conversion)
    };
    // Registers on $DISPLAY as the server `name` (what XMODIFIERS' "@im=" names); returns once
    // XIM_SERVERS names it. Aborts the test run when the display cannot be opened.
    SilentInputMethodServer(const std::string& name, Answers answers);
    ~SilentInputMethodServer();
    SilentInputMethodServer(const SilentInputMethodServer&) = delete;
    SilentInputMethodServer& operator=(const SilentInputMethodServer&) = delete;

    // How many conversions of its selection it was asked for so far.
    int requests() const { return requests_; }

private:
    void serve();

    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long selection_ = 0;
    Answers answers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace qm::testing
